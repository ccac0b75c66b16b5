// The formatters' builders, which format.cpp's texts and the record writer's texts share: the
// record writer builds the record's texts inline (record_texts), where a call would pass its
// seven arguments and save and restore the builder's registers once per instruction.
//
// Speed: every piece of text (register names, size keywords with segment and bracket, prefix
// words, padded mnemonics, byte displacements) lies in a table built at compile time, padded to
// a whole block with its length in the last byte, and is copied as one block whatever its
// length; only its length is counted. Numbers are written a pair of digits per table read. So
// the text is put together without a loop over its characters, straight in the caller's
// buffer (see Writer). The record's texts are the one exception that reads back: its whole
// text is built once, and its fields are copied from it in masked 16-byte blocks.
//
// Internal to the engine's sources: everything here has internal linkage in each file that
// includes it.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>

#include "core/decoded.h"
#include "core/format.h"
#include "vorlane.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorlane::core {

namespace {
// ---- Pieces of text -------------------------------------------------------------------------

// Up to 15 characters padded to 16 bytes, the length in the last one. Built at compile time.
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
static_assert(sizeof(Piece) == 16);

// Up to 7 characters padded to 8 bytes (register names, byte displacements).
struct Name {
    constexpr Name() : text{}, length(0) {}
    constexpr Name(const char* name) : text{}, length(0) {  // NOLINT: implicit, from a literal
        while (name[length] != '\0') {
            text[length] = name[length];
            ++length;
        }
    }
    char text[7];
    uint8_t length;
};
static_assert(sizeof(Name) == 8);

// Zeroes `count` bytes at `at` in blocks, the last block of each width overlapping the one
// before, without touching a byte past them.
inline void zero_bytes(char* at, size_t count) {
    static constexpr char kZeros[16] = {};
    for (; count >= 16; count -= 16, at += 16) std::memcpy(at, kZeros, 16);
    if (count >= 8) {
        std::memcpy(at, kZeros, 8);
        std::memcpy(at + count - 8, kZeros, 8);
    } else if (count >= 4) {
        std::memcpy(at, kZeros, 4);
        std::memcpy(at + count - 4, kZeros, 4);
    } else {
        for (size_t i = 0; i < count; ++i) at[i] = '\0';
    }
}

// A text put together from blocks: each block is copied whole and only its length counted,
// so the next block writes over what lay past it. No block checks for room: the text is built
// in segments, each from one reserve() to the next (the builder's start, the start of each
// operand's text, and of each VEX operand, whose cut memory operands have frames without texts),
// and the room for a whole segment is made once, at its start.
//
// The room a segment needs: the head's prefix words (42 characters at most), name (30) and
// suffix, with what stands before the first operand's text (a separator, an AT&T rounding mode,
// an opening: 30) or the frames of cut-off memory operands 1 and 2 and the separators before
// operand 3 (43), ends within 117 characters, its last block within 133. An operand's blocks
// reach 53 bytes past its start before the cut to 31 characters; with the "]", broadcast, mask,
// {z} and rounding mode after it and the next operand's separator, rounding and opening, its
// segment ends within 85 characters, its last block within 101. At most five operands: the last
// segment starts within 457 bytes, so any text's blocks end within 617.
constexpr size_t kSegmentRoom = 160;
constexpr size_t kTextRoom = 640;

// Every member is inlined (forced: the builders are large enough for the compiler to stop
// inlining), so that no call takes the writer's address and its end stays in a register.
class Blocks {
public:
    Blocks(const Blocks&) = delete;
    Blocks& operator=(const Blocks&) = delete;

    [[gnu::always_inline]] void put(const Piece& piece) {
        block<sizeof piece>(&piece, piece.length);
    }
    // The first `length` characters of a piece.
    [[gnu::always_inline]] void put(const Piece& piece, size_t length) {
        block<sizeof piece>(&piece, length);
    }
    [[gnu::always_inline]] void put(const Name& name) { block<sizeof name>(&name, name.length); }
    template <size_t N>
    [[gnu::always_inline]] void put(const char (&literal)[N]) {
        block<N - 1>(literal, N - 1);
    }
    [[gnu::always_inline]] void put_number(int width, uint64_t value, bool prefixed);
    size_t length() const { return static_cast<size_t>(at_ - base_); }
    // The text so far, and the bytes past it.
    const char* data() const { return base_; }
    // Drops what lies past `length`.
    void cut(size_t length) { at_ = std::min(at_, base_ + length); }

protected:
    explicit Blocks(char* base) : base_(base), at_(base) {}

    // The widest block: a number, "0x", 16 digits and "h" (put_number_at).
    static constexpr size_t kWidest = 20;

    template <size_t N>
    [[gnu::always_inline]] void block(const void* source, size_t length) {
        static_assert(N <= kWidest);
        std::memcpy(at_, source, N);
        at_ += length;
    }

    char* base_;  // where the text starts
    char* at_;    // its end
};

// The flags of the record's three operand slots (Slots).
struct SlotFlags {
    uint32_t texts = 0;
    uint32_t memories = 0;
};

// The record's whole text, in a buffer of kTextRoom bytes: every segment has its room.
class WholeText : public Blocks {
public:
    // The slots' flags without branches (Slots): the record path, whose registers are all in
    // use, does best so.
    static constexpr bool kRoleFirst = false;

    // `flags`: the slots' flags (Slots), which the record writer's operand loop finds as it
    // goes.
    WholeText(char (&buffer)[kTextRoom], SlotFlags flags) : Blocks(buffer), flags_(flags) {}
    void reserve() {}
    SlotFlags slot_flags() const { return flags_; }

private:
    SlotFlags flags_;
};

// A text in the caller's buffer. The blocks go straight there while a segment ends within
// it (a copy through a local buffer would read back bytes just stored in pieces, and such a
// load waits until the stores reach the cache); a segment that might not fit moves the text
// into the local buffer, and the end copies it out cut to size. Either way the caller's
// buffer ends in zeros after the text. The local buffer is the caller's too, so that no use of
// it takes the writer's address, which would keep the writer's end in memory.
class Writer : public Blocks {
public:
    // The slots' flags after a branch on the role (Slots): vorlane_format's text does best so
    // (-17 Ir per instruction; the record path's +2 to +6).
    static constexpr bool kRoleFirst = true;
    // `zero_tail`: zeros from the text's end to the buffer's end, else its terminating zero only.
    Writer(char* out, size_t size, char (&local)[kTextRoom], bool zero_tail = true)
        : Blocks(out),
          out_(out),
          size_(size),
          limit_(out + size),
          local_(local),
          zero_tail_(zero_tail) {}

    // Makes room for a segment.
    void reserve() {
        if (static_cast<size_t>(limit_ - at_) < kSegmentRoom) [[unlikely]]
            move_to_local();
    }

    // Ends the text; returns its length in the buffer.
    size_t finish() {
        if (size_ == 0) return 0;
        size_t n = std::min(length(), size_ - 1);
        if (base_ != out_) std::memcpy(out_, local_, n);
        if (zero_tail_) {
            zero_bytes(out_ + n, size_ - n);
        } else {
            out_[n] = '\0';
        }
        return n;
    }

private:
    [[gnu::always_inline]] void move_to_local() {
        if (base_ == local_) {
            // Never (the local buffer has room for any text): a cut keeps the room.
            at_ = std::min(at_, local_ + kTextRoom - kSegmentRoom);
            return;
        }
        size_t n = std::min(length(), kTextRoom - kSegmentRoom);
        std::memcpy(local_, out_, n);
        base_ = local_;
        at_ = local_ + n;
        limit_ = local_ + kTextRoom;
    }

