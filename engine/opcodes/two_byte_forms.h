// The two-byte instructions built from an operand form (the byte after 0F): one row per opcode
// (mnemonic, category, form, flag row and what the instruction does beyond its form) and one
// walker. As for the one-byte forms (operations.h), the walker is a template over the row, so
// each opcode's handler is compiled with its row folded away and its form called directly; the
// two-byte map lists handle_two_byte_form<opcode> for each of these opcodes, cmovcc, setcc and
// the multi-byte nops included.
#pragma once

#include <array>

#include "../forms.h"
#include "conditions.h"

namespace vorlane {

// "set" / "cmov" followed by each condition's suffix, which carries the trailing blank, by the
// low four opcode bits.
consteval std::array<Mnemonic, 16> condition_mnemonics(const char* stem) {
    std::array<Mnemonic, 16> names{};
    for (size_t c = 0; c < names.size(); ++c) {
        char name[sizeof(Mnemonic::text)] = {};
        size_t n = 0;
        for (const char* p = stem; *p != '\0'; ++p) name[n++] = *p;
        for (const char* p = kConditions[c].suffix; *p != '\0'; ++p) name[n++] = *p;
        names[c] = Mnemonic(name);
    }
    return names;
}

// vmread and vmwrite move 64 bits in 64-bit mode and 32 bits outside it, whatever the prefixes
// say.
inline void use_vmx_operand_size(DecoderState& s) { s.operand_size = s.is_64bit() ? 64 : 32; }
inline void form_vmread(DecoderState& s) {
    use_vmx_operand_size(s);
    form_Ev_Gv(s);
}
inline void form_vmwrite(DecoderState& s) {
    use_vmx_operand_size(s);
    form_Gv_Ev(s);
}

// setcc: the byte it writes is its only operand, and the record keeps it in operand 2.
inline void form_setcc(DecoderState& s) {
    s.memory_size_code = MEMSIZE_BYTE + MEMSIZE_SECOND_OPERAND;
    s.operand_size = 8;
    decode_rm_operand(s, s.record->operand2);
    s.operand_size = 32;
    advance_past_modrm(s);
}

// 0D, 19-1F, the multi-byte nops: the r/m operand sized by the operand size, in operand 2.
inline void form_nop(DecoderState& s) {
    s.memory_size_code = memory_size_for_operand_size(s, MEMSIZE_SECOND_OPERAND);
    decode_rm_operand(s, s.record->operand2);
    advance_past_modrm(s);
}

enum class ThirdOperand : uint8_t { None, Count8, CountCl };

struct FormInstruction {
    uint8_t opcode = 0;
    Mnemonic mnemonic;
    uint32_t category = 0;
    OpcodeHandler form = nullptr;
    FlagRow flag_row = kNoFlags;
    bool lock = false;
    bool reads_first = false;  // operand 1 is read, not written
    ThirdOperand third = ThirdOperand::None;
    bool memory_only = false;  // a register-form ModRM byte is refused once it is stepped over
};

inline constexpr uint32_t kTwoByteBitByte = SET_GENERAL | KIND_BIT_BYTE;
inline constexpr uint32_t kTwoByteTransfer = SET_GENERAL | KIND_DATA_TRANSFER;
inline constexpr uint32_t kTwoByteShift = SET_GENERAL | KIND_SHIFT_ROTATE;
inline constexpr uint32_t kTwoByteSegmentLoad = SET_GENERAL | KIND_SEGMENT_REGISTER;
inline constexpr uint32_t kTwoByteNop = SET_GENERAL | KIND_MISC;

// Runs row `Index` of the form table `Table`.
template <const auto& Table, size_t Index>
void run_form_instruction(DecoderState& s) {
    constexpr const FormInstruction& row = Table[Index];
    static_assert(!row.mnemonic.empty(), "a form handler needs a row");
    if constexpr (row.lock) accept_lock(s);
    set_category(s, row.category);
    set_mnemonic(s, row.mnemonic);
    row.form(s);
    if constexpr (row.memory_only) {
        if (s.modrm_mod == 3) {
            discard_invalid_encoding(s);
            return;
        }
    }
    if constexpr (row.reads_first) s.record->operand1.access = ACCESS_READ;
    if (!check_bytes_available(s, 0)) return;
    if constexpr (row.third == ThirdOperand::Count8) {
        // The double shifts write their count in eight digits.
        if (!decode_trailing_imm8(s, NumberFormat::Hex8)) return;
    } else if constexpr (row.third == ThirdOperand::CountCl) {
        OperandRecord& count = s.record->operand3;
        s.third_operand_present = 1;
        set_text(count, "cl");
        count.kind = OPERAND_REGISTER | REGCLASS_GENERAL | REG1;
        count.size = 8;
    }
    if constexpr (row.flag_row != kNoFlags) set_flag_effects(s, row.flag_row);
}

// ---- The form table ----------------------------------------------------------------------------

// clang-format off
inline constexpr FormInstruction kFormInstructions[] = {
    {0x0D, "nop ", kTwoByteNop, form_nop, kNoFlags, false, false},
    {0x19, "hint_nop ", kTwoByteNop, form_nop, kNoFlags, false, false},
    {0x1A, "hint_nop ", kTwoByteNop, form_nop, kNoFlags, false, false},
    {0x1B, "hint_nop ", kTwoByteNop, form_nop, kNoFlags, false, false},
    {0x1C, "hint_nop ", kTwoByteNop, form_nop, kNoFlags, false, false},
    {0x1D, "hint_nop ", kTwoByteNop, form_nop, kNoFlags, false, false},
    {0x1E, "hint_nop ", kTwoByteNop, form_nop, kNoFlags, false, false},
    {0x1F, "nop ", kTwoByteNop, form_nop, kNoFlags, false, false},
    {0x02, "lar ", SET_SYSTEM, form_Gv_Ew, kFlagsLar, false, false},
    {0x03, "lsl ", SET_SYSTEM, form_Gv_Ew, kFlagsLsl, false, false},
    {0x78, "vmread ", SET_VM, form_vmread, kNoFlags, false, false},
    {0x79, "vmwrite ", SET_VM, form_vmwrite, kNoFlags, false, false},
    {0xA3, "bt ", kTwoByteBitByte, form_Ev_Gv, kFlagsBitTest, false, true},
    {0xA4, "shld ", kTwoByteShift, form_Ev_Gv, kFlagsShiftDouble, false, false, ThirdOperand::Count8},
    {0xA5, "shld ", kTwoByteShift, form_Ev_Gv, kFlagsShiftDouble, false, false, ThirdOperand::CountCl},
    {0xAB, "bts ", kTwoByteBitByte, form_Ev_Gv, kFlagsBitTest, true, true},
    {0xAC, "shrd ", kTwoByteShift, form_Ev_Gv, kFlagsShiftDouble, false, false, ThirdOperand::Count8},
    {0xAD, "shrd ", kTwoByteShift, form_Ev_Gv, kFlagsShiftDouble, false, false, ThirdOperand::CountCl},
    {0xAF, "imul ", SET_GENERAL | KIND_ARITHMETIC, form_Gv_Ev, kFlagsImul, false, false},
    {0xB0, "cmpxchg ", kTwoByteTransfer, form_Eb_Gb, kFlagsCmpxchg, true, false},
    {0xB1, "cmpxchg ", kTwoByteTransfer, form_Ev_Gv, kFlagsCmpxchg, true, false},
    {0xB2, "lss ", kTwoByteSegmentLoad, form_Gv_Ev, kNoFlags, false, false, ThirdOperand::None, true},
    {0xB3, "btr ", kTwoByteBitByte, form_Ev_Gv, kFlagsBitTest, true, true},
    {0xB4, "lfs ", kTwoByteSegmentLoad, form_Gv_Ev, kNoFlags, false, false, ThirdOperand::None, true},
    {0xB5, "lgs ", kTwoByteSegmentLoad, form_Gv_Ev, kNoFlags, false, false, ThirdOperand::None, true},
    {0xB6, "movzx ", kTwoByteTransfer, form_Gv_Eb, kNoFlags, false, false},
    {0xB7, "movzx ", kTwoByteTransfer, form_Gv_Ew, kNoFlags, false, false},
    {0xB8, "popcnt ", SET_SSE42 | KIND_DATA_TRANSFER, form_Gv_Ev, kFlagsPopcnt, false, false},
    {0xBB, "btc ", kTwoByteBitByte, form_Ev_Gv, kFlagsBitTest, true, true},
    {0xBC, "bsf ", kTwoByteBitByte, form_Gv_Ev, kFlagsBitScan, false, false},
    {0xBD, "bsr ", kTwoByteBitByte, form_Gv_Ev, kFlagsBitScan, false, false},
    {0xBE, "movsx ", kTwoByteTransfer, form_Gv_Eb, kNoFlags, false, false},
    {0xBF, "movsx ", kTwoByteTransfer, form_Gv_Ew, kNoFlags, false, false},
    {0xC0, "xadd ", kTwoByteTransfer, form_Eb_Gb, kFlagsXadd, true, false},
    {0xC1, "xadd ", kTwoByteTransfer, form_Ev_Gv, kFlagsXadd, true, false},
    {0xC3, "movnti ", SET_SSE2 | KIND_CACHEABILITY, form_Ev_Gv, kNoFlags, false, false,
     ThirdOperand::None, true},
};
// clang-format on

// Every form-built two-byte opcode by its byte: the rows above, and cmovcc (40-4F) and setcc
// (90-9F) by their condition.
constexpr std::array<FormInstruction, 256> build_two_byte_form_table() {
    constexpr std::array<Mnemonic, 16> cmov = condition_mnemonics("cmov");
    constexpr std::array<Mnemonic, 16> set = condition_mnemonics("set");
    std::array<FormInstruction, 256> table{};
    for (uint32_t c = 0; c < 16; ++c) {
        table[0x40 + c] = {uint8_t(0x40 + c), cmov[c], kTwoByteTransfer, form_Gv_Ev, kFlagsCmovcc};
        table[0x90 + c] = {uint8_t(0x90 + c), set[c], kTwoByteBitByte, form_setcc, kFlagsSetcc};
    }
    for (const FormInstruction& row : kFormInstructions) table[row.opcode] = row;
    return table;
}

inline constexpr std::array<FormInstruction, 256> kTwoByteFormTable = build_two_byte_form_table();

// 02, 03, 0D, 19-1F, 40-4F, 78, 79, 90-9F, A3-A5, AB-AD, AF-B8, BB-C1, C3: the handler of one row.
template <uint8_t Opcode>
void handle_two_byte_form(DecoderState& s) {
    run_form_instruction<kTwoByteFormTable, Opcode>(s);
}

}  // namespace vorlane
