// x87 escapes D8-DF: every memory form (reg field) and register form (ModRM byte) of each escape,
// reserved encodings included, then addressing, syntaxes, prefixes and the byte limit.
#include <gtest/gtest.h>

#include <cstring>

#include "decode_helpers.h"
#include "flag_effects.h"

namespace {

using vorlane_test::decode;
using vorlane_test::DecodeInput;
using vorlane_test::hex_bytes;

// Holds no register bit by itself. st() adds one, while the fstsw row uses this value bare, for an
// operand that names no stack register.
constexpr uint32_t kFpu = OPERAND_REGISTER | REGCLASS_FPU;
constexpr uint32_t Rd = ACCESS_READ;
constexpr uint32_t Wr = ACCESS_WRITE;

// The parts of an operand that the rows compare. Sizes are in bits: a dword operand is 32 and a
// stack register 80. Base, index and displacement are not compared here; the row's text is what
// checks those.
struct Op {
    uint32_t kind;
    uint32_t size;
    uint32_t access;
};

// Stack register n as a one-bit mask, so st(5, Rd) has kind kFpu | 0x20. n must stay within 0 to
// 7, and the size is fixed at 80, so a row that needs another size spells out its Op by hand.
Op st(uint32_t n, uint32_t access) { return {kFpu | (1u << n), 80, access}; }
// Mostly stands for the st(0) that an instruction uses without printing it: "fadd dword ptr [eax]"
// shows one operand, yet the record must hold two.
Op top(uint32_t access) { return st(0, access); }
// Size 0 is for forms whose memory operand has no size keyword. Their MASM text keeps both spaces
// around the missing keyword, as in "fldenv  [eax]".
Op mem(uint32_t size, uint32_t access) { return {OPERAND_MEMORY, size, access}; }
// The two defaults differ in access: write for operand 1, read for operand 2. They can't be
// swapped in a row, because expect_operand compares access even when the kind is 0.
const Op kNone1{0, 0, Wr};  // untouched operand 1 (reset defaults)
const Op kNone2{0, 0, Rd};  // untouched operand 2
// The value pushed by fld1, fldpi and their kin. The record describes it as operand 2, but the
// text shows the mnemonic alone.
const Op kConstant{OPERAND_CONSTANT | CONSTANT_ABSOLUTE, 80, Rd};

// One expected decode. op1 and op2 follow the order of the record, not of the text: "fstp dword
// ptr [eax]" has memory as op1 and the unprinted st(0) as op2.
struct Case {
    const char* bytes;
    const char* text;  // MASM; "??? " marks a reserved encoding
    uint32_t kind;     // KIND_* of the SET_FPU category
    Op op1;
    Op op2;
};

// A reserved encoding must leave category and operands as the reset left them. The expected result
// of -1 isn't stored: DecodesRow derives it from this text, so the string here and the one
// compared there must match, trailing space included.
Case reserved(const char* bytes) { return {bytes, "??? ", 0, kNone1, kNone2}; }

// GoogleTest prints the parameter of a failing test through this operator. Without it, the struct
// would appear as a raw dump of its bytes, pointers included.
std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.bytes; }

// Uses EXPECT rather than ASSERT, so one run reports each field that differs instead of stopping
// at the first.
void expect_operand(const OperandRecord& actual, const Op& expected, const char* which) {
    EXPECT_EQ(actual.kind, expected.kind) << which << " kind";
    EXPECT_EQ(actual.size, expected.size) << which << " size";
    EXPECT_EQ(actual.access, expected.access) << which << " access";
}

// The flags an x87 instruction touches, by its name: fcomi and fucomi (and their popping forms)
// set ZF, PF and CF; fcmovcc tests its condition's flags (b CF, e ZF, be both, u PF); the
// other x87 instructions leave the flags alone.
std::string x87_flags(const std::string& text) {
    namespace flags = vorlane_test::flags;
    const std::string name = text.substr(0, text.find(' '));
    if (name == "fcomi" || name == "fucomi" || name == "fcomip" || name == "fucomip") {
        return flags::kCompareOrdered;
    }
    if (name.rfind("fcmov", 0) != 0) return flags::kNone;
    std::string condition = name.substr(5);
    if (condition[0] == 'n') condition = condition.substr(1);
    return condition == "b"    ? "CF=t"
           : condition == "e"  ? "ZF=t"
           : condition == "be" ? "ZF=t CF=t"
                               : "PF=t";
}

