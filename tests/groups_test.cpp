// One-byte opcode groups: 80-83, 8F, C0/C1, C6/C7, D0-D3, F6/F7, FE, FF.
#include <gtest/gtest.h>

#include <vector>

#include "decode_helpers.h"
#include "flag_effects.h"

namespace {

using vorlane_test::Decoded;
using vorlane_test::DecodeInput;
using vorlane_test::hex_bytes;

// The kind checks compare the whole field with EXPECT_EQ, so an expected value built from this
// must list every bit the decoder sets, not just the ones of interest.
constexpr uint32_t kImmediateKind = OPERAND_CONSTANT | CONSTANT_ABSOLUTE;
// A table row ORs in the register, such as kGeneral | REG1 for ecx or cl. The register constants
// are combinable bits: the accumulator pair of mul and div is kGeneral | REG0 | REG2. Width is not
// part of the kind, so cl and ecx differ only in the operand's size field.
constexpr uint32_t kGeneral = OPERAND_REGISTER | REGCLASS_GENERAL;

// Shared entry point of nearly all tests here. The defaults give 32-bit MASM output, and a
// byte_limit of 0 leaves all the given bytes available to the decoder. Each call returns its own
// Decoded, so cases cannot influence one another.
Decoded run(const char* hex, uint32_t architecture = 32, uint32_t options = SYNTAX_MASM,
            int32_t byte_limit = 0) {
    // Expected RIP-relative texts depend on these origins, so changing one breaks them. For 83 05
    // 10 00 00 00 02 in 64-bit mode the target is origin + length + displacement = 140001000h + 7
    // + 10h = 140001017h. The trailing immediate byte counts towards the length.
    uint64_t origin = architecture == 64 ? 0x140001000 : 0x401000;
    return vorlane_test::decode(
        DecodeInput{hex_bytes(hex), architecture, options, origin, byte_limit});
}

// A 64-bit field of the packed record may sit on a 4-byte boundary: copy it out before
// the test macros bind a reference to it.
template <typename T>
T packed(T field) {
    // Taking the parameter by value makes the copy; the caller then holds an ordinary temporary of
    // the field's type, to which a reference may bind.
    return field;
}

using vorlane_test::flag_effects;
namespace flags = vorlane_test::flags;

// ---- The worked example: 83 44 88 10 05 ------------------------------------------------------

TEST(GroupsWorkedExample, RecordOfAddMemoryImmediate) {
    Decoded d = run("83 44 88 10 05");
    const InstructionRecord& r = d.record;
    EXPECT_EQ(d.result, 5);
    EXPECT_EQ(r.instruction.category, 0x10002u);
    EXPECT_EQ(r.instruction.opcode, 0x83u);
    EXPECT_EQ(d.mnemonic(), "add ");
    EXPECT_EQ(r.instruction.branch_kind, 0);
    EXPECT_EQ(flag_effects(r.instruction.flags), flag_effects(flags::kArithmetic));
    EXPECT_EQ(packed(r.instruction.immediate), 5);
    EXPECT_EQ(r.instruction.implicit_regs, 0u);
    EXPECT_EQ(packed(r.instruction.target_address), 0u);

    EXPECT_STREQ(r.operand1.text, "eax+ecx*4+10h");
    EXPECT_EQ(r.operand1.kind, OPERAND_MEMORY);
    EXPECT_EQ(r.operand1.size, 32u);
    EXPECT_EQ(r.operand1.access, ACCESS_WRITE);
    EXPECT_EQ(r.operand1.memory.base, REG0);
    EXPECT_EQ(r.operand1.memory.index, REG1);
    EXPECT_EQ(r.operand1.memory.scale, 4u);
    EXPECT_EQ(packed(r.operand1.memory.displacement), 0x10);
    EXPECT_EQ(r.operand1.segment, SEG_DS);

    EXPECT_STREQ(r.operand2.text, "05h");
    EXPECT_EQ(r.operand2.kind, 0x88000000u);
    EXPECT_EQ(r.operand2.size, 8u);
    EXPECT_EQ(r.operand2.access, ACCESS_READ);
    EXPECT_EQ(r.operand2.segment, 0u);

    OperandRecord empty_operand{};
    empty_operand.access = ACCESS_READ;
    EXPECT_EQ(std::memcmp(&r.operand3, &empty_operand, sizeof empty_operand), 0);
    PrefixRecord no_prefixes{};
    EXPECT_EQ(std::memcmp(&r.prefixes, &no_prefixes, sizeof no_prefixes), 0);
    EXPECT_EQ(d.text(), "add dword ptr [eax+ecx*4+10h] , 05h");
}

// One encoding with the exact line expected for it. The options value is one SYNTAX_ constant,
// optionally ORed with the formatting flags defined below.
struct SyntaxCase {
    const char* bytes;
    uint32_t architecture;
    uint32_t options;
    const char* text;
};

class GroupsSyntax : public ::testing::TestWithParam<SyntaxCase> {};

// Compares the complete line, blanks included. The streamed bytes identify the failing case, which
// matters because many rows share the same encoding and differ only in options.
TEST_P(GroupsSyntax, Text) {
    const SyntaxCase& c = GetParam();
    EXPECT_EQ(run(c.bytes, c.architecture, c.options).text(), c.text) << c.bytes;
}

// The place of the segment depends on the syntax: MASM and GoAsm write ds:[...], NASM puts it
// inside the brackets as [ds:...], and AT&T writes %ds: in front of the displacement.
constexpr uint32_t kSegs = OPTION_SHOW_SEGMENTS;
// Applies to displacements and immediates alike, turning 10h into 0x10. The implicit shift count
// of 1 has neither prefix nor suffix.
constexpr uint32_t kHex = OPTION_PREFIXED_NUMBERS;
// Pads the mnemonic to 11 characters, so operands line up: "add" gets 8 blanks, "addl" 7 and "jmp
// far" 4.
constexpr uint32_t kTab = OPTION_TABULATION;

// clang-format off
INSTANTIATE_TEST_SUITE_P(WorkedExample, GroupsSyntax, VORLANE_NAMED_VALUES(
    SyntaxCase{"83 44 88 10 05", 32, SYNTAX_MASM, "add dword ptr [eax+ecx*4+10h] , 05h"},
    SyntaxCase{"83 44 88 10 05", 32, SYNTAX_GOASM, "add d [eax+ecx*4+10h] , 05h"},
    SyntaxCase{"83 44 88 10 05", 32, SYNTAX_NASM, "add dword [eax+ecx*4+10h] , 05h"},
    SyntaxCase{"83 44 88 10 05", 32, SYNTAX_ATT, "addl $05h , 10h(%eax,%ecx,4)"},
    SyntaxCase{"83 44 88 10 05", 32, SYNTAX_MASM | kSegs, "add dword ptr ds:[eax+ecx*4+10h] , 05h"},
    SyntaxCase{"83 44 88 10 05", 32, SYNTAX_GOASM | kSegs, "add d ds:[eax+ecx*4+10h] , 05h"},
    SyntaxCase{"83 44 88 10 05", 32, SYNTAX_NASM | kSegs, "add dword [ds:eax+ecx*4+10h] , 05h"},
    SyntaxCase{"83 44 88 10 05", 32, SYNTAX_ATT | kSegs, "addl $05h , %ds:10h(%eax,%ecx,4)"},
    SyntaxCase{"83 44 88 10 05", 32, SYNTAX_MASM | kHex, "add dword ptr [eax+ecx*4+0x10] , 0x05"},
    SyntaxCase{"83 44 88 10 05", 32, SYNTAX_GOASM | kHex, "add d [eax+ecx*4+0x10] , 0x05"},
    SyntaxCase{"83 44 88 10 05", 32, SYNTAX_NASM | kHex, "add dword [eax+ecx*4+0x10] , 0x05"},
    SyntaxCase{"83 44 88 10 05", 32, SYNTAX_ATT | kHex, "addl $0x05 , 0x10(%eax,%ecx,4)"},
    SyntaxCase{"83 44 88 10 05", 32, SYNTAX_MASM | kTab, "add        dword ptr [eax+ecx*4+10h] , 05h"},
    SyntaxCase{"83 44 88 10 05", 32, SYNTAX_GOASM | kTab, "add        d [eax+ecx*4+10h] , 05h"},
    SyntaxCase{"83 44 88 10 05", 32, SYNTAX_NASM | kTab, "add        dword [eax+ecx*4+10h] , 05h"},
    SyntaxCase{"83 44 88 10 05", 32, SYNTAX_ATT | kTab, "addl       $05h , 10h(%eax,%ecx,4)"},
    SyntaxCase{"83 44 88 10 05", 32, SYNTAX_ATT | kSegs | kHex | kTab,
               "addl       $0x05 , %ds:0x10(%eax,%ecx,4)"}));

// Indirect branches get "*" in AT&T; the far forms change their name there, and the 48-bit
// pointer has a keyword in MASM only.
INSTANTIATE_TEST_SUITE_P(Members, GroupsSyntax, VORLANE_NAMED_VALUES(
    SyntaxCase{"FF D0", 32, SYNTAX_ATT, "call *%eax"},
    SyntaxCase{"FF 10", 32, SYNTAX_ATT, "calll *(%eax)"},
    SyntaxCase{"FF 10", 64, SYNTAX_ATT, "callq *(%rax)"},
    SyntaxCase{"FF 18", 32, SYNTAX_MASM, "call far fword ptr [eax]"},
    SyntaxCase{"FF 18", 32, SYNTAX_GOASM, "call far  [eax]"},
    SyntaxCase{"FF 18", 32, SYNTAX_NASM, "call far  [eax]"},
    SyntaxCase{"FF 18", 32, SYNTAX_ATT, "lcall *(%eax)"},
    SyntaxCase{"FF 28", 32, SYNTAX_ATT, "ljmp *(%eax)"},
    SyntaxCase{"FF 28", 32, SYNTAX_MASM | kTab, "jmp far    fword ptr [eax]"},
    SyntaxCase{"FF 20", 32, SYNTAX_NASM, "jmp dword [eax]"},
    SyntaxCase{"FF 30", 32, SYNTAX_ATT, "pushl (%eax)"},
    SyntaxCase{"FF 30", 32, SYNTAX_MASM | kSegs, "push dword ptr ds:[eax]"},
    SyntaxCase{"8F 00", 32, SYNTAX_ATT, "popl (%eax)"},
    SyntaxCase{"D1 E0", 32, SYNTAX_ATT, "shll $1  , %eax"},
    SyntaxCase{"D3 20", 32, SYNTAX_ATT, "shll %cl , (%eax)"},
    SyntaxCase{"C0 E0 04", 32, SYNTAX_ATT | kHex, "shlb $0x04 , %al"},
    SyntaxCase{"F7 E1", 32, SYNTAX_ATT, "mull %ecx"},
    SyntaxCase{"F6 26", 32, SYNTAX_ATT, "mulb (%esi)"},
    SyntaxCase{"F6 26", 32, SYNTAX_GOASM, "mul b [esi]"},
    SyntaxCase{"C6 00 05", 32, SYNTAX_GOASM, "mov b [eax] , 05h"},
    SyntaxCase{"66 C7 00 34 12", 32, SYNTAX_ATT, "movw $1234h , (%eax)"},
    SyntaxCase{"FE 45 FC", 32, SYNTAX_MASM | kSegs, "inc byte ptr ss:[ebp-04h]"}));
// clang-format on

// ---- Every member: mnemonic, category, flag effects, length, text ----------------------------

struct MemberCase {
    const char* bytes;
    uint32_t architecture;
    const char* text;  // MASM
    int length;
    uint32_t category;
    const char* flags;  // flag_effects.h
    // The stored value depends on how the immediate is extended. FF FF FF FF after 81 is expected
    // as 0xFFFFFFFF for a 32-bit operand but as -1 with REX.W, and the single byte FF is -1 after
    // 83 but 0xFF after 80. It is 0 when there is no immediate.
    int64_t immediate;
};

class GroupsMember : public ::testing::TestWithParam<MemberCase> {};

TEST_P(GroupsMember, Decodes) {
    const MemberCase& c = GetParam();
    Decoded d = run(c.bytes, c.architecture);
    EXPECT_EQ(d.text(), c.text);
    EXPECT_EQ(d.result, c.length);
    EXPECT_EQ(d.record.instruction.category, c.category);
    EXPECT_EQ(flag_effects(d.record.instruction.flags), flag_effects(c.flags));
    EXPECT_EQ(packed(d.record.instruction.immediate), c.immediate);
}

// Groups cut across these categories. Opcode 83 yields kArith for add and kLogic for and, while FF
// yields kArith for inc, kBranch for call and kMove for push.
constexpr uint32_t kArith = SET_GENERAL | KIND_ARITHMETIC;
constexpr uint32_t kLogic = SET_GENERAL | KIND_LOGICAL;
constexpr uint32_t kShift = SET_GENERAL | KIND_SHIFT_ROTATE;
constexpr uint32_t kMove = SET_GENERAL | KIND_DATA_TRANSFER;
constexpr uint32_t kTest = SET_GENERAL | KIND_BIT_BYTE;
constexpr uint32_t kBranch = SET_GENERAL | KIND_CONTROL_TRANSFER;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Immediate, GroupsMember, VORLANE_NAMED_VALUES(
    MemberCase{"80 C0 7F", 32, "add al , 7Fh", 3, kArith, flags::kArithmetic, 0x7F},
    MemberCase{"81 C9 78 56 34 12", 32, "or ecx , 12345678h", 6, kLogic, flags::kLogic, 0x12345678},
    MemberCase{"66 81 D2 34 12", 32, "adc dx , 1234h", 5, kArith, flags::kArithmetic, 0x1234},
    MemberCase{"82 DB 01", 32, "sbb bl , 01h", 3, kArith, flags::kArithmetic, 1},
    MemberCase{"83 E0 F0", 32, "and eax , FFFFFFF0h", 3, kLogic, flags::kLogic, -16},
    MemberCase{"80 28 05", 32, "sub byte ptr [eax] , 05h", 3, kArith, flags::kArithmetic, 5},
    MemberCase{"83 F6 01", 32, "xor esi , 01h", 3, kLogic, flags::kLogic, 1},
    MemberCase{"80 3D 00 20 40 00 01", 32, "cmp byte ptr [00402000h] , 01h", 7, kArith, flags::kArithmetic, 1},
    MemberCase{"81 7C 24 08 FF FF FF FF", 32, "cmp dword ptr [esp+08h] , FFFFFFFFh", 8, kArith, flags::kArithmetic,
               0xFFFFFFFF},
    // The byte of 83 is sign-extended to the operand size: FF is -1; that of 80 is not.
    MemberCase{"83 C0 FF", 32, "add eax , FFFFFFFFh", 3, kArith, flags::kArithmetic, -1},
    MemberCase{"66 83 C1 80", 32, "add cx , FF80h", 4, kArith, flags::kArithmetic, -128},
    MemberCase{"80 C0 FF", 32, "add al , FFh", 3, kArith, flags::kArithmetic, 0xFF},
    MemberCase{"48 83 00 01", 64, "add qword ptr [rax] , 01h", 4, kArith, flags::kArithmetic, 1},
    MemberCase{"48 81 00 FF FF FF FF", 64, "add qword ptr [rax] , FFFFFFFFFFFFFFFFh", 7, kArith, flags::kArithmetic,
               -1},
    MemberCase{"41 80 F0 01", 64, "xor r8L , 01h", 4, kLogic, flags::kLogic, 1},
    MemberCase{"40 80 E6 01", 64, "and sil , 01h", 4, kLogic, flags::kLogic, 1},
    MemberCase{"80 E4 01", 64, "and ah , 01h", 3, kLogic, flags::kLogic, 1},
    MemberCase{"83 05 10 00 00 00 02", 64, "add dword ptr [140001017h] , 02h", 7, kArith, flags::kArithmetic, 2}));

