// ModRM, SIB and memory operands: register and memory operands from the mod, reg and r/m
// fields, with the address text in Intel and AT&T form.
#include <algorithm>
#include <cstring>

#include "decoder.h"

namespace vorlane {

namespace {

// A register name, or another short piece of an address, padded to eight bytes, so that it is
// copied as one word, with its length in the last byte. Built at compile time: a name of more
// than six characters would write its zero past `text` and stop the compilation.
struct RegisterName {
    constexpr RegisterName() : text{}, length(0) {}
    consteval RegisterName(const char* name) : text{}, length(0) {  // NOLINT: from a literal
        while (name[length] != '\0') {
            text[length] = name[length];
            ++length;
        }
        text[length] = '\0';
    }
    char text[7];
    uint8_t length;
};
static_assert(sizeof(RegisterName) == 8);

// The general register names by row: 8 bits without a REX byte (al..bh; n and n + 8 give the
// same name, as the encoding has no REX bit to add), 8 bits with one, then 16, 32 and 64 bits.
// clang-format off
constexpr RegisterName kGeneralNames[5][16] = {
    {{"al"}, {"cl"}, {"dl"}, {"bl"}, {"ah"}, {"ch"}, {"dh"}, {"bh"},
     {"al"}, {"cl"}, {"dl"}, {"bl"}, {"ah"}, {"ch"}, {"dh"}, {"bh"}},
    {{"al"}, {"cl"}, {"dl"}, {"bl"}, {"spl"}, {"bpl"}, {"sil"}, {"dil"},
     {"r8L"}, {"r9L"}, {"r10L"}, {"r11L"}, {"r12L"}, {"r13L"}, {"r14L"}, {"r15L"}},
    {{"ax"}, {"cx"}, {"dx"}, {"bx"}, {"sp"}, {"bp"}, {"si"}, {"di"},
     {"r8w"}, {"r9w"}, {"r10w"}, {"r11w"}, {"r12w"}, {"r13w"}, {"r14w"}, {"r15w"}},
    {{"eax"}, {"ecx"}, {"edx"}, {"ebx"}, {"esp"}, {"ebp"}, {"esi"}, {"edi"},
     {"r8d"}, {"r9d"}, {"r10d"}, {"r11d"}, {"r12d"}, {"r13d"}, {"r14d"}, {"r15d"}},
    {{"rax"}, {"rcx"}, {"rdx"}, {"rbx"}, {"rsp"}, {"rbp"}, {"rsi"}, {"rdi"},
     {"r8"}, {"r9"}, {"r10"}, {"r11"}, {"r12"}, {"r13"}, {"r14"}, {"r15"}},
};
constexpr const RegisterName (&kGeneral32)[16] = kGeneralNames[3];
constexpr const RegisterName (&kGeneral64)[16] = kGeneralNames[4];
constexpr RegisterName kMmx[8] = {{"mm0"}, {"mm1"}, {"mm2"}, {"mm3"}, {"mm4"}, {"mm5"}, {"mm6"}, {"mm7"}};
constexpr RegisterName kXmm[16] = {{"xmm0"}, {"xmm1"}, {"xmm2"}, {"xmm3"}, {"xmm4"}, {"xmm5"}, {"xmm6"}, {"xmm7"},
                                  {"xmm8"}, {"xmm9"}, {"xmm10"}, {"xmm11"}, {"xmm12"}, {"xmm13"}, {"xmm14"}, {"xmm15"}};
constexpr RegisterName kSegment[8] = {{"es"}, {"cs"}, {"ss"}, {"ds"}, {"fs"}, {"gs"}, {"seg?"}, {"seg?"}};
constexpr RegisterName kControl[16] = {{"cr0"}, {"cr1"}, {"cr2"}, {"cr3"}, {"cr4"}, {"cr5"}, {"cr6"}, {"cr7"},
                                      {"cr8"}, {"cr9"}, {"cr10"}, {"cr11"}, {"cr12"}, {"cr13"}, {"cr14"}, {"cr15"}};
constexpr RegisterName kDebug[16] = {{"dr0"}, {"dr1"}, {"dr2"}, {"dr3"}, {"dr4"}, {"dr5"}, {"dr6"}, {"dr7"},
                                    {"dr8"}, {"dr9"}, {"dr10"}, {"dr11"}, {"dr12"}, {"dr13"}, {"dr14"}, {"dr15"}};
constexpr RegisterName kDebugAtt[16] = {{"db0"}, {"db1"}, {"db2"}, {"db3"}, {"db4"}, {"db5"}, {"db6"}, {"db7"},
                                       {"db8"}, {"db9"}, {"db10"}, {"db11"}, {"db12"}, {"db13"}, {"db14"}, {"db15"}};
// clang-format on

#if defined(__SSE2__)
// For each text length below 16, the mask of a 16-byte block that selects the text's bytes, so
// that a short text is placed into a field's first block with one table load and no compares.
struct TextMasks {
    alignas(16) char taken[16];
};
constexpr auto kShortTextMasks = [] {
    std::array<TextMasks, 16> masks{};
    for (size_t length = 0; length < masks.size(); ++length) {
        for (size_t i = 0; i < 16; ++i)
            masks[length].taken[i] = static_cast<char>(i < length ? -1 : 0);
    }
    return masks;
}();

// Rewrites the field's first 16 bytes as one store: the first `length` (below 16) bytes of
// `fresh`, then zeros. The rest of the field keeps the zeros of the record's reset: a field is
// written once per decode, or rewritten whole (see finish_rip_relative).
inline void place_short_text(char* field, __m128i fresh, size_t length) {
    const TextMasks& masks = kShortTextMasks[length];
    __m128i taken = _mm_load_si128(reinterpret_cast<const __m128i*>(masks.taken));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(field), _mm_and_si128(taken, fresh));
}
#endif

// Copies the text of a register name, then zeros to the end of the field's first block (the
// rest keeps the reset's zeros): the name's bytes are taken under a mask made from the stored
// length, without a branch on it. With SSE2 the field's first 16
// bytes are rewritten as one store, so that the text builder's 16-byte load of them is served
// from that store (a load that spans several pending stores waits until they reach the cache).
void copy_name(char* field, const RegisterName& name) {
#if defined(__SSE2__)
    // The name's eight bytes are read whole (its length in the last one); the mask takes only
    // the text.
    place_short_text(field, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&name)), name.length);
