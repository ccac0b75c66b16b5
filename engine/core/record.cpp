// The record writer: the decode pass's DecodedInstruction and the formatter's texts, written
// into the first interface's InstructionRecord as decode_instruction writes it. The record has
// conventions of its own that the decoded instruction does not share (an access is read or
// write, never both; a 16-bit base pair has no base bit; the prefix states follow the order in
// which the engine's steps saw them); this file is where they live.
#include "core/record.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/decode.h"
#include "core/format.h"
#include "core/text_builders.h"

namespace vorlane::core {

namespace {

constexpr int32_t kMaxInstructionLength = 15;

// Reads an input field of the 4-byte packed record by offset, never through a typed reference
// to a field that may sit off its natural alignment.
template <typename T>
T read_field(const InstructionRecord& r, size_t offset) {
    T value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&r) + offset, sizeof value);
    return value;
}
#define VORLANE_RECORD_INPUT(record, field) \
    read_field<decltype(InstructionRecord::field)>(record, offsetof(InstructionRecord, field))

// The record from `instruction` on, as every call starts it: all zero but the operands' access,
// which reads write, read, read.
constexpr size_t kResetStart = offsetof(InstructionRecord, instruction);
constexpr size_t kResetBytes = sizeof(InstructionRecord) - kResetStart;
static_assert(kResetBytes % 16 == 0);

struct ResetImage {
    alignas(16) unsigned char bytes[kResetBytes] = {};
    constexpr ResetImage() {
        constexpr size_t kAccess = offsetof(OperandRecord, access);
        bytes[offsetof(InstructionRecord, operand1) + kAccess - kResetStart] = ACCESS_WRITE;
        bytes[offsetof(InstructionRecord, operand2) + kAccess - kResetStart] = ACCESS_READ;
        bytes[offsetof(InstructionRecord, operand3) + kAccess - kResetStart] = ACCESS_READ;
    }
};
static_assert(ACCESS_WRITE < 256 && ACCESS_READ < 256);
constexpr ResetImage kResetImage;

constexpr size_t kResetBlocks = kResetBytes / 16;
constexpr uint32_t kAllBlocks = (1u << kResetBlocks) - 1;

// The blocks that a whole instruction has written over in full once decode_record's fast path
// (or record_whole_prefixed) is done: its instruction fields (write_instruction<true> and
// opcode_of write every one, the formatter the mnemonic) and its three operand texts (the
// formatter's, to their fields' ends). The reset leaves them alone on those paths.
constexpr uint32_t kWholeWrittenBlocks = [] {
    std::array<bool, kResetBytes> written{};
    auto mark = [&written](size_t begin, size_t bytes) {
        for (size_t i = begin - kResetStart; i < begin - kResetStart + bytes; ++i)
            written[i] = true;
    };
    mark(offsetof(InstructionRecord, instruction), sizeof(InstructionInfo));
    mark(offsetof(InstructionRecord, operand1), sizeof(OperandRecord::text));
    mark(offsetof(InstructionRecord, operand2), sizeof(OperandRecord::text));
    mark(offsetof(InstructionRecord, operand3), sizeof(OperandRecord::text));
    uint32_t blocks = 0;
    for (size_t block = 0; block < kResetBlocks; ++block) {
        bool whole = true;
        for (size_t i = 16 * block; i < 16 * block + 16; ++i) whole = whole && written[i];
        if (whole) blocks |= 1u << block;
    }
    return blocks;
}();

// Resets the blocks of the record that `kBlocks` has a bit for (bit b: bytes 16b to 16b + 15
// of the reset image).
template <uint32_t kBlocks>
void reset_record(InstructionRecord& r) {
    auto* to = reinterpret_cast<unsigned char*>(&r) + kResetStart;
#if defined(__SSE2__)
    // One 16-byte store per block, where a memset of this size becomes a string store with a
    // long start-up.
    [&]<size_t... Block>(std::index_sequence<Block...>) {
        ((((kBlocks >> Block) & 1) != 0
              ? _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * Block),
                                 _mm_load_si128(reinterpret_cast<const __m128i*>(kResetImage.bytes +
                                                                                 16 * Block)))
              : void()),
         ...);
    }
    (std::make_index_sequence<kResetBlocks>{});
#else
    for (size_t block = 0; block < kResetBlocks; ++block) {
        if (((kBlocks >> block) & 1) != 0) {
            std::memcpy(to + 16 * block, kResetImage.bytes + 16 * block, 16);
        }
    }
#endif
}

// ---- Operands -------------------------------------------------------------------------------

constexpr uint32_t register_bit(uint32_t n) { return 1u << (n & 15); }

// The record's kind of a register: its class and its bit.
constexpr uint32_t compute_register_kind(RegisterClass cls, uint32_t n) {
    switch (cls) {
        case RegisterClass::Gpr8High: return REGCLASS_GENERAL | register_bit(n - 4);
        case RegisterClass::Gpr8:
        case RegisterClass::Gpr16:
        case RegisterClass::Gpr32:
        case RegisterClass::Gpr64: return REGCLASS_GENERAL | register_bit(n);
        case RegisterClass::Segment: return REGCLASS_SEGMENT | register_bit(n);
        case RegisterClass::X87: return REGCLASS_FPU | register_bit(n);
        case RegisterClass::Mmx: return REGCLASS_MMX | register_bit(n);
        case RegisterClass::Xmm: return REGCLASS_XMM | register_bit(n);
        case RegisterClass::Control: return REGCLASS_CONTROL | register_bit(n);
        case RegisterClass::Debug: return REGCLASS_DEBUG | register_bit(n);
        case RegisterClass::Flags: return REGCLASS_SPECIAL | REG0;
        case RegisterClass::Mxcsr: return REGCLASS_SPECIAL | REG1;
        case RegisterClass::X87Status: return REGCLASS_FPU;
        case RegisterClass::SimdState: return REGCLASS_FPU | REGCLASS_MMX | REGCLASS_XMM;
        // The record numbers the tables gdtr, ldtr, idtr, tr.
        case RegisterClass::SystemTable: {
            constexpr uint32_t kTables[4] = {REG0, REG2, REG1, REG3};
            return REGCLASS_SYSTEM_TABLE | kTables[n & 3];
        }
        default: return 0;
    }
}

