// The formatters' entry points: Intel (MASM, GoAsm and NASM by option tables) and AT&T text of
// a decoded instruction, as the record and vorlane_format show it. The builders are in
// core/text_builders.h.
#include "core/format.h"

#include "core/text_builders.h"

namespace vorlane::core {

size_t format_instruction(const DecodedInstruction& d, const FormatOptions& options, char* out,
                          size_t size) {
    return write_text(d, options, out, size, true);
}

void format_record_texts(const DecodedInstruction& d, const FormatOptions& options,
                         char (&text)[64], char (&mnemonic)[16], char (&operand1)[32],
                         char (&operand2)[32], char (&operand3)[32]) {
    record_texts(d, options, text, mnemonic, operand1, operand2, operand3,
                 Slots(d, WholeText::kRoleFirst).flags());
}

size_t format_mnemonic(const DecodedInstruction& d, const FormatOptions& options, char* out,
                       size_t size) {
    char local[kTextRoom];
    Writer text(out, size, local);
    text.reserve();
    MnemonicPart mnemonic(d, options.syntax);
    mnemonic.put_name(text, true);
    return text.finish();
}

size_t format_operand(const DecodedInstruction& d, int index, const FormatOptions& options,
                      char* out, size_t size) {
    char local[kTextRoom];
    Writer text(out, size, local);
    if (index >= 0 && index < std::min<int>(d.operand_count, kMaxOperands)) {
        const Operand& op = d.operands[index];
        if (op.kind != OperandKind::None) {
            text.reserve();
            build_operand(text, d, op, options);
        }
    }
    return text.finish();
}

}  // namespace vorlane::core
