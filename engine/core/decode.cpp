// The decode pass: prefixes, escapes, the generated rows of the opcode byte, then ModRM, SIB,
// displacement and immediates, and the operands as the row's specs describe them.
#include "core/decode.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/tables.h"

namespace vorlane::core {

namespace {

#include "generated/tables.inc"

constexpr size_t kMaxLength = 15;

// ---- Prefixes -------------------------------------------------------------------------------

enum PrefixGroup : uint8_t {
    kNotPrefix,
    kLock,
    kRepeat,
    kSegment,
    kOperandSize,
    kAddressSize,
    kRex,  // 40-4F in 64-bit mode (kPrefixGroups only)
};

constexpr PrefixGroup prefix_group(uint8_t b) {
    switch (b) {
        case 0xF0: return kLock;
        case 0xF2:
        case 0xF3: return kRepeat;
        case 0x26:
        case 0x2E:
        case 0x36:
        case 0x3E:
        case 0x64:
        case 0x65: return kSegment;
        case 0x66: return kOperandSize;
        case 0x67: return kAddressSize;
        default: return kNotPrefix;
    }
}

// Segment register number (es cs ss ds fs gs) of an override byte.
constexpr uint8_t segment_of(uint8_t b) {
    switch (b) {
        case 0x26: return 0;
        case 0x2E: return 1;
        case 0x36: return 2;
        case 0x3E: return 3;
        case 0x64: return 4;
        default: return 5;
    }
}

// The precedence of an override among several (0 first): the one ranked first applies.
constexpr int segment_rank(uint8_t b) {
    switch (b) {
        case 0x64: return 0;
        case 0x65: return 1;
        case 0x2E: return 2;
        case 0x26: return 3;
        case 0x36: return 4;
        default: return 5;
    }
}

// What the prefix loop found, before the row is known.
struct PrefixState {
    int last_segment = -1;  // index in out.prefixes of the override that counts (segment_rank)
    int last_repeat = -1;   // index of the last F2 or F3
    int operand_size = -1;  // index of the last 66
    int address_size = -1;  // index of the last 67
    int lock = -1;
    int rex = -1;  // index of the REX byte that counts (directly before the opcode)
    int last_f2 = -1, last_f3 = -1;
    // REX.W of any REX byte after the last legacy prefix: the table keeps the operand size of
    // an earlier REX.W when a later REX byte clears W (48 40 01 D8 is add rax, rbx).
    bool rex_w = false;
    uint8_t rex_byte = 0;  // the REX byte at p.rex, 0 for none (no REX byte is 0)
    bool any = false;      // out.prefix_count != 0, known to be false where the state is constant
};

// ---- Sizes ----------------------------------------------------------------------------------

// The byte that the cursor may read, or the status that stops the pass: NeedMore when the
// limit cuts the instruction off, TooLong when it would pass 15 bytes.
struct Cursor {
    const uint8_t* bytes;
    size_t limit;
    size_t pos = 0;