#else
    uint64_t name_word;
    std::memcpy(&name_word, &name, sizeof name_word);
    // name.length bytes, at most seven, as the constructor ensures.
    uint64_t mask = (uint64_t{1} << (8 * name.length)) - 1;
    uint64_t word = name_word & mask;
    std::memcpy(field, &word, sizeof word);
    std::memset(field + sizeof word, 0, 16 - sizeof word);
#endif
}

// Builds an operand text in a local buffer from pieces of known length (literals, padded
// register names, numbers formatted in place) and writes it into the field when done: the text
// with its terminating zero, cut to fit the field.
class OperandText {
public:
    // `buffer` is a local array of its own, apart from the builder, so that the compiler knows
    // the pieces stored into it leave the length alone and keeps the length in a register.
    OperandText(OperandRecord& op, char (&buffer)[96]) : text_(op.text), buffer_(buffer) {}
    ~OperandText() {
#if defined(__SSE2__)
        // Most address texts fit the field's first block, which is then the only one written.
        if (length_ < 16) {
            place_short_text(text_, _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer_)),
                             length_);
            return;
        }
#endif
        place_text(text_, buffer_, std::min(length_, sizeof(OperandRecord::text) - 1));
    }
    OperandText(const OperandText&) = delete;
    OperandText& operator=(const OperandText&) = delete;

    template <size_t N>
    void append(const char (&literal)[N]) {
        std::memcpy(buffer_ + length_, literal, N - 1);
        length_ += N - 1;
    }
    void append(const RegisterName& name) {
        std::memcpy(buffer_ + length_, &name, sizeof name);
        length_ += name.length;
    }
    void append_number(const DecoderState& s, NumberFormat format, uint64_t value) {
        length_ += static_cast<size_t>(format_number(s, buffer_ + length_, format, value));
    }