INSTANTIATE_TEST_SUITE_P(Shift, GroupsMember, VORLANE_NAMED_VALUES(
    MemberCase{"D0 C0", 32, "rol al , 1 ", 2, kShift, flags::kRotateByOne, 1},
    MemberCase{"C1 C8 04", 32, "ror eax , 04h", 3, kShift, flags::kRotateByCount, 4},
    MemberCase{"D2 D3", 32, "rcl bl , cl", 2, kShift, flags::kRotateByCount, 0},
    MemberCase{"D1 18", 32, "rcr dword ptr [eax] , 1 ", 2, kShift, flags::kRotateByOne, 1},
    MemberCase{"D1 E0", 32, "shl eax , 1 ", 2, kShift, flags::kShiftByOne, 1},
    MemberCase{"D3 2C 24", 32, "shr dword ptr [esp] , cl", 3, kShift, flags::kShiftByCount, 0},
    MemberCase{"C0 F0 03", 32, "sal al , 03h", 3, kShift, flags::kShiftByCount, 3},
    MemberCase{"D0 F1", 32, "sal cl , 1 ", 2, kShift, flags::kShiftByOne, 1},
    MemberCase{"C1 F8 1F", 32, "sar eax , 1Fh", 3, kShift, flags::kShiftByCount, 0x1F},
    MemberCase{"C0 60 01 FF", 32, "shl byte ptr [eax+01h] , FFh", 4, kShift, flags::kShiftByCount, 255},
    MemberCase{"D0 00", 32, "rol byte ptr [eax] , 1 ", 2, kShift, flags::kRotateByOne, 1},
    MemberCase{"D2 08", 32, "ror byte ptr [eax] , cl", 2, kShift, flags::kRotateByCount, 0},
    MemberCase{"66 D1 E0", 32, "shl ax , 1 ", 3, kShift, flags::kShiftByOne, 1},
    MemberCase{"66 D3 20", 32, "shl word ptr [eax] , cl", 3, kShift, flags::kShiftByCount, 0},
    MemberCase{"48 D3 E0", 64, "shl rax , cl", 3, kShift, flags::kShiftByCount, 0},
    MemberCase{"49 C1 E8 02", 64, "shr r8 , 02h", 4, kShift, flags::kShiftByCount, 2},
    MemberCase{"40 D0 E6", 64, "shl sil , 1 ", 3, kShift, flags::kShiftByOne, 1},
    MemberCase{"D0 E4", 64, "shl ah , 1 ", 2, kShift, flags::kShiftByOne, 1}));

