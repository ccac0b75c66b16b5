// Standard operand forms (E = ModRM r/m, G = ModRM reg, I = immediate; b byte, w word,
// v operand size, z operand size capped at 32 bits). Each fills the operands and moves the
// cursor over the whole instruction. They are inline so that an opcode handler specialised for
// one row of its table calls its form directly, without a call through a pointer.
#pragma once

#include "decoder.h"

namespace vorlane {

// r/m operand into `rm`, then the reg operand into `reg` (when given), at `width` bits
// (0: the current operand size); afterwards the operand size is `restore`. With no width given,
// `restore` is the current size and nothing is stored: the operand decoders leave it alone.
inline void decode_pair(DecoderState& s, OperandRecord& rm, OperandRecord* reg, uint32_t rm_width,
                        uint32_t reg_width, uint32_t restore) {
    bool sized = rm_width != 0 || reg_width != 0;
    if (rm_width != 0) s.operand_size = rm_width;
    decode_rm_operand(s, rm);
    if (reg != nullptr) {
        if (sized) s.operand_size = reg_width != 0 ? reg_width : restore;
        decode_reg_operand(s, *reg);
    }
    if (sized) s.operand_size = restore;
    advance_past_modrm(s);
}

// Writes an immediate of `bytes` bytes, as read_immediate read it, into `op`'s text and into
// `instruction.immediate`. With `extended_to` 0 it stays as encoded. Otherwise the processor
// sign-extends it to `extended_to` bits (16, 32 or 64): `instruction.immediate` holds it
// sign-extended to 64 bits, and the text shows the value the instruction uses, at its encoded
// width when the sign bit is clear ("7Fh") and at the operand size when it is set ("FFFFFF80h",
// "FF80h", "FFFFFFFFFFFFFF80h").
// Inline: most callers know `bytes` and `extended_to`, and the choice of format folds away.
inline void write_immediate(DecoderState& s, OperandRecord& op, const Immediate& imm,
                            uint32_t bytes, uint32_t extended_to = 0) {
    int64_t value =
        extended_to != 0 ? sign_extend(imm.value, bytes) : static_cast<int64_t>(imm.value);
    s.record->instruction.immediate = value;
    if (extended_to == 0 || value >= 0) {
        format_number(s, op.text, imm.format, imm.value);
        return;
    }
    auto bits = static_cast<uint64_t>(value);
    switch (extended_to) {
        case 16: format_number(s, op.text, NumberFormat::Hex4, bits & 0xFFFF); break;
        case 64: format_number(s, op.text, NumberFormat::Hex64, bits); break;
        default: format_number(s, op.text, NumberFormat::Hex8, bits); break;
    }
}

// Reads an immediate of `bytes` bytes after the ModRM operand into operand 2 when the whole
// instruction lies within the limit, and moves the cursor over the whole instruction either way.
// With `sign_extended` the processor widens the immediate to the operand size.
inline void finish_immediate(DecoderState& s, uint32_t bytes, bool sign_extended = false) {
    uint32_t offset = 2 + s.modrm_extra_length;
    bool available = check_bytes_available(s, static_cast<int32_t>(offset + bytes));
    if (available) {
        Immediate imm = read_immediate(s, offset, bytes);
        write_immediate(s, s.record->operand2, imm, bytes, sign_extended ? s.operand_size : 0);
        s.immediate_size = bytes * 8;
    }
    s.cursor += offset + bytes;
}

inline void form_Eb_Gb(DecoderState& s) {
    s.memory_size_code = MEMSIZE_BYTE;
    decode_pair(s, s.record->operand1, &s.record->operand2, 8, 8, 32);
}

inline void form_Gb_Eb(DecoderState& s) {
    s.memory_size_code = MEMSIZE_BYTE + MEMSIZE_SECOND_OPERAND;
    decode_pair(s, s.record->operand2, &s.record->operand1, 8, 8, 32);
}

inline void form_Ev_Gv(DecoderState& s) {
    s.memory_size_code = memory_size_for_operand_size(s);
    decode_pair(s, s.record->operand1, &s.record->operand2, 0, 0, s.operand_size);
}

inline void form_Gv_Ev(DecoderState& s) {
    s.memory_size_code = memory_size_for_operand_size(s, MEMSIZE_SECOND_OPERAND);
    decode_pair(s, s.record->operand2, &s.record->operand1, 0, 0, s.operand_size);
}

inline void form_E_G(DecoderState& s) {
    decode_pair(s, s.record->operand1, &s.record->operand2, 0, 0, s.operand_size);
}

inline void form_G_E(DecoderState& s) {
    decode_pair(s, s.record->operand2, &s.record->operand1, 0, 0, s.operand_size);
}

inline void form_Gv_Eb(DecoderState& s) {
    s.memory_size_code = MEMSIZE_BYTE + MEMSIZE_SECOND_OPERAND;
    decode_pair(s, s.record->operand2, &s.record->operand1, 8, 0, s.operand_size);
}

// movsxd: the source is a dword at every operand size.
inline void form_Gv_Ed(DecoderState& s) {
    s.memory_size_code = MEMSIZE_DWORD + MEMSIZE_SECOND_OPERAND;
    decode_pair(s, s.record->operand2, &s.record->operand1, 32, 0, s.operand_size);
}

inline void form_Gv_Ew(DecoderState& s) {
    s.memory_size_code = MEMSIZE_WORD + MEMSIZE_SECOND_OPERAND;
    decode_pair(s, s.record->operand2, &s.record->operand1, 16, 0, s.operand_size);
}

inline void form_Eb(DecoderState& s) {
    s.memory_size_code = MEMSIZE_BYTE;
    decode_pair(s, s.record->operand1, nullptr, 8, 0, 32);
}

inline void form_Ev(DecoderState& s) {
    s.memory_size_code = memory_size_for_operand_size(s);
    decode_pair(s, s.record->operand1, nullptr, 0, 0, s.operand_size);
}

inline void form_Eb_Ib(DecoderState& s) {
    OperandRecord& imm = s.record->operand2;
    imm.kind = kConstant;
    imm.size = 8;
    s.memory_size_code = MEMSIZE_BYTE;
    s.operand_size = 8;
    decode_rm_operand(s, s.record->operand1);
    s.operand_size = 32;
    finish_immediate(s, 1);
}

// Ev, Ib: the r/m operand at the operand size and an 8-bit immediate; with `sign_extended`
// (83) the byte is sign-extended to the operand size.
inline void ev_ib(DecoderState& s, bool sign_extended) {
    OperandRecord& imm = s.record->operand2;
    imm.kind = kConstant;
    imm.size = 8;
    s.memory_size_code = memory_size_for_operand_size(s);
    decode_rm_operand(s, s.record->operand1);
    finish_immediate(s, 1, sign_extended);
}

inline void form_Ev_Ib(DecoderState& s) { ev_ib(s, false); }

inline void form_Ev_Ibs(DecoderState& s) { ev_ib(s, true); }

inline void form_Ev_Iz(DecoderState& s) {
    s.memory_size_code = memory_size_for_operand_size(s);
    decode_rm_operand(s, s.record->operand1);
    uint32_t bytes = s.operand_size >= 32 ? 4 : 2;
    finish_immediate(s, bytes, s.operand_size == 64);
    if (!check_bytes_available(s, 0)) return;
    s.record->operand2.kind = kConstant;
    s.record->operand2.size = bytes * 8;
}

inline void form_AL_Ib(DecoderState& s) {
    if (!check_bytes_available(s, 2)) return;
    s.immediate_size = 8;
    InstructionRecord& r = *s.record;
    uint8_t value = read_u8(s, 1);
    format_number(s, r.operand2.text, NumberFormat::Hex2, value);
    r.instruction.immediate = value;
    r.operand2.kind = kConstant;
    r.operand2.size = 8;
    set_text(r.operand1, "al");
    r.operand1.kind = OPERAND_REGISTER | REGCLASS_GENERAL | REG0;
    r.operand1.size = 8;
    s.cursor += 2;
}

inline void form_rAX_Iz(DecoderState& s) {
    InstructionRecord& r = *s.record;
    r.operand1.kind = OPERAND_REGISTER | REGCLASS_GENERAL | REG0;
    r.operand2.kind = kConstant;
    bool wide = s.operand_size == 64 || s.operand_size == 32;
    uint32_t bytes = wide ? 4 : 2;
    if (!check_bytes_available(s, static_cast<int32_t>(1 + bytes))) return;
    uint32_t width = wide ? s.operand_size : 16;
    // The accumulator is implicit: REX.B does not rename it.
    set_general_register_text(r.operand1, width, 0, true);
    r.operand1.size = width;
    if (width == 64) {
        write_immediate(s, r.operand2, read_immediate(s, 1, 4), 4, 64);
    } else if (wide) {
        int32_t value = static_cast<int32_t>(read_u32(s, 1));
        format_number(s, r.operand2.text, NumberFormat::Hex8, static_cast<uint32_t>(value));
        r.instruction.immediate = value;
    } else {
        uint16_t value = read_u16(s, 1);
        format_number(s, r.operand2.text, NumberFormat::Hex8, value);
        r.instruction.immediate = value;
    }
    s.immediate_size = bytes * 8;
    r.operand2.size = bytes * 8;
    s.cursor += 1 + bytes;
}

}  // namespace vorlane