// The base or index bit of an address register; none for the instruction pointer nor for a
// VSIB operand's vector index, which have no bit among the general registers.
constexpr uint32_t compute_address_bit(RegisterClass cls, uint32_t n) {
    if (cls < RegisterClass::Gpr16 || cls > RegisterClass::Gpr64) return 0;
    return register_bit(n);
}

// A fact of every register class (0-31) and number (0-31), to be read with one load indexed by
// the register's two bytes as one word, (class << 8) | number (decoded.h), with the bits above
// those ranges masked off. The facts depend on the number modulo 16 only, which the masked
// number keeps.
constexpr size_t kRegisterWordMask = 0x1F1F;
template <typename T, typename Fact>
constexpr std::array<T, kRegisterWordMask + 1> register_table(Fact fact) {
    std::array<T, kRegisterWordMask + 1> table{};
    for (uint32_t cls = 0; cls < 32; ++cls) {
        for (uint32_t n = 0; n < 32; ++n) {
            table[cls << 8 | n] = static_cast<T>(fact(static_cast<RegisterClass>(cls), n));
        }
    }
    return table;
}
constexpr auto kRegisterKinds = register_table<uint32_t>(compute_register_kind);
constexpr auto kAddressBits = register_table<uint16_t>(compute_address_bit);

size_t register_index(const Register& reg) {
    static_assert(sizeof(Register) == 2);
    uint16_t word;
    std::memcpy(&word, &reg, sizeof word);
    return word & kRegisterWordMask;
}
uint32_t register_kind(const Register& reg) { return kRegisterKinds[register_index(reg)]; }
uint32_t address_bit(const Register& reg) { return kAddressBits[register_index(reg)]; }

// A memory operand's address in the record; `modrm` for the one the ModRM byte gives (not the
// stack slot of a push or pop).
void write_memory(const DecodedInstruction& d, const Memory& m, bool modrm, OperandRecord& op) {
    op.memory.displacement = m.displacement;
    if (d.address_size == 16) {
        // A base pair (bx+si ... bp+di) has neither a base nor an index bit, and a direct
        // address is the unsigned 16-bit offset.
        if (!m.index.present()) op.memory.base = address_bit(m.base);
        if (!m.base.present()) op.memory.displacement = m.displacement & 0xFFFF;
        return;
    }
    op.memory.base = address_bit(m.base);
    op.memory.index = address_bit(m.index);
    if (modrm && d.has_sib && (d.modrm >> 6) != 3 && (d.modrm & 7) == 4) {
        // The scale of a scale-index byte counts with an index, or when it is 1; an address
        // without base from a scale-index byte is the unsigned 32-bit displacement.
        const uint32_t scale = d.sib >> 6;
        if (scale == 0 || m.index.present()) op.memory.scale = 1u << scale;
        if (!m.base.present()) op.memory.displacement = m.displacement & 0xFFFFFFFF;
    }
}

// Whether a memory operand is addressed through esp or ebp (their 16- and 64-bit forms too).
constexpr bool addressed_through_stack(const OperandRecord& op) {
    return op.memory.base == REG4 || op.memory.base == REG5;
}

// The segment of a memory operand without override: SS through esp or ebp, else DS.
constexpr uint32_t default_segment(const OperandRecord& op) {
    return addressed_through_stack(op) ? SEG_SS : SEG_DS;
}

// The record's access of an operand's access bits: read or write, never both; 0 for none.
constexpr auto kRecordAccess = [] {
    std::array<uint8_t, 256> accesses{};
    for (size_t a = 1; a < 256; ++a) accesses[a] = (a & kWrite) != 0 ? ACCESS_WRITE : ACCESS_READ;
    return accesses;
}();

// The operand's fields but its text, which the formatter writes with the others; the value of
// an immediate operand goes to `immediate`. `kWhole`: the instruction is whole (status Ok), so
// none of its operands is cut off; then the operand's flags as the text's slot `slot` (Slots)
// go to `flags`, found in the same dispatch on its kind.
template <bool kWhole>
[[gnu::always_inline]] inline void write_operand(const DecodedInstruction& d, const Operand& o,
                                                 OperandRecord& op, int64_t& immediate,
                                                 SlotFlags& flags, int slot) {
    const uint32_t access = kRecordAccess[o.access];
    const uint32_t shown = kWhole && o.role == OperandRole::Explicit ? 1u << slot : 0u;
    // An operand cut off before the engine wrote it still has the access its handler marks.
    if (!kWhole && o.kind == OperandKind::None && o.cut && access != 0) op.access = access;
    switch (o.kind) {
        case OperandKind::None: return;
        case OperandKind::Register:
            op.kind = OPERAND_REGISTER | register_kind(o.reg);
            if (o.high.present()) op.kind |= register_kind(o.high);
            op.size = o.size;
            if (kNamedClasses[static_cast<uint8_t>(o.reg.cls)] != 0) flags.texts |= shown;
            break;
        case OperandKind::RegisterSet:
            op.kind =
                OPERAND_REGISTER | REGCLASS_GENERAL | static_cast<uint32_t>(o.immediate & 0xFFFF);
            op.size = o.size;
            break;
        case OperandKind::Memory:
            op.kind = OPERAND_MEMORY;
            op.size = o.size;
            flags.memories |= shown;
            write_memory(d, o.memory, o.role == OperandRole::Explicit, op);
            // Without legacy prefixes no override wins: an operand addressed through esp or ebp
            // reads ss (the stack slot of a push or pop too), any other ds (see
            // settle_unprefixed_segments); settle_segments sets it anew where there are some.
            if (kWhole) op.segment = default_segment(op);
            break;
        case OperandKind::FarPointer: op.kind = OPERAND_CONSTANT | CONSTANT_ABSOLUTE; break;
        case OperandKind::Immediate:
            // A constant has the size of its encoding; one without encoded bytes (the 1 of the
            // shifts by one, fld1's constant) and the value push 68 puts on the stack have
            // their operand's size.
            op.kind = OPERAND_CONSTANT | CONSTANT_ABSOLUTE;
            op.size = o.immediate_size != 0 ? o.immediate_size * 8u : o.size;
            if (d.map == OpcodeMap::OneByte && d.opcode == 0x68) op.size = d.operand_size;
            immediate = o.immediate_value;
            break;
        case OperandKind::Relative: op.kind = OPERAND_CONSTANT | CONSTANT_RELATIVE; break;
    }
    // Every kind but None and Register has a text.
    if (o.kind != OperandKind::Register) flags.texts |= shown;
    if (access != 0) op.access = access;
    if (!kWhole && o.cut) {
        // The limit stopped the engine before this operand's text and size: a memory operand
        // keeps the size its instruction gives it, its kind once the ModRM byte was read, and
        // the base that the ModRM byte names (not one of a scale-index byte).
        if (o.kind != OperandKind::Memory) {
            op.size = 0;
        } else if (!d.has_modrm && !(d.map == OpcodeMap::OneByte && (d.opcode & 0xFC) == 0xA0)) {
            op.kind = 0;
            op.memory = MemoryAddress{};
        } else if (d.has_modrm) {
            const bool scale_index = d.address_size != 16 && (d.modrm & 7) == 4;
            op.memory = MemoryAddress{scale_index ? 0 : op.memory.base, 0, 0, 0};
        }
    }
}

