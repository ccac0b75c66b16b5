// Number formatting and the two text builders (Intel and AT&T).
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

// `length` when `present`, else 0, without a branch.
VORLANE_TEXT_INLINE constexpr size_t counted(size_t length, bool present) {
    return length & (size_t{0} - static_cast<size_t>(present));
}

// A short piece of text padded to 16 bytes, so that it is copied as one block, with its length
// in the last byte. Built at compile time: a piece of more than 15 characters stops the
// compilation.
struct Piece {
    constexpr Piece() : text{}, length(0) {}
    constexpr Piece(const char* first, const char* second = "", const char* third = "")
        : text{}, length(0) {
        for (const char* fragment : {first, second, third}) {
            for (const char* p = fragment; *p != '\0'; ++p) text[length++] = *p;
        }
    }
    char text[15];
    uint8_t length;
};
static_assert(sizeof(Piece) == 16 && offsetof(Piece, text) == 0);

// The record's text is written from pieces of known length, each copied as one block of its
// full size, present or not, and counted only when present: what lies past the counted length
// is written over by the next piece, so the common path takes no branch on the operands. The
// builders find every piece's length first and then hand the pieces to one of two writers:
// texts of at most FieldWriter::kMaxLength characters (nearly all) are written in place,
// longer ones through a buffer (BufferWriter). Either way the field holds zeros from the
// text's end on. Both writers take:
//   append_block<N>(source, length)   N bytes from source, `length` of which count;
//   append_field(field, length)       a record field (mnemonic, operand text);
//   append(piece or literal, length).

// append(piece or literal, length) for both writers, through the writer's append_block.
template <typename Writer>
struct PieceAppends {
    void append(const Piece& piece, size_t length) {
        writer().template append_block<sizeof piece>(reinterpret_cast<const char*>(&piece), length);
    }
    template <size_t N>
    void append(const char (&literal)[N], size_t length) {
        writer().template append_block<N - 1>(literal, length);
    }

private:
    Writer& writer() { return static_cast<Writer&>(*this); }
};

// Writes a short text straight into the field. The pieces' blocks may cover up to 16 bytes past
// the text; at the end, 16-byte stores of zeros cover everything from the text's end to the
// field's end (nothing is read back from what was just written).
class FieldWriter : public PieceAppends<FieldWriter> {
public:
    // Every block ends within 16 bytes past the text, and so within the field.
    static constexpr size_t kMaxLength = 64 - 1 - 16;

    // `length`: the text's length, at most kMaxLength.
    FieldWriter(char (&field)[64], size_t length) : field_(field), length_(length) {}
    ~FieldWriter() {
        static constexpr char kZeros[kBlock] = {};
        for (size_t at = length_; at < sizeof field_; at += kBlock) {
            std::memcpy(field_ + std::min(at, sizeof field_ - kBlock), kZeros, kBlock);
        }
    }
    FieldWriter(const FieldWriter&) = delete;
    FieldWriter& operator=(const FieldWriter&) = delete;

    template <size_t N>
    void append_block(const char* source, size_t length) {
        static_assert(N <= kBlock);
        std::memcpy(field_ + at_, source, N);
        at_ += length;
    }
    // An operand text's second half is copied only when the text reaches it (rarely).
    template <size_t N>
    void append_field(const char (&field)[N], size_t length) {
        static_assert(N == kBlock || N == 2 * kBlock);
        std::memcpy(field_ + at_, field, kBlock);
        if (N > kBlock && length > kBlock) {
            std::memcpy(field_ + at_ + kBlock, field + kBlock, N - kBlock);
        }
        at_ += length;
    }

private:
    static constexpr size_t kBlock = 16;

    char (&field_)[64];
    size_t length_;
    size_t at_ = 0;
};

// Writes a long text through a local buffer and places it into the field at the end; a text
// longer than the field's 63 characters is cut there.
class BufferWriter : public PieceAppends<BufferWriter> {
public:
    // `buffer` is a local array of its own, apart from the writer, so that the compiler knows
    // the pieces stored into it leave the position alone and keeps it in a register.
    BufferWriter(char (&field)[64], char (&buffer)[256]) : field_(field), buffer_(buffer) {}
    ~BufferWriter() { place_text(field_, buffer_, std::min(at_, kCapacity)); }
    BufferWriter(const BufferWriter&) = delete;
    BufferWriter& operator=(const BufferWriter&) = delete;

