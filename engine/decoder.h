// Internal decoder state and the operations shared by the driver, the operand decoders and the
// opcode handlers. One DecoderState lives on the stack of each decode_instruction call and is
// passed down to every operation, so separate threads can decode at the same time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vorlane.h"

namespace vorlane {

struct DecoderState;
struct Mnemonic;

// Every entry of every opcode map has this shape: it reads through the state's cursor, fills
// the record and moves the cursor past what it consumed.
using OpcodeHandler = void (*)(DecoderState&);

// Number widths of format_number: "%.2X", "%.4X", "%.8X" (the low 32 bits, zero-padded) and
// "%I64X" (all 64 bits, no leading zeros).
enum class NumberFormat : uint8_t { Hex2, Hex4, Hex8, Hex64 };

// Fields without an initializer are copies of the record's input, written by reset_decoder at
// every call before anything reads them, or fields that are written before they are read. Every
// other field starts at its initializer, the ModRM and SIB fields included: an operation that
// gives up before the ModRM byte leaves them as they start, and what runs after it may still look
// at them. The fields that start at zero lie together after the inputs, from rip_operand on, and
// fill three 16-byte blocks on a 64-bit host: reset_decoder clears them as one block of memory,
// three vector stores, rather than field by field in stores of mixed widths. (A state made
// outside decode_instruction, as in tests, is value-initialized: DecoderState s{}.)
struct DecoderState {
    InstructionRecord* record;

    uint64_t cursor;
    uint64_t start_address;
    uint64_t end_limit;  // first address that may not be read
    uint32_t tabulation;
    uint32_t syntax;
    uint32_t prefixed_numbers;
    uint32_t show_segments;
    // These four are started together, as one 16-byte store.
    uint32_t architecture;
    uint32_t operand_size = 32;
    uint32_t address_size = 32;
    uint32_t immediate_size = 0;  // bits of the immediate, once one is read

    // A RIP-relative operand whose target text is written once the whole length is known.
    // rip_displacement (below) is read only when rip_operand is set, and written with it.
    OperandRecord* rip_operand = nullptr;
    uint32_t memory_size_code = 0;
    // The ModRM fields start at zero: a handler whose ModRM byte lies past the limit still
    // tests them for validity, and must see the same value on every call.
    uint32_t modrm_extra_length = 0, modrm_mod = 0, modrm_rm = 0, modrm_reg = 0;
    // Yes-or-no marks, one byte each.
    uint8_t unknown_opcode = 0;
    uint8_t third_operand_present = 0;
    // Operands whose segment an override decided (kOperand1, kOperand2); the text shows their
    // segment even when segments are not shown.
    uint8_t overridden_operands = 0;
    // A comparing string instruction (cmps, scas) is running: a used F3 prefix reads "repe ",
    // not "rep ".
    uint8_t repeat_compares = 0;
    uint8_t f2_prefix_seen = 0, f3_prefix_seen = 0;
    uint8_t xmm_operands = 0, mmx_operands = 0, segment_reg_operand = 0, debug_reg_operand = 0,
            control_reg_operand = 0;
    // The lock or repeat word that a prefix wrote into the mnemonic field (its number in the
    // prefix step's table, 0 for none), until an invalid encoding clears the field again.
    uint8_t prefix_word = 0;
    // The REX bits, and the three bytes that round the zero-start fields up to whole blocks:
    // the REX step writes the eight bytes as one word.
    uint8_t rex_w = 0, rex_r = 0, rex_x = 0, rex_b = 0, rex_present = 0;
    uint8_t unused_[3] = {};

    int64_t rip_displacement;

    bool is_64bit() const { return architecture == ARCH_64; }
    bool is_att() const { return syntax == SYNTAX_ATT; }
};

// Bits of DecoderState::overridden_operands.
inline constexpr uint32_t kOperand1 = 1;
inline constexpr uint32_t kOperand2 = 2;

// ---- Record input ------------------------------------------------------------------------

// Reads an input field with one load of the field's own width. The caller has just stored the
// fields one by one; a wider load spanning two of those stores (the compiler likes to fetch both
// addresses as one vector) cannot be served from the store buffer and waits for the stores to
// reach the cache. The empty asm keeps the value in a general register of its own width.
// The record is 4-byte packed, so an 8-byte field may sit off its natural alignment: it is
// reached by offset and copied out, never through a typed reference.
template <typename T>
inline T read_input(const InstructionRecord& r, size_t offset) {
    T value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&r) + offset, sizeof value);
#if defined(__GNUC__)
    asm("" : "+r"(value));
