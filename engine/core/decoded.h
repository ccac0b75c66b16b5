// The decoded instruction: what the decode pass learns from the bytes, without any text.
// Formatters and the record writer read it; nothing in it depends on a syntax or an option.
// Naturally aligned, filled by decode() (decode.h) from its zero-initialised start.
#pragma once

#include <cstdint>

#include "generated/ids.h"  // Mnemonic, IsaExtension (generated from engine/data/instructions.txt)

namespace vorlane::core {

// Register classes; a register is its class and its number (0-31) in that class.
enum class RegisterClass : uint8_t {
    None,
    Gpr8,      // al cl dl bl, then spl bpl sil dil (with a REX prefix), r8b-r15b
    Gpr8High,  // ah ch dh bh (numbers 4-7, as their encodings)
    Gpr16,
    Gpr32,
    Gpr64,
    Segment,  // es cs ss ds fs gs (0-5)
    X87,      // st0-st7
    Mmx,
    Xmm,
    Ymm,
    Zmm,
    Mask,  // k0-k7
    Control,
    Debug,
    Test,
    Tile,         // tmm0-7
    Bound,        // bnd0-3
    IP,           // 0: ip, eip or rip by the width of the address
    Flags,        // 0: flags, eflags or rflags
    SystemTable,  // 0 gdtr, 1 idtr, 2 ldtr, 3 tr
    Mxcsr,        // 0: the SIMD control and status register
    X87Status,    // 0: the x87 status word
    SimdState,    // 0: the x87, MMX and XMM state of fxsave and xsave
};

// The two bytes read as one 16-bit word are the second interface's register id,
// (class << 8) | number: the number comes first in memory on a little-endian host.
struct Register {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    RegisterClass cls = RegisterClass::None;
    uint8_t number = 0;
#else
    uint8_t number = 0;
    RegisterClass cls = RegisterClass::None;
#endif
    constexpr Register() = default;
    constexpr Register(RegisterClass c, uint8_t n) {
        cls = c;
        number = n;
    }
    constexpr bool operator==(const Register&) const = default;
    constexpr bool present() const { return cls != RegisterClass::None; }
};

enum class OperandKind : uint8_t {
    None,
    Register,
    Memory,
    Immediate,
    Relative,     // a branch distance; the target is DecodedInstruction::target
    FarPointer,   // ptr16:16/32: selector in `immediate`'s high part, see Operand
    RegisterSet,  // general registers at reg's width, bit n of `immediate` for register n
                  // (pusha, popa: 0xFF; cpuid: eax ecx edx ebx)
};

// Flags of the structures below are bytes, not bools: vorlane_format reads them from the
// caller's memory, where any value may stand.

// Access bits.
inline constexpr uint8_t kRead = 1, kWrite = 2, kReadWrite = 3;

enum class OperandRole : uint8_t {
    Explicit,  // shown in the text
    Implicit,  // part of the instruction but not shown (the stack slot of a push, rSI of movs)
};

struct Memory {
    Register segment;  // the segment used: the override when one is in use, else the default
    Register base;
    Register index;                 // any class: a vector index register for VSIB
    uint8_t scale = 0;              // 1, 2, 4 or 8 with an index, else 0
    uint8_t displacement_size = 0;  // bytes of the encoded displacement: 0, 1, 2, 4 or 8
    uint8_t rip_relative = 0;
    uint8_t segment_overridden = 0;  // an override prefix chose the segment
    uint8_t reserved[6] = {};
    int64_t displacement = 0;  // sign-extended (scaled by N for EVEX disp8*N)
    uint64_t address = 0;      // the absolute address reached, when rip_relative or no
                               // base and index (moffs, disp32 only), else 0
};

struct Operand {
    OperandKind kind = OperandKind::None;
    uint8_t access = 0;
    OperandRole role = OperandRole::Explicit;
    uint8_t immediate_size = 0;  // bytes of an encoded immediate or relative distance
    uint16_t size = 0;           // bits of the operand
    uint16_t element_size = 0;   // bits of one element for broadcast and vector forms (0: whole)
    Register reg;
    Register high;                 // the high register of a pair (rDX of rDX:rAX), else None
    uint16_t selector = 0;         // FarPointer only
    uint8_t immediate_signed = 0;  // the processor sign-extends it to the operand size
    // NeedMore and TooLong: the operand's bytes (its ModRM byte, address, immediate) lie past
    // the limit; what the row says of it (kind, size, access) is filled, the value is not.
    uint8_t cut = 0;
    uint64_t immediate = 0;       // zero-extended as encoded (FarPointer: the offset)
    int64_t immediate_value = 0;  // sign-extended where the processor extends it
    Memory memory;
};

enum class Encoding : uint8_t { Legacy, Vex, Evex, Xop };

// The opcode map of the instruction's last opcode byte.
enum class OpcodeMap : uint8_t { OneByte, Map0F, Map0F38, Map0F3A, Map5, Map6, Xop8, Xop9, XopA };

// What became of a prefix byte.
enum class PrefixFate : uint8_t {
    Used,        // it changed the instruction (a size, a segment, lock, rep)
    Mandatory,   // it selected the instruction (66/F2/F3 of a SIMD form)
    Ignored,     // no effect on this instruction
    Superseded,  // a later prefix of its group took its place (F2 before F3, two segments)
};

struct Prefix {
    uint8_t byte = 0;
    PrefixFate fate = PrefixFate::Ignored;
};

enum class DecodeStatus : uint32_t {
    Ok,
    Invalid,   // no instruction has these bytes
    NeedMore,  // the limit cut the instruction off; see needed
    TooLong,   // the encoding runs past 15 bytes
};

// EVEX and VEX decorations.
struct Decorations {
    Register mask;  // k1-k7, or None
    uint8_t zeroing = 0;
    uint8_t broadcast = 0;      // the N of {1toN}, 0 for none
    uint8_t rounding = 0;       // 0 none, 1 rn-sae, 2 rd-sae, 3 ru-sae, 4 rz-sae, 5 sae
    uint8_t vector_length = 0;  // 0 none, 1 128 bits, 2 256 bits, 3 512 bits
    uint8_t reserved[2] = {};
};

inline constexpr int kMaxOperands = 5;
inline constexpr int kMaxPrefixes = 15;

// The layout is the second interface's vorlane_instruction, field for field (interface.cpp
// checks it), so that vorlane_decode decodes into the caller's structure and vorlane_format
// reads it without a copy. `size` belongs to the caller: the decode pass leaves it alone.
struct DecodedInstruction {
    uint32_t size = 0;
    DecodeStatus status = DecodeStatus::Invalid;
    uint64_t address = 0;  // virtual address of the first byte
    uint64_t target = 0;   // absolute target of a relative branch, else 0
    Mnemonic mnemonic = Mnemonic::Invalid;
    IsaExtension isa = IsaExtension::None;
    uint32_t category = 0;            // the first interface's SET_* | KIND_*
    uint32_t attributes = 0;          // Attribute bits of the row (generated/ids.h)
    int32_t branch_kind = 0;          // 0 or a BRANCH_* value, negated for the opposite condition
    uint8_t flags[12] = {};           // the row's flag effects (generated kFlagRows), byte 11 zero
    uint16_t implicit_registers = 0;  // general registers used implicitly: bit n, register n
    uint8_t length = 0;               // bytes of the instruction (or, for NeedMore, bytes read)
    uint8_t needed = 0;               // NeedMore: bytes the whole instruction needs, 0 when unknown
    Encoding encoding = Encoding::Legacy;
    OpcodeMap map = OpcodeMap::OneByte;
    uint8_t opcode = 0;
    uint8_t modrm = 0;
    uint8_t sib = 0;
    uint8_t has_modrm = 0;
    uint8_t has_sib = 0;
    uint8_t mode = 32;          // 16, 32 or 64
    uint8_t operand_size = 32;  // effective operand size in bits
    uint8_t address_size = 32;  // effective address size in bits
    uint8_t operand_count = 0;  // operands in use, explicit and implicit
    uint8_t prefix_count = 0;   // legacy and REX bytes, in the order they came
    uint8_t rex = 0;            // the REX byte that counts (0: none)
    uint8_t modrm_cut = 0;      // NeedMore with the row known: its ModRM byte lies past the limit
    uint8_t reserved[2] = {};
    Prefix prefixes[kMaxPrefixes];
    uint8_t reserved2[2] = {};
    Decorations decorations;
    Operand operands[kMaxOperands];
};

// The operand a lock prefix applies to: the first explicit one (cmpxchg8b has its implicit
// register pair first).
inline const Operand& lock_destination(const DecodedInstruction& d) {
    return d.operands[0].role == OperandRole::Implicit ? d.operands[1] : d.operands[0];
}

}  // namespace vorlane::core
