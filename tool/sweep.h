// The linear sweep: decodes one instruction after another through the engine.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "input.h"
#include "options.h"
#include "step.h"
#include "vorlane.h"

namespace vorlane_tool {

// One decode: where it was, the bytes the sweep stepped over, and what the engine returned.
struct Step {
    uint64_t address;
    std::span<const uint8_t> bytes;
    int32_t result;
    const InstructionRecord& record;
    // The second interface's decode of the same bytes.
    const vorlane_instruction& instruction;
    // The end of the input or the -l limit cut the instruction off: bytes holds what could be
    // read, needed the length of the whole encoding (0 when the opcode itself is incomplete).
    bool cut_off = false;
    size_t needed = 0;
    // The encoding runs past the 15 bytes an instruction may have: bytes holds the first 15 (or
    // what there is), and the sweep goes on after them.
    bool too_long = false;
};

// Whether the decode has a relative operand (a branch distance), and so a target.
bool has_relative_operand(const InstructionRecord& record);

// Throws UsageError when the code does not fit between the start address and the top of the
// address space, so that no instruction gets address 0 (which the engine reads as "none").
void check_address_range(uint64_t code_size, const Options& options);

// Decodes the stream from options.start_address(), advancing by each result (by one byte after
// a result of 0 or -1), until the stream ends or `count` decodes are done. Never lets the
// engine read past the bytes there are. An instruction cut off by the end or by -l is one step
// over the bytes its encoding covers, so that its remaining bytes are not decoded as new
// instructions (vorlane_step::decode_step decides); one longer than 15 bytes is one step over
// its first 15. No decode reaches over an address in `stops` (sorted symbol addresses): the
// sweep starts afresh at each, and an instruction running into one is shown cut off there.
// No decode starts at or past `end` (bytes of the stream), which later bytes may follow.
// The instruction at address 0 is shown with the targets of address 0 (see sweep.cpp), never
// with the host address that the engine puts in the place of an address of 0.
// Returns the number of decodes.
uint64_t sweep(ByteStream& stream, const Options& options, uint64_t count,
               std::span<const uint64_t> stops, const std::function<void(const Step&)>& emit,
               uint64_t end = UINT64_MAX);

}  // namespace vorlane_tool