    bool has(size_t n) const { return pos + n <= limit; }
    // The n bytes at pos + offset, little-endian. Each usual width has its own fixed-size loop,
    // which the compiler turns into one load where the host allows it.
    uint64_t read(size_t offset, size_t n) const {
        const uint8_t* at = bytes + pos + offset;
        switch (n) {
            case 1: return at[0];
            case 2: return read_fixed<2>(at);
            case 4: return read_fixed<4>(at);
            case 8: return read_fixed<8>(at);
            default: {
                uint64_t v = 0;
                for (size_t i = 0; i < n; ++i) v |= uint64_t{at[i]} << (8 * i);
                return v;
            }
        }
    }
    template <size_t N>
    static uint64_t read_fixed(const uint8_t* at) {
        uint64_t v = 0;
        for (size_t i = 0; i < N; ++i) v |= uint64_t{at[i]} << (8 * i);
        return v;
    }
};

// Stops the pass at `cur` for want of bytes: TooLong when the instruction runs past 15 bytes
// (`needed`, the whole length when known, exceeds it, or else even the shortest completion
// does: `shortest`, at least one byte past the cursor), else NeedMore, with `needed` (0: not
// known yet) and the bytes read in out.length.
DecodeStatus cut_off(DecodedInstruction& out, const Cursor& cur, size_t needed,
                     size_t shortest = 0) {
    if (shortest < cur.pos + 1) shortest = cur.pos + 1;
    bool too_long = needed != 0 ? needed > kMaxLength : shortest > kMaxLength;
    out.status = too_long ? DecodeStatus::TooLong : DecodeStatus::NeedMore;
    out.needed = too_long ? 0 : static_cast<uint8_t>(needed);
    out.length = static_cast<uint8_t>(cur.pos < cur.limit ? cur.pos : cur.limit);
    return out.status;
}

constexpr RegisterClass gpr_class(uint32_t bits) {
    switch (bits) {
        case 8: return RegisterClass::Gpr8;
        case 16: return RegisterClass::Gpr16;
        case 32: return RegisterClass::Gpr32;
        default: return RegisterClass::Gpr64;
    }
}

// A general register of `bits` from an encoding's number (0-15); without any REX byte numbers
// 4-7 of the byte registers are ah ch dh bh.
Register gpr(uint32_t bits, uint32_t n, bool rex) {
    if (bits == 8 && !rex && n >= 4 && n < 8) {
        return {RegisterClass::Gpr8High, static_cast<uint8_t>(n)};
    }
    return {gpr_class(bits), static_cast<uint8_t>(n)};
}

// Bits of an operand of `type` at the effective sizes and vector length (128 outside VEX).
constexpr uint16_t type_bits(OperandType type, uint32_t osz, uint32_t mode, uint32_t vl = 128) {
    switch (type) {
        case OperandType::Tb:
        case OperandType::Tbs: return 8;
        case OperandType::Tw:
        case OperandType::Twi: return 16;
        case OperandType::Td:
        case OperandType::Tdv:
        case OperandType::Tss:
        case OperandType::Tfs:
        case OperandType::Tdi: return 32;
        case OperandType::Tq:
        case OperandType::Tsd:
        case OperandType::Tpi:
        case OperandType::Tfd:
        case OperandType::Tqi: return 64;
        case OperandType::Tdq: return 128;
        case OperandType::Tps:
        case OperandType::Tpd:
        case OperandType::Tx: return static_cast<uint16_t>(vl);
        case OperandType::Tft:
        case OperandType::Tbcd: return 80;
        case OperandType::Tv: return static_cast<uint16_t>(osz);
        case OperandType::Tz:
        case OperandType::Tzs: return osz == 16 ? 16 : 32;
        case OperandType::Ty: return osz == 64 ? 64 : 32;
        case OperandType::Tp: return osz == 16 ? 32 : osz == 32 ? 48 : 80;
        case OperandType::Ts: return mode == 64 ? 80 : 48;
        case OperandType::Ta: return osz == 16 ? 32 : 64;
        case OperandType::Tbit: return 1;
        case OperandType::Tfw: return 48;
        case OperandType::Tfpstate: return 864;
        case OperandType::Tfxstate: return 512;
        case OperandType::Tqq: return 256;
        case OperandType::Tx2: return static_cast<uint16_t>(vl / 2);
        case OperandType::Tx4: return static_cast<uint16_t>(vl / 4);
        case OperandType::Tx8: return static_cast<uint16_t>(vl / 8);
        case OperandType::Tkb: return 8;
        case OperandType::Tkw: return 16;
        case OperandType::Tkd:
        case OperandType::Tvld: return 32;
        case OperandType::Tkq:
        case OperandType::Tvlq:
        case OperandType::Tvxq: return 64;
        case OperandType::Tt: return 8192;
        case OperandType::Tzz: return 512;
        default: return 0;
    }
}

// The classes of sizes that decide type_bits: each vector length (128, 256, 512 bits), mode
// (64 or another) and operand size (16, 32, 64) numbered 0-17 (kOperandHeads).
constexpr size_t type_bits_class(uint32_t vl, uint32_t mode, uint32_t osz) {
    return ((vl >> 8) * 2 + (mode == 64 ? 1 : 0)) * 3 + (osz >> 5);
}

// Bytes of an immediate of `type` (I, J).
constexpr uint8_t immediate_bytes(OperandType type, uint32_t osz) {
    switch (type) {
        case OperandType::Tb:
        case OperandType::Tbs: return 1;
        case OperandType::Tw: return 2;
        case OperandType::Td: return 4;
        case OperandType::Tq: return 8;
        case OperandType::Tz:
        case OperandType::Tzs: return osz == 16 ? 2 : 4;
        case OperandType::Tv: return static_cast<uint8_t>(osz / 8);
        default: return 0;
    }
}

int64_t sign_extend(uint64_t v, uint32_t bytes) {
    switch (bytes) {
        case 1: return static_cast<int8_t>(v);
        case 2: return static_cast<int16_t>(v);
        case 4: return static_cast<int32_t>(v);
        default: return static_cast<int64_t>(v);
    }
}

// ---- Row selection --------------------------------------------------------------------------

struct Sizes {
    uint32_t operand;
    uint32_t address;
};

// The effective sizes under `row`: a 66 that is the row's mandatory prefix changes nothing.
[[gnu::always_inline]] inline Sizes sizes_for(const EncodingRow& row, uint32_t mode, bool has66,
                                              bool has67, bool rex_w) {
    bool size_prefix = has66 && row.prefix != static_cast<uint8_t>(MandatoryPrefix::P66);
    // 16 and 32 swap as 48 - size.
    const uint32_t plain = mode == 16 ? 16 : 32;
    uint32_t osz = size_prefix ? 48 - plain : plain;
    uint32_t asz = has67 ? 48 - plain : plain;
    if (mode == 64) [[unlikely]] {
        if (rex_w || (row.attributes & kAttributeF64) != 0) {
            osz = 64;
        } else if ((row.attributes & kAttributeD64) != 0) {
            osz = size_prefix ? 16 : 64;
        }
        asz = has67 ? 32 : 64;
    }
    return {osz, asz};
}

[[gnu::always_inline]] constexpr bool row_matches(const EncodingRow& row, uint32_t mode,
                                                  uint8_t modrm, bool has_modrm, const Sizes& sizes,
                                                  uint8_t rex, bool has_f3) {
    uint32_t f = row.filters;
    if (f == 0 && row.modrm_mask == 0) return true;
    if ((f & kFilteri64) && mode == 64) return false;
    if ((f & kFiltero64mode) && mode != 64) return false;
    if ((f & kFilterm16) && mode != 16) return false;
    if (has_modrm) {
        bool reg_form = (modrm >> 6) == 3;
        if ((f & kFiltermem) && reg_form) return false;
        if ((f & kFilterreg) && !reg_form) return false;
        if ((modrm & row.modrm_mask) != row.modrm_value) return false;
    }
    if ((f & kFilterW0) && (rex & 8)) return false;
    if ((f & kFilterW1) && !(rex & 8)) return false;
    if ((f & kFilternorexb) && (rex & 1)) return false;
    if ((f & kFilterf3) && !has_f3) return false;
    if ((f & kFilterrexb) && !(rex & 1)) return false;
    constexpr uint16_t kOperandFilters = kFiltero16 | kFiltero32 | kFiltero64;
    if (f & kOperandFilters) {
        uint16_t want = sizes.operand == 16   ? kFiltero16
                        : sizes.operand == 32 ? kFiltero32
                                              : kFiltero64;
        if (!(f & want)) return false;
    }
    constexpr uint16_t kAddressFilters = kFiltera16 | kFiltera32 | kFiltera64;
    if (f & kAddressFilters) {
        uint16_t want = sizes.address == 16   ? kFiltera16
                        : sizes.address == 32 ? kFiltera32
                                              : kFiltera64;
        if (!(f & want)) return false;
    }
    return true;
}

// ---- Operands -------------------------------------------------------------------------------

struct OperandHead;

// What the operand fill needs of the instruction beyond the row.
struct Context {
    uint32_t mode;
    uint32_t osz, asz;
    uint8_t rex;  // 0 when none counts
    bool any_rex;
    uint8_t modrm;
    int segment_override;  // segment number, or -1
    uint32_t vl;           // vector length in bits: 128, or 256 under VEX.L = 1
    uint8_t vvvv;          // VEX.vvvv, not inverted (the bits the mode counts), else 0
    bool vex;
    const OperandHead* heads = nullptr;  // the row of kOperandHeads for osz, mode and vl
};

Register address_register(const Context& c, uint32_t n) {
    return {c.asz == 64   ? RegisterClass::Gpr64
            : c.asz == 32 ? RegisterClass::Gpr32
                          : RegisterClass::Gpr16,
            static_cast<uint8_t>(n)};
}

constexpr uint8_t kEs = 0, kSs = 2, kDs = 3;

// The segment of a memory operand: the override that counts, else `standard`.
void set_segment(Memory& m, uint8_t standard, const Context& c) {
    m.segment = {RegisterClass::Segment, standard};
    if (c.segment_override >= 0) {
        m.segment.number = static_cast<uint8_t>(c.segment_override);
        m.segment_overridden = true;
    }
}

// The ModRM memory operand's addressing (segment, base, index, scale, displacement) from the
// bytes after the ModRM byte, at cursor.pos on entry and behind them on return. When the limit
// cuts them off, what they give up to the limit is filled and `complete` is false; `end` is
// where the displacement ends (0 while the SIB byte that decides it is missing).
struct MemoryRead {
    bool complete;
    size_t end;
};

MemoryRead read_memory(const Context& c, Cursor& cur, Memory& m, DecodedInstruction& out) {
    uint32_t mod = c.modrm >> 6, rm = c.modrm & 7;
    bool stack_segment = false;
    size_t disp_bytes = 0;
    MemoryRead result{true, 0};
    if (c.asz == 16) {
        static constexpr uint8_t kBase[8] = {3, 3, 5, 5, 6, 7, 5, 3};
        static constexpr int8_t kIndex[8] = {6, 7, 6, 7, -1, -1, -1, -1};
        if (mod == 0 && rm == 6) {
            disp_bytes = 2;
        } else {
            m.base = {RegisterClass::Gpr16, kBase[rm]};
            if (kIndex[rm] >= 0) {
                m.index = {RegisterClass::Gpr16, static_cast<uint8_t>(kIndex[rm])};
                m.scale = 1;
            }
            // bp alone is reached through ss; bp+si and bp+di through ds, as the table has them
            // in 32-bit mode, and through ss as the processor has them in 16-bit mode.
            stack_segment = rm == 6 || (c.mode == 16 && (rm == 2 || rm == 3));
            disp_bytes = mod == 1 ? 1 : mod == 2 ? 2 : 0;
        }
    } else {
        uint32_t base = rm;
        bool has_base = true;
        if (rm == 4) {
            if (!cur.has(1)) {
                // Without the SIB byte the displacement is known after mod 1 or 2 only (a
                // base of 5 gives mod 0 one).
                result.complete = false;
                has_base = false;
                if (mod != 0) result.end = cur.pos + 1 + (mod == 1 ? 1 : 4);
            } else {
                uint8_t sib = static_cast<uint8_t>(cur.read(0, 1));
                cur.pos += 1;
                out.sib = sib;
                out.has_sib = true;
                uint32_t index = ((sib >> 3) & 7) | ((c.rex & 2) ? 8 : 0);
                if (index != 4) {
                    m.index = address_register(c, index);
                    m.scale = static_cast<uint8_t>(1u << (sib >> 6));
                }
                base = sib & 7;
                if (base == 5 && mod == 0) {
                    has_base = false;
                    disp_bytes = 4;
                }
            }
        } else if (rm == 5 && mod == 0) {
            has_base = false;
            disp_bytes = 4;
            m.rip_relative = c.mode == 64;
        }
        if (has_base) {
            base |= (c.rex & 1) ? 8 : 0;
            m.base = address_register(c, base);
            stack_segment = base == 4 || base == 5;
            disp_bytes = mod == 1 ? 1 : mod == 2 ? 4 : 0;
        }
        if (m.rip_relative) m.base = {RegisterClass::IP, 0};
    }
    set_segment(m, stack_segment ? kSs : kDs, c);
    m.displacement_size = static_cast<uint8_t>(disp_bytes);
    if (!result.complete) return result;
    result.end = cur.pos + disp_bytes;
    if (!cur.has(disp_bytes)) {
        result.complete = false;
        return result;
    }
    if (disp_bytes != 0) m.displacement = sign_extend(cur.read(0, disp_bytes), disp_bytes);
    cur.pos += disp_bytes;
    if (!m.base.present() && !m.index.present()) {
        uint64_t mask = c.asz == 64 ? ~uint64_t{0} : c.asz == 32 ? 0xFFFFFFFFu : 0xFFFFu;
        m.address = static_cast<uint64_t>(m.displacement) & mask;
    }
    return result;
}

// A register of `method` from a ModRM field or the opcode (number with its REX bit).
Register modrm_register(OperandMethod method, uint32_t bits, uint32_t n, const Context& c) {
    switch (method) {
        case OperandMethod::C: return {RegisterClass::Control, static_cast<uint8_t>(n)};
        case OperandMethod::D: return {RegisterClass::Debug, static_cast<uint8_t>(n)};
        case OperandMethod::T: return {RegisterClass::Test, static_cast<uint8_t>(n & 7)};
        case OperandMethod::S: return {RegisterClass::Segment, static_cast<uint8_t>(n & 7)};
        case OperandMethod::N:
        case OperandMethod::P:
        case OperandMethod::Q: return {RegisterClass::Mmx, static_cast<uint8_t>(n & 7)};
        case OperandMethod::U:
        case OperandMethod::V:
        case OperandMethod::W: return {RegisterClass::Xmm, static_cast<uint8_t>(n)};
        default: return gpr(bits, n & 15, c.any_rex);
    }
}

// Bits of an r/m operand in its register form: the whole MMX or XMM register (the type sizes
// only the memory form, as the table has it), the operand size for a far pointer's register
// (les, lds), else the type's.
uint16_t register_form_bits(const OperandSpec& spec, uint16_t bits, const Context& c) {
    switch (spec.method) {
        case OperandMethod::N:
        case OperandMethod::Q: return 64;
        case OperandMethod::U:
        case OperandMethod::W: return 128;
        default: return spec.type == OperandType::Tp ? static_cast<uint16_t>(c.osz) : bits;
    }
}

constexpr bool rm_is_register(OperandMethod m) {
    switch (m) {
        case OperandMethod::E:
        case OperandMethod::M:
        case OperandMethod::N:
        case OperandMethod::Q:
        case OperandMethod::R:
        case OperandMethod::U:
        case OperandMethod::W: return true;
        default: return false;
    }
}

// Bytes that the row's immediates take (I, J, A, O), for the length known before they are read.
constexpr size_t immediates_length(const EncodingRow& row, const Context& c) {
    size_t n = row.skip;
    for (int i = 0; i < row.operand_count; ++i) {
        const OperandSpec& spec = row.operands[i];
        switch (spec.method) {
            case OperandMethod::I:
            case OperandMethod::J: n += immediate_bytes(spec.type, c.osz); break;
            case OperandMethod::L: n += 1; break;
            case OperandMethod::A: n += (c.osz == 16 ? 2 : 4) + 2; break;
            case OperandMethod::O: n += c.asz / 8; break;
            default: break;
        }
    }
    return n;
}

// What the decode pass would otherwise work out from a row's operand specs on every decode,
// worked out at compile time: the bytes of its immediates at operand size 16, 32 and 64 (a row
// with an offset operand, whose bytes follow the address size, counts them as it decodes), and
// which of its operands is the ModRM byte's r/m operand (no row has two); and the fields of
// the decoded instruction that come from the row alone, laid out as they stand there from
// mnemonic to implicit_registers, copied in one block.
struct RowHead {
    Mnemonic mnemonic = Mnemonic::Invalid;
    IsaExtension isa = IsaExtension::None;
    uint32_t category = 0;
    uint32_t attributes = 0;
    int32_t branch_kind = 0;
    uint8_t flags[12] = {};
    uint16_t implicit_registers = 0;
};

#define VORLANE_SAME_PLACE(field)             \
    static_assert(offsetof(RowHead, field) == \
                  offsetof(DecodedInstruction, field) - offsetof(DecodedInstruction, mnemonic))
VORLANE_SAME_PLACE(isa);
VORLANE_SAME_PLACE(category);
VORLANE_SAME_PLACE(attributes);
VORLANE_SAME_PLACE(branch_kind);
VORLANE_SAME_PLACE(flags);
VORLANE_SAME_PLACE(implicit_registers);
#undef VORLANE_SAME_PLACE
constexpr size_t kRowHeadBytes = offsetof(RowHead, implicit_registers) + 2;

struct RowFactsFields {
    RowHead head;
    uint8_t immediates[3] = {};
    bool by_address_size = false;
    int8_t rm_operand = -1;
    uint8_t rm_slot = 0;       // rm_operand, 0 without one
    bool mod_ignored = false;  // kAttributeModIgnored
    bool memory_form = false;  // an r/m operand that mod 0-2 makes a memory operand
};

// Padded to a row's size: a row's facts then lie as many bytes into kRowFacts as the row lies
// into kEncodingRows, reached from its address without a division by the row size.
struct RowFacts : RowFactsFields {
    uint8_t padding[sizeof(EncodingRow) - sizeof(RowFactsFields)] = {};
};
static_assert(sizeof(RowFacts) == sizeof(EncodingRow));

constexpr auto kRowFacts = [] {
    std::array<RowFacts, std::size(kEncodingRows)> facts{};
    for (size_t r = 0; r < facts.size(); ++r) {
        const EncodingRow& row = kEncodingRows[r];
        RowHead& head = facts[r].head;
        head.mnemonic = row.mnemonic;
        head.isa = row.isa;
        head.category = row.category;
        head.attributes = row.attributes;
        head.branch_kind = row.branch_kind;
        for (int k = 0; k < 11; ++k) head.flags[k] = kFlagRows[row.flag_row][k];
        head.implicit_registers = row.implicit;
        for (uint32_t k = 0; k < 3; ++k) {
            Context c{};
            c.osz = 16u << k;
            c.asz = 32;
            facts[r].immediates[k] = static_cast<uint8_t>(immediates_length(row, c));
        }
        for (int i = 0; i < row.operand_count; ++i) {
            facts[r].by_address_size |= row.operands[i].method == OperandMethod::O;
            if (rm_is_register(row.operands[i].method))
                facts[r].rm_operand = static_cast<int8_t>(i);
        }
        facts[r].rm_slot = static_cast<uint8_t>(facts[r].rm_operand >= 0 ? facts[r].rm_operand : 0);
        facts[r].mod_ignored = (row.attributes & kAttributeModIgnored) != 0;
        facts[r].memory_form = facts[r].rm_operand >= 0 && !facts[r].mod_ignored;
    }
    return facts;
}();

const RowFacts& facts_of(const EncodingRow& row) {
    const auto offset = reinterpret_cast<const unsigned char*>(&row) -
                        reinterpret_cast<const unsigned char*>(kEncodingRows);
    return *reinterpret_cast<const RowFacts*>(
        reinterpret_cast<const unsigned char*>(kRowFacts.data()) + offset);
}

// The immediates' bytes of `row` (its `facts`) at the sizes of `c`.
[[gnu::always_inline]] inline size_t row_immediates(const EncodingRow& row, const RowFacts& facts,
                                                    const Context& c) {
    if (facts.by_address_size) [[unlikely]] {
        return immediates_length(row, c);
    }
    return facts.immediates[c.osz >> 5];
}

// Writes an operand's immediate as encoded and the value used: sign-extended from
// immediate_size where immediate_signed says so (both set before). Every fill that writes an
// immediate writes it here, so that no value is left out.
void set_immediate(Operand& op, uint64_t v) {
    op.immediate = v;
    op.immediate_value =
        op.immediate_signed ? sign_extend(v, op.immediate_size) : static_cast<int64_t>(v);
}

// The implicit memory operands: the stack slot (K), DS:rSI (X), ES:rDI (Y).
void implicit_memory(const OperandSpec& spec, const Context& c, Operand& op) {
    op.kind = OperandKind::Memory;
    Memory& m = op.memory;
    switch (spec.method) {
        case OperandMethod::K:
            m.segment = {RegisterClass::Segment, kSs};
            m.base = {c.mode == 64   ? RegisterClass::Gpr64
                      : c.mode == 32 ? RegisterClass::Gpr32
                                     : RegisterClass::Gpr16,
                      4};
            break;
        case OperandMethod::X:
            m.base = address_register(c, 6);
            set_segment(m, kDs, c);
            break;
        default:
            m.base = address_register(c, 7);
            m.segment = {RegisterClass::Segment, kEs};
            break;
    }
}

// The mandatory prefixes one decode tries: F2, F3, 66 and none.
constexpr int kWanted = 4;

// Marks the byte of a mandatory prefix (66, F2 or F3; the last of its kind) mandatory.
void mark_mandatory(MandatoryPrefix prefix, const PrefixState& p, DecodedInstruction& out) {
    int index = prefix == MandatoryPrefix::P66   ? p.operand_size
                : prefix == MandatoryPrefix::PF3 ? p.last_f3
                : prefix == MandatoryPrefix::PF2 ? p.last_f2
                                                 : -1;
    if (index >= 0) out.prefixes[index].fate = PrefixFate::Mandatory;
}

// An invalid encoding of an opcode with mandatory-prefix rows: when only mod keeps a row of
// the prefix that chooses (the first of `wanted` that a row with this reg field takes) from
// matching, that prefix is marked mandatory all the same, as the table's variant was chosen
// before its operands were refused.
void mark_chosen_prefix(const OpcodeSlot& slot, const MandatoryPrefix (&wanted)[kWanted],
                        const PrefixState& p, uint8_t modrm, DecodedInstruction& out) {
    for (int w = 0; w < kWanted && wanted[w] != MandatoryPrefix::None; ++w) {
        for (uint32_t i = 0; i < slot.count; ++i) {
            const EncodingRow& r = kEncodingRows[slot.first + i];
            if (static_cast<MandatoryPrefix>(r.prefix) != wanted[w] ||
                (modrm & r.modrm_mask) != r.modrm_value) {
                continue;
            }
            mark_mandatory(wanted[w], p, out);
            return;
        }
    }
}

// What the operands of one instruction are filled from.
struct Fill {
    const EncodingRow& row;
    const Context& c;
    uint64_t address;
    // The REX (and VEX) bits above the ModRM reg and r/m fields. The fields themselves are
    // read back from out.modrm where an operand needs them: a load there costs what keeping
    // them across the operand loop cost, and most operands do not look at them.
    uint32_t reg_high, rm_high;
    bool modrm_cut, reg_form, memory_cut;
    size_t total;  // the whole length, 0 while unknown

