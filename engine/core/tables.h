// The shapes of the generated decode tables (engine/generated/tables.inc): one row per
// encoding of engine/data/instructions.txt, and per opcode map and byte the range of rows that
// carry that byte. decode.cpp walks a byte's rows in order and takes the first that matches.
#pragma once

#include <cstdint>

#include "generated/ids.h"

namespace vorlane::core {

// Mandatory prefix of a row.
enum class MandatoryPrefix : uint8_t { Any, None, P66, PF3, PF2 };

struct OperandSpec {
    OperandMethod method = OperandMethod::None;
    OperandType type = OperandType::None;
    uint8_t access = 0;  // kRead | kWrite
    bool implicit = false;
    uint8_t number = 0;     // the register of a fixed operand
    uint8_t number2 = 0;    // the high register of a pair
    uint16_t distinct = 0;  // its number among the distinct specs (kDistinctSpecs)
};

inline constexpr int kMaxSpecOperands = 5;

struct EncodingRow {
    Mnemonic mnemonic = Mnemonic::Invalid;
    IsaExtension isa = IsaExtension::None;
    uint32_t category = 0;    // SET_* | KIND_*
    uint32_t attributes = 0;  // kAttribute* bits
    uint8_t flag_row = 0;     // index into kFlagRows
    int8_t branch_kind = 0;
    uint16_t implicit = 0;    // general registers used implicitly, bit n for register n
    uint8_t prefix = 0;       // MandatoryPrefix
    uint8_t modrm_mask = 0;   // the ModRM bits the row fixes ...
    uint8_t modrm_value = 0;  // ... and their value
    uint8_t evex = 0;         // EVEX rows: kEvexBroadcast*, kEvexRounding*, kEvexScale* (ids.h)
    uint32_t filters = 0;     // kFilter* bits (generated/ids.h)
    uint8_t skip = 0;         // bytes after the opcode and ModRM that no operand shows (ib)
    uint8_t operand_count = 0;
    OperandSpec operands[kMaxSpecOperands];
    // To 72 bytes, nine 8-byte words: a row's address from its index is two lea instructions.
    uint8_t padding[4] = {};
};
static_assert(sizeof(EncodingRow) == 72);

struct OpcodeSlot {
    uint16_t first = 0;  // index of the first row in kEncodingRows, 0 for none
    uint8_t count = 0;
    bool has_modrm = false;
};

}  // namespace vorlane::core