#endif
    return value;
}

#define VORLANE_READ_INPUT(record, field) \
    read_input<decltype(InstructionRecord::field)>(record, offsetof(InstructionRecord, field))

// ---- Byte access ---------------------------------------------------------------------------

// True when the n bytes from the cursor on may be read (n = 0: everything consumed so far lies
// within the limit).
inline bool check_bytes_available(const DecoderState& s, int32_t n) {
    return s.cursor + static_cast<uint64_t>(static_cast<int64_t>(n)) <= s.end_limit;
}

// Reads at cursor + offset; callers confirm the bytes with check_bytes_available first. A wider
// value is one unaligned little-endian load of its own width (the engine runs on little-endian
// hosts only), where byte-by-byte reads would stay four or eight loads.
template <typename T>
inline T read_le(const DecoderState& s, uint32_t offset) {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
    T value;
    std::memcpy(&value, reinterpret_cast<const void*>(static_cast<uintptr_t>(s.cursor + offset)),
                sizeof value);
    return value;
}
inline uint8_t read_u8(const DecoderState& s, uint32_t offset) {
    return read_le<uint8_t>(s, offset);
}
inline uint16_t read_u16(const DecoderState& s, uint32_t offset) {
    return read_le<uint16_t>(s, offset);
}
inline uint32_t read_u32(const DecoderState& s, uint32_t offset) {
    return read_le<uint32_t>(s, offset);
}
inline uint64_t read_u64(const DecoderState& s, uint32_t offset) {
    return read_le<uint64_t>(s, offset);
}

// A zero-extended little-endian immediate of 1, 2, 4 or 8 bytes at cursor + offset, with the
// format that prints it at its own width; the caller has confirmed the bytes.
struct Immediate {
    uint64_t value;
    NumberFormat format;
};
inline Immediate read_immediate(const DecoderState& s, uint32_t offset, uint32_t bytes) {
    switch (bytes) {
        case 1: return {read_u8(s, offset), NumberFormat::Hex2};
        case 2: return {read_u16(s, offset), NumberFormat::Hex4};
        case 4: return {read_u32(s, offset), NumberFormat::Hex8};
        default: return {read_u64(s, offset), NumberFormat::Hex64};
    }
}

inline void advance_one_byte(DecoderState& s) { s.cursor += 1; }
inline void advance_past_modrm(DecoderState& s) { s.cursor += 2 + s.modrm_extra_length; }

// ---- Record helpers ------------------------------------------------------------------------

// Copies a zero-terminated string into a fixed field, cutting it to fit.
template <size_t N>
inline size_t copy_text(char (&field)[N], const char* source) {
#if defined(__GNUC__)
    // A literal that fits (most mnemonics and fixed operand texts): its length is known where
    // this is inlined, and it goes over as one block copy with its zero instead of a loop.
    if (__builtin_constant_p(__builtin_strlen(source)) && __builtin_strlen(source) < N) {
        size_t length = __builtin_strlen(source);
        std::memcpy(field, source, length + 1);
        return length;
    }
#endif
    size_t n = 0;
    while (n + 1 < N && source[n] != '\0') {
        field[n] = source[n];
        ++n;
    }
    field[n] = '\0';
    return n;
}

// Length of the zero-terminated text in a fixed field of 8n bytes (the field's size when it
// holds no zero). With SSE2, 16 bytes at a time are compared with zero and the first zero is the
// lowest bit of one mask, without a branch per word. Otherwise eight bytes at a time: the lowest
// byte of a word whose value was 0 sets the lowest marker bit (bytes above it may set false ones,
// which are never looked at).
template <size_t N>
inline size_t field_length(const char (&field)[N]) {
    static_assert(N % 8 == 0 && N < 64 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
#if defined(__SSE2__)
    if constexpr (N == 32) {
        // Most texts end in their first 16 bytes: the second half is looked at only when not.
        const __m128i zero = _mm_setzero_si128();
        auto low = static_cast<uint32_t>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(field)), zero)));
        if (low != 0) return static_cast<size_t>(__builtin_ctz(low));
        auto high = static_cast<uint32_t>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(field + 16)), zero)));
        return 16 + static_cast<size_t>(__builtin_ctz(high | 0x10000u));
    } else if constexpr (N % 16 == 0) {
        uint64_t zeros = uint64_t{1} << N;
        for (size_t i = 0; i < N; i += 16) {
            __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(field + i));
            auto mask = static_cast<uint32_t>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
            zeros |= static_cast<uint64_t>(mask) << i;
        }
        return static_cast<size_t>(__builtin_ctzll(zeros));
    }
