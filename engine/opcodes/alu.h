// The eight ALU operations: by bits 3-5 of the one-byte opcodes 00-3F and by the reg field of
// the immediate group 80-83.
#pragma once

#include "../decoder.h"

namespace vorlane {

struct AluOperation {
    Mnemonic mnemonic;
    uint32_t category;
    FlagRow flag_row;
    bool lockable;  // cmp is not: it only reads operand 1
};

// clang-format off
inline constexpr AluOperation kAluOperations[8] = {
    {"add ", SET_GENERAL | KIND_ARITHMETIC, kFlagsAdd, true},
    {"or ", SET_GENERAL | KIND_LOGICAL, kFlagsOr, true},
    {"adc ", SET_GENERAL | KIND_ARITHMETIC, kFlagsAdc, true},
    {"sbb ", SET_GENERAL | KIND_ARITHMETIC, kFlagsSbb, true},
    {"and ", SET_GENERAL | KIND_LOGICAL, kFlagsAnd, true},
    {"sub ", SET_GENERAL | KIND_ARITHMETIC, kFlagsSub, true},
    {"xor ", SET_GENERAL | KIND_LOGICAL, kFlagsXor, true},
    {"cmp ", SET_GENERAL | KIND_ARITHMETIC, kFlagsCmp, false},
};
// clang-format on

}  // namespace vorlane