INSTANTIATE_TEST_SUITE_P(PopAndMove, GroupsMember, VORLANE_NAMED_VALUES(
    MemberCase{"8F 00", 32, "pop dword ptr [eax]", 2, kMove, flags::kNone, 0},
    MemberCase{"8F C1", 32, "pop ecx", 2, kMove, flags::kNone, 0},
    MemberCase{"66 8F 00", 32, "pop word ptr [eax]", 3, kMove, flags::kNone, 0},
    MemberCase{"8F 00", 64, "pop qword ptr [rax]", 2, kMove, flags::kNone, 0},
    MemberCase{"66 8F C0", 64, "pop rax", 3, kMove, flags::kNone, 0},
    MemberCase{"41 8F 44 24 08", 64, "pop qword ptr [r12+08h]", 5, kMove, flags::kNone, 0},
    MemberCase{"C6 00 05", 32, "mov byte ptr [eax] , 05h", 3, kMove, flags::kNone, 5},
    MemberCase{"C7 40 04 78 56 34 12", 32, "mov dword ptr [eax+04h] , 12345678h", 7, kMove, flags::kNone,
               0x12345678},
    MemberCase{"66 C7 00 34 12", 32, "mov word ptr [eax] , 1234h", 5, kMove, flags::kNone, 0x1234},
    MemberCase{"48 C7 C0 FF FF FF FF", 64, "mov rax , FFFFFFFFFFFFFFFFh", 7, kMove, flags::kNone, -1},
    MemberCase{"C6 05 00 00 00 00 01", 64, "mov byte ptr [140001007h] , 01h", 7, kMove, flags::kNone, 1},
    MemberCase{"C7 05 00 00 00 00 01 00 00 00", 64, "mov dword ptr [14000100Ah] , 00000001h",
               10, kMove, flags::kNone, 1}));

