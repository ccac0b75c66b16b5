// Number formatting, the segment step and the two text builders (Intel and AT&T).
#include <algorithm>
#include <array>
#include <cstring>

#include "decoder.h"

namespace vorlane {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Builds the record's text in a local buffer from pieces of known length, each placed with one
// block copy, and writes it into the field when done: the text with its terminating zero, and
// nothing behind it (the bytes after the zero stay as the caller left them). The buffer holds
// every piece a text can have; a text longer than the field's 63 characters is cut at the end.
class TextWriter {
public:
    explicit TextWriter(char (&field)[64]) : field_(field) {}
    ~TextWriter() { place_text(field_, buffer_, std::min(length_, kCapacity)); }
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    // A text in a fixed field (mnemonic, operand text, keyword): the whole field is copied, then
    // its length counted; what lies past the zero is written over by the next piece or left out
    // of the final copy.
    template <size_t N>
    void append(const char (&piece)[N]) {
        if (piece[0] == '\0') return;  // an absent operand
        std::memcpy(buffer_ + length_, piece, N);
        if constexpr (N % 8 == 0) {
            length_ += field_length(piece);
        } else {
            length_ += __builtin_strlen(piece);  // a literal: its length is a constant
        }
    }
    // A short text of unknown length (a segment, a suffix). Taking it through ShortText, a
    // user-defined conversion, leaves every array (field or literal) to the overload above.
    struct ShortText {
        ShortText(const char* text) : text(text) {}  // NOLINT: implicit on purpose
        const char* text;
    };
    void append(ShortText piece) {
        for (const char* p = piece.text; *p != '\0'; ++p) buffer_[length_++] = *p;
    }
    // Blanks up to `column` (at most kMaxPad).
    void pad_to(size_t column) {
        if (length_ >= column) return;
        std::memset(buffer_ + length_, ' ', kMaxPad);
        length_ = column;
    }
    size_t length() const { return length_; }
    // Writes over the character at `position` and what follows (the AT&T size suffix).
    void overwrite_from(size_t position, const char* piece) {
        length_ = position;
        append(piece);
    }

private:
    static constexpr size_t kCapacity = 63;
    static constexpr size_t kMaxPad = 16;