class X87Forms : public ::testing::TestWithParam<Case> {};

TEST_P(X87Forms, DecodesRow) {
    const Case& c = GetParam();
    std::vector<uint8_t> bytes = hex_bytes(c.bytes);
    auto d = decode(DecodeInput{bytes});
    bool is_reserved = std::strcmp(c.text, "??? ") == 0;
    EXPECT_EQ(d.result, is_reserved ? -1 : static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(d.text(), c.text);
    EXPECT_EQ(d.record.instruction.category, is_reserved ? 0 : (SET_FPU | c.kind));
    expect_operand(d.record.operand1, c.op1, "operand 1");
    expect_operand(d.record.operand2, c.op2, "operand 2");
    EXPECT_EQ(d.record.operand3.kind, 0u);
    EXPECT_EQ(vorlane_test::flag_effects(d.record.instruction.flags),
              vorlane_test::flag_effects(is_reserved ? "" : x87_flags(c.text)));
}

// Short names that keep each row on one line. They carry the kind alone and are combined with
// SET_FPU in DecodesRow.
constexpr uint32_t DT = KIND_DATA_TRANSFER, AR = KIND_ARITHMETIC, CMP = KIND_COMPARISON,
                   LOG = KIND_FPU_LOGARITHMIC, TRIG = KIND_FPU_TRIGONOMETRIC, LEG = KIND_FPU_LEGACY,
                   CONST = KIND_FPU_LOAD_CONSTANT, CTL = KIND_FPU_CONTROL;

// clang-format off
const Case kD8Cases[] = {
    {"D8 00", "fadd dword ptr [eax]", AR, top(Wr), mem(32, Rd)},
    {"D8 09", "fmul dword ptr [ecx]", AR, top(Wr), mem(32, Rd)},
    {"D8 12", "fcom dword ptr [edx]", CMP, top(Rd), mem(32, Rd)},
    {"D8 1B", "fcomp dword ptr [ebx]", CMP, top(Rd), mem(32, Rd)},
    {"D8 26", "fsub dword ptr [esi]", AR, top(Wr), mem(32, Rd)},
    {"D8 2F", "fsubr dword ptr [edi]", AR, top(Wr), mem(32, Rd)},
    {"D8 70 10", "fdiv dword ptr [eax+10h]", AR, top(Wr), mem(32, Rd)},
    {"D8 BC 24 00 01 00 00", "fdivr dword ptr [esp+00000100h]", AR, top(Wr), mem(32, Rd)},
    {"D8 C1", "fadd st(0) , st(1)", AR, st(0, Wr), st(1, Rd)},
    {"D8 CA", "fmul st(0) , st(2)", AR, st(0, Wr), st(2, Rd)},
    {"D8 D3", "fcom st(0) , st(3)", CMP, st(0, Rd), st(3, Rd)},
    {"D8 DC", "fcomp st(0) , st(4)", CMP, st(0, Rd), st(4, Rd)},
    {"D8 E5", "fsub st(0) , st(5)", AR, st(0, Wr), st(5, Rd)},
    {"D8 EE", "fsubr st(0) , st(6)", AR, st(0, Wr), st(6, Rd)},
    {"D8 F7", "fdiv st(0) , st(7)", AR, st(0, Wr), st(7, Rd)},
    {"D8 F8", "fdivr st(0) , st(0)", AR, st(0, Wr), st(0, Rd)},
};

// From E0 to FF the ModRM byte selects a separate instruction instead of a stack register, so all
// 32 values have a row. Reg field 1 is reserved for memory whatever the address form: D9 08 has no
// displacement, D9 48 10 has one byte of it, and both must give -1.
const Case kD9Cases[] = {
    {"D9 00", "fld dword ptr [eax]", DT, top(Wr), mem(32, Rd)},
    reserved("D9 08"),
    reserved("D9 48 10"),
    {"D9 10", "fst dword ptr [eax]", DT, mem(32, Wr), top(Rd)},
    {"D9 18", "fstp dword ptr [eax]", DT, mem(32, Wr), top(Rd)},
    {"D9 20", "fldenv  [eax]", CTL, top(Wr), mem(0, Rd)},
    {"D9 28", "fldcw word ptr [eax]", CTL, top(Wr), mem(16, Rd)},
    {"D9 30", "fstenv  [eax]", CTL, mem(0, Wr), top(Rd)},
    {"D9 38", "fstcw word ptr [eax]", CTL, mem(16, Wr), top(Rd)},
    {"D9 C2", "fld st(0) , st(2)", DT, st(0, Wr), st(2, Rd)},
    {"D9 CB", "fxch st(0) , st(3)", DT, st(0, Wr), st(3, Wr)},
    {"D9 D0", "fnop ", CTL, kNone1, kNone2},
    reserved("D9 D1"),
    reserved("D9 D7"),
    {"D9 DC", "fstp1 st(0) , st(4)", DT, st(0, Wr), st(4, Rd)},
    {"D9 E0", "fchs ", AR, top(Wr), kNone2},
    {"D9 E1", "fabs ", AR, top(Wr), kNone2},
    reserved("D9 E2"),
    reserved("D9 E3"),
    {"D9 E4", "ftst ", CMP, kNone1, kNone2},
    {"D9 E5", "fxam ", CMP, kNone1, kNone2},
    reserved("D9 E6"),
    reserved("D9 E7"),
    {"D9 E8", "fld1 ", CONST, top(Wr), kConstant},
    {"D9 E9", "fldl2t ", CONST, top(Wr), kConstant},
    {"D9 EA", "fldl2e ", CONST, top(Wr), kConstant},
    {"D9 EB", "fldpi ", CONST, top(Wr), kConstant},
    {"D9 EC", "fldlg2 ", CONST, top(Wr), kConstant},
    {"D9 ED", "fldln2 ", CONST, top(Wr), kConstant},
    {"D9 EE", "fldz ", CONST, top(Wr), kConstant},
    reserved("D9 EF"),
    {"D9 F0", "f2xm1 ", LOG, top(Wr), kNone2},
    {"D9 F1", "fyl2x ", LOG, top(Wr), kNone2},
    {"D9 F2", "fptan ", TRIG, top(Wr), kNone2},
    {"D9 F3", "fpatan ", TRIG, top(Wr), kNone2},
    {"D9 F4", "fxtract ", AR, top(Wr), kNone2},
    {"D9 F5", "fprem1 ", AR, top(Wr), kNone2},
    {"D9 F6", "fdecstp ", CTL, kNone1, kNone2},
    {"D9 F7", "fincstp ", CTL, kNone1, kNone2},
    {"D9 F8", "fprem ", AR, top(Wr), kNone2},
    {"D9 F9", "fyl2xp1 ", LOG, top(Wr), kNone2},
    {"D9 FA", "fsqrt ", AR, top(Wr), kNone2},
    {"D9 FB", "fsincos ", TRIG, top(Wr), kNone2},
    {"D9 FC", "frndint ", AR, top(Wr), kNone2},
    {"D9 FD", "fscale ", LOG, top(Wr), kNone2},
    {"D9 FE", "fsin ", TRIG, top(Wr), kNone2},
    {"D9 FF", "fcos ", TRIG, top(Wr), kNone2},
};

// The memory forms take 32-bit integers. Among the register forms, E8 to EF is not a range over
// st(n): E9 alone is expected to decode, and its neighbours E8 and EA are rows that must fail.
const Case kDACases[] = {
    {"DA 00", "fiadd dword ptr [eax]", AR, top(Wr), mem(32, Rd)},
    {"DA 08", "fimul dword ptr [eax]", AR, top(Wr), mem(32, Rd)},
    {"DA 10", "ficom dword ptr [eax]", CMP, top(Rd), mem(32, Rd)},
    {"DA 18", "ficomp dword ptr [eax]", CMP, top(Rd), mem(32, Rd)},
    {"DA 20", "fisub dword ptr [eax]", AR, top(Wr), mem(32, Rd)},
    {"DA 28", "fisubr dword ptr [eax]", AR, top(Wr), mem(32, Rd)},
    {"DA 30", "fidiv dword ptr [eax]", AR, top(Wr), mem(32, Rd)},
    {"DA 38", "fidivr dword ptr [eax]", AR, top(Wr), mem(32, Rd)},
    {"DA C1", "fcmovb st(0) , st(1)", DT, st(0, Wr), st(1, Rd)},
    {"DA CA", "fcmove st(0) , st(2)", DT, st(0, Wr), st(2, Wr)},
    {"DA D3", "fcmovbe st(0) , st(3)", DT, st(0, Wr), st(3, Rd)},
    {"DA DC", "fcmovu st(0) , st(4)", DT, st(0, Wr), st(4, Wr)},
    reserved("DA E0"),
    reserved("DA E8"),
    {"DA E9", "fucompp ", CMP, top(Rd), kNone2},
    reserved("DA EA"),
    reserved("DA F0"),
    reserved("DA FF"),
};

// Operand size changes with the reg field: 0 to 3 use 32-bit integers, 5 and 7 use 80-bit reals, 4
// and 6 are reserved. In DB 2D the ModRM byte has mod 0 and rm 5, meaning a bare 32-bit address,
// so the little-endian bytes 00 10 40 00 read as 00401000h.
const Case kDBCases[] = {
    {"DB 00", "fild dword ptr [eax]", DT, top(Wr), mem(32, Rd)},
    {"DB 08", "fisttp dword ptr [eax]", DT, mem(32, Wr), top(Rd)},
    {"DB 10", "fist dword ptr [eax]", DT, mem(32, Wr), top(Rd)},
    {"DB 18", "fistp dword ptr [eax]", DT, mem(32, Wr), top(Rd)},
    reserved("DB 20"),
    reserved("DB A0 00 00 00 00"),
    {"DB 2D 00 10 40 00", "fld tbyte ptr [00401000h]", DT, top(Wr), mem(80, Rd)},
    reserved("DB 30"),
    {"DB 38", "fstp tbyte ptr [eax]", DT, mem(80, Wr), top(Rd)},
    {"DB C1", "fcmovnb st(0) , st(1)", DT, st(0, Wr), st(1, Rd)},
    {"DB CA", "fcmovne st(0) , st(2)", DT, st(0, Wr), st(2, Wr)},
    {"DB D3", "fcmovnbe st(0) , st(3)", DT, st(0, Wr), st(3, Rd)},
    {"DB DC", "fcmovnu st(0) , st(4)", DT, st(0, Wr), st(4, Wr)},
    {"DB E0", "feni ", LEG, kNone1, kNone2},
    {"DB E1", "fdisi ", LEG, kNone1, kNone2},
    {"DB E2", "fclex ", CTL, kNone1, kNone2},
    {"DB E3", "finit ", CTL, kNone1, kNone2},
    {"DB E4", "fsetpm ", LEG, kNone1, kNone2},
    {"DB E5", "frstpm ", LEG, kNone1, kNone2},
    reserved("DB E6"),
    reserved("DB E7"),
    {"DB ED", "fucomi st(0) , st(5)", CMP, st(0, Rd), st(5, Rd)},
    {"DB F6", "fcomi st(0) , st(6)", CMP, st(0, Rd), st(6, Rd)},
    reserved("DB F8"),
    reserved("DB FF"),
};

// Arithmetic register forms write st(n) and read st(0), the reverse of D8. The subtract and divide
// pairs also trade places against the memory forms: DC 20 has reg field 4 and is fsub, while DC
// E5, also reg field 4, is fsubr st(5) , st(0).
const Case kDCCases[] = {
    {"DC 00", "fadd qword ptr [eax]", AR, top(Wr), mem(64, Rd)},
    {"DC 08", "fmul qword ptr [eax]", AR, top(Wr), mem(64, Rd)},
    {"DC 10", "fcom qword ptr [eax]", CMP, top(Rd), mem(64, Rd)},
    {"DC 18", "fcomp qword ptr [eax]", CMP, top(Rd), mem(64, Rd)},
    {"DC 20", "fsub qword ptr [eax]", AR, top(Wr), mem(64, Rd)},
    {"DC 28", "fsubr qword ptr [eax]", AR, top(Wr), mem(64, Rd)},
    {"DC 30", "fdiv qword ptr [eax]", AR, top(Wr), mem(64, Rd)},
    {"DC 38", "fdivr qword ptr [eax]", AR, top(Wr), mem(64, Rd)},
    {"DC C1", "fadd st(1) , st(0)", AR, st(1, Wr), st(0, Rd)},
    {"DC CA", "fmul st(2) , st(0)", AR, st(2, Wr), st(0, Rd)},
    {"DC D3", "fcom2 st(0) , st(3)", CMP, st(0, Rd), st(3, Rd)},
    {"DC DC", "fcomp3 st(0) , st(4)", CMP, st(0, Rd), st(4, Wr)},
    {"DC E5", "fsubr st(5) , st(0)", AR, st(5, Wr), st(0, Rd)},
    {"DC E9", "fsub st(1) , st(0)", AR, st(1, Wr), st(0, Rd)},
    {"DC F6", "fdivr st(6) , st(0)", AR, st(6, Wr), st(0, Rd)},
    {"DC FF", "fdiv st(7) , st(0)", AR, st(7, Wr), st(0, Rd)},
};

// frstor and fsave treat the register side as one 864-bit operand, and fstsw has a 16-bit operand
// without a register bit. st() can't express either, so these rows write the Op out in full.
const Case kDDCases[] = {
    {"DD 00", "fld qword ptr [eax]", DT, top(Wr), mem(64, Rd)},
    {"DD 08", "fisttp qword ptr [eax]", DT, mem(64, Wr), top(Rd)},
    {"DD 10", "fst qword ptr [eax]", DT, mem(64, Wr), top(Rd)},
    {"DD 5D F8", "fstp qword ptr [ebp-08h]", DT, mem(64, Wr), top(Rd)},
    {"DD 20", "frstor  [eax]", CTL, {kFpu | REG0, 864, Wr}, mem(0, Rd)},
    reserved("DD 28"),
    reserved("DD 2D 00 10 40 00"),
    {"DD 30", "fsave  [eax]", CTL, mem(0, Wr), {kFpu | REG0, 864, Rd}},
    {"DD 38", "fstsw word ptr [eax]", CTL, mem(16, Wr), {kFpu, 16, Rd}},
    {"DD C1", "ffree st(0) , st(1)", CTL, st(0, Wr), st(1, Rd)},
    {"DD CA", "fxch4 st(0) , st(2)", DT, st(0, Wr), st(2, Wr)},
    {"DD D3", "fst st(0) , st(3)", DT, st(0, Wr), st(3, Rd)},
    {"DD DC", "fstp st(0) , st(4)", DT, st(0, Wr), st(4, Wr)},
    {"DD E5", "fucom st(0) , st(5)", CMP, st(0, Wr), st(5, Rd)},
    {"DD EE", "fucomp st(0) , st(6)", CMP, st(0, Wr), st(6, Wr)},
    reserved("DD F0"),
    reserved("DD FF"),
};

// The memory forms repeat those of DA with 16-bit integers. In the register range D8 to DF, D9 is
// the one value expected to decode, so rows on both sides of it and at both ends guard the limits.
const Case kDECases[] = {
    {"DE 00", "fiadd word ptr [eax]", AR, top(Wr), mem(16, Rd)},
    {"DE 08", "fimul word ptr [eax]", AR, top(Wr), mem(16, Rd)},
    {"DE 10", "ficom word ptr [eax]", CMP, top(Wr), mem(16, Rd)},
    {"DE 18", "ficomp word ptr [eax]", CMP, top(Wr), mem(16, Rd)},
    {"DE 20", "fisub word ptr [eax]", AR, top(Wr), mem(16, Rd)},
    {"DE 28", "fisubr word ptr [eax]", AR, top(Wr), mem(16, Rd)},
    {"DE 30", "fidiv word ptr [eax]", AR, top(Wr), mem(16, Rd)},
    {"DE 38", "fidivr word ptr [eax]", AR, top(Wr), mem(16, Rd)},
    {"DE C1", "faddp st(1) , st(0)", AR, st(1, Wr), st(0, Rd)},
    {"DE CA", "fmulp st(2) , st(0)", AR, st(2, Wr), st(0, Rd)},
    {"DE D3", "fcomp5 st(0) , st(3)", CMP, st(0, Wr), st(3, Rd)},
    reserved("DE D8"),
    {"DE D9", "fcompp ", CMP, kNone1, kNone2},
    reserved("DE DA"),
    reserved("DE DF"),
    {"DE E4", "fsubrp st(4) , st(0)", AR, st(4, Wr), st(0, Rd)},
    {"DE ED", "fsubp st(5) , st(0)", AR, st(5, Wr), st(0, Rd)},
    {"DE F6", "fdivrp st(6) , st(0)", AR, st(6, Wr), st(0, Rd)},
    {"DE FF", "fdivp st(7) , st(0)", AR, st(7, Wr), st(0, Rd)},
};

// Here the reg field mixes sizes: 0 to 3 are 16-bit integers, 5 and 7 are 64-bit ones, and 4 and 6
// are the packed decimal forms, which carry size 0 and print no size keyword.
const Case kDFCases[] = {
    {"DF 00", "fild word ptr [eax]", DT, top(Wr), mem(16, Rd)},
    {"DF 08", "fisttp word ptr [eax]", DT, mem(16, Wr), top(Rd)},
    {"DF 10", "fist word ptr [eax]", DT, mem(16, Wr), top(Rd)},
    {"DF 18", "fistp word ptr [eax]", DT, mem(16, Wr), top(Rd)},
    {"DF 20", "fbld  [eax]", DT, top(Wr), mem(0, Rd)},
    {"DF 28", "fild qword ptr [eax]", DT, top(Wr), mem(64, Rd)},
    {"DF 30", "fbstp  [eax]", DT, mem(0, Wr), top(Rd)},
    {"DF 38", "fistp qword ptr [eax]", DT, mem(64, Wr), top(Rd)},
    {"DF C1", "ffreep st(0) , st(1)", CTL, st(0, Wr), st(1, Rd)},
    {"DF CA", "fxch7 st(0) , st(2)", DT, st(0, Wr), st(2, Wr)},
    {"DF D3", "fstp8 st(0) , st(3)", DT, st(0, Wr), st(3, Rd)},
    {"DF DC", "fstp9 st(0) , st(4)", DT, st(0, Wr), st(4, Wr)},
    {"DF E0", "fstsw ", CTL, kNone1, kNone2},
    reserved("DF E1"),
    reserved("DF E7"),
    {"DF E8", "fucomip st(0) , st(0)", CMP, st(0, Rd), st(0, Rd)},
    {"DF EF", "fucomip st(0) , st(7)", CMP, st(0, Rd), st(7, Rd)},
    {"DF F5", "fcomip st(0) , st(5)", CMP, st(0, Rd), st(5, Rd)},
    reserved("DF F8"),
    reserved("DF FF"),
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(D8, X87Forms, VORLANE_NAMED_VALUES_IN(kD8Cases));
INSTANTIATE_TEST_SUITE_P(D9, X87Forms, VORLANE_NAMED_VALUES_IN(kD9Cases));
INSTANTIATE_TEST_SUITE_P(DA, X87Forms, VORLANE_NAMED_VALUES_IN(kDACases));
INSTANTIATE_TEST_SUITE_P(DB, X87Forms, VORLANE_NAMED_VALUES_IN(kDBCases));
INSTANTIATE_TEST_SUITE_P(DC, X87Forms, VORLANE_NAMED_VALUES_IN(kDCCases));
INSTANTIATE_TEST_SUITE_P(DD, X87Forms, VORLANE_NAMED_VALUES_IN(kDDCases));
INSTANTIATE_TEST_SUITE_P(DE, X87Forms, VORLANE_NAMED_VALUES_IN(kDECases));
INSTANTIATE_TEST_SUITE_P(DF, X87Forms, VORLANE_NAMED_VALUES_IN(kDFCases));

// The same forms in the other syntaxes and modes: stack names, size keywords and suffixes, and
// address forms that only the other modes reach.
TEST(X87Text, SyntaxesAndModes) {
    // The result is stored because it can't be taken from the byte count in all rows: the last one
    // is reserved and expects -1.
    struct Row {
        const char* bytes;
        uint32_t architecture;
        uint32_t options;
        const char* text;
        int32_t result;
    };
    // Repeated bytes with different options show what the syntax alone changes; AT&T, for one,
    // prints the operands in reverse order. In "67 DD 07" the prefix selects 16-bit addressing,
    // where rm 7 means bx instead of edi, and the prefix byte counts towards the result of 3.
    const Row rows[] = {
        {"D8 C1", 32, SYNTAX_NASM, "fadd st0 , st1", 2},
        {"DC C1", 32, SYNTAX_NASM, "fadd st1 , st0", 2},
        {"D8 C1", 32, SYNTAX_GOASM, "fadd st(0) , st(1)", 2},
        {"D8 C1", 32, SYNTAX_ATT, "fadd %st(1) , %st(0)", 2},
        {"D8 00", 32, SYNTAX_NASM, "fadd dword [eax]", 2},
        {"D8 00", 32, SYNTAX_GOASM, "fadd d [eax]", 2},
        {"D8 00", 32, SYNTAX_ATT, "faddl (%eax)", 2},
        {"DB 28", 32, SYNTAX_NASM, "fld tword [eax]", 2},
        {"DB 28", 32, SYNTAX_ATT, "fldt (%eax)", 2},
        {"DF 30", 32, SYNTAX_NASM, "fbstp  [eax]", 2},
        {"DF 30", 32, SYNTAX_ATT, "fbstp (%eax)", 2},
        {"D9 E8", 32, SYNTAX_ATT, "fld1 ", 2},
        {"67 DD 07", 32, SYNTAX_MASM, "fld qword ptr [bx]", 3},
        // REX.B selects r8 for the address but never a stack register above 7.
        {"41 D8 00", 64, SYNTAX_MASM, "fadd dword ptr [r8]", 3},
        {"41 D8 C1", 64, SYNTAX_MASM, "fadd st(0) , st(1)", 3},
        {"D8 05 10 00 00 00", 64, SYNTAX_MASM, "fadd dword ptr [140001016h]", 6},
        {"D9 0D 10 00 00 00", 64, SYNTAX_MASM, "??? ", -1},
    };
    for (const Row& row : rows) {
        // The address matters for the RIP-relative row: 140001000h plus the length 6 plus the
        // displacement 10h gives 140001016h. It lies above 4 GB, so a target cut to 32 bits would
        // show.
        auto d = decode(DecodeInput{hex_bytes(row.bytes), row.architecture, row.options,
                                    row.architecture == 64 ? 0x140001000u : 0x401000u});
        // All rows share one test, and several share their bytes, so the message needs the options
        // as well to tell which row failed.
        EXPECT_EQ(d.text(), row.text) << row.bytes << " options " << row.options;
        EXPECT_EQ(d.result, row.result) << row.bytes;
    }
}

// A lock prefix doesn't make these forms fail. It is counted in the length, hence 3 for a two-byte
// instruction, and is reported as present but unused.
TEST(X87Prefixes, LockStaysUnused) {
    // One form with two registers, one that stores to memory and one with no printed operand.
    for (const char* bytes : {"F0 D8 C1", "F0 DD 18", "F0 D9 E8"}) {
        auto d = decode(DecodeInput{hex_bytes(bytes)});
        EXPECT_EQ(d.result, 3) << bytes;
        EXPECT_EQ(d.record.prefixes.lock, PREFIX_NOT_USED) << bytes;
    }
}

TEST(X87Limit, EscapeAtTheLimitWritesNothing) {
    auto d = decode({0xD8});
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.text(), "");
    EXPECT_EQ(d.record.instruction.category, 0u);
    EXPECT_EQ(d.record.operand1.kind, 0u);
    EXPECT_EQ(d.record.operand2.kind, 0u);
}

// A cut-off displacement leaves the form described; what was read is returned.
TEST(X87Limit, MissingDisplacementKeepsTheForm) {
    auto d = decode({0xDD, 0x5D});
    EXPECT_EQ(d.mnemonic(), "fstp ");
    EXPECT_EQ(d.record.instruction.category, SET_FPU | KIND_DATA_TRANSFER);
    EXPECT_EQ(d.record.operand1.kind, OPERAND_MEMORY);
    EXPECT_EQ(d.record.operand2.kind, kFpu | REG0);
    EXPECT_EQ(d.result, 2);
}

}  // namespace