INSTANTIATE_TEST_SUITE_P(Unary, GroupsMember, VORLANE_NAMED_VALUES(
    MemberCase{"F6 C1 0F", 32, "test cl , 0Fh", 3, kTest, flags::kLogic, 0x0F},
    MemberCase{"F6 C9 0F", 32, "test cl , 0Fh", 3, kTest, flags::kLogic, 0x0F},
    MemberCase{"F7 05 00 20 40 00 78 56 34 12", 32, "test dword ptr [00402000h] , 12345678h", 10,
               kTest, flags::kLogic, 0x12345678},
    MemberCase{"66 F7 C1 FF 00", 32, "test cx , 00FFh", 5, kTest, flags::kLogic, 0xFF},
    MemberCase{"F6 D0", 32, "not al", 2, kLogic, flags::kNone, 0},
    MemberCase{"F7 10", 32, "not dword ptr [eax]", 2, kLogic, flags::kNone, 0},
    MemberCase{"F6 1B", 32, "neg byte ptr [ebx]", 2, kArith, flags::kArithmetic, 0},
    MemberCase{"F7 D8", 32, "neg eax", 2, kArith, flags::kArithmetic, 0},
    MemberCase{"F7 E1", 32, "mul ecx", 2, kArith, flags::kMultiply, 0},
    MemberCase{"F6 E1", 32, "mul cl", 2, kArith, flags::kMultiply, 0},
    MemberCase{"F6 2B", 32, "imul byte ptr [ebx]", 2, kArith, flags::kMultiply, 0},
    MemberCase{"F7 33", 32, "div dword ptr [ebx]", 2, kArith, flags::kDivide, 0},
    MemberCase{"66 F7 3E", 32, "idiv word ptr [esi]", 3, kArith, flags::kDivide, 0},
    MemberCase{"48 F7 F9", 64, "idiv rcx", 3, kArith, flags::kDivide, 0},
    MemberCase{"48 F7 20", 64, "mul qword ptr [rax]", 3, kArith, flags::kMultiply, 0},
    MemberCase{"48 F7 C0 FF FF FF FF", 64, "test rax , FFFFFFFFFFFFFFFFh", 7, kTest, flags::kLogic, -1}));