    char* out_;
    size_t size_;
    char* limit_;
    char* local_;
    bool zero_tail_;
};

// ---- Numbers -------------------------------------------------------------------------------

// Number widths: two, four, eight digits (of the low 32 bits, zero-padded) or all 64 bits
// without leading zeros.
constexpr int kHex2 = 0, kHex4 = 1, kHex8 = 2, kHex64 = 3;

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr auto kHexPairs = [] {
    std::array<char, 512> pairs{};
    for (int i = 0; i < 256; ++i) {
        pairs[2 * i] = kHexDigits[i >> 4];
        pairs[2 * i + 1] = kHexDigits[i & 0xF];
    }
    return pairs;
}();

inline uint64_t hex_pair(uint64_t value) {
    uint16_t pair;
    std::memcpy(&pair, &kHexPairs[2 * (value & 0xFF)], 2);
    return pair;
}

// The significant digits of `value`, at least `min_digits`, from `out` on; returns how many.
// Out of line: put_number_at, inlined at each number, keeps only the fixed widths' straight code.
[[gnu::noinline]] size_t put_hex_digits(char* out, uint64_t value, size_t min_digits) {
    size_t significant = static_cast<size_t>(64 - __builtin_clzll(value | 1) + 3) / 4;
    size_t digits = std::max(significant, min_digits);
    char* p = out + digits;
    size_t left = digits;
    for (; left >= 2; left -= 2) {
        p -= 2;
        std::memcpy(p, &kHexPairs[2 * (value & 0xFF)], 2);
        value >>= 8;
    }
    if (left != 0) *--p = kHexDigits[value & 0xF];
    return digits;
}

// "1Fh" or "0x1F" at `out` (room for 20 bytes); returns the length. "0x" is written either way
// and the digits cover it when numbers are not prefixed; the "h" is written either way too and
// counted only when they are not. A byte, a word and a doubleword of their own width know their
// digit count without counting. Inlined, which folds the width where the caller knows it.
[[gnu::always_inline]] inline size_t put_number_at(char* out, int width, uint64_t value,
                                                   bool prefixed) {
    size_t prefix = prefixed ? 2 : 0;
    std::memcpy(out, "0x", 2);
    char* digits_at = out + prefix;
    size_t digits;
    switch (width) {
        case kHex2:
            if (value <= 0xFF) {
                std::memcpy(digits_at, &kHexPairs[2 * value], 2);
                digits = 2;
            } else {
                digits = put_hex_digits(digits_at, value & 0xFFFFFFFFu, 2);
            }
            break;
        case kHex4:
            if (value <= 0xFFFF) {
                auto chars = static_cast<uint32_t>(hex_pair(value >> 8) | hex_pair(value) << 16);
                std::memcpy(digits_at, &chars, sizeof chars);
                digits = 4;
            } else {
                digits = put_hex_digits(digits_at, value & 0xFFFFFFFFu, 4);
            }
            break;
        case kHex8: {
            uint64_t chars = hex_pair(value >> 24) | hex_pair(value >> 16) << 16 |
                             hex_pair(value >> 8) << 32 | hex_pair(value) << 48;
            std::memcpy(digits_at, &chars, sizeof chars);
            digits = 8;
            break;
        }
        default: digits = put_hex_digits(digits_at, value, 1); break;
    }
    digits_at[digits] = 'h';
    return prefix + digits + (prefixed ? 0 : 1);
}

inline void Blocks::put_number(int width, uint64_t value, bool prefixed) {
    at_ += put_number_at(at_, width, value, prefixed);
}

// The width of a number of `bytes` bytes.
constexpr int width_of(uint32_t bytes) {
    return bytes <= 1 ? kHex2 : bytes == 2 ? kHex4 : bytes == 4 ? kHex8 : kHex64;
}

// A target is written whole: eight digits when it fits 32 bits, else all it needs.
constexpr int target_width(uint64_t target) { return (target >> 32) != 0 ? kHex64 : kHex8; }

// ---- Registers -----------------------------------------------------------------------------

// clang-format off
constexpr Name kGpr8[16] = {"al", "cl", "dl", "bl", "spl", "bpl", "sil", "dil",
                            "r8L", "r9L", "r10L", "r11L", "r12L", "r13L", "r14L", "r15L"};
constexpr Name kGpr8High[8] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
constexpr Name kGpr16[16] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di",
                             "r8w", "r9w", "r10w", "r11w", "r12w", "r13w", "r14w", "r15w"};
constexpr Name kGpr32[16] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi",
                             "r8d", "r9d", "r10d", "r11d", "r12d", "r13d", "r14d", "r15d"};
constexpr Name kGpr64[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                             "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15"};
constexpr Name kSegments[8] = {"es", "cs", "ss", "ds", "fs", "gs", "seg?", "seg?"};
constexpr Name kStack[8] = {"st(0)", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)"};
constexpr Name kStackNasm[8] = {"st0", "st1", "st2", "st3", "st4", "st5", "st6", "st7"};
constexpr Name kMmx[8] = {"mm0", "mm1", "mm2", "mm3", "mm4", "mm5", "mm6", "mm7"};
constexpr Name kXmm[32] = {"xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7",
                           "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15",
                           "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23",
                           "xmm24", "xmm25", "xmm26", "xmm27", "xmm28", "xmm29", "xmm30", "xmm31"};
constexpr Name kYmm[32] = {"ymm0", "ymm1", "ymm2", "ymm3", "ymm4", "ymm5", "ymm6", "ymm7",
                           "ymm8", "ymm9", "ymm10", "ymm11", "ymm12", "ymm13", "ymm14", "ymm15",
                           "ymm16", "ymm17", "ymm18", "ymm19", "ymm20", "ymm21", "ymm22", "ymm23",
                           "ymm24", "ymm25", "ymm26", "ymm27", "ymm28", "ymm29", "ymm30", "ymm31"};
constexpr Name kZmm[32] = {"zmm0", "zmm1", "zmm2", "zmm3", "zmm4", "zmm5", "zmm6", "zmm7",
                           "zmm8", "zmm9", "zmm10", "zmm11", "zmm12", "zmm13", "zmm14", "zmm15",
                           "zmm16", "zmm17", "zmm18", "zmm19", "zmm20", "zmm21", "zmm22", "zmm23",
                           "zmm24", "zmm25", "zmm26", "zmm27", "zmm28", "zmm29", "zmm30", "zmm31"};
