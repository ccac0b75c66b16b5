#include "sweep.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace vorlane_tool {

void check_address_range(size_t code_size, const Options& options) {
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

void sweep(std::span<const uint8_t> code, const Options& options,
           const std::function<void(const Step&)>& emit) {
    const uint64_t start = options.start_address();
    const size_t per_decode = options.byte_limit.value_or(std::numeric_limits<int32_t>::max());
    InstructionRecord record;
    size_t offset = 0;
    uint64_t decoded = 0;
    while (offset < code.size() && (!options.count.has_value() || decoded < *options.count)) {
        const size_t limit = std::min(per_decode, code.size() - offset);
        std::memset(&record, 0, sizeof record);
        record.code_address = reinterpret_cast<uintptr_t>(code.data() + offset);
        record.virtual_address = start + offset;
        record.byte_limit = static_cast<int32_t>(limit);
        record.architecture = options.mode64 ? ARCH_64 : 32;
        record.options = options.engine_options();
        const int32_t result = decode_instruction(&record);
        const size_t advance =
            result > 0 ? std::min(static_cast<size_t>(result), code.size() - offset) : 1;
        emit(Step{start + offset, code.subspan(offset, advance), result, record});
        offset += advance;
        ++decoded;
    }
}

}  // namespace vorlane_tool
