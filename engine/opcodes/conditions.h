// The sixteen conditions of the jcc, setcc and cmovcc opcodes, by the low four opcode bits.
#pragma once

#include "../vorlane.h"

namespace vorlane {

struct Condition {
    const char* jump;  // mnemonic of the one-byte conditional jump
    int32_t branch_kind;
};

// clang-format off
inline constexpr Condition kConditions[16] = {
    {"jo ", BRANCH_JO},    {"jno ", -BRANCH_JO},
    {"jc ", BRANCH_JC},    {"jnc ", -BRANCH_JC},
    {"je ", BRANCH_JE},    {"jne ", -BRANCH_JE},
    {"jbe ", BRANCH_JBE},  {"jnbe ", -BRANCH_JBE},
    {"js ", BRANCH_JS},    {"jns ", -BRANCH_JS},
    {"jp ", BRANCH_JP},    {"jnp ", -BRANCH_JP},
    {"jl ", BRANCH_JL},    {"jnl ", -BRANCH_JL},
    {"jle ", -BRANCH_JG},  {"jnle ", BRANCH_JG},
};
// clang-format on

}  // namespace vorlane
