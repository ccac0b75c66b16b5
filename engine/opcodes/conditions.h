// The sixteen conditions of the jcc, setcc and cmovcc opcodes, by the low four opcode bits.
#pragma once

#include "../decoder.h"

namespace vorlane {

struct Condition {
    Mnemonic jump;  // mnemonic of the one-byte conditional jump
    int32_t branch_kind;
    const char* suffix;            // condition part of the setcc and cmovcc mnemonics
    Mnemonic near_jump = {};       // near (0F 8x) mnemonic where it differs from `jump`
    int32_t near_branch_kind = 0;  // near branch kind where it differs (0: the same)
};

// clang-format off
inline constexpr Condition kConditions[16] = {
    {"jo ", BRANCH_JO, "o "},      {"jno ", -BRANCH_JO, "no "},
    {"jc ", BRANCH_JC, "b "},      {"jnc ", -BRANCH_JC, "nb "},
    {"je ", BRANCH_JE, "e "},      {"jne ", -BRANCH_JE, "ne "},
    {"jbe ", BRANCH_JBE, "be "},   {"jnbe ", -BRANCH_JBE, "nbe ", "ja ", BRANCH_JA},
    {"js ", BRANCH_JS, "s "},      {"jns ", -BRANCH_JS, "ns "},
    {"jp ", BRANCH_JP, "p "},      {"jnp ", -BRANCH_JP, "np "},
    {"jl ", BRANCH_JL, "l "},      {"jnl ", -BRANCH_JL, "nl "},
    {"jle ", -BRANCH_JG, "le ", "jng "},  {"jnle ", BRANCH_JG, "nle ", "jg "},
};
// clang-format on

}  // namespace vorlane