    template <size_t N>
    void append_block(const char* source, size_t length) {
        std::memcpy(buffer_ + at_, source, N);
        at_ += length;
    }
    template <size_t N>
    void append_field(const char (&field)[N], size_t length) {
        append_block<N>(field, length);
    }

private:
    static constexpr size_t kCapacity = 63;

    char (&field_)[64];
    // Prefix words, a padded mnemonic, three operands with keywords, segments, brackets and
    // separators, each copied whole: at most about 200 bytes.
    char (&buffer_)[256];
    size_t at_ = 0;
};

// Writes a text of `length` characters whose pieces `layout.write(out)` appends.
template <typename Layout>
void write_text(char (&field)[64], const Layout& layout) {
    size_t length = layout.length();
    if (length <= FieldWriter::kMaxLength) {
        FieldWriter out(field, length);
        layout.write(out);
    } else {
        char buffer[256];
        BufferWriter out(field, buffer);
        layout.write(out);
    }
}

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
constexpr size_t intel_row(uint32_t code) {
    return counted(std::min<size_t>(code, kBracketedRow), code <= 98);
}

// Index of a shown segment into kSegmentNames.
uint32_t segment_index(uint32_t code) { return code < 7 ? code : 0; }

// A memory operand shows its segment when an override chose it, and every segment when
// segments are shown.
VORLANE_TEXT_INLINE bool shows_segment(const DecoderState& s, uint32_t operand_bit) {
    return (s.show_segments != 0) | ((s.overridden_operands & operand_bit) != 0);
}

// What stands around an Intel operand's text: the opening piece (keyword, segment, bracket)
// and the closing bracket's length.
struct IntelFrame {
    const Piece* opening;
    size_t closing;
};

// The frame of an operand of row `row` (see kIntelOpenings).
VORLANE_TEXT_INLINE IntelFrame intel_frame(const DecoderState& s, const OperandRecord& op,
                                           uint32_t operand_bit,
                                           const std::array<Piece, 7>* openings, size_t row) {
    uint32_t segment = shows_segment(s, operand_bit) ? segment_index(op.segment) : 0;
    return {&openings[row][segment], row != 0};
}

// The words of the lock and repeat prefixes that the instruction uses, and the mnemonic.
struct MnemonicPart {
    size_t lock, repne, rep, mnemonic;
    const Piece* repeat;
    const char (&text)[16];

    explicit MnemonicPart(const DecoderState& s)
        : lock(0), repne(0), rep(0), repeat(nullptr), text(s.record->instruction.mnemonic) {
        const PrefixRecord& p = s.record->prefixes;
        bool lock_used = p.lock == PREFIX_IN_USE, repne_used = p.repne == PREFIX_IN_USE,
             rep_used = p.rep == PREFIX_IN_USE;
        if (lock_used | repne_used | rep_used) {  // rare: a branch, well predicted
            static constexpr Piece kRepeatWords[2] = {{"rep "}, {"repe "}};
            repeat = &kRepeatWords[s.repeat_compares != 0];
            lock = counted(5, lock_used);
            repne = counted(6, repne_used);
            rep = counted(repeat->length, rep_used);
        }
        mnemonic = field_length(text);
    }
    size_t words() const { return lock + repne + rep; }
    size_t length() const { return words() + mnemonic; }
    template <typename Writer>
    VORLANE_TEXT_INLINE void write(Writer& out) const {
        if (words() != 0) {  // rare: a branch, well predicted, skips the three copies
            out.append("lock ", lock);
            out.append("repne ", repne);
            out.append(*repeat, rep);
        }
        out.append_field(text, mnemonic);
    }
};

