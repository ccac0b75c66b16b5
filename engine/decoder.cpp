// The decode driver: reset, dispatch of the first byte, and the finishing steps.
#include "decoder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

#include "core/record.h"
#include "opcodes/handlers.h"

namespace vorlane {

namespace {

// The architecture allows at most 15 bytes per instruction; no decode reads further, which
// also bounds the nesting of a run of prefixes when the caller sets no limit.
constexpr int32_t kMaxInstructionLength = 15;

// The part of the record that every call rebuilds: the instruction, the three operands and the
// prefixes, as they read before the first byte is looked at (all zero but the operands' access).
// The text before it is written whole by the text builders and needs no reset.
constexpr size_t kResetStart = offsetof(InstructionRecord, instruction);
constexpr size_t kResetBytes = sizeof(InstructionRecord) - kResetStart;
constexpr size_t kOperandResetBytes = offsetof(InstructionRecord, prefixes) - kResetStart;

constexpr std::array<unsigned char, kResetBytes> kResetImage = [] {
    std::array<unsigned char, kResetBytes> image{};
    auto put = [&image](size_t field, uint32_t value) {
        for (size_t i = 0; i < 4; ++i) {
            image[field - kResetStart + i] = static_cast<unsigned char>(value >> (8 * i));
        }
    };
    constexpr size_t kAccess = offsetof(OperandRecord, access);
    put(offsetof(InstructionRecord, operand1) + kAccess, ACCESS_WRITE);
    put(offsetof(InstructionRecord, operand2) + kAccess, ACCESS_READ);
    put(offsetof(InstructionRecord, operand3) + kAccess, ACCESS_READ);
    return image;
}();

// The reset is written in 16-byte stores, and each operand text's two halves are stores of
// their own: the text builders read a text's first 16 bytes with one load, and a load is served
// from a pending store only when that one store holds all its bytes. The gaps between the texts
// are covered by blocks of their own, the last one in a gap overlapping the one before it.
constexpr size_t kResetBlocks = 20;
constexpr std::array<size_t, kResetBlocks> kResetOffsets = [] {
    constexpr size_t kTexts[3] = {offsetof(InstructionRecord, operand1) - kResetStart,
                                  offsetof(InstructionRecord, operand2) - kResetStart,
                                  offsetof(InstructionRecord, operand3) - kResetStart};
    std::array<size_t, kResetBlocks> offsets{};
    size_t n = 0;
    auto fill = [&](size_t from, size_t to) {
        for (size_t at = from; at < to; at += 16) offsets[n++] = std::min(at, to - 16);
    };
    size_t at = 0;
    for (size_t text : kTexts) {
        fill(at, text);
        offsets[n++] = text;
        offsets[n++] = text + 16;
        at = text + 32;
    }
    fill(at, kResetBytes);
    return n == kResetBlocks ? offsets : std::array<size_t, kResetBlocks>{};
}();
static_assert(kResetOffsets[kResetBlocks - 1] == kResetBytes - 16);

constexpr bool reset_block_is_zero(size_t block) {
    for (size_t i = 0; i < 16; ++i) {
        if (kResetImage[kResetOffsets[block] + i] != 0) return false;
    }
    return true;
}

#if defined(__SSE2__)
// One 16-byte store per block; the compiler keeps one zero register for the zero blocks and
// loads the others from the image.
template <size_t... Block>
inline void store_reset_image(unsigned char* destination, std::index_sequence<Block...>) {
    auto store = [destination]<size_t B>(std::integral_constant<size_t, B>) {
        constexpr size_t offset = kResetOffsets[B];
        auto* at = reinterpret_cast<__m128i*>(destination + offset);
        if constexpr (reset_block_is_zero(B)) {
            _mm_storeu_si128(at, _mm_setzero_si128());
        } else {
            _mm_storeu_si128(
                at, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kResetImage.data() + offset)));
        }
    };
    (store(std::integral_constant<size_t, Block>{}), ...);
}
#endif