INSTANTIATE_TEST_SUITE_P(IncDecBranchPush, GroupsMember, VORLANE_NAMED_VALUES(
    MemberCase{"FE C0", 32, "inc al", 2, kArith, flags::kIncrement, 0},
    MemberCase{"FE 08", 32, "dec byte ptr [eax]", 2, kArith, flags::kDecrement, 0},
    MemberCase{"FF C0", 32, "inc eax", 2, kArith, flags::kIncrement, 0},
    MemberCase{"FF 4B 08", 32, "dec dword ptr [ebx+08h]", 3, kArith, flags::kDecrement, 0},
    MemberCase{"66 FF 00", 32, "inc word ptr [eax]", 3, kArith, flags::kIncrement, 0},
    MemberCase{"48 FF C8", 64, "dec rax", 3, kArith, flags::kDecrement, 0},
    MemberCase{"FF D0", 32, "call eax", 2, kBranch, flags::kNone, 0},
    MemberCase{"FF 15 00 20 40 00", 32, "call dword ptr [00402000h]", 6, kBranch, flags::kNone, 0},
    MemberCase{"FF 18", 32, "call far fword ptr [eax]", 2, kBranch, flags::kNone, 0},
    MemberCase{"FF 24 85 00 20 40 00", 32, "jmp dword ptr [00402000h+eax*4]", 7, kBranch, flags::kNone, 0},
    MemberCase{"FF E0", 32, "jmp eax", 2, kBranch, flags::kNone, 0},
    MemberCase{"FF 2D 00 20 40 00", 32, "jmp far fword ptr [00402000h]", 6, kBranch, flags::kNone, 0},
    MemberCase{"FF 30", 32, "push dword ptr [eax]", 2, kMove, flags::kNone, 0},
    MemberCase{"66 FF 30", 32, "push word ptr [eax]", 3, kMove, flags::kNone, 0},
    MemberCase{"FF F1", 32, "push ecx", 2, kMove, flags::kNone, 0},
    // 64-bit mode: near calls, jumps and pushes are 64 bits whatever the 66 prefix says.
    MemberCase{"FF D0", 64, "call rax", 2, kBranch, flags::kNone, 0},
    MemberCase{"66 FF D0", 64, "call rax", 3, kBranch, flags::kNone, 0},
    MemberCase{"41 FF D3", 64, "call r11", 3, kBranch, flags::kNone, 0},
    MemberCase{"FF 10", 64, "call qword ptr [rax]", 2, kBranch, flags::kNone, 0},
    MemberCase{"66 FF 10", 64, "call qword ptr [rax]", 3, kBranch, flags::kNone, 0},
    MemberCase{"FF 25 00 00 00 00", 64, "jmp qword ptr [140001006h]", 6, kBranch, flags::kNone, 0},
    MemberCase{"FF 18", 64, "call far fword ptr [rax]", 2, kBranch, flags::kNone, 0},
    MemberCase{"48 FF 28", 64, "jmp far fword ptr [rax]", 3, kBranch, flags::kNone, 0},
    MemberCase{"FF 30", 64, "push qword ptr [rax]", 2, kMove, flags::kNone, 0},
    MemberCase{"66 FF F6", 64, "push rsi", 3, kMove, flags::kNone, 0}));
// clang-format on

// ---- Operands with implicit parts -------------------------------------------------------------

struct OperandCase {
    const char* bytes;
    uint32_t architecture;
    // Selects the operand to inspect, so one test body serves both positions.
    const OperandRecord& (*pick)(const InstructionRecord&);
    const char* text;
    // Needed beside the text because a register and a memory operand can read the same: D1 E0 and
    // C1 20 03 both give "eax" for operand 1, one as a register and one as the address.
    uint32_t kind;
    // In bits. The stack slot written by push has 0, and a far pointer has 48 whatever the
    // operand-size prefixes say.
    uint32_t size;
    uint32_t access;
};

// Returns a reference into the record passed in, so the Decoded that owns it has to outlive the
// result. The tests keep it in a named local for that reason.
const OperandRecord& first(const InstructionRecord& r) { return r.operand1; }
const OperandRecord& second(const InstructionRecord& r) { return r.operand2; }

class GroupsOperand : public ::testing::TestWithParam<OperandCase> {};