    // ModRM reg and r/m with their REX bits.
    uint32_t reg_number(uint8_t modrm) const { return ((modrm >> 3) & 7u) | reg_high; }
    uint32_t rm_number(uint8_t modrm) const { return (modrm & 7u) | rm_high; }
};

// ---- VEX operands ---------------------------------------------------------------------------

// The register a VEX operand of `type` names: a mask register for a mask type, a tile for t,
// a ymm register at 256 bits, else an xmm register.
Register vector_register(OperandType type, uint32_t bits, uint32_t n) {
    switch (type) {
        case OperandType::Tkb:
        case OperandType::Tkw:
        case OperandType::Tkd:
        case OperandType::Tkq: return {RegisterClass::Mask, static_cast<uint8_t>(n & 7)};
        case OperandType::Tt: return {RegisterClass::Tile, static_cast<uint8_t>(n & 7)};
        default:
            return {bits == 512   ? RegisterClass::Zmm
                    : bits == 256 ? RegisterClass::Ymm
                                  : RegisterClass::Xmm,
                    static_cast<uint8_t>(n)};
    }
}

// Bits of a VEX r/m operand in its register form: a whole xmm register below 256 bits (the
// type sizes the memory form), else the type's.
uint16_t vector_register_bits(OperandType type, uint16_t bits) {
    switch (type) {
        case OperandType::Tkb:
        case OperandType::Tkw:
        case OperandType::Tkd:
        case OperandType::Tkq:
        case OperandType::Tt: return bits;
        default: return bits >= 256 ? bits : 128;
    }
}

bool is_vsib(OperandType type) {
    return type == OperandType::Tvld || type == OperandType::Tvlq || type == OperandType::Tvxq;
}

// The vector index of a VSIB operand in `m`: SIB.index with VEX.X (and EVEX.V' as `high`, 16),
// a register of the vector length by the type (vxq: half of it, at least xmm), and the scale
// even for index 4. False when the row has a VSIB operand and the address has no SIB byte (no
// VSIB without one, nor with 16-bit addressing).
[[gnu::noinline]] bool vsib_index(const EncodingRow& row, const Context& c,
                                  const DecodedInstruction& out, Memory& m, uint8_t high) {
    for (int i = 0; i < row.operand_count; ++i) {
        OperandType type = row.operands[i].type;
        if (!is_vsib(type)) continue;
        if (!out.has_sib || c.asz == 16) return false;
        const uint32_t bits = type == OperandType::Tvxq ? c.vl / 2 : c.vl;
        m.index = {bits >= 512   ? RegisterClass::Zmm
                   : bits == 256 ? RegisterClass::Ymm
                                 : RegisterClass::Xmm,
                   static_cast<uint8_t>(((out.sib >> 3) & 7) | ((c.rex & 2) ? 8 : 0) | high)};
        m.scale = static_cast<uint8_t>(1u << (out.sib >> 6));
    }
    return true;
}

// What vex_operand did with an operand.
enum class VexFill : uint8_t { Common, Filled, Refused };

bool mask_or_tile(OperandType type) {
    switch (type) {
        case OperandType::Tkb:
        case OperandType::Tkw:
        case OperandType::Tkd:
        case OperandType::Tkq:
        case OperandType::Tt: return true;
        default: return false;
    }
}

// The operands that VEX adds or names otherwise: H and B from vvvv, L from the is4 byte and
// the zeroing bits after it, V and the register form of U and W in the class of their type.
// Common: the common fill applies; Refused: a mask or tile register past 7 (VEX.R, VEX.B or
// vvvv's fourth bit set), which the processor refuses.
[[gnu::noinline]] VexFill vex_operand(const OperandSpec& spec, const Fill& f, Cursor& cur,
                                      Operand& op) {
    const Context& c = f.c;
    switch (spec.method) {
        case OperandMethod::H:
            if (mask_or_tile(spec.type) && c.vvvv > 7) return VexFill::Refused;
            op.kind = OperandKind::Register;
            op.size = vector_register_bits(spec.type, op.size);
            op.reg = vector_register(spec.type, op.size, c.vvvv);
            return VexFill::Filled;
        case OperandMethod::B:
            op.kind = OperandKind::Register;
            op.reg = gpr(op.size, c.vvvv, false);
            return VexFill::Filled;
        case OperandMethod::I:
            if (spec.type != OperandType::Tm2z) return VexFill::Common;
            op.kind = OperandKind::Immediate;
            op.immediate_size = 1;
            op.size = 8;
            op.cut = f.memory_cut || cur.pos == 0 || cur.pos > cur.limit;
            if (!op.cut) set_immediate(op, cur.bytes[cur.pos - 1] & 15);
            return VexFill::Filled;
        case OperandMethod::L:
            op.kind = OperandKind::Register;
            op.size = vector_register_bits(spec.type, op.size);
            op.cut = f.memory_cut || !cur.has(1);
            if (!op.cut) {
                uint32_t is4 = cur.bytes[cur.pos] >> 4;
                op.reg = vector_register(spec.type, op.size, c.mode == 64 ? is4 : is4 & 7);
            }
            cur.pos += 1;
            return VexFill::Filled;
        case OperandMethod::V:
            if (f.modrm_cut) return VexFill::Common;
            if (mask_or_tile(spec.type) && f.reg_number(c.modrm) > 7) return VexFill::Refused;
            op.kind = OperandKind::Register;
            op.reg = vector_register(spec.type, op.size, f.reg_number(c.modrm));
            return VexFill::Filled;
        case OperandMethod::U:
        case OperandMethod::W:
            if (f.modrm_cut || !f.reg_form) return VexFill::Common;
            if (mask_or_tile(spec.type) && f.rm_number(c.modrm) > 7) return VexFill::Refused;
            op.kind = OperandKind::Register;
            op.size = vector_register_bits(spec.type, op.size);
            op.reg = vector_register(spec.type, op.size, f.rm_number(c.modrm));
            return VexFill::Filled;
        default: return VexFill::Common;
    }
}

// The ways of filling an operand, each method's in kOperandFills: numbered densely, so that the
// fill's switch is one jump through a table rather than a search among the methods.
enum class OperandFill : uint8_t {
    Nothing,
    RmOperand,       // E M N Q R U W: the ModRM r/m operand
    RegOperand,      // C D G P S T V: the ModRM reg operand
    OpcodeRegister,  // Z
    Gpr,
    GprPair,
    GprAddress,
    GprSet,
    GprMask,
    Control,
    SystemTable,
    Mxcsr,
    X87Status,
    SimdState,
    Segment,
    X87,
    X87Low,
    Flags,  // F
    One,
    X87Constant,
    ImplicitMemory,  // K X Y
    Offset,          // O
    Immediate,       // I
    Relative,        // J
    FarPointer,      // A
};

constexpr OperandFill operand_fill(OperandMethod m) {
    using enum OperandMethod;
    switch (m) {
        case E:
        case M:
        case N:
        case Q:
        case R:
        case U:
        case W: return OperandFill::RmOperand;
        case C:
        case D:
        case G:
        case P:
        case S:
        case T:
        case V: return OperandFill::RegOperand;
        case Z: return OperandFill::OpcodeRegister;
        case OperandMethod::Gpr: return OperandFill::Gpr;
        case OperandMethod::GprPair: return OperandFill::GprPair;
        case OperandMethod::GprAddress: return OperandFill::GprAddress;
        case OperandMethod::GprSet: return OperandFill::GprSet;
        case OperandMethod::GprMask: return OperandFill::GprMask;
        case OperandMethod::Control: return OperandFill::Control;
        case OperandMethod::SystemTable: return OperandFill::SystemTable;
        case OperandMethod::Mxcsr: return OperandFill::Mxcsr;
        case OperandMethod::X87Status: return OperandFill::X87Status;
        case OperandMethod::SimdState: return OperandFill::SimdState;
        case OperandMethod::Segment: return OperandFill::Segment;
        case OperandMethod::X87: return OperandFill::X87;
        case OperandMethod::X87Low: return OperandFill::X87Low;
        case F: return OperandFill::Flags;
        case OperandMethod::One: return OperandFill::One;
        case OperandMethod::X87Constant: return OperandFill::X87Constant;
        case K:
        case X:
        case Y: return OperandFill::ImplicitMemory;
        case O: return OperandFill::Offset;
        case I: return OperandFill::Immediate;
        case J: return OperandFill::Relative;
        case A: return OperandFill::FarPointer;
        default: return OperandFill::Nothing;
    }
}

constexpr auto kOperandFills = [] {
    std::array<OperandFill, 256> fills{};
    for (uint32_t m = 0; m < 256; ++m) fills[m] = operand_fill(static_cast<OperandMethod>(m));
    return fills;
}();

// An operand's first 16 bytes, kind to cut, as Operand lays them out: what its spec alone
// gives at the sizes of one kTypeBits class (kind, access, role, size, a fixed register, an
// immediate's bytes and signedness), worked out at compile time per distinct spec and class
// and written in one store; fill_operand adds what the bytes give.
struct OperandHead {
    OperandKind kind = OperandKind::None;
    uint8_t access = 0;
    OperandRole role = OperandRole::Explicit;
    uint8_t immediate_size = 0;
    uint16_t size = 0;
    uint16_t element_size = 0;
    Register reg;
    Register high;
    uint16_t selector = 0;
    uint8_t immediate_signed = 0;
    uint8_t cut = 0;
};

#define VORLANE_SAME_PLACE(field) \
    static_assert(offsetof(OperandHead, field) == offsetof(Operand, field))
VORLANE_SAME_PLACE(access);
VORLANE_SAME_PLACE(role);
VORLANE_SAME_PLACE(immediate_size);
VORLANE_SAME_PLACE(size);
VORLANE_SAME_PLACE(element_size);
VORLANE_SAME_PLACE(reg);
VORLANE_SAME_PLACE(high);
VORLANE_SAME_PLACE(selector);
VORLANE_SAME_PLACE(immediate_signed);
VORLANE_SAME_PLACE(cut);
#undef VORLANE_SAME_PLACE
static_assert(sizeof(OperandHead) == 16 && offsetof(Operand, kind) == 0);

constexpr Register gpr_of_number(uint16_t bits, uint8_t number) {
    return number >= 16 ? Register{RegisterClass::Gpr8High, static_cast<uint8_t>(number - 12)}
                        : Register{gpr_class(bits), number};
}

constexpr OperandHead fixed(OperandHead h, RegisterClass cls, uint8_t number) {
    h.kind = OperandKind::Register;
    h.reg = {cls, number};
    return h;
}

constexpr OperandHead operand_head(const OperandSpec& spec, uint32_t osz, uint32_t mode,
                                   uint32_t vl) {
    OperandHead h;
    h.access = spec.access;
    h.role = spec.implicit ? OperandRole::Implicit : OperandRole::Explicit;
    const uint16_t bits = type_bits(spec.type, osz, mode, vl);
    h.size = bits;
    switch (operand_fill(spec.method)) {
        case OperandFill::RmOperand:
        case OperandFill::ImplicitMemory:
        case OperandFill::Offset: h.kind = OperandKind::Memory; break;
        case OperandFill::RegOperand:
        case OperandFill::OpcodeRegister:
        case OperandFill::GprAddress:
        case OperandFill::X87Low: h.kind = OperandKind::Register; break;
        case OperandFill::Gpr:
            h.kind = OperandKind::Register;
            h.reg = gpr_of_number(bits, spec.number);
            break;
        case OperandFill::GprPair:
            h.kind = OperandKind::Register;
            h.reg = {gpr_class(bits), spec.number};
            h.high = gpr_of_number(bits, spec.number2);
            break;
        case OperandFill::GprSet:
        case OperandFill::GprMask:
            h.kind = OperandKind::RegisterSet;
            h.reg = {gpr_class(bits), 0};
            break;
        // Fixed registers of one class, numbered by the operand's table entry (flags: 0).
        case OperandFill::Control: return fixed(h, RegisterClass::Control, spec.number);
        case OperandFill::SystemTable: return fixed(h, RegisterClass::SystemTable, spec.number);
        case OperandFill::Mxcsr: return fixed(h, RegisterClass::Mxcsr, spec.number);
        case OperandFill::X87Status: return fixed(h, RegisterClass::X87Status, spec.number);
        case OperandFill::SimdState: return fixed(h, RegisterClass::SimdState, spec.number);
        case OperandFill::Segment: return fixed(h, RegisterClass::Segment, spec.number);
        case OperandFill::X87: return fixed(h, RegisterClass::X87, spec.number);
        case OperandFill::Flags: return fixed(h, RegisterClass::Flags, 0);
        case OperandFill::One:
        case OperandFill::X87Constant: h.kind = OperandKind::Immediate; break;
        case OperandFill::Immediate: {
            const uint8_t n = immediate_bytes(spec.type, osz);
            h.kind = OperandKind::Immediate;
            h.immediate_size = n;
            // A byte of type bs, and a dword at operand size 64, are sign-extended; a dword of
            // type zs counts as signed at operand size 32 too.
            h.immediate_signed = spec.type == OperandType::Tbs ||
                                 (n == 4 && osz == 64 && spec.type == OperandType::Tz) ||
                                 (n == 4 && spec.type == OperandType::Tzs);
            break;
        }
        case OperandFill::Relative: {
            const uint8_t n = immediate_bytes(spec.type, osz);
            h.kind = OperandKind::Relative;
            h.immediate_size = n;
            h.immediate_signed = true;
            h.size = static_cast<uint16_t>(n * 8);
            break;
        }
        case OperandFill::FarPointer:
            h.kind = OperandKind::FarPointer;
            h.immediate_size = osz == 16 ? 2 : 4;
            break;
        case OperandFill::Nothing: break;  // H, B and L are VEX's: vex_operand fills them
    }
    return h;
}

// kOperandHeads[type_bits_class(...)][spec.distinct].
constexpr auto kOperandHeads = [] {
    std::array<std::array<OperandHead, std::size(kDistinctSpecs)>, 18> heads{};
    for (uint32_t vl = 128; vl <= 512; vl *= 2) {
        for (uint32_t mode : {32u, 64u}) {
            for (uint32_t osz = 16; osz <= 64; osz *= 2) {
                for (const OperandSpec& spec : kDistinctSpecs) {
                    heads[type_bits_class(vl, mode, osz)][spec.distinct] =
                        operand_head(spec, osz, mode, vl);
                }
            }
        }
    }
    return heads;
}();

// Fills `op` from its spec, reading its bytes (immediates, offsets) at the cursor; false when
// the encoding is refused (segment registers 6 and 7, a load of cs).
bool fill_operand(const OperandSpec& spec, const Fill& f, Cursor& cur, Operand& op,
                  DecodedInstruction& out) {
    const EncodingRow& row = f.row;
    const Context& c = f.c;
    const uint32_t mode = c.mode;
    const uint64_t address = f.address;
    const bool modrm_cut = f.modrm_cut, reg_form = f.reg_form, memory_cut = f.memory_cut;
    const size_t total = f.total;
    const OperandHead& head = c.heads[spec.distinct];
    std::memcpy(static_cast<void*>(&op), &head, sizeof head);
    const uint16_t bits = head.size;
    if (c.vex) {
        VexFill filled = vex_operand(spec, f, cur, op);
        if (filled == VexFill::Refused) op.kind = OperandKind::None;
        if (filled != VexFill::Common) return filled == VexFill::Filled;
    }
    switch (kOperandFills[static_cast<size_t>(spec.method)]) {
        case OperandFill::RmOperand:
            if (modrm_cut) {
                // Without its ModRM byte the operand stands as an empty memory frame.
                op.cut = true;
            } else if (reg_form) {
                op.kind = OperandKind::Register;
                op.size = register_form_bits(spec, bits, c);
                op.reg =
                    modrm_register(spec.method, spec.type == OperandType::Tdv ? c.osz : op.size,
                                   f.rm_number(out.modrm), c);
            } else {
                // read_memory filled op.memory. The address reached counts the whole length,
                // known once the displacement was read (a later immediate may still be cut off).
                op.cut = memory_cut;
                if (op.memory.rip_relative && !memory_cut && total != 0) {
                    op.memory.address =
                        address + total + static_cast<uint64_t>(op.memory.displacement);
                }
            }
            break;
        case OperandFill::RegOperand:
            if (modrm_cut) {
                op.kind = OperandKind::None;
                op.cut = true;
                break;
            }
            op.reg = modrm_register(spec.method, bits, f.reg_number(out.modrm), c);
            if (spec.method == OperandMethod::S &&
                ((out.modrm >> 3) & 7) >= 6) {  // no segment registers 6 and 7
                out.length = static_cast<uint8_t>(total);
                return false;
            }
            if (spec.method == OperandMethod::S && op.access & kWrite &&
                (row.attributes & kAttributeLoadsSegment) && op.reg.number == 1) {
                return false;
            }
            break;
        case OperandFill::OpcodeRegister:
            // The opcode, REX byte (legacy rows only have this fill) and the address size
            // below are read back from `out`, whose stores alias them: the compiler keeps them
            // in this case, rather than working them out before the operand loop for every
            // instruction.
            op.reg = gpr(bits, (out.opcode & 7) | ((out.rex & 1) ? 8 : 0), c.any_rex);
            break;
        case OperandFill::GprAddress:
            op.reg = address_register(c, spec.number);
            op.size = static_cast<uint16_t>(c.asz);
            break;
        case OperandFill::GprSet: set_immediate(op, 0xFF); break;
        case OperandFill::GprMask:
            set_immediate(op, spec.number | uint32_t{spec.number2} << 8);
            break;
        case OperandFill::X87Low:
            op.cut = modrm_cut;
            op.reg = {RegisterClass::X87, static_cast<uint8_t>(out.modrm & 7)};
            break;
        case OperandFill::One: set_immediate(op, 1); break;
        case OperandFill::ImplicitMemory: implicit_memory(spec, c, op); break;
        case OperandFill::Offset: {
            size_t n = out.address_size / 8;
            Memory& m = op.memory;
            m.displacement_size = static_cast<uint8_t>(n);
            op.cut = !cur.has(n);
            if (!op.cut) m.address = cur.read(0, n);
            m.displacement = static_cast<int64_t>(m.address);
            set_segment(m, kDs, c);
            cur.pos += n;
            break;
        }
        case OperandFill::Immediate: {
            const uint8_t n = head.immediate_size;
            op.cut = memory_cut || !cur.has(n);
            if (!op.cut) set_immediate(op, cur.read(0, n));
            cur.pos += n;
            break;
        }
        case OperandFill::Relative: {
            const uint8_t n = head.immediate_size;
            op.cut = memory_cut || !cur.has(n);
            if (op.cut) {
                cur.pos += n;
                break;
            }
            set_immediate(op, cur.read(0, n));
            cur.pos += n;
            uint64_t target = address + total + static_cast<uint64_t>(op.immediate_value);
            if (mode != 64) target &= 0xFFFFFFFFu;
            // The loops keep the mode's width, as the table has them, but in 16-bit mode, whose
            // instruction pointer is 16 bits.
            if (c.osz == 16 && (mode == 16 || !(row.attributes & kAttributeWideTarget))) {
                target &= 0xFFFFu;
            }
            out.target = target;
            break;
        }
        case OperandFill::FarPointer: {
            const size_t n = head.immediate_size;
            op.cut = !cur.has(n + 2);
            if (!op.cut) {
                set_immediate(op, cur.read(0, n));
                op.selector = static_cast<uint16_t>(cur.read(n, 2));
            }
            cur.pos += n + 2;
            break;
        }
        // The head is the whole operand: a fixed register, a constant without bytes.
        case OperandFill::Gpr:
        case OperandFill::GprPair:
        case OperandFill::Control:
        case OperandFill::SystemTable:
        case OperandFill::Mxcsr:
        case OperandFill::X87Status:
        case OperandFill::SimdState:
        case OperandFill::Segment:
        case OperandFill::X87:
        case OperandFill::Flags:
        case OperandFill::X87Constant:
        case OperandFill::Nothing: break;  // H, B and L are VEX's: vex_operand fills them
    }
    return true;
}

// prefix_group of every byte outside 64-bit mode ([0]) and in it ([1], with kRex): one table
// read per byte.
constexpr auto kPrefixGroups = [] {
    std::array<std::array<PrefixGroup, 256>, 2> groups{};
    for (uint32_t b = 0; b < 256; ++b) {
        groups[0][b] = groups[1][b] = prefix_group(static_cast<uint8_t>(b));
        if ((b & 0xF0) == 0x40) groups[1][b] = kRex;
    }
    return groups;
}();

// The REX byte at `index` of the prefixes is the one that counts so far: an earlier REX byte,
// W included, no longer does.
[[gnu::always_inline]] inline void take_rex(PrefixState& p, uint8_t b, int index) {
    p.rex = index;
    p.rex_byte = b;
    p.rex_w = (b & 8) != 0;
}

// Legacy prefixes in order, REX last: a legacy prefix after a REX byte cancels it. Records
// each in out.prefixes and what counts in `p`; false when the limit comes first.
template <uint32_t kMode>
bool collect_prefixes(Cursor& cur, PrefixState& p, DecodedInstruction& out) {
    constexpr uint32_t mode = kMode;
    const PrefixGroup* groups = kPrefixGroups[mode == 64 ? 1 : 0].data();
    for (;;) {
        if (!cur.has(1)) return false;
        uint8_t b = cur.bytes[cur.pos];
        PrefixGroup group = groups[b];
        if (group == kNotPrefix) break;
        int index = out.prefix_count;
        out.prefixes[out.prefix_count++] = {b, PrefixFate::Ignored};
        p.any = true;
        cur.pos += 1;
        if (mode == 64 && group == kRex) {  // outside 64-bit mode p.rex stays -1, a constant
            take_rex(p, b, index);
            continue;
        }
        p.rex = -1;
        p.rex_byte = 0;
        p.rex_w = false;
        switch (group) {
            case kLock: p.lock = index; break;
            case kRepeat:
                p.last_repeat = index;
                (b == 0xF3 ? p.last_f3 : p.last_f2) = index;
                break;
            case kSegment:
                // Of several overrides the table takes fs, then gs, cs, es, ss, ds.
                if (p.last_segment < 0 ||
                    segment_rank(b) <= segment_rank(out.prefixes[p.last_segment].byte)) {
                    p.last_segment = index;
                }
                break;
            case kOperandSize: p.operand_size = index; break;
            default: p.address_size = index; break;
        }
    }
    return true;
}

// What became of each prefix byte under the row chosen.
void settle_fates(const EncodingRow& row, const PrefixState& p, DecodedInstruction& out) {
    for (int i = 0; i < out.prefix_count; ++i) {
        Prefix& pr = out.prefixes[i];
        switch (prefix_group(pr.byte)) {
            case kLock:
                if ((row.attributes & kAttributeLock) && i == p.lock &&
                    lock_destination(out).kind == OperandKind::Memory) {
                    pr.fate = PrefixFate::Used;
                }
                break;
            case kRepeat:
                if ((row.prefix == static_cast<uint8_t>(MandatoryPrefix::PF3) && i == p.last_f3) ||
                    (row.prefix == static_cast<uint8_t>(MandatoryPrefix::PF2) && i == p.last_f2)) {
                    pr.fate = PrefixFate::Mandatory;
                } else if (row.attributes & (kAttributeRep | kAttributeRepe)) {
                    pr.fate = PrefixFate::Used;
                } else if (i != p.last_repeat) {
                    pr.fate = PrefixFate::Superseded;
                }
                break;
            case kSegment:
                if (i != p.last_segment) {
                    pr.fate = PrefixFate::Superseded;
                } else {
                    for (int k = 0; k < out.operand_count; ++k) {
                        if (out.operands[k].memory.segment_overridden) pr.fate = PrefixFate::Used;
                    }
                }
                break;
            case kOperandSize:
                if (row.prefix == static_cast<uint8_t>(MandatoryPrefix::P66)) {
                    pr.fate = PrefixFate::Mandatory;
                } else if (i == p.operand_size) {
                    pr.fate = PrefixFate::Used;
                }
                break;
            case kAddressSize:
                if (i == p.address_size) pr.fate = PrefixFate::Used;
                break;
            default:
                if (i == p.rex) pr.fate = PrefixFate::Used;
                break;
        }
    }
}

// The prefixes that hint rather than change the instruction: 3E on a near indirect branch is
// notrack (its memory operand keeps ds without an override); F2 and F3 are xacquire and
// xrelease on a locked instruction, on xchg with memory (locked without the prefix) and, F3
// only, on a mov to memory. Each is marked used.
void settle_hint_prefixes(const EncodingRow& row, const PrefixState& p, DecodedInstruction& out) {
    if ((row.attributes & kAttributeNotrack) && p.last_segment >= 0 &&
        out.prefixes[p.last_segment].byte == 0x3E) {
        out.prefixes[p.last_segment].fate = PrefixFate::Used;
        out.operands[0].memory.segment_overridden = false;
    }
    if (p.last_repeat < 0 || !(row.attributes & (kAttributeLock | kAttributeXrelease)) ||
        lock_destination(out).kind != OperandKind::Memory) {
        return;
    }
    Prefix& repeat = out.prefixes[p.last_repeat];
    bool locked = p.lock >= 0 && out.prefixes[p.lock].fate == PrefixFate::Used;
    bool exchange = out.map == OpcodeMap::OneByte && (out.opcode == 0x86 || out.opcode == 0x87);
    if ((row.attributes & kAttributeLock) ? locked || exchange : repeat.byte == 0xF3) {
        repeat.fate = PrefixFate::Used;
    }
}

// 0F 0F (3DNow!) is decoded by a template row; the byte after its operand names the
// operation and chooses the row that stands in the template's place. False when no row has it.
bool take_suffix_row(const uint8_t* bytes, const EncodingRow*& row, DecodedInstruction& out) {
    const OpcodeSlot& slot = kOpcodeSlots[4][bytes[out.length - 1]];
    if (slot.count == 0) return false;
    row = &kEncodingRows[slot.first];
    out.mnemonic = row->mnemonic;
    out.isa = row->isa;
    out.category = row->category;
    out.attributes = row->attributes;
    if (row->flag_row < kFlagRowCount) std::memcpy(out.flags, kFlagRows[row->flag_row], 11);
    for (int i = 0; i < row->operand_count; ++i) out.operands[i].access = row->operands[i].access;
    return true;
}

// The category that a group-category row gives its whole opcode before the ModRM byte is
// read, or 0.
uint32_t group_category(const OpcodeSlot& slot) {
    for (uint32_t i = 0; i < slot.count; ++i) {
        const EncodingRow& r = kEncodingRows[slot.first + i];
        if (r.attributes & kAttributeGroupCategory) return r.category;
    }
    return 0;
}

// The fewest immediate bytes that a row of `slot` fitting the mode and prefixes takes, for the
// shortest completion of an opcode cut off at its ModRM byte.
size_t least_immediates(const OpcodeSlot& slot, uint32_t mode, const PrefixState& p) {
    size_t least = ~size_t{0};
    for (uint32_t i = 0; i < slot.count; ++i) {
        const EncodingRow& r = kEncodingRows[slot.first + i];
        Sizes s = sizes_for(r, mode, p.operand_size >= 0, p.address_size >= 0, p.rex_w);
        if (!row_matches(r, mode, 0, false, s, 0, p.last_f3 >= 0)) continue;
        Context c{mode, s.operand, s.address, 0, false, 0, -1, 128, 0, false};
        size_t n = row_immediates(r, facts_of(r), c);
        if (n < least) least = n;
    }
    return least == ~size_t{0} ? 0 : least;
}

enum class RowChoice : uint8_t { Found, Cut, Invalid };

// The rows of the legacy maps' opcodes without mandatory-prefix rows, by the ModRM byte's reg
// field and whether mod is 3, worked out at compile time where the rows up to the one taken
// look at no more than those (no mode, size, REX or prefix filter, no mod or r/m bits):
// kDirectRows[map][opcode][(mod == 3) << 3 | reg] is the row's index in kEncodingRows (row 0
// is no instruction), or 0 where select_row's walk decides (no row fits, or a row before the
// fitting one looks at more and its reg field or mod does not already refuse it). Without a ModRM
// byte no ModRM field counts.
constexpr uint32_t direct_key(uint8_t modrm) {
    return ((modrm >> 3) & 7) | (modrm >= 0xC0 ? 8 : 0);
}

// direct_key of every ModRM byte: one table read.
constexpr auto kDirectKeys = [] {
    std::array<uint8_t, 256> keys{};
    for (uint32_t m = 0; m < 256; ++m)
        keys[m] = static_cast<uint8_t>(direct_key(static_cast<uint8_t>(m)));
    return keys;
}();

constexpr auto kDirectRows = [] {
    std::array<std::array<std::array<uint16_t, 16>, 256>, 4> direct{};
    for (uint32_t map = 0; map < 4; ++map) {
        for (uint32_t opcode = 0; opcode < 256; ++opcode) {
            const OpcodeSlot& slot = kOpcodeSlots[map][opcode];
            // A mandatory-prefix row changes the order of the walk when its prefix is present.
            bool any_prefix = true;
            for (uint32_t i = 0; i < slot.count; ++i) {
                any_prefix = any_prefix && kEncodingRows[slot.first + i].prefix ==
                                               static_cast<uint8_t>(MandatoryPrefix::Any);
            }
            if (!any_prefix) continue;
            for (uint32_t key = 0; key < 16; ++key) {
                const uint8_t modrm = static_cast<uint8_t>((key & 8 ? 0xC0 : 0) | (key & 7) << 3);
                const Sizes any{32, 32};
                for (uint32_t i = 0; i < slot.count; ++i) {
                    const EncodingRow& r = kEncodingRows[slot.first + i];
                    const bool reg_form = (key & 8) != 0;
                    const bool refused =
                        slot.has_modrm && ((r.modrm_mask & 0x38 & (modrm ^ r.modrm_value)) != 0 ||
                                           ((r.filters & kFiltermem) && reg_form) ||
                                           ((r.filters & kFilterreg) && !reg_form));
                    if (refused) continue;
                    const bool decided = (r.filters & ~(kFiltermem | kFilterreg)) == 0 &&
                                         (!slot.has_modrm || (r.modrm_mask & ~0x38) == 0);
                    if (!decided) break;
                    if (row_matches(r, 32, modrm, slot.has_modrm, any, 0, false)) {
                        direct[map][opcode][key] = static_cast<uint16_t>(slot.first + i);
                        break;
                    }
                }
            }
        }
    }
    return direct;
}();

// The row of the opcode byte's `slot` that the prefixes, the mode and the ModRM byte (0 and
// `modrm_cut` when it lies past the limit) choose, with the sizes it runs at. Cut: the ModRM
// byte is needed to choose; Invalid: no row fits. Marks the mandatory prefixes that the old
// engine marks before it refuses or cuts the encoding.
// `direct`: the slot's kDirectRows, or null. Always inlined: decode()'s flattening alone stops
// inlining it once the pass grows (a call here costs some 75 Ir per instruction).
[[gnu::always_inline]] inline RowChoice select_row(const OpcodeSlot& slot, const uint16_t* direct,
                                                   uint32_t mode, const PrefixState& p,
                                                   uint8_t modrm, bool modrm_cut,
                                                   DecodedInstruction& out, const EncodingRow*& row,
                                                   Sizes& sizes) {
    const bool has66 = p.operand_size >= 0, has67 = p.address_size >= 0;
    if (direct != nullptr && !modrm_cut) {
        if (const uint16_t k = direct[kDirectKeys[modrm]]; k != 0) {
            row = &kEncodingRows[k];
            sizes = sizes_for(*row, mode, has66, has67, p.rex_w);
            return RowChoice::Found;
        }
    }
    // Most opcodes have one row that no prefix, filter or ModRM field picks: it is the row.
    if (slot.count == 1) {
        const EncodingRow& only = kEncodingRows[slot.first];
        if (only.prefix == static_cast<uint8_t>(MandatoryPrefix::Any) && only.filters == 0 &&
            only.modrm_mask == 0 &&
            !(only.attributes & (kAttributeAssumeModrm | kAttributeModrmFirst))) {
            row = &only;
            sizes = sizes_for(only, mode, has66, has67, p.rex_w);
            return RowChoice::Found;
        }
    }
    const uint8_t rex = p.rex_byte;
    // The mandatory prefixes tried in this order: the last of F2 and F3, then the other one,
    // then 66, then the rows with NP or none.
    MandatoryPrefix wanted[kWanted] = {MandatoryPrefix::None, MandatoryPrefix::None,
                                       MandatoryPrefix::None, MandatoryPrefix::None};
    int wanted_count = 0;
    const bool f3_last = p.last_f3 > p.last_f2;
    if (f3_last) wanted[wanted_count++] = MandatoryPrefix::PF3;
    if (p.last_f2 >= 0) wanted[wanted_count++] = MandatoryPrefix::PF2;
    if (p.last_f3 >= 0 && !f3_last) wanted[wanted_count++] = MandatoryPrefix::PF3;
    if (has66) wanted[wanted_count++] = MandatoryPrefix::P66;
    wanted[wanted_count++] = MandatoryPrefix::None;
    row = nullptr;
    bool any_row_fits = false;  // a row that only the ModRM byte may still refuse
    for (int w = 0; w < wanted_count; ++w) {
        MandatoryPrefix want = wanted[w];
        for (uint32_t i = 0; i < slot.count && row == nullptr; ++i) {
            const EncodingRow& r = kEncodingRows[slot.first + i];
            auto prefix = static_cast<MandatoryPrefix>(r.prefix);
            bool prefix_fits = want == MandatoryPrefix::None ? (prefix == MandatoryPrefix::None ||
                                                                prefix == MandatoryPrefix::Any)
                                                             : prefix == want;
            if (!prefix_fits) continue;
            Sizes s = sizes_for(r, mode, has66, has67, p.rex_w);
            // A row that the mode, the sizes or REX refuse whatever the ModRM byte says.
            if (!row_matches(r, mode, 0, false, s, rex, p.last_f3 >= 0)) continue;
            any_row_fits = true;
            // Without the ModRM byte a reg field that picks the row stops the pass (unless
            // assume-modrm), as does modrm-first; otherwise mod is taken as 0 (a memory form).
            if (modrm_cut && ((r.modrm_mask != 0 && !(r.attributes & kAttributeAssumeModrm)) ||
                              (r.attributes & kAttributeModrmFirst))) {
                // A modrm-first row's prefix is chosen before the ModRM byte is read; a reg
                // field is read before the prefix is chosen (0F 71-73).
                if (r.attributes & kAttributeModrmFirst) mark_mandatory(want, p, out);
                out.category = group_category(slot);
                return RowChoice::Cut;
            }
            if (row_matches(r, mode, modrm, slot.has_modrm, s, rex, p.last_f3 >= 0)) {
                row = &r;
                sizes = s;
            }
        }
        if (row != nullptr) break;
    }
    if (row != nullptr) return RowChoice::Found;
    // An opcode none of whose rows takes the prefixes, mode and sizes present is invalid
    // before its ModRM byte is needed.
    if (modrm_cut && any_row_fits) return RowChoice::Cut;
    mark_chosen_prefix(slot, wanted, p, modrm, out);
    return RowChoice::Invalid;
}

// Under the attribute distinct: no two register operands, nor a register operand and a VSIB
// index, are the same register.
[[gnu::noinline]] bool distinct_registers(const DecodedInstruction& out) {
    uint32_t seen = 0;
    for (int i = 0; i < out.operand_count; ++i) {
        const Operand& op = out.operands[i];
        const Register r = op.kind == OperandKind::Register ? op.reg
                           : op.kind == OperandKind::Memory ? op.memory.index
                                                            : Register{};
        if (!r.present() || r.cls == RegisterClass::Gpr64 || r.cls == RegisterClass::Gpr32) {
            continue;
        }
        const uint32_t bit = 1u << (r.number & 31);
        if (seen & bit) return false;
        seen |= bit;
    }
    return true;
}

// ---- VEX prefix -----------------------------------------------------------------------------

// What a VEX prefix (C5: two bytes, C4: three), an XOP prefix (8F: three) or an EVEX prefix (62:
// four) says.
struct Vex {
    bool present = false;
    bool xop = false;  // an XOP prefix (8F)
    uint8_t map = 0;   // VEX.mmmmm: 1 0F, 2 0F 38, 3 0F 3A; XOP.mmmmm 8, 9, 10
    uint8_t pp = 0;    // 0 none, 1 66, 2 F3, 3 F2
    bool l = false;
    uint8_t vvvv = 0;    // not inverted, the bits the mode counts
    uint8_t rex = 0;     // W, R, X and B as the low bits of a REX byte (R, X, B in 64-bit mode)
    uint8_t opcode = 0;  // the opcode byte after the prefix
    size_t pos = 0;      // where the cursor stands after what was read
    // An EVEX prefix (62; `l` unused, `vvvv` with V' in 64-bit mode): its fields beyond VEX's.
    bool evex = false;
    uint8_t ll = 0;          // EVEX.L'L
    bool b = false;          // broadcast, rounding or SAE
    bool z = false;          // zeroing
    uint8_t aaa = 0;         // the write mask k0-k7
    uint8_t reg_high = 0;    // R' as bit 4 of ModRM.reg (16), 64-bit mode only
    uint8_t rm_high = 0;     // X as bit 4 of a register in ModRM.rm (16)
    uint8_t index_high = 0;  // V' as bit 4 of a VSIB index (16)
};

enum class VexRead : uint8_t { NotVex, Read, Cut, Invalid };

// kOpcodeSlots[kVexSlots + VEX.mmmmm]: the slots of the VEX maps (generate.py's VEX_MAP_BASE);
// kOpcodeSlots[XOP.mmmmm] those of the XOP maps; kOpcodeSlots[kEvexSlots + 1-5] those of the
// EVEX maps 0F, 0F 38, 0F 3A, 5 and 6 (EVEX_MAP_BASE).
constexpr uint32_t kVexSlots = 4;
constexpr uint32_t kEvexSlots = 10;

// Reads the VEX or XOP prefix whose first byte (C4, C5 or 8F) lies before the cursor, and the
// opcode after it; v.pos is where the cursor stands after them. NotVex: outside 64-bit mode the
// byte after C4 or C5 has not 11 as its top bits, or the byte after 8F has a map field below 8
// (its reg field 0), or it lies past the limit: the byte is les, lds or pop. Invalid: a 66, F2,
// F3, lock or REX prefix came before it (`refused`), or the map is none of VEX's 1-3 or XOP's
// 8-10. The cursor is
// taken by value, as decode_vex takes its state: decode() keeps its own in registers.
[[gnu::noinline]] VexRead read_vex(uint8_t first, Cursor cur, uint32_t mode, bool refused, Vex& v) {
    v.pos = cur.pos;
    if (!cur.has(1)) return mode == 64 ? VexRead::Cut : VexRead::NotVex;
    const uint8_t b1 = cur.bytes[cur.pos];
    v.xop = first == 0x8F;
    if (v.xop ? (b1 & 0x1F) < 8 : mode != 64 && (b1 >> 6) != 3) return VexRead::NotVex;
    v.map = first == 0xC5 ? 1 : b1 & 0x1F;
    if (refused || (v.xop ? v.map > 10 : v.map < 1 || v.map > 3)) {
        v.pos = cur.pos + 1;
        return VexRead::Invalid;
    }
    const size_t bytes = first == 0xC5 ? 1 : 2;
    if (!cur.has(bytes + 1)) {
        v.pos = cur.limit;
        return VexRead::Cut;
    }
    const uint8_t last = cur.bytes[cur.pos + bytes - 1];
    v.opcode = cur.bytes[cur.pos + bytes];
    v.pos = cur.pos + bytes + 1;
    v.present = true;
    v.pp = last & 3;
    v.l = (last & 4) != 0;
    v.vvvv = static_cast<uint8_t>((~last >> 3) & (mode == 64 ? 15 : 7));
    uint8_t rex = 0x40;
    if (mode == 64) rex |= (~b1 >> 5) & (first != 0xC5 ? 7 : 4);  // R, X, B
    if (first != 0xC5 && (last & 0x80) != 0) rex |= 8;            // W
    v.rex = rex;
    return VexRead::Read;
}

// ---- EVEX prefix ----------------------------------------------------------------------------

// Reads the EVEX prefix (62 and its bytes P0, P1, P2) whose first byte lies before the cursor,
// and the opcode after it, into `v` (v.evex; v.pos is where the cursor stands after them).
// NotVex: outside 64-bit mode the next byte's top bits are not 11 (or it lies past the limit),
// so the byte is bound. Invalid: a 66, F2, F3, lock or REX prefix came before it (`refused`), a
// reserved bit does not hold its value (P0 bit 3 set, P1 bit 2 clear, each judged as soon as its
// byte is read), the map is not 1, 2, 3, 5 or 6, or V' is clear outside 64-bit mode. Outside
// 64-bit mode R, X, B and R' are not read, and vvvv counts three bits.
[[gnu::noinline]] VexRead read_evex(Cursor cur, uint32_t mode, bool refused, Vex& v) {
    v.pos = cur.pos;
    if (!cur.has(1)) return mode == 64 ? VexRead::Cut : VexRead::NotVex;
    const uint8_t p0 = cur.bytes[cur.pos];
    if (mode != 64 && (p0 >> 6) != 3) return VexRead::NotVex;
    v.map = p0 & 7;
    if (refused || (p0 & 8) != 0 || v.map == 0 || v.map == 4 || v.map == 7) {
        v.pos = cur.pos + 1;
        return VexRead::Invalid;
    }
    if (cur.has(2) && (cur.bytes[cur.pos + 1] & 4) == 0) {
        v.pos = cur.pos + 2;
        return VexRead::Invalid;
    }
    if (!cur.has(4)) {
        v.pos = cur.limit;
        return VexRead::Cut;
    }
    const uint8_t p1 = cur.bytes[cur.pos + 1], p2 = cur.bytes[cur.pos + 2];
    v.opcode = cur.bytes[cur.pos + 3];
    v.pos = cur.pos + 4;
    const bool v_high = (p2 & 8) == 0;
    if (mode != 64 && v_high) return VexRead::Invalid;
    v.present = true;
    v.evex = true;
    v.pp = p1 & 3;
    v.ll = (p2 >> 5) & 3;
    v.b = (p2 & 0x10) != 0;
    v.z = (p2 & 0x80) != 0;
    v.aaa = p2 & 7;
    v.vvvv = static_cast<uint8_t>((~p1 >> 3) & (mode == 64 ? 15 : 7));
    uint8_t rex = 0x40;
    if (mode == 64) {
        rex |= (~p0 >> 5) & 7;  // R, X, B
        v.reg_high = (p0 & 0x10) == 0 ? 16 : 0;
        v.rm_high = (p0 & 0x40) == 0 ? 16 : 0;
        v.index_high = v_high ? 16 : 0;
        if (v_high) v.vvvv |= 16;
    }
    if ((p1 & 0x80) != 0) rex |= 8;  // W
    v.rex = rex;
    return VexRead::Read;
}

// Whether EVEX's own fields fit the row: b means rounding or SAE on a register form and a
// broadcast on a memory form, where the row has them; L'L is a length the row takes (3 none,
// unless it is the rounding mode); z needs a mask and a register destination; the rows
// without masks refuse one, the gathers and scatters need one; a general register in
// ModRM.reg has no fifth bit.
bool evex_fits(const EncodingRow& r, const Vex& e, bool reg_form) {
    const uint32_t f = r.filters;
    const bool rounding = e.b && reg_form;
    if (e.b && !(r.evex & (reg_form ? kEvexRoundingMask : kEvexBroadcastMask))) return false;
    constexpr uint32_t kLengths = kFilterL0 | kFilterL1 | kFilterL2;
    if (rounding) {
        if ((f & kLengths) != 0 && !(f & kFilterL2)) return false;
    } else {
        if (e.ll == 3) return false;
        constexpr uint32_t kByLength[3] = {kFilterL0, kFilterL1, kFilterL2};
        if ((f & kLengths) != 0 && !(f & kByLength[e.ll])) return false;
    }
    if (e.z && (e.aaa == 0 || (f & kFilternozero) ||
                (!reg_form && r.operand_count != 0 && rm_is_register(r.operands[0].method)))) {
        return false;
    }
    if ((f & kFilternomask) && e.aaa != 0) return false;
    if ((f & kFilterneedmask) && e.aaa == 0) return false;
    if (e.reg_high != 0) {
        for (int i = 0; i < r.operand_count; ++i) {
            if (r.operands[i].method == OperandMethod::G) return false;
        }
    }
    return true;
}

// The row of a VEX, XOP or EVEX opcode's `slot`: pp is its mandatory prefix, and W and vvvv
// must fit its filters; so must VEX's L, and EVEX's other fields its lengths and attributes
// (evex_fits). Without a vvvv operand vvvv is 1111; EVEX's V' is not looked at there (it
// extends a VSIB index where there is one), as the peer reads it. Cut: the ModRM byte, past the
// limit, is needed to choose.
[[gnu::noinline]] RowChoice select_vector_row(const OpcodeSlot& slot, uint32_t mode, const Vex& v,
                                              bool has67, uint8_t modrm, bool modrm_cut,
                                              const EncodingRow*& row, Sizes& sizes) {
    const bool reg_form = (modrm >> 6) == 3;
    for (uint32_t i = 0; i < slot.count; ++i) {
        const EncodingRow& r = kEncodingRows[slot.first + i];
        if (r.prefix != v.pp + 1) continue;
        if (!v.evex && (((r.filters & kFilterL0) && v.l) || ((r.filters & kFilterL1) && !v.l))) {
            continue;
        }
        if ((r.filters & kFilterV0) && (v.vvvv & 15) != 0) continue;
        Sizes s = sizes_for(r, mode, false, has67, (v.rex & 8) != 0);
        if (!row_matches(r, mode, 0, false, s, v.rex, false)) continue;
        if (modrm_cut) return RowChoice::Cut;
        if (!row_matches(r, mode, modrm, slot.has_modrm, s, v.rex, false)) continue;
        if (v.evex && !evex_fits(r, v, reg_form)) continue;
        row = &r;
        sizes = s;
        return RowChoice::Found;
    }
    return RowChoice::Invalid;
}

// The element an EVEX row broadcasts, in bits.
uint32_t broadcast_bits(const EncodingRow& row, const Vex& e) {
    switch (row.evex & kEvexBroadcastMask) {
        case kEvexBroadcastB16: return 16;
        case kEvexBroadcastB32: return 32;
        case kEvexBroadcastB64: return 64;
        default: return (e.rex & 8) != 0 ? 64 : 32;
    }
}

// EVEX after the operands: the decorations, and the memory operand's disp8 scaled by N (the
// size of the memory operand, of the broadcast element, or the row's fixed N) with the raw byte
// and N kept, its size that of the element under a broadcast.
[[gnu::noinline]] void settle_evex(const EncodingRow& row, const Vex& e, bool reg_form,
                                   DecodedInstruction& out) {
    Decorations& d = out.decorations;
    if (e.aaa != 0) d.mask = {RegisterClass::Mask, e.aaa};
    d.zeroing = e.z;
    if (e.b && reg_form) {
        d.rounding =
            (row.evex & kEvexRoundingMask) == kEvexRoundingEr ? static_cast<uint8_t>(e.ll + 1) : 5;
        d.vector_length = 3;
    } else {
        d.vector_length = static_cast<uint8_t>(e.ll + 1);
    }
    if (reg_form) return;
    for (int i = 0; i < out.operand_count; ++i) {
        Operand& op = out.operands[i];
        if (op.kind != OperandKind::Memory || op.role != OperandRole::Explicit) continue;
        uint32_t bits = op.size;
        if (e.b) {
            const uint32_t element = broadcast_bits(row, e);
            d.broadcast = static_cast<uint8_t>(bits / element);
            op.element_size = static_cast<uint16_t>(element);
            op.size = static_cast<uint16_t>(element);
            bits = element;
        }
        // A fixed N (compress, expand): 1, 2, 4 or 8 bytes.
        if (const uint32_t scale = (row.evex & kEvexScaleMask) >> 5; scale != 0) {
            bits = 8u << (scale - 1);
        }
        Memory& m = op.memory;
        if (m.displacement_size == 1 && !op.cut && bits >= 8) {
            m.compressed_scale = static_cast<uint8_t>(bits / 8);
            m.compressed_displacement = static_cast<int8_t>(m.displacement);
            m.displacement *= m.compressed_scale;
        }
        return;
    }
}

// Puts `out` but its size field in its start state: zeros, in 16-byte stores of one zero
// register where the host has them (a string store of this size costs more than the rest of a
// short instruction's decode), the last block overlapping the one before; then the fields whose
// start is not zero.
void reset(DecodedInstruction& out) {
    constexpr size_t kFrom = sizeof out.size;
    auto* to = reinterpret_cast<unsigned char*>(&out) + kFrom;
    constexpr size_t kBytes = sizeof out - kFrom;
#if defined(__SSE2__)
    static_assert(kBytes % 16 != 0 && kBytes > 16);
    const __m128i zero = _mm_setzero_si128();
    // One statement per block: a loop would become the string store again.
    [&]<size_t... Block>(std::index_sequence<Block...>) {
        (_mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * Block), zero), ...);
    }
    (std::make_index_sequence<kBytes / 16>{});
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + kBytes - 16), zero);
#else
    std::memset(to, 0, kBytes);