private:
    char (&text_)[32];
    // A sign, "0x", 16 digits and "h" with its zero, and the registers and marks of an
    // address: never more than about 60 characters.
    char (&buffer_)[96];
    size_t length_ = 0;
};

void set_register(OperandRecord& op, const RegisterName& name, uint32_t regclass, uint32_t bit,
                  uint32_t size) {
    copy_name(op.text, name);
    op.kind = OPERAND_REGISTER | regclass | bit;
    op.size = size;
}

// The names of the general registers of each width up to 64 bits, without and with a REX
// byte, and the bits of the register number that pick its register bit (ah..bh carry the bit
// of al..bl); no names for a width without general registers.
struct GeneralWidth {
    const RegisterName* names = nullptr;
    uint32_t bit_mask = 0;
};
constexpr auto kGeneralWidths = [] {
    std::array<std::array<GeneralWidth, 2>, 65> widths{};
    widths[8] = {{{kGeneralNames[0], 3}, {kGeneralNames[1], 15}}};
    widths[16] = {{{kGeneralNames[2], 15}, {kGeneralNames[2], 15}}};
    widths[32] = {{{kGeneralNames[3], 15}, {kGeneralNames[3], 15}}};
    widths[64] = {{{kGeneralNames[4], 15}, {kGeneralNames[4], 15}}};
    return widths;
}();

inline const GeneralWidth* general_width(uint32_t width, bool rex) {
    if (width > 64) return nullptr;
    const GeneralWidth& row = kGeneralWidths[width][rex ? 1 : 0];
    return row.names != nullptr ? &row : nullptr;
}

const RegisterName* general_register(uint32_t width, uint32_t n, bool rex) {
    const GeneralWidth* row = general_width(width, rex);
    return row != nullptr ? &row->names[n & 15] : nullptr;
}

// A general register of the current operand size; false when the size is none of 8 to 64.
bool set_general_register(const DecoderState& s, OperandRecord& op, uint32_t n, bool rex_table) {
    uint32_t width = s.operand_size;
    const GeneralWidth* row = general_width(width, rex_table);
    if (row == nullptr) return false;
    set_register(op, row->names[n & 15], REGCLASS_GENERAL, register_bit(n & row->bit_mask), width);
    return true;
}

const RegisterName& address_register_name(const DecoderState& s, uint32_t n) {
    return s.address_size == 64 ? kGeneral64[n & 15] : kGeneral32[n & 15];
}

// The text of every byte displacement, by the byte: Intel always writes the sign, AT&T only a
// minus; the magnitude in two digits with "h" after them or "0x" before. One table per syntax
// and number style (style_of_numbers), so that a byte displacement is one copy.
constexpr auto kByteDisplacements = [] {
    constexpr char kDigits[] = "0123456789ABCDEF";
    std::array<std::array<RegisterName, 256>, 4> tables{};
    for (size_t style = 0; style < tables.size(); ++style) {
        bool att = (style & 2) != 0;
        bool prefixed = (style & 1) != 0;
        for (size_t byte = 0; byte < 256; ++byte) {
            RegisterName& entry = tables[style][byte];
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
            entry.text[n++] = kDigits[magnitude >> 4];
            entry.text[n++] = kDigits[magnitude & 0xF];
            if (!prefixed) entry.text[n++] = 'h';
            entry.length = n;
        }
    }
    return tables;
}();

size_t style_of_numbers(const DecoderState& s) {
    return (s.is_att() ? 2 : 0) | (s.prefixed_numbers == OPTION_PREFIXED_NUMBERS ? 1 : 0);
}