inline void reset_record(InstructionRecord& r) {
    auto* destination = reinterpret_cast<unsigned char*>(&r) + kResetStart;
#if defined(__SSE2__)
    store_reset_image(destination, std::make_index_sequence<kResetBlocks>{});
#else
    std::memcpy(destination, kResetImage.data(), kResetBytes);
#endif
}

// The state's fields that start at zero (see DecoderState): rip_operand up to
// rip_displacement, three 16-byte blocks on a 64-bit host.
constexpr size_t kZeroStart = offsetof(DecoderState, rip_operand);
constexpr size_t kZeroBytes = offsetof(DecoderState, rip_displacement) - kZeroStart;
static_assert(sizeof(void*) != 8 || kZeroBytes == 48);

// Returns false when no byte may be read at all (a negative limit).
bool reset_decoder(DecoderState& s, InstructionRecord& r) {
    std::memset(reinterpret_cast<unsigned char*>(&s) + kZeroStart, 0, kZeroBytes);
    const uint64_t code_address = VORLANE_READ_INPUT(r, code_address);
    const uint32_t options = VORLANE_READ_INPUT(r, options);
    s.record = &r;
    s.cursor = s.start_address = code_address;
    // 1 to 15 bytes as the caller says; none for a negative limit; 15 for 0 (no limit) and more.
    // The common case, a limit of 1 to 15, is told apart from the others with one comparison.
    int32_t limit = VORLANE_READ_INPUT(r, byte_limit);
    if (static_cast<uint32_t>(limit) - 1 >= kMaxInstructionLength) {
        limit = limit < 0 ? 0 : kMaxInstructionLength;
    }
    s.end_limit = code_address + static_cast<uint64_t>(limit);
    const uint32_t architecture = VORLANE_READ_INPUT(r, architecture);
    // The architecture, the operand size, the address size and the immediate size, as one store.
    static_assert(offsetof(DecoderState, immediate_size) ==
                  offsetof(DecoderState, architecture) + 12);
    auto* sizes = reinterpret_cast<unsigned char*>(&s) + offsetof(DecoderState, architecture);
    const uint32_t address_size = architecture == ARCH_64 ? 64 : 32;
#if defined(__SSE2__)
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(sizes),
        _mm_set_epi32(0, static_cast<int>(address_size), 32, static_cast<int>(architecture)));
#else
    const uint32_t values[4] = {architecture, 32, address_size, 0};
    std::memcpy(sizes, values, sizeof values);
#endif
    reset_record(r);
    s.tabulation = options & 0xFFu;
    s.syntax = options & 0xFF00u;
    s.prefixed_numbers = options & 0xFF0000u;
    s.show_segments = options & 0xFF000000u;
    return limit != 0;
}

void dispatch_first_byte(DecoderState& s) {
    uint8_t byte = read_u8(s, 0);
    s.record->instruction.opcode = byte;
    one_byte_map[byte](s);
}

// RIP-relative operands count the whole instruction, immediates read after them included.
void finish_rip_relative(DecoderState& s) {
    if (s.rip_operand == nullptr) return;
    int64_t length = static_cast<int64_t>(s.cursor - s.start_address);
    uint64_t target =
        compute_branch_target(s, 0) + static_cast<uint64_t>(length + s.rip_displacement);
    // The address text is replaced whole: zeros after the number, as after every text.
    char* text = s.rip_operand->text;
    int length_written = format_number(s, text, NumberFormat::Hex64, target);
    std::memset(text + length_written, 0,
                sizeof s.rip_operand->text - static_cast<size_t>(length_written));
}

