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

// The prefix and escape bytes a decode went through before its opcode byte.
inline size_t bytes_before_opcode(const InstructionRecord& record) {
    const uint32_t opcode = record.instruction.opcode;
    return record.prefixes.count + (opcode >= 0x0F3800 ? 2 : opcode >= 0x0F00 ? 1 : 0);
}

// Whether a decode given `limit` bytes stopped for want of bytes: nothing consumed, a length past
// the limit, or no more than the prefix and escape bytes consumed (a whole instruction always
// has its opcode byte besides).
inline bool gave_up(const InstructionRecord& record, int32_t result, size_t limit) {
    if (result < 0) return false;
    return result == 0 || static_cast<size_t>(result) > limit ||
           static_cast<size_t>(result) <= bytes_before_opcode(record);
}

// The length of the whole encoding whose first bytes are `present` (fewer than 15), found by
// decoding them followed by filler. 0 when the filler decides the length (the opcode or its
// ModRM byte is among the missing bytes), so that no length is made up. too_long when even the
// shortest completion runs past 15 bytes: the opcode is there and D0 follows it (as ModRM a
// register form, and no immediate in the F6/F7 group; as SIB no displacement).
struct WholeLength {
    size_t needed = 0;
    bool too_long = false;
};

inline WholeLength whole_length(const uint8_t* present, size_t size, uint64_t address,
                                uint32_t architecture, uint32_t options) {
    // No displacement / SIB and 32-bit displacement; the shortest completion.
    const uint8_t fillers[3] = {0x00, 0x84, 0xD0};
    size_t lengths[2];
    WholeLength whole;
    InstructionRecord record;
    for (int i = 0; i < 3; ++i) {
        uint8_t padded[kLongest];
        std::memset(padded, fillers[i], sizeof padded);
        std::memcpy(padded, present, std::min(size, kLongest));
        const int32_t result = decode_at(record, padded, kLongest, address, architecture, options);
        const bool stopped = gave_up(record, result, kLongest);
        if (i < 2) {
            lengths[i] = result > 0 && !stopped ? static_cast<size_t>(result) : 0;
        } else {
            whole.too_long = stopped && bytes_before_opcode(record) < size;
        }
    }
    whole.needed = lengths[0] == lengths[1] ? lengths[0] : 0;
    return whole;
}

// Decodes at `bytes`. `available` bytes may be read there (more than 15 is fine); `boundary`
// (at most `available`) is where the sweep must stop and start afresh: the end of the input or
// the next symbol. `per_decode` is the most bytes one decode may read (the -l limit). The record
// holds the decode of the instruction as the line describes it.
inline Step decode_step(InstructionRecord& record, const uint8_t* bytes, size_t available,
                        size_t boundary, size_t per_decode, uint64_t address, uint32_t architecture,
                        uint32_t options) {
    const size_t limit = std::min({per_decode, boundary, kLongest});
    Step step;
    step.result = decode_at(record, bytes, limit, address, architecture, options);
    const bool stopped = gave_up(record, step.result, limit);
    step.advance = step.result > 0 ? std::min(static_cast<size_t>(step.result), limit) : 1;
    step.shown = step.advance;
    if (limit == kLongest) {
        // The 15 bytes an instruction may have were not enough.
        if (stopped) {
            step.outcome = Outcome::TooLong;
            step.shown = step.advance = kLongest;
        }
        return step;
    }
    const WholeLength whole =
        whole_length(bytes, std::min(available, kLongest), address, architecture, options);
    const size_t needed = whole.needed;
    if (!stopped && !whole.too_long && needed <= limit) return step;
    step.shown = limit;
    if (whole.too_long) {
        // Whatever the missing bytes are, the instruction cannot be complete within 15: the
        // sweep goes on after 15 bytes as without a limit, or after all there are.
        step.outcome = Outcome::TooLong;
        step.advance = std::min(kLongest, boundary);
        return step;
    }
    step.outcome = Outcome::CutOff;
    // A length that reaches past the bytes there are is only believed once the opcode has been
    // read.
    const bool opcode_read = record.instruction.mnemonic[0] != '\0';
    step.needed = needed > limit && (needed <= available || opcode_read) ? needed : 0;
    // Over the whole encoding where its bytes are there (-l), else over all that could be read;
    // never past the boundary.
    step.advance = step.needed != 0 ? std::min(step.needed, boundary) : limit;
    return step;
}

}  // namespace vorlane_step