// Sign and magnitude of a displacement: Intel always writes the sign, AT&T only a minus.
[[gnu::always_inline]] inline void append_displacement(const DecoderState& s, OperandText& text,
                                                       int64_t displacement, NumberFormat format) {
    if (format == NumberFormat::Hex2) {
        text.append(kByteDisplacements[style_of_numbers(s)][static_cast<uint8_t>(displacement)]);
        return;
    }
    if (displacement < 0) {
        text.append("-");
    } else if (!s.is_att()) {
        text.append("+");
    }
    uint64_t magnitude = displacement < 0 ? 0 - static_cast<uint64_t>(displacement)
                                          : static_cast<uint64_t>(displacement);
    text.append_number(s, format, magnitude);
}

// Reads the mod 1 / mod 2 displacement at `offset` (counted from the cursor); false when its
// bytes lie past the limit.
bool read_displacement(const DecoderState& s, uint32_t offset, bool sixteen_bit, int64_t& value,
                       NumberFormat& format) {
    if (s.modrm_mod == 1) {
        if (!check_bytes_available(s, static_cast<int32_t>(offset + 1))) return false;
        value = static_cast<int8_t>(read_u8(s, offset));
        format = NumberFormat::Hex2;
    } else if (sixteen_bit) {
        if (!check_bytes_available(s, static_cast<int32_t>(offset + 2))) return false;
        value = static_cast<int16_t>(read_u16(s, offset));
        format = NumberFormat::Hex8;
    } else {
        if (!check_bytes_available(s, static_cast<int32_t>(offset + 4))) return false;
        value = static_cast<int32_t>(read_u32(s, offset));
        format = NumberFormat::Hex8;
    }
    return true;
}

void register_form(DecoderState& s, OperandRecord& op) {
    s.memory_size_code = 0;
    uint32_t r = s.modrm_rm;
    uint32_t n = r + (s.rex_b ? 8 : 0);
    // A general register, the most frequent, after one test for both other classes.
    if ((s.mmx_operands | s.xmm_operands) == 0) {
        set_general_register(s, op, n, s.rex_present != 0);
    } else if (s.mmx_operands == 1) {
        set_register(op, kMmx[r], REGCLASS_MMX, register_bit(r), 64);
    } else {
        set_register(op, kXmm[n], REGCLASS_XMM, register_bit(n), 128);
    }
}

void sixteen_bit_form(DecoderState& s, OperandRecord& op) {
    static constexpr RegisterName kBases[8] = {{"bx+si"}, {"bx+di"}, {"bp+si"}, {"bp+di"},
                                               {"si"},    {"di"},    {"bp"},    {"bx"}};
    static constexpr uint32_t kBaseBits[8] = {0, 0, 0, 0, REG6, REG7, REG5, REG3};
    op.kind = OPERAND_MEMORY;
    char buffer[96];
    OperandText text(op, buffer);
    if (s.modrm_mod == 0 && s.modrm_rm == 6) {
        s.modrm_extra_length += 2;
        if (!check_bytes_available(s, 4)) return;
        uint16_t address = read_u16(s, 2);
        op.memory.displacement = address;
        text.append_number(s, NumberFormat::Hex4, address);
        return;
    }
    op.memory.base = kBaseBits[s.modrm_rm];
    int64_t displacement = 0;
    NumberFormat format = NumberFormat::Hex2;
    if (s.modrm_mod != 0) {
        if (!read_displacement(s, 2, true, displacement, format)) return;
        op.memory.displacement = displacement;
    }
    if (s.is_att()) {
        if (s.modrm_mod != 0) append_displacement(s, text, displacement, format);
        text.append("(%");
        text.append(kBases[s.modrm_rm]);
        text.append(")");
    } else {
        text.append(kBases[s.modrm_rm]);
        if (s.modrm_mod != 0) append_displacement(s, text, displacement, format);
    }
}

