// EVEX encodings where the data files cannot show them: cut off by the limit, and the first
// interface's record of what it has no field for (the decorations, zmm and mask registers, a
// text longer than its field), and random bytes after the prefix.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decode_helpers.h"

namespace {

using vorlane_test::Decoded;
using vorlane_test::DecodeInput;

using vorlane_test::decode_second;

// The limit inside an EVEX instruction: in its prefix, before the opcode or ModRM byte, in its
// displacement, before the immediate. Outside 64-bit mode a lone 62 is bound cut off; a reserved
// bit out of place is invalid as soon as its byte is read.
TEST(Evex, CutOffByTheLimit) {
    struct Case {
        const char* bytes;
        uint32_t mode;
        uint32_t status;
        uint32_t needed;  // 0: not known yet
        const char* mnemonic;
    };
    const Case cases[] = {
        {"62", 64, VORLANE_STATUS_NEED_MORE, 0, ""},
        {"62", 32, VORLANE_STATUS_NEED_MORE, 0, "bound"},
        {"62 F1", 64, VORLANE_STATUS_NEED_MORE, 0, ""},
        {"62 F1 7C 48", 64, VORLANE_STATUS_NEED_MORE, 0, ""},
        {"62 F1 7C 48 58", 32, VORLANE_STATUS_NEED_MORE, 0, ""},
        {"62 F1 7C 48 58 40", 64, VORLANE_STATUS_NEED_MORE, 7, "vaddps"},
        {"62 F1 7C 48 C2 C1", 64, VORLANE_STATUS_NEED_MORE, 7, "vcmpps"},
        {"62 F9", 64, VORLANE_STATUS_INVALID, 0, ""},
        {"62 F1 78", 64, VORLANE_STATUS_INVALID, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bytes) + " in " + std::to_string(c.mode) + "-bit mode");
        vorlane_test::expect_cut_off(vorlane_test::hex_bytes(c.bytes), c.mode, c.status, c.needed,
                                     c.mnemonic);
    }
}

// The record keeps three operands and none of the decorations, which stand in its text: the
// operand texts are the register and the address alone, the memory operand of a broadcast is
// sized as one element, and the scaled displacement is the record's.
TEST(Evex, RecordOfWhatItHasNoFieldFor) {
    // vaddps zmm0{k5}{z}, zmm1, dword ptr [rax+17Ch]{1to16}
    Decoded add = vorlane_test::decode64({0x62, 0xF1, 0x74, 0xDD, 0x58, 0x40, 0x5F});
    ASSERT_EQ(add.result, 7);
    EXPECT_EQ(add.text(), "vaddps zmm0{k5}{z} , zmm1 , dword ptr [rax+17Ch]{1to16}");
    EXPECT_STREQ(add.record.operand1.text, "zmm0");
    EXPECT_EQ(add.record.operand1.size, 512u);
    EXPECT_STREQ(add.record.operand3.text, "rax+17Ch");
    EXPECT_EQ(add.record.operand3.kind, OPERAND_MEMORY);
    EXPECT_EQ(add.record.operand3.size, 32u);
    // The packed record's 64-bit field may sit on a 4-byte boundary: copied out first.
    const int64_t displacement = add.record.operand3.memory.displacement;
    EXPECT_EQ(displacement, 0x17C);
    // vcmpps k0{k3}, zmm1, zmm2{sae}, 05h: the mask register and the immediate.
    Decoded cmp = vorlane_test::decode64({0x62, 0xF1, 0x74, 0x1B, 0xC2, 0xC2, 0x05});
    EXPECT_EQ(cmp.text(), "vcmpps k0{k3} , zmm1 , zmm2{sae} , 05h");
    EXPECT_STREQ(cmp.record.operand1.text, "k0");
    EXPECT_STREQ(cmp.record.operand3.text, "zmm2");
    const int64_t immediate = cmp.record.instruction.immediate;
    EXPECT_EQ(immediate, 5);
    // xmm registers 16-31 have no class bits in the record: their text names them.
    Decoded high = vorlane_test::decode64({0x62, 0xE1, 0x74, 0x08, 0x58, 0xC2});
    EXPECT_STREQ(high.record.operand1.text, "xmm16");
    EXPECT_EQ(high.record.operand2.kind, OPERAND_REGISTER | REGCLASS_XMM | REG1);
}

// A text past the record's 63 characters is cut to 62 and "~", decorations and all; the second
// interface's text is whole.
TEST(Evex, LongTextsAreCutInTheRecordOnly) {
    // vgf2p8affineinvqb zmm0{k7}, zmm0, qword ptr [rax+100h]{1to8}, 05h
    const std::vector<uint8_t> bytes = {0x62, 0xF3, 0xFD, 0x5F, 0xCF, 0x40, 0x20, 0x05};
    const std::string whole =
        "vgf2p8affineinvqb zmm0{k7} , zmm0 , qword ptr [rax+100h]{1to8} , 05h";
    Decoded d = vorlane_test::decode(DecodeInput{bytes, 64, SYNTAX_MASM, 0x140001000});
    ASSERT_EQ(d.result, static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(d.mnemonic(), "vgf2p8affinei~ ");
    EXPECT_EQ(d.text(), whole.substr(0, 62) + "~");
    const vorlane_instruction insn = decode_second(bytes, 64);
    char text[VORLANE_MAX_TEXT];
    EXPECT_EQ(vorlane_format(&insn, SYNTAX_MASM, text, sizeof text), whole.size());
    EXPECT_EQ(std::string(text), whole);
}

// Random bytes after an EVEX prefix, at every limit and in the three modes, decoded from
// guarded memory through both interfaces: nothing is read past the limit, every length stays
// within it and 15 bytes, every text ends within its field.
TEST(Evex, RandomBytesAfterThePrefixAtEveryLimit) {
    std::mt19937 rng(20270102);
    const uint32_t modes[] = {16, 32, 64};
    for (int round = 0; round < 4000; ++round) {
        std::vector<uint8_t> bytes(2 + rng() % 14);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
        bytes[0] = 0x62;
        if (rng() % 2) bytes[1] |= 0xC0;  // EVEX outside 64-bit mode too
        // Mostly the reserved bits in place and a map that has rows.
        if (rng() % 4 != 0) {
            static constexpr uint8_t kMaps[] = {1, 2, 3, 5, 6};
            bytes[1] = static_cast<uint8_t>((bytes[1] & 0xF0) | kMaps[rng() % 5]);
            if (bytes.size() > 2) bytes[2] |= 4;
        }
        vorlane_test::expect_sound_at_every_limit(bytes, modes[round % 3]);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