// The record's operand k (0-2): the three follow each other.
static_assert(offsetof(InstructionRecord, operand2) ==
                  offsetof(InstructionRecord, operand1) + sizeof(OperandRecord) &&
              offsetof(InstructionRecord, operand3) ==
                  offsetof(InstructionRecord, operand2) + sizeof(OperandRecord));
OperandRecord& record_operand(InstructionRecord& r, int k) {
    return *reinterpret_cast<OperandRecord*>(reinterpret_cast<unsigned char*>(&r) +
                                             offsetof(InstructionRecord, operand1) +
                                             static_cast<size_t>(k) * sizeof(OperandRecord));
}

// ---- Prefixes -------------------------------------------------------------------------------

// The state byte of a legacy prefix, and the state the prefix step gives it.
struct LegacyPrefix {
    size_t field;
    uint8_t state;
};

constexpr bool legacy_prefix(uint8_t byte, LegacyPrefix& out) {
    switch (byte) {
        case 0xF0: out = {offsetof(PrefixRecord, lock), PREFIX_NOT_USED}; return true;
        case 0xF2: out = {offsetof(PrefixRecord, repne), PREFIX_PENDING}; return true;
        case 0xF3: out = {offsetof(PrefixRecord, rep), PREFIX_PENDING}; return true;
        case 0x26: out = {offsetof(PrefixRecord, es), PREFIX_IN_USE}; return true;
        case 0x2E: out = {offsetof(PrefixRecord, cs), PREFIX_IN_USE}; return true;
        case 0x36: out = {offsetof(PrefixRecord, ss), PREFIX_IN_USE}; return true;
        case 0x3E: out = {offsetof(PrefixRecord, ds), PREFIX_IN_USE}; return true;
        case 0x64: out = {offsetof(PrefixRecord, fs), PREFIX_IN_USE}; return true;
        case 0x65: out = {offsetof(PrefixRecord, gs), PREFIX_IN_USE}; return true;
        case 0x66: out = {offsetof(PrefixRecord, operand_size), PREFIX_IN_USE}; return true;
        case 0x67: out = {offsetof(PrefixRecord, address_size), PREFIX_IN_USE}; return true;
        default: return false;
    }
}

// A REX byte's state bytes, rex_w to rex_state, copied at once from a table over its low four
// bits.
static_assert(offsetof(PrefixRecord, rex_state) - offsetof(PrefixRecord, rex_w) == 4);
constexpr auto kRexStates = [] {
    std::array<std::array<uint8_t, 5>, 16> states{};
    for (size_t rex = 0; rex < 16; ++rex) {
        states[rex] = {static_cast<uint8_t>((rex >> 3) & 1), static_cast<uint8_t>((rex >> 2) & 1),
                       static_cast<uint8_t>((rex >> 1) & 1), static_cast<uint8_t>(rex & 1), 1};
    }
    return states;
}();

void set_rex(PrefixRecord& p, uint8_t rex) {
    std::memcpy(reinterpret_cast<unsigned char*>(&p) + offsetof(PrefixRecord, rex_w),
                kRexStates[rex & 15].data(), 5);
}

// The mnemonic field's word of a lock or repeat prefix, which stays when nothing follows.
const char* prefix_word(uint8_t byte) {
    switch (byte) {
        case 0xF0: return "lock ";
        case 0xF2: return "repne ";
        case 0xF3: return "repe ";
        default: return nullptr;
    }
}

// The prefix step's mark of one more prefix byte: a legacy prefix in its first state, which
// clears the bits of a REX byte before it, or a REX byte's bits.
void mark_prefix(PrefixRecord& p, uint8_t byte, bool is_legacy, const LegacyPrefix& legacy) {
    if (is_legacy) {
        reinterpret_cast<uint8_t*>(&p)[legacy.field] = legacy.state;
        p.rex_w = p.rex_r = p.rex_x = p.rex_b = p.rex_state = 0;
    } else {
        set_rex(p, byte);
    }
    p.count += 1;
}

// The engine's prefix step over the bytes themselves: each legacy prefix in its first state,
// the REX byte's bits while no legacy prefix follows it, the opcode field at each byte looked
// up. A prefix or an escape moves on only when the byte after it lies within the limit; returns
// true, with `stop` at the byte that could not move on, when the limit stops it.
// Bytes the prefix step looks at twice: the legacy prefixes, the 40-4F range (REX bytes in
// 64-bit mode) and the escape; most instructions start with none of them.
constexpr auto kPrefixCandidates = [] {
    std::array<bool, 256> candidates{};
    for (int b : {0xF0, 0xF2, 0xF3, 0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0x0F}) {
        candidates[b] = true;
    }
    for (int b = 0x40; b < 0x50; ++b) candidates[b] = true;
    return candidates;
}();

