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

// An immediate operand's value as the instruction uses it: sign-extended from its encoded size
// when the processor extends it, else as encoded.
int64_t immediate_value(const Operand& o);

}  // namespace vorlane::core