// mod 0, r/m 5: a 32-bit absolute address, or RIP-relative in 64-bit mode.
void direct_address_form(DecoderState& s, OperandRecord& op) {
    op.kind = OPERAND_MEMORY;
    s.modrm_extra_length += 4;
    if (!check_bytes_available(s, 6)) return;
    int32_t displacement = static_cast<int32_t>(read_u32(s, 2));
    op.memory.displacement = displacement;
    if (s.is_64bit()) {
        // The target needs the whole instruction length; the driver writes it at the end.
        s.rip_operand = &op;
        s.rip_displacement = displacement;
        return;
    }
    format_number(s, op.text, NumberFormat::Hex8, static_cast<uint32_t>(displacement));
}

void base_form(DecoderState& s, OperandRecord& op) {
    op.kind = OPERAND_MEMORY;
    uint32_t base = s.modrm_rm + (s.rex_b ? 8 : 0);
    op.memory.base = register_bit(base);
    int64_t displacement = 0;
    NumberFormat format = NumberFormat::Hex2;
    if (s.modrm_mod != 0) {
        if (!read_displacement(s, 2, false, displacement, format)) return;
        op.memory.displacement = displacement;
    }
    char buffer[96];
    OperandText text(op, buffer);
    if (s.is_att()) {
        if (s.modrm_mod != 0) append_displacement(s, text, displacement, format);
        text.append("(%");
        text.append(address_register_name(s, base));
        text.append(")");
    } else {
        text.append(address_register_name(s, base));
        if (s.modrm_mod != 0) append_displacement(s, text, displacement, format);
    }
}

// Base, index and scale of a scale-index-base byte. One function for the four scales (the scale
// only picks a table entry), called directly rather than through a table.
void sib_parts(DecoderState& s, OperandRecord& op, OperandText& text, uint8_t sib) {
    const uint32_t scale = sib >> 6;
    const uint32_t sib_index = (sib >> 3) & 7;
    const uint32_t sib_base = sib & 7;
    bool att = s.is_att();
    bool has_base = !(sib_base == 5 && s.modrm_mod == 0);
    if (!has_base) {
        s.modrm_extra_length += 4;
        if (!check_bytes_available(s, 7)) return;
        uint32_t address = read_u32(s, 3);
        op.memory.displacement = address;
        text.append_number(s, NumberFormat::Hex8, address);
    } else {
        uint32_t base = sib_base + (s.rex_b ? 8 : 0);
        if (att) text.append("(%");
        text.append(address_register_name(s, base));
        op.memory.base = register_bit(base);
    }
    bool has_index = !(sib_index == 4 && s.rex_x == 0);
    if (has_index) {
        uint32_t index = sib_index + (s.rex_x ? 8 : 0);
        if (!att) {
            text.append("+");
        } else if (has_base) {
            text.append(",%");
        } else {
            text.append("(,%");
        }
        text.append(address_register_name(s, index));
        op.memory.index = register_bit(index);
        static constexpr RegisterName kScaleAtt[4] = {{""}, {",2"}, {",4"}, {",8"}};
        static constexpr RegisterName kScaleIntel[4] = {{""}, {"*2"}, {"*4"}, {"*8"}};
        text.append(att ? kScaleAtt[scale] : kScaleIntel[scale]);
    }
    if (scale == 0 || has_index) op.memory.scale = 1u << scale;
    if (att && (has_base || has_index)) text.append(")");
}

void sib_form(DecoderState& s, OperandRecord& op) {
    op.kind = OPERAND_MEMORY;
    s.modrm_extra_length += 1;
    if (!check_bytes_available(s, 3)) return;
    uint8_t sib = read_u8(s, 2);
    int64_t displacement = 0;
    NumberFormat format = NumberFormat::Hex2;
    if (s.modrm_mod != 0) {
        if (!read_displacement(s, 3, false, displacement, format)) return;
        op.memory.displacement = displacement;
    }
    char buffer[96];
    OperandText text(op, buffer);
    if (s.is_att() && s.modrm_mod != 0) append_displacement(s, text, displacement, format);
    sib_parts(s, op, text, sib);
    if (!s.is_att() && s.modrm_mod != 0) append_displacement(s, text, displacement, format);
}

