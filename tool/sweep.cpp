#include "sweep.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace vorlane_tool {

void check_address_range(uint64_t code_size, const Options& options) {
    uint64_t start = options.start_address();
    // Comparing the last byte's offset avoids an overflowing sum. From 0xFFFFFFF0 in 32-bit mode
    // 16 bytes fit (15 > 15 is false) and 17 do not. The start must not exceed the top, or the
    // subtraction wraps.
    if (code_size > 0 && code_size - 1 > options.top_address() - start) {
        char start_text[24];
        std::snprintf(start_text, sizeof start_text, "0x%llX",
                      static_cast<unsigned long long>(start));
        throw UsageError(std::to_string(code_size) + " bytes at " + start_text +
                         " run past the end of the " + (options.mode64 ? "64" : "32") +
                         "-bit address space");
    }
}

namespace {

const OperandRecord* operand_of_kind(const InstructionRecord& record, uint32_t kind) {
    for (const OperandRecord* operand : {&record.operand1, &record.operand2, &record.operand3}) {
        if ((operand->kind & kind) == kind) return operand;
    }
    return nullptr;
}

// Whether two decodes of the same bytes show the same text and target.
bool same_text(const InstructionRecord& a, const InstructionRecord& b) {
    return std::memcmp(a.text, b.text, sizeof a.text) == 0 &&
           std::memcmp(a.operand1.text, b.operand1.text, sizeof a.operand1.text) == 0 &&
           std::memcmp(a.operand2.text, b.operand2.text, sizeof a.operand2.text) == 0 &&
           std::memcmp(a.operand3.text, b.operand3.text, sizeof a.operand3.text) == 0 &&
           a.instruction.target_address == b.instruction.target_address;
}

// The engine reads a virtual address of 0 as "none" and then computes targets from the host
// address of the bytes, so the instruction at address 0 is never decoded there. It is decoded
// at address 1 (lengths do not depend on the address); when its text does (a relative branch,
// or a rip-relative operand: the two decodes at 1 and 2 differ), it is decoded again at address
// 1 with its distance field one smaller, or at the top address with it one larger where one
// smaller does not fit, which gives the targets of address 0 exactly. The distance is the last
// field of a relative branch; a rip-relative displacement follows the ModRM byte.
vorlane_step::Step decode_step_at_zero(InstructionRecord& record, vorlane_instruction& instruction,
                                       const uint8_t* bytes, size_t available, size_t boundary,
                                       size_t per_decode, const Options& options) {
    const uint32_t architecture = options.architecture();
    const uint32_t engine_options = options.engine_options();
    const vorlane_step::Step step =
        vorlane_step::decode_step(record, instruction, bytes, available, boundary, per_decode, 1,
                                  architecture, engine_options);
    if (step.outcome != vorlane_step::Outcome::Decoded || step.result <= 0) return step;
    const size_t length = static_cast<size_t>(step.result);
    const size_t limit = std::min({per_decode, boundary, vorlane_step::kLongest});
    // The second interface takes address 0 as it is (its modes are the architecture values).
    vorlane_decode(bytes, limit, 0, architecture, &instruction);
    InstructionRecord other;
    vorlane_step::decode_at(other, bytes, limit, 2, architecture, engine_options);
    if (same_text(record, other)) return step;

    // The prefix and escape bytes before the opcode byte.
    const size_t before =
        instruction.prefix_count +
        (instruction.map == VORLANE_MAP_0F                                            ? 1
         : instruction.map == VORLANE_MAP_0F38 || instruction.map == VORLANE_MAP_0F3A ? 2
                                                                                      : 0);
    const bool relative = has_relative_operand(record);
    const size_t at = before + (relative ? 1 : 2);
    const size_t width = relative ? length - std::min(length, at) : 4;
    if ((width != 1 && width != 2 && width != 4) || at + width > length) return step;
    uint8_t patched[vorlane_step::kLongest];
    std::memcpy(patched, bytes, length);
    uint32_t field = 0;
    for (size_t i = 0; i < width; ++i) field |= uint32_t{bytes[at + i]} << (8 * i);
    const uint32_t lowest = uint32_t{1} << (8 * width - 1);  // the field's most negative value
    const bool down = field != lowest;
    field += down ? uint32_t{0xFFFFFFFF} : 1;
    for (size_t i = 0; i < width; ++i) patched[at + i] = static_cast<uint8_t>(field >> (8 * i));
    InstructionRecord fixed;
    const int32_t result =
        vorlane_step::decode_at(fixed, patched, std::min(limit, length),
                                down ? 1 : options.top_address(), architecture, engine_options);
    if (result != step.result) return step;
    // The record shows the displacement as encoded.
    if (const OperandRecord* memory = operand_of_kind(record, OPERAND_MEMORY)) {
        for (OperandRecord* operand : {&fixed.operand1, &fixed.operand2, &fixed.operand3}) {
            if ((operand->kind & OPERAND_MEMORY) != 0) operand->memory = memory->memory;
        }
    }
    fixed.virtual_address = 0;
    record = fixed;
    return step;
}

}  // namespace

bool has_relative_operand(const InstructionRecord& record) {
    return operand_of_kind(record, OPERAND_CONSTANT | CONSTANT_RELATIVE) != nullptr;
}

uint64_t sweep(ByteStream& stream, const Options& options, uint64_t count,
               std::span<const uint64_t> stops, const std::function<void(const Step&)>& emit,
               uint64_t end) {
    const uint64_t start = options.start_address();
    const size_t per_decode = options.byte_limit.value_or(std::numeric_limits<int32_t>::max());
    InstructionRecord record;
    vorlane_instruction instruction;
    uint64_t decoded = 0;
    while (decoded < count && stream.position() < end) {
        std::span<const uint8_t> window = stream.window(vorlane_step::kLongest);
        if (window.empty()) break;
        const uint64_t offset = stream.position();
        if (offset > options.top_address() - start) check_address_range(offset + 1, options);
        const uint64_t address = start + offset;
        while (!stops.empty() && stops.front() <= address) stops = stops.subspan(1);
        const uint64_t to_stop = stops.empty() ? UINT64_MAX : stops.front() - address;
        const size_t boundary = static_cast<size_t>(std::min<uint64_t>(window.size(), to_stop));
        const vorlane_step::Step one =
            address == 0
                ? decode_step_at_zero(record, instruction, window.data(), window.size(), boundary,
                                      per_decode, options)
                : vorlane_step::decode_step(record, instruction, window.data(), window.size(),
                                            boundary, per_decode, address, options.architecture(),
                                            options.engine_options(), options.json || options.isa);
        Step step{address, window.first(one.shown), one.result, record, instruction};
        step.cut_off = one.outcome == vorlane_step::Outcome::CutOff;
        step.too_long = one.outcome == vorlane_step::Outcome::TooLong;
        step.needed = one.needed;
        emit(step);
        stream.consume(one.advance);
        ++decoded;
    }
    return decoded;
}

}  // namespace vorlane_tool
