// The eleven host code sites as concrete instructions, planted into a fake host image: each
// signature's block at its own offset, with the variables it names behind them.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "fake_host.h"
#include "signatures.h"

namespace marlowick_test {

inline constexpr uint32_t VAR_PROCESS = FakeHost::BASE + 0x1800;
inline constexpr uint32_t VAR_UPPER = FakeHost::BASE + 0x1804;
inline constexpr uint32_t VAR_LOWER = FakeHost::BASE + 0x1808;
inline constexpr uint32_t VAR_OPTION = FakeHost::BASE + 0x180C;
inline constexpr uint32_t VAR_WINDOW = FakeHost::BASE + 0x1810;
inline constexpr uint32_t VAR_CURSOR = FakeHost::BASE + 0x1814;
// The original targets of the three patched branches.
inline constexpr uint32_t HOST_DISASM = FakeHost::BASE + 0x1000;
inline constexpr uint32_t HOST_ROW_BRANCH = FakeHost::BASE + 0x600;
inline constexpr uint32_t HOST_DRAW = FakeHost::BASE + 0x1100;

// Where the block of each signature row starts (slots 1 and 2 share one).
constexpr uint32_t block_address(int slot) {
    return FakeHost::BASE + 0x100 * static_cast<uint32_t>(slot + (slot >= 2 ? 0 : 1));
}

struct HostBlock {
    int slot;
    std::vector<uint8_t> bytes;
    // 32-bit words patched into `bytes`: offset, value, relative (the value is a target and the
    // word its displacement from the word's end).
    struct Word {
        size_t at;
        uint32_t value;
        bool relative;
    };
    std::vector<Word> words;
};

inline std::vector<HostBlock> host_blocks() {
    return {
        {0,
         {0x6A, 0x00, 0x57, 0x8B, 0x4D, 0x08, 0xA1, 0, 0, 0, 0, 0x51, 0x56, 0x50, 0xE8, 0, 0, 0, 0},
         {{7, VAR_PROCESS, false}, {15, HOST_DISASM, true}}},
        {1,
         {0x8B, 0x15, 0, 0, 0, 0,    0x3B, 0x15, 0,    0, 0, 0, 0x0F,
          0x87, 0,    0, 0, 0, 0x6A, 0x01, 0x8B, 0x0D, 0, 0, 0, 0},
         {{2, VAR_UPPER, false},
          {8, VAR_CURSOR, false},
          {14, HOST_DISASM, true},
          {22, VAR_LOWER, false}}},
        {3,
         {0xE8, 0,    0, 0, 0, 0x83, 0xC4, 0x1C, 0x01, 0x05, 0, 0, 0,
          0,    0xE9, 0, 0, 0, 0,    0xC6, 0x05, 0,    0,    0, 0, 0x01},
         {{1, HOST_DISASM, true},
          {10, VAR_CURSOR, false},
          {15, HOST_DISASM, true},
          {21, VAR_CURSOR, false}}},
        {4,
         {0x83, 0x3D, 0, 0, 0, 0, 0x00, 0x74, 0x19, 0xEB, 0x12, 0x8B, 0x15, 0, 0, 0, 0},
         {{2, VAR_OPTION, false}, {13, VAR_OPTION, false}}},
        {5,
         {0x0F, 0x85, 0, 0, 0, 0, 0x83, 0x7D, 0xFC, 0x19, 0x0F, 0x8C, 0, 0, 0, 0},
         {{2, HOST_ROW_BRANCH, true}, {12, HOST_ROW_BRANCH, true}}},
        {6, {0x85, 0xDB, 0x0F, 0x84, 0, 0, 0, 0, 0x83, 0x7D, 0xFC, 0x20}, {{4, HOST_DISASM, true}}},
        {7, {0x81, 0xFB, 0xFF, 0x00, 0x00, 0x00, 0x7C, 0x05, 0xBB, 0xFE, 0x00, 0x00, 0x00}, {}},
        {8,
         {0x55, 0x8B, 0xEC, 0x8B, 0x45, 0x08, 0x8D, 0x4D, 0x08, 0xC6, 0x00, 0x00, 0x8D, 0x45, 0x10},
         {}},
        {9,
         {0xE8, 0, 0, 0, 0, 0x81, 0xE6, 0x84, 0x00, 0x00, 0x00, 0x83, 0xFE, 0x04, 0x75, 0x01},
         {{1, HOST_DRAW, true}}},
        {10,
         {0x68, 0, 0, 0, 0, 0xE8, 0, 0, 0, 0, 0x83, 0xC4, 0x08, 0x8B, 0x45, 0x10, 0x50},
         {{1, VAR_WINDOW, false}, {6, HOST_DRAW, true}}},
    };
}

// Plants every block except the one of `missing_slot` (-1: none).
inline void plant_host_code(FakeHost& host, int missing_slot = -1) {
    for (HostBlock& block : host_blocks()) {
        if (block.slot == missing_slot || (block.slot == 1 && missing_slot == 2)) {
            continue;
        }
        const uint32_t address = block_address(block.slot);
        for (const HostBlock::Word& word : block.words) {
            const uint32_t value = word.relative
                                       ? word.value - (address + static_cast<uint32_t>(word.at) + 4)
                                       : word.value;
            std::memcpy(block.bytes.data() + word.at, &value, sizeof value);
        }
        std::memcpy(host.image.data() + (address - FakeHost::BASE), block.bytes.data(),
                    block.bytes.size());
    }
}

}  // namespace marlowick_test
