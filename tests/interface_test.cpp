// The second interface's promises beyond single cases (tests/data holds those): the text
// buffer of VORLANE_MAX_TEXT never cuts, a decode writes nothing past its structure, the bytes
// that end inside an instruction say how many it needs, and bad arguments are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vorlane.h"

namespace {

// Every opcode of the four legacy maps under each mandatory prefix, with and without REX.W,
// with ModRM bytes of each shape followed by bytes for displacements and immediates.
std::vector<std::vector<unsigned char>> opcode_sweep(uint32_t mode) {
    static const std::vector<unsigned char> kEscapes[4] = {{}, {0x0F}, {0x0F, 0x38}, {0x0F, 0x3A}};
    static const unsigned char kModrms[] = {0x04, 0x05, 0x44, 0x84, 0xC1, 0xFF, 0x3C, 0x9C};
    std::vector<std::vector<unsigned char>> sweep;
    for (const std::vector<unsigned char>& escape : kEscapes) {
        for (int prefix : {-1, 0x66, 0xF2, 0xF3, 0x64}) {
            for (bool rex_w : {false, true}) {
                if (rex_w && mode != 64) continue;
                for (int opcode = 0; opcode < 256; ++opcode) {
                    for (unsigned char modrm : kModrms) {
                        std::vector<unsigned char> bytes;
                        if (prefix >= 0) bytes.push_back(static_cast<unsigned char>(prefix));
                        if (rex_w) bytes.push_back(0x48);
                        bytes.insert(bytes.end(), escape.begin(), escape.end());
                        bytes.push_back(static_cast<unsigned char>(opcode));
                        bytes.push_back(modrm);
                        for (unsigned char b : {0xB5, 0x80, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}) {
                            bytes.push_back(b);
                        }
                        sweep.push_back(bytes);
                    }
                }
            }
        }
    }
    return sweep;
}

constexpr uint32_t kOptionSets[] = {
    SYNTAX_MASM | OPTION_TABULATION | OPTION_SHOW_SEGMENTS,
    SYNTAX_GOASM | OPTION_PREFIXED_NUMBERS | OPTION_SHOW_SEGMENTS,
    SYNTAX_NASM | OPTION_TABULATION | OPTION_PREFIXED_NUMBERS | OPTION_SHOW_SEGMENTS,
    SYNTAX_ATT | OPTION_TABULATION | OPTION_PREFIXED_NUMBERS | OPTION_SHOW_SEGMENTS,
};

// The longest texts stay clear of the buffer's end: a text that reached it would have been cut
// by the formatter. Nothing is written past the structure, and its size field stays.
TEST(SecondInterface, TextsFitTheBufferAndDecodesTheirStructure) {
    struct Guarded {
        vorlane_instruction insn;
        unsigned char guard[16];
    };
    for (uint32_t mode : {VORLANE_MODE_32, VORLANE_MODE_64}) {
        size_t longest = 0;
        for (const std::vector<unsigned char>& bytes : opcode_sweep(mode)) {
            Guarded g;
            std::memset(&g, 0xA5, sizeof g);
            g.insn.size = sizeof g.insn;
            int32_t status = vorlane_decode(bytes.data(), bytes.size(), 0x401000, mode, &g.insn);
            ASSERT_EQ(g.insn.size, sizeof g.insn);
            ASSERT_EQ(status, static_cast<int32_t>(g.insn.status));
            for (unsigned char b : g.guard) ASSERT_EQ(b, 0xA5);
            if (status != VORLANE_STATUS_OK) continue;
            for (uint32_t options : kOptionSets) {
                char text[VORLANE_MAX_TEXT + 1];
                std::memset(text, 0x5A, sizeof text);
                size_t length = vorlane_format(&g.insn, options, text, VORLANE_MAX_TEXT);
                ASSERT_EQ(length, std::strlen(text));
                ASSERT_EQ(text[VORLANE_MAX_TEXT], 0x5A);
                longest = std::max(longest, length);
            }
        }
        EXPECT_LT(longest, VORLANE_MAX_TEXT / 2) << "mode " << mode;
        EXPECT_GT(longest, 30u) << "mode " << mode;
    }
}

// Each shorter run of a whole instruction's bytes needs more, and says how many the whole one
// has when it knows; the whole one decodes to its length.
TEST(SecondInterface, BytesEndingInsideAnInstructionNeedMore) {
    const std::vector<std::vector<unsigned char>> instructions = {
        {0x66, 0x0F, 0x58, 0x44, 0x24, 0x08},                    // addpd xmm0, [esp+8]
        {0x2E, 0x66, 0x0F, 0x3A, 0x0F, 0x4C, 0x88, 0x10, 0x05},  // palignr with SIB, imm8
        {0x0F, 0x01, 0x05, 0x00, 0x10, 0x00, 0x00},              // sgdt [disp32]
        {0xDD, 0x84, 0x24, 0x00, 0x01, 0x00, 0x00},              // fld qword [esp+100h]
    };
    for (const std::vector<unsigned char>& bytes : instructions) {
        vorlane_instruction insn;
        insn.size = sizeof insn;
        ASSERT_EQ(vorlane_decode(bytes.data(), bytes.size(), 0, VORLANE_MODE_32, &insn),
                  VORLANE_STATUS_OK);
        EXPECT_EQ(insn.length, bytes.size());
        for (size_t size = 0; size < bytes.size(); ++size) {
            SCOPED_TRACE(testing::Message() << "first " << size << " of " << bytes.size());
            EXPECT_EQ(vorlane_decode(bytes.data(), size, 0, VORLANE_MODE_32, &insn),
                      VORLANE_STATUS_NEED_MORE);
            EXPECT_TRUE(insn.needed == 0 || insn.needed == bytes.size()) << int(insn.needed);
        }
    }
}

TEST(SecondInterface, RefusesBadArguments) {
    const unsigned char nop[] = {0x0F, 0x1F, 0x00};
    vorlane_instruction insn;
    insn.size = sizeof insn;
    EXPECT_EQ(vorlane_decode(nop, sizeof nop, 0, VORLANE_MODE_32, nullptr),
              VORLANE_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(vorlane_decode(nullptr, 3, 0, VORLANE_MODE_32, &insn), VORLANE_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(vorlane_decode(nop, sizeof nop, 0, 48, &insn), VORLANE_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(insn.status, static_cast<uint32_t>(VORLANE_STATUS_BAD_ARGUMENT));
    EXPECT_EQ(vorlane_decode(nullptr, 0, 0, VORLANE_MODE_16, &insn), VORLANE_STATUS_NEED_MORE);
    char text[8] = "x";
    EXPECT_EQ(vorlane_format(nullptr, SYNTAX_MASM, text, sizeof text), 0u);
    EXPECT_EQ(text[0], '\0');
}

}  // namespace