// The blanks that bring the operands to column 11 when the prefix words and the mnemonic
// (`length` characters) leave room.
constexpr Piece kPadding{"               "};
VORLANE_TEXT_INLINE size_t padding(const DecoderState& s, size_t length) {
    return s.tabulation == OPTION_TABULATION && length <= 10 ? 11 - length : 0;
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

namespace {

// The two digits of the low byte of `value`, the first one in the low byte.
inline uint64_t hex_pair(uint64_t value) {
    uint16_t pair;
    std::memcpy(&pair, &kHexPairs[2 * (value & 0xFF)], 2);
    return pair;
}

// Two digits of the low byte of `value` at `at`.
inline void put_hex_pair(char* at, uint64_t value) {
    std::memcpy(at, &kHexPairs[2 * (value & 0xFF)], 2);
}

// The significant digits of `value` (at least `min_digits`) from `out` on; returns how many.
// Out of line, so that format_number's fixed-width paths save no registers for its loop.
[[gnu::noinline]] size_t put_hex_digits(char* out, uint64_t value, size_t min_digits) {
    size_t significant = static_cast<size_t>(64 - __builtin_clzll(value | 1) + 3) / 4;
    size_t digits = std::max(significant, min_digits);
    // From the last digit back, a pair at a time.
    char* p = out + digits;
    size_t left = digits;
    for (; left >= 2; left -= 2) {
        p -= 2;
        put_hex_pair(p, value);
        value >>= 8;
    }
    if (left != 0) *--p = kHexDigits[value & 0xF];
    return digits;
}

}  // namespace

int format_number(const DecoderState& s, char* destination, NumberFormat format, uint64_t value) {
    // "0x" is written whether numbers are prefixed or not, and the digits start behind it only
    // when they are; otherwise the digits write over it (there are always at least one digit
    // and the "h"). Likewise the "h" is written in both cases, and the zero covers it when
    // numbers are prefixed. The usual cases, a byte, a word and a doubleword at their own width,
    // know their digit count without counting.
    size_t suffix = s.prefixed_numbers == OPTION_PREFIXED_NUMBERS ? 0 : 1;
    size_t prefix = 2 - 2 * suffix;
    std::memcpy(destination, "0x", 2);
    char* out = destination + prefix;
    size_t digits;
    // The fixed widths put their pairs together in a register and store them at once.
    switch (format) {
        case NumberFormat::Hex2:
            if (value <= 0xFF) {
                put_hex_pair(out, value);
                digits = 2;
            } else {
                digits = put_hex_digits(out, value & 0xFFFFFFFFu, 2);
            }
            break;
        case NumberFormat::Hex4:
            if (value <= 0xFFFF) {
                auto chars = static_cast<uint32_t>(hex_pair(value >> 8) | hex_pair(value) << 16);
                std::memcpy(out, &chars, sizeof chars);
                digits = 4;
            } else {
                digits = put_hex_digits(out, value & 0xFFFFFFFFu, 4);
            }
            break;
        case NumberFormat::Hex8: {
            uint64_t chars = hex_pair(value >> 24) | hex_pair(value >> 16) << 16 |
                             hex_pair(value >> 8) << 32 | hex_pair(value) << 48;
            std::memcpy(out, &chars, sizeof chars);
            digits = 8;
            break;
        }
        default: digits = put_hex_digits(out, value, 1); break;
    }
    char* end = out + digits;
    end[0] = 'h';
    end[suffix] = '\0';
    return static_cast<int>(end + suffix - destination);
}

namespace {

// The pieces of an Intel text: prefix words and mnemonic, padding, then each operand in its
// frame, with separators.
struct IntelLayout {
    const InstructionRecord& r;
    MnemonicPart mnemonic;
    size_t pad;
    IntelFrame frame1, frame2;
    size_t length1, length2, separator, length3, separator3;

    explicit IntelLayout(const DecoderState& s)
        : r(*s.record), mnemonic(s), pad(padding(s, mnemonic.length())) {
        const std::array<Piece, 7>* openings = kIntelOpenings[s.syntax == SYNTAX_MASM   ? 0
                                                              : s.syntax == SYNTAX_NASM ? 2
                                                                                        : 1]
                                                   .data();
        uint32_t code = s.memory_size_code;
        frame1 = intel_frame(s, r.operand1, kOperand1, openings, intel_row(code));
        frame2 = intel_frame(s, r.operand2, kOperand2, openings, intel_row(code - 100));
        length1 = field_length(r.operand1.text);
        length2 = field_length(r.operand2.text);
        separator = counted(3, length1 != 0 && length2 != 0);
        bool third = s.third_operand_present != 0;
        separator3 = counted(3, third);
        length3 = third ? field_length(r.operand3.text) : 0;
    }
    size_t length() const {
        return mnemonic.length() + pad + frame1.opening->length + length1 + frame1.closing +
               separator + frame2.opening->length + length2 + frame2.closing + separator3 + length3;
    }
    template <typename Writer>
    void write(Writer& out) const {
        mnemonic.write(out);
        if (pad != 0) out.append(kPadding, pad);  // with tabulation only: well predicted
        out.append(*frame1.opening, frame1.opening->length);
        out.append_field(r.operand1.text, length1);
        out.append("]", frame1.closing);
        out.append(" , ", separator);
        out.append(*frame2.opening, frame2.opening->length);
        out.append_field(r.operand2.text, length2);
        out.append("]", frame2.closing);
        if (separator3 != 0) {  // rare: a branch, well predicted, skips its copies
            out.append(" , ", separator3);
            out.append_field(r.operand3.text, length3);
        }
    }
};

// The pieces of an AT&T text: prefix words, mnemonic and size suffix, padding, then the
// operands from the third to the first, each after its marks, with separators.
struct AttLayout {
    const InstructionRecord& r;
    MnemonicPart mnemonic;
    const Piece* suffix;
    size_t shown_mnemonic, pad, marks3, length3, separator3, marks2, length2, separator, marks1,
        length1;
    const Piece *marks2_piece, *marks1_piece;
    const char* mark3;

    explicit AttLayout(const DecoderState& s) : r(*s.record), mnemonic(s) {
        length1 = field_length(r.operand1.text);
        length2 = field_length(r.operand2.text);
        // The suffix takes the place of the mnemonic's blank.
        suffix = &kAttSuffixes[att_suffix(s, length1, length2)];
        shown_mnemonic = mnemonic.mnemonic - (suffix->length != 0);
        pad = padding(s, mnemonic.words() + shown_mnemonic + suffix->length);
        const OperandRecord& op3 = r.operand3;
        bool third = s.third_operand_present != 0;
        marks3 = counted(1, third && (op3.kind & (OPERAND_REGISTER | OPERAND_CONSTANT)) != 0);
        mark3 = (op3.kind & OPERAND_REGISTER) ? "%" : "$";
        length3 = third ? field_length(op3.text) : 0;
        separator3 = counted(3, third && length2 != 0);
        marks2_piece = &att_marks(s, r.operand2, kOperand2);
        marks2 = counted(marks2_piece->length, length2 != 0);
        separator = counted(3, length1 != 0 && length2 != 0);
        marks1_piece = &att_marks(s, r.operand1, kOperand1);
        marks1 = counted(marks1_piece->length, length1 != 0);
    }
    size_t length() const {
        return mnemonic.words() + shown_mnemonic + suffix->length + pad + marks3 + length3 +
               separator3 + marks2 + length2 + separator + marks1 + length1;
    }
    template <typename Writer>
    void write(Writer& out) const {
        MnemonicPart shown = mnemonic;
        shown.mnemonic = shown_mnemonic;
        shown.write(out);
        out.append(*suffix, suffix->length);
        if (pad != 0) out.append(kPadding, pad);   // with tabulation only: well predicted
        if (marks3 + length3 + separator3 != 0) {  // rare: a branch, well predicted
            out.template append_block<1>(mark3, marks3);
            out.append_field(r.operand3.text, length3);
            out.append(" , ", separator3);
        }
        out.append(*marks2_piece, marks2);
        out.append_field(r.operand2.text, length2);
        out.append(" , ", separator);
        out.append(*marks1_piece, marks1);
        out.append_field(r.operand1.text, length1);
    }
};

// The Intel openings without a segment, [row][syntax >> 8] (MASM, GoAsm, NASM, and GoAsm again
// for the other syntax value below AT&T's), for the common text: an operand's opening is the
// row's offset plus the syntax's offset.
constexpr auto kPlainOpenings = [] {
    std::array<std::array<Piece, 4>, kIntelRows> openings{};
    constexpr size_t kSyntaxes[4] = {0, 1, 2, 1};
    for (size_t row = 0; row < kIntelRows; ++row) {
        for (size_t syntax = 0; syntax < 4; ++syntax) {
            openings[row][syntax] = kIntelOpenings[kSyntaxes[syntax]][row][0];
        }
    }
    return openings;
}();
static_assert(SYNTAX_GOASM >> 8 == 1 && SYNTAX_NASM >> 8 == 2 && SYNTAX_ATT >> 8 == 4);

// By memory size code (every code from kLastRowCode on has plain operands): the byte offsets
// into kPlainOpenings of operand 1's and operand 2's rows, one table read for both.
struct PlainRows {
    uint16_t first, second;
};
constexpr uint32_t kLastRowCode = 2 * MEMSIZE_SECOND_OPERAND - 1;
constexpr auto kPlainRows = [] {
    std::array<PlainRows, kLastRowCode + 1> rows{};
    for (uint32_t code = 0; code <= kLastRowCode; ++code) {
        rows[code] = {static_cast<uint16_t>(intel_row(code) * sizeof kPlainOpenings[0]),
                      static_cast<uint16_t>(intel_row(code - 100) * sizeof kPlainOpenings[0])};
    }
    return rows;
}();
static_assert(intel_row(kLastRowCode) == 0 && intel_row(kLastRowCode - 100) == 0);

// Length of a text that ends within its field's first 16 bytes; 16 when it does not.
VORLANE_TEXT_INLINE size_t short_length(const char (&field)[32]) {
    return field_length(reinterpret_cast<const char(&)[16]>(field));
}

// The zero bytes among a text's first 16 bytes, one bit each: none when the text is longer,
// else its length is the lowest set bit, and bit 0 alone tells whether the text is empty.
VORLANE_TEXT_INLINE uint32_t short_zeros(const char (&field)[16]) {
#if defined(__SSE2__)
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(field));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
#else
    return (uint32_t{1} << field_length(field)) & 0xFFFFu;
#endif
}
VORLANE_TEXT_INLINE const char (&first_half(const char (&field)[32]))[16] {
    return reinterpret_cast<const char(&)[16]>(field);
}

// True when none of the lock, repne and rep prefixes is in use (so no prefix word is shown), from
// one read of their three states: a state in use has its lowest bit set, as PREFIX_IN_USE alone
// does among the states.
VORLANE_TEXT_INLINE bool no_prefix_word(const PrefixRecord& p) {
    static_assert(PREFIX_IN_USE == 1 && (PREFIX_PENDING & 1) == 0 && (PREFIX_NOT_USED & 1) == 0 &&
                  (PREFIX_MANDATORY & 1) == 0);
    static_assert(offsetof(PrefixRecord, rep) - offsetof(PrefixRecord, lock) == 4 &&
                  offsetof(PrefixRecord, repne) - offsetof(PrefixRecord, lock) == 3 &&
                  offsetof(PrefixRecord, lock) + 8 <= sizeof(PrefixRecord));
    uint64_t states;
    std::memcpy(&states, &p.lock, sizeof states);
    return (states & 0x0101000001u) == 0;
}

// The text of nearly every instruction: no prefix word, no padding, no shown segment, no third
// operand, operand texts of at most 15 characters and a text that FieldWriter writes in place.
// Its pieces are the mnemonic and each operand in its plain frame, found from two table reads,
// with few live values. Returns false, having written nothing, for any other instruction.
VORLANE_TEXT_INLINE bool build_plain_intel_text(const DecoderState& s) {
    InstructionRecord& r = *s.record;
    // No tabulation or segment option and an Intel syntax (any other tabulation value, which
    // pads nothing, is left to the full layout too).
    uint32_t layout_options =
        s.tabulation | s.show_segments | (s.syntax & ~(SYNTAX_GOASM | SYNTAX_NASM));
    static_assert((SYNTAX_ATT & (SYNTAX_GOASM | SYNTAX_NASM)) == 0);
    bool plain = no_prefix_word(r.prefixes) & (layout_options == 0) &
                 ((s.overridden_operands | s.third_operand_present) == 0);
    if (!plain) return false;
    // The operand texts' lengths come in last (their loads wait for the operand's stores), and
    // FieldWriter's read of the bytes past the text waits for the total: so the separator comes
    // from the zero masks, and the two lengths are added to the rest of the length last.
    // Each operand text's first 16 bytes are read once, for the length and the copy: read from
    // the record, they would be read again after the first piece's store, which may alias them.
    char text1[16], text2[16];
    std::memcpy(text1, r.operand1.text, sizeof text1);
    std::memcpy(text2, r.operand2.text, sizeof text2);
    uint32_t zeros1 = short_zeros(text1), zeros2 = short_zeros(text2);
    if ((zeros1 == 0) | (zeros2 == 0)) return false;
    uint32_t length1 = static_cast<uint32_t>(__builtin_ctz(zeros1));
    uint32_t length2 = static_cast<uint32_t>(__builtin_ctz(zeros2));
    const PlainRows rows = kPlainRows[std::min(s.memory_size_code, kLastRowCode)];
    const char* openings = reinterpret_cast<const char*>(kPlainOpenings.data()) + (s.syntax >> 4);
    const auto& opening1 = *reinterpret_cast<const Piece*>(openings + rows.first);
    const auto& opening2 = *reinterpret_cast<const Piece*>(openings + rows.second);
    size_t mnemonic = field_length(r.instruction.mnemonic);
    size_t closing1 = rows.first != 0, closing2 = rows.second != 0;
    size_t separator = counted(3, ((zeros1 | zeros2) & 1) == 0);
    size_t frame = mnemonic + opening1.length + closing1 + opening2.length + closing2 + separator;
#if defined(__GNUC__)
    asm("" : "+r"(frame));  // else the compiler adds every term in one chain, the lengths early
#endif
    size_t length = frame + (length1 + length2);
    if (length > FieldWriter::kMaxLength) return false;
    FieldWriter out(r.text, length);
    out.append_field(r.instruction.mnemonic, mnemonic);
    out.append(opening1, opening1.length);
    out.append_field(text1, length1);
    out.append("]", closing1);
    out.append_block<4>(" , ", separator);
    out.append(opening2, opening2.length);
    out.append_field(text2, length2);
    out.append("]", closing2);
    return true;
}

// Any other Intel text, by its full layout.
[[gnu::noinline]] void build_layout_intel_text(const DecoderState& s) {
    write_text(s.record->text, IntelLayout(s));
}

// The AT&T text of nearly every instruction: no prefix word, no padding, no third operand,
// operand texts of at most 15 characters and a text that FieldWriter writes in place. Returns
// false, having written nothing, for any other instruction.
VORLANE_TEXT_INLINE bool build_plain_att_text(const DecoderState& s) {
    InstructionRecord& r = *s.record;
    bool plain = no_prefix_word(r.prefixes) & (s.tabulation != OPTION_TABULATION) &
                 (s.third_operand_present == 0);
    if (!plain) return false;
    size_t length1 = short_length(r.operand1.text), length2 = short_length(r.operand2.text);
    if ((length1 | length2) >= 16) return false;
    // The suffix takes the place of the mnemonic's blank.
    const Piece& suffix = kAttSuffixes[att_suffix(s, length1, length2)];
    size_t mnemonic = field_length(r.instruction.mnemonic) - (suffix.length != 0);
    const Piece& marks2 = att_marks(s, r.operand2, kOperand2);
    const Piece& marks1 = att_marks(s, r.operand1, kOperand1);
    size_t shown2 = counted(marks2.length, length2 != 0);
    size_t shown1 = counted(marks1.length, length1 != 0);
    size_t separator = counted(3, length1 != 0 && length2 != 0);
    size_t length = mnemonic + suffix.length + shown2 + length2 + separator + shown1 + length1;
    if (length > FieldWriter::kMaxLength) return false;
    FieldWriter out(r.text, length);
    out.append_field(r.instruction.mnemonic, mnemonic);
    out.append(suffix, suffix.length);
    out.append(marks2, shown2);
    out.append_field(first_half(r.operand2.text), length2);
    out.append_block<4>(" , ", separator);
    out.append(marks1, shown1);
    out.append_field(first_half(r.operand1.text), length1);
    return true;
}

// Any other AT&T text, by its full layout.
[[gnu::noinline]] void build_layout_att_text(const DecoderState& s) {
    write_text(s.record->text, AttLayout(s));
}

}  // namespace

void build_intel_text(DecoderState& s) {
    if (!build_plain_intel_text(s)) build_layout_intel_text(s);
}

void build_att_text(DecoderState& s) {
    if (!build_plain_att_text(s)) build_layout_att_text(s);
}

}  // namespace vorlane
