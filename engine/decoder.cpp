// The decode driver: reset, dispatch of the first byte, and the finishing steps.
#include "decoder.h"

#include <cstddef>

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

// What a handler writes about the instruction itself, as every call starts it. Field by field:
// the compiler writes each with a few vector stores, where one memset of the 288 bytes becomes a
// slower string store.
inline void clear_instruction_and_operands(InstructionRecord& r) {
    std::memset(&r.instruction, 0, sizeof r.instruction);
    std::memset(&r.operand1, 0, sizeof r.operand1);
    std::memset(&r.operand2, 0, sizeof r.operand2);
    std::memset(&r.operand3, 0, sizeof r.operand3);
    r.operand1.access = ACCESS_WRITE;
    r.operand2.access = ACCESS_READ;
    r.operand3.access = ACCESS_READ;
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
    clear_instruction_and_operands(r);
    std::memset(&r.prefixes, 0, sizeof r.prefixes);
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

void copy_rex_to_record(DecoderState& s) {
    PrefixRecord& p = s.record->prefixes;
    p.rex_w = s.rex_w;
    p.rex_r = s.rex_r;
    p.rex_x = s.rex_x;
    p.rex_b = s.rex_b;
    p.rex_state = s.rex_present;
}

}  // namespace

void handle_invalid_opcode(DecoderState& s) {
    set_mnemonic(s, "??? ");
    s.unknown_opcode = 1;
}

void discard_invalid_encoding(DecoderState& s) {
    InstructionRecord& r = *s.record;
    uint32_t opcode = r.instruction.opcode;
    clear_instruction_and_operands(r);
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

uint64_t compute_branch_target(const DecoderState& s, int64_t distance) {
    uint64_t base = s.virtual_address != 0 ? s.virtual_address : s.start_address;
    uint64_t target = base + static_cast<uint64_t>(distance);
    return s.is_64bit() ? target : target & 0xFFFFFFFFu;
}

}  // namespace vorlane

extern "C" int32_t decode_instruction(InstructionRecord* record) {
    using namespace vorlane;
    DecoderState s;
    reset_decoder(s, *record);
    dispatch_first_byte(s);
    finish_rip_relative(s);
    settle_memory_sizes(s);
    copy_rex_to_record(s);
    settle_segments(s);
    if (s.syntax == SYNTAX_ATT) {
        build_att_text(s);
    } else {
        build_intel_text(s);
    }
    if (s.unknown_opcode) return -1;
    return static_cast<int32_t>(s.cursor - s.start_address);
}