// Text, kind, size and access are checked together because the implicit operands have an empty
// text and would otherwise go unnoticed in the printed line.
TEST_P(GroupsOperand, Describes) {
    const OperandCase& c = GetParam();
    Decoded d = run(c.bytes, c.architecture);
    const OperandRecord& op = c.pick(d.record);
    EXPECT_STREQ(op.text, c.text);
    EXPECT_EQ(op.kind, c.kind);
    EXPECT_EQ(op.size, c.size);
    EXPECT_EQ(op.access, c.access);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, GroupsOperand, VORLANE_NAMED_VALUES(
    // Shift counts: "1 " keeps its blank; cl is a register operand with REG1.
    OperandCase{"D1 E0", 32, second, "1 ", kImmediateKind, 8, ACCESS_READ},
    OperandCase{"D3 E0", 32, second, "cl", kGeneral | REG1, 8, ACCESS_READ},
    OperandCase{"D0 E0", 32, first, "al", kGeneral | REG0, 8, ACCESS_WRITE},
    OperandCase{"D1 E0", 32, first, "eax", kGeneral | REG0, 32, ACCESS_WRITE},
    OperandCase{"C1 20 03", 32, first, "eax", OPERAND_MEMORY, 32, ACCESS_WRITE},
    // cmp and test read operand 1; the other members write it.
    OperandCase{"80 38 01", 32, first, "eax", OPERAND_MEMORY, 8, ACCESS_READ},
    OperandCase{"83 F8 01", 32, first, "eax", kGeneral | REG0, 32, ACCESS_READ},
    OperandCase{"83 00 01", 32, first, "eax", OPERAND_MEMORY, 32, ACCESS_WRITE},
    OperandCase{"F6 00 01", 32, first, "eax", OPERAND_MEMORY, 8, ACCESS_READ},
    OperandCase{"F7 C0 01 00 00 00", 32, first, "eax", kGeneral | REG0, 32, ACCESS_READ},
    OperandCase{"F7 10", 32, first, "eax", OPERAND_MEMORY, 32, ACCESS_WRITE},
    // mul/imul/div/idiv: the accumulator pair in operand 1 (no text), the r/m in operand 2.
    OperandCase{"F7 E1", 32, first, "", kGeneral | REG0 | REG2, 32, ACCESS_WRITE},
    OperandCase{"F7 E1", 32, second, "ecx", kGeneral | REG1, 32, ACCESS_READ},
    OperandCase{"F6 E1", 32, first, "", kGeneral | REG0 | REG2, 8, ACCESS_WRITE},
    OperandCase{"F6 E1", 32, second, "cl", kGeneral | REG1, 8, ACCESS_READ},
    OperandCase{"F6 26", 32, second, "esi", OPERAND_MEMORY, 8, ACCESS_READ},
    OperandCase{"66 F7 3E", 32, first, "", kGeneral | REG0 | REG2, 16, ACCESS_WRITE},
    OperandCase{"48 F7 F9", 64, first, "", kGeneral | REG0 | REG2, 64, ACCESS_WRITE},
    OperandCase{"49 F7 E0", 64, second, "r8", kGeneral | REG8, 64, ACCESS_READ},
    // Stack slots: operand 2 of pop, operand 1 of push (no size).
    OperandCase{"8F 00", 32, second, "", OPERAND_MEMORY, 32, ACCESS_READ},
    OperandCase{"66 8F 00", 32, second, "", OPERAND_MEMORY, 16, ACCESS_READ},
    OperandCase{"66 8F 00", 64, second, "", OPERAND_MEMORY, 64, ACCESS_READ},
    OperandCase{"8F 00", 32, first, "eax", OPERAND_MEMORY, 32, ACCESS_WRITE},
    OperandCase{"FF 30", 32, first, "", OPERAND_MEMORY, 0, ACCESS_WRITE},
    OperandCase{"FF 30", 32, second, "eax", OPERAND_MEMORY, 32, ACCESS_READ},
    OperandCase{"FF 30", 64, second, "rax", OPERAND_MEMORY, 64, ACCESS_READ},
    // Indirect targets sit in operand 2; the far forms point at 48 bits at every operand size.
    OperandCase{"FF D0", 32, second, "eax", kGeneral | REG0, 32, ACCESS_READ},
    OperandCase{"66 FF 10", 32, second, "eax", OPERAND_MEMORY, 16, ACCESS_READ},
    OperandCase{"FF 18", 32, second, "eax", OPERAND_MEMORY, 48, ACCESS_READ},
    OperandCase{"66 FF 18", 32, second, "eax", OPERAND_MEMORY, 48, ACCESS_READ},
    OperandCase{"48 FF 2B", 64, second, "rbx", OPERAND_MEMORY, 48, ACCESS_READ},
    // A far pointer cannot be a register: refused, and the operand is dropped.
    OperandCase{"FF D8", 32, second, "", 0, 0, ACCESS_READ}));
// clang-format on

struct ControlCase {
    const char* bytes;
    uint32_t architecture;
    int32_t branch_kind;
    // Registers used without being named by an operand. Calls and push report the stack pointer,
    // REG4; the value for pop also carries OPERAND_REGISTER, and the comparison is exact. F7 E1
    // expects 0 because its implicit pair is described by operand 1 instead.
    uint32_t implicit_regs;
};

class GroupsControl : public ::testing::TestWithParam<ControlCase> {};

