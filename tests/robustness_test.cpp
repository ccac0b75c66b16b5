// Hostile bytes: random encodings, cut at random limits, decoded from guarded memory in both modes
// and every syntax. Nothing may read past the limit, write past the record or leave a field
// unterminated, and the result stays within what an instruction can consume.
#include <gtest/gtest.h>

#include <random>

#include "decode_helpers.h"

namespace {

// Biased towards prefixes, escapes and the bytes that open ModRM and SIB forms.
uint8_t interesting_byte(std::mt19937& rng) {
    static const uint8_t kSpecial[] = {0x0F, 0x38, 0x3A, 0x66, 0x67, 0xF0, 0xF2, 0xF3, 0x26, 0x64,
                                       0x48, 0x4F, 0x04, 0x05, 0x44, 0x84, 0x24, 0x25, 0xC0, 0xFF};
    if (rng() % 3 == 0) return kSpecial[rng() % sizeof kSpecial];
    return static_cast<uint8_t>(rng());
}

TEST(Robustness, RandomBytesAtEveryLimit) {
    std::mt19937 rng(20261218);
    const uint32_t options[] = {SYNTAX_MASM, SYNTAX_GOASM | OPTION_TABULATION,
                                SYNTAX_NASM | OPTION_SHOW_SEGMENTS,
                                SYNTAX_ATT | OPTION_PREFIXED_NUMBERS | OPTION_SHOW_SEGMENTS};
    for (int round = 0; round < 20000; ++round) {
        std::vector<uint8_t> bytes(1 + rng() % 16);
        for (uint8_t& b : bytes) b = interesting_byte(rng);
        vorlane_test::DecodeInput in{bytes, round % 2 ? 64u : 32u, options[round % 4],
                                     round % 5 ? 0x401000u : 0u, 0};
        vorlane_test::Decoded d = vorlane_test::decode(in);
        ASSERT_GE(d.result, -1);
        ASSERT_LE(d.result, 40);
        ASSERT_LT(std::strlen(d.record.text), sizeof d.record.text);
        ASSERT_LT(::strnlen(d.record.instruction.mnemonic, 16), 16u);
        for (const OperandRecord* op :
             {&d.record.operand1, &d.record.operand2, &d.record.operand3}) {
            ASSERT_LT(::strnlen(op->text, 32), 32u);
        }
        ASSERT_EQ(d.record.prefixes.reserved, 0u);
        ASSERT_EQ(d.record.instruction.flags.effect[11], 0);
    }
}

}  // namespace
