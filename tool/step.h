// One step of a linear sweep: decodes the instruction at the front of the bytes and decides what
// its line shows and how far the sweep moves on. Shared by the vorlane command and the Python
// module, so that both step the same way over the same bytes. Needs only the public header.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vorlane.h"

namespace vorlane_step {

// No instruction is longer; the engine reads no further.
constexpr size_t kLongest = 15;

enum class Outcome {
    Decoded,  // a whole instruction, or an unknown opcode (result -1): bytes stepped over
    CutOff,   // the end of the bytes, the per-decode limit or a boundary cut it off
    TooLong,  // its encoding runs past 15 bytes: no processor decodes it
};

struct Step {
    int32_t result = 0;  // what decode_instruction returned
    Outcome outcome = Outcome::Decoded;
    size_t shown = 0;    // bytes the line shows: those the decode could read
    size_t advance = 0;  // bytes the sweep steps over (never past the boundary)
    size_t needed = 0;   // CutOff: length of the whole encoding; 0 when it cannot be known
};

inline int32_t decode_at(InstructionRecord& record, const uint8_t* code, size_t limit,
                         uint64_t address, uint32_t architecture, uint32_t options) {
    std::memset(&record, 0, sizeof record);
    record.code_address = reinterpret_cast<uintptr_t>(code);
    record.virtual_address = address;
    record.byte_limit = static_cast<int32_t>(limit);
    record.architecture = architecture;
    record.options = options;
    return decode_instruction(&record);
}

// The second interface's decode of the same bytes, in the mode the record's architecture names.
inline uint32_t describe_at(vorlane_instruction& instruction, const uint8_t* code, size_t limit,
                            uint64_t address, uint32_t architecture) {
    instruction.size = sizeof instruction;
    const uint32_t mode = architecture == ARCH_64   ? VORLANE_MODE_64
                          : architecture == ARCH_16 ? VORLANE_MODE_16
                                                    : VORLANE_MODE_32;
    return static_cast<uint32_t>(vorlane_decode(code, limit, address, mode, &instruction));
}

// Decodes at `bytes`. `available` bytes may be read there (more than 15 is fine); `boundary`
// (at most `available`) is where the sweep must stop and start afresh: the end of the input or
// the next symbol. `per_decode` is the most bytes one decode may read (the -l limit). The record
// and `instruction` (the second interface's decode) hold the decode of the instruction as the
// line describes it: of the bytes within the limit. Without `describe`, `instruction` is filled
// only where the step needs its status (a decode that may have been cut off or run too long),
// so that a caller reading only the record pays for one decode of a whole instruction.
inline Step decode_step(InstructionRecord& record, vorlane_instruction& instruction,
                        const uint8_t* bytes, size_t available, size_t boundary, size_t per_decode,
                        uint64_t address, uint32_t architecture, uint32_t options,
                        bool describe = true) {
    const size_t limit = std::min({per_decode, boundary, kLongest});
    Step step;
    step.result = decode_at(record, bytes, limit, address, architecture, options);
    step.advance = step.result > 0 ? std::min(static_cast<size_t>(step.result), limit) : 1;
    step.shown = step.advance;
    // A whole instruction: the decode stopped short of the limit after its opcode byte (a decode
    // that gives up stops at the limit or before the opcode, after the prefix and escape bytes).
    const uint32_t opcode = record.instruction.opcode;
    const size_t before_opcode = record.prefixes.count + (opcode >= 0x0F3800 ? 2
                                                          : opcode >= 0x0F00 ? 1
                                                                             : 0);
    const bool whole =
        step.result > 0 &&
        static_cast<size_t>(step.result)<limit&& static_cast<size_t>(step.result)> before_opcode;
    if (whole && !describe) return step;
    uint32_t status = describe_at(instruction, bytes, limit, address, architecture);
    // An unknown opcode is stepped over alone, as the record says; the record of an encoding
    // that runs past 15 bytes is an unknown opcode's too.
    if (step.result < 0 && status != VORLANE_STATUS_TOO_LONG) return step;
    if (status != VORLANE_STATUS_NEED_MORE && status != VORLANE_STATUS_TOO_LONG) return step;
    size_t needed = instruction.needed;
    const size_t readable = std::min(available, kLongest);
    if (readable > limit) {
        // Cut off by the limit or a boundary with more bytes behind: they tell how long the
        // whole encoding is, or that it runs past 15 bytes.
        vorlane_instruction whole;
        status = describe_at(whole, bytes, readable, address, architecture);
        needed = status == VORLANE_STATUS_OK          ? whole.length
                 : status == VORLANE_STATUS_NEED_MORE ? whole.needed
                                                      : 0;
    }
    step.shown = limit;
    if (status == VORLANE_STATUS_TOO_LONG) {
        // No processor decodes it: the sweep goes on after 15 bytes, or after all there are
        // before the boundary.
        step.outcome = Outcome::TooLong;
        step.advance = std::min(kLongest, boundary);
        return step;
    }
    step.outcome = Outcome::CutOff;
    step.needed = needed;
    // Over all the bytes there are when it runs past them, else over the whole encoding when
    // its bytes are there (-l), else, its length unknown, over the bytes read; never past the
    // boundary.
    step.advance = status == VORLANE_STATUS_NEED_MORE ? boundary
                   : needed != 0                      ? std::min(needed, boundary)
                                                      : limit;
    return step;
}

}  // namespace vorlane_step