constexpr Name kMask[8] = {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7"};
constexpr Name kTile[8] = {"tmm0", "tmm1", "tmm2", "tmm3", "tmm4", "tmm5", "tmm6", "tmm7"};
constexpr Name kControl[16] = {"cr0", "cr1", "cr2", "cr3", "cr4", "cr5", "cr6", "cr7",
                               "cr8", "cr9", "cr10", "cr11", "cr12", "cr13", "cr14", "cr15"};
constexpr Name kDebug[16] = {"dr0", "dr1", "dr2", "dr3", "dr4", "dr5", "dr6", "dr7",
                             "dr8", "dr9", "dr10", "dr11", "dr12", "dr13", "dr14", "dr15"};
constexpr Name kDebugAtt[16] = {"db0", "db1", "db2", "db3", "db4", "db5", "db6", "db7",
                                "db8", "db9", "db10", "db11", "db12", "db13", "db14", "db15"};
// clang-format on

// By class and number (0-31), the names the Intel syntaxes show: one table read per register.
// MMX and segment registers take the low three bits of the number; classes no text shows
// have empty names. NASM names the x87 registers, and AT&T the debug registers,
// otherwise (kStackNasm, kDebugAtt).
constexpr size_t kClasses = static_cast<size_t>(RegisterClass::SystemTable) + 1;
constexpr auto kRegisterNames = [] {
    std::array<std::array<Name, 32>, kClasses> names{};
    auto fill = [&names](RegisterClass c, const Name* row, size_t count) {
        for (size_t n = 0; n < 32; ++n) names[static_cast<size_t>(c)][n] = row[n % count];
    };
    fill(RegisterClass::Gpr8, kGpr8, 16);
    fill(RegisterClass::Gpr8High, kGpr8High, 8);
    fill(RegisterClass::Gpr16, kGpr16, 16);
    fill(RegisterClass::Gpr32, kGpr32, 16);
    fill(RegisterClass::Gpr64, kGpr64, 16);
    fill(RegisterClass::Segment, kSegments, 8);
    fill(RegisterClass::X87, kStack, 8);
    fill(RegisterClass::Mmx, kMmx, 8);
    fill(RegisterClass::Xmm, kXmm, 32);
    fill(RegisterClass::Control, kControl, 16);
    fill(RegisterClass::Debug, kDebug, 16);
    fill(RegisterClass::Ymm, kYmm, 32);
    fill(RegisterClass::Zmm, kZmm, 32);
    fill(RegisterClass::Mask, kMask, 8);
    fill(RegisterClass::Tile, kTile, 8);
    return names;
}();

// The rows of names by syntax and class byte: NASM's x87 row and AT&T's debug row are their
// own, a byte past the classes has the empty row. Two table reads per register.
using NameRow = std::array<Name, 32>;
constexpr auto row_of(const Name* names, size_t count) {
    NameRow row{};
    for (size_t n = 0; n < 32; ++n) row[n] = names[n % count];
    return row;
}
constexpr NameRow kStackNasmRow = row_of(kStackNasm, 8), kDebugAttRow = row_of(kDebugAtt, 16);
constexpr auto kNameRows = [] {
    std::array<std::array<const NameRow*, 256>, 4> rows{};
    for (auto& syntax : rows) {
        for (size_t c = 0; c < 256; ++c) syntax[c] = &kRegisterNames[c < kClasses ? c : 0];
    }
    rows[static_cast<size_t>(Syntax::Nasm)][static_cast<size_t>(RegisterClass::X87)] =
        &kStackNasmRow;
    rows[static_cast<size_t>(Syntax::Att)][static_cast<size_t>(RegisterClass::Debug)] =
        &kDebugAttRow;
    return rows;
}();

// The name of a register in `syntax`.
inline const Name& register_name(Register r, Syntax syntax) {
    const NameRow& row = *kNameRows[static_cast<size_t>(syntax) & 3][static_cast<uint8_t>(r.cls)];
    return row[r.number & 31u];
}

// Whether a register class has names (in every syntax): 1, else 0, for any byte.
constexpr auto kNamedClasses = [] {
    std::array<uint8_t, 256> named{};
    for (size_t c = 0; c < kClasses; ++c) named[c] = kRegisterNames[c][0].length != 0 ? 1 : 0;
    return named;
}();

// ---- Operand texts -------------------------------------------------------------------------

// The record's operand text holds 31 characters and its zero.
constexpr size_t kOperandTextMax = 31;

// The sign and magnitude of every byte displacement by syntax and number style (AT&T writes
// only a minus, Intel always a sign): [att * 2 + prefixed][byte].
constexpr auto kByteDisplacements = [] {
    std::array<std::array<Name, 256>, 4> tables{};
    for (size_t style = 0; style < tables.size(); ++style) {
        bool att = (style & 2) != 0;
        bool prefixed = (style & 1) != 0;
        for (size_t byte = 0; byte < 256; ++byte) {
            Name& entry = tables[style][byte];
            int value = static_cast<int8_t>(byte);
            unsigned magnitude = static_cast<unsigned>(value < 0 ? -value : value);
            uint8_t n = 0;
            if (value < 0) {
                entry.text[n++] = '-';
            } else if (!att) {
                entry.text[n++] = '+';
            }
            if (prefixed) {
                entry.text[n++] = '0';
                entry.text[n++] = 'x';
            }
            entry.text[n++] = kHexDigits[magnitude >> 4];
            entry.text[n++] = kHexDigits[magnitude & 0xF];
            if (!prefixed) entry.text[n++] = 'h';
            entry.length = n;
        }
    }
    return tables;
}();

// The displacement after a base: a byte from its table, a wider one as sign and eight digits;
// in 16-bit mode a disp16 as sign and four, as wide as its encoding.
template <typename Out>
[[gnu::always_inline]] inline void put_displacement(Out& t, const DecodedInstruction& d,
                                                    const Memory& m, bool att, bool prefixed) {
    if (m.displacement_size == 1 && m.compressed_scale <= 1) {
        t.put(kByteDisplacements[(att ? 2 : 0) | (prefixed ? 1 : 0)]
                                [static_cast<uint8_t>(m.displacement)]);
        return;
    }
    if (m.displacement < 0) {
        t.put("-");
    } else if (!att) {
        t.put("+");
    }
    uint64_t magnitude = m.displacement < 0 ? 0 - static_cast<uint64_t>(m.displacement)
                                            : static_cast<uint64_t>(m.displacement);
    bool four = d.mode == 16 && m.displacement_size == 2;
    // EVEX disp8*N: the scaled byte in as few digits as it needs, as a byte has.
    t.put_number(m.displacement_size == 1 ? kHex2 : four ? kHex4 : kHex8, magnitude, prefixed);
}

// An address with neither base nor index: the offset at its encoded width, unsigned.
template <typename Out>
[[gnu::always_inline]] inline void put_absolute(Out& t, const Memory& m, bool prefixed) {
    auto value = static_cast<uint64_t>(m.displacement);
    switch (m.displacement_size) {
        case 2: value &= 0xFFFF; break;
        case 4: value &= 0xFFFFFFFFu; break;
        default: break;
    }
    t.put_number(width_of(m.displacement_size), value, prefixed);
}

constexpr Name kScaleIntel[9] = {"", "", "*2", "", "*4", "", "", "", "*8"};
constexpr Name kScaleAtt[9] = {"", "", ",2", "", ",4", "", "", "", ",8"};

template <typename Out>
[[gnu::always_inline]] inline void put_memory(Out& t, const DecodedInstruction& d, const Memory& m,
                                              Syntax syntax, bool prefixed) {
    if (m.rip_relative) {
        t.put_number(kHex64, m.address, prefixed);
        return;
    }
    bool base = m.base.present(), index = m.index.present();
    if (!base && !index) {
        put_absolute(t, m, prefixed);
        return;
    }
    bool att = syntax == Syntax::Att;
    bool sixteen = d.address_size == 16;
    // A 16-bit base and index pair reads "(%bx+si)" under 67 in 32-bit mode; 16-bit mode, where it
    // is the common form, writes "(%bx,%si)".
    bool att_plus = sixteen && d.mode != 16;
    const Name& scale = (att ? kScaleAtt : kScaleIntel)[m.scale <= 8 ? m.scale : 0];
    bool displaced = base && m.displacement_size != 0;
    if (att) {
        if (displaced) put_displacement(t, d, m, true, prefixed);
        if (!base) {
            // SIB without a base: the 32-bit offset, then the index.
            put_absolute(t, m, prefixed);
            t.put("(,%");
        } else {
            t.put("(%");
            t.put(register_name(m.base, syntax));
            if (index && att_plus) t.put("+");
            if (index && !att_plus) t.put(",%");
        }
        if (index) {
            t.put(register_name(m.index, syntax));
            if (!sixteen) t.put(scale);
        }
        t.put(")");
        return;
    }
    if (base) {
        t.put(register_name(m.base, syntax));
    } else {
        put_absolute(t, m, prefixed);
    }
    if (index) {
        t.put("+");
        t.put(register_name(m.index, syntax));
        if (!sixteen) t.put(scale);
    }
    if (displaced) put_displacement(t, d, m, false, prefixed);
}

// One-byte opcodes whose 16-bit immediate (rAX, Iz) 32-bit mode writes in eight digits;
// 16-bit mode writes four, as the ModRM forms do.
constexpr bool wide_accumulator_immediate(const DecodedInstruction& d) {
    if (d.map != OpcodeMap::OneByte || d.operand_size != 16 || d.mode == 16) return false;
    uint8_t op = d.opcode;
    return op == 0xA9 || (op < 0x40 && (op & 7) == 5);
}

template <typename Out>
[[gnu::always_inline]] inline void put_immediate(Out& t, const DecodedInstruction& d,
                                                 const Operand& op, bool prefixed) {
    if (op.immediate_size == 0) {
        t.put("1 ");  // the count of the shifts by one, with a blank after it
        return;
    }
    uint64_t value = op.immediate;
    int width = width_of(op.immediate_size);
    uint32_t sign_bit = op.immediate_size * 8 - 1;
    if (op.immediate_signed && op.immediate_size < 8 && ((value >> sign_bit) & 1) != 0) {
        // Sign-extended by the processor: the value it uses, at the operand size.
        value |= ~uint64_t{0} << sign_bit;
        width = d.operand_size == 16 ? kHex4 : d.operand_size == 64 ? kHex64 : kHex8;
        if (width == kHex4) value &= 0xFFFF;
    } else if ((d.attributes & kAttributeHex8Immediate) != 0 || wide_accumulator_immediate(d)) {
        width = kHex8;
    }
    t.put_number(width, value, prefixed);
}

// Relative targets below operand size 32 keep 16 bits; E9, E3 and the 0F 8x branches write them
// in four digits, the others in eight, in 32-bit mode. In 16-bit mode
// every target at operand size 16 is a 16-bit one, in four digits (the decode pass has cut it).
template <typename Out>
[[gnu::always_inline]] inline void put_relative(Out& t, const DecodedInstruction& d,
                                                bool prefixed) {
    uint64_t target = d.target;
    int width = target_width(target);
    bool loop = d.map == OpcodeMap::OneByte && d.opcode >= 0xE0 && d.opcode <= 0xE2;
    if (d.mode == 16 && d.operand_size == 16) {
        width = kHex4;
    } else if (d.operand_size < 32 && !loop) {
        target &= 0xFFFF;
        bool four = d.map == OpcodeMap::OneByte ? (d.opcode == 0xE9 || d.opcode == 0xE3)
                                                : (d.opcode & 0xF0) == 0x80;
        width = four ? kHex4 : kHex8;
    }
    t.put_number(width, target, prefixed);
}

// The offset in eight digits, for ptr16:16 too, in 32-bit mode; in 16-bit
// mode as wide as it is encoded (four digits for ptr16:16).
template <typename Out>
[[gnu::always_inline]] inline void put_far_pointer(Out& t, const DecodedInstruction& d,
                                                   const Operand& op, Syntax syntax,
                                                   bool prefixed) {
    t.put_number(kHex4, op.selector, prefixed);
    if (syntax == Syntax::Att) {
        t.put(" , $");
    } else {
        t.put(" : ");
    }
    bool four = d.mode == 16 && op.immediate_size == 2;
    t.put_number(four ? kHex4 : kHex8, op.immediate, prefixed);
}

// Builds the text of operand `op` into `t`, an operand the caller has found explicit and whole.
// Inlined with the address forms into each text builder, so that the writer's position stays in
// a register rather than in memory across calls.
template <typename Out>
[[gnu::always_inline]] inline void build_operand_text(Out& t, const DecodedInstruction& d,
                                                      const Operand& op, const FormatOptions& o) {
    if (op.kind == OperandKind::Register) {  // the most common, before the table jump
        t.put(register_name(op.reg, o.syntax));
        return;
    }
    switch (op.kind) {
        case OperandKind::Memory: put_memory(t, d, op.memory, o.syntax, o.prefixed_numbers); break;
        case OperandKind::Immediate: put_immediate(t, d, op, o.prefixed_numbers); break;
        case OperandKind::Relative: put_relative(t, d, o.prefixed_numbers); break;
        case OperandKind::FarPointer:
            put_far_pointer(t, d, op, o.syntax, o.prefixed_numbers);
            break;
        default: break;
    }
}

// The same, nothing for an implicit or cut operand.
template <typename Out>
void build_operand(Out& t, const DecodedInstruction& d, const Operand& op, const FormatOptions& o) {
    if (op.role == OperandRole::Implicit || op.cut) return;
    build_operand_text(t, d, op, o);
}

// ---- Mnemonics -----------------------------------------------------------------------------

// Every table name with its blank, padded.
constexpr size_t longest_name() {
    size_t longest = 0;
    for (const char* name : kMnemonicNames) {
        size_t n = 0;
        while (name[n] != '\0') ++n;
        longest = std::max(longest, n);
    }
    return longest;
}
static_assert(longest_name() < 2 * sizeof(Piece::text), "a mnemonic fits two pieces");

// The record's mnemonic field holds 14 characters and a blank: a longer name is cut to its
// first 13 and "~" there. Its piece holds that form; the texts write the whole name from
// kLongNames.
constexpr size_t kFieldName = 14, kCutName = 13;

constexpr size_t name_length(const char* name) {
    size_t n = 0;
    while (name[n] != '\0') ++n;
    return n;
}

constexpr auto kMnemonicPieces = [] {
    std::array<Piece, kMnemonicCount> pieces{};
    for (int i = 1; i < kMnemonicCount; ++i) {
        const char* name = kMnemonicNames[i];
        if (name_length(name) <= kFieldName) {
            pieces[i] = Piece(name, " ");
            continue;
        }
        for (size_t k = 0; k < kCutName; ++k) pieces[i].text[k] = name[k];
        pieces[i].text[kCutName] = '~';
        pieces[i].text[kCutName + 1] = ' ';
        pieces[i].length = kCutName + 2;
    }
    return pieces;
}();

// A name longer than the field, whole with its blank: its first 15 characters and the rest.
struct LongName {
    uint16_t mnemonic;
    Piece head, tail;
};

constexpr size_t long_name_count() {
    size_t n = 0;
    for (int i = 1; i < kMnemonicCount; ++i) n += name_length(kMnemonicNames[i]) > kFieldName;
    return n;
}

constexpr auto kLongNames = [] {
    std::array<LongName, long_name_count()> names{};
    size_t at = 0;
    for (int i = 1; i < kMnemonicCount; ++i) {
        const char* name = kMnemonicNames[i];
        size_t length = name_length(name);
        if (length <= kFieldName) continue;
        LongName& l = names[at++];
        l.mnemonic = static_cast<uint16_t>(i);
        for (size_t k = 0; k < sizeof(Piece::text); ++k) l.head.text[k] = name[k];
        l.head.length = sizeof(Piece::text);
        l.tail = Piece(name + sizeof(Piece::text), " ");
    }
    return names;
}();

constexpr bool names_without_tilde() {
    for (const char* name : kMnemonicNames) {
        for (const char* p = name; *p != '\0'; ++p) {
            if (*p == '~') return false;
        }
    }
    return true;
}
static_assert(names_without_tilde(), "a cut form is told by its tilde");

// The whole name of a mnemonic piece that holds the field's cut form, or nullptr.
const LongName* long_name(const DecodedInstruction& d, const Piece& piece) {
    // Only a cut form has a "~" there: no name holds one, and the shorter pieces have zeros.
    if (piece.text[kCutName] != '~') [[likely]]
        return nullptr;
    for (const LongName& l : kLongNames) {
        if (l.mnemonic == static_cast<uint16_t>(d.mnemonic)) return &l;
    }
    return nullptr;
}

// The AT&T names that differ from the table's (Intel) name, by their opcode.
constexpr Piece kUnknownName{"??? "};
constexpr Piece kLcall{"lcall "}, kLjmp{"ljmp "}, kLret{"lret "};
// cbw cwde cdqe, cwd cdq cqo: [opcode & 1][16, 32, 64 bits].
constexpr Piece kAttSignExtensions[2][3] = {{{"cbtw "}, {"cwtl "}, {"cltq "}},
                                            {{"cwtd "}, {"cltd "}, {"cqto "}}};

const Piece* att_mnemonic(const DecodedInstruction& d) {
    if (d.map != OpcodeMap::OneByte) return nullptr;
    uint32_t reg = (d.modrm >> 3) & 7;
    switch (d.opcode) {
        case 0x9A: return &kLcall;
        case 0xEA: return &kLjmp;
        case 0xCA:
        case 0xCB: return &kLret;
        case 0x98:
        case 0x99: {
            size_t width = d.operand_size == 64 ? 2 : d.operand_size == 32 ? 1 : 0;
            return &kAttSignExtensions[d.opcode & 1][width];
        }
        case 0xFF: return reg == 3 ? &kLcall : reg == 5 ? &kLjmp : nullptr;
        default: return nullptr;
    }
}

// The word a lock or repeat prefix leaves in the record's mnemonic field until the
// instruction's own name replaces it; the field keeps the word of the last such prefix whose
// next byte lay within the limit when the limit cuts the instruction off before its name.
constexpr Piece kPrefixFieldWords[3] = {{"lock "}, {"repne "}, {"repe "}};

const Piece& cut_off_mnemonic(const DecodedInstruction& d) {
    const Piece* word = &kMnemonicPieces[0];
    int count = std::min<int>(d.prefix_count, kMaxPrefixes);
    for (int i = 0; i < count && i + 2 <= d.length; ++i) {
        switch (d.prefixes[i].byte) {
            case 0xF0: word = &kPrefixFieldWords[0]; break;
            case 0xF2: word = &kPrefixFieldWords[1]; break;
            case 0xF3: word = &kPrefixFieldWords[2]; break;
            default: break;
        }
    }
    return *word;
}

const Piece& mnemonic_piece(const DecodedInstruction& d, Syntax syntax) {
    if (d.status != DecodeStatus::Ok) [[unlikely]] {
        if (d.status == DecodeStatus::Invalid) return kUnknownName;
        if (d.mnemonic == Mnemonic::Invalid) return cut_off_mnemonic(d);
    }
    if (syntax == Syntax::Att) {
        if (const Piece* name = att_mnemonic(d)) return *name;
    }
    auto i = static_cast<uint16_t>(d.mnemonic);
    return i < kMnemonicCount ? kMnemonicPieces[i] : kMnemonicPieces[0];
}

// cmps and scas: rep reads "repe".
constexpr bool repeats_compare(const DecodedInstruction& d) {
    return d.map == OpcodeMap::OneByte &&
           (d.opcode == 0xA6 || d.opcode == 0xA7 || d.opcode == 0xAE || d.opcode == 0xAF);
}

// The lock and repeat words of the prefixes the instruction uses, as bits (a mask stays in a
// register, where a struct of flags would be returned through memory).
constexpr uint32_t kLockBit = 1, kRepneBit = 2, kRepBit = 4, kXacquireBit = 8, kXreleaseBit = 16,
                   kNotrackBit = 32, kRepeBit = 64;

uint32_t prefix_words(const DecodedInstruction& d) {
    // Most instructions have no prefix: one test.
    if (d.prefix_count == 0 || d.mnemonic == Mnemonic::Invalid) return 0;
    // The lock, repne, rep and ds bytes in use, as bits 0 to 3.
    uint32_t used = 0;
    int count = std::min<int>(d.prefix_count, kMaxPrefixes);
    for (int i = 0; i < count; ++i) {
        const Prefix& p = d.prefixes[i];
        if (p.fate != PrefixFate::Used) continue;
        used |= p.byte == 0xF0   ? 1u
                : p.byte == 0xF2 ? 2u
                : p.byte == 0xF3 ? 4u
                : p.byte == 0x3E ? 8u
                                 : 0u;
    }
    if (used == 0) return 0;
    uint32_t w = 0;
    if ((used & 1) != 0) {
        // A lock counts only on a memory destination (the record's operand 1, or 2 after an
        // implicit operand), whose ModRM byte was read.
        const Operand& first = lock_destination(d);
        if (d.operand_count != 0 && first.kind == OperandKind::Memory &&
            !(first.cut && !d.has_modrm)) {
            w |= kLockBit;
        }
    }
    // On the lock and mov rows a repeat byte in use is xacquire or xrelease.
    bool hle = (d.attributes & (kAttributeLock | kAttributeXrelease)) != 0;
    if ((used & 2) != 0) w |= hle ? kXacquireBit : kRepneBit;
    if ((used & 4) != 0) w |= hle ? kXreleaseBit : repeats_compare(d) ? kRepeBit : kRepBit;
    if ((used & 8) != 0 && (d.attributes & kAttributeNotrack) != 0) w |= kNotrackBit;
    return w;
}

// ---- Whole texts ---------------------------------------------------------------------------

// The size keyword code of a memory operand of `bits` bits: 1 byte, 2 word, 3 dword, 4 qword,
// 5 none, 6 tbyte, 7 fword, 8 dqword.
constexpr size_t size_code(uint16_t bits) {
    switch (bits) {
        case 8: return 1;
        case 16: return 2;
        case 32: return 3;
        case 64: return 4;
        case 80: return 6;
        case 48: return 7;
        case 128: return 8;
        case 256: return 9;
        case 512: return 10;
        default: return 5;
    }
}

// Keywords by code and syntax (MASM, GoAsm, NASM, AT&T suffix).
constexpr size_t kSizeCodes = 11;
constexpr const char* kKeywords[kSizeCodes][4] = {
    {"", "", "", ""},
    {"byte ptr ", "b ", "byte ", "b "},
    {"word ptr ", "w ", "word ", "w "},
    {"dword ptr ", "d ", "dword ", "l "},
    {"qword ptr ", "q ", "qword ", "q "},
    {" ", " ", " ", " "},
    {"tbyte ptr ", "t ", "tword ", "t "},
    {"fword ptr ", " ", " ", " "},
    {"dqword ptr ", " ", " ", " "},
    {"ymmword ptr ", "ymmword ", "ymmword ", " "},
    {"zmmword ptr ", "zmmword ", "zmmword ", " "},
};

constexpr size_t kYmmCode = 9;
constexpr Piece kYmmKeywords[3] = {{"ymmword ptr "}, {"ymmword "}, {"ymmword "}};
constexpr Piece kZmmKeywords[3] = {{"zmmword ptr "}, {"zmmword "}, {"zmmword "}};

constexpr const char* kSegmentPrefixes[7] = {"", "es:", "cs:", "ss:", "ds:", "fs:", "gs:"};

// What stands before an Intel memory operand's text: [syntax][code][segment number + 1, or 0].
// NASM puts the segment inside the bracket.
constexpr auto kIntelOpenings = [] {
    // Code 0: the segment and bracket alone, after a keyword too long for one piece (ymmword).
    std::array<std::array<std::array<Piece, 7>, kYmmCode>, 3> rows{};
    for (size_t code = 0; code < kYmmCode; ++code) {
        for (size_t segment = 0; segment < 7; ++segment) {
            const char* name = kSegmentPrefixes[segment];
            rows[0][code][segment] = {kKeywords[code][0], name, "["};
            rows[1][code][segment] = {kKeywords[code][1], name, "["};
            rows[2][code][segment] = {kKeywords[code][2], "[", name};
        }
    }
    return rows;
}();

constexpr auto kAttSuffixes = [] {
    std::array<Piece, kSizeCodes> suffixes{};
    for (size_t code = 0; code < suffixes.size(); ++code) suffixes[code] = {kKeywords[code][3]};
    return suffixes;
}();

// The marks before an AT&T operand: [0] "$" of a constant; else [1 + 8 * star + column] with
// "*" for the operand of a branch, column 7 "%" of a register, 1-6 "%" and a shown segment.
constexpr auto kAttMarks = [] {
    std::array<Piece, 17> marks{};
    marks[0] = {"$"};
    for (size_t star = 0; star < 2; ++star) {
        const char* first = star != 0 ? "*" : "";
        marks[1 + 8 * star] = {first};
        for (size_t segment = 1; segment < 7; ++segment) {
            marks[1 + 8 * star + segment] = {first, "%", kSegmentPrefixes[segment]};
        }
        marks[1 + 8 * star + 7] = {first, "%"};
    }
    return marks;
}();

constexpr Piece kPadding{"               "};
constexpr uint8_t kDsNumber = 3;  // es cs ss ds fs gs
constexpr Piece kLockWord{"lock "}, kRepneWord{"repne "}, kRepWord{"rep "}, kRepeWord{"repe "};
constexpr Piece kXacquireWord{"xacquire "}, kXreleaseWord{"xrelease "}, kNotrackWord{"notrack "};

bool is_constant(OperandKind kind) {
    return kind == OperandKind::Immediate || kind == OperandKind::Relative ||
           kind == OperandKind::FarPointer;
}

// The segment shown before a memory operand: its number + 1, or 0 for none. The base of a
// scale-index byte counts only once the whole address is read: a cut-off address
// of that form shows ds, as the record's segment does.
size_t shown_segment(const DecodedInstruction& d, const Operand& op, const FormatOptions& o) {
    const Memory& m = op.memory;
    bool shown = o.show_segments || m.segment_overridden;
    if (!shown || m.segment.cls != RegisterClass::Segment || m.segment.number > 5) return 0;
    bool scale_index = d.has_modrm && d.address_size != 16 && (d.modrm & 7) == 4;
    if (op.cut && scale_index && !m.segment_overridden) return kDsNumber + 1u;
    return m.segment.number + 1u;
}

// The record's three operand slots and what the text shows of them: the decoded operands in
// order. A row with the attribute second whose first decoded operand is not the empty slot
// that stands for the record's operand 1 has its operands moved one slot on, as the record
// writer moves them.
struct Slots {
    const Operand* op[3];
    // Bit i: slot i has a text (explicit, not cut, not a register without a name).
    uint32_t texts;
    // Bit i: an explicit memory operand, cut or not: it keeps its frame and suffix.
    uint32_t memories;

    bool text(int i) const { return ((texts >> i) & 1) != 0; }
    bool memory(int i) const { return ((memories >> i) & 1) != 0; }

    // `role_first` (a constant of the builder's writer, see Writer::kRoleFirst): an implicit
    // operand's slot is told by a branch on its role, before its other flags.
    [[gnu::always_inline]] Slots(const DecodedInstruction& d, bool role_first)
        : texts(0), memories(0) {
        const unsigned count = d.status != DecodeStatus::Invalid
                                   ? std::min<unsigned>(d.operand_count, kMaxOperands)
                                   : 0;
        if ((d.attributes & kAttributeSecond) != 0 && count != 0 &&
            d.operands[0].kind != OperandKind::None) [[unlikely]] {
            op[0] = &kAbsent;
            add(d.operands[0], 1, role_first);
            add(count > 1 ? d.operands[1] : kAbsent, 2, role_first);
            return;
        }
        // Straight code for the three slots, those past the count absent.
        add(count > 0 ? d.operands[0] : kAbsent, 0, role_first);
        add(count > 1 ? d.operands[1] : kAbsent, 1, role_first);
        add(count > 2 ? d.operands[2] : kAbsent, 2, role_first);
    }

    // The slots of an instruction without the attribute second, whose flags are given. Slot i
    // is operands[i] even past the count: the builders read an operand only where its slot has
    // a flag, or (att_suffix) operand 2 of out, which always has two.
    [[gnu::always_inline]] Slots(const DecodedInstruction& d, SlotFlags flags)
        : op{&d.operands[0], &d.operands[1], &d.operands[2]},
          texts(flags.texts),
          memories(flags.memories) {}

    SlotFlags flags() const { return {texts, memories}; }

private:
    static constexpr Operand kAbsent{};

    // Operand `o` in slot `i`: its flags as 0 or 1, combined without branches, or after a
    // branch on the role and the kind.
    [[gnu::always_inline]] void add(const Operand& o, unsigned i, bool role_first) {
        op[i] = &o;
        if (role_first) {
            if (o.role != OperandRole::Explicit) return;
            const unsigned whole = o.cut == 0;
            if (o.kind == OperandKind::Register) {
                texts |= (whole & kNamedClasses[static_cast<uint8_t>(o.reg.cls)]) << i;
                return;
            }
            memories |= static_cast<unsigned>(o.kind == OperandKind::Memory) << i;
            texts |= (whole & (o.kind != OperandKind::None)) << i;
            return;
        }
        const unsigned shown = o.role == OperandRole::Explicit;
        const unsigned named = o.kind == OperandKind::Register
                                   ? kNamedClasses[static_cast<uint8_t>(o.reg.cls)]
                                   : o.kind != OperandKind::None;
        memories |= (shown & (o.kind == OperandKind::Memory)) << i;
        texts |= (shown & (o.cut == 0) & named) << i;
    }
};

// The slots as the builder's writer has them: the record's text takes its flags as given when
// the instruction has no attribute second, vorlane_format's finds them.
template <typename Out>
[[gnu::always_inline]] inline Slots builder_slots(const Out& out, const DecodedInstruction& d) {
    if constexpr (requires { out.slot_flags(); }) {
        if ((d.attributes & kAttributeSecond) == 0) return Slots(d, out.slot_flags());
    }
    return Slots(d, Out::kRoleFirst);
}

// Where an operand's text lies in the whole text: the record's operand fields are copied from
// there once the text is built, so that each operand is built once.
struct Span {
    uint16_t begin = 0;
    uint16_t length = 0;  // 0 for an operand without a text
};

// An operand's text, cut as the record's 32-byte field cuts it; with `span`, where it lies.
template <typename Out>
[[gnu::always_inline]] inline void put_operand(Out& out, const DecodedInstruction& d,
                                               const Operand& op, const FormatOptions& o,
                                               Span* span) {
    out.reserve();
    size_t begin = out.length();
    if (op.kind == OperandKind::Register) {  // the most common: a name, never cut
        const Name& name = register_name(op.reg, o.syntax);
        out.put(name);
        if (span != nullptr) *span = {static_cast<uint16_t>(begin), name.length};
        return;
    }
    build_operand_text(out, d, op, o);
    out.cut(begin + kOperandTextMax);
    if (span != nullptr) {
        span->begin = static_cast<uint16_t>(begin);
        span->length = static_cast<uint16_t>(out.length() - begin);
    }
}

// The record's operand slots whose texts the builders locate (none for the text alone).
using Fields = Span*;
inline Span* field_of(Fields fields, int slot) {
    return fields != nullptr ? &fields[slot] : nullptr;
}

struct MnemonicPart {
    uint32_t words;
    const Piece* name;

    MnemonicPart(const DecodedInstruction& d, Syntax syntax)
        : words(prefix_words(d)), name(&mnemonic_piece(d, syntax)), whole(long_name(d, *name)) {}
    const LongName* whole;  // the whole name where the piece holds the field's cut form
    size_t name_length() const {
        return whole != nullptr ? whole->head.length + whole->tail.length : name->length;
    }
    // The name, without its blank when `blank` is false.
    template <typename Out>
    void put_name(Out& out, bool blank) const {
        if (whole == nullptr) {
            out.put(*name, name->length - (blank ? 0 : 1));
            return;
        }
        out.put(whole->head);
        out.put(whole->tail, whole->tail.length - (blank ? 0 : 1));
    }
    size_t words_length() const {
        if (words == 0) return 0;
        return ((words & kLockBit) != 0 ? 5 : 0) + ((words & kRepneBit) != 0 ? 6 : 0) +
               ((words & kRepBit) != 0 ? 4 : 0) + ((words & kRepeBit) != 0 ? 5 : 0) +
               ((words & (kXacquireBit | kXreleaseBit)) != 0 ? 9 : 0) +
               ((words & kNotrackBit) != 0 ? 8 : 0);
    }
    template <typename Out>
    void put_words(Out& out) const {
        if (words != 0) {  // rare
            if ((words & kNotrackBit) != 0) out.put(kNotrackWord);
            if ((words & kXacquireBit) != 0) out.put(kXacquireWord);
            if ((words & kXreleaseBit) != 0) out.put(kXreleaseWord);
            if ((words & kLockBit) != 0) out.put(kLockWord);
            if ((words & kRepneBit) != 0) out.put(kRepneWord);
            if ((words & kRepBit) != 0) out.put(kRepWord);
            if ((words & kRepeBit) != 0) out.put(kRepeWord);
        }
    }
};

// The padding after prefix words and mnemonic of `length` characters (the caller tests for
// tabulation first, so that the common text does not count the length).
template <typename Out>
void put_padding(Out& out, size_t length) {
    if (length <= 10) out.put(kPadding, 11 - length);
}

// An explicit fourth operand (insertq's second immediate), which only the texts show: the record
// has three operand fields.
const Operand* fourth_shown(const DecodedInstruction& d, const Slots& slots) {
    if (d.operand_count < 4 || !slots.text(2) || d.status == DecodeStatus::Invalid) return nullptr;
    const Operand& op = d.operands[3];
    return op.role == OperandRole::Explicit && !op.cut && is_constant(op.kind) ? &op : nullptr;
}

// What stands before an Intel memory operand's text: its size keyword (a ymmword's or zmmword's
// in a piece of its own), its segment and the bracket.
// Inlined: the legacy operands' opening was a table read in build_intel before VEX added its
// branch.
template <typename Out>
[[gnu::always_inline]] inline void put_intel_opening(Out& out, const DecodedInstruction& d,
                                                     const Operand& op, const FormatOptions& o) {
    // The rows are in the order of Syntax (MASM, GoAsm, NASM); AT&T has no opening.
    static_assert(static_cast<size_t>(Syntax::GoAsm) == 1 &&
                  static_cast<size_t>(Syntax::Nasm) == 2);
    const size_t syntax = std::min<size_t>(static_cast<size_t>(o.syntax), 2);
    const size_t code = size_code(op.size);
    const size_t segment = shown_segment(d, op, o);
    if (code >= kYmmCode) [[unlikely]] {
        out.put(code == kYmmCode ? kYmmKeywords[syntax] : kZmmKeywords[syntax]);
        out.put(kIntelOpenings[syntax][0][segment]);
    } else {
        out.put(kIntelOpenings[syntax][code][segment]);
    }
}

// Intel: operands 1 and 2 in their frames (a memory operand's keyword, segment and brackets),
// then operand 3 as it is. Inlined into both callers, which keeps the writer in registers.
template <typename Out>
[[gnu::always_inline]] inline const Piece* build_intel(Out& out, const DecodedInstruction& d,
                                                       const FormatOptions& o, Fields fields) {
    out.reserve();
    MnemonicPart mnemonic(d, o.syntax);
    Slots slots = builder_slots(out, d);
    mnemonic.put_words(out);
    mnemonic.put_name(out, true);
    if (o.tabulation) put_padding(out, mnemonic.words_length() + mnemonic.name_length());
    // Operands 1 and 2 with a text or a frame (a memory operand cut off by the limit keeps its
    // frame, and its separator with it).
    const uint32_t framed = (slots.texts | slots.memories) & 3;
    // Unrolled: each operand's tests fold to its own slot (AT&T's loop too).
#pragma GCC unroll 2
    for (int i = 0; i < 2; ++i) {
        if (((framed >> i) & 1) == 0) continue;
        const Operand& op = *slots.op[i];
        const bool memory = slots.memory(i);
        if (i == 1 && framed == 3) out.put(" , ");
        if (memory) put_intel_opening(out, d, op, o);
        if (slots.text(i)) put_operand(out, d, op, o, field_of(fields, i));
        if (memory) out.put("]");
    }
    if (slots.text(2)) {  // a fourth operand shows only after a third
        out.put(" , ");
        put_operand(out, d, *slots.op[2], o, field_of(fields, 2));
        if (const Operand* fourth = fourth_shown(d, slots)) {
            out.put(" , ");
            put_operand(out, d, *fourth, o, nullptr);
        }
    }
    return mnemonic.name;
}

// The AT&T size suffix: a memory operand's size keyword, else the size of the first operand
// (the second for out, whose port comes first), when the text shows any operand and that one is
// not a constant. An instruction that shows no operand already names its size.
[[gnu::always_inline]] inline const Piece& att_suffix(const DecodedInstruction& d,
                                                      const Slots& slots) {
    for (int i = 0; i < 2; ++i) {
        if (slots.memory(i)) {
            return kAttSuffixes[size_code(slots.op[i]->size)];
        }
    }
    if ((slots.texts & 3) == 0) return kAttSuffixes[0];
    bool port_output = d.map == OpcodeMap::OneByte && (d.opcode == 0xE6 || d.opcode == 0xE7 ||
                                                       d.opcode == 0xEE || d.opcode == 0xEF);
    const Operand& sized = *slots.op[port_output ? 1 : 0];
    if (is_constant(sized.kind)) return kAttSuffixes[0];
    switch (sized.size) {
        case 8: return kAttSuffixes[1];
        case 16: return kAttSuffixes[2];
        case 32: return kAttSuffixes[3];
        case 64: return kAttSuffixes[4];
        default: return kAttSuffixes[0];
    }
}

[[gnu::always_inline]] inline const Piece& att_marks(const DecodedInstruction& d, const Operand& op,
                                                     const FormatOptions& o) {
    if (is_constant(op.kind)) return kAttMarks[0];
    size_t column = op.kind == OperandKind::Register ? 7
                    : op.kind == OperandKind::Memory ? shown_segment(d, op, o)
                                                     : 0;
    return kAttMarks[(d.branch_kind != 0 ? 9 : 1) + column];
}

// AT&T: the operands from the third to the first, each after its marks. Inlined as Intel.
template <typename Out>
[[gnu::always_inline]] inline const Piece* build_att(Out& out, const DecodedInstruction& d,
                                                     const FormatOptions& o, Fields fields) {
    out.reserve();
    MnemonicPart mnemonic(d, o.syntax);
    Slots slots = builder_slots(out, d);
    const Piece& suffix = mnemonic.name->length != 0 ? att_suffix(d, slots) : kAttSuffixes[0];
    mnemonic.put_words(out);
    // The suffix takes the place of the mnemonic's blank.
    size_t name = mnemonic.name_length() - (suffix.length != 0 ? 1 : 0);
    mnemonic.put_name(out, suffix.length == 0);
    out.put(suffix);
    if (o.tabulation) put_padding(out, mnemonic.words_length() + name + suffix.length);
    if (const Operand* fourth = fourth_shown(d, slots)) {
        out.put("$");
        put_operand(out, d, *fourth, o, nullptr);
        out.put(" , ");
    }
    if (slots.text(2)) {
        const Operand& third = *slots.op[2];
        if (third.kind == OperandKind::Register) out.put("%");
        if (is_constant(third.kind)) out.put("$");
        put_operand(out, d, third, o, field_of(fields, 2));
        if (slots.text(1)) out.put(" , ");
    }
#pragma GCC unroll 2
    for (int i = 1; i >= 0; --i) {
        if (!slots.text(i)) continue;
        out.put(att_marks(d, *slots.op[i], o));
        put_operand(out, d, *slots.op[i], o, field_of(fields, i));
        if (i == 1 && slots.text(0)) out.put(" , ");
    }
    return mnemonic.name;
}

// ---- VEX texts -------------------------------------------------------------------------------

// VEX instructions show every explicit operand, up to five: in Intel order with each memory
// operand in its frame wherever it stands, in AT&T from the last to the first. The record's
// three fields hold the first three operands' texts.

// An operand with a text, or a memory operand whose frame stays when it is cut off.
bool shown(const Operand& op) {
    return op.role == OperandRole::Explicit && op.kind != OperandKind::None &&
           (!op.cut || op.kind == OperandKind::Memory);
}

// The AT&T suffix of a row marked att-size: x or y for a memory operand of 128 or 256 bits,
// l or q for one of 32 or 64 (vcvtpd2psx, vcvtsi2ssl), as the register operands do not tell.
constexpr Piece kVexSuffixes[5] = {{"x "}, {"y "}, {"l "}, {"q "}, {"z "}};
const Piece* vex_att_suffix(const DecodedInstruction& d, int count) {
    // A broadcast's {1toN} tells the size.
    if ((d.attributes & kAttributeAttSize) == 0 || d.decorations.broadcast != 0) return nullptr;
    for (int i = 0; i < count; ++i) {
        const Operand& op = d.operands[i];
        if (op.kind != OperandKind::Memory) continue;
        switch (op.size) {
            case 128: return &kVexSuffixes[0];
            case 256: return &kVexSuffixes[1];
            // 512 bits: z where the destination, a mask register, does not tell (vfpclasspsz).
            case 512:
                return d.operands[0].reg.cls == RegisterClass::Mask ? &kVexSuffixes[4] : nullptr;
            case 32: return &kVexSuffixes[2];
            case 64: return &kVexSuffixes[3];
            default: return nullptr;
        }
    }
    return nullptr;
}

// EVEX decorations: the mask and {z} after the destination, a broadcast after the memory
// operand, and the rounding mode after the last operand before the immediates (Intel; AT&T puts
// it before that operand, as an operand of its own). They stand in the whole text only.
constexpr Piece kMaskMarks[2][8] = {
    {{""}, {"{k1}"}, {"{k2}"}, {"{k3}"}, {"{k4}"}, {"{k5}"}, {"{k6}"}, {"{k7}"}},
    {{""}, {"{%k1}"}, {"{%k2}"}, {"{%k3}"}, {"{%k4}"}, {"{%k5}"}, {"{%k6}"}, {"{%k7}"}}};
constexpr Piece kBroadcasts[7] = {{""},        {"{1to2}"},  {"{1to4}"}, {"{1to8}"},
                                  {"{1to16}"}, {"{1to32}"}, {"{1to64}"}};
constexpr Piece kRoundings[6] = {{""},         {"{rn-sae}"}, {"{rd-sae}"},
                                 {"{ru-sae}"}, {"{rz-sae}"}, {"{sae}"}};

template <typename Out>
void put_mask(Out& out, const DecodedInstruction& d, bool att) {
    const Decorations& m = d.decorations;
    if (m.mask.cls == RegisterClass::Mask) out.put(kMaskMarks[att ? 1 : 0][m.mask.number & 7]);
    if (m.zeroing != 0) out.put("{z}");
}

template <typename Out>
void put_broadcast(Out& out, const DecodedInstruction& d) {
    const unsigned n = d.decorations.broadcast;
    if (n < 2) return;
    const int log = __builtin_ctz(n);
    if (log < 7 && n == (1u << log)) out.put(kBroadcasts[log]);
}

// The operand that the rounding mode follows: the last shown one that is not a constant.
int rounding_operand(const DecodedInstruction& d, int count) {
    if (d.encoding != Encoding::Evex || d.decorations.rounding == 0 || d.decorations.rounding > 5) {
        return -1;
    }
    for (int i = count - 1; i >= 0; --i) {
        const Operand& op = d.operands[i];
        if (op.role == OperandRole::Explicit && op.kind != OperandKind::None &&
            !is_constant(op.kind)) {
            return i;
        }
    }
    return -1;
}

// `text_max`: the record's text, which ends in "~" after its first text_max - 1 characters when
// the text would not fit text_max (the legacy texts keep the old engine's plain cut, which the
// command completes); 0 for a text of its own.
template <typename Out>
[[gnu::noinline]] const Piece* build_vex(Out& out, const DecodedInstruction& d,
                                         const FormatOptions& o, Fields fields, size_t text_max) {
    out.reserve();
    const bool att = o.syntax == Syntax::Att;
    const int count =
        d.status != DecodeStatus::Invalid ? std::min<int>(d.operand_count, kMaxOperands) : 0;
    const bool evex = d.encoding == Encoding::Evex;
    const int rounding_at = rounding_operand(d, count);
    int destination = -1;
    for (int i = 0; i < count && evex; ++i) {
        if (d.operands[i].role == OperandRole::Explicit) {
            destination = i;
            break;
        }
    }
    const MnemonicPart mnemonic(d, o.syntax);
    const Piece* suffix = att && mnemonic.name->length != 0 ? vex_att_suffix(d, count) : nullptr;
    mnemonic.put_name(out, suffix == nullptr);
    if (suffix != nullptr) out.put(*suffix);
    if (o.tabulation) put_padding(out, mnemonic.name_length() + (suffix != nullptr ? 1 : 0));
    bool first = true;
    for (int k = 0; k < count; ++k) {
        const int i = att ? count - 1 - k : k;
        const Operand& op = d.operands[i];
        if (!shown(op)) continue;
        out.reserve();  // a cut memory operand has a frame and no text, which reserves
        if (!first) out.put(" , ");
        first = false;
        Span* field = i < 3 ? field_of(fields, i) : nullptr;
        const bool memory = op.kind == OperandKind::Memory;
        if (att && i == rounding_at) {
            out.put(kRoundings[d.decorations.rounding]);
            out.put(" , ");
        }
        if (att) {
            out.put(att_marks(d, op, o));
        } else if (memory) {
            put_intel_opening(out, d, op, o);
        }
        if (!op.cut) put_operand(out, d, op, o, field);
        if (memory && !att) out.put("]");
        if (evex) [[unlikely]] {
            if (memory) put_broadcast(out, d);
            if (i == destination) put_mask(out, d, att);
            if (!att && i == rounding_at) out.put(kRoundings[d.decorations.rounding]);
        }
    }
    if (text_max != 0 && out.length() > text_max) {
        out.cut(text_max - 1);
        out.put("~");
    }
    return mnemonic.name;
}

// 64 bytes of ones, then 64 of zeros: from kKeepMasks + 64 - n on, the mask that keeps the
// first n bytes (n up to 64) of a block of up to 64 bytes.
alignas(64) constexpr auto kKeepMasks = [] {
    std::array<unsigned char, 128> masks{};
    for (size_t i = 0; i < 64; ++i) masks[i] = 0xFF;
    return masks;
}();

// Copies the first `n` (up to 64) of the kBytes bytes at `from` to `to` and zeros the rest of
// `to`'s kBytes, a 16-byte block at a time where the host has them (the bytes at `from` past `n`
// are read, not copied).
template <size_t kBytes>
[[gnu::always_inline]] inline void copy_zero_tail(char* to, const char* from, size_t n) {
    static_assert(kBytes % 16 == 0 && kBytes <= 64);
#if defined(__SSE2__)
    const unsigned char* keep = kKeepMasks.data() + 64 - n;
    for (size_t block = 0; block < kBytes; block += 16) {
        const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keep + block));
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + block));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + block), _mm_and_si128(bytes, mask));
    }