#endif
    out.status = DecodeStatus::Invalid;
    out.operand_size = 32;
    out.address_size = 32;
}

// The decode pass from the opcode on: its slot, ModRM byte, row, addressing and operands. kVex:
// the opcode follows the VEX prefix `vex` (its map and REX bits in `map` and `rex`), else a
// legacy opcode of `map` (the escapes read) and `vex` is unused.
template <bool kVex>
[[gnu::always_inline]] inline DecodeStatus decode_opcode(const uint8_t* bytes, Cursor& cur,
                                                         uint64_t address, uint32_t mode,
                                                         const PrefixState& p, uint8_t rex,
                                                         uint32_t map, uint8_t opcode,
                                                         const Vex& vex, DecodedInstruction& out) {
    // XOP's maps 8-10 are the decoded instruction's Xop8-XopA, EVEX's maps 5 and 6 its Map5 and
    // Map6.
    const uint32_t evex_map = map <= 3 ? map : map - 1;
    out.map = static_cast<OpcodeMap>(kVex && vex.evex   ? evex_map
                                     : kVex && map >= 8 ? map - 2
                                                        : map);
    out.opcode = opcode;
    // The VEX maps 0F, 0F 38 and 0F 3A follow the legacy maps in kOpcodeSlots, the XOP and EVEX
    // maps the VEX maps.
    const bool suffix_opcode = !kVex && map == 1 && opcode == 0x0F;
    const uint32_t vex_slots = vex.evex ? evex_map + kEvexSlots : map < 8 ? map + kVexSlots : map;
    const OpcodeSlot& slot = kVex            ? kOpcodeSlots[vex_slots][opcode]
                             : suffix_opcode ? kSuffixTemplate
                                             : kOpcodeSlots[map][opcode];
    if (slot.count == 0) {
        out.length = static_cast<uint8_t>(cur.pos);
        return out.status = DecodeStatus::Invalid;
    }
    // A ModRM byte past the limit leaves the row open unless the opcode's rows do not look
    // at it; then the instruction is known but cut off (past 15 bytes: too long). A row the
    // mode refuses is invalid wherever the ModRM byte lies.
    uint8_t modrm = 0;
    bool modrm_cut = false;
    if (slot.has_modrm) {
        if (!cur.has(1)) {
            modrm_cut = true;
        } else {
            modrm = bytes[cur.pos];
            cur.pos += 1;
            out.modrm = modrm;
            out.has_modrm = true;
        }
    }

    // The row: the mandatory prefixes first (select_row).
    const EncodingRow* row = nullptr;
    Sizes sizes{};
    RowChoice choice =
        !kVex
            ? select_row(slot, suffix_opcode ? nullptr : kDirectRows[map][opcode].data(), mode, p,
                         modrm, modrm_cut, out, row, sizes)
            : select_vector_row(slot, mode, vex, p.address_size >= 0, modrm, modrm_cut, row, sizes);
    switch (choice) {
        case RowChoice::Found: break;
        case RowChoice::Cut:
            return cut_off(out, cur, 0, cur.pos + 1 + least_immediates(slot, mode, p));
        case RowChoice::Invalid:
            out.length = static_cast<uint8_t>(cur.pos);
            return out.status = DecodeStatus::Invalid;
    }

    const RowFacts& facts = facts_of(*row);
    std::memcpy(&out.mnemonic, &facts.head, kRowHeadBytes);
    out.operand_size = static_cast<uint8_t>(sizes.operand);
    out.address_size = static_cast<uint8_t>(sizes.address);

    Context c{mode,
              sizes.operand,
              sizes.address,
              rex,
              p.rex_byte != 0,
              modrm,
              p.last_segment >= 0 ? segment_of(out.prefixes[p.last_segment].byte) : -1,
              !kVex      ? 128u
              : vex.evex ? (vex.b && (modrm >> 6) == 3 ? 512u : 128u << vex.ll)  // rounding: 512
              : vex.l    ? 256u
                         : 128u,
              kVex ? vex.vvvv : uint8_t{0},
              kVex};
    c.heads = kOperandHeads[type_bits_class(c.vl, mode, c.osz)].data();
    size_t imm_length = row_immediates(*row, facts, c);

    // The ModRM memory operand's bytes, then the immediates in operand order. Under
    // mod-ignored the r/m field names a register whatever mod says.
    // The addressing is read straight into the r/m operand, still zero from reset().
    const bool reg_form = modrm >= 0xC0 || facts.mod_ignored;
    const bool has_memory = slot.has_modrm && facts.memory_form && modrm < 0xC0;
    Memory& memory = out.operands[facts.rm_slot].memory;
    // With the limit inside the instruction the operands are filled as far as the bytes
    // within it go: the others are marked cut, and the whole length is `needed` once known.
    bool cut = modrm_cut, memory_cut = false;
    size_t total = 0;  // the whole length, 0 while unknown
    if (!modrm_cut) {
        MemoryRead read{true, cur.pos};
        if (has_memory) read = read_memory(c, cur, memory, out);
        memory_cut = !read.complete;
        if (kVex && has_memory && !memory_cut &&
            !vsib_index(*row, c, out, memory, vex.index_high)) {
            memory = Memory{};  // a refused instruction carries no operands
            out.length = static_cast<uint8_t>(cur.pos);
            return out.status = DecodeStatus::Invalid;
        }
        if (read.end != 0) total = read.end + imm_length;
        cut = memory_cut || total > cur.limit;
    } else if (row->attributes & kAttributeModIgnored) {
        total = cur.pos + 1 + imm_length;  // no address bytes follow the ModRM byte
    }
    // The shortest completion while the whole length is unknown: the ModRM or SIB byte at
    // the cursor, and the immediates.
    const size_t shortest = cur.pos + 1 + imm_length;
    if (!cut) out.length = static_cast<uint8_t>(total);

    const Fill fill{*row,
                    c,
                    address,
                    ((rex & 4) ? 8u : 0u) | (kVex ? vex.reg_high : 0u),
                    ((rex & 1) ? 8u : 0u) | (kVex ? vex.rm_high : 0u),
                    modrm_cut,
                    reg_form,
                    memory_cut,
                    total};
    // The count is stored first and the loop compares with it in `out`: nothing stays in a
    // register across the loop for it (the fill's stores may alias it, so it is read again
    // each time, which costs what keeping it did).
    out.operand_count = row->operand_count;
    for (int i = 0; i < out.operand_count; ++i) {
        Operand& op = out.operands[i];
        if (!fill_operand(row->operands[i], fill, cur, op, out)) [[unlikely]] {
            // The operands past the refused one stay empty, the r/m operand's addressing too;
            // a refused instruction counts none.
            const RowFacts& refused = facts_of(*row);
            if (refused.rm_operand > i) out.operands[refused.rm_slot].memory = Memory{};
            out.operand_count = 0;
            return out.status = DecodeStatus::Invalid;
        }
    }
    if (kVex && (row->attributes & kAttributeDistinct) && !cut && !distinct_registers(out)) {
        return out.status = DecodeStatus::Invalid;
    }
    // Without a ModRM byte, an instruction cut off in its immediate or offset is recorded
    // with none of its operands, registers included, as the table has it; so is one whose
    // ModRM byte lies past the limit, its fixed registers (shld's cl) too.
    if ((cut && !slot.has_modrm) || modrm_cut) {
        for (int i = 0; i < out.operand_count; ++i) out.operands[i].cut = true;
    }

    if (suffix_opcode) {
        if (cut) {
            // The operation is not known before its byte.
            out.mnemonic = Mnemonic::Invalid;
            out.operand_count = 0;
        } else if (!take_suffix_row(bytes, row, out)) {
            out.mnemonic = Mnemonic::Invalid;
            out.operand_count = 0;
            return out.status = DecodeStatus::Invalid;
        }
    }
    // Without prefixes no fate is to settle, and no hint (they need a segment or repeat prefix).
    if (p.any) {
        settle_fates(*row, p, out);
        settle_hint_prefixes(*row, p, out);
    }
    if (kVex && vex.evex) settle_evex(*row, vex, reg_form, out);
    if (cut) return cut_off(out, cur, total, shortest);
    return out.status = DecodeStatus::Ok;
}

