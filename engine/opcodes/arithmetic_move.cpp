// One-byte arithmetic, logic and data movement: the eight ALU blocks, test, mov, xchg, lea and
// the far-pointer loads, inc/dec with an opcode register, three-operand imul, the accumulator
// sign extensions and the moves with a memory offset or an immediate.
#include <array>

#include "alu.h"
#include "handlers.h"

namespace vorlane {

namespace {

constexpr uint32_t kGeneralRegister = OPERAND_REGISTER | REGCLASS_GENERAL;

// What an instruction does beyond its operand form.
enum Trait : uint8_t {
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
bool refused_encoding(const DecoderState& s, uint8_t traits) {
    if (!(traits & (kMemoryOnly | kSegmentRegister)) || !check_bytes_available(s, 2)) return false;
    uint8_t modrm = read_u8(s, 1);
    if ((traits & kMemoryOnly) && modrm >= 0xC0) return true;
    uint32_t n = (modrm >> 3) & 7;
    return (traits & kSegmentRegister) && (n >= 6 || ((traits & kLoadsSegment) && n == 1));
}

void run_operation(DecoderState& s, const Operation& op) {
    if ((op.traits & kInvalid64) && s.is_64bit()) {
        handle_invalid_opcode(s);
        return;
    }
    if (op.traits & kLock) accept_lock(s);
    set_category(s, op.category);
    set_mnemonic(s, op.mnemonic);
    if (op.traits & kWordOperands) s.operand_size = 16;
    if (op.traits & kSegmentRegister) s.segment_reg_operand = 1;
    bool refused = refused_encoding(s, op.traits);
    op.form(s);
    s.segment_reg_operand = 0;
    if (op.traits & kWordOperands) s.operand_size = 32;
    if (op.traits & kReadFirst) s.record->operand1.access = ACCESS_READ;
    if (op.traits & kWriteSecond) s.record->operand2.access = ACCESS_WRITE;
    if (refused) {
        discard_invalid_encoding(s);
        return;
    }
    if (op.flag_row != kNoFlags) set_flag_effects(s, op.flag_row);
}

// ---- Family-local operand forms --------------------------------------------------------------

// bound: operand 2 is a 32-bit memory operand; the code is set after the operands, so it also
// stands for a register-form ModRM byte.
void form_bound(DecoderState& s) {
    form_Gv_Ev(s);
    s.memory_size_code = MEMSIZE_DWORD + MEMSIZE_SECOND_OPERAND;
}

// les, lds: reg, m16:32 (48 bits) at a 32-bit operand size, m16:16 otherwise.
void form_far_pointer(DecoderState& s) {
    uint32_t code = s.operand_size == 32 ? MEMSIZE_FWORD : MEMSIZE_DWORD;
    s.memory_size_code = code + MEMSIZE_SECOND_OPERAND;
    form_G_E(s);
}

// B0-B7: the byte register of the opcode and an 8-bit immediate. Like every byte register, a
// REX byte selects spl..dil instead of ah..bh, and REX.B r8L..r15L.
void form_byte_register_Ib(DecoderState& s) {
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
constexpr OpcodeHandler kAluForms[6] = {form_Eb_Gb, form_Ev_Gv, form_Gb_Eb,
                                        form_Gv_Ev, form_AL_Ib, form_rAX_Iz};

struct OpcodeOperation {
    uint8_t opcode;
    Operation operation;
};

constexpr uint32_t kTest = SET_GENERAL | KIND_BIT_BYTE;
constexpr uint32_t kMove = SET_GENERAL | KIND_DATA_TRANSFER;
constexpr uint32_t kFarLoad = SET_GENERAL | KIND_SEGMENT_REGISTER;

// clang-format off
constexpr OpcodeOperation kFormOperations[] = {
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

constexpr Operation kMovsxd{"movsxd ", kMove, kFlagsMovsxd, 0, form_Gv_Ed};
constexpr Operation kArpl{"arpl ", SET_SYSTEM, kFlagsArpl, kWordOperands, form_Ev_Gv};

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

constexpr std::array<Operation, 256> kOperationTable = build_operation_table();

// ---- Immediates and offsets --------------------------------------------------------------------

// xchg of the accumulator with register n (+ 8 with REX.B) at `width` bits.
void exchange_with_accumulator(DecoderState& s, uint32_t width) {
    InstructionRecord& r = *s.record;
    uint32_t n = (opcode_byte(s) & 7) + (s.rex_b ? 8 : 0);
    accept_lock(s);
    set_category(s, kMove);
    set_mnemonic(s, "xchg ");
    set_general_register_text(r.operand1, width, 0, true);
    r.operand1.kind = kGeneralRegister | REG0;
    set_general_register_text(r.operand2, width, n, true);
    r.operand2.kind = kGeneralRegister | register_bit(n);
    r.operand2.access = ACCESS_WRITE;
    r.operand1.size = r.operand2.size = width;
    advance_one_byte(s);
}

struct SignExtension {
    Mnemonic intel;
    Mnemonic att;
};

// By opcode (98, 99) and operand size (16, 32, 64).
constexpr SignExtension kSignExtensions[2][3] = {
    {{"cbw ", "cbtw "}, {"cwde ", "cwtl "}, {"cdqe ", "cltq "}},
    {{"cwd ", "cwtd "}, {"cdq ", "cltd "}, {"cqo ", "cqto "}},
};

}  // namespace

// 00-3D (ALU blocks), 62, 84-8E, A8, A9, B0-B7, C4, C5.
void handle_operand_form(DecoderState& s) { run_operation(s, kOperationTable[opcode_byte(s)]); }

// 63: movsxd in 64-bit mode, arpl outside it.
void handle_arpl_movsxd(DecoderState& s) { run_operation(s, s.is_64bit() ? kMovsxd : kArpl); }

// 40-47 inc, 48-4F dec, outside 64-bit mode.
void handle_inc_dec_register(DecoderState& s) {
    uint8_t opcode = opcode_byte(s);
    uint32_t n = opcode & 7;
    bool dec = (opcode & 8) != 0;
    accept_lock(s);
    set_category(s, SET_GENERAL | KIND_ARITHMETIC);
    set_mnemonic(s, dec ? Mnemonic{"dec "} : Mnemonic{"inc "});
    OperandRecord& reg = s.record->operand1;
    uint32_t width = s.operand_size == 32 ? 32 : 16;
    set_general_register_text(reg, width, n, false);
    reg.kind = kGeneralRegister | register_bit(n);
    reg.size = width;
    advance_one_byte(s);
    set_flag_effects(s, dec ? kFlagsDec : kFlagsInc);
}

// 69 imul Gv,Ev,Iz and 6B imul Gv,Ev,Ib. The cursor moves over the whole instruction before the
// limit is checked, so a cut-off instruction still reports its full length.
void handle_imul_immediate(DecoderState& s) {
    InstructionRecord& r = *s.record;
    bool byte_immediate = opcode_byte(s) == 0x6B;
    set_category(s, SET_GENERAL | KIND_ARITHMETIC);
    set_mnemonic(s, "imul ");
    s.memory_size_code = memory_size_for_operand_size(s, MEMSIZE_SECOND_OPERAND);
    decode_rm_operand(s, r.operand2);
    decode_reg_operand(s, r.operand1);
    uint32_t bytes = byte_immediate ? 1 : s.operand_size == 16 ? 2 : 4;
    uint32_t offset = 2 + s.modrm_extra_length;
    bool available = check_bytes_available(s, static_cast<int32_t>(offset + bytes));
    Immediate imm{};
    if (available) imm = read_immediate(s, offset, bytes);
    s.cursor += offset + bytes;
    if (!available) return;
    s.third_operand_present = 1;
    // The byte of 6B, and the dword of 69 under a 64-bit operand size, are sign-extended.
    bool extended = byte_immediate || s.operand_size == 64;
    write_immediate(s, r.operand3, imm, bytes, extended ? s.operand_size : 0);
    r.operand3.kind = kConstant;
    r.operand3.size = s.immediate_size = bytes * 8;
    set_flag_effects(s, kFlagsImul);
}

// 90: pause with F3, xchg of the accumulator with r8 (at the operand size) with REX.B, nop
// otherwise.
void handle_nop_pause_xchg(DecoderState& s) {
    if (s.f3_prefix_seen) {
        set_category(s, SET_SSE2 | KIND_CACHEABILITY);
        set_mnemonic(s, "pause ");
    } else if (s.rex_b) {
        exchange_with_accumulator(s, s.operand_size);
        return;
    } else {
        set_category(s, SET_GENERAL | KIND_MISC);
        set_mnemonic(s, "nop ");
    }
    advance_one_byte(s);
}

// 91-97: xchg of the accumulator with register n at the operand size.
void handle_xchg_accumulator(DecoderState& s) { exchange_with_accumulator(s, s.operand_size); }

// 98, 99: sign extension of the accumulator; the operand is implicit and not printed.
void handle_sign_extend_accumulator(DecoderState& s) {
    uint32_t size_index = s.operand_size == 64 ? 2 : s.operand_size == 32 ? 1 : 0;
    const SignExtension& names = kSignExtensions[opcode_byte(s) & 1][size_index];
    set_category(s, kMove);
    set_mnemonic(s, s.is_att() ? names.att : names.intel);
    s.record->operand1.kind = kGeneralRegister | REG0;
    s.record->operand1.size = s.operand_size;
    advance_one_byte(s);
}

// A0-A3: mov between the accumulator and a memory offset as wide as the address size.
void handle_mov_offset(DecoderState& s) {
    InstructionRecord& r = *s.record;
    uint8_t opcode = opcode_byte(s);
    bool to_memory = (opcode & 2) != 0;
    bool byte_sized = (opcode & 1) == 0;
    OperandRecord& reg = to_memory ? r.operand2 : r.operand1;
    OperandRecord& mem = to_memory ? r.operand1 : r.operand2;
    uint32_t second = to_memory ? 0 : MEMSIZE_SECOND_OPERAND;
    set_category(s, kMove);
    set_mnemonic(s, "mov ");
    if (byte_sized) {
        s.memory_size_code = MEMSIZE_BYTE + second;
        reg.kind = kGeneralRegister | REG0;
        mem.kind = OPERAND_MEMORY;
        reg.size = mem.size = 8;
    }
    uint32_t bytes = s.address_size / 8;
    if (!check_bytes_available(s, static_cast<int32_t>(1 + bytes))) return;
    Immediate offset = read_immediate(s, 1, bytes);
    format_number(s, mem.text, offset.format, offset.value);
    mem.memory.displacement = static_cast<int64_t>(offset.value);
    s.cursor += 1 + bytes;
    // The accumulator is implicit: REX.B does not rename it, REX.W still widens it.
    uint32_t width = byte_sized ? 8 : s.operand_size;
    set_general_register_text(reg, width, 0, true);
    if (byte_sized) return;
    s.memory_size_code = memory_size_for_operand_size(s, second);
    reg.kind = kGeneralRegister | REG0;
    mem.kind = OPERAND_MEMORY;
    reg.size = mem.size = width;
}

// B8-BF: mov of an immediate as wide as the operand size (8 bytes under REX.W) into register n.
void handle_mov_register_immediate(DecoderState& s) {
    InstructionRecord& r = *s.record;
    uint32_t n = (opcode_byte(s) & 7) + (s.rex_b ? 8 : 0);
    set_category(s, kMove);
    set_mnemonic(s, "mov ");
    r.operand1.kind = kGeneralRegister | register_bit(n);
    r.operand2.kind = kConstant;
    uint32_t bytes = s.operand_size / 8;
    if (!check_bytes_available(s, static_cast<int32_t>(1 + bytes))) return;
    Immediate imm = read_immediate(s, 1, bytes);
    format_number(s, r.operand2.text, imm.format, imm.value);
    s.cursor += 1 + bytes;
    r.instruction.immediate = static_cast<int64_t>(imm.value);
    r.operand1.size = r.operand2.size = s.operand_size;
    set_general_register_text(r.operand1, s.operand_size, n, true);
}

}  // namespace vorlane
