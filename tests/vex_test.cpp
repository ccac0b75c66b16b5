// VEX encodings where the data files cannot show them: cut off by the limit, and the first
// interface's record of what it has no room or no field for (the fourth operand, the ymm, mask
// and tile registers, a VSIB index, names and texts longer than its fields).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decode_helpers.h"

namespace {

using vorlane_test::Decoded;
using vorlane_test::DecodeInput;

vorlane_instruction decode_second(const std::vector<uint8_t>& bytes, uint32_t mode) {
    vorlane_instruction insn;
    std::memset(&insn, 0, sizeof insn);
    insn.size = sizeof insn;
    vorlane_decode(bytes.data(), bytes.size(), 0, mode, &insn);
    return insn;
}

// The limit inside a VEX instruction: in its prefix, before the opcode or ModRM byte, in its
// address, before the is4 byte. Outside 64-bit mode a lone C5 is lds cut off.
TEST(Vex, CutOffByTheLimit) {
    struct Case {
        const char* bytes;
        uint32_t mode;
        uint32_t status;
        uint32_t needed;  // 0: not known yet
        int32_t result;   // decode_instruction's: the bytes consumed after the prefix
        const char* mnemonic;
    };
    const Case cases[] = {
        // Cut off in the prefix: nothing consumed, as after a legacy prefix.
        {"C5", 64, VORLANE_STATUS_NEED_MORE, 0, 0, ""},
        {"C5", 32, VORLANE_STATUS_NEED_MORE, 0, 1, "lds"},
        {"C4 E1", 64, VORLANE_STATUS_NEED_MORE, 0, 0, ""},
        {"C4 E1 78", 64, VORLANE_STATUS_NEED_MORE, 0, 0, ""},
        {"C5 F8 58", 64, VORLANE_STATUS_NEED_MORE, 0, 3, ""},
        {"C4 E1 78 58 44 24", 64, VORLANE_STATUS_NEED_MORE, 7, 6, "vaddps"},
        {"C4 E3 71 4A C2", 64, VORLANE_STATUS_NEED_MORE, 6, 5, "vblendvps"},
        {"C4 E3 71 48 C2", 32, VORLANE_STATUS_NEED_MORE, 6, 5, "vpermil2ps"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bytes) + " in " + std::to_string(c.mode) + "-bit mode");
        const std::vector<uint8_t> bytes = vorlane_test::hex_bytes(c.bytes);
        const vorlane_instruction insn = decode_second(bytes, c.mode);
        EXPECT_EQ(insn.status, c.status);
        EXPECT_EQ(insn.needed, c.needed);
        EXPECT_EQ(insn.length, bytes.size());
        EXPECT_STREQ(vorlane_mnemonic_name(insn.mnemonic), c.mnemonic);
        const Decoded d = vorlane_test::decode(DecodeInput{bytes, c.mode});
        EXPECT_EQ(d.result, c.result);
    }
}

// The record keeps the first three operands; a fourth immediate is its `immediate`, a fourth
// register only in the text. ymm, mask and tile registers have no class bits, and a vector
// index no index bit.
TEST(Vex, RecordOfWhatItHasNoFieldFor) {
    // vcmpps ymm0, ymm0, ymm1, 01h
    Decoded cmp = vorlane_test::decode64({0xC5, 0xFC, 0xC2, 0xC1, 0x01});
    EXPECT_EQ(cmp.result, 5);
    EXPECT_EQ(cmp.text(), "vcmpps ymm0 , ymm0 , ymm1 , 01h");
    EXPECT_EQ(cmp.record.instruction.immediate, 1);
    EXPECT_STREQ(cmp.record.operand3.text, "ymm1");
    EXPECT_EQ(cmp.record.operand1.kind, OPERAND_REGISTER);
    EXPECT_EQ(cmp.record.operand1.size, 256u);
    // vblendvps xmm0, xmm1, xmm2, xmm3: xmm registers keep their class and bit.
    Decoded blend = vorlane_test::decode64({0xC4, 0xE3, 0x71, 0x4A, 0xC2, 0x30});
    EXPECT_EQ(blend.text(), "vblendvps xmm0 , xmm1 , xmm2 , xmm3");
    EXPECT_EQ(blend.record.operand3.kind, OPERAND_REGISTER | REGCLASS_XMM | REG2);
    EXPECT_EQ(blend.record.instruction.immediate, 0);
    // vpgatherdd ymm0, [rax+ymm1*4], ymm2: the base's bit and the scale, no index bit.
    Decoded gather = vorlane_test::decode64({0xC4, 0xE2, 0x6D, 0x90, 0x04, 0x88});
    EXPECT_EQ(gather.record.operand2.kind, OPERAND_MEMORY);
    EXPECT_EQ(gather.record.operand2.memory.base, REG0);
    EXPECT_EQ(gather.record.operand2.memory.index, 0u);
    EXPECT_EQ(gather.record.operand2.memory.scale, 4u);
    EXPECT_STREQ(gather.record.operand2.text, "rax+ymm1*4");
    // kandw k2, k1, k3 and tdpbssd tmm1, tmm2, tmm3.
    Decoded mask = vorlane_test::decode64({0xC5, 0xF4, 0x41, 0xD3});
    EXPECT_EQ(mask.record.operand1.kind, OPERAND_REGISTER);
    EXPECT_STREQ(mask.record.operand2.text, "k1");
    Decoded tile = vorlane_test::decode64({0xC4, 0xE2, 0x63, 0x5E, 0xCA});
    EXPECT_EQ(tile.record.operand3.kind, OPERAND_REGISTER);
    EXPECT_STREQ(tile.record.operand3.text, "tmm3");
}