#endif
    for (size_t i = 0; i < N; i += 8) {
        uint64_t word;
        std::memcpy(&word, field + i, sizeof word);
        uint64_t zero = (word - 0x0101010101010101u) & ~word & 0x8080808080808080u;
        if (zero != 0) return i + (static_cast<size_t>(__builtin_ctzll(zero)) >> 3);
    }
    return N;
}

// Copies exactly `length` bytes (1 or more) in whole words, the last word overlapping the one
// before it, so that nothing after the copied bytes is touched. For texts built in a buffer and
// then placed, with their terminating zero, into a record field whose rest stays as it was.
inline void copy_exact(char* destination, const char* source, size_t length) {
    if (length >= 8) {
        for (size_t i = 0; i + 8 < length; i += 8) std::memcpy(destination + i, source + i, 8);
        std::memcpy(destination + length - 8, source + length - 8, 8);
    } else if (length >= 4) {
        std::memcpy(destination, source, 4);
        std::memcpy(destination + length - 4, source + length - 4, 4);
    } else if (length >= 2) {
        std::memcpy(destination, source, 2);
        std::memcpy(destination + length - 2, source + length - 2, 2);
    } else {
        destination[0] = source[0];
    }
}

// Positions 0 to 63, for the length masks of place_text.
alignas(16) inline constexpr std::array<char, 64> kTextPositions = [] {
    std::array<char, 64> positions{};
    for (size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<char>(i);
    return positions;
}();

// Places a text built in a buffer into a record field: its `length` characters (fewer than N),
// then zeros to the field's end. The buffer holds at least N bytes. With SSE2 the field is
// rewritten in 16-byte blocks, each byte taken from the buffer or zero by comparing its position
// with the length, so that nothing branches on the length.
template <size_t N>
inline void place_text(char (&field)[N], char* buffer, size_t length) {
#if defined(__SSE2__)
    if constexpr (N % 16 == 0 && N <= 64) {
        const __m128i limit = _mm_set1_epi8(static_cast<char>(length));
        for (size_t i = 0; i < N; i += 16) {
            __m128i position =
                _mm_load_si128(reinterpret_cast<const __m128i*>(kTextPositions.data() + i));
            __m128i fresh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer + i));
            __m128i bytes = _mm_and_si128(_mm_cmpgt_epi8(limit, position), fresh);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(field + i), bytes);
        }
        return;
    }
#endif
    std::memcpy(field, buffer, length);
    std::memset(field + length, 0, N - length);
}

// A mnemonic as the record's field holds it: the name with its blank, zero-padded to the field's
// 16 bytes, so that set_mnemonic places it with one block copy whatever its length. Built at
// compile time from a literal; a name too long to keep its zero inside the field stops the
// compilation. A table slot without an instruction holds the empty mnemonic.
struct Mnemonic {
    constexpr Mnemonic() : text{} {}
    consteval Mnemonic(const char* name) : text{} {  // NOLINT: implicit, from a literal
        size_t n = 0;
        for (; name[n] != '\0'; ++n) text[n] = name[n];
        text[n] = '\0';
    }
    constexpr bool empty() const { return text[0] == '\0'; }
    char text[sizeof(InstructionInfo::mnemonic)];
};

// One of two names by a condition known only at run time. (A conditional expression between
// two names built in place is not accepted by every compiler this engine is built with.)
inline Mnemonic either(bool first, Mnemonic a, Mnemonic b) { return first ? a : b; }

// The whole field is written, padding included: the reset zeroed it, and the zeros after the
// name are the ones already there. With SSE2 it is one 16-byte store (a constant name would
// otherwise become two 8-byte ones), so that the text builder's 16-byte load of the field is
// served from it.
inline void set_mnemonic(DecoderState& s, const Mnemonic& mnemonic) {
#if defined(__SSE2__)
    __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mnemonic.text));
#if defined(__GNUC__)
    asm("" : "+x"(text));
#endif
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s.record->instruction.mnemonic), text);
#else
    std::memcpy(s.record->instruction.mnemonic, mnemonic.text, sizeof mnemonic.text);
#endif
}
inline void set_category(DecoderState& s, uint32_t category) {
    s.record->instruction.category = category;
}
inline void set_text(OperandRecord& op, const char* text) { copy_text(op.text, text); }

inline constexpr uint32_t register_bit(uint32_t n) { return 1u << (n & 15); }

// Kind of an immediate operand.
inline constexpr uint32_t kConstant = OPERAND_CONSTANT | CONSTANT_ABSOLUTE;

