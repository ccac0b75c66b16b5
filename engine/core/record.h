// The first interface's record, written from the new pipeline: the decode pass
// (core/decode.h), the formatter's texts (core/format.h) and the record exactly as
// decode_instruction fills it, return value included.
#pragma once

#include <cstdint>

#include "core/decoded.h"
#include "vorlane.h"

namespace vorlane::core {

// Reads the record's input fields, decodes and fills every other field as decode_instruction
// does; returns what it returns (the length, -1 for an unknown opcode, or what was consumed when
// the byte limit cut the instruction off).
int32_t decode_record(InstructionRecord* record);

}  // namespace vorlane::core
