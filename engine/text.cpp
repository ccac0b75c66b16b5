// Number formatting, the segment step and the two text builders (Intel and AT&T).
#include <algorithm>
#include <array>
#include <cstring>

#include "decoder.h"

namespace vorlane {

namespace {

// The text builders' small steps, inlined so that the text length stays in a register.
#if defined(__GNUC__)
#define VORLANE_TEXT_INLINE inline __attribute__((always_inline))
#else
#define VORLANE_TEXT_INLINE inline
#endif

constexpr char kHexDigits[] = "0123456789ABCDEF";

// A short piece of text padded to 16 bytes, so that it is copied as one block, with its length
// in the last byte. Built at compile time: a piece of more than 15 characters stops the
// compilation.
struct Piece {
    constexpr Piece() : text{}, length(0) {}
    constexpr Piece(const char* first, const char* second = "", const char* third = "")
        : text{}, length(0) {
        for (const char* part : {first, second, third}) {
            for (const char* p = part; *p != '\0'; ++p) text[length++] = *p;
        }
    }
    char text[15];
    uint8_t length;
};
static_assert(sizeof(Piece) == 16);

// Builds the record's text in a local buffer from pieces of known length, each placed with one
// block copy, and writes it into the field when done: the text with its terminating zero, and
// nothing behind it (the bytes after the zero stay as the caller left them). Every piece is
// copied whole, present or not, and counted only when present: what lies past the counted
// length is written over by the next piece or left out of the final placement, so the common
// path takes no branch on the operands. The buffer holds every piece a text can have; a text
// longer than the field's 63 characters is cut at the end.
class TextWriter {
public:
    // `buffer` is a local array of its own, apart from the writer, so that the compiler knows
    // the pieces stored into it leave the length alone and keeps the length in a register.
    TextWriter(char (&field)[64], char (&buffer)[256]) : field_(field), buffer_(buffer) {}
    ~TextWriter() { place_text(field_, buffer_, std::min(length_, kCapacity)); }
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    // A text in a fixed record field (mnemonic, operand text) whose length is known.
    template <size_t N>
    void append_field(const char (&field)[N], size_t length) {
        std::memcpy(buffer_ + length_, field, N);
        length_ += length;
    }
    template <size_t N>
    void append_field(const char (&field)[N]) {
        append_field(field, field_length(field));
    }
    void append(const Piece& piece, bool present = true) {
        std::memcpy(buffer_ + length_, &piece, sizeof piece);  // one block, the length byte too
        length_ += counted(piece.length, present);
    }
    template <size_t N>
    void append(const char (&literal)[N], bool present = true) {
        std::memcpy(buffer_ + length_, literal, N - 1);
        length_ += counted(N - 1, present);
    }
    // Blanks up to `column` (at most kMaxPad) when `present`.
    void pad_to(size_t column, bool present) {
        std::memset(buffer_ + length_, ' ', kMaxPad);
        length_ = present && length_ < column ? column : length_;
    }
    size_t length() const { return length_; }
    // Writes over the character at `position` and what follows (the AT&T size suffix).
    void overwrite_from(size_t position, const Piece& piece) {
        length_ = position;
        append(piece);
    }

private:
    static constexpr size_t kCapacity = 63;
    static constexpr size_t kMaxPad = 16;

    static size_t counted(size_t length, bool present) {
        return length & (size_t{0} - static_cast<size_t>(present));
    }

