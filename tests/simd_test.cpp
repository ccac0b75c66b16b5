// The SIMD members: MMX, SSE, SSE2 and SSE3 in the 0F map and SSSE3, SSE4.1 and SSE4.2 in the
// three-byte maps 0F 38 and 0F 3A. Text, length and category of every variant by its mandatory
// prefix, one table per opcode range and per map; then the prefix states, the operand records,
// the syntaxes and the byte limit.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "decode_helpers.h"
#include "flag_effects.h"

namespace {

using vorlane_test::decode;
using vorlane_test::Decoded;
using vorlane_test::DecodeInput;
using vorlane_test::hex_bytes;

// The two modes are passed to the decoder as the plain numbers 32 and 64. The same value also
// selects the origin in decode_hex, so a row needs only one field to choose its mode.
constexpr uint32_t k32 = 32;
constexpr uint32_t k64 = 64;
// The result of an unknown opcode. Instructions cut off by the byte limit give a positive result
// instead, so a comparison with this value separates refused bytes from incomplete ones.
constexpr int32_t kInvalid = -1;

// The one entry to the decoder for the tests here: it turns the spaced hex text into bytes and
// fills in the mode, the syntax and the limit. The defaults are 32-bit MASM with a byte_limit of
// 0, which makes the end of the given bytes the limit, so the limit tests only have to pass a
// shortened string.
Decoded decode_hex(const std::string& hex, uint32_t arch = k32, uint32_t options = SYNTAX_MASM,
                   int32_t byte_limit = 0) {
    // The 64-bit origin lies above 4 GiB and the 32-bit one below it, so each mode gets an address
    // that suits it. No expected text depends on either value, because no row uses an operand
    // relative to the instruction's address.
    uint64_t origin = arch == k64 ? 0x140001000ull : 0x401000ull;
    // DecodeInput is filled by position, so these five values must stay in the order in which the
    // structure declares its members.
    return decode(DecodeInput{hex_bytes(hex), arch, options, origin, byte_limit});
}

struct SimdCase {
    const char* hex;
    uint32_t arch;
    const char* text;
    int32_t result;
    uint32_t category;  // also checked for the unknown opcodes: 0 unless a handler wrote one
};

// GoogleTest finds this function by argument-dependent lookup and uses it to describe the
// parameter of a failing test. It has to stay in the namespace of SimdCase; otherwise GoogleTest
// falls back to a dump of the object's bytes. The mode is printed too, since the same bytes can
// decode differently in the other one.
void PrintTo(const SimdCase& c, std::ostream* os) { *os << c.hex << " (" << c.arch << "-bit)"; }

// Carries no state of its own. All the opcode tables of this type are instantiated on this one
// suite, so a new table needs only its rows and an instantiation, not another test body.
class SimdText : public ::testing::TestWithParam<SimdCase> {};

// Runs once per table row, as a separate test, so a wrong row does not hide the ones after it.
TEST_P(SimdText, TextLengthAndCategory) {
    const SimdCase& c = GetParam();
    // The options are left at their default, which is why the tables hold MASM text only; the
    // other syntaxes are compared in tests of their own.
    Decoded d = decode_hex(c.hex, c.arch);
    // These are EXPECT checks rather than ASSERT, so one run shows whether the text, the length
    // and the category are wrong together. That helps to tell a wrong table entry from a wrong
    // operand length.
    EXPECT_EQ(d.text(), c.text);
    EXPECT_EQ(d.result, c.result);
    EXPECT_EQ(d.record.instruction.category, c.category);
}

// A category is one word that combines an instruction set with a kind, and the test compares the
// whole word. The names below only shorten the frequent combinations; the remaining rows spell
// theirs out. The expected value is what the decoder reports, which cannot be inferred from the
// mnemonic: the movups rows use this arithmetic category, while movlps uses the data transfer one.
constexpr uint32_t kSseArith = SET_SSE | KIND_ARITHMETIC;
constexpr uint32_t kSse2Arith = SET_SSE2 | KIND_ARITHMETIC;
constexpr uint32_t kSseMove = SET_SSE | KIND_DATA_TRANSFER;
// Shared by the moves with a 66 prefix such as movlpd and movhpd, and also by movaps, whose
// encoding has no prefix. The set therefore follows the opcode's entry, not the presence of 66.
constexpr uint32_t kSse2Move = SET_SSE2 | KIND_DATA_TRANSFER;
constexpr uint32_t kSse3Move = SET_SSE3 | KIND_DATA_TRANSFER;
// Used for both register files: movd and movq with MMX registers and movdqa and movdqu with XMM
// registers all expect this set. A 66 or F3 prefix changes the mnemonic and the operands of these
// rows but not their category.
constexpr uint32_t kMmxMove = SET_MMX | KIND_DATA_TRANSFER;
// One category for all the conversion rows of 2A, 2C, 2D, 5A, 5B and E6, whatever their prefix and
// whether the other operand is an MMX, XMM or general register.
constexpr uint32_t kConvert = SET_SSE2 | KIND_CONVERSION;
constexpr uint32_t kMmxArith = SET_MMX | KIND_ARITHMETIC;

// clang-format off

// 10-2F: moves, unpacks, conversions and compares of the first rows.
const SimdCase kMovesAndConversions[] = {
    {"0F 10 00", k32, "movups xmm0 , dqword ptr [eax]", 3, kSseArith},
    {"66 0F 10 C1", k32, "movupd xmm0 , xmm1", 4, kSse2Arith},
    {"F3 0F 10 00", k32, "movss xmm0 , dword ptr [eax]", 4, kSseArith},
    {"F2 0F 10 00", k32, "movsd xmm0 , qword ptr [eax]", 4, kSse2Arith},
    {"0F 11 00", k32, "movups dqword ptr [eax] , xmm0", 3, kSseArith},
    {"66 0F 11 48 10", k32, "movupd dqword ptr [eax+10h] , xmm1", 5, kSse2Arith},
    {"F3 0F 11 00", k32, "movss dword ptr [eax] , xmm0", 4, kSseArith},
    {"F2 0F 11 00", k32, "movsd qword ptr [eax] , xmm0", 4, kSse2Arith},
    // 12 and 16 without prefix choose by mod.
    {"0F 12 C1", k32, "movhlps xmm0 , xmm1", 3, kSseMove},
    {"0F 12 00", k32, "movlps xmm0 , qword ptr [eax]", 3, kSseMove},
    {"66 0F 12 00", k32, "movlpd xmm0 , qword ptr [eax]", 4, kSse2Move},
    {"F3 0F 12 C1", k32, "movsldup xmm0 , xmm1", 4, kSse3Move},
    {"F2 0F 12 C1", k32, "movddup xmm0 , xmm1", 4, kSse3Move},
    {"0F 13 00", k32, "movlps qword ptr [eax] , xmm0", 3, kSseMove},
    {"F3 0F 13 00", k32, "movlps qword ptr [eax] , xmm0", 4, kSseMove},  // F3 is not tested
    {"0F 14 C1", k32, "unpcklps xmm0 , xmm1", 3, SET_SSE2 | KIND_SHUFFLE_UNPACK},
    {"66 0F 15 C1", k32, "unpckhpd xmm0 , xmm1", 4, SET_SSE2 | KIND_SHUFFLE_UNPACK},
    {"0F 16 C1", k32, "movlhps xmm0 , xmm1", 3, kSseMove},
    {"0F 16 00", k32, "movhps xmm0 , qword ptr [eax]", 3, kSseMove},
    {"F3 0F 16 C1", k32, "movshdup xmm0 , xmm1", 4, kSse3Move},
    {"F2 0F 16 C1", k32, "movlhps xmm0 , xmm1", 4, kSseMove},  // no F2 variant
    {"66 0F 17 00", k32, "movhpd qword ptr [eax] , xmm0", 4, kSse2Move},
    {"0F 28 C1", k32, "movaps xmm0 , xmm1", 3, kSse2Move},
    {"66 0F 29 00", k32, "movapd dqword ptr [eax] , xmm0", 4, kSse2Move},
    // 2A-2D: the mixed classes, general registers at 32 bits (64 with REX.W).
    {"F2 0F 2A C0", k32, "cvtsi2sd xmm0 , eax", 4, kConvert},
    {"F3 0F 2A 00", k32, "cvtsi2ss xmm0 , dword ptr [eax]", 4, kConvert},
    {"F2 48 0F 2A 00", k64, "cvtsi2sd xmm0 , qword ptr [rax]", 5, kConvert},
    {"F3 4C 0F 2A C0", k64, "cvtsi2ss xmm8 , rax", 5, kConvert},
    {"66 F2 0F 2A C0", k32, "cvtsi2sd xmm0 , eax", 5, kConvert},  // a stray 66 changes nothing
    {"0F 2A C1", k32, "cvtpi2ps xmm0 , mm1", 3, kConvert},
    {"66 0F 2A 00", k32, "cvtpi2pd xmm0 , qword ptr [eax]", 4, kConvert},
    {"0F 2B 00", k32, "movntps dqword ptr [eax] , xmm0", 3, SET_SSE2 | KIND_CACHEABILITY},
    {"66 0F 2B 08", k32, "movntpd dqword ptr [eax] , xmm1", 4, SET_SSE2 | KIND_CACHEABILITY},
    {"0F 2B C1", k32, "??? ", kInvalid, 0},
    {"F2 0F 2C C1", k32, "cvttsd2si eax , xmm1", 4, kConvert},
    {"F3 0F 2C 00", k32, "cvttss2si eax , dword ptr [eax]", 4, kConvert},
    {"F2 48 0F 2D C1", k64, "cvtsd2si rax , xmm1", 5, kConvert},
    {"F3 0F 2D 00", k32, "cvtss2si eax , dword ptr [eax]", 4, kConvert},
    {"0F 2C C1", k32, "cvttps2pi mm0 , xmm1", 3, kConvert},
    {"66 0F 2D 00", k32, "cvtpd2pi mm0 , dqword ptr [eax]", 4, kConvert},
    {"66 0F 2E 00", k32, "ucomisd xmm0 , qword ptr [eax]", 4, SET_SSE2 | KIND_COMPARISON},
    {"0F 2E 00", k32, "ucomiss xmm0 , dword ptr [eax]", 3, SET_SSE | KIND_COMPARISON},
    {"66 0F 2F C1", k32, "comisd xmm0 , xmm1", 4, SET_SSE2 | KIND_COMPARISON},
    {"0F 2F C1", k32, "comiss xmm0 , xmm1", 3, SET_SSE | KIND_COMPARISON},
};

// 50-5F: masks, the four-way arithmetic and the packed logic.
const SimdCase kArithmetic[] = {
    {"0F 50 C1", k32, "movmskps eax , xmm1", 3, kSseMove},
    {"66 0F 50 C1", k32, "movmskpd eax , xmm1", 4, kSse2Move},
    {"0F 50 00", k32, "??? ", kInvalid, 0},
    {"F2 0F 51 C1", k32, "sqrtsd xmm0 , xmm1", 4, kSse2Arith},
    {"F3 0F 51 C1", k32, "sqrtss xmm0 , xmm1", 4, kSseArith},
    {"66 0F 51 C1", k32, "sqrtpd xmm0 , xmm1", 4, kSse2Arith},
    {"0F 51 C1", k32, "sqrtps xmm0 , xmm1", 3, kSseArith},
    {"F3 0F 52 00", k32, "rsqrtss xmm0 , dword ptr [eax]", 4, kSseArith},
    {"F2 0F 52 C1", k32, "rsqrtps xmm0 , xmm1", 4, kSseArith},  // F2 is not tested
    {"0F 53 C1", k32, "rcpps xmm0 , xmm1", 3, kSseArith},
    {"66 0F 54 C1", k32, "andpd xmm0 , xmm1", 4, SET_SSE | KIND_LOGICAL},
    {"0F 55 C1", k32, "andnps xmm0 , xmm1", 3, SET_SSE | KIND_LOGICAL},
    {"66 0F 56 C1", k32, "orpd xmm0 , xmm1", 4, SET_SSE2 | KIND_LOGICAL},
    {"0F 57 C0", k32, "xorps xmm0 , xmm0", 3, SET_SSE | KIND_LOGICAL},
    {"F2 0F 58 C1", k32, "addsd xmm0 , xmm1", 4, kSse2Arith},
    {"F2 F3 0F 58 C1", k32, "addss xmm0 , xmm1", 5, kSseArith},  // the last of F2 and F3 selects
    {"F3 F2 0F 58 C1", k32, "addsd xmm0 , xmm1", 5, kSse2Arith},
    {"66 F3 0F 58 C1", k32, "addss xmm0 , xmm1", 5, kSseArith},
    {"66 0F 58 00", k32, "addpd xmm0 , dqword ptr [eax]", 4, kSse2Arith},
    {"66 48 0F 58 C1", k64, "addpd xmm0 , xmm1", 5, kSse2Arith},
    {"F3 0F 59 C1", k32, "mulss xmm0 , xmm1", 4, kSse2Arith},
    {"0F 59 C1", k32, "mulps xmm0 , xmm1", 3, kSse2Arith},
    {"F2 0F 5A 00", k32, "cvtsd2ss xmm0 , qword ptr [eax]", 4, kConvert},
    {"F3 0F 5A 00", k32, "cvtss2sd xmm0 , dword ptr [eax]", 4, kConvert},
    {"0F 5A C1", k32, "cvtps2pd xmm0 , xmm1", 3, kConvert},
    {"F3 0F 5B C1", k32, "cvttps2dq xmm0 , xmm1", 4, kConvert},
    {"66 0F 5B C1", k32, "cvtps2dq xmm0 , xmm1", 4, kConvert},
    {"0F 5B C1", k32, "cvtdq2ps xmm0 , xmm1", 3, kConvert},
    {"F2 0F 5C C1", k32, "subsd xmm0 , xmm1", 4, kSse2Arith},
    {"F3 0F 5D C1", k32, "minss xmm0 , xmm1", 4, kSseArith},
    {"66 0F 5E C1", k32, "divpd xmm0 , xmm1", 4, kSse2Arith},
    {"0F 5F C1", k32, "maxps xmm0 , xmm1", 3, kSseArith},
};

// 60-7F: the integer pairs, the moves to and from general registers, the shuffles and the shift
// groups.
const SimdCase kIntegerAndMoves[] = {
    {"0F 60 C1", k32, "punpcklbw mm0 , mm1", 3, SET_MMX | KIND_CONVERSION},
    {"0F 60 00", k32, "punpcklbw mm0 , dword ptr [eax]", 3, SET_MMX | KIND_CONVERSION},
    {"66 0F 60 00", k32, "punpcklbw xmm0 , dqword ptr [eax]", 4, SET_MMX | KIND_CONVERSION},
    {"66 0F 66 C1", k32, "pcmpgtd xmm0 , xmm1", 4, SET_MMX | KIND_COMPARISON},
    {"0F 6B C1", k32, "packssdw mm0 , mm1", 3, SET_MMX | KIND_CONVERSION},
    {"0F 6C C1", k32, "??? ", kInvalid, 0},
    {"66 0F 6C C1", k32, "punpcklqdq xmm0 , xmm1", 4, SET_SSE2 | KIND_SIMD128_INTEGER},
    {"F3 0F 6D C1", k32, "??? ", kInvalid, 0},
    {"66 0F 6D C1", k32, "punpckhqdq xmm0 , xmm1", 4, SET_SSE2 | KIND_SIMD128_INTEGER},
    {"0F 6E C0", k32, "movd mm0 , eax", 3, kMmxMove},
    {"66 0F 6E 00", k32, "movd xmm0 , dword ptr [eax]", 4, kMmxMove},
    {"48 0F 6E C0", k64, "movq mm0 , rax", 4, kMmxMove},
    {"66 48 0F 6E 00", k64, "movq xmm0 , qword ptr [rax]", 5, kMmxMove},
    {"0F 6F C1", k32, "movq mm0 , mm1", 3, kMmxMove},
    {"66 0F 6F C1", k32, "movdqa xmm0 , xmm1", 4, kMmxMove},
    {"F3 0F 6F 00", k32, "movdqu xmm0 , dqword ptr [eax]", 4, kMmxMove},
    {"66 45 0F 6F C1", k64, "movdqa xmm8 , xmm9", 5, kMmxMove},
    {"41 0F 6F C1", k64, "movq mm0 , mm1", 4, kMmxMove},  // REX.B does not reach MMX registers
    {"0F 70 C1 1B", k32, "pshufw mm0 , mm1 , 1Bh", 4, SET_SSE2 | KIND_SIMD128_INTEGER},
    {"66 0F 70 C1 1B", k32, "pshufd xmm0 , xmm1 , 1Bh", 5, SET_SSE2 | KIND_SIMD128_INTEGER},
    {"F2 0F 70 C1 1B", k32, "pshuflw xmm0 , xmm1 , 1Bh", 5, SET_SSE2 | KIND_SIMD128_INTEGER},
    {"F3 F2 0F 70 C1 1B", k32, "pshuflw xmm0 , xmm1 , 1Bh", 6, SET_SSE2 | KIND_SIMD128_INTEGER},
    {"F2 F3 0F 70 C1 1B", k32, "pshufhw xmm0 , xmm1 , 1Bh", 6, SET_SSE2 | KIND_SIMD128_INTEGER},
    {"0F 74 C1", k32, "pcmpeqb mm0 , mm1", 3, SET_MMX | KIND_COMPARISON},
    {"0F 77", k32, "emms ", 2, SET_MMX | KIND_STATE_MANAGEMENT},
    {"66 0F 77", k32, "emms ", 3, SET_MMX | KIND_STATE_MANAGEMENT},  // no prefix test
    {"66 0F 7C C1", k32, "haddpd xmm0 , xmm1", 4, SET_SSE3 | KIND_HORIZONTAL_ADDSUB},
    {"F2 0F 7C C1", k32, "haddps xmm0 , xmm1", 4, SET_SSE3 | KIND_HORIZONTAL_ADDSUB},
    {"F2 0F 7D 00", k32, "hsubps xmm0 , dqword ptr [eax]", 4, SET_SSE3 | KIND_HORIZONTAL_ADDSUB},
    {"0F 7C C1", k32, "??? ", kInvalid, 0},
    {"66 0F 7E C0", k32, "movd eax , xmm0", 4, kMmxMove},
    {"0F 7E 00", k32, "movd dword ptr [eax] , mm0", 3, kMmxMove},
    {"66 48 0F 7E C0", k64, "movq rax , xmm0", 5, kMmxMove},
    {"48 0F 7E C0", k64, "movq rax , mm0", 4, kMmxMove},
    {"48 0F 7E 00", k64, "movq qword ptr [rax] , mm0", 4, kMmxMove},
    {"F3 0F 7E C1", k32, "movq xmm0 , xmm1", 4, kMmxMove},
    {"F3 0F 7E 00", k32, "movq xmm0 , qword ptr [eax]", 4, kMmxMove},
    {"0F 7F 00", k32, "movq qword ptr [eax] , mm0", 3, kMmxMove},
    {"F3 0F 7F 00", k32, "movdqu dqword ptr [eax] , xmm0", 4, kMmxMove},
    {"66 0F 7F 08", k32, "movdqa dqword ptr [eax] , xmm1", 4, kMmxMove},
};

// 71-73: the shift groups; the count is operand 2.
const SimdCase kShiftGroups[] = {
    {"0F 71 D0 03", k32, "psrlw mm0 , 03h", 4, SET_MMX | KIND_SHIFT_ROTATE},
    {"66 0F 71 E1 03", k32, "psraw xmm1 , 03h", 5, SET_SSE | KIND_SHIFT_ROTATE},
    {"0F 71 F0 03", k32, "psllw mm0 , 03h", 4, SET_MMX | KIND_SHIFT_ROTATE},
    {"0F 72 E1 1F", k32, "psrad mm1 , 1Fh", 4, SET_MMX | KIND_SHIFT_ROTATE},
    {"66 41 0F 72 F0 05", k64, "pslld xmm8 , 05h", 6, SET_SSE | KIND_SHIFT_ROTATE},
    {"0F 73 D0 01", k32, "psrlq mm0 , 01h", 4, SET_MMX | KIND_SHIFT_ROTATE},
    {"66 0F 73 D8 04", k32, "psrldq xmm0 , 04h", 5, SET_SSE | KIND_SHIFT_ROTATE},
    {"66 0F 73 F8 04", k32, "pslldq xmm0 , 04h", 5, SET_SSE | KIND_SHIFT_ROTATE},
    {"0F 73 D8 04", k32, "??? ", kInvalid, 0},       // the byte shifts need 66
    {"0F 73 F8 04", k32, "??? ", kInvalid, 0},
    {"0F 71 C0 03", k32, "??? ", kInvalid, 0},       // reg 0
    {"0F 72 D8 03", k32, "??? ", kInvalid, 0},       // reg 3
    {"66 0F 73 E0 03", k32, "??? ", kInvalid, 0},    // reg 4
    {"0F 71 E8 03", k32, "??? ", kInvalid, 0},       // reg 5
    {"0F 72 F8 03", k32, "??? ", kInvalid, 0},       // reg 7
    // A memory operand is decoded, then refused: the immediate is still read, and the record
    // reads as for any unknown opcode.
    {"66 0F 73 18 04", k32, "??? ", kInvalid, 0},
    {"0F 71 50 08 03", k32, "??? ", kInvalid, 0},
};

// C2-FE: compares with a predicate, inserts and extracts, the rest of the integer pairs and the
// non-temporal stores.
const SimdCase kUpperRows[] = {
    {"0F C2 C1 00", k32, "cmpps xmm0 , xmm1 , 00h", 4, SET_SSE | KIND_COMPARISON},
    {"66 0F C2 C1 00", k32, "cmppd xmm0 , xmm1 , 00h", 5, SET_SSE2 | KIND_COMPARISON},
    {"F3 0F C2 C1 01", k32, "cmpss xmm0 , xmm1 , 01h", 5, SET_SSE | KIND_COMPARISON},
    {"F2 0F C2 00 07", k32, "cmpsd xmm0 , qword ptr [eax] , 07h", 5, SET_SSE2 | KIND_COMPARISON},
    {"0F C4 C1 05", k32, "pinsrw mm0 , ecx , 05h", 4, SET_SSE | KIND_SIMD_INTEGER},
    {"0F C4 00 05", k32, "pinsrw mm0 , word ptr [eax] , 05h", 4, SET_SSE | KIND_SIMD_INTEGER},
    {"66 0F C4 C1 05", k32, "pinsrw xmm0 , ecx , 05h", 5, SET_SSE | KIND_SIMD_INTEGER},
    {"66 0F C5 C1 05", k32, "pextrw eax , xmm1 , 05h", 5, SET_SSE | KIND_SIMD_INTEGER},
    {"0F C5 C1 05", k32, "pextrw eax , mm1 , 05h", 4, SET_SSE | KIND_SIMD_INTEGER},
    {"0F C6 C1 44", k32, "shufps xmm0 , xmm1 , 44h", 4, SET_SSE | KIND_SHUFFLE_UNPACK},
    {"66 0F C6 C1 01", k32, "shufpd xmm0 , xmm1 , 01h", 5, SET_SSE2 | KIND_SHUFFLE_UNPACK},
    {"66 0F D0 C1", k32, "addsubpd xmm0 , xmm1", 4, SET_SSE3 | KIND_PACKED_ADDSUB},
    {"F2 0F D0 C1", k32, "addsubps xmm0 , xmm1", 4, SET_SSE3 | KIND_PACKED_ADDSUB},
    {"0F D0 C1", k32, "??? ", kInvalid, 0},
    {"0F D1 C1", k32, "psrlw mm0 , mm1", 3, SET_MMX | KIND_SHIFT_ROTATE},
    {"0F D4 C1", k32, "paddq mm0 , mm1", 3, SET_SSE2 | KIND_SIMD128_INTEGER},
    {"66 0F D6 00", k32, "movq qword ptr [eax] , xmm0", 4, kMmxMove},
    {"F3 0F D6 C1", k32, "movq2dq xmm0 , mm1", 4, kMmxMove},
    {"F2 0F D6 C1", k32, "movdq2q mm0 , xmm1", 4, kMmxMove},
    {"0F D6 C1", k32, "??? ", kInvalid, 0},  // no category is left behind
    {"66 0F D7 C1", k32, "pmovmskb eax , xmm1", 4, SET_SSE | KIND_SIMD_INTEGER},
    {"0F D7 C1", k32, "pmovmskb eax , mm1", 3, SET_SSE | KIND_SIMD_INTEGER},
    {"0F DA C1", k32, "pminub mm0 , mm1", 3, SET_SSE | KIND_SIMD_INTEGER},
    {"66 0F DB C1", k32, "pand xmm0 , xmm1", 4, SET_MMX | KIND_LOGICAL},
    {"0F E0 C1", k32, "pavgb mm0 , mm1", 3, SET_SSE | KIND_SIMD_INTEGER},
    {"66 0F E5 C1", k32, "pmulhw xmm0 , xmm1", 4, kMmxArith},
    {"66 0F E6 C1", k32, "cvttpd2dq xmm0 , xmm1", 4, kConvert},
    {"F3 0F E6 C1", k32, "cvtdq2pd xmm0 , xmm1", 4, kConvert},
    {"F2 0F E6 C1", k32, "cvtpd2dq xmm0 , xmm1", 4, kConvert},
    {"0F E6 C1", k32, "??? ", kInvalid, 0},
    {"66 0F E7 00", k32, "movntdq dqword ptr [eax] , xmm0", 4, SET_SSE2 | KIND_CACHEABILITY},
    {"0F E7 00", k32, "movntq qword ptr [eax] , mm0", 3, SET_SSE | KIND_CACHEABILITY},
    {"0F E7 C1", k32, "??? ", kInvalid, 0},
    {"66 0F EF C0", k32, "pxor xmm0 , xmm0", 4, SET_MMX | KIND_LOGICAL},
    {"F2 0F F0 00", k32, "lddqu xmm0 , dqword ptr [eax]", 4, SET_SSE3 | KIND_SPECIAL_LOAD},
    {"0F F0 00", k32, "??? ", kInvalid, 0},
    {"66 0F F0 00", k32, "??? ", kInvalid, 0},
    {"0F F4 C1", k32, "pmuludq mm0 , mm1", 3, SET_SSE | KIND_SIMD_INTEGER},
    {"66 0F F6 C1", k32, "psadbw xmm0 , xmm1", 4, SET_SSE | KIND_SIMD_INTEGER},
    {"66 0F F7 C1", k32, "maskmovdqu xmm0 , xmm1", 4, SET_SSE2 | KIND_CACHEABILITY},
    {"0F F7 C1", k32, "maskmovq mm0 , mm1", 3, SET_SSE | KIND_CACHEABILITY},
    {"66 0F FB C1", k32, "psubq xmm0 , xmm1", 4, SET_SSE2 | KIND_SIMD128_INTEGER},
    {"0F FC C1", k32, "paddb mm0 , mm1", 3, kMmxArith},
    {"66 0F FE 44 24 08", k32, "paddd xmm0 , dqword ptr [esp+08h]", 6, kMmxArith},
    {"0F FF C1", k32, "ud0 eax , ecx", 3, SET_GENERAL | KIND_MISC},
};

// clang-format on

INSTANTIATE_TEST_SUITE_P(MovesAndConversions10To2F, SimdText,
                         VORLANE_NAMED_VALUES_IN(kMovesAndConversions));
INSTANTIATE_TEST_SUITE_P(Arithmetic50To5F, SimdText, VORLANE_NAMED_VALUES_IN(kArithmetic));
// The ranges in these names overlap with the next table: opcodes 71 to 73 are left out of the rows
// here and have a table of their own, because ModRM.reg selects the instruction there instead of
// naming a register.
INSTANTIATE_TEST_SUITE_P(IntegerAndMoves60To7F, SimdText,
                         VORLANE_NAMED_VALUES_IN(kIntegerAndMoves));
// Kept apart from the other tables because its rows also cover the reg values that select nothing.
// For 0F 71 C0 03 the ModRM byte C0 has mod 3, reg 0 and rm 0; reg 0 is no member of the group, so
// the expected result is -1 although the operand itself is well formed.
INSTANTIATE_TEST_SUITE_P(ShiftGroups71To73, SimdText, VORLANE_NAMED_VALUES_IN(kShiftGroups));
// The last of the two-byte opcode tables. Its rows end with 0F FF, which is expected to be
// unknown, so the upper edge of the map is covered as well.
INSTANTIATE_TEST_SUITE_P(UpperRowsC2ToFE, SimdText, VORLANE_NAMED_VALUES_IN(kUpperRows));

// ---- The three-byte maps ----------------------------------------------------------------------

constexpr uint32_t kSsse3 = SET_SSSE3 | KIND_ARITHMETIC;
// Covers the sign and zero extensions pmovsx and pmovzx and also packusdw, which narrows its
// elements instead; all of them are reported as conversions.
constexpr uint32_t kExtend = SET_SSE41 | KIND_CONVERSION;
// Shared by the minimum and maximum rows from 38 to 3F, for signed and unsigned elements alike.
constexpr uint32_t kMinMax = SET_SSE41 | KIND_PACKED_MINMAX;
// The checksum instruction is reported under the string and text kind, for every source size and
// with or without REX.W.
constexpr uint32_t kCrc32 = SET_SSE42 | KIND_STRING_TEXT;
// Shared by both directions. Extracts and inserts differ in which operand comes first, not in
// their category, so only the text and the operand records can show a swapped pair.
constexpr uint32_t kInsertExtract = SET_SSE41 | KIND_INSERT_EXTRACT;
// Used by the four string compares of map 0F 3A. The pcmpgtq row of map 0F 38 expects the same
// combination but writes it out.
constexpr uint32_t kStringCompare = SET_SSE42 | KIND_COMPARISON;

// clang-format off
const SimdCase kMap0F38[] = {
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

const SimdCase kMap0F3A[] = {
    {"66 0F 3A 08 C1 01", k32, "roundps xmm0 , xmm1 , 01h", 6, SET_SSE41 | KIND_ROUNDING},
    {"0F 3A 08 C1 01", k32, "??? ", kInvalid, 0},
    {"F2 0F 3A 09 C1 01", k32, "??? ", kInvalid, 0},
    {"66 0F 3A 0B 00 04", k32, "roundsd xmm0 , qword ptr [eax] , 04h", 6,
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
    {"66 0F 3A 45 C1 00", k32, "??? ", kInvalid, 0},
    {"66 0F 3A FF C1 00", k32, "??? ", kInvalid, 0},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Map0F38, SimdText, VORLANE_NAMED_VALUES_IN(kMap0F38));
// Both maps reuse the SimdText body, because a three-byte opcode fills the same text, result and
// category as a two-byte one.
INSTANTIATE_TEST_SUITE_P(Map0F3A, SimdText, VORLANE_NAMED_VALUES_IN(kMap0F3A));

// ---- Prefix states -----------------------------------------------------------------------------

struct PrefixCase {
    // Bytes to decode in 32-bit mode; the row has no mode field. The string is also printed on
    // failure, as all rows run inside one test.
    const char* hex;
    // The expected states in a fixed order: operand_size for the 66 prefix, repne for F2 and rep
    // for F3. The order does not follow the order of the prefixes in the bytes.
    uint8_t operand_size, repne, rep;
};

// The prefix taken as part of the opcode becomes PREFIX_MANDATORY; the others keep the states
// their prefix handlers gave them.
TEST(SimdPrefixes, MandatoryPrefixIsMarkedAndTheOthersKeepTheirStates) {
    const PrefixCase cases[] = {
        {"F2 0F 58 C1", PREFIX_ABSENT, PREFIX_MANDATORY, PREFIX_ABSENT},
        {"F2 F3 0F 58 C1", PREFIX_ABSENT, PREFIX_PENDING, PREFIX_MANDATORY},
        {"F3 0F 58 C1", PREFIX_ABSENT, PREFIX_ABSENT, PREFIX_MANDATORY},
        {"66 0F 58 C1", PREFIX_MANDATORY, PREFIX_ABSENT, PREFIX_ABSENT},
        {"66 F2 0F 58 C1", PREFIX_IN_USE, PREFIX_MANDATORY, PREFIX_ABSENT},
        {"0F 58 C1", PREFIX_ABSENT, PREFIX_ABSENT, PREFIX_ABSENT},
        {"F3 0F 54 C1", PREFIX_ABSENT, PREFIX_ABSENT, PREFIX_PENDING},  // andps tests no F3
        {"F3 F2 0F 70 C1 00", PREFIX_ABSENT, PREFIX_MANDATORY, PREFIX_PENDING},
        {"66 0F 73 D8 04", PREFIX_MANDATORY, PREFIX_ABSENT, PREFIX_ABSENT},
        {"F3 0F 6C C1", PREFIX_ABSENT, PREFIX_ABSENT, PREFIX_PENDING},  // invalid: nothing taken
    };
    for (const PrefixCase& c : cases) {
        Decoded d = decode_hex(c.hex);
        EXPECT_EQ(d.record.prefixes.operand_size, c.operand_size) << c.hex;
        EXPECT_EQ(d.record.prefixes.repne, c.repne) << c.hex;
        EXPECT_EQ(d.record.prefixes.rep, c.rep) << c.hex;
    }
    Decoded d = decode_hex("F2 0F 58 C1");
    EXPECT_EQ(d.record.instruction.opcode, 0x0F58u);
    EXPECT_EQ(d.record.prefixes.count, 1u);
    // 66 is recognised by its prefix state also after REX.W has set the operand size to 64.
    EXPECT_EQ(decode_hex("66 48 0F 6F C1", k64).text(), "movdqa xmm0 , xmm1");
}

// ---- Operand records ---------------------------------------------------------------------------

struct OperandCase {
    // The bytes of one instruction, also used to name the row when a check fails.
    const char* hex;
    uint32_t arch;
    // Operand 1 is described by kind, size and access. The kind is the whole word: operand type,
    // register class and register number combined, so a wrong register fails just as a wrong type
    // does.
    uint32_t kind1, size1, access1;
    uint32_t kind2, size2;
};

// Operand type and register class without a register number; each row adds REG0, REG1 and so on.
// For 66 45 0F 6F C1 the prefix 45 sets REX.R and REX.B, so reg 0 becomes 8 and rm 1 becomes 9,
// and the row expects REG8 and REG9.
constexpr uint32_t kXmm = OPERAND_REGISTER | REGCLASS_XMM;
// The register numbers are the same bits as for XMM, so only the class tells mm0 from xmm0. The
// rows for movq2dq and movdq2q depend on that: both decode ModRM C1 and differ in which operand
// has which class.
constexpr uint32_t kMmx = OPERAND_REGISTER | REGCLASS_MMX;
constexpr uint32_t kGeneral = OPERAND_REGISTER | REGCLASS_GENERAL;
// The kind expected for every immediate in these tests, whether it is a shift count, a predicate
// or an element selector.
constexpr uint32_t kConstant = OPERAND_CONSTANT | CONSTANT_ABSOLUTE;

// Kinds, sizes (the memory size from the code) and the access of operand 1.
// The SIMD members that write the flags, legacy and VEX: the ordered and unordered compares,
// the tests and the string compares.
TEST(SimdFlags, CompareTestAndStringMembersWriteTheirFlags) {
    namespace flags = vorlane_test::flags;
    const struct {
        const char* hex;
        const char* text;
        const char* effects;
    } cases[] = {
        {"0F 2E C1", "ucomiss xmm0 , xmm1", flags::kCompareOrdered},
        {"66 0F 2F C1", "comisd xmm0 , xmm1", flags::kCompareOrdered},
        {"C5 F8 2F C1", "vcomiss xmm0 , xmm1", flags::kCompareOrdered},
        {"66 0F 38 17 C1", "ptest xmm0 , xmm1", flags::kVectorTest},
        {"C4 E2 7D 17 C1", "vptest ymm0 , ymm1", flags::kVectorTest},
        {"C4 E2 79 0E C1", "vtestps xmm0 , xmm1", flags::kVectorTest},
        {"66 0F 3A 63 C1 0C", "pcmpistri xmm0 , xmm1 , 0Ch", flags::kStringCompareVector},
        {"C4 E3 79 60 C1 0C", "vpcmpestrm xmm0 , xmm1 , 0Ch", flags::kStringCompareVector},
        {"66 0F 58 C1", "addpd xmm0 , xmm1", flags::kNone},
    };
    for (const auto& c : cases) {
        Decoded d = decode_hex(c.hex);
        EXPECT_EQ(d.text(), c.text) << c.hex;
        EXPECT_EQ(vorlane_test::flag_effects(d.record.instruction.flags),
                  vorlane_test::flag_effects(c.effects))
            << c.hex;
    }
}

TEST(SimdOperands, KindsSizesAndAccess) {
    // clang-format off
    const OperandCase cases[] = {
        {"66 45 0F 6F C1", k64, kXmm | REG8, 128, ACCESS_WRITE, kXmm | REG9, 128},
        {"0F FC C1", k32, kMmx | REG0, 64, ACCESS_WRITE, kMmx | REG1, 64},
        {"0F 60 C1", k32, kMmx | REG0, 64, ACCESS_READ, kMmx | REG1, 64},
        {"0F 10 00", k32, kXmm | REG0, 128, ACCESS_WRITE, OPERAND_MEMORY, 128},
        {"F2 0F 11 00", k32, OPERAND_MEMORY, 64, ACCESS_WRITE, kXmm | REG0, 128},
        {"66 0F 2E 00", k32, kXmm | REG0, 128, ACCESS_WRITE, OPERAND_MEMORY, 64},
        {"F3 0F 10 00", k32, kXmm | REG0, 128, ACCESS_WRITE, OPERAND_MEMORY, 32},
        {"0F C2 C1 00", k32, kXmm | REG0, 128, ACCESS_READ, kXmm | REG1, 128},
        {"66 0F 7E C0", k32, kGeneral | REG0, 32, ACCESS_WRITE, kXmm | REG0, 128},
        {"66 0F 73 D8 04", k32, kXmm | REG0, 128, ACCESS_WRITE, kConstant, 8},
        {"0F C4 00 05", k32, kMmx | REG0, 64, ACCESS_WRITE, OPERAND_MEMORY, 16},
        {"F3 0F D6 C1", k32, kXmm | REG0, 128, ACCESS_WRITE, kMmx | REG1, 64},
        {"F2 0F D6 C1", k32, kMmx | REG0, 64, ACCESS_WRITE, kXmm | REG1, 128},
    };
    // clang-format on
    for (const OperandCase& c : cases) {
        Decoded d = decode_hex(c.hex, c.arch);
        const InstructionRecord& r = d.record;
        EXPECT_EQ(r.operand1.kind, c.kind1) << c.hex;
        EXPECT_EQ(r.operand1.size, c.size1) << c.hex;
        EXPECT_EQ(r.operand1.access, c.access1) << c.hex;
        EXPECT_EQ(r.operand2.kind, c.kind2) << c.hex;
        EXPECT_EQ(r.operand2.size, c.size2) << c.hex;
        // Of these only ucomisd writes the flags.
        const bool compare = std::string(c.hex) == "66 0F 2E 00";
        EXPECT_EQ(vorlane_test::flag_effects(r.instruction.flags),
                  vorlane_test::flag_effects(compare ? vorlane_test::flags::kCompareOrdered : ""))
            << c.hex;
    }
}

// The immediate of the predicate and shuffle forms is operand 3; that of the shift groups
// operand 2.
TEST(SimdOperands, ImmediateOperand) {
    // The last byte, 1F, is the predicate. It is larger than the predicates that SSE defines,
    // which run from 0 to 7, so the test also shows that the byte is reported as encoded and
    // neither masked nor refused.
    Decoded cmp = decode_hex("66 0F C2 C1 1F");
    EXPECT_EQ(cmp.record.instruction.immediate, 0x1F);
    // ModRM C1 has already supplied operands 1 and 2, so the immediate takes the third place, with
    // the same kind as any other absolute constant.
    EXPECT_EQ(cmp.record.operand3.kind, kConstant);
    EXPECT_EQ(cmp.record.operand3.size, 8u);
    EXPECT_STREQ(cmp.record.operand3.text, "1Fh");

    // ModRM D8 is mod 3, reg 3 and rm 0. The reg field selects psrldq and names no register, so
    // xmm0 from rm is the only register operand and the count moves up to operand 2.
    Decoded shift = decode_hex("66 0F 73 D8 04");
    EXPECT_EQ(shift.record.instruction.immediate, 4);
    // Numbers below 10h keep two hexadecimal digits in the text, hence "04h", while the immediate
    // field compared before it is the plain value 4.
    EXPECT_STREQ(shift.record.operand2.text, "04h");
    EXPECT_STREQ(shift.record.operand3.text, "");
    // The kind is checked besides the text, so an operand that was classified but not printed
    // would still be noticed.
    EXPECT_EQ(shift.record.operand3.kind, 0u);
}

// ---- Syntaxes ----------------------------------------------------------------------------------

struct SyntaxCase {
    // One encoding with its text in each of the four syntaxes; the bytes are decoded again for
    // every syntax.
    const char* hex;
    const char* masm;
    const char* goasm;
    const char* nasm;
    // AT&T text differs in more than punctuation: the operands are in reverse order, registers
    // take %, immediates take $, and the mnemonic gets a suffix for the operand size. In these
    // rows the suffix is q for 64 bits, l for 32 and w for 16, while 128-bit operands get none.
    const char* att;
};

// The rows are chosen by operand size, since that is where the syntaxes part. A qword memory
// operand prints as "qword ptr" in MASM, "q" in GoAsm and "qword" in NASM. A 128-bit one has no
// size word in the last two, which leaves two spaces before the bracket in the movups row.
TEST(SimdSyntax, FourSyntaxes) {
    // clang-format off
    const SyntaxCase cases[] = {
        {"F2 0F 58 00", "addsd xmm0 , qword ptr [eax]", "addsd xmm0 , q [eax]",
         "addsd xmm0 , qword [eax]", "addsdq (%eax) , %xmm0"},
        {"0F 11 00", "movups dqword ptr [eax] , xmm0", "movups  [eax] , xmm0",
         "movups  [eax] , xmm0", "movups %xmm0 , (%eax)"},
        {"66 0F 70 C1 1B", "pshufd xmm0 , xmm1 , 1Bh", "pshufd xmm0 , xmm1 , 1Bh",
         "pshufd xmm0 , xmm1 , 1Bh", "pshufd $1Bh , %xmm1 , %xmm0"},
        {"66 0F 73 D8 04", "psrldq xmm0 , 04h", "psrldq xmm0 , 04h", "psrldq xmm0 , 04h",
         "psrldq $04h , %xmm0"},
        {"0F FC C1", "paddb mm0 , mm1", "paddb mm0 , mm1", "paddb mm0 , mm1",
         "paddbq %mm1 , %mm0"},
        {"66 0F 7E C0", "movd eax , xmm0", "movd eax , xmm0", "movd eax , xmm0",
         "movdl %xmm0 , %eax"},
        {"0F C4 00 05", "pinsrw mm0 , word ptr [eax] , 05h", "pinsrw mm0 , w [eax] , 05h",
         "pinsrw mm0 , word [eax] , 05h", "pinsrww $05h , (%eax) , %mm0"},
    };
    // clang-format on
    for (const SyntaxCase& c : cases) {
        // Only the options change between the four calls, so a row that fails in one syntax and
        // passes in the others points to the formatting and not to the decoding of the bytes.
        EXPECT_EQ(decode_hex(c.hex, k32, SYNTAX_MASM).text(), c.masm) << c.hex;
        EXPECT_EQ(decode_hex(c.hex, k32, SYNTAX_GOASM).text(), c.goasm) << c.hex;
        EXPECT_EQ(decode_hex(c.hex, k32, SYNTAX_NASM).text(), c.nasm) << c.hex;
        // The suffix is joined to the mnemonic directly, which can look like a different name:
        // addsd with a 64-bit memory operand reads "addsdq", and pinsrw with a word operand reads
        // "pinsrww".
        EXPECT_EQ(decode_hex(c.hex, k32, SYNTAX_ATT).text(), c.att) << c.hex;
    }
}

// ---- Byte limit --------------------------------------------------------------------------------

struct LimitCase {
    const char* hex;  // exactly the bytes inside the limit; reading further faults
    // What had been written when the limit was reached. A missing immediate leaves the text with
    // the operands before it, and a missing ModRM byte leaves a memory operand with nothing
    // between its brackets.
    const char* text;
    // Not the number of bytes available: it may be larger, as 0F C2 C1 holds three bytes and gives
    // 4. A caller that advances by the result has to clamp it to the bytes it has.
    int32_t result;
};

TEST(SimdLimit, CutOffInstructionsStopWithoutReadingFurther) {
    const LimitCase cases[] = {
        {"0F C2 C1", "cmpps xmm0 , xmm1", 3},  // the predicate is not read
        {"66 0F 73 D8", "psrldq xmm0", 4},     // nor the shift count
        {"0F 58", "addps dqword ptr []", 2},   // the ModRM byte is missing
        {"0F 12", "", 1},                      // 12 reads mod before anything else
        {"0F 2B", "", 1},                      // so does a memory-only member
        {"0F 71", "", 1},                      // and a shift group
        {"F2 0F", "repne ", 1},                // the escape finds no byte after it
        {"0F C4 C1", "pinsrw mm0 , ecx", 3},
    };
    for (const LimitCase& c : cases) {
        Decoded d = decode_hex(c.hex);  // the limit is the number of bytes given
        EXPECT_EQ(d.text(), c.text) << c.hex;
        EXPECT_EQ(d.result, c.result) << c.hex;
        EXPECT_EQ(d.record.operand3.text[0], '\0') << c.hex;
    }
}

// ---- Three-byte maps: bytes, records, syntaxes, limit ------------------------------------------

// Exactly the bytes of the two tables are instructions, with 66 (or F2 for CRC-32); every other
// byte is unknown whatever the prefix, but those of the later extensions (tests/data/later_*.txt
// and the differential grid cover them).
TEST(ThreeByteMaps, OnlyTheTableBytesAreInstructions) {
    const std::set<int> later_0f38 = {0x80, 0x81, 0x82, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD,
                                      0xCF, 0xD8, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xF0, 0xF1,
                                      0xF5, 0xF6, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC};
    const std::set<int> later_0f3a = {0x44, 0xCC, 0xCE, 0xCF, 0xDF, 0xF0};
    const std::set<int> map_0f38 = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                                    0x0A, 0x0B, 0x10, 0x14, 0x15, 0x17, 0x1C, 0x1D, 0x1E, 0x20,
                                    0x21, 0x22, 0x23, 0x24, 0x25, 0x28, 0x29, 0x2A, 0x2B, 0x30,
                                    0x31, 0x32, 0x33, 0x34, 0x35, 0x37, 0x38, 0x39, 0x3A, 0x3B,
                                    0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0xF0, 0xF1};
    const std::set<int> map_0f3a = {0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
                                    0x14, 0x15, 0x16, 0x17, 0x20, 0x21, 0x22, 0x40,
                                    0x41, 0x42, 0x60, 0x61, 0x62, 0x63};
    for (int b = 0; b < 256; ++b) {
        char hex[40];
        const char* prefix_0f38 = b >= 0xF0 ? "F2" : "66";
        std::snprintf(hex, sizeof hex, "%s 0F 38 %02X C1 00", prefix_0f38, b);
        if (later_0f38.count(b) == 0) {
            EXPECT_EQ(decode_hex(hex).result != kInvalid, map_0f38.count(b) == 1) << hex;
        }
        std::snprintf(hex, sizeof hex, "66 0F 3A %02X C1 00", b);
        if (later_0f3a.count(b) == 0) {
            EXPECT_EQ(decode_hex(hex).result != kInvalid, map_0f3a.count(b) == 1) << hex;
        }
        for (const char* prefix : {"", "F2 ", "F3 "}) {
            if (map_0f38.count(b) == 0 && later_0f38.count(b) == 0) {
                std::snprintf(hex, sizeof hex, "%s0F 38 %02X C1 00", prefix, b);
                EXPECT_EQ(decode_hex(hex).result, kInvalid) << hex;
            }
            if (map_0f3a.count(b) == 0 && later_0f3a.count(b) == 0) {
                std::snprintf(hex, sizeof hex, "%s0F 3A %02X C1 00", prefix, b);
                EXPECT_EQ(decode_hex(hex).result, kInvalid) << hex;
            }
        }
    }
}

// ---- Prefix states and operand records ----------------------------------------------------------

TEST(ThreeByteRecord, PrefixStates) {
    // pshufb also exists without 66, as the MMX form. Here the prefix selects the XMM form, and it
    // must therefore be marked as taken rather than left as an operand size change.
    Decoded pshufb = decode_hex("66 0F 38 00 C1");
    EXPECT_EQ(pshufb.record.prefixes.operand_size, PREFIX_MANDATORY);
    // Three-byte opcodes are stored with both escape bytes in front, so 0F 38 00 gives 0x0F3800
    // and cannot be confused with a two-byte opcode such as 0x0F58.
    EXPECT_EQ(pshufb.record.instruction.opcode, 0x0F3800u);
    EXPECT_EQ(pshufb.record.prefixes.count, 1u);

    // Two prefixes with different roles in one instruction: F2 selects crc32 and is taken, while
    // 66 keeps its usual meaning and shrinks the source from ecx to cx. If 66 were marked
    // mandatory as well, that difference would be lost.
    Decoded crc = decode_hex("66 F2 0F 38 F1 C1");
    EXPECT_EQ(crc.record.prefixes.repne, PREFIX_MANDATORY);
    EXPECT_EQ(crc.record.prefixes.operand_size, PREFIX_IN_USE);  // the source's operand size
    EXPECT_EQ(crc.record.instruction.opcode, 0x0F38F1u);

    // Checks the other map: the second escape byte 3A must appear in the opcode field, not 38.
    Decoded round = decode_hex("66 0F 3A 08 C1 01");
    EXPECT_EQ(round.record.instruction.opcode, 0x0F3A08u);
    EXPECT_EQ(round.record.prefixes.operand_size, PREFIX_MANDATORY);
}

// Like OperandCase but without the access column, for the instructions of the three-byte maps.
struct OperandPair {
    const char* hex;
    uint32_t arch;
    uint32_t kind1, size1;
    uint32_t kind2, size2;
};

// Several rows repeat an opcode with a register and with memory, because the size can depend on
// the form. For 66 0F 3A 14, pextrb, ModRM C1 gives the 32-bit register ecx, while ModRM 00 gives
// a memory operand of 8 bits.
TEST(ThreeByteRecord, OperandKindsAndSizes) {
    // clang-format off
    const OperandPair cases[] = {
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
    for (const OperandPair& c : cases) {
        Decoded d = decode_hex(c.hex, c.arch);
        EXPECT_EQ(d.record.operand1.kind, c.kind1) << c.hex;
        // For crc32 the two sizes are independent: F2 48 0F 38 F0 C1 has a 64-bit destination
        // because of REX.W and still an 8-bit source because the opcode is F0.
        EXPECT_EQ(d.record.operand1.size, c.size1) << c.hex;
        EXPECT_EQ(d.record.operand2.kind, c.kind2) << c.hex;
        EXPECT_EQ(d.record.operand2.size, c.size2) << c.hex;
    }
    // palignr stands for the forms with an immediate. Its shift count 08 must be found both as a
    // number in the instruction record and as operand 3.
    Decoded imm = decode_hex("66 0F 3A 0F C1 08");
    EXPECT_EQ(imm.record.instruction.immediate, 8);
    EXPECT_EQ(imm.record.operand3.kind, kConstant);
    EXPECT_EQ(imm.record.operand3.size, 8u);
}

// An invalid prefix variant writes nothing but the unknown-opcode mark.
TEST(ThreeByteRecord, MissingPrefixWritesNothing) {
    for (const char* hex : {"0F 38 10 00", "0F 38 F0 C0", "0F 3A 16 00 05"}) {
        Decoded d = decode_hex(hex);
        EXPECT_EQ(d.record.instruction.category, 0u) << hex;
        EXPECT_STREQ(d.record.operand1.text, "") << hex;
        EXPECT_STREQ(d.record.operand2.text, "") << hex;
        EXPECT_EQ(d.record.operand1.kind, 0u) << hex;
    }
}

// Repeats the syntax comparison for instructions with a three-byte opcode: an extract to memory
// with an immediate, a pair of general registers with different sizes, and a 128-bit memory
// operand.
TEST(ThreeByteSyntax, FourSyntaxes) {
    // Local to this test, so the next test can define a type of the same name with other members.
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
        EXPECT_EQ(decode_hex(c.hex, k32, SYNTAX_MASM).text(), c.masm) << c.hex;
        EXPECT_EQ(decode_hex(c.hex, k32, SYNTAX_GOASM).text(), c.goasm) << c.hex;
        EXPECT_EQ(decode_hex(c.hex, k32, SYNTAX_NASM).text(), c.nasm) << c.hex;
        // In the crc32 row the AT&T suffix is l although the source is the byte register cl, so it
        // follows the 32-bit destination there and not the source.
        EXPECT_EQ(decode_hex(c.hex, k32, SYNTAX_ATT).text(), c.att) << c.hex;
    }
}

// A limit that ends before the immediate leaves two operands; the immediate is not read.
TEST(ThreeByteLimit, ImmediatePastTheLimit) {
    struct Case {
        const char* hex;  // exactly the readable bytes
        const char* text;
        int32_t result;
    };
    const Case cases[] = {
        {"66 0F 3A 08 C1", "roundps xmm0 , xmm1", 5},
        {"66 0F 3A 16 C1", "pextrd ecx , xmm0", 5},
        {"66 0F 3A 0F", "palignr dqword ptr []", 4},  // the ModRM byte is missing too
        {"0F 38", "", 1},                             // the map byte itself
        {"F2 0F 3A", "repne ", 2},
    };
    for (const Case& c : cases) {
        Decoded d = decode_hex(c.hex);
        EXPECT_EQ(d.text(), c.text) << c.hex;
        EXPECT_EQ(d.result, c.result) << c.hex;
        EXPECT_EQ(d.record.operand3.kind, 0u) << c.hex;
    }
}

}  // namespace
