// The decode pass: bytes to a DecodedInstruction, without any text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/decoded.h"

namespace vorlane::core {

// Decodes one instruction of `mode` (16, 32 or 64; anything else is 32) from the `limit` bytes
// at `bytes` (at most 15 are looked at), the first of them at virtual address `address`.
// Fills `out` from its zero state and returns out.status: Ok, Invalid, NeedMore (the limit cut
// the instruction off; out.needed is the whole length when known) or TooLong (it runs past 15
// bytes). When the bytes within the limit decide the row, a cut-off instruction still carries
// the row's fields and its operands as far as those bytes go, the others marked `cut`.
// Reads no byte at or past the limit; allocates nothing.
DecodeStatus decode(const uint8_t* bytes, size_t limit, uint64_t address, uint32_t mode,
                    DecodedInstruction& out);

}  // namespace vorlane::core
