// Immediates that trail a ModRM operand and become the third operand, and the immediates that
// the processor sign-extends.
#include "decoder.h"

namespace vorlane {

bool decode_trailing_imm8(DecoderState& s, NumberFormat format) {
    // The byte lies within the limit exactly when the cursor behind it still does.
    bool available = check_bytes_available(s, 1);
    uint8_t value = available ? read_u8(s, 0) : 0;
    s.cursor += 1;
    if (!available) return false;
    InstructionRecord& r = *s.record;
    s.third_operand_present = 1;
    r.instruction.immediate = value;
    format_number(s, r.operand3.text, format, value);
    r.operand3.kind = OPERAND_CONSTANT | CONSTANT_ABSOLUTE;
    r.operand3.size = 8;
    s.immediate_size = 8;
    return true;
}

void write_immediate(DecoderState& s, OperandRecord& op, const Immediate& imm, uint32_t bytes,
                     uint32_t extended_to) {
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

}  // namespace vorlane