TEST_P(GroupsControl, BranchKindAndImplicitRegisters) {
    const ControlCase& c = GetParam();
    Decoded d = run(c.bytes, c.architecture);
    EXPECT_EQ(d.record.instruction.branch_kind, c.branch_kind);
    EXPECT_EQ(d.record.instruction.implicit_regs, c.implicit_regs);
    // Every branch in this table is indirect. Its destination sits in a register or in memory and
    // is unknown when decoding, so no target address may be recorded.
    EXPECT_EQ(packed(d.record.instruction.target_address), 0u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, GroupsControl, VORLANE_NAMED_VALUES(
    ControlCase{"FF D0", 32, BRANCH_CALL, REGCLASS_GENERAL | REG4},
    ControlCase{"FF 18", 32, BRANCH_CALL, REGCLASS_GENERAL | REG4},
    ControlCase{"FF 20", 32, BRANCH_JMP, 0},
    ControlCase{"FF 28", 32, BRANCH_CALL, 0},
    ControlCase{"FF 30", 32, 0, REGCLASS_GENERAL | REG4},
    ControlCase{"8F 00", 32, 0, OPERAND_REGISTER | REGCLASS_GENERAL | REG4},
    ControlCase{"FF 10", 64, BRANCH_CALL, REGCLASS_GENERAL | REG4},
    ControlCase{"FF C0", 32, 0, 0},
    ControlCase{"F7 E1", 32, 0, 0}));
// clang-format on

// The stack slot is addressed through the stack pointer, so it lives in SS.
struct StackSlotCase {
    const char* bytes;
    uint32_t architecture;
    // Operand 2 for pop, where the slot is the source, and operand 1 for push, where it is the
    // destination.
    const OperandRecord& (*slot)(const InstructionRecord&);
};

class GroupsStackSlot : public ::testing::TestWithParam<StackSlotCase> {};

// The slot must look the same whether the explicit operand is memory (8F 00, FF 30) or a register
// (8F C0, FF F0), and in both modes. The empty text keeps it out of the printed line.
TEST_P(GroupsStackSlot, BaseIsTheStackPointer) {
    const StackSlotCase& c = GetParam();
    Decoded d = run(c.bytes, c.architecture);
    const OperandRecord& slot = c.slot(d.record);
    EXPECT_EQ(slot.kind, OPERAND_MEMORY);
    EXPECT_EQ(slot.memory.base, REG4);
    EXPECT_EQ(slot.segment, SEG_SS);
    EXPECT_STREQ(slot.text, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, GroupsStackSlot,
                         VORLANE_NAMED_VALUES(StackSlotCase{"8F 00", 32, second},
                                              StackSlotCase{"8F C0", 64, second},
                                              StackSlotCase{"FF 30", 32, first},
                                              StackSlotCase{"FF F0", 64, first}));

// ---- Lock acceptance ---------------------------------------------------------------------------

struct LockCase {
    const char* bytes;
    // The state after decoding, not merely whether the prefix was seen: a lock that the
    // instruction cannot take ends up as PREFIX_NOT_USED.
    uint8_t lock;
};

class GroupsLock : public ::testing::TestWithParam<LockCase> {};

// Lock is accepted only when a lockable member writes to memory. F0 83 30 01 (xor on [eax])
// qualifies, F0 83 C0 05 fails because the destination is a register, and F0 80 38 05 because cmp
// only reads.
TEST_P(GroupsLock, FinalState) {
    const LockCase& c = GetParam();
    Decoded d = run(c.bytes);
    // A lock that does not apply leaves the instruction decodable: the result must still be a
    // length, not -1.
    EXPECT_GT(d.result, 0);
    EXPECT_EQ(d.record.prefixes.lock, c.lock) << d.text();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, GroupsLock, VORLANE_NAMED_VALUES(
    LockCase{"F0 80 00 05", PREFIX_IN_USE},       // add byte [eax]
    LockCase{"F0 81 08 01 00 00 00", PREFIX_IN_USE},
    LockCase{"F0 83 30 01", PREFIX_IN_USE},       // xor
    LockCase{"F0 83 C0 05", PREFIX_NOT_USED},     // register destination
    LockCase{"F0 80 38 05", PREFIX_NOT_USED},     // cmp
    LockCase{"F0 83 38 05", PREFIX_NOT_USED},
    LockCase{"F0 F6 18", PREFIX_IN_USE},          // neg
    LockCase{"F0 F7 18", PREFIX_IN_USE},
    LockCase{"F0 F7 10", PREFIX_IN_USE},          // not
    LockCase{"F0 F6 00 01", PREFIX_NOT_USED},     // test
    LockCase{"F0 F7 20", PREFIX_NOT_USED},        // mul
    LockCase{"F0 FE 00", PREFIX_IN_USE},          // inc
    LockCase{"F0 FF 08", PREFIX_IN_USE},          // dec
    LockCase{"F0 FF C0", PREFIX_NOT_USED},
    LockCase{"F0 FF 30", PREFIX_NOT_USED},        // push
    LockCase{"F0 FF 10", PREFIX_NOT_USED},        // call
    LockCase{"F0 8F 00", PREFIX_NOT_USED},        // pop
    LockCase{"F0 D1 20", PREFIX_NOT_USED},        // shl
    LockCase{"F0 C0 00 01", PREFIX_NOT_USED},
    LockCase{"F0 C6 00 01", PREFIX_NOT_USED}));   // mov
// clang-format on

// ---- Invalid members and missing bytes ---------------------------------------------------------

struct InvalidCase {
    const char* bytes;
    uint32_t architecture;
};

class GroupsInvalid : public ::testing::TestWithParam<InvalidCase> {};

// These are refused from the opcode, the mode or the ModRM byte. For example FE D0 has reg field
// 2, and FE knows only inc (0) and dec (1).
TEST_P(GroupsInvalid, UnknownOpcodeWithNothingDecoded) {
    const InvalidCase& c = GetParam();
    Decoded d = run(c.bytes, c.architecture);
    // -1 means the encoding is invalid. It differs from 0, which GroupsTruncated expects when a
    // lone opcode lacks the ModRM byte needed to choose a member.
    EXPECT_EQ(d.result, -1);
    EXPECT_EQ(d.mnemonic(), "??? ");
    EXPECT_EQ(d.text(), "??? ");
    EXPECT_EQ(d.record.instruction.category, 0u);
    EXPECT_EQ(d.record.operand1.kind, 0u);
    EXPECT_EQ(d.record.operand2.kind, 0u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, GroupsInvalid, VORLANE_NAMED_VALUES(
    InvalidCase{"82 C0 01", 64},
    InvalidCase{"82", 64},  // refused before the ModRM byte is needed
    InvalidCase{"8F E0", 32},  // 8F /4; 8F /1 C8 is the XOP prefix
    InvalidCase{"8F 78 08", 32},
    InvalidCase{"FE D0", 32},
    InvalidCase{"FE 18", 32},
    InvalidCase{"FE 20", 32},
    InvalidCase{"FE 28", 32},
    InvalidCase{"FE 30", 32},
    InvalidCase{"FE F8", 32},
    InvalidCase{"FF 38", 32},
    InvalidCase{"FF FF", 64},
    // REX.R does not take part in choosing the member: 44 FF 00 is still inc, 4C FF 38 invalid.
    InvalidCase{"4C FF 38", 64}));
// clang-format on

// Encodings the processor refuses only once their operands are decoded: a reserved reg field
// read late (C6/C7, 0F BA, 0F C7, 0F 18), a register where only memory may stand (lea, the far
// call and jump, lss, lfs, lgs, movnti, 0F AE /0-4, 0F C7 /6-7, the 0F 71-73 shifts) and segment
// registers that do not exist or cannot be loaded. The result is -1 and the record reads like that
// of any unknown opcode: nothing of the operands, the immediate or the category the handler had
// written.
TEST(GroupsInvalid, RefusedAfterTheOperandsLeaveNothing) {
    struct Case {
        const char* bytes;
        uint32_t architecture;
    };
    const Case cases[] = {
        {"C6 C8 05", 32},
        {"C6 F0 FF", 32},
        {"C6 48 08 05", 32},
        {"C7 F0 00 00 00 00", 32},
        {"48 C7 C8 01 00 00 00", 64},
        {"FF D8", 32},
        {"FF E9", 32},
        {"41 FF DC", 64},
        {"8D C0", 32},
        {"48 8D C1", 64},
        {"8C F0", 32},
        {"8E 38", 32},
        {"8E C8", 32},
        {"0F BA 00 01", 32},
        {"0F BA 18 01", 64},
        {"0F C7 00", 32},
        {"0F C7 C0", 32},
        {"0F C7 E0", 32},
        {"0F C7 05 10 00 00 00", 64},  // RIP-relative: no target text is written afterwards
        {"3E 0F C7 00", 32},           // a segment override on the dropped memory operand
        {"0F 0D C0", 32},
        {"0F AE C0", 32},
        {"0F 71 50 08 03", 32},
        {"0F B4 C0", 32},
        {"0F C3 C0", 32},
    };
    OperandRecord empty_written{};
    empty_written.access = ACCESS_WRITE;
    OperandRecord empty_read{};
    empty_read.access = ACCESS_READ;
    const Decoded reference = run("FE D0", 32);  // refused before any operand
    for (const Case& c : cases) {
        for (uint32_t syntax : {SYNTAX_MASM, SYNTAX_ATT}) {
            Decoded d = run(c.bytes, c.architecture, syntax);
            const InstructionInfo& i = d.record.instruction;
            SCOPED_TRACE(std::string(c.bytes) + (syntax == SYNTAX_ATT ? " (AT&T)" : ""));
            EXPECT_EQ(d.result, -1);
            EXPECT_EQ(d.text(), "??? ");
            EXPECT_EQ(d.mnemonic(), "??? ");
            EXPECT_EQ(i.category, 0u);
            EXPECT_EQ(i.branch_kind, 0);
            EXPECT_EQ(std::memcmp(&i.flags, &reference.record.instruction.flags, sizeof i.flags),
                      0);
            EXPECT_EQ(i.target_address, 0u);
            EXPECT_EQ(i.immediate, 0);
            EXPECT_EQ(i.implicit_regs, 0u);
            EXPECT_EQ(std::memcmp(&d.record.operand1, &empty_written, sizeof empty_written), 0);
            EXPECT_EQ(std::memcmp(&d.record.operand2, &empty_read, sizeof empty_read), 0);
            EXPECT_EQ(std::memcmp(&d.record.operand3, &empty_read, sizeof empty_read), 0);
        }
    }
}

// REX.R normally extends the reg field by 8. Here 44 sets it while the field itself is 0, and the
// member must still be 0, inc, rather than 8.
TEST(GroupsMemberSelection, RexRDoesNotChooseTheMember) {
    Decoded d = run("44 FF 00", 64);
    EXPECT_EQ(d.text(), "inc dword ptr [rax]");
    EXPECT_EQ(d.result, 3);
}

struct TruncatedCase {
    const char* bytes;  // all that is readable
    // The length the whole encoding would have, which can exceed the bytes present, so it does not
    // prove they were all readable. For 81 80 00 it is opcode and ModRM (2), displacement (4) and
    // immediate (4), thus 10 from three bytes. When no member can be chosen only the prefixes
    // count: 66 FF gives 1.
    int result;
    // Empty when no member could be chosen, except that an earlier lock prefix has already left
    // "lock " there. C6 alone still yields "mov ", since its name does not wait for the ModRM
    // byte.
    const char* mnemonic;
};

class GroupsTruncated : public ::testing::TestWithParam<TruncatedCase> {};

// The bytes end right before an unreadable page, so a read past them crashes the test.
TEST_P(GroupsTruncated, NeverReadsPastTheLimit) {
    const TruncatedCase& c = GetParam();
    Decoded d = run(c.bytes);
    EXPECT_EQ(d.result, c.result);
    EXPECT_EQ(d.mnemonic(), c.mnemonic);
    // Whatever is cut off must leave no partial text: the immediate for most rows, the address for
    // FF 15 00 20.
    EXPECT_STREQ(d.record.operand2.text, "");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, GroupsTruncated, VORLANE_NAMED_VALUES(
    // Without the ModRM byte no member can be chosen: nothing is written or consumed.
    TruncatedCase{"80", 0, ""},
    TruncatedCase{"83", 0, ""},
    TruncatedCase{"8F", 0, ""},
    TruncatedCase{"C1", 0, ""},
    TruncatedCase{"D1", 0, ""},
    TruncatedCase{"D3", 0, ""},
    TruncatedCase{"F6", 0, ""},
    TruncatedCase{"F7", 0, ""},
    TruncatedCase{"FE", 0, ""},
    TruncatedCase{"FF", 0, ""},
    TruncatedCase{"66 FF", 1, ""},
    TruncatedCase{"F0 81", 1, "lock "},
    // With the ModRM byte the forms step over the whole encoding, at most the bytes there are,
    // and leave out what is missing.
    TruncatedCase{"83 C0", 2, "add "},
    TruncatedCase{"81 C0 01 02 03", 5, "add "},
    TruncatedCase{"81 80 00", 3, "add "},
    TruncatedCase{"C1 E0", 2, "shl "},
    TruncatedCase{"F6 45 08", 3, "test "},
    TruncatedCase{"F7 44 24", 3, "test "},
    TruncatedCase{"C7 00 01 00", 4, "mov "},
    TruncatedCase{"C6", 1, "mov "},
    TruncatedCase{"C1 64 24", 3, "shl "},
    // A missing SIB byte or 32-bit address still counts, so no immediate is taken from it.
    TruncatedCase{"FF 15 00 20", 4, "call "},
    TruncatedCase{"FF 1C", 2, "call far "},
    TruncatedCase{"8F 80 00", 3, "pop "},
    TruncatedCase{"F6 05 00 10", 4, "test "},
    TruncatedCase{"80 04", 2, "add "}));
// clang-format on

// A limit below the bytes present is honoured like the end of the bytes.
TEST(GroupsLimit, ExplicitLimitShorterThanTheBytes) {
    Decoded d =
        vorlane_test::decode(DecodeInput{hex_bytes("83 C0 05"), 32, SYNTAX_MASM, 0x401000, 2});
    EXPECT_EQ(d.result, 2);
    EXPECT_STREQ(d.record.operand2.text, "");
    EXPECT_EQ(packed(d.record.instruction.immediate), 0);
}

}  // namespace
