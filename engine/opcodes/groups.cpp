// One-byte opcode groups: the instruction is chosen by the reg field of the ModRM byte.
// Immediate groups 80-83, pop r/m (8F), shifts and rotates (C0, C1, D0-D3), immediate moves
// (C6, C7), the unary group F6/F7 and the inc/dec/branch/push groups FE and FF.
#include "alu.h"
#include "handlers.h"
#include "stack.h"

namespace vorlane {

namespace {

// Reads the group member (bits 5-3 of the ModRM byte; REX.R takes no part) into modrm_reg.
// False, with nothing written, when the opcode and ModRM byte are not both readable.
bool read_group_member(DecoderState& s) {
    if (!check_bytes_available(s, 2)) return false;
    s.modrm_reg = (read_u8(s, 1) >> 3) & 7;
    return true;
}

// The r/m operand alone, byte-sized or at the operand size, into `operand`, with the memory size
// code pointing at it (`second` = MEMSIZE_SECOND_OPERAND for operand 2); then past the ModRM.
void decode_rm_only(DecoderState& s, OperandRecord& operand, bool byte_operand, uint32_t second) {
    if (byte_operand) {
        s.memory_size_code = MEMSIZE_BYTE + second;
        s.operand_size = 8;
        decode_rm_operand(s, operand);
        s.operand_size = 32;
    } else {
        s.memory_size_code = memory_size_for_operand_size(s, second);
        decode_rm_operand(s, operand);
    }
    advance_past_modrm(s);
}

// ---- Immediate groups 80-83 ----------------------------------------------------------------

struct ImmediateGroupOpcode {
    OpcodeHandler form;
    bool invalid_in_64bit;
};

constexpr ImmediateGroupOpcode kImmediate80{form_Eb_Ib, false};
constexpr ImmediateGroupOpcode kImmediate81{form_Ev_Iz, false};
constexpr ImmediateGroupOpcode kImmediate82{form_Eb_Ib, true};
constexpr ImmediateGroupOpcode kImmediate83{form_Ev_Ibs, false};

void run_immediate_group(DecoderState& s, const ImmediateGroupOpcode& opcode) {
    if (opcode.invalid_in_64bit && s.is_64bit()) {
        handle_invalid_opcode(s);
        return;
    }
    if (!read_group_member(s)) return;
    opcode.form(s);
    const AluOperation& member = kAluOperations[s.modrm_reg];
    if (member.lockable) {
        accept_lock(s);
    } else {
        s.record->operand1.access = ACCESS_READ;
    }
    set_category(s, member.category);
    set_mnemonic(s, member.mnemonic);
    set_flag_effects(s, member.flag_row);
}

// ---- Shift and rotate groups C0, C1, D0-D3 ---------------------------------------------------

struct ShiftMember {
    Mnemonic mnemonic;
    FlagRow row_count_one;    // D0, D1
    FlagRow row_count_other;  // C0, C1 (imm8), D2, D3 (cl)
};

// clang-format off
constexpr ShiftMember kShiftMembers[8] = {
    {"rol ", kFlagsRotateByOne, kFlagsRotateByCount},
    {"ror ", kFlagsRotateByOne, kFlagsRotateByCount},
    {"rcl ", kFlagsRotateCarryByOne, kFlagsRotateCarryByCount},
    {"rcr ", kFlagsRotateCarryByOne, kFlagsRotateCarryByCount},
    {"shl ", kFlagsShiftByOne, kFlagsShiftByCount},
    {"shr ", kFlagsShiftByOne, kFlagsShiftByCount},
    {"sal ", kFlagsShiftByOne, kFlagsShiftByCount},
    {"sar ", kFlagsShiftByOne, kFlagsShiftByCount},
};
// clang-format on

enum class ShiftCount : uint8_t { Immediate, One, Cl };

struct ShiftOpcode {
    bool byte_operand;
    ShiftCount count;
};

constexpr ShiftOpcode kShiftC0{true, ShiftCount::Immediate};
constexpr ShiftOpcode kShiftC1{false, ShiftCount::Immediate};
constexpr ShiftOpcode kShiftD0{true, ShiftCount::One};
constexpr ShiftOpcode kShiftD1{false, ShiftCount::One};
constexpr ShiftOpcode kShiftD2{true, ShiftCount::Cl};
constexpr ShiftOpcode kShiftD3{false, ShiftCount::Cl};

void run_shift_group(DecoderState& s, const ShiftOpcode& opcode) {
    if (!read_group_member(s)) return;
    InstructionRecord& r = *s.record;
    OperandRecord& count = r.operand2;
    switch (opcode.count) {
        case ShiftCount::Immediate: (opcode.byte_operand ? form_Eb_Ib : form_Ev_Ib)(s); break;
        case ShiftCount::One:
            decode_rm_only(s, r.operand1, opcode.byte_operand, 0);
            set_text(count, "1 ");
            count.kind = kConstant;
            count.size = 8;
            r.instruction.immediate = 1;
            break;
        case ShiftCount::Cl:
            decode_rm_only(s, r.operand1, opcode.byte_operand, 0);
            set_text(count, "cl");
            count.kind = OPERAND_REGISTER | REGCLASS_GENERAL | REG1;
            count.size = 8;
            break;
    }
    const ShiftMember& member = kShiftMembers[s.modrm_reg];
    set_mnemonic(s, member.mnemonic);
    set_flag_effects(
        s, opcode.count == ShiftCount::One ? member.row_count_one : member.row_count_other);
    set_category(s, SET_GENERAL | KIND_SHIFT_ROTATE);
}

// ---- pop r/m (8F) and the immediate moves (C6, C7) -------------------------------------------

// Stack operands are 64 bits in 64-bit mode whatever the prefixes say.
void use_stack_operand_size(DecoderState& s) {
    if (s.is_64bit()) s.operand_size = 64;
}

void run_pop_rm(DecoderState& s) {
    if (!read_group_member(s)) return;
    if (s.modrm_reg != 0) {
        handle_invalid_opcode(s);
        return;
    }
    InstructionRecord& r = *s.record;
    set_category(s, SET_GENERAL | KIND_DATA_TRANSFER);
    set_mnemonic(s, "pop ");
    use_stack_operand_size(s);
    decode_rm_only(s, r.operand1, false, 0);
    place_stack_slot(s, false, s.operand_size);
    r.instruction.implicit_regs = kStackPointerOperand;
}

// Only reg 0 is mov; the other reg values are invalid once the operands are stepped over.
void run_move_immediate(DecoderState& s, OpcodeHandler form) {
    bool invalid = check_bytes_available(s, 2) && ((read_u8(s, 1) >> 3) & 7) != 0;
    set_category(s, SET_GENERAL | KIND_DATA_TRANSFER);
    set_mnemonic(s, "mov ");
    form(s);
    if (invalid) discard_invalid_encoding(s);
}

// ---- Unary group F6/F7 -------------------------------------------------------------------------

enum class UnaryShape : uint8_t {
    Test,         // r/m and an immediate; operand 1 read
    Modify,       // r/m alone, lockable
    Accumulator,  // implicit accumulator pair in operand 1, r/m in operand 2
};

struct UnaryMember {
    Mnemonic mnemonic;
    uint32_t category;
    FlagRow flag_row;
    UnaryShape shape;
    bool byte_only;  // F6 /1 repeats test; F7 /1 is undefined
};

// clang-format off
constexpr UnaryMember kUnaryMembers[8] = {
    {"test ", SET_GENERAL | KIND_BIT_BYTE, kFlagsTest, UnaryShape::Test, false},
    {"test ", SET_GENERAL | KIND_BIT_BYTE, kFlagsTest, UnaryShape::Test, true},
    {"not ", SET_GENERAL | KIND_LOGICAL, kFlagsNot, UnaryShape::Modify, false},
    {"neg ", SET_GENERAL | KIND_ARITHMETIC, kFlagsNeg, UnaryShape::Modify, false},
    {"mul ", SET_GENERAL | KIND_ARITHMETIC, kFlagsMul, UnaryShape::Accumulator, false},
    {"imul ", SET_GENERAL | KIND_ARITHMETIC, kFlagsImul, UnaryShape::Accumulator, false},
    {"div ", SET_GENERAL | KIND_ARITHMETIC, kFlagsDiv, UnaryShape::Accumulator, false},
    {"idiv ", SET_GENERAL | KIND_ARITHMETIC, kFlagsIdiv, UnaryShape::Accumulator, false},
};
// clang-format on

void run_unary_group(DecoderState& s, bool byte_operand) {
    if (!read_group_member(s)) return;
    const UnaryMember& member = kUnaryMembers[s.modrm_reg];
    if (member.byte_only && !byte_operand) {
        handle_invalid_opcode(s);
        return;
    }
    InstructionRecord& r = *s.record;
    set_category(s, member.category);
    set_mnemonic(s, member.mnemonic);
    switch (member.shape) {
        case UnaryShape::Test:
            (byte_operand ? form_Eb_Ib : form_Ev_Iz)(s);
            r.operand1.access = ACCESS_READ;
            break;
        case UnaryShape::Modify:
            accept_lock(s);
            (byte_operand ? form_Eb : form_Ev)(s);
            break;
        case UnaryShape::Accumulator:
            // rAX (and rDX) are the implicit operand: described by kind and size, not printed.
            r.operand1.kind = OPERAND_REGISTER | REGCLASS_GENERAL | REG0 | REG2;
            r.operand1.size = byte_operand ? 8 : s.operand_size;
            decode_rm_only(s, r.operand2, byte_operand, MEMSIZE_SECOND_OPERAND);
            break;
    }
    set_flag_effects(s, member.flag_row);
}

// ---- Groups FE and FF ----------------------------------------------------------------------

enum class IndirectShape : uint8_t {
    IncDec,  // r/m alone, lockable
    Near,    // near call or jump through r/m
    Far,     // far call or jump through a 48-bit pointer
    Push,    // push r/m
    Invalid,
};

struct IndirectMember {
    Mnemonic mnemonic;
    Mnemonic att_mnemonic;  // empty: the same in every syntax
    IndirectShape shape;
    FlagRow flag_row;
    int32_t branch_kind;
    uint32_t implicit_regs;
};

// clang-format off
constexpr IndirectMember kIndirectMembers[8] = {
    {"inc ", {}, IndirectShape::IncDec, kFlagsInc, 0, 0},
    {"dec ", {}, IndirectShape::IncDec, kFlagsDec, 0, 0},
    {"call ", {}, IndirectShape::Near, kNoFlags, BRANCH_CALL, kStackPointer},
    {"call far ", "lcall ", IndirectShape::Far, kNoFlags, BRANCH_CALL, kStackPointer},
    {"jmp ", {}, IndirectShape::Near, kNoFlags, BRANCH_JMP, 0},
    {"jmp far ", "ljmp ", IndirectShape::Far, kNoFlags, BRANCH_CALL, 0},
    {"push ", {}, IndirectShape::Push, kNoFlags, 0, kStackPointer},
    {{}, {}, IndirectShape::Invalid, kNoFlags, 0, 0},
};
// clang-format on

// FE (byte operand) knows only inc and dec; FF has the whole table.
void run_indirect_group(DecoderState& s, bool byte_operand) {
    if (!read_group_member(s)) return;
    const IndirectMember& member = kIndirectMembers[s.modrm_reg];
    if (member.shape == IndirectShape::Invalid ||
        (byte_operand && member.shape != IndirectShape::IncDec)) {
        handle_invalid_opcode(s);
        return;
    }
    InstructionRecord& r = *s.record;
    set_mnemonic(
        s, s.is_att() && !member.att_mnemonic.empty() ? member.att_mnemonic : member.mnemonic);
    r.instruction.branch_kind = member.branch_kind;
    r.instruction.implicit_regs = member.implicit_regs;
    switch (member.shape) {
        case IndirectShape::IncDec:
            accept_lock(s);
            set_category(s, SET_GENERAL | KIND_ARITHMETIC);
            (byte_operand ? form_Eb : form_Ev)(s);
            set_flag_effects(s, member.flag_row);
            break;
        case IndirectShape::Near:
            set_category(s, SET_GENERAL | KIND_CONTROL_TRANSFER);
            use_stack_operand_size(s);
            decode_rm_only(s, r.operand2, false, MEMSIZE_SECOND_OPERAND);
            break;
        case IndirectShape::Far:
            // A 16-bit selector and a 32-bit offset at every operand size.
            set_category(s, SET_GENERAL | KIND_CONTROL_TRANSFER);
            s.memory_size_code = MEMSIZE_SECOND_OPERAND + MEMSIZE_FWORD;
            decode_rm_operand(s, r.operand2);
            advance_past_modrm(s);
            // The far pointer lies in memory; a register operand is an invalid encoding.
            if (s.modrm_mod == 3) discard_invalid_encoding(s);
            break;
        case IndirectShape::Push:
            set_category(s, SET_GENERAL | KIND_DATA_TRANSFER);
            use_stack_operand_size(s);
            decode_rm_only(s, r.operand2, false, MEMSIZE_SECOND_OPERAND);
            place_stack_slot(s, true, 0);
            break;
        case IndirectShape::Invalid: break;
    }
}

}  // namespace

void handle_group_80(DecoderState& s) { run_immediate_group(s, kImmediate80); }
void handle_group_81(DecoderState& s) { run_immediate_group(s, kImmediate81); }
void handle_group_82(DecoderState& s) { run_immediate_group(s, kImmediate82); }
void handle_group_83(DecoderState& s) { run_immediate_group(s, kImmediate83); }

void handle_pop_rm(DecoderState& s) { run_pop_rm(s); }

void handle_shift_group_c0(DecoderState& s) { run_shift_group(s, kShiftC0); }
void handle_shift_group_c1(DecoderState& s) { run_shift_group(s, kShiftC1); }
void handle_shift_group_d0(DecoderState& s) { run_shift_group(s, kShiftD0); }
void handle_shift_group_d1(DecoderState& s) { run_shift_group(s, kShiftD1); }
void handle_shift_group_d2(DecoderState& s) { run_shift_group(s, kShiftD2); }
void handle_shift_group_d3(DecoderState& s) { run_shift_group(s, kShiftD3); }

void handle_mov_rm_imm8(DecoderState& s) { run_move_immediate(s, form_Eb_Ib); }
void handle_mov_rm_imm(DecoderState& s) { run_move_immediate(s, form_Ev_Iz); }

void handle_unary_group_f6(DecoderState& s) { run_unary_group(s, true); }
void handle_unary_group_f7(DecoderState& s) { run_unary_group(s, false); }

void handle_group_fe(DecoderState& s) { run_indirect_group(s, true); }
void handle_group_ff(DecoderState& s) { run_indirect_group(s, false); }

}  // namespace vorlane