// The bytes that may start a VEX (C4, C5), XOP (8F) or EVEX (62) prefix: one table read.
constexpr auto kVexStarts = [] {
    std::array<bool, 256> starts{};
    starts[0xC4] = starts[0xC5] = starts[0x8F] = starts[0x62] = true;
    return starts;
}();

// An instruction that starts with C4, C5, 8F or 62 (the byte before the cursor) after the
// prefixes `p`: true when it is VEX, XOP or EVEX, decoded into `out` (out.status), false for les,
// lds, pop and bound. Kept out of
// decode(), whose legacy path has no VEX code, and given its state by value, so that decode()
// keeps its own in registers.
[[gnu::noinline]] bool decode_vex(Cursor cur, uint64_t address, uint32_t mode, PrefixState p,
                                  DecodedInstruction& out) {
    Vex vex;
    const bool refused = p.operand_size >= 0 || p.last_repeat >= 0 || p.lock >= 0 || p.rex >= 0;
    const uint8_t first = cur.bytes[cur.pos - 1];
    switch (first == 0x62 ? read_evex(cur, mode, refused, vex)
                          : read_vex(first, cur, mode, refused, vex)) {
        case VexRead::NotVex: return false;
        case VexRead::Read: break;
        case VexRead::Cut:
            cur.pos = vex.pos;
            cut_off(out, cur, 0);
            return true;
        case VexRead::Invalid:
            out.length = static_cast<uint8_t>(vex.pos);
            out.status = DecodeStatus::Invalid;
            return true;
    }
    cur.pos = vex.pos;
    out.encoding = vex.evex ? Encoding::Evex : vex.xop ? Encoding::Xop : Encoding::Vex;
    if (!vex.evex) out.decorations.vector_length = vex.l ? 2 : 1;
    decode_opcode<true>(cur.bytes, cur, address, mode, p, vex.rex, vex.map, vex.opcode, vex, out);
    return true;
}

