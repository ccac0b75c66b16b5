// The eight ALU operations: by bits 3-5 of the one-byte opcodes 00-3F and by the reg field of
// the immediate group 80-83.
#pragma once

#include "../decoder.h"

namespace vorlane {

struct AluOperation {
    const char* mnemonic;
    uint32_t category;
    int8_t flag_row;
    bool lockable;  // cmp is not: it only reads operand 1
};

// clang-format off
inline constexpr AluOperation kAluOperations[8] = {
    {"add ", SET_GENERAL | KIND_ARITHMETIC, 5, true},
    {"or ", SET_GENERAL | KIND_LOGICAL, 74, true},
    {"adc ", SET_GENERAL | KIND_ARITHMETIC, 4, true},
    {"sbb ", SET_GENERAL | KIND_ARITHMETIC, 93, true},
    {"and ", SET_GENERAL | KIND_LOGICAL, 6, true},
    {"sub ", SET_GENERAL | KIND_ARITHMETIC, 103, true},
    {"xor ", SET_GENERAL | KIND_LOGICAL, 113, true},
    {"cmp ", SET_GENERAL | KIND_ARITHMETIC, 20, false},
};
// clang-format on

}  // namespace vorlane