    char (&field_)[64];
    // Prefix words, a padded mnemonic, three operands with keywords, segments, brackets and
    // separators, each copied whole: at most about 200 bytes.
    char (&buffer_)[256];
    size_t length_ = 0;
};

// The size keywords of each syntax; the tables below hold them padded.
struct SizeKeywords {
    const char* masm;
    const char* goasm;
    const char* nasm;
    const char* att;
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

// An Intel operand is plain (row 0), sized memory (rows 1 to 8 by memory size code) or memory
// of a code without a keyword (row 9, codes 9 to 98): keyword, segment and bracket, text,
// bracket.
constexpr size_t kBracketedRow = 9;
constexpr size_t kIntelRows = 10;

constexpr const char* kSegmentNames[7] = {"", "es:", "ds:", "fs:", "gs:", "cs:", "ss:"};

// By syntax (MASM, GoAsm, NASM), row and shown segment (0: none, else the segment code): all
// that stands before the operand text, one piece per operand. NASM puts the segment inside the
// bracket.
constexpr auto kIntelOpenings = [] {
    std::array<std::array<std::array<Piece, 7>, kIntelRows>, 3> rows{};
    for (size_t row = 1; row < kIntelRows; ++row) {
        const SizeKeywords& k = kSizeKeywords[row == kBracketedRow ? 0 : row];
        for (size_t segment = 0; segment < 7; ++segment) {
            const char* name = kSegmentNames[segment];
            rows[0][row][segment] = {k.masm, name, "["};
            rows[1][row][segment] = {k.goasm, name, "["};
            rows[2][row][segment] = {k.nasm, "[", name};
        }
    }
    return rows;
}();

// AT&T size suffixes by memory size code.
constexpr auto kAttSuffixes = [] {
    std::array<Piece, 9> suffixes{};
    for (size_t code = 0; code < suffixes.size(); ++code)
        suffixes[code] = {kSizeKeywords[code].att};
    return suffixes;
}();

// Row of operand 1 for memory size code `code`, or of operand 2 for `code` - 100.
size_t intel_row(uint32_t code) { return code <= 98 ? std::min<size_t>(code, kBracketedRow) : 0; }

// "%" and the segment, for AT&T.
constexpr auto kAttSegments = [] {
    std::array<Piece, 7> segments{};
    for (size_t i = 1; i < segments.size(); ++i) segments[i] = {"%", kSegmentNames[i]};
    return segments;
}();

// Index of a shown segment into kSegmentNames.
uint32_t segment_index(uint32_t code) { return code < 7 ? code : 0; }

// Bits of DecoderState::overridden_operands.
constexpr uint32_t kOperand1 = 1;
constexpr uint32_t kOperand2 = 2;

// A memory operand shows its segment when an override chose it, and every segment when
// segments are shown.
VORLANE_TEXT_INLINE bool shows_segment(const DecoderState& s, uint32_t operand_bit) {
    return (s.show_segments != 0) | ((s.overridden_operands & operand_bit) != 0);
}

// An Intel operand of row `row` (see kIntelOpenings) whose text has `length` characters.
VORLANE_TEXT_INLINE void append_intel_operand(const DecoderState& s, TextWriter& out,
                                              const OperandRecord& op, uint32_t operand_bit,
                                              const std::array<Piece, 7>* openings, size_t row,
                                              size_t length) {
    uint32_t segment = shows_segment(s, operand_bit) ? segment_index(op.segment) : 0;
    out.append(openings[row][segment]);
    out.append_field(op.text, length);
    out.append("]", row != 0);
}

// The words of the lock and repeat prefixes that the instruction uses, then its mnemonic.
VORLANE_TEXT_INLINE void append_prefixes_and_mnemonic(const DecoderState& s, TextWriter& out) {
    const PrefixRecord& p = s.record->prefixes;
    if ((p.lock == PREFIX_IN_USE) | (p.repne == PREFIX_IN_USE) | (p.rep == PREFIX_IN_USE)) {
        out.append("lock ", p.lock == PREFIX_IN_USE);
        out.append("repne ", p.repne == PREFIX_IN_USE);
        static constexpr Piece kRepeatWords[2] = {{"rep "}, {"repe "}};
        out.append(kRepeatWords[s.repeat_compares != 0], p.rep == PREFIX_IN_USE);
    }
    out.append_field(s.record->instruction.mnemonic);
}

// The operands begin at column 11 when the prefix words and the mnemonic leave room.
VORLANE_TEXT_INLINE void pad_mnemonic(const DecoderState& s, TextWriter& out) {
    if (s.tabulation == OPTION_TABULATION) out.pad_to(11, out.length() <= 10);
}

// The marks before an AT&T operand: "$" before a constant (row 0); otherwise "*" before an
// indirect branch operand (rows 9 to 16), then "%" before a register (column 7) or "%" and the
// segment before a memory operand that shows one (columns 1 to 6).
constexpr size_t kAttRegisterColumn = 7;
constexpr auto kAttMarks = [] {
    std::array<Piece, 17> marks{};
    marks[0] = {"$"};
    for (size_t star = 0; star < 2; ++star) {
        const char* first = star != 0 ? "*" : "";
        marks[1 + 8 * star] = {first};
        for (size_t segment = 1; segment < 7; ++segment) {
            marks[1 + 8 * star + segment] = {first, "%", kSegmentNames[segment]};
        }
        marks[1 + 8 * star + kAttRegisterColumn] = {first, "%"};
    }
    return marks;
}();

VORLANE_TEXT_INLINE const Piece& att_marks(const DecoderState& s, const OperandRecord& op,
                                           uint32_t operand_bit) {
    size_t column = (op.kind & OPERAND_REGISTER)    ? kAttRegisterColumn
                    : shows_segment(s, operand_bit) ? segment_index(op.segment)
                                                    : 0;
    size_t row = s.record->instruction.branch_kind != 0 ? 9 : 1;
    return kAttMarks[(op.kind & OPERAND_CONSTANT) ? 0 : row + column];
}

// An AT&T operand with its marks, when it has a text of `length` characters.
VORLANE_TEXT_INLINE void append_att_operand(const DecoderState& s, TextWriter& out,
                                            const OperandRecord& op, uint32_t operand_bit,
                                            size_t length) {
    out.append(att_marks(s, op, operand_bit), length != 0);
    out.append_field(op.text, length);
}

// The size suffix of an AT&T mnemonic, as an index into kAttSuffixes (0: none).
VORLANE_TEXT_INLINE size_t att_suffix(const DecoderState& s, size_t length1, size_t length2) {
    const InstructionRecord& r = *s.record;
    if (r.instruction.mnemonic[0] == '\0') return 0;
    uint32_t code = s.memory_size_code;
    if (code != 0) {
        if (code > 99) code -= 100;
        return code <= 8 ? code : 0;
    }
    // An instruction that prints no operand already names its size ("movsb ", "cwtl ",
    // "pushfd "), and an immediate does not give the size of the operation ("int ", "retn "):
    // neither takes a suffix from an operand.
    if ((length1 | length2) == 0) return 0;
    // out (E6, E7, EE, EF) names its port first; the value it sends gives the size.
    uint32_t opcode = r.instruction.opcode;
    bool port_output = opcode == 0xE6 || opcode == 0xE7 || opcode == 0xEE || opcode == 0xEF;
    const OperandRecord& sized = port_output ? r.operand2 : r.operand1;
    if (sized.kind & OPERAND_CONSTANT) return 0;
    // 8, 16, 32 and 64 bits: "b ", "w ", "l ", "q ".
    uint32_t size = sized.size;
    bool named = size >= 8 && size <= 64 && (size & (size - 1)) == 0;
    return named ? static_cast<size_t>(__builtin_ctz(size)) - 2 : 0;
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
    char buffer[256];
    TextWriter out(r.text, buffer);
    append_prefixes_and_mnemonic(s, out);
    pad_mnemonic(s, out);

    const std::array<Piece, 7>* openings = kIntelOpenings[s.syntax == SYNTAX_MASM   ? 0
                                                          : s.syntax == SYNTAX_NASM ? 2
                                                                                    : 1]
                                               .data();
    uint32_t code = s.memory_size_code;
    size_t length1 = field_length(r.operand1.text);
    size_t length2 = field_length(r.operand2.text);
    append_intel_operand(s, out, r.operand1, kOperand1, openings, intel_row(code), length1);
    out.append(" , ", length1 != 0 && length2 != 0);
    append_intel_operand(s, out, r.operand2, kOperand2, openings, intel_row(code - 100), length2);
    if (s.third_operand_present != 0) {  // rare: a branch, well predicted, skips its copies
        out.append(" , ");
        out.append_field(r.operand3.text);
    }
}

void build_att_text(DecoderState& s) {
    InstructionRecord& r = *s.record;
    char buffer[256];
    TextWriter out(r.text, buffer);
    append_prefixes_and_mnemonic(s, out);
    size_t length1 = field_length(r.operand1.text);
    size_t length2 = field_length(r.operand2.text);
    // The suffix takes the place of the mnemonic's blank.
    const Piece& suffix = kAttSuffixes[att_suffix(s, length1, length2)];
    out.overwrite_from(out.length() - (suffix.length != 0), suffix);
    pad_mnemonic(s, out);

    if (s.third_operand_present != 0) {
        const OperandRecord& op3 = r.operand3;
        out.append("%", (op3.kind & OPERAND_REGISTER) != 0);
        out.append("$", (op3.kind & (OPERAND_REGISTER | OPERAND_CONSTANT)) == OPERAND_CONSTANT);
        out.append_field(op3.text);
        out.append(" , ", length2 != 0);
    }
    append_att_operand(s, out, r.operand2, kOperand2, length2);
    out.append(" , ", length1 != 0 && length2 != 0);
    append_att_operand(s, out, r.operand1, kOperand1, length1);
}

}  // namespace vorlane
