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

void write_sign_extended_immediate(DecoderState& s, OperandRecord& op, uint64_t encoded,
                                   uint32_t bytes, uint32_t operand_size) {
    static constexpr NumberFormat kEncodedFormats[5] = {NumberFormat::Hex2, NumberFormat::Hex2,
                                                        NumberFormat::Hex4, NumberFormat::Hex8,
                                                        NumberFormat::Hex8};
    int64_t value = sign_extend(encoded, bytes);
    s.record->instruction.immediate = value;
    if (value >= 0) {
        format_number(s, op.text, kEncodedFormats[bytes <= 4 ? bytes : 4], encoded);
        return;
    }
    auto bits = static_cast<uint64_t>(value);
    switch (operand_size) {
        case 16: format_number(s, op.text, NumberFormat::Hex4, bits & 0xFFFF); break;
        case 64: format_number(s, op.text, NumberFormat::Hex64, bits); break;
        default: format_number(s, op.text, NumberFormat::Hex8, bits); break;
    }
}

}  // namespace vorlane
