#include "sweep.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace vorlane_tool {

namespace {

// No instruction is longer: a window of this many bytes never cuts one off.
constexpr size_t kLongest = 15;

int32_t decode_at(InstructionRecord& record, const uint8_t* code, size_t limit, uint64_t address,
                  const Options& options) {
    std::memset(&record, 0, sizeof record);
    record.code_address = reinterpret_cast<uintptr_t>(code);
    record.virtual_address = address;
    record.byte_limit = static_cast<int32_t>(limit);
    record.architecture = options.mode64 ? ARCH_64 : 32;
    record.options = options.engine_options();
    return decode_instruction(&record);
}

// The length of the whole encoding whose first bytes are `present`, found by decoding them
// followed by filler; 0 when the filler decides the length (the opcode or its ModRM byte is
// among the missing bytes), so that no length is made up.
size_t whole_length(std::span<const uint8_t> present, uint64_t address, const Options& options) {
    size_t lengths[2];
    const uint8_t fillers[2] = {0x00, 0x84};  // no displacement / SIB and 32-bit displacement
    InstructionRecord record;
    for (int i = 0; i < 2; ++i) {
        uint8_t padded[kLongest] = {};
        std::memset(padded, fillers[i], sizeof padded);
        std::memcpy(padded, present.data(), std::min(present.size(), kLongest));
        int32_t result = decode_at(record, padded, kLongest, address, options);
        lengths[i] = result > 0 ? static_cast<size_t>(result) : 0;
    }
    return lengths[0] == lengths[1] ? lengths[0] : 0;
}

}  // namespace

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
               std::span<const uint64_t> stops, const std::function<void(const Step&)>& emit) {
    const uint64_t start = options.start_address();
    const size_t per_decode = options.byte_limit.value_or(std::numeric_limits<int32_t>::max());
    InstructionRecord record;
    uint64_t decoded = 0;
    while (decoded < count) {
        std::span<const uint8_t> window = stream.window(kLongest);
        if (window.empty()) break;
        const uint64_t offset = stream.position();
        if (offset > options.top_address() - start) check_address_range(offset + 1, options);
        const uint64_t address = start + offset;
        while (!stops.empty() && stops.front() <= address) stops = stops.subspan(1);
        const uint64_t to_stop = stops.empty() ? UINT64_MAX : stops.front() - address;
        const size_t limit =
            static_cast<size_t>(std::min<uint64_t>(std::min(per_decode, window.size()), to_stop));
        const int32_t result = decode_at(record, window.data(), limit, address, options);
        size_t advance = result > 0 ? std::min(static_cast<size_t>(result), limit) : 1;
        Step step{address, window.first(advance), result, record};
        // Only a decode given fewer bytes than the longest instruction can be cut off.
        if (limit < kLongest) {
            size_t needed =
                whole_length(window.first(std::min(window.size(), kLongest)), address, options);
            bool ends_here = limit == window.size() || limit == to_stop;
            if (needed > limit || (result == 0 && ends_here) ||
                (result > 0 && static_cast<size_t>(result) > limit)) {
                // A length that reaches past the bytes there are is only believed once the
                // opcode has been read.
                bool opcode_read = record.instruction.mnemonic[0] != '\0';
                step.cut_off = true;
                step.needed =
                    needed > limit && (needed <= window.size() || opcode_read) ? needed : 0;
                step.bytes = window.first(limit);
                // Step over the whole encoding where its bytes are there (-l), else over all;
                // never past a stop.
                advance = step.needed != 0 && limit != to_stop
                              ? std::min(step.needed, window.size())
                              : limit;
            }
        }
        emit(step);
        stream.consume(advance);
        ++decoded;
    }
    return decoded;
}

}  // namespace vorlane_tool