    char (&field_)[64];
    size_t length_ = 0;
    // Prefix words, a padded mnemonic, three operands with keywords, segments, brackets and
    // separators: at most about 200 characters.
    char buffer_[256];
};

// Padded to a fixed width, so that the text builders copy each keyword whole.
struct SizeKeywords {
    char masm[16];
    char goasm[16];
    char nasm[16];
    char att[16];
};

// Indexed by memory size code 1 to 8.
constexpr SizeKeywords kSizeKeywords[9] = {
    {"", "", "", ""},
    {"byte ptr ", "b ", "byte ", "b "},
    {"word ptr ", "w ", "word ", "w "},
    {"dword ptr ", "d ", "dword ", "l "},
    {"qword ptr ", "q ", "qword ", "q "},
    {" ", " ", " ", " "},
    {"tbyte ptr ", "t ", "tword ", "t "},
    {"fword ptr ", " ", " ", " "},
    {"dqword ptr ", " ", " ", " "},
};

constexpr const char* kSegmentTexts[7] = {"", "es:", "ds:", "fs:", "gs:", "cs:", "ss:"};

const char* segment_text(uint32_t code) { return code < 7 ? kSegmentTexts[code] : ""; }

// Bits of DecoderState::overridden_operands.
constexpr uint32_t kOperand1 = 1;
constexpr uint32_t kOperand2 = 2;

// Segment shown before a memory operand: the one an override chose, and every segment when
// segments are shown.
const char* shown_segment(const DecoderState& s, const OperandRecord& op, uint32_t operand_bit) {
    if (s.show_segments != 0 || (s.overridden_operands & operand_bit) != 0) {
        return segment_text(op.segment);
    }
    return "";
}

// Keyword, segment and brackets around a sized memory operand (code 1 to 8).
void append_sized_memory(const DecoderState& s, TextWriter& out, const OperandRecord& op,
                         uint32_t operand_bit, uint32_t code) {
    const SizeKeywords& keywords = kSizeKeywords[code <= 8 ? code : 0];
    if (s.syntax == SYNTAX_NASM) {
        out.append(keywords.nasm);
        out.append("[");
        out.append(shown_segment(s, op, operand_bit));
    } else {
        out.append(s.syntax == SYNTAX_MASM ? keywords.masm : keywords.goasm);
        out.append(shown_segment(s, op, operand_bit));
        out.append("[");
    }
    out.append(op.text);
    out.append("]");
}

// The words of the lock and repeat prefixes that the instruction uses, then its mnemonic.
void append_prefixes_and_mnemonic(const DecoderState& s, TextWriter& out) {
    const PrefixRecord& p = s.record->prefixes;
    if (p.lock == PREFIX_IN_USE) out.append("lock ");
    if (p.repne == PREFIX_IN_USE) out.append("repne ");
    if (p.rep == PREFIX_IN_USE) out.append(s.repeat_compares != 0 ? "repe " : "rep ");
    out.append(s.record->instruction.mnemonic);
}

// The operands begin at column 11 when the prefix words and the mnemonic leave room.
void pad_mnemonic(const DecoderState& s, TextWriter& out) {
    if (s.tabulation == OPTION_TABULATION && out.length() <= 10) out.pad_to(11);
}

// An AT&T operand with its marks: "$" before a constant, "*" before an indirect branch operand,
// "%" before a register, and "%" and the segment before a memory operand that shows one.
void append_att_operand(const DecoderState& s, TextWriter& out, const OperandRecord& op,
                        uint32_t operand_bit) {
    if (op.kind & OPERAND_CONSTANT) {
        out.append("$");
    } else {
        if (s.record->instruction.branch_kind != 0) out.append("*");
        if (op.kind & OPERAND_REGISTER) {
            out.append("%");
        } else if (const char* segment = shown_segment(s, op, operand_bit); segment[0] != '\0') {
            out.append("%");
            out.append(segment);
        }
    }
    out.append(op.text);
}

// The six override bytes in the order of precedence, with their segment codes.
struct Override {
    size_t field;
    uint32_t code;
};
constexpr Override kOverrides[6] = {
    {offsetof(PrefixRecord, fs), SEG_FS}, {offsetof(PrefixRecord, gs), SEG_GS},
    {offsetof(PrefixRecord, cs), SEG_CS}, {offsetof(PrefixRecord, es), SEG_ES},
    {offsetof(PrefixRecord, ss), SEG_SS}, {offsetof(PrefixRecord, ds), SEG_DS},
};

// The winning override: a pointer to its prefix state byte, or nullptr when none is in use.
uint8_t* winning_override(PrefixRecord& p, uint32_t& code) {
    // Most instructions have no segment prefix: the six state bytes, read as one word, are zero.
    static_assert(offsetof(PrefixRecord, ds) - offsetof(PrefixRecord, fs) == 5);
    static_assert(offsetof(PrefixRecord, fs) + 8 <= sizeof(PrefixRecord));
    uint64_t states;
    std::memcpy(&states, &p.fs, sizeof states);
    if ((states & 0xFFFFFFFFFFFFu) == 0) return nullptr;
    auto* bytes = reinterpret_cast<uint8_t*>(&p);
    for (const Override& o : kOverrides) {
        if (bytes[o.field] == PREFIX_IN_USE) {
            code = o.code;
            return bytes + o.field;
        }
    }
    return nullptr;
}

// Settles the segment of a memory operand; true when an override chose it.
bool settle_memory_operand(PrefixRecord& p, OperandRecord& op) {
    if (op.kind != OPERAND_MEMORY) return false;
    // The implicit stack slot of a push, pop, call or return (no text) is always reached through
    // SS: it takes no override, which belongs to the instruction's other memory operand.
    if (op.text[0] == '\0' && op.memory.base == REG4) {
        op.segment = SEG_SS;
        return false;
    }
    uint32_t code = 0;
    uint8_t* override_state = winning_override(p, code);
    if (op.memory.base == REG4 || op.memory.base == REG5) {
        op.segment = SEG_SS;
        if (override_state != nullptr) {
            op.segment = code;
            *override_state = PREFIX_NOT_USED;
        }
    } else {
        op.segment = override_state != nullptr ? code : SEG_DS;
    }
    return override_state != nullptr;
}

}  // namespace

// "00" to "FF": two digits per table read.
constexpr auto kHexPairs = [] {
    std::array<char, 512> pairs{};
    for (int i = 0; i < 256; ++i) {
        pairs[2 * i] = kHexDigits[i >> 4];
        pairs[2 * i + 1] = kHexDigits[i & 0xF];
    }
    return pairs;
}();

int format_number(const DecoderState& s, char* destination, NumberFormat format, uint64_t value) {
    static constexpr int kMinDigits[4] = {2, 4, 8, 1};
    if (format != NumberFormat::Hex64) value &= 0xFFFFFFFFu;
    // Significant digits (at least one), widened to the format's minimum.
    int digits = (64 - __builtin_clzll(value | 1) + 3) / 4;
    digits = std::max(digits, kMinDigits[static_cast<int>(format)]);
    bool prefixed = s.prefixed_numbers == OPTION_PREFIXED_NUMBERS;
    char* out = destination;
    if (prefixed) {
        out[0] = '0';
        out[1] = 'x';
        out += 2;
    }
    // From the last digit back, a pair at a time; the two usual widths, a byte and a
    // doubleword, without a loop.
    auto pair = [](char* at, uint64_t byte) { std::memcpy(at, &kHexPairs[2 * (byte & 0xFF)], 2); };
    if (digits == 2) {
        pair(out, value);
    } else if (digits == 8) {
        pair(out + 6, value);
        pair(out + 4, value >> 8);
        pair(out + 2, value >> 16);
        pair(out, value >> 24);
    } else {
        char* p = out + digits;
        int left = digits;
        for (; left >= 2; left -= 2) {
            p -= 2;
            pair(p, value);
            value >>= 8;
        }
        if (left != 0) *--p = kHexDigits[value & 0xF];
    }
    out += digits;
    if (!prefixed) *out++ = 'h';
    *out = '\0';
    return static_cast<int>(out - destination);
}