bool walk_prefixes(const uint8_t* bytes, int32_t limit, uint32_t mode, InstructionRecord& r,
                   const char*& word, int32_t& stop) {
    PrefixRecord& p = r.prefixes;
    for (int32_t at = 0;; ++at) {
        const uint8_t byte = bytes[at];
        r.instruction.opcode = byte;
        if (!kPrefixCandidates[byte]) return false;
        LegacyPrefix legacy;
        const bool is_legacy = legacy_prefix(byte, legacy);
        const bool is_rex = mode == 64 && (byte & 0xF0) == 0x40;
        if (!is_legacy && !is_rex) {
            if (byte != 0x0F) return false;
            stop = at;
            if (at + 2 > limit) return true;
            const uint8_t next = bytes[at + 1];
            r.instruction.opcode = 0x0F00u | next;
            stop = at + 1;
            return (next == 0x38 || next == 0x3A) && at + 3 > limit;
        }
        if (at + 2 > limit) {
            stop = at;
            return true;
        }
        if (is_legacy && prefix_word(byte) != nullptr) word = prefix_word(byte);
        mark_prefix(p, byte, is_legacy, legacy);
    }
}

// What the prefix step makes of the prefixes of a whole instruction, all of which lie within
// the limit, so that the step moves on over each: kLegacy when any is a legacy prefix, kUnknown
// when one is neither a legacy prefix nor a REX byte of 64-bit mode (which the decode pass
// never reports), else kRexOnly.
enum PrefixKinds : uint8_t { kRexOnly = 0, kLegacy = 1, kUnknown = 2, kRex = 4 };

constexpr auto kPrefixKinds = [] {
    std::array<uint8_t, 256> kinds{};
    for (size_t b = 0; b < 256; ++b) {
        LegacyPrefix legacy;
        kinds[b] = legacy_prefix(static_cast<uint8_t>(b), legacy) ? kLegacy
                   : (b & 0xF0) == 0x40                           ? kRex
                                                                  : kUnknown;
    }
    return kinds;
}();

uint32_t prefix_kinds(const DecodedInstruction& d) {
    uint32_t kinds = 0;
    for (int i = 0; i < d.prefix_count && i < kMaxPrefixes; ++i) {
        kinds |= kPrefixKinds[d.prefixes[i].byte];
    }
    if ((kinds & kRex) != 0 && d.mode != 64) kinds |= kUnknown;
    return kinds & ~uint32_t{kRex};
}

// The prefix step's record of a whole instruction's prefixes (prefix_kinds kRexOnly or kLegacy),
// from the decode pass's list of them instead of the bytes.
void record_whole_prefixes(const DecodedInstruction& d, PrefixRecord& p) {
    for (int i = 0; i < d.prefix_count && i < kMaxPrefixes; ++i) {
        LegacyPrefix legacy;
        const bool is_legacy = legacy_prefix(d.prefixes[i].byte, legacy);
        mark_prefix(p, d.prefixes[i].byte, is_legacy, legacy);
    }
}

// The same for REX bytes alone: their count and the last one's bits.
void record_rex_prefixes(const DecodedInstruction& d, PrefixRecord& p) {
    const int count = std::min<int>(d.prefix_count, kMaxPrefixes);
    p.count = static_cast<uint32_t>(count);
    set_rex(p, d.prefixes[count - 1].byte);
}

// What the instruction made of its prefixes: a mandatory prefix, the repeat prefixes of a
// string instruction, a lock on a lockable one.
void settle_mandatory_prefixes(const DecodedInstruction& d, PrefixRecord& p) {
    for (int i = 0; i < d.prefix_count && i < kMaxPrefixes; ++i) {
        if (d.prefixes[i].fate != PrefixFate::Mandatory) continue;
        LegacyPrefix legacy;
        if (legacy_prefix(d.prefixes[i].byte, legacy)) {
            reinterpret_cast<uint8_t*>(&p)[legacy.field] = PREFIX_MANDATORY;
        }
    }
}

// xacquire and xrelease: the F2 or F3 that the decode pass marked used on a locked instruction or
// a store is in use.
void settle_elision_prefixes(const DecodedInstruction& d, PrefixRecord& p) {
    int count = std::min<int>(d.prefix_count, kMaxPrefixes);
    for (int i = 0; i < count; ++i) {
        if (d.prefixes[i].fate != PrefixFate::Used) continue;
        if (d.prefixes[i].byte == 0xF2) p.repne = PREFIX_IN_USE;
        if (d.prefixes[i].byte == 0xF3) p.rep = PREFIX_IN_USE;
    }
}

void settle_prefixes(const DecodedInstruction& d, PrefixRecord& p) {
    settle_mandatory_prefixes(d, p);
    if ((d.attributes & (kAttributeLock | kAttributeXrelease)) != 0) settle_elision_prefixes(d, p);
    if ((d.attributes & (kAttributeRep | kAttributeRepe)) != 0) {
        if (p.repne == PREFIX_PENDING) p.repne = PREFIX_IN_USE;
        if (p.rep == PREFIX_PENDING) p.rep = PREFIX_IN_USE;
    }
    if ((d.attributes & kAttributeLock) != 0 && p.lock == PREFIX_NOT_USED) p.lock = PREFIX_IN_USE;
}

// ---- Segments -------------------------------------------------------------------------------

// The override bytes' states in their order of precedence, with their segment codes.
struct Override {
    size_t field;
    uint32_t code;
};
constexpr Override kOverrides[6] = {
    {offsetof(PrefixRecord, fs), SEG_FS}, {offsetof(PrefixRecord, gs), SEG_GS},
    {offsetof(PrefixRecord, cs), SEG_CS}, {offsetof(PrefixRecord, es), SEG_ES},
    {offsetof(PrefixRecord, ss), SEG_SS}, {offsetof(PrefixRecord, ds), SEG_DS},
};

