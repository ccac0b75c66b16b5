// The one-byte instructions built from an operand form: one row per opcode (mnemonic, category,
// flag row, traits, form) and one walker. The walker is a template over the row, so each opcode's
// handler is compiled with its traits folded away and its form called directly; the one-byte map
// lists handle_operand_form<opcode> for each of these opcodes.
#pragma once

#include <array>

#include "../forms.h"
#include "alu.h"

namespace vorlane {

inline constexpr uint32_t kGeneralRegister = OPERAND_REGISTER | REGCLASS_GENERAL;

// What an instruction does beyond its operand form.
enum OperationTrait : uint8_t {
    kLock = 1,              // a pending lock prefix is accepted
    kReadFirst = 2,         // operand 1 is only read (cmp, test, bound)
    kWriteSecond = 4,       // operand 2 is written too (xchg)
    kWordOperands = 8,      // the form runs at a 16-bit operand size, 32 afterwards
    kSegmentRegister = 16,  // the reg field names a segment register
    kInvalid64 = 32,        // unknown opcode in 64-bit mode
    kMemoryOnly = 64,       // a register-form ModRM byte is an invalid encoding (lea)
    kLoadsSegment = 128,    // the segment register is the destination: cs cannot be loaded
};

// One instruction built from an operand form.
struct Operation {
    Mnemonic mnemonic;
    uint32_t category = 0;
    FlagRow flag_row = kNoFlags;
    uint8_t traits = 0;
    OpcodeHandler form = nullptr;
};

// Encodings whose operands decode but that the processor refuses: lea of a register, segment
// registers 6 and 7 (REX.R takes no part), and a move into cs. Read from the ModRM byte before
// the form steps over it; a ModRM byte past the limit refuses nothing.
template <uint8_t Traits>
bool refused_encoding(const DecoderState& s) {
    if constexpr (!(Traits & (kMemoryOnly | kSegmentRegister))) {
        return false;
    } else {
        if (!check_bytes_available(s, 2)) return false;
        uint8_t modrm = read_u8(s, 1);
        if ((Traits & kMemoryOnly) && modrm >= 0xC0) return true;
        uint32_t n = (modrm >> 3) & 7;
        return (Traits & kSegmentRegister) && (n >= 6 || ((Traits & kLoadsSegment) && n == 1));
    }
}

// Runs row `Index` of the operation table `Table`.
template <const auto& Table, size_t Index>
void run_operation(DecoderState& s) {
    constexpr const Operation& op = Table[Index];
    static_assert(!op.mnemonic.empty(), "an operation handler needs a row");
    constexpr uint8_t traits = op.traits;
    if constexpr ((traits & kInvalid64) != 0) {
        if (s.is_64bit()) {
            handle_invalid_opcode(s);
            return;
        }
    }
    if constexpr ((traits & kLock) != 0) accept_lock(s);
    set_category(s, op.category);
    set_mnemonic(s, op.mnemonic);
    if constexpr ((traits & kWordOperands) != 0) s.operand_size = 16;
    if constexpr ((traits & kSegmentRegister) != 0) s.segment_reg_operand = 1;
    bool refused = refused_encoding<traits>(s);
    op.form(s);
    if constexpr ((traits & kSegmentRegister) != 0) s.segment_reg_operand = 0;
    if constexpr ((traits & kWordOperands) != 0) s.operand_size = 32;
    if constexpr ((traits & kReadFirst) != 0) s.record->operand1.access = ACCESS_READ;
    if constexpr ((traits & kWriteSecond) != 0) s.record->operand2.access = ACCESS_WRITE;
    if (refused) {
        discard_invalid_encoding(s);
        return;
    }
    if constexpr (op.flag_row != kNoFlags) set_flag_effects(s, op.flag_row);
}

// ---- Family-local operand forms --------------------------------------------------------------

// bound: operand 2 is a 32-bit memory operand; the code is set after the operands, so it also
// stands for a register-form ModRM byte.
inline void form_bound(DecoderState& s) {
    form_Gv_Ev(s);
    s.memory_size_code = MEMSIZE_DWORD + MEMSIZE_SECOND_OPERAND;
}

// les, lds: reg, m16:32 (48 bits) at a 32-bit operand size, m16:16 otherwise.
inline void form_far_pointer(DecoderState& s) {
    uint32_t code = s.operand_size == 32 ? MEMSIZE_FWORD : MEMSIZE_DWORD;
    s.memory_size_code = code + MEMSIZE_SECOND_OPERAND;
    form_G_E(s);
}

// B0-B7: the byte register of the opcode and an 8-bit immediate. Like every byte register, a
// REX byte selects spl..dil instead of ah..bh, and REX.B r8L..r15L.
inline void form_byte_register_Ib(DecoderState& s) {
    uint32_t n = (opcode_byte(s) & 7) + (s.rex_b ? 8 : 0);
    bool rex = s.rex_present != 0;
    uint64_t start = s.cursor;
    form_AL_Ib(s);
    if (s.cursor == start) return;  // the immediate lies past the limit
    OperandRecord& reg = s.record->operand1;
    set_general_register_text(reg, 8, n, rex);
    reg.kind = kGeneralRegister | byte_register_bit(n, rex);
}

// ---- The operation table -----------------------------------------------------------------------

// The eight ALU blocks: the operation by bits 3-5 of the opcode, the form by bits 0-2.
inline constexpr OpcodeHandler kAluForms[6] = {form_Eb_Gb, form_Ev_Gv, form_Gb_Eb,
                                               form_Gv_Ev, form_AL_Ib, form_rAX_Iz};

struct OpcodeOperation {
    uint8_t opcode;
    Operation operation;
};

inline constexpr uint32_t kTest = SET_GENERAL | KIND_BIT_BYTE;
inline constexpr uint32_t kMove = SET_GENERAL | KIND_DATA_TRANSFER;
inline constexpr uint32_t kFarLoad = SET_GENERAL | KIND_SEGMENT_REGISTER;

// clang-format off
inline constexpr OpcodeOperation kFormOperations[] = {
    {0x62, {"bound ", SET_GENERAL | KIND_CONTROL_TRANSFER, kFlagsBound, kReadFirst | kInvalid64, form_bound}},
    {0x84, {"test ", kTest, kFlagsTest, kReadFirst, form_Eb_Gb}},
    {0x85, {"test ", kTest, kFlagsTest, kReadFirst, form_Ev_Gv}},
    {0x86, {"xchg ", kMove, kNoFlags, kLock | kWriteSecond, form_Eb_Gb}},
    {0x87, {"xchg ", kMove, kNoFlags, kLock | kWriteSecond, form_Ev_Gv}},
    {0x88, {"mov ", kMove, kNoFlags, 0, form_Eb_Gb}},
    {0x89, {"mov ", kMove, kNoFlags, 0, form_Ev_Gv}},
    {0x8A, {"mov ", kMove, kNoFlags, 0, form_Gb_Eb}},
    {0x8B, {"mov ", kMove, kNoFlags, 0, form_Gv_Ev}},
    {0x8C, {"mov ", kMove, kNoFlags, kWordOperands | kSegmentRegister, form_Ev_Gv}},
    {0x8D, {"lea ", SET_GENERAL | KIND_MISC, kNoFlags, kMemoryOnly, form_Gv_Ev}},
    {0x8E, {"mov ", kMove, kNoFlags, kWordOperands | kSegmentRegister | kLoadsSegment,
            form_Gv_Ev}},
    {0xA8, {"test ", kTest, kFlagsTest, kReadFirst, form_AL_Ib}},
    {0xA9, {"test ", kTest, kFlagsTest, kReadFirst, form_rAX_Iz}},
    {0xB0, {"mov ", kMove, kNoFlags, 0, form_byte_register_Ib}},
    {0xB1, {"mov ", kMove, kNoFlags, 0, form_byte_register_Ib}},
    {0xB2, {"mov ", kMove, kNoFlags, 0, form_byte_register_Ib}},
    {0xB3, {"mov ", kMove, kNoFlags, 0, form_byte_register_Ib}},
    {0xB4, {"mov ", kMove, kNoFlags, 0, form_byte_register_Ib}},
    {0xB5, {"mov ", kMove, kNoFlags, 0, form_byte_register_Ib}},
    {0xB6, {"mov ", kMove, kNoFlags, 0, form_byte_register_Ib}},
    {0xB7, {"mov ", kMove, kNoFlags, 0, form_byte_register_Ib}},
    {0xC4, {"les ", kFarLoad, kNoFlags, kInvalid64, form_far_pointer}},
    {0xC5, {"lds ", kFarLoad, kNoFlags, kInvalid64, form_far_pointer}},
};
// clang-format on

// Every form-built opcode by its byte; the ALU blocks are crossed out of their two tables.
constexpr std::array<Operation, 256> build_operation_table() {
    std::array<Operation, 256> table{};
    for (uint32_t block = 0; block < 8; ++block) {
        for (uint32_t form = 0; form < 6; ++form) {
            const AluOperation& alu = kAluOperations[block];
            table[block * 8 + form] = Operation{alu.mnemonic, alu.category, alu.flag_row,
                                                alu.lockable ? kLock : kReadFirst, kAluForms[form]};
        }
    }
    for (const OpcodeOperation& e : kFormOperations) table[e.opcode] = e.operation;
    return table;
}

inline constexpr std::array<Operation, 256> kOperationTable = build_operation_table();

// 00-3D (ALU blocks), 62, 84-8E, A8, A9, B0-B7, C4, C5: the handler of one row of the table.
template <uint8_t Opcode>
void handle_operand_form(DecoderState& s) {
    run_operation<kOperationTable, Opcode>(s);
}

}  // namespace vorlane