// A memory operand (mod 0 to 2). Plain tests rather than a table of operations: their
// branches follow the code's habits, where one indirect call per operand would often miss.
// Kept out of line, so that a register operand does not pay for the address forms' frame.
[[gnu::noinline]] void memory_form(DecoderState& s, OperandRecord& op, uint32_t mod, uint32_t rm) {
    // The displacement of mod 1 and mod 2: a byte, or as wide as the address size.
    bool sixteen_bit = s.address_size == 16;
    if (mod == 1) {
        s.modrm_extra_length = 1;
    } else if (mod == 2) {
        s.modrm_extra_length = sixteen_bit ? 2 : 4;
    }
    if (sixteen_bit) {
        sixteen_bit_form(s, op);
    } else if (rm == 4) {
        sib_form(s, op);
    } else if (mod == 0 && rm == 5) {
        direct_address_form(s, op);
    } else {
        base_form(s, op);
    }
}

}  // namespace

const char* general_register_name(uint32_t width, uint32_t n, bool rex) {
    const RegisterName* name = general_register(width, n, rex);
    return name != nullptr ? name->text : nullptr;
}

void set_general_register_text(OperandRecord& op, uint32_t width, uint32_t n, bool rex) {
    const RegisterName* name = general_register(width, n, rex);
    if (name != nullptr) copy_name(op.text, *name);
}

uint32_t byte_register_bit(uint32_t n, bool rex) { return register_bit(rex ? n : (n & 3)); }

// The SIB and displacement bytes are counted before they are confirmed: when the limit cuts the
// address off, the caller still moves over the whole encoding, and an immediate after it is
// looked for behind the address, never in it.
void decode_rm_operand(DecoderState& s, OperandRecord& operand) {
    s.modrm_extra_length = 0;
    if (!check_bytes_available(s, 2)) return;
    uint8_t modrm = read_u8(s, 1);
    uint32_t mod = modrm >> 6;
    uint32_t rm = modrm & 7;
    s.modrm_mod = mod;
    s.modrm_rm = rm;
    if (mod == 3) {
        register_form(s, operand);
    } else {
        memory_form(s, operand, mod, rm);
    }
}

void decode_reg_operand(DecoderState& s, OperandRecord& operand) {
    if (!check_bytes_available(s, 2)) return;
    uint8_t modrm = read_u8(s, 1);
    uint32_t n = ((modrm >> 3) & 7) + (s.rex_r ? 8 : 0);
    s.modrm_reg = n;
    // A general register, the most frequent, after one test for all other classes.
    if ((s.mmx_operands | s.segment_reg_operand | s.control_reg_operand | s.debug_reg_operand |
         s.xmm_operands) == 0) {
        set_general_register(s, operand, n, s.rex_present != 0);
    } else if (s.mmx_operands == 1) {
        // The encoding ignores REX.R for MMX registers: name and bit come from the low three bits.
        set_register(operand, kMmx[n & 7], REGCLASS_MMX, register_bit(n & 7), 64);
    } else if (s.segment_reg_operand == 1) {
        // Segment registers ignore REX.R as well.
        set_register(operand, kSegment[n & 7], REGCLASS_SEGMENT, register_bit(n & 7), 16);
    } else if (s.control_reg_operand == 1) {
        set_register(operand, kControl[n], REGCLASS_CONTROL, register_bit(n), 32);
    } else if (s.debug_reg_operand == 1) {
        set_register(operand, s.is_att() ? kDebugAtt[n] : kDebug[n], REGCLASS_DEBUG,
                     register_bit(n), 32);
    } else {
        set_register(operand, kXmm[n], REGCLASS_XMM, register_bit(n), 128);
    }
}

}  // namespace vorlane
