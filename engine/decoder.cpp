// The decode driver: reset, dispatch of the first byte, and the finishing steps.
#include "decoder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "opcodes/handlers.h"

namespace vorlane {

namespace {

// The architecture allows at most 15 bytes per instruction; no decode reads further, which
// also bounds the nesting of a run of prefixes when the caller sets no limit.
constexpr int32_t kMaxInstructionLength = 15;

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

void reset_decoder(DecoderState& s, InstructionRecord& r) {
    const uint64_t code_address = VORLANE_READ_INPUT(r, code_address);
    const uint32_t options = VORLANE_READ_INPUT(r, options);
    s.record = &r;
    s.cursor = s.start_address = code_address;
    s.virtual_address = VORLANE_READ_INPUT(r, virtual_address);
    int32_t limit = VORLANE_READ_INPUT(r, byte_limit);
    if (limit == 0 || limit > kMaxInstructionLength) limit = kMaxInstructionLength;
    s.end_limit = code_address + static_cast<uint64_t>(limit < 0 ? 0 : limit);
    s.architecture = VORLANE_READ_INPUT(r, architecture);
    s.address_size = s.is_64bit() ? 64 : 32;
    reset_record(r);
    s.tabulation = options & 0xFFu;
    s.syntax = options & 0xFF00u;
    s.prefixed_numbers = options & 0xFF0000u;
    s.show_segments = options & 0xFF000000u;
}

void dispatch_first_byte(DecoderState& s) {
    if (!check_bytes_available(s, 1)) return;  // a negative limit reads no byte at all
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
    format_number(s, s.rip_operand->text, NumberFormat::Hex64, target);
}

void settle_memory_sizes(DecoderState& s) {
    static constexpr uint32_t kBits[9] = {0, 8, 16, 32, 64, 0, 80, 48, 128};
    uint32_t code = s.memory_size_code;
    if (code >= 1 && code <= 8) {
        s.record->operand1.size = kBits[code];
    } else if (code >= 101 && code <= 108) {
        s.record->operand2.size = kBits[code - 100];
    }
}

}  // namespace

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
    s.immediate_size = 0;
    s.overridden_operands = 0;
    s.repeat_compares = 0;
    s.rip_operand = nullptr;
    s.rip_displacement = 0;
    s.prefix_word = nullptr;
    handle_invalid_opcode(s);
}

}  // namespace vorlane

extern "C" int32_t decode_instruction(InstructionRecord* record) {
    using namespace vorlane;
    DecoderState s;
    reset_decoder(s, *record);
    dispatch_first_byte(s);
    finish_rip_relative(s);
    settle_memory_sizes(s);
    settle_segments(s);
    if (s.syntax == SYNTAX_ATT) {
        build_att_text(s);
    } else {
        build_intel_text(s);
    }
    if (s.unknown_opcode) return -1;
    return static_cast<int32_t>(s.cursor - s.start_address);
}