#else
    std::memcpy(to, from, n);
    std::memset(to + n, 0, kBytes - n);
#endif
}

// format_record_texts (format.h), inlined into the record writer's common path.
[[gnu::always_inline]] inline void record_texts(const DecodedInstruction& d,
                                                const FormatOptions& options, char (&text)[64],
                                                char (&mnemonic)[16], char (&operand1)[32],
                                                char (&operand2)[32], char (&operand3)[32],
                                                SlotFlags flags) {
    // The whole text is built once in a buffer of room for any text and a field past it; the
    // record's fields are copied from it (an operand field from where its operand lies).
    constexpr size_t kField = 32;
    char buffer[kTextRoom];
    Span spans[3];
    const Piece* name;  // the mnemonic field's piece
    size_t length;
    // Each branch has a writer of its own: the call to build_vex takes its writer's address,
    // which keeps that writer in memory, the legacy one stays in registers.
    if (d.encoding != Encoding::Legacy) [[unlikely]] {
        WholeText whole(buffer, flags);
        name = build_vex(whole, d, options, spans, 0);
        length = whole.length();
    } else {
        WholeText whole(buffer, flags);
        name = options.syntax == Syntax::Att ? build_att(whole, d, options, spans)
                                             : build_intel(whole, d, options, spans);
        length = whole.length();
    }
    const char* built = buffer;
    // An operand's text begins a segment's room or more before the buffer's end (see
    // kTextRoom), so its field's 32 bytes lie within the buffer.
    auto field = [built](char(&to)[kField], const Span& span) {
        if (span.length != 0) {
            copy_zero_tail<kField>(to, built + span.begin, span.length);
        } else {  // most instructions leave the third field or more empty
            std::memset(to, 0, kField);
        }
    };
    field(operand1, spans[0]);
    field(operand2, spans[1]);
    field(operand3, spans[2]);
    // The text holds 63 characters; a longer VEX or EVEX text ends in "~" after 62 (the legacy
    // texts keep the plain cut, which the command completes).
    constexpr size_t kText = sizeof text - 1;
    if (length > kText && d.encoding != Encoding::Legacy) {
        copy_zero_tail<sizeof text>(text, built, kText - 1);
        text[kText - 1] = '~';
    } else {
        copy_zero_tail<sizeof text>(text, built, std::min(length, kText));
    }
    // A piece's characters past its length are zeros (every piece is built so at compile time)
    // and its last byte holds the length: the field is the whole piece with that byte cleared.
    static_assert(sizeof mnemonic == sizeof(Piece));
    std::memcpy(mnemonic, name, sizeof mnemonic);
    mnemonic[sizeof mnemonic - 1] = '\0';
}

// The whole text in the caller's buffer, `zero_tail` as Writer takes it.
[[gnu::always_inline]] inline size_t write_text(const DecodedInstruction& d,
                                                const FormatOptions& options, char* out,
                                                size_t size, bool zero_tail) {
    // A writer for each branch, as in format_record_texts.
    char local[kTextRoom];
    if (d.encoding != Encoding::Legacy) [[unlikely]] {
        Writer text(out, size, local, zero_tail);
        build_vex(text, d, options, nullptr, 0);
        return text.finish();
    }
    Writer text(out, size, local, zero_tail);
    if (options.syntax == Syntax::Att) {
        build_att(text, d, options, nullptr);
    } else {
        build_intel(text, d, options, nullptr);
    }
    return text.finish();
}

// The whole text with only its terminating zero after it, the rest of the buffer untouched
// (format_instruction's text otherwise). The options come by value, four bytes in a register,
// as vorlane_format has them; inlined there.
[[gnu::always_inline]] inline size_t format_text(const DecodedInstruction& d, FormatOptions options,
                                                 char* out, size_t size) {
    return write_text(d, options, out, size, false);
}

}  // namespace

}  // namespace vorlane::core