// The state byte of the override that wins, or nullptr when none is in use.
uint8_t* winning_override(PrefixRecord& p, uint32_t& code) {
    // Most instructions have no override: the six state bytes, read as one word, are zero.
    static_assert(offsetof(PrefixRecord, ds) - offsetof(PrefixRecord, fs) == 5);
    uint64_t states = 0;
    std::memcpy(&states, &p.fs, 6);
    if (states == 0) return nullptr;
    auto* bytes = reinterpret_cast<uint8_t*>(&p);
    for (const Override& o : kOverrides) {
        if (bytes[o.field] == PREFIX_IN_USE) {
            code = o.code;
            return bytes + o.field;
        }
    }
    return nullptr;
}

// The segment of a memory operand; an override of an operand addressed through esp or ebp
// counts as not used. The stack slot of a push or pop (no text) is always SS and takes no
// override.
void settle_memory_operand(PrefixRecord& p, OperandRecord& op) {
    if (op.kind != OPERAND_MEMORY) return;
    if (op.text[0] == '\0' && op.memory.base == REG4) {
        op.segment = SEG_SS;
        return;
    }
    uint32_t code = 0;
    uint8_t* state = winning_override(p, code);
    if (state == nullptr) {
        op.segment = default_segment(op);
        return;
    }
    op.segment = code;
    if (addressed_through_stack(op)) *state = PREFIX_NOT_USED;
}

// A string instruction's segments: its destination is ES:rDI, its source DS:rSI unless an
// override in `p` (nullptr: none can be) says otherwise.
void settle_string_segments(InstructionRecord& r, PrefixRecord* p) {
    r.operand1.segment = SEG_ES;
    r.operand2.segment = SEG_DS;
    if (r.operand2.kind != OPERAND_MEMORY) return;
    uint32_t code = 0;
    if (r.operand2.memory.base == REG7) {
        r.operand2.segment = SEG_ES;
    } else if (p != nullptr && winning_override(*p, code) != nullptr) {
        r.operand2.segment = code;
    }
}

// `implicit_first`: operand 1 is implicit, and a lock applies to operand 2.
void settle_segments(InstructionRecord& r, bool implicit_first) {
    PrefixRecord& p = r.prefixes;
    const OperandRecord& destination = implicit_first ? r.operand2 : r.operand1;
    if (p.lock == PREFIX_IN_USE && destination.kind != OPERAND_MEMORY) p.lock = PREFIX_NOT_USED;
    if (r.instruction.category == (SET_GENERAL | KIND_STRING)) {
        settle_string_segments(r, &p);
        return;
    }
    settle_memory_operand(p, r.operand1);
    settle_memory_operand(p, r.operand2);
}

// settle_segments without legacy prefixes, after write_operand<true> gave every memory operand its
// segment without override: operand 3 has none in the record, and a string instruction's are
// its own.
void settle_unprefixed_segments(InstructionRecord& r) {
    r.operand3.segment = 0;
    if (r.instruction.category == (SET_GENERAL | KIND_STRING)) [[unlikely]] {
        settle_string_segments(r, nullptr);
    }
}

// In 16-bit mode bp+si and bp+di are reached through ss, as the decoded operand has it; their
// record, a base pair without base bit, reads ds.
void settle_stack_pair(const DecodedInstruction& d, InstructionRecord& r) {
    for (int i = 0; i < d.operand_count; ++i) {
        const Memory& m = d.operands[i].memory;
        if (d.operands[i].kind != OperandKind::Memory || !m.index.present() ||
            m.segment_overridden || m.segment != Register{RegisterClass::Segment, 2}) {
            continue;
        }
        OperandRecord* records[2] = {&r.operand1, &r.operand2};
        for (OperandRecord* op : records) {
            if (op->kind == OPERAND_MEMORY && op->memory.base == 0 && op->memory.index == 0) {
                op->segment = SEG_SS;
            }
        }
    }
}

// ---- The record -----------------------------------------------------------------------------

// The record's opcode: the last opcode byte after the escape bytes of its map; the maps of VEX,
// EVEX and XOP but 0F, 0F 38 and 0F 3A have none.
uint32_t opcode_of(const DecodedInstruction& d) {
    static constexpr auto kEscapes = [] {
        std::array<uint32_t, 16> escapes{};
        escapes[static_cast<size_t>(OpcodeMap::Map0F)] = 0x0F00u;
        escapes[static_cast<size_t>(OpcodeMap::Map0F38)] = 0x0F3800u;
        escapes[static_cast<size_t>(OpcodeMap::Map0F3A)] = 0x0F3A00u;
        return escapes;
    }();
    return kEscapes[static_cast<size_t>(d.map) & 15] | d.opcode;
}