// The last opcode byte, the one that selected the handler (without the escape bytes).
inline uint8_t opcode_byte(const DecoderState& s) {
    return static_cast<uint8_t>(s.record->instruction.opcode & 0xFF);
}

// Opcode byte -> index of the row that carries it in a table whose rows have an `opcode` field;
// kNoRow where no row does.
inline constexpr uint8_t kNoRow = 0xFF;
template <typename Row, size_t N>
constexpr std::array<uint8_t, 256> index_by_opcode(const Row (&rows)[N]) {
    static_assert(N < kNoRow, "an opcode table has at most 254 rows");
    std::array<uint8_t, 256> index{};
    index.fill(kNoRow);
    for (size_t i = 0; i < N; ++i) index[rows[i].opcode] = static_cast<uint8_t>(i);
    return index;
}

// A lockable instruction takes a lock prefix; the segment step drops it again when operand 1 is
// not in memory.
inline void accept_lock(DecoderState& s) {
    if (s.record->prefixes.lock == PREFIX_NOT_USED) s.record->prefixes.lock = PREFIX_IN_USE;
}

// Marks the opcode as unknown: "??? " and the -1 result. Moves nothing.
void handle_invalid_opcode(DecoderState& s);

// For an encoding found invalid only after its handler wrote operands or an immediate (a register
// where only memory may stand, a reserved reg field read late): drops all that, so the record
// reads like any other unknown opcode, and marks it unknown. The cursor and the prefixes stay.
void discard_invalid_encoding(DecoderState& s);

// Writes value in the chosen width with the "h" suffix or the "0x" prefix; returns the length.
int format_number(const DecoderState& s, char* destination, NumberFormat format, uint64_t value);

// Rows of the flag-effect table by the instructions that use them; kNoFlags marks a table row
// of an instruction that copies none.
enum FlagRow : int8_t {
    kNoFlags = -1,
    kFlagsAaa = 0,
    kFlagsAad = 1,
    kFlagsAam = 2,
    kFlagsAas = 3,
    kFlagsAdc = 4,
    kFlagsAdd = 5,
    kFlagsAnd = 6,
    kFlagsArpl = 7,
    kFlagsBound = 8,
    kFlagsBitScan = 9,
    kFlagsBswap = 10,
    kFlagsBitTest = 11,
    kFlagsClc = 14,
    kFlagsCld = 15,
    kFlagsCli = 16,
    kFlagsClts = 17,
    kFlagsCmc = 18,
    kFlagsCmovcc = 19,
    kFlagsCmp = 20,
    kFlagsCmps = 21,
    kFlagsCmpxchg = 22,
    kFlagsCmpxchg8b = 23,
    kFlagsDaa = 28,
    kFlagsDas = 29,
    kFlagsDec = 30,
    kFlagsDiv = 31,
    kFlagsIdiv = 37,
    kFlagsImul = 38,
    kFlagsInc = 40,
    kFlagsIns = 41,
    kFlagsInt = 42,
    kFlagsInto = 43,
    kFlagsIret = 48,
    kFlagsJcc = 49,
    kFlagsLar = 53,
    kFlagsLods = 59,
    kFlagsLoop = 60,
    kFlagsLoopCondition = 61,
    kFlagsLsl = 62,
    kFlagsMovSystem = 67,
    kFlagsMovs = 68,
    kFlagsMovsxd = 69,
    kFlagsMul = 70,
    kFlagsNeg = 71,
    kFlagsNot = 73,
    kFlagsOr = 74,
    kFlagsOuts = 76,
    kFlagsPushPopFlags = 78,
    kFlagsRotateCarryByOne = 80,
    kFlagsRotateCarryByCount = 81,
    kFlagsRotateByOne = 87,
    kFlagsRotateByCount = 88,
    kFlagsRsm = 89,
    kFlagsSahf = 90,
    kFlagsShiftByOne = 91,
    kFlagsShiftByCount = 92,
    kFlagsSbb = 93,
    kFlagsScas = 94,
    kFlagsSetcc = 95,
    kFlagsShiftDouble = 97,
    kFlagsStc = 98,
    kFlagsStd = 99,
    kFlagsSti = 100,
    kFlagsStos = 101,
    kFlagsSub = 103,
    kFlagsTest = 104,
    kFlagsXadd = 110,
    kFlagsXor = 113,
    kFlagsPopcnt = 114,
};

// The flag-effect table, indexed by FlagRow.
inline constexpr int kFlagRows = 115;
extern const FlagEffects flag_table[kFlagRows];