void settle_memory_sizes(DecoderState& s) {
    static constexpr uint32_t kBits[9] = {0, 8, 16, 32, 64, 0, 80, 48, 128};
    uint32_t code = s.memory_size_code;
    if (code == 0) return;  // no memory operand: the common case, with one test
    if (code >= 101 && code <= 108) {
        s.record->operand2.size = kBits[code - 100];
    } else if (code >= 1 && code <= 8) {
        s.record->operand1.size = kBits[code];
    }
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

// True when a segment prefix is in use or was: most instructions have none, and then the six
// state bytes, read as one word, are zero.
bool has_override(const PrefixRecord& p) {
    static_assert(offsetof(PrefixRecord, ds) - offsetof(PrefixRecord, fs) == 5);
    static_assert(offsetof(PrefixRecord, fs) + 8 <= sizeof(PrefixRecord));
    uint64_t states;
    std::memcpy(&states, &p.fs, sizeof states);
    return (states & 0xFFFFFFFFFFFFu) != 0;
}

// The segment of a memory operand that no override chose: SS for a base of esp or ebp (the
// implicit stack slot of a push, pop, call or return included), DS for any other.
uint32_t default_segment(const OperandRecord& op) {
    return op.memory.base == REG4 || op.memory.base == REG5 ? SEG_SS : SEG_DS;
}

// The winning override: a pointer to its prefix state byte, or nullptr when none is in use.
uint8_t* winning_override(PrefixRecord& p, uint32_t& code) {
    if (!has_override(p)) return nullptr;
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

// The segment step, inlined into the driver; settle_segments is the same for the tests.
[[gnu::always_inline]] inline void settle_operand_segments(DecoderState& s) {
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
    bool memory1 = r.operand1.kind == OPERAND_MEMORY, memory2 = r.operand2.kind == OPERAND_MEMORY;
    if (!(memory1 || memory2)) return;
    // Without a legacy prefix (every prefix byte counted is the REX byte, or none) there is no
    // override; the test reads two fields that single stores wrote, not the prefix states.
    if (p.count != s.rex_present && has_override(p)) {  // rare
        if (settle_memory_operand(p, r.operand1)) s.overridden_operands |= kOperand1;
        if (settle_memory_operand(p, r.operand2)) s.overridden_operands |= kOperand2;
        return;
    }
    if (memory1) r.operand1.segment = default_segment(r.operand1);
    if (memory2) r.operand2.segment = default_segment(r.operand2);
}

}  // namespace

void settle_segments(DecoderState& s) { settle_operand_segments(s); }

void handle_invalid_opcode(DecoderState& s) {
    set_mnemonic(s, "??? ");
    s.unknown_opcode = 1;
}

void discard_invalid_encoding(DecoderState& s) {
    InstructionRecord& r = *s.record;
    uint32_t opcode = r.instruction.opcode;
    std::memcpy(&r.instruction, kResetImage.data(), kOperandResetBytes);
    r.instruction.opcode = opcode;
    s.memory_size_code = 0;
    s.third_operand_present = 0;
    s.overridden_operands = 0;
    s.repeat_compares = 0;
    s.rip_operand = nullptr;
    s.rip_displacement = 0;
    s.prefix_word = 0;
    handle_invalid_opcode(s);
}

}  // namespace vorlane

int32_t vorlane::decode_hand_written(InstructionRecord* record) {
    // The hand-written engine has no 16-bit mode: the new pipeline decodes it.
    if (VORLANE_READ_INPUT(*record, architecture) == ARCH_16) {
        return core::decode_record(record);
    }
    DecoderState s;
    if (reset_decoder(s, *record)) dispatch_first_byte(s);
    // A cut-off handler steps over the bytes its encoding has, read or not: past 15 bytes the
    // encoding is invalid, as the processor makes it, and otherwise what is returned stops at
    // the limit.
    const uint64_t consumed = s.cursor - s.start_address;
    if (consumed > kMaxInstructionLength) discard_invalid_encoding(s);
    finish_rip_relative(s);
    settle_memory_sizes(s);
    settle_operand_segments(s);
    if (s.syntax == SYNTAX_ATT) {
        build_att_text(s);
    } else {
        build_intel_text(s);
    }
    if (s.unknown_opcode) return -1;
    return static_cast<int32_t>(std::min(consumed, s.end_limit - s.start_address));
}