// The instruction's fields and its operands' but the texts. `kWhole`: the instruction is whole
// (status Ok); the text's slot flags are returned for an instruction without the attribute
// second (whose record operands are the text's slots).
template <bool kWhole>
[[gnu::always_inline]] inline SlotFlags write_instruction(const DecodedInstruction& d,
                                                          InstructionRecord& r) {
    InstructionInfo& info = r.instruction;
    info.category = d.category;
    info.branch_kind = d.branch_kind;
    // Cut off, an instruction without a ModRM byte stops before its implicit registers; one of
    // the 0F map, a control transfer without ModRM byte and imul with an immediate stop before
    // their flag effects; the others have them already.
    const bool cut = !kWhole && d.status != DecodeStatus::Ok;
    const bool one_byte = d.map == OpcodeMap::OneByte;
    const bool imul_immediate = one_byte && (d.opcode == 0x69 || d.opcode == 0x6B);
    const bool transfer = (d.category & 0xFFFF) == KIND_CONTROL_TRANSFER;
    if (!(cut && (!one_byte || (transfer && !d.has_modrm) || imul_immediate))) {
        std::memcpy(info.flags.effect, d.flags, 11);
    }
    info.target_address = d.target;
    if (d.implicit_registers != 0 && !(cut && !d.has_modrm)) {
        info.implicit_regs = REGCLASS_GENERAL | d.implicit_registers;
        if ((d.attributes & kAttributeImplicitOperand) != 0) info.implicit_regs |= OPERAND_REGISTER;
    } else if (kWhole) {
        info.implicit_regs = 0;
    }
    // The reset has left the instruction fields of a whole instruction alone
    // (kWholeWrittenBlocks): what is not written above is written as the reset has it.
    if (kWhole) info.flags.effect[11] = 0;
    // A row marked second starts at the record's operand 2; operand 1 stays as reset. The
    // operands past the count are empty and leave their records as reset too.
    const int first = (d.attributes & kAttributeSecond) != 0 ? 1 : 0;
    const int count = std::min<int>(d.operand_count, 3 - first);
    // The instruction's immediate, sign-extended where the processor extends it: the last
    // immediate operand's (that of a constant without encoded bytes as it stands), one past the
    // record's three included. The record leaves enter's two out.
    int64_t immediate = 0;
    SlotFlags flags;
    for (int i = 0; i < count; ++i) {
        write_operand<kWhole>(d, d.operands[i], record_operand(r, first + i), immediate, flags, i);
    }
    for (int i = count; i < d.operand_count && i < kMaxOperands; ++i) {
        if (d.operands[i].kind == OperandKind::Immediate) immediate = d.operands[i].immediate_value;
    }
    info.immediate = d.mnemonic == Mnemonic::Enter ? 0 : immediate;
    return flags;
}

// write_instruction of an instruction cut off or with prefixes, kept out of line: the general
// path calls it from three places.
[[gnu::noinline]] void write_general_instruction(const DecodedInstruction& d,
                                                 InstructionRecord& r) {
    write_instruction<false>(d, r);
}

// Bytes of the address after a ModRM byte as the engine counts them before it reads them: the
// scale-index byte, and the displacement that mod (or a scale-index byte without base) gives.
int32_t address_bytes(const DecodedInstruction& d) {
    const uint32_t mod = d.modrm >> 6, rm = d.modrm & 7;
    if (mod == 3) return 0;
    if (d.address_size == 16) return mod == 1 ? 1 : (mod == 2 || rm == 6) ? 2 : 0;
    int32_t bytes = mod == 1 ? 1 : mod == 2 ? 4 : 0;
    if (rm == 4) {
        bytes += 1;
        if (d.has_sib && mod == 0 && (d.sib & 7) == 5) bytes += 4;
    } else if (mod == 0 && rm == 5) {
        bytes += 4;
    }
    return bytes;
}

// What the engine consumed of an instruction whose row is known when the limit cut it off:
// with a ModRM byte it steps over the ModRM byte, the address bytes it knows of and the
// immediates, whether they are there or not; without one it stops at the opcode. The ModRM byte
// itself was cut off when the decode pass says so, or when the r/m operand stands as memory
// without it (the stack slot of a push and the offset of A0-A3 are memory without a ModRM byte).
bool modrm_cut_off(const DecodedInstruction& d) {
    const bool offset_form = d.map == OpcodeMap::OneByte && (d.opcode & 0xFC) == 0xA0;
    bool modrm_cut = d.modrm_cut;
    for (int i = 0; i < d.operand_count && i < kMaxOperands; ++i) {
        const Operand& o = d.operands[i];
        modrm_cut |= o.kind == OperandKind::Memory && o.cut && o.role == OperandRole::Explicit &&
                     !offset_form;
    }
    return modrm_cut;
}

int32_t cut_result(const DecodedInstruction& d, int32_t opcode_at, int32_t limit) {
    constexpr uint32_t kSimdSets =
        SET_MMX | SET_SSE | SET_SSE2 | SET_SSE3 | SET_SSSE3 | SET_SSE41 | SET_SSE42;
    const bool modrm_cut = modrm_cut_off(d);
    int32_t immediates = 0;
    for (int i = 0; i < d.operand_count && i < kMaxOperands; ++i) {
        // Relative: xbegin's distance, the one after a ModRM byte.
        if (d.operands[i].kind == OperandKind::Immediate ||
            d.operands[i].kind == OperandKind::Relative) {
            immediates += d.operands[i].immediate_size;
        }
    }
    // aam and aad step over their base byte unread; mov to and from control and debug
    // registers looks at its ModRM byte first.
    if (d.mnemonic == Mnemonic::Aam || d.mnemonic == Mnemonic::Aad) return opcode_at + 2;
    if ((!d.has_modrm && !modrm_cut) || (d.attributes & kAttributeModIgnored) != 0) {
        return d.has_modrm ? opcode_at + 2 : opcode_at;
    }
    const int32_t before = opcode_at + 2 + (d.has_modrm ? address_bytes(d) : 0);
    // The other rows of the 0F map but the bit tests of 0F BA step over an immediate only after
    // the bytes before it.
    const bool bit_test_group = d.map == OpcodeMap::Map0F && d.opcode == 0xBA;
    if (d.map != OpcodeMap::OneByte && (d.category & kSimdSets) == 0 && !bit_test_group &&
        before > limit) {
        immediates = 0;
    }
    return before + immediates;
}

// An operand as the reset leaves it.
void unwrite(OperandRecord& op, uint32_t access) {
    op = OperandRecord{};
    op.access = access;
}