// Copies row `row` (0 to 114) of the flag-effect table into the record; any other row
// (kNoFlags) copies nothing. Inline: most callers pass a constant row, and the copy is three
// words.
inline void set_flag_effects(DecoderState& s, int row) {
    if (row < 0 || row >= kFlagRows) return;
    s.record->instruction.flags = flag_table[row];
}

// ---- Register names ------------------------------------------------------------------------

// General register n (0 to 15) at width 64, 32, 16 or 8; for 8 bits `rex` selects the table
// with spl..dil and r8L..r15L instead of ah..bh. Returns nullptr for another width.
const char* general_register_name(uint32_t width, uint32_t n, bool rex);
// Writes that name with its zero into `op`'s text as one word copy of the padded name (the rest
// of the field keeps what it holds); nothing for another width.
void set_general_register_text(OperandRecord& op, uint32_t width, uint32_t n, bool rex);
// Register bit of an 8-bit register: ah..bh (no REX, 4 to 7) carry the bit of al..bl.
uint32_t byte_register_bit(uint32_t n, bool rex);

// ---- ModRM operands ------------------------------------------------------------------------

void decode_rm_operand(DecoderState& s, OperandRecord& operand);
void decode_reg_operand(DecoderState& s, OperandRecord& operand);

// ---- Operand forms ---------------------------------------------------------------------------

// The standard forms themselves are in forms.h.

// Steps over the 8-bit immediate that follows a ModRM operand (the cursor stands behind that
// operand) and, when the byte lies within the limit, makes it operand 3 in `format`. Returns
// false when it does not; the cursor has moved over it all the same.
bool decode_trailing_imm8(DecoderState& s, NumberFormat format = NumberFormat::Hex2);

// The value of a little-endian immediate of `bytes` bytes, taken as signed.
inline int64_t sign_extend(uint64_t value, uint32_t bytes) {
    switch (bytes) {
        case 1: return static_cast<int8_t>(value);
        case 2: return static_cast<int16_t>(value);
        case 4: return static_cast<int32_t>(value);
        default: return static_cast<int64_t>(value);
    }
}

// Memory size code of an r/m operand at the current operand size (4 / 3 / 2), plus `second`.
// The operand size is 8, 16, 32 or 64 bits, so the code follows from a shift, without the
// branch that a choice would become: in 64-bit code the size follows REX.W from one instruction
// to the next.
inline uint32_t memory_size_for_operand_size(const DecoderState& s, uint32_t second = 0) {
    static_assert(MEMSIZE_DWORD == MEMSIZE_WORD + 1 && MEMSIZE_QWORD == MEMSIZE_WORD + 2);
    return MEMSIZE_WORD + (s.operand_size >> 5) + second;
}

// Absolute target: (virtual_address, or code_address when it is 0) + distance. The distance is
// 64 bits wide so that a 32-bit displacement plus the instruction length cannot wrap; outside
// 64-bit mode the instruction pointer is 32 bits wide and the target wraps at 32 bits. The
// virtual address is read from the record (few instructions need it; the state does without a
// copy of it).
inline uint64_t compute_branch_target(const DecoderState& s, int64_t distance) {
    uint64_t virtual_address = VORLANE_READ_INPUT(*s.record, virtual_address);
    uint64_t base = virtual_address != 0 ? virtual_address : s.start_address;
    uint64_t target = base + static_cast<uint64_t>(distance);
    return s.is_64bit() ? target : target & 0xFFFFFFFFu;
}

// A target is written whole: in eight digits when it fits 32 bits, else in all it needs.
inline NumberFormat target_format(uint64_t target) {
    return (target >> 32) != 0 ? NumberFormat::Hex64 : NumberFormat::Hex8;
}

// ---- Opcode maps -----------------------------------------------------------------------------

extern const OpcodeHandler one_byte_map[256];
extern const OpcodeHandler two_byte_map[256];
// The three-byte maps are built from their instruction rows.
extern const std::array<OpcodeHandler, 256> map_0f38;
extern const std::array<OpcodeHandler, 256> map_0f3a;

// ---- Finishing steps -------------------------------------------------------------------------

// The segment step; it takes the record's prefix count as the prefix step leaves it (a record
// whose count shows no legacy prefix has no override).
void settle_segments(DecoderState& s);
void build_intel_text(DecoderState& s);
void build_att_text(DecoderState& s);

// The hand-written engine's decode, kept beside the generated pipeline's until it is retired.
int32_t decode_hand_written(InstructionRecord* record);

}  // namespace vorlane