void settle_segments(DecoderState& s) {
    InstructionRecord& r = *s.record;
    PrefixRecord& p = r.prefixes;
    if (p.lock == PREFIX_IN_USE && r.operand1.kind != OPERAND_MEMORY) p.lock = PREFIX_NOT_USED;

    if (r.instruction.category == (SET_GENERAL | KIND_STRING)) {
        r.operand1.segment = SEG_ES;
        r.operand2.segment = SEG_DS;
        if (r.operand2.kind == OPERAND_MEMORY) {
            uint32_t code = 0;
            if (r.operand2.memory.base == REG7) {
                r.operand2.segment = SEG_ES;
            } else if (winning_override(p, code) != nullptr) {
                r.operand2.segment = code;
                s.overridden_operands = kOperand2;
            }
        }
        return;
    }
    if (settle_memory_operand(p, r.operand1)) s.overridden_operands |= kOperand1;
    if (settle_memory_operand(p, r.operand2)) s.overridden_operands |= kOperand2;
}

void build_intel_text(DecoderState& s) {
    InstructionRecord& r = *s.record;
    TextWriter out(r.text);
    append_prefixes_and_mnemonic(s, out);
    pad_mnemonic(s, out);

    uint32_t code = s.memory_size_code;
    if (code >= 1 && code <= 98) {
        append_sized_memory(s, out, r.operand1, kOperand1, code);
    } else {
        out.append(r.operand1.text);
    }
    if (r.operand1.text[0] != '\0' && r.operand2.text[0] != '\0') out.append(" , ");
    if (code >= 101 && code <= 198) {
        append_sized_memory(s, out, r.operand2, kOperand2, code - 100);
    } else {
        out.append(r.operand2.text);
    }
    if (s.third_operand_present != 0) {
        out.append(" , ");
        out.append(r.operand3.text);
    }
}

void build_att_text(DecoderState& s) {
    InstructionRecord& r = *s.record;
    TextWriter out(r.text);
    append_prefixes_and_mnemonic(s, out);

    if (r.instruction.mnemonic[0] != '\0') {
        uint32_t code = s.memory_size_code;
        const char* suffix = nullptr;
        // out (E6, E7, EE, EF) names its port first; the value it sends gives the size.
        uint32_t opcode = r.instruction.opcode;
        bool port_output = opcode == 0xE6 || opcode == 0xE7 || opcode == 0xEE || opcode == 0xEF;
        const OperandRecord& sized = port_output ? r.operand2 : r.operand1;
        if (code != 0) {
            if (code > 99) code -= 100;
            suffix = kSizeKeywords[code <= 8 ? code : 0].att;
        } else if ((r.operand1.text[0] != '\0' || r.operand2.text[0] != '\0') &&
                   !(sized.kind & OPERAND_CONSTANT)) {
            // An instruction that prints no operand already names its size ("movsb ", "cwtl ",
            // "pushfd "), and an immediate does not give the size of the operation ("int ",
            // "retn "): neither takes a suffix from an operand.
            switch (sized.size) {
                case 8: suffix = "b "; break;
                case 16: suffix = "w "; break;
                case 32: suffix = "l "; break;
                case 64: suffix = "q "; break;
                default: break;
            }
        }
        if (suffix != nullptr && suffix[0] != '\0') out.overwrite_from(out.length() - 1, suffix);
    }
    pad_mnemonic(s, out);

    if (s.third_operand_present != 0) {
        if (r.operand3.kind & OPERAND_REGISTER) {
            out.append("%");
        } else if (r.operand3.kind & OPERAND_CONSTANT) {
            out.append("$");
        }
        out.append(r.operand3.text);
        if (r.operand2.text[0] != '\0') out.append(" , ");
    }
    if (r.operand2.text[0] != '\0') append_att_operand(s, out, r.operand2, kOperand2);
    if (r.operand1.text[0] != '\0' && r.operand2.text[0] != '\0') out.append(" , ");
    if (r.operand1.text[0] != '\0') append_att_operand(s, out, r.operand1, kOperand1);
}

}  // namespace vorlane
