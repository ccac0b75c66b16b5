// One-byte arithmetic, logic and data movement beyond the operand-form rows of operations.h
// (the ALU blocks, test, mov, xchg, lea, the far-pointer loads): arpl/movsxd, inc/dec with an
// opcode register, three-operand imul, xchg with the accumulator, the accumulator sign
// extensions and the moves with a memory offset or an immediate.
#include <array>

#include "handlers.h"
#include "operations.h"

namespace vorlane {

namespace {

// 63 outside and in 64-bit mode.
constexpr Operation kArplMovsxd[2] = {
    {"arpl ", SET_SYSTEM, kFlagsArpl, kWordOperands, form_Ev_Gv},
    {"movsxd ", kMove, kFlagsMovsxd, 0, form_Gv_Ed},
};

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

// 63: movsxd in 64-bit mode, arpl outside it.
void handle_arpl_movsxd(DecoderState& s) {
    if (s.is_64bit()) {
        run_operation<kArplMovsxd, 1>(s);
    } else {
        run_operation<kArplMovsxd, 0>(s);
    }
}

// 40-47 inc, 48-4F dec, outside 64-bit mode.
void handle_inc_dec_register(DecoderState& s) {
    uint8_t opcode = opcode_byte(s);
    uint32_t n = opcode & 7;
    bool dec = (opcode & 8) != 0;
    accept_lock(s);
    set_category(s, SET_GENERAL | KIND_ARITHMETIC);
    set_mnemonic(s, either(dec, "dec ", "inc "));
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
