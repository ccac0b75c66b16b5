// The linear sweep: decodes one instruction after another through the engine.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "options.h"
#include "vorlane.h"

namespace vorlane_tool {

// One decode: where it was, the bytes the sweep stepped over, and what the engine returned.
struct Step {
    uint64_t address;
    std::span<const uint8_t> bytes;
    int32_t result;
    const InstructionRecord& record;
};

// Throws UsageError when the code does not fit between the start address and the top of the
// address space, so that no instruction gets address 0 (which the engine reads as "none").
void check_address_range(size_t code_size, const Options& options);

// Decodes from the start of code, advancing by each result (by one byte after a result of 0 or
// -1), until the code or the -n count runs out. Never lets the engine read past the code. An
// instruction cut off by the end of the code reports the length of its whole encoding; the sweep
// then steps over the bytes that are there.
void sweep(std::span<const uint8_t> code, const Options& options,
           const std::function<void(const Step&)>& emit);

}  // namespace vorlane_tool
