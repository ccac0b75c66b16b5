// The record writer: DecodedInstruction and texts -> InstructionRecord.
#include "core/record.h"

namespace vorlane::core {

// Not written yet: the record is left as it is, and no length matches the engine's.
int32_t decode_record(InstructionRecord*) { return -2; }

}  // namespace vorlane::core