// The pass from the opcode's escapes on, after the prefixes `p` up to cur.pos.
template <uint32_t kMode>
[[gnu::always_inline]] inline DecodeStatus decode_escapes(const uint8_t* bytes, Cursor& cur,
                                                          uint64_t address, const PrefixState& p,
                                                          DecodedInstruction& out) {
    constexpr uint32_t mode = kMode;
    uint8_t rex = p.rex_byte;
    out.rex = rex;

    uint32_t map = 0;
    uint8_t opcode = bytes[cur.pos];
    cur.pos += 1;
    if (opcode == 0x0F) {
        if (!cur.has(1)) return cut_off(out, cur, 0);
        opcode = bytes[cur.pos];
        cur.pos += 1;
        map = 1;
        if (opcode == 0x38 || opcode == 0x3A) {
            if (!cur.has(1)) return cut_off(out, cur, 0);
            map = opcode == 0x38 ? 2 : 3;
            opcode = bytes[cur.pos];
            cur.pos += 1;
        }
    } else if (kVexStarts[opcode]) [[unlikely]] {
        if (decode_vex(cur, address, mode, p, out)) return out.status;
    }
    return decode_opcode<false>(bytes, cur, address, mode, p, rex, map, opcode, Vex{}, out);
}

// The pass in one mode, a constant in each of the three copies that decode() inlines: every
// test of the mode folds. An instruction without prefixes, most of them, takes a copy of its
// own, where the prefix state is the start state, a constant, and the opcode the first byte.
template <uint32_t kMode>
[[gnu::always_inline]] inline DecodeStatus decode_in(const uint8_t* bytes, size_t limit,
                                                     uint64_t address, DecodedInstruction& out) {
    constexpr uint32_t mode = kMode;
    out.address = address;
    out.mode = static_cast<uint8_t>(mode);
    Cursor cur{bytes, limit < kMaxLength ? limit : kMaxLength};
    const PrefixGroup* groups = kPrefixGroups[mode == 64 ? 1 : 0].data();
    if (limit != 0 && groups[bytes[0]] == kNotPrefix) {
        constexpr PrefixState kNone;
        return decode_escapes<mode>(bytes, cur, address, kNone, out);
    }
    // In 64-bit mode one REX byte alone before the opcode is as common: a copy of its own too,
    // its state as collect_prefixes leaves it, the REX byte's bits the only unknown.
    if (mode == 64 && limit >= 2 && groups[bytes[0]] == kRex && groups[bytes[1]] == kNotPrefix) {
        PrefixState p;
        take_rex(p, bytes[0], 0);
        p.any = true;
        out.prefixes[0] = {bytes[0], PrefixFate::Ignored};
        out.prefix_count = 1;
        cur.pos = 1;
        return decode_escapes<mode>(bytes, cur, address, p, out);
    }

    PrefixState p;
    if (!collect_prefixes<mode>(cur, p, out)) return cut_off(out, cur, 0);
    return decode_escapes<mode>(bytes, cur, address, p, out);
}

}  // namespace

// Flattened: the functions that the VEX path calls too are inlined here as when decode() was
// their only caller (a second caller makes the compiler call them instead).
[[gnu::flatten]] DecodeStatus decode(const uint8_t* bytes, size_t limit, uint64_t address,
                                     uint32_t mode, DecodedInstruction& out) {
    reset(out);
    switch (mode) {
        case 16: return decode_in<16>(bytes, limit, address, out);
        case 64: return decode_in<64>(bytes, limit, address, out);
        default: return decode_in<32>(bytes, limit, address, out);
    }
}

}  // namespace vorlane::core