// A name past the record's 14 characters is cut to 13 and "~" in its mnemonic field; a text
// past 63 characters to 62 and "~". The second interface's text is whole.
TEST(Vex, LongNamesAndTextsAreCutInTheRecordOnly) {
    // vgf2p8affineinvqb ymm10, ymm11, ymmword ptr fs:[r12+r13*8+12345678h], 0FFh
    const std::vector<uint8_t> bytes = {0x64, 0xC4, 0x03, 0xA5, 0xCF, 0x94,
                                        0xEC, 0x78, 0x56, 0x34, 0x12, 0xFF};
    const std::string whole =
        "vgf2p8affineinvqb ymm10 , ymm11 , ymmword ptr fs:[r12+r13*8+12345678h] , FFh";
    Decoded d = vorlane_test::decode(DecodeInput{bytes, 64, SYNTAX_MASM, 0x140001000});
    ASSERT_EQ(d.result, static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(d.mnemonic(), "vgf2p8affinei~ ");
    EXPECT_EQ(d.text(), whole.substr(0, 62) + "~");
    EXPECT_STREQ(d.record.operand3.text, "r12+r13*8+12345678h");
    const vorlane_instruction insn = decode_second(bytes, 64);
    char text[VORLANE_MAX_TEXT];
    EXPECT_EQ(vorlane_format(&insn, SYNTAX_MASM, text, sizeof text), whole.size());
    EXPECT_EQ(std::string(text), whole);
    EXPECT_STREQ(vorlane_mnemonic_name(insn.mnemonic), "vgf2p8affineinvqb");
    // A text that fits keeps its last character.
    Decoded shorter = vorlane_test::decode64({0xC4, 0xE3, 0x79, 0xDF, 0xC1, 0x01});
    EXPECT_EQ(shorter.mnemonic(), "vaeskeygenass~ ");
    EXPECT_EQ(shorter.text(), "vaeskeygenassist xmm0 , xmm1 , 01h");
}

// Random bytes after a VEX or XOP prefix, at every limit and in the three modes, decoded from
// guarded memory through both interfaces: nothing is read past the limit, every length stays within
// it and 15 bytes, every text ends within its field.
TEST(Vex, RandomBytesAfterThePrefixAtEveryLimit) {
    std::mt19937 rng(20270102);
    const uint32_t modes[] = {16, 32, 64};
    for (int round = 0; round < 4000; ++round) {
        std::vector<uint8_t> bytes(2 + rng() % 14);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
        static constexpr uint8_t kPrefixes[3] = {0xC4, 0xC5, 0x8F};
        bytes[0] = kPrefixes[rng() % 3];
        if (rng() % 2) bytes[1] |= 0xC0;  // VEX outside 64-bit mode too
        // Mostly a map that exists: VEX 1-3, XOP 8-10.
        if (bytes[0] != 0xC5 && rng() % 4 != 0) {
            const uint32_t first = bytes[0] == 0xC4 ? 1 : 8;
            bytes[1] = static_cast<uint8_t>((bytes[1] & 0xE0) | (first + rng() % 3));
        }
        const uint32_t mode = modes[round % 3];
        for (size_t limit = 1; limit <= bytes.size(); ++limit) {
            const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + limit);
            vorlane_test::GuardedBytes guarded(cut);
            vorlane_instruction insn;
            std::memset(&insn, 0, sizeof insn);
            insn.size = sizeof insn;
            vorlane_decode(reinterpret_cast<const void*>(guarded.address()), limit, 0, mode, &insn);
            ASSERT_LE(insn.length, limit);
            ASSERT_LE(insn.operand_count, VORLANE_MAX_OPERANDS);
            char text[VORLANE_MAX_TEXT];
            ASSERT_LT(vorlane_format(&insn, SYNTAX_ATT, text, sizeof text), sizeof text);
            const Decoded d = vorlane_test::decode(DecodeInput{cut, mode, SYNTAX_NASM});
            ASSERT_GE(d.result, -1);
            ASSERT_LE(d.result, static_cast<int32_t>(limit));
            ASSERT_LT(::strnlen(d.record.text, sizeof d.record.text), sizeof d.record.text);
            ASSERT_LT(::strnlen(d.record.instruction.mnemonic, 16), 16u);
        }
    }
}

}  // namespace
