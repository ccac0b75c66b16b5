// The three-byte maps 0F 38 and 0F 3A (SSSE3, SSE4.1, SSE4.2): text, length and category of every
// prefix rule, one table per map; then prefix states, operand records, syntaxes and the limit.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "decode_helpers.h"

namespace {

using vorlane_test::decode;
using vorlane_test::Decoded;
using vorlane_test::DecodeInput;
using vorlane_test::hex_bytes;

constexpr uint32_t k32 = 32;
constexpr uint32_t k64 = 64;
// The result a decode gives for an unknown opcode. Lengths are positive, so the map sweep can test
// for an instruction with a plain comparison against this value.
constexpr int32_t kInvalid = -1;

// Turns spaced hex into one decode. The origin follows the architecture, 0x140001000 for 64-bit
// and 0x401000 otherwise, so a caller that passes k64 needs no address. With the defaults a bare
// string is decoded as 32-bit MASM.
Decoded decode_hex(const std::string& hex, uint32_t arch = k32, uint32_t options = SYNTAX_MASM) {
    uint64_t origin = arch == k64 ? 0x140001000ull : 0x401000ull;
    return decode(DecodeInput{hex_bytes(hex), arch, options, origin});
}

// One row of a map table: the bytes, the mode and the three results compared for them. Rows are
// brace-initialized by position, so a field added in the middle shifts the meaning of both tables.
struct MapCase {
    const char* hex;
    uint32_t arch;
    const char* text;
    // The whole length with prefixes, ModRM and immediate: 66 0F 38 00 C1 gives 5, and a REX byte
    // before the 0F makes it 6. Rows for unknown opcodes hold kInvalid.
    int32_t result;
    uint32_t category;  // 0 for the unknown opcodes: nothing is written before the prefix test
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of MapCase.
// Without it a failing row would be shown as the raw bytes of the struct instead of its hex
// string.
void PrintTo(const MapCase& c, std::ostream* os) { *os << c.hex << " (" << c.arch << "-bit)"; }

// Holds no state. It exists so that the two tables can be instantiated separately over a single
// test body.
class ThreeByteText : public ::testing::TestWithParam<MapCase> {};

TEST_P(ThreeByteText, TextLengthAndCategory) {
    const MapCase& c = GetParam();
    Decoded d = decode_hex(c.hex, c.arch);
    EXPECT_EQ(d.text(), c.text);
    EXPECT_EQ(d.result, c.result);
    // The category is compared as a whole, so both the instruction set part and the kind part have
    // to match.
    EXPECT_EQ(d.record.instruction.category, c.category);
}

// Shorthands for categories that several rows share, each an instruction set combined with a kind.
// Combinations used in few rows are spelled out in the tables.
constexpr uint32_t kSsse3 = SET_SSSE3 | KIND_ARITHMETIC;
constexpr uint32_t kExtend = SET_SSE41 | KIND_CONVERSION;
constexpr uint32_t kMinMax = SET_SSE41 | KIND_PACKED_MINMAX;
constexpr uint32_t kCrc32 = SET_SSE42 | KIND_STRING_TEXT;
// Serves both directions: the pextr rows and extractps, where the XMM register is the source, and
// the pinsr rows and insertps, where it is the destination.
constexpr uint32_t kInsertExtract = SET_SSE41 | KIND_INSERT_EXTRACT;
constexpr uint32_t kStringCompare = SET_SSE42 | KIND_COMPARISON;

// clang-format off
const MapCase kMap0F38[] = {
    // SSSE3: the MMX form without 66, the XMM form with it.
    {"0F 38 00 C1", k32, "pshufb mm0 , mm1", 4, SET_SSSE3 | KIND_SHUFFLE_UNPACK},
    {"66 0F 38 00 C1", k32, "pshufb xmm0 , xmm1", 5, SET_SSSE3 | KIND_SHUFFLE_UNPACK},
    {"0F 38 00 00", k32, "pshufb mm0 , qword ptr [eax]", 4, SET_SSSE3 | KIND_SHUFFLE_UNPACK},
    {"66 0F 38 00 00", k32, "pshufb xmm0 , dqword ptr [eax]", 5,
     SET_SSSE3 | KIND_SHUFFLE_UNPACK},
    {"66 0F 38 02 C1", k32, "phaddd xmm0 , xmm1", 5, kSsse3},
    {"66 0F 38 04 C1", k32, "pmaddubsw xmm0 , xmm1", 5, kSsse3},
    {"0F 38 07 C1", k32, "phsubsw mm0 , mm1", 4, kSsse3},
    {"66 0F 38 0A C1", k32, "psignd xmm0 , xmm1", 5, SET_SSSE3 | KIND_PACKED_SIGN},
    {"0F 38 0B C1", k32, "pmulhrsw mm0 , mm1", 4, kSsse3},
    {"0F 38 1C C1", k32, "pabsb mm0 , mm1", 4, SET_MMX | KIND_ARITHMETIC},
    {"66 0F 38 1E C1", k32, "pabsd xmm0 , xmm1", 5, SET_MMX | KIND_ARITHMETIC},
    {"F2 0F 38 00 C1", k32, "pshufb mm0 , mm1", 5, SET_SSSE3 | KIND_SHUFFLE_UNPACK},  // untested
    // SSE4.1 and SSE4.2 without immediate: 66 only.
    {"0F 38 10 C1", k32, "??? ", kInvalid, 0},
    {"0F 38 14 C1", k32, "??? ", kInvalid, 0},
    {"F2 0F 38 10 C1", k32, "??? ", kInvalid, 0},
    {"66 0F 38 10 C1", k32, "pblendvb xmm0 , xmm1", 5, SET_SSE41 | KIND_BLEND},
    {"F3 66 0F 38 10 C1", k32, "pblendvb xmm0 , xmm1", 6, SET_SSE41 | KIND_BLEND},
    {"66 0F 38 15 C1", k32, "blendvpd xmm0 , xmm1", 5, SET_SSE41 | KIND_BLEND},
    {"66 0F 38 17 00", k32, "ptest xmm0 , dqword ptr [eax]", 5, SET_SSE41 | KIND_PACKED_TEST},
    {"66 0F 38 20 C1", k32, "pmovsxbw xmm0 , xmm1", 5, kExtend},
    {"66 0F 38 25 C1", k32, "pmovsxdq xmm0 , xmm1", 5, kExtend},
    {"66 0F 38 28 C1", k32, "pmuldq xmm0 , xmm1", 5, SET_SSE41 | KIND_ARITHMETIC},
    {"66 0F 38 29 C1", k32, "pcmpeqq xmm0 , xmm1", 5, SET_SSE41 | KIND_PACKED_QWORD_EQUALITY},
    {"66 0F 38 2A 00", k32, "movntdqa xmm0 , dqword ptr [eax]", 5,
     SET_SSE41 | KIND_STREAMING_LOAD},
    {"66 0F 38 2B C1", k32, "packusdw xmm0 , xmm1", 5, kExtend},
    {"66 0F 38 30 C1", k32, "pmovzxbw xmm0 , xmm1", 5, kExtend},
    {"66 0F 38 35 C1", k32, "pmovzxdq xmm0 , xmm1", 5, kExtend},
    {"66 0F 38 37 C1", k32, "pcmpgtq xmm0 , xmm1", 5, SET_SSE42 | KIND_COMPARISON},
    {"66 0F 38 38 C1", k32, "pminsb xmm0 , xmm1", 5, kMinMax},
    {"66 45 0F 38 3D C1", k64, "pmaxsd xmm8 , xmm9", 6, kMinMax},
    {"66 0F 38 3F C1", k32, "pmaxud xmm0 , xmm1", 5, kMinMax},
    {"66 0F 38 40 C1", k32, "pmulld xmm0 , xmm1", 5, SET_SSE41 | KIND_ARITHMETIC},
    {"66 0F 38 41 C1", k32, "phminposuw xmm0 , xmm1", 5, SET_SSE41 | KIND_HORIZONTAL_SEARCH},
    // CRC-32: F2 only; the destination keeps 32 bits (64 with REX.W), the source follows the
    // operand size.
    {"0F 38 F0 C1", k32, "??? ", kInvalid, 0},
    {"66 0F 38 F1 C1", k32, "??? ", kInvalid, 0},
    {"F3 0F 38 F0 C1", k32, "??? ", kInvalid, 0},
    {"F2 0F 38 F0 C1", k32, "crc32 eax , cl", 5, kCrc32},
    {"F2 0F 38 F0 00", k32, "crc32 eax , byte ptr [eax]", 5, kCrc32},
    {"F2 0F 38 F1 C1", k32, "crc32 eax , ecx", 5, kCrc32},
    {"66 F2 0F 38 F1 C1", k32, "crc32 eax , cx", 6, kCrc32},
    {"66 F2 0F 38 F1 00", k32, "crc32 eax , word ptr [eax]", 6, kCrc32},
    {"66 F2 0F 38 F0 C1", k32, "crc32 eax , cl", 6, kCrc32},
    {"F2 48 0F 38 F0 C1", k64, "crc32 rax , cl", 6, kCrc32},
    {"F2 48 0F 38 F1 C1", k64, "crc32 rax , rcx", 6, kCrc32},
    {"F2 48 0F 38 F1 00", k64, "crc32 rax , qword ptr [rax]", 6, kCrc32},
    {"F2 40 0F 38 F0 C6", k64, "crc32 eax , sil", 6, kCrc32},
    // Bytes without a row.
    {"0F 38 0C C1", k32, "??? ", kInvalid, 0},
    {"66 0F 38 36 C1", k32, "??? ", kInvalid, 0},
    {"66 0F 38 FF C1", k32, "??? ", kInvalid, 0},
};

// Instructions here end in an immediate byte, so 66 0F 3A 08 C1 01 has length 6 and REX.W makes it
// 7. ModRM C1 means reg 0 and rm 1: an extract prints rm first (ecx , xmm0), an insert prints reg
// first (xmm0 , ecx).
const MapCase kMap0F3A[] = {
    {"66 0F 3A 08 C1 01", k32, "roundps xmm0 , xmm1 , 01h", 6, SET_SSE41 | KIND_ROUNDING},
    {"0F 3A 08 C1 01", k32, "??? ", kInvalid, 0},
    {"F2 0F 3A 09 C1 01", k32, "??? ", kInvalid, 0},
    {"66 0F 3A 0B 00 04", k32, "roundsd xmm0 , dqword ptr [eax] , 04h", 6,
     SET_SSE41 | KIND_ROUNDING},
    {"66 0F 3A 0C C1 05", k32, "blendps xmm0 , xmm1 , 05h", 6, SET_SSE41 | KIND_BLEND},
    {"66 0F 3A 0E C1 0F", k32, "pblendw xmm0 , xmm1 , 0Fh", 6, SET_SSE41 | KIND_SAD},
    {"66 0F 3A 0F C1 08", k32, "palignr xmm0 , xmm1 , 08h", 6, SET_SSE | KIND_SIMD_INTEGER},
    {"0F 3A 0F C1 08", k32, "palignr mm0 , mm1 , 08h", 5, SET_SSE | KIND_SIMD_INTEGER},
    // Extracts: the general register or memory is operand 1.
    {"66 0F 3A 14 C1 05", k32, "pextrb ecx , xmm0 , 05h", 6, kInsertExtract},
    {"66 0F 3A 14 00 05", k32, "pextrb byte ptr [eax] , xmm0 , 05h", 6, kInsertExtract},
    {"66 0F 3A 15 00 05", k32, "pextrw word ptr [eax] , xmm0 , 05h", 6, kInsertExtract},
    {"66 0F 3A 16 C1 05", k32, "pextrd ecx , xmm0 , 05h", 6, kInsertExtract},
    {"66 48 0F 3A 16 C1 05", k64, "pextrq rcx , xmm0 , 05h", 7, kInsertExtract},
    {"66 48 0F 3A 16 00 05", k64, "pextrq qword ptr [rax] , xmm0 , 05h", 7, kInsertExtract},
    {"66 0F 3A 17 C1 02", k32, "extractps ecx , xmm0 , 02h", 6, kInsertExtract},
    {"0F 3A 16 C1 05", k32, "??? ", kInvalid, 0},
    // Inserts: the XMM register is operand 1.
    {"66 0F 3A 20 C1 05", k32, "pinsrb xmm0 , ecx , 05h", 6, kInsertExtract},
    {"66 0F 3A 20 00 05", k32, "pinsrb xmm0 , byte ptr [eax] , 05h", 6, kInsertExtract},
    {"66 0F 3A 21 C1 10", k32, "insertps xmm0 , xmm1 , 10h", 6, kInsertExtract},
    {"66 0F 3A 21 00 10", k32, "insertps xmm0 , dword ptr [eax] , 10h", 6, kInsertExtract},
    {"66 0F 3A 22 C1 05", k32, "pinsrd xmm0 , ecx , 05h", 6, kInsertExtract},
    {"66 0F 3A 22 00 05", k32, "pinsrd xmm0 , dword ptr [eax] , 05h", 6, kInsertExtract},
    {"66 48 0F 3A 22 C1 05", k64, "pinsrq xmm0 , rcx , 05h", 7, kInsertExtract},
    {"66 0F 3A 40 C1 F1", k32, "dpps xmm0 , xmm1 , F1h", 6, SET_SSE41 | KIND_DOT_PRODUCT},
    {"66 0F 3A 41 C1 31", k32, "dppd xmm0 , xmm1 , 31h", 6, SET_SSE41 | KIND_DOT_PRODUCT},
    {"66 0F 3A 42 C1 05", k32, "mpsadbw xmm0 , xmm1 , 05h", 6, SET_SSE41 | KIND_SAD},
    // String compares: the control byte is a plain number.
    {"66 0F 3A 60 00 18", k32, "pcmpestrm xmm0 , dqword ptr [eax] , 18h", 6, kStringCompare},
    {"66 0F 3A 61 C1 0C", k32, "pcmpestri xmm0 , xmm1 , 0Ch", 6, kStringCompare},
    {"66 0F 3A 62 C1 40", k32, "pcmpistrm xmm0 , xmm1 , 40h", 6, kStringCompare},
    {"66 0F 3A 63 C1 0C", k32, "pcmpistri xmm0 , xmm1 , 0Ch", 6, kStringCompare},
    {"F2 0F 3A 63 C1 0C", k32, "??? ", kInvalid, 0},
    // Bytes without a row.
    {"66 0F 3A 44 C1 00", k32, "??? ", kInvalid, 0},
    {"66 0F 3A FF C1 00", k32, "??? ", kInvalid, 0},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Map0F38, ThreeByteText, ::testing::ValuesIn(kMap0F38));
// The first argument becomes the prefix of the test names, which tells a failure in this table
// from one at the same row index in the other.
INSTANTIATE_TEST_SUITE_P(Map0F3A, ThreeByteText, ::testing::ValuesIn(kMap0F3A));

// Exactly the bytes of the two tables are instructions, with 66 (or F2 for CRC-32); every other
// byte is unknown whatever the prefix.
TEST(ThreeByteMaps, OnlyTheTableBytesAreInstructions) {
    // Kept apart from kMap0F38 on purpose of coverage: it also names bytes without a text row,
    // such as 0x01 and 0x39. An opcode added to the decoder has to be added here too, or the loop
    // below fails.
    const std::set<int> map_0f38 = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                                    0x0A, 0x0B, 0x10, 0x14, 0x15, 0x17, 0x1C, 0x1D, 0x1E, 0x20,
                                    0x21, 0x22, 0x23, 0x24, 0x25, 0x28, 0x29, 0x2A, 0x2B, 0x30,
                                    0x31, 0x32, 0x33, 0x34, 0x35, 0x37, 0x38, 0x39, 0x3A, 0x3B,
                                    0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0xF0, 0xF1};
    // The same list for the 0F 3A map. It includes 0x0A and 0x0D, which have no row in kMap0F3A.
    const std::set<int> map_0f3a = {0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
                                    0x14, 0x15, 0x16, 0x17, 0x20, 0x21, 0x22, 0x40,
                                    0x41, 0x42, 0x60, 0x61, 0x62, 0x63};
    for (int b = 0; b < 256; ++b) {
        // The longest string built here, such as "F2 0F 38 FF C1 00", takes 17 characters and the
        // terminator, well within the buffer.
        char hex[40];
        // The CRC-32 bytes F0 and F1 need F2 where the rest of this map is reached with 66. The
        // switch covers the whole range from F0, so F2 to FF are tried with F2 as well and must
        // still be unknown.
        const char* prefix_0f38 = b >= 0xF0 ? "F2" : "66";
        // C1 is a register ModRM, and the 00 behind it serves as the immediate in the 0F 3A map.
        // With both present a listed opcode is complete, so the result depends on the opcode and
        // prefix alone.
        std::snprintf(hex, sizeof hex, "%s 0F 38 %02X C1 00", prefix_0f38, b);
        // Comparing two booleans checks both directions: a listed byte that does not decode fails,
        // and so does an unlisted byte that does.
        EXPECT_EQ(decode_hex(hex).result != kInvalid, map_0f38.count(b) == 1) << hex;
        std::snprintf(hex, sizeof hex, "66 0F 3A %02X C1 00", b);
        EXPECT_EQ(decode_hex(hex).result != kInvalid, map_0f3a.count(b) == 1) << hex;
        // The remaining prefixes are tried just on unlisted bytes, because a listed one may be
        // valid or not depending on the prefix: 0F 38 00 is pshufb without 66, while 0F 38 10 is
        // unknown. Each string brings its own trailing space, so the empty one adds nothing.
        for (const char* prefix : {"", "F2 ", "F3 "}) {
            if (map_0f38.count(b) == 0) {
                std::snprintf(hex, sizeof hex, "%s0F 38 %02X C1 00", prefix, b);
                EXPECT_EQ(decode_hex(hex).result, kInvalid) << hex;
            }
            if (map_0f3a.count(b) == 0) {
                std::snprintf(hex, sizeof hex, "%s0F 3A %02X C1 00", prefix, b);
                EXPECT_EQ(decode_hex(hex).result, kInvalid) << hex;
            }
        }
    }
}

// ---- Prefix states and operand records ----------------------------------------------------------

TEST(ThreeByteRecord, PrefixStates) {
    // Here 66 selects the XMM form instead of changing an operand size, so its state is mandatory.
    // It still counts as one prefix.
    Decoded pshufb = decode_hex("66 0F 38 00 C1");
    EXPECT_EQ(pshufb.record.prefixes.operand_size, PREFIX_MANDATORY);
    // The opcode field holds the two escape bytes and the opcode byte: 0F 38 00 becomes 0x0F3800.
    EXPECT_EQ(pshufb.record.instruction.opcode, 0x0F3800u);
    EXPECT_EQ(pshufb.record.prefixes.count, 1u);

    // Two prefixes with different roles on one instruction: F2 makes it crc32, and 66 shrinks the
    // source from ecx to cx. The record has to keep the roles apart.
    Decoded crc = decode_hex("66 F2 0F 38 F1 C1");
    EXPECT_EQ(crc.record.prefixes.repne, PREFIX_MANDATORY);
    EXPECT_EQ(crc.record.prefixes.operand_size, PREFIX_IN_USE);  // the source's operand size
    EXPECT_EQ(crc.record.instruction.opcode, 0x0F38F1u);

    Decoded round = decode_hex("66 0F 3A 08 C1 01");
    EXPECT_EQ(round.record.instruction.opcode, 0x0F3A08u);
    EXPECT_EQ(round.record.prefixes.operand_size, PREFIX_MANDATORY);
}

// The expected kind and size in bits of the first two operands, numbered in the order of the MASM
// text.
struct OperandCase {
    const char* hex;
    uint32_t arch;
    uint32_t kind1, size1;
    uint32_t kind2, size2;
};

// The part of an operand kind shared by a register class. A row adds REG0 or REG1 to get the full
// value the record must hold.
constexpr uint32_t kXmm = OPERAND_REGISTER | REGCLASS_XMM;
constexpr uint32_t kGeneral = OPERAND_REGISTER | REGCLASS_GENERAL;

// The rows are chosen where the two operands differ or a memory form differs from its register
// form: pextrb has a 32-bit operand 1 for ecx but an 8-bit one for memory, and insertps reads 128
// bits from a register but 32 from memory.
TEST(ThreeByteRecord, OperandKindsAndSizes) {
    // clang-format off
    const OperandCase cases[] = {
        {"66 F2 0F 38 F1 C1", k32, kGeneral | REG0, 32, kGeneral | REG1, 16},
        {"F2 48 0F 38 F0 C1", k64, kGeneral | REG0, 64, kGeneral | REG1, 8},
        {"66 0F 3A 16 00 05", k32, OPERAND_MEMORY, 32, kXmm | REG0, 128},
        {"66 0F 3A 14 00 05", k32, OPERAND_MEMORY, 8, kXmm | REG0, 128},
        {"66 0F 3A 14 C1 05", k32, kGeneral | REG1, 32, kXmm | REG0, 128},
        {"66 0F 3A 22 00 05", k32, kXmm | REG0, 128, OPERAND_MEMORY, 32},
        {"66 0F 3A 21 C1 10", k32, kXmm | REG0, 128, kXmm | REG1, 128},
        {"66 0F 3A 21 00 10", k32, kXmm | REG0, 128, OPERAND_MEMORY, 32},
    };
    // clang-format on
    for (const OperandCase& c : cases) {
        Decoded d = decode_hex(c.hex, c.arch);
        EXPECT_EQ(d.record.operand1.kind, c.kind1) << c.hex;
        EXPECT_EQ(d.record.operand1.size, c.size1) << c.hex;
        EXPECT_EQ(d.record.operand2.kind, c.kind2) << c.hex;
        EXPECT_EQ(d.record.operand2.size, c.size2) << c.hex;
    }
    // The immediate shows up twice in the record: as the value 8 in the instruction part and as
    // operand 3, an absolute constant of 8 bits.
    Decoded imm = decode_hex("66 0F 3A 0F C1 08");
    EXPECT_EQ(imm.record.instruction.immediate, 8);
    EXPECT_EQ(imm.record.operand3.kind, OPERAND_CONSTANT | CONSTANT_ABSOLUTE);
    EXPECT_EQ(imm.record.operand3.size, 8u);
}

// An invalid prefix variant writes nothing but the unknown-opcode mark.
TEST(ThreeByteRecord, MissingPrefixWritesNothing) {
    // Every string has its ModRM byte, and the last one its immediate too, so the missing prefix
    // is the sole reason for the failure. ModRM 00 would name a memory operand if decoding went
    // on.
    for (const char* hex : {"0F 38 10 00", "0F 38 F0 00", "0F 3A 16 00 05"}) {
        Decoded d = decode_hex(hex);
        EXPECT_EQ(d.record.instruction.category, 0u) << hex;
        EXPECT_STREQ(d.record.operand1.text, "") << hex;
        EXPECT_STREQ(d.record.operand2.text, "") << hex;
        EXPECT_EQ(d.record.operand1.kind, 0u) << hex;
    }
}

// One memory destination, one register pair and one 128-bit memory source are enough to show the
// differences. AT&T reverses the operands and adds a size suffix (pextrdl, crc32l), while GoAsm
// and NASM print no size word for the 128-bit operand and keep two spaces there.
TEST(ThreeByteSyntax, FourSyntaxes) {
    struct Case {
        const char *hex, *masm, *goasm, *nasm, *att;
    };
    // clang-format off
    const Case cases[] = {
        {"66 0F 3A 16 00 05", "pextrd dword ptr [eax] , xmm0 , 05h",
         "pextrd d [eax] , xmm0 , 05h", "pextrd dword [eax] , xmm0 , 05h",
         "pextrdl $05h , %xmm0 , (%eax)"},
        {"F2 0F 38 F0 C1", "crc32 eax , cl", "crc32 eax , cl", "crc32 eax , cl",
         "crc32l %cl , %eax"},
        {"66 0F 38 00 00", "pshufb xmm0 , dqword ptr [eax]", "pshufb xmm0 ,  [eax]",
         "pshufb xmm0 ,  [eax]", "pshufb (%eax) , %xmm0"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The bytes and mode stay the same in these four calls, so a difference can come from the
        // syntax option alone.
        EXPECT_EQ(decode_hex(c.hex, k32, SYNTAX_MASM).text(), c.masm) << c.hex;
        EXPECT_EQ(decode_hex(c.hex, k32, SYNTAX_GOASM).text(), c.goasm) << c.hex;
        EXPECT_EQ(decode_hex(c.hex, k32, SYNTAX_NASM).text(), c.nasm) << c.hex;
        EXPECT_EQ(decode_hex(c.hex, k32, SYNTAX_ATT).text(), c.att) << c.hex;
    }
}

// A limit that ends before the immediate leaves two operands; the immediate is not read.
TEST(ThreeByteLimit, ImmediatePastTheLimit) {
    // Shadows nothing outside this test; the rows pair a shortened encoding with the text and
    // result that remain.
    struct Case {
        const char* hex;  // exactly the readable bytes
        const char* text;
        // Once the opcode is known, the result is the full length, including what lies past the
        // limit: 66 0F 3A 08 C1 has five bytes but gives 6. Without the opcode byte the rows
        // expect 1 and 2.
        int32_t result;
    };
    const Case cases[] = {
        {"66 0F 3A 08 C1", "roundps xmm0 , xmm1", 6},
        {"66 0F 3A 16 C1", "pextrd ecx , xmm0", 6},
        {"66 0F 3A 0F", "palignr dqword ptr []", 6},  // the ModRM byte is missing too
        {"0F 38", "", 1},                             // the map byte itself
        {"F2 0F 3A", "repne ", 2},
    };
    for (const Case& c : cases) {
        Decoded d = decode_hex(c.hex);
        EXPECT_EQ(d.text(), c.text) << c.hex;
        EXPECT_EQ(d.result, c.result) << c.hex;
        // Operand 3 has to stay empty in these rows, since a filled one would mean that an
        // immediate was made up from bytes past the limit.
        EXPECT_EQ(d.record.operand3.kind, 0u) << c.hex;
    }
}

}  // namespace
