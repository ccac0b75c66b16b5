// Immediates that trail a ModRM operand and become the third operand.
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

}  // namespace vorlane
