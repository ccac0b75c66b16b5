#include "sweep.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

namespace vorlane_tool {

void check_address_range(uint64_t code_size, const Options& options) {
    uint64_t start = options.start_address();
    if (code_size > 0 && code_size - 1 > options.top_address() - start) {
        char start_text[24];
        std::snprintf(start_text, sizeof start_text, "0x%llX",
                      static_cast<unsigned long long>(start));
        throw UsageError(std::to_string(code_size) + " bytes at " + start_text +
                         " run past the end of the " + (options.mode64 ? "64" : "32") +
                         "-bit address space");
    }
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
        const vorlane_step::Step one = vorlane_step::decode_step(
            record, instruction, window.data(), window.size(), boundary, per_decode, address,
            options.architecture(), options.engine_options());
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
