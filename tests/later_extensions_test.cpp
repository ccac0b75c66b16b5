// The later extensions where the data files cannot reach: instructions cut off by the limit
// (3DNow!'s operation byte, xbegin's distance after its ModRM byte, a name longer than the
// record's field), and the mnemonic column under tabulation. The whole decodes are in
// tests/data (cet.txt, crypto.txt, amd.txt, ...).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decode_helpers.h"
#include "vorlane.h"

namespace {

using vorlane_test::Decoded;
using vorlane_test::DecodeInput;

struct CutCase {
    const char* bytes;  // all the bytes there are: the limit ends right after them
    uint32_t architecture;
    int32_t result;        // decode_instruction's
    const char* mnemonic;  // the record's field
    uint8_t needed;        // vorlane_decode's, 0 when not known
};

// clang-format off
const CutCase kCutCases[] = {
    // 0F 0F: the operation is not known before the byte after the operand; the record counts
    // the escape, as for any row that waits for a byte to choose it.
    {"0F 0F", 32, 1, "", 0},
    {"0F 0F C1", 32, 1, "", 4},
    {"0F 0F 40 08", 32, 1, "", 5},
    // xbegin's distance follows its ModRM byte: what could be read, and the length it needs.
    {"C7 F8", 64, 2, "xbegin ", 6},
    {"C7 F8 10 00", 64, 4, "xbegin ", 6},
    {"66 C7 F8 10", 32, 4, "xbegin ", 5},
    // A name longer than the field is cut there in a cut-off record too.
    {"66 0F 3A DF C1", 32, 5, "aeskeygenassi~ ", 6},
    // insertq without its second immediate.
    {"F2 0F 78 C1 04", 64, 5, "insertq ", 6},
};
// clang-format on

class LaterCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(LaterCut, StopsAtTheLimit) {
    const CutCase& c = GetParam();
    const std::vector<uint8_t> bytes = vorlane_test::hex_bytes(c.bytes);
    Decoded d = vorlane_test::decode(DecodeInput{bytes, c.architecture});
    EXPECT_EQ(d.result, c.result) << c.bytes;
    EXPECT_EQ(d.mnemonic(), c.mnemonic) << c.bytes;
    vorlane_instruction insn;
    std::memset(&insn, 0, sizeof insn);
    insn.size = sizeof insn;
    EXPECT_EQ(vorlane_decode(bytes.data(), bytes.size(), 0x401000, c.architecture, &insn),
              VORLANE_STATUS_NEED_MORE)
        << c.bytes;
    EXPECT_EQ(insn.needed, c.needed) << c.bytes;
}

INSTANTIATE_TEST_SUITE_P(Cases, LaterCut, ::testing::ValuesIn(kCutCases));

// Under tabulation the operands start after the mnemonic column, or one blank after a name
// that fills it; a name longer than the field is written whole.
TEST(LaterText, TabulationAfterTheWholeName) {
    struct Case {
        const char* bytes;
        const char* text;
    };
    const Case cases[] = {
        {"66 0F 38 DC C1", "aesenc     xmm0 , xmm1"},
        {"66 0F 3A DF C1 05", "aeskeygenassist xmm0 , xmm1 , 05h"},
        {"3E FF E0", "notrack jmp eax"},
    };
    for (const Case& c : cases) {
        Decoded d = vorlane_test::decode(
            DecodeInput{vorlane_test::hex_bytes(c.bytes), 32, SYNTAX_MASM | OPTION_TABULATION});
        EXPECT_EQ(d.text(), c.text) << c.bytes;
    }
}

}  // namespace