// The operands of an instruction cut off after its opcode that its handler in the engine had
// not written yet, back as the reset leaves them (the access that the compares' handlers mark
// afterwards kept). Without a ModRM byte the handlers check their bytes before they write an
// operand, but for A0 and A2 and for aam and aad, which write theirs whole first, and mov B8+r
// and the accumulator forms with a 16- or 32-bit immediate, which write the operands' kinds
// first; so do the moves to and from control and debug registers, which look at the ModRM byte
// first. With a ModRM byte the immediate is not written yet (nor the cl of shld and shrd), but
// for the constant 1 of the shifts and the imm8 that the forms of 80, 82, 83, C0, C1, C6, F6
// and 0F BA write whole first. The text shows none of what is left unwritten.
void unwrite_cut_operands(DecodedInstruction& d, InstructionRecord& r) {
    // What the record leaves unwritten the text does not show either.
    auto hide = [&d](int i) {
        d.operands[i].kind = OperandKind::None;
        d.operands[i].cut = true;
    };
    OperandRecord* records[3] = {&r.operand1, &r.operand2, &r.operand3};
    const uint32_t accesses[3] = {ACCESS_WRITE, ACCESS_READ, ACCESS_READ};
    const bool one_byte = d.map == OpcodeMap::OneByte;
    const uint8_t op = d.opcode;
    const bool mod_ignored = (d.attributes & kAttributeModIgnored) != 0;
    if ((!d.has_modrm && !modrm_cut_off(d)) || (mod_ignored && !d.has_modrm)) {
        if ((one_byte && (op == 0xA0 || op == 0xA2)) || d.mnemonic == Mnemonic::Aam ||
            d.mnemonic == Mnemonic::Aad) {
            for (int i = 0; i < d.operand_count && i < 3; ++i)
                records[i]->size = d.operands[i].size;
            return;
        }
        const bool kinds_first =
            one_byte && ((op & 0xF8) == 0xB8 || op == 0xA9 || (op < 0x40 && (op & 7) == 5));
        for (int i = 0; i < d.operand_count && i < kMaxOperands; ++i) hide(i);
        for (int k = 0; k < 3; ++k) {
            if (kinds_first) {
                records[k]->size = 0;
            } else {
                // The accumulator forms of the arithmetic and test instructions mark the
                // access whatever the limit.
                const bool marked = one_byte && (op < 0x40 || op == 0xA8 || op == 0xA9);
                unwrite(*records[k], marked ? records[k]->access : accesses[k]);
            }
        }
        return;
    }
    const bool whole_imm8 = (one_byte && (op == 0x80 || op == 0x82 || op == 0x83 || op == 0xC0 ||
                                          op == 0xC1 || op == 0xC6 || op == 0xF6)) ||
                            (d.map == OpcodeMap::Map0F && op == 0xBA);
    const bool count_register = d.map == OpcodeMap::Map0F && (op == 0xA5 || op == 0xAD);
    const int first = (d.attributes & kAttributeSecond) != 0 ? 1 : 0;
    for (int i = 0; i < d.operand_count && first + i < 3; ++i) {
        const Operand& o = d.operands[i];
        const int k = first + i;
        const bool immediate =
            o.kind == OperandKind::Immediate && o.immediate_size != 0 && !whole_imm8;
        if (immediate || (count_register && i == 2)) {
            unwrite(*records[k], accesses[k]);
            hide(i);
        }
        if (o.kind == OperandKind::Immediate && whole_imm8) records[k]->size = 8;
        // An address cut off in its scale-index byte has no base yet: its default segment is ds.
        Memory& m = d.operands[i].memory;
        const bool scale_index =
            d.has_modrm && d.address_size != 16 && (d.modrm & 7) == 4 && (d.modrm >> 6) != 3;
        if (o.kind == OperandKind::Memory && o.cut && scale_index && !m.segment_overridden) {
            m.segment = {RegisterClass::Segment, 3};
        }
    }
}

// The record's input fields as the engine takes them.
struct RecordInput {
    const uint8_t* bytes;
    uint64_t address;       // of the first byte: the virtual address, or the code address
    int32_t limit;          // 0 to 15
    uint32_t architecture;  // as given
    FormatOptions options;
};

// Inlined: the input returned in registers rather than through memory.
[[gnu::always_inline]] inline RecordInput read_input(const InstructionRecord& r) {
    RecordInput in;
    const uint64_t code_address = VORLANE_RECORD_INPUT(r, code_address);
    const uint64_t virtual_address = VORLANE_RECORD_INPUT(r, virtual_address);
    in.bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(code_address));
    in.address = virtual_address != 0 ? virtual_address : code_address;
    // 1 to 15 bytes as the caller says; none for a negative limit; 15 for 0 (no limit) and more.
    in.limit = VORLANE_RECORD_INPUT(r, byte_limit);
    if (in.limit <= 0 || in.limit > kMaxInstructionLength) {
        in.limit = in.limit < 0 ? 0 : kMaxInstructionLength;
    }
    in.architecture = VORLANE_RECORD_INPUT(r, architecture);
    // The options word 0 (MASM, nothing else on), the most common, stands for the default
    // options without reading the word byte by byte (format.h).
    const uint32_t options = VORLANE_RECORD_INPUT(r, options);
    in.options = options == 0 ? FormatOptions{} : format_options(options);
    return in;
}

