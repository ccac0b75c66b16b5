// One-byte arithmetic, logic and data movement.
#include "handlers.h"

namespace vorlane {

void handle_inc_dec_register(DecoderState& s) { handle_invalid_opcode(s); }

}  // namespace vorlane