// The record of an instruction cut off or unknown, or of no bytes at all: the prefix step over
// the bytes first, then what the instruction made of its prefixes. Kept out of decode_record,
// whose common case then needs no room for it.
[[gnu::noinline]] int32_t record_general(DecodedInstruction& d, InstructionRecord& r) {
    const RecordInput in = read_input(r);
    const uint8_t* const bytes = in.bytes;
    const int32_t limit = in.limit;
    const uint32_t mode = in.architecture == ARCH_64 ? 64 : in.architecture == ARCH_16 ? 16 : 32;
    const FormatOptions& options = in.options;
    reset_record<kWholeWrittenBlocks>(r);
    int32_t result = 0;
    const char* word = nullptr;
    if (limit == 0 || walk_prefixes(bytes, limit, mode, r, word, result)) {
        // Nothing may be read, or the limit cut the prefixes off: the text is the last lock or
        // repeat word, if any, padded to the mnemonic column under tabulation.
        size_t length = 0;
        if (word != nullptr) {
            std::strcpy(r.instruction.mnemonic, word);
            length = std::strlen(word);
            std::memcpy(r.text, word, length);
        }
        for (; options.tabulation && length < 11; ++length) r.text[length] = ' ';
        // The other texts keep the reset's zeros.
        std::memset(r.text + length, 0, sizeof r.text - length);
        return result;
    }
    bool unknown = false;
    r.instruction.opcode = opcode_of(d);
    if (d.status == DecodeStatus::Ok) {
        write_general_instruction(d, r);
        settle_prefixes(d, r.prefixes);
        result = d.length;
    } else if (d.status != DecodeStatus::Invalid) {
        // Cut off after the opcode (or past 15 bytes): the opcode's handler stops where its
        // bytes end.
        const int32_t opcode_at =
            static_cast<int32_t>(r.prefixes.count) + (d.map == OpcodeMap::OneByte ? 0
                                                      : d.map == OpcodeMap::Map0F ? 1
                                                                                  : 2);
        if (d.encoding != Encoding::Legacy) {
            // A VEX instruction consumes the bytes within the limit; past 15 bytes it is
            // invalid.
            unknown = d.status == DecodeStatus::TooLong;
            if (!unknown && d.mnemonic != Mnemonic::Invalid) {
                settle_prefixes(d, r.prefixes);
                write_general_instruction(d, r);
            }
            result = d.length;
        } else if (d.mnemonic != Mnemonic::Invalid) {
            settle_prefixes(d, r.prefixes);
            result = cut_result(d, opcode_at, limit);
            if (result > kMaxInstructionLength) {
                // The bytes its handler steps over run past 15: invalid, as the processor
                // makes it.
                unknown = true;
            } else {
                write_general_instruction(d, r);
                unwrite_cut_operands(d, r);
                // What could be read, at most.
                if (result > limit) result = limit;
            }
        } else {
            // The row waits for the ModRM byte: the prefix that chose the opcode's rows is
            // marked, and the system groups 0F 00 and 0F 01 have their category already.
            settle_mandatory_prefixes(d, r.prefixes);
            if (d.map == OpcodeMap::Map0F && d.opcode <= 0x01) {
                r.instruction.category = SET_SYSTEM;
            }
            result = opcode_at;
        }
    } else {
        settle_mandatory_prefixes(d, r.prefixes);
        unknown = true;
    }
    if (unknown) {
        // An unknown opcode keeps only its prefixes' marks; nothing of its encoding is
        // recorded or shown.
        d.status = DecodeStatus::Invalid;
        d.mnemonic = Mnemonic::Invalid;
        d.has_modrm = false;
        d.operand_count = 0;
        for (Operand& o : d.operands) o = Operand{};
        result = -1;
    }
    // Every text at once, each with zeros to its field's end; the segments step looks at
    // which memory operands have a text.
    format_record_texts(d, options, r.text, r.instruction.mnemonic, r.operand1.text,
                        r.operand2.text, r.operand3.text);
    settle_segments(r, &lock_destination(d) != &d.operands[0]);
    if (mode == 16) settle_stack_pair(d, r);
    return result;
}

// The record of a whole instruction with legacy prefixes (prefix_kinds kLegacy): the prefix
// step's states, what the instruction made of them, and the segments that their overrides and
// lock have a say in.
[[gnu::noinline]] int32_t record_whole_prefixed(DecodedInstruction& d, InstructionRecord& r,
                                                const FormatOptions& options) {
    record_whole_prefixes(d, r.prefixes);
    r.instruction.opcode = opcode_of(d);
    write_instruction<true>(d, r);
    settle_prefixes(d, r.prefixes);
    format_record_texts(d, options, r.text, r.instruction.mnemonic, r.operand1.text,
                        r.operand2.text, r.operand3.text);
    // settle_segments sets those of operands 1 and 2 anew; operand 3 has none in the record.
    r.operand3.segment = 0;
    settle_segments(r, &lock_destination(d) != &d.operands[0]);
    if (d.mode == 16) settle_stack_pair(d, r);
    return d.length;
}

}  // namespace

int32_t decode_record(InstructionRecord* record) {
    InstructionRecord& r = *record;
    const RecordInput in = read_input(r);
    // A copy of its own: the formatter takes the options by reference.
    const FormatOptions options = in.options;
    reset_record<kAllBlocks & ~kWholeWrittenBlocks>(r);
    // decode() writes the whole instruction from its start image first: storage that is not
    // zeroed beforehand as well (a string store of 408 bytes).
    alignas(DecodedInstruction) unsigned char storage[sizeof(DecodedInstruction)];
    DecodedInstruction& d = *reinterpret_cast<DecodedInstruction*>(storage);
    // The general path reads the inputs again: none of them is kept across the decode pass.
    if (in.limit == 0) [[unlikely]] {
        return record_general(d, r);
    }
    // The architecture values are the modes' numbers, and decode() takes any other as 32.
    static_assert(ARCH_16 == 16 && ARCH_32 == 32 && ARCH_64 == 64);
    decode(in.bytes, static_cast<size_t>(in.limit), in.address, in.architecture, d);
    if (d.status != DecodeStatus::Ok) [[unlikely]] {
        return record_general(d, r);
    }
    // Most instructions are whole and have no prefix but REX bytes: the prefix step would find
    // no legacy prefix and leave its states as reset, and no override or lock has a say in the
    // segments. The prefix step over a whole instruction's bytes moves on over every prefix, so
    // the decode pass's list of them stands for the bytes.
    if (d.prefix_count != 0) [[unlikely]] {
        const uint32_t kinds = prefix_kinds(d);
        if (kinds != kRexOnly) {
            return kinds == kLegacy ? record_whole_prefixed(d, r, options) : record_general(d, r);
        }
        record_rex_prefixes(d, r.prefixes);
    }
    r.instruction.opcode = opcode_of(d);
    const SlotFlags flags = write_instruction<true>(d, r);
    // The texts built inline (core/text_builders.h); the other paths call format_record_texts.
    record_texts(d, options, r.text, r.instruction.mnemonic, r.operand1.text, r.operand2.text,
                 r.operand3.text, flags);
    settle_unprefixed_segments(r);
    if (d.mode == 16) settle_stack_pair(d, r);
    return d.length;
}

}  // namespace vorlane::core

// The first interface: the record written from the decode pass and the formatter.
extern "C" int32_t decode_instruction(InstructionRecord* record) {
    return vorlane::core::decode_record(record);
}
