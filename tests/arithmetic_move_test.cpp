// One-byte arithmetic, logic and data movement: texts and lengths, the structured description
// (category, flags, access, lock), register operands, mode tests and cut-off instructions.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "decode_helpers.h"
#include "flag_effects.h"

namespace {

using vorlane_test::Decoded;
using vorlane_test::DecodeInput;
namespace flags = vorlane_test::flags;

// An operand's kind is one number that joins the operand type, its class and, for a register, a
// REGn value. The tables OR the register onto this base, so kGeneral | REG3 stands for ebx, bx or
// bl alike, and the width is held only in the operand's size.
constexpr uint32_t kGeneral = OPERAND_REGISTER | REGCLASS_GENERAL;
constexpr uint32_t kConstant = OPERAND_CONSTANT | CONSTANT_ABSOLUTE;

// Puts each instruction at address 0x401000 and fills DecodeInput by position, so the order of the
// values must follow that struct. The cut-off tests pass no limit either and still expect decoding
// to end with the last byte given, so the default of 0 must keep that meaning in the helper.
Decoded run(const std::vector<uint8_t>& bytes, uint32_t arch, uint32_t options = SYNTAX_MASM,
            int32_t limit = 0) {
    return vorlane_test::decode(DecodeInput{bytes, arch, options, 0x401000, limit});
}

// Test name from a case's description: letters and digits, the rest as underscores.
template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    // GoogleTest refuses duplicate parameter names, and two descriptions that differ only in
    // punctuation would become equal below. The index in front keeps them apart: the first text
    // case, "add Eb,Gb", is named 0_add_Eb_Gb.
    std::string name = std::to_string(info.index) + "_";
    for (const char* p = info.param.what; *p != '\0'; ++p) {
        // The cast is needed because isalnum is undefined for a negative value, which a plain char
        // can hold.
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    }
    return name;
}

// ---- Texts and lengths -------------------------------------------------------------------------

struct TextCase {
    // Serves twice: it becomes part of the test name through case_name, and it is printed when an
    // expectation fails.
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t arch;
    const char* text;
    // The expected return value: the number of bytes of the whole instruction, prefixes included,
    // or -1 for a refused encoding. For example 66 01 D8 gives 3.
    int32_t length;
    // Stands last with a default so that the many MASM rows can leave it out; rows for another
    // syntax or number style append it.
    uint32_t options = SYNTAX_MASM;
};

// The fixture is empty, but each table needs its own type: INSTANTIATE_TEST_SUITE_P binds a table
// to a fixture, and every TEST_P of that fixture then runs once per row.
class ArithmeticMoveText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ArithmeticMoveText, DecodesTextAndLength) {
    const TextCase& c = GetParam();
    Decoded d = run(c.bytes, c.arch, c.options);
    EXPECT_EQ(d.text(), c.text) << c.what;
    EXPECT_EQ(d.result, c.length) << c.what;
}

// clang-format off
const TextCase kTextCases[] = {
    // The six operand forms of one block, and one form of every other block.
    {"add Eb,Gb", {0x00, 0x18}, 32, "add byte ptr [eax] , bl", 2},
    {"add Ev,Gv", {0x01, 0xD8}, 32, "add eax , ebx", 2},
    {"add Gb,Eb", {0x02, 0x43, 0x10}, 32, "add al , byte ptr [ebx+10h]", 3},
    {"add Gv,Ev", {0x03, 0x04, 0x88}, 32, "add eax , dword ptr [eax+ecx*4]", 3},
    {"add AL,Ib", {0x04, 0x7F}, 32, "add al , 7Fh", 2},
    {"add eAX,Iz", {0x05, 0x78, 0x56, 0x34, 0x12}, 32, "add eax , 12345678h", 5},
    {"or", {0x09, 0xC8}, 32, "or eax , ecx", 2},
    {"adc", {0x10, 0xE0}, 32, "adc al , ah", 2},
    {"sbb", {0x1B, 0xD1}, 32, "sbb edx , ecx", 2},
    {"and", {0x24, 0x0F}, 32, "and al , 0Fh", 2},
    {"sub", {0x29, 0xE5}, 32, "sub ebp , esp", 2},
    {"xor", {0x31, 0xC0}, 32, "xor eax , eax", 2},
    {"cmp", {0x3D, 0xFF, 0x00, 0x00, 0x00}, 32, "cmp eax , 000000FFh", 5},
    {"66 add Ev,Gv", {0x66, 0x01, 0xD8}, 32, "add ax , bx", 3},
    {"REX.W add", {0x48, 0x01, 0xD8}, 64, "add rax , rbx", 3},
    {"REX byte registers", {0x40, 0x00, 0xE6}, 64, "add sil , spl", 3},
    {"AT&T add", {0x01, 0xD8}, 32, "addl %ebx , %eax", 2, SYNTAX_ATT},
    // test, xchg, mov, lea.
    {"test Eb,Gb", {0x84, 0xC0}, 32, "test al , al", 2},
    {"test Ev,Gv", {0x85, 0x08}, 32, "test dword ptr [eax] , ecx", 2},
    {"test AL,Ib", {0xA8, 0x01}, 32, "test al , 01h", 2},
    {"test eAX,Iz", {0xA9, 0x00, 0x01, 0x00, 0x00}, 32, "test eax , 00000100h", 5},
    {"xchg Eb,Gb", {0x86, 0xE0}, 32, "xchg al , ah", 2},
    {"xchg Ev,Gv", {0x87, 0x1E}, 32, "xchg dword ptr [esi] , ebx", 2},
    {"mov Eb,Gb", {0x88, 0x0A}, 32, "mov byte ptr [edx] , cl", 2},
    {"mov Ev,Gv", {0x89, 0x45, 0xFC}, 32, "mov dword ptr [ebp-04h] , eax", 3},
    {"mov Gb,Eb", {0x8A, 0x06}, 32, "mov al , byte ptr [esi]", 2},
    {"mov Gv,Ev", {0x8B, 0x44, 0x24, 0x04}, 32, "mov eax , dword ptr [esp+04h]", 4},
    {"lea", {0x8D, 0x04, 0x49}, 32, "lea eax , dword ptr [ecx+ecx*2]", 3},
    {"66 lea", {0x66, 0x8D, 0x00}, 32, "lea ax , word ptr [eax]", 3},
    {"REX.W lea", {0x48, 0x8D, 0x04, 0x24}, 64, "lea rax , qword ptr [rsp]", 4},
    // Segment-register moves: the general register is always 16 bits.
    {"mov Ew,Sw", {0x8C, 0xD8}, 32, "mov ax , ds", 2},
    {"mov Ew,Sw memory", {0x8C, 0x00}, 32, "mov word ptr [eax] , es", 2},
    {"66 mov Ew,Sw", {0x66, 0x8C, 0xC8}, 32, "mov ax , cs", 3},
    {"REX.W mov Ew,Sw", {0x48, 0x8C, 0xE0}, 64, "mov ax , fs", 3},
    {"mov Sw,Ew", {0x8E, 0xD0}, 32, "mov ss , ax", 2},
    {"mov Sw,Ew memory", {0x8E, 0x2B}, 32, "mov gs , word ptr [ebx]", 2},
    {"REX.W mov Sw,Ew", {0x48, 0x8E, 0xD8}, 64, "mov ds , ax", 3},
    {"REX.R mov Sw,Ew", {0x44, 0x8E, 0xD8}, 64, "mov ds , ax", 3},
    {"REX.R mov Ew,Sw", {0x4C, 0x8C, 0x00}, 64, "mov word ptr [rax] , es", 3},
    // Encodings the processor refuses: the bytes are consumed and the result is -1.
    {"segment register 6", {0x8E, 0xF0}, 32, "??? ", -1},
    {"segment register 7", {0x8C, 0x38}, 32, "??? ", -1},
    {"REX.R segment register 6", {0x44, 0x8C, 0xF0}, 64, "??? ", -1},
    {"mov cs,Ew", {0x8E, 0xC8}, 32, "??? ", -1},
    {"mov Ew,cs", {0x8C, 0xC8}, 32, "mov ax , cs", 2},
    {"lea register", {0x8D, 0xC0}, 32, "??? ", -1},
    {"REX.W lea register", {0x48, 0x8D, 0xC1}, 64, "??? ", -1},
    // Far-pointer loads and bound, also with a register-form ModRM byte.
    {"les m16:32", {0xC4, 0x06}, 32, "les eax , fword ptr [esi]", 2},
    {"lds m16:16", {0x66, 0xC5, 0x1F}, 32, "lds bx , dword ptr [edi]", 3},
    // C5 and C4 with a register-form byte after them are a VEX prefix outside 64-bit mode.
    {"C5 with a register-form byte: VEX", {0xC5, 0xC1, 0x58, 0xC2}, 32,
     "vaddpd xmm0 , xmm7 , xmm2", 4},
    {"bound", {0x62, 0x03}, 32, "bound eax , dword ptr [ebx]", 2},
    {"bound register form", {0x62, 0xC1}, 32, "bound eax , dword ptr [ecx]", 2},
    // arpl outside 64-bit mode, movsxd in it.
    {"arpl", {0x63, 0xC8}, 32, "arpl ax , cx", 2},
    {"66 arpl memory", {0x66, 0x63, 0x18}, 32, "arpl word ptr [eax] , bx", 3},
    {"movsxd", {0x63, 0xC1}, 64, "movsxd eax , ecx", 2},
    {"REX.W movsxd", {0x48, 0x63, 0xC1}, 64, "movsxd rax , ecx", 3},
    {"REX.W movsxd memory", {0x48, 0x63, 0x03}, 64, "movsxd rax , dword ptr [rbx]", 3},
    {"66 movsxd", {0x66, 0x63, 0xC7}, 64, "movsxd ax , edi", 3},
    // Three-operand imul.
    {"imul Iz", {0x69, 0xC0, 0x10, 0x27, 0x00, 0x00}, 32, "imul eax , eax , 00002710h", 6},
    {"66 imul Iw", {0x66, 0x69, 0xC3, 0x34, 0x12}, 32, "imul ax , bx , 1234h", 5},
    {"imul Ib memory", {0x6B, 0x44, 0x24, 0x08, 0x0C}, 32, "imul eax , dword ptr [esp+08h] , 0Ch",
     5},
    {"imul Ib FF", {0x6B, 0xC0, 0xFF}, 32, "imul eax , eax , FFFFFFFFh", 3},
    {"REX.W imul Iz", {0x48, 0x69, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF}, 64,
     "imul rax , rax , FFFFFFFFFFFFFFFFh", 7},
    {"AT&T imul", {0x6B, 0xC0, 0x05}, 32, "imull $05h , %eax , %eax", 3, SYNTAX_ATT},
    // inc and dec with an opcode register.
    {"inc", {0x40}, 32, "inc eax", 1},
    {"dec", {0x4F}, 32, "dec edi", 1},
    {"66 inc", {0x66, 0x43}, 32, "inc bx", 2},
    {"66 dec", {0x66, 0x4C}, 32, "dec sp", 2},
    // 90 and the accumulator exchanges.
    {"nop", {0x90}, 32, "nop ", 1},
    {"pause", {0xF3, 0x90}, 32, "pause ", 2},
    {"pause before REX.B", {0xF3, 0x41, 0x90}, 64, "pause ", 3},
    {"REX.B 90", {0x41, 0x90}, 64, "xchg eax , r8d", 2},
    {"66 REX.B 90", {0x66, 0x41, 0x90}, 64, "xchg ax , r8w", 3},
    {"REX.WB 90", {0x49, 0x90}, 64, "xchg rax , r8", 2},
    {"AT&T REX.B 90", {0x41, 0x90}, 64, "xchgl %r8d , %eax", 2, SYNTAX_ATT},
    {"xchg ecx", {0x91}, 32, "xchg eax , ecx", 1},
    {"66 xchg", {0x66, 0x97}, 32, "xchg ax , di", 2},
    {"REX.B xchg", {0x41, 0x91}, 64, "xchg eax , r9d", 2},
    {"REX.WB xchg", {0x49, 0x97}, 64, "xchg rax , r15", 2},
    {"REX.B 66 xchg", {0x66, 0x41, 0x92}, 64, "xchg ax , r10w", 3},
    // Memory-offset moves: the offset is as wide as the address size.
    {"mov al,moffs", {0xA0, 0x00, 0x10, 0x40, 0x00}, 32, "mov al , byte ptr [00401000h]", 5},
    {"mov eax,moffs", {0xA1, 0x78, 0x56, 0x34, 0x12}, 32, "mov eax , dword ptr [12345678h]", 5},
    {"mov moffs,al", {0xA2, 0x04, 0x03, 0x02, 0x01}, 32, "mov byte ptr [01020304h] , al", 5},
    {"mov moffs,eax", {0xA3, 0x04, 0x03, 0x02, 0x01}, 32, "mov dword ptr [01020304h] , eax", 5},
    {"66 mov moffs,ax", {0x66, 0xA3, 0x04, 0x03, 0x02, 0x01}, 32, "mov word ptr [01020304h] , ax",
     6},
    {"67 mov eax,moffs16", {0x67, 0xA1, 0x34, 0x12}, 32, "mov eax , dword ptr [1234h]", 4},
    {"fs mov eax,moffs", {0x64, 0xA1, 0x18, 0x00, 0x00, 0x00}, 32,
     "mov eax , dword ptr fs:[00000018h]", 6},
    {"64-bit moffs", {0xA1, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}, 64,
     "mov eax , dword ptr [1122334455667788h]", 9},
    {"64-bit moffs, no leading zeros", {0x48, 0xA3, 0x00, 0x10, 0, 0, 0, 0, 0, 0}, 64,
     "mov qword ptr [1000h] , rax", 10},
    {"64-bit 67 moffs", {0x67, 0xA0, 0x44, 0x33, 0x22, 0x11}, 64, "mov al , byte ptr [11223344h]",
     6},
    // The accumulator is implicit: REX.B does not rename it, REX.W widens it.
    {"REX.B mov al,moffs", {0x41, 0xA0, 1, 0, 0, 0, 0, 0, 0, 0}, 64, "mov al , byte ptr [1h]", 10},
    {"REX.WB mov moffs,rax", {0x49, 0xA3, 1, 0, 0, 0, 0, 0, 0, 0}, 64, "mov qword ptr [1h] , rax",
     10},
    {"REX.WB mov rax,moffs", {0x49, 0xA1, 1, 0, 0, 0, 0, 0, 0, 0}, 64, "mov rax , qword ptr [1h]",
     10},
    {"AT&T moffs", {0xA1, 0x78, 0x56, 0x34, 0x12}, 32, "movl 12345678h , %eax", 5, SYNTAX_ATT},
    // Immediates into opcode registers.
    {"mov al,Ib", {0xB0, 0x41}, 32, "mov al , 41h", 2},
    {"mov ah,Ib", {0xB4, 0x02}, 32, "mov ah , 02h", 2},
    {"mov bh,Ib", {0xB7, 0xFF}, 32, "mov bh , FFh", 2},
    // B0-B7 name their byte register like every other byte operand.
    {"REX.B mov r13L,Ib", {0x41, 0xB5, 0x01}, 64, "mov r13L , 01h", 3},
    {"REX.B mov r8L,Ib", {0x41, 0xB0, 0x05}, 64, "mov r8L , 05h", 3},
    {"REX mov sil,Ib", {0x40, 0xB6, 0x05}, 64, "mov sil , 05h", 3},
    {"64-bit mov dh,Ib", {0xB6, 0x05}, 64, "mov dh , 05h", 2},
    {"mov edi,Iz", {0xBF, 0x00, 0x20, 0x00, 0x00}, 32, "mov edi , 00002000h", 5},
    {"66 mov cx,Iw", {0x66, 0xB9, 0x05, 0x00}, 32, "mov cx , 0005h", 4},
    {"REX.W mov rax,I64", {0x48, 0xB8, 0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}, 64,
     "mov rax , 123456789ABCDEFh", 10},
    {"REX.W mov small I64", {0x48, 0xBA, 0x2A, 0, 0, 0, 0, 0, 0, 0}, 64, "mov rdx , 2Ah", 10},
    {"REX.B mov r9d", {0x41, 0xB9, 0x01, 0x00, 0x00, 0x00}, 64, "mov r9d , 00000001h", 6},
    {"REX.WB mov r15", {0x49, 0xBF, 0x01, 0, 0, 0, 0, 0, 0, 0}, 64, "mov r15 , 1h", 10},
    {"66 REX.B mov r12w", {0x66, 0x41, 0xBC, 0x34, 0x12}, 64, "mov r12w , 1234h", 5},
    {"prefixed numbers", {0xBB, 0x10, 0x00, 0x00, 0x00}, 32, "mov ebx , 0x00000010", 5,
     OPTION_PREFIXED_NUMBERS},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, ArithmeticMoveText, ::testing::ValuesIn(kTextCases),
                         case_name<ArithmeticMoveText::ParamType>);

// ---- Category, flag effects and access -----------------------------------------------------

struct DescriptionCase {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t arch;
    uint32_t category;
    const char* flags;  // flag_effects.h
    // Access of the first operand. A destination that is read and then written is expected as
    // plain ACCESS_WRITE, so add has W here and R for its source, while cmp and test have R twice
    // and xchg has W twice. Rows without visible operands, such as nop and cdq, expect W and R
    // too.
    uint32_t access1;
    uint32_t access2;
};

class ArithmeticMoveDescription : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(ArithmeticMoveDescription, CategoryFlagsAndAccess) {
    const DescriptionCase& c = GetParam();
    Decoded d = run(c.bytes, c.arch);
    ASSERT_GT(d.result, 0) << c.what;
    EXPECT_EQ(d.record.instruction.category, c.category) << c.what;
    EXPECT_EQ(vorlane_test::flag_effects(d.record.instruction.flags),
              vorlane_test::flag_effects(c.flags))
        << c.what;
    EXPECT_EQ(d.record.operand1.access, c.access1) << c.what;
    EXPECT_EQ(d.record.operand2.access, c.access2) << c.what;
}

// One-letter names keep a table row on one line. The first one in a row belongs to operand1, the
// second to operand2.
constexpr uint32_t R = ACCESS_READ, W = ACCESS_WRITE;
// The categories shared by several rows, each an instruction set joined with a kind. Rows with a
// rarer pair, such as lea with KIND_MISC, spell it out in the table.
constexpr uint32_t kArith = SET_GENERAL | KIND_ARITHMETIC;
constexpr uint32_t kLogic = SET_GENERAL | KIND_LOGICAL;
constexpr uint32_t kMove = SET_GENERAL | KIND_DATA_TRANSFER;
// The test instruction is classed with the bit and byte group, not with and, or and xor, so kLogic
// would be wrong for its rows.
constexpr uint32_t kTest = SET_GENERAL | KIND_BIT_BYTE;

// clang-format off
const DescriptionCase kDescriptionCases[] = {
    {"add", {0x00, 0xC0}, 32, kArith, flags::kArithmetic, W, R},
    {"or", {0x0D, 0, 0, 0, 0}, 32, kLogic, flags::kLogic, W, R},
    {"adc", {0x12, 0xC0}, 32, kArith, flags::kArithmetic, W, R},
    {"sbb", {0x1C, 0x01}, 32, kArith, flags::kArithmetic, W, R},
    {"and", {0x21, 0xC0}, 32, kLogic, flags::kLogic, W, R},
    {"sub", {0x2B, 0xC0}, 32, kArith, flags::kArithmetic, W, R},
    {"xor", {0x30, 0xC0}, 32, kLogic, flags::kLogic, W, R},
    {"xor eAX,Iz", {0x35, 0, 0, 0, 0}, 32, kLogic, flags::kLogic, W, R},
    {"cmp Eb,Gb", {0x38, 0xC0}, 32, kArith, flags::kArithmetic, R, R},
    {"cmp AL,Ib", {0x3C, 0x00}, 32, kArith, flags::kArithmetic, R, R},
    {"inc", {0x41}, 32, kArith, flags::kIncrement, W, R},
    {"dec", {0x49}, 32, kArith, flags::kDecrement, W, R},
    {"bound", {0x62, 0x00}, 32, SET_GENERAL | KIND_CONTROL_TRANSFER, flags::kNone, R, R},
    {"arpl", {0x63, 0xC0}, 32, SET_SYSTEM, flags::kZero, W, R},
    {"movsxd", {0x63, 0xC0}, 64, kMove, flags::kNone, W, R},
    {"imul", {0x6B, 0xC0, 0x01}, 32, kArith, flags::kMultiply, W, R},
    {"test Ev,Gv", {0x85, 0xC0}, 32, kTest, flags::kLogic, R, R},
    {"test eAX,Iz", {0xA9, 0, 0, 0, 0}, 32, kTest, flags::kLogic, R, R},
    {"xchg Eb,Gb", {0x86, 0xC1}, 32, kMove, flags::kNone, W, W},
    {"xchg Ev,Gv", {0x87, 0x00}, 32, kMove, flags::kNone, W, W},
    {"xchg accumulator", {0x93}, 32, kMove, flags::kNone, W, W},
    {"xchg rax, r8", {0x41, 0x90}, 64, kMove, flags::kNone, W, W},
    {"mov", {0x89, 0xC0}, 32, kMove, flags::kNone, W, R},
    {"mov Sw,Ew", {0x8E, 0xD8}, 32, kMove, flags::kNone, W, R},
    {"lea", {0x8D, 0x00}, 32, SET_GENERAL | KIND_MISC, flags::kNone, W, R},
    {"les", {0xC4, 0x00}, 32, SET_GENERAL | KIND_SEGMENT_REGISTER, flags::kNone, W, R},
    {"nop", {0x90}, 32, SET_GENERAL | KIND_MISC, flags::kNone, W, R},
    {"pause", {0xF3, 0x90}, 32, SET_SSE2 | KIND_CACHEABILITY, flags::kNone, W, R},
    {"cdq", {0x99}, 32, kMove, flags::kNone, W, R},
    {"mov moffs", {0xA3, 0, 0, 0, 0}, 32, kMove, flags::kNone, W, R},
    {"mov r32,Iz", {0xB8, 0, 0, 0, 0}, 32, kMove, flags::kNone, W, R},
    {"mov r8,Ib", {0xB2, 0}, 32, kMove, flags::kNone, W, R},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, ArithmeticMoveDescription, ::testing::ValuesIn(kDescriptionCases),
                         case_name<ArithmeticMoveDescription::ParamType>);

// ---- Lock acceptance ---------------------------------------------------------------------------

struct LockCase {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t arch;
    // One of three states. F0 01 18 writes to memory and expects PREFIX_IN_USE; F0 01 D8 has a
    // register destination and expects PREFIX_NOT_USED; 01 18 has no F0 byte and expects
    // PREFIX_ABSENT.
    uint8_t lock;
};

class ArithmeticMoveLock : public ::testing::TestWithParam<LockCase> {};

// Two conditions must hold together: the instruction accepts a lock and its destination is memory.
// The rows break them one at a time: F0 03 03 reads memory but writes a register, and F0 89 18
// writes memory but is a mov. cmp and test with a memory operand fail too, since they write no
// operand.
TEST_P(ArithmeticMoveLock, KeepsLockOnlyOnLockableMemoryDestination) {
    const LockCase& c = GetParam();
    Decoded d = run(c.bytes, c.arch);
    // A lock that cannot apply does not turn the instruction into a refused one: the length stays
    // positive and only the prefix state reports it.
    EXPECT_GT(d.result, 0) << c.what;
    EXPECT_EQ(d.record.prefixes.lock, c.lock) << c.what;
    // The text names the lock exactly when it is in use; the mnemonic never does.
    EXPECT_EQ(d.text().starts_with("lock "), c.lock == PREFIX_IN_USE) << d.text();
    // Checked without the trailing space, so that no mnemonic beginning with these four letters
    // gets through. The lock belongs to the complete text alone.
    EXPECT_FALSE(d.mnemonic().starts_with("lock")) << c.what;
}

// clang-format off
const LockCase kLockCases[] = {
    {"add memory", {0xF0, 0x01, 0x18}, 32, PREFIX_IN_USE},
    {"sbb memory", {0xF0, 0x18, 0x08}, 32, PREFIX_IN_USE},
    {"xor memory", {0xF0, 0x31, 0x07}, 32, PREFIX_IN_USE},
    {"xchg memory", {0xF0, 0x87, 0x03}, 32, PREFIX_IN_USE},
    {"REX.W add memory", {0xF0, 0x48, 0x01, 0x03}, 64, PREFIX_IN_USE},
    {"add register", {0xF0, 0x01, 0xD8}, 32, PREFIX_NOT_USED},
    {"add Gv,Ev", {0xF0, 0x03, 0x03}, 32, PREFIX_NOT_USED},
    {"add AL,Ib", {0xF0, 0x04, 0x01}, 32, PREFIX_NOT_USED},
    {"cmp memory", {0xF0, 0x39, 0x18}, 32, PREFIX_NOT_USED},
    {"mov Eb,Gb memory", {0xF0, 0x88, 0x18}, 32, PREFIX_NOT_USED},
    {"mov Ev,Gv memory", {0xF0, 0x89, 0x18}, 32, PREFIX_NOT_USED},
    {"test memory", {0xF0, 0x85, 0x18}, 32, PREFIX_NOT_USED},
    {"inc register", {0xF0, 0x40}, 32, PREFIX_NOT_USED},
    {"xchg accumulator", {0xF0, 0x91}, 32, PREFIX_NOT_USED},
    {"no lock prefix", {0x01, 0x18}, 32, PREFIX_ABSENT},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, ArithmeticMoveLock, ::testing::ValuesIn(kLockCases),
                         case_name<ArithmeticMoveLock::ParamType>);

// ---- Register and constant operands --------------------------------------------------------

struct OperandCase {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t arch;
    // The kind includes the register number of the full register. For ah, opcode B4 encodes 4, but
    // ah is part of register 0, so REG0 is expected; bh encodes 7 and expects REG3. Sizes are in
    // bits, so the 16:32 far pointer of les is 48.
    uint32_t kind1, size1;
    // Both are 0 when there is no second operand, as for inc. The two sizes of a row may differ:
    // movsxd with REX.W has a 64-bit destination and a 32-bit source.
    uint32_t kind2, size2;
};

class ArithmeticMoveOperands : public ::testing::TestWithParam<OperandCase> {};

// Kinds are compared whole, so a wrong register number, class or operand type fails the same
// check. The length is asserted first because the operands of a refused instruction say nothing.
TEST_P(ArithmeticMoveOperands, KindsAndSizes) {
    const OperandCase& c = GetParam();
    Decoded d = run(c.bytes, c.arch);
    ASSERT_GT(d.result, 0) << c.what;
    EXPECT_EQ(d.record.operand1.kind, c.kind1) << c.what;
    EXPECT_EQ(d.record.operand1.size, c.size1) << c.what;
    EXPECT_EQ(d.record.operand2.kind, c.kind2) << c.what;
    EXPECT_EQ(d.record.operand2.size, c.size2) << c.what;
}

// clang-format off
const OperandCase kOperandCases[] = {
    {"inc ebx", {0x43}, 32, kGeneral | REG3, 32, 0, 0},
    {"66 dec di", {0x66, 0x4F}, 32, kGeneral | REG7, 16, 0, 0},
    {"mov ah carries REG0", {0xB4, 0x01}, 32, kGeneral | REG0, 8, kConstant, 8},
    {"mov bh carries REG3", {0xB7, 0x01}, 32, kGeneral | REG3, 8, kConstant, 8},
    {"mov dl with REX", {0x40, 0xB2, 0x01}, 64, kGeneral | REG2, 8, kConstant, 8},
    {"mov esi,Iz", {0xBE, 0, 0, 0, 0}, 32, kGeneral | REG6, 32, kConstant, 32},
    {"mov r11w,Iw", {0x66, 0x41, 0xBB, 0, 0}, 64, kGeneral | REG11, 16, kConstant, 16},
    {"mov rcx,I64", {0x48, 0xB9, 0, 0, 0, 0, 0, 0, 0, 0}, 64, kGeneral | REG1, 64, kConstant, 64},
    {"xchg eax,r9d", {0x41, 0x91}, 64, kGeneral | REG0, 32, kGeneral | REG9, 32},
    {"xchg eax,r8d without REX.W", {0x41, 0x90}, 64, kGeneral | REG0, 32, kGeneral | REG8, 32},
    {"xchg rax,r8 with REX.W", {0x49, 0x90}, 64, kGeneral | REG0, 64, kGeneral | REG8, 64},
    {"66 xchg ax,dx", {0x66, 0x92}, 32, kGeneral | REG0, 16, kGeneral | REG2, 16},
    {"cbw", {0x66, 0x98}, 32, kGeneral | REG0, 16, 0, 0},
    {"cqo", {0x48, 0x99}, 64, kGeneral | REG0, 64, 0, 0},
    {"mov al,moffs", {0xA0, 0, 0, 0, 0}, 32, kGeneral | REG0, 8, OPERAND_MEMORY, 8},
    {"mov moffs,al", {0xA2, 0, 0, 0, 0}, 32, OPERAND_MEMORY, 8, kGeneral | REG0, 8},
    {"mov rax,moffs", {0x48, 0xA1, 0, 0, 0, 0, 0, 0, 0, 0}, 64, kGeneral | REG0, 64, OPERAND_MEMORY,
     64},
    {"mov moffs,rax", {0x48, 0xA3, 0, 0, 0, 0, 0, 0, 0, 0}, 64, OPERAND_MEMORY, 64, kGeneral | REG0,
     64},
    {"mov moffs,eax", {0xA3, 0, 0, 0, 0}, 32, OPERAND_MEMORY, 32, kGeneral | REG0, 32},
    {"mov moffs,ax", {0x66, 0xA3, 0, 0, 0, 0}, 32, OPERAND_MEMORY, 16, kGeneral | REG0, 16},
    {"mov r8d,moffs keeps REG0", {0x41, 0xA1, 0, 0, 0, 0, 0, 0, 0, 0}, 64, kGeneral | REG0, 32,
     OPERAND_MEMORY, 32},
    {"REX.W movsxd memory", {0x48, 0x63, 0x00}, 64, kGeneral | REG0, 64, OPERAND_MEMORY, 32},
    {"mov r13L,Ib carries REG13", {0x41, 0xB5, 0x01}, 64, kGeneral | REG13, 8, kConstant, 8},
    {"mov ax,ds", {0x48, 0x8C, 0xD8}, 64, kGeneral | REG0, 16,
     OPERAND_REGISTER | REGCLASS_SEGMENT | REG3, 16},
    {"les fword", {0xC4, 0x00}, 32, kGeneral | REG0, 32, OPERAND_MEMORY, 48},
    {"bound register form", {0x62, 0xC1}, 32, kGeneral | REG0, 32, kGeneral | REG1, 32},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, ArithmeticMoveOperands, ::testing::ValuesIn(kOperandCases),
                         case_name<ArithmeticMoveOperands::ParamType>);

// ModRM byte C1 is 11 000 001 in binary: register form, reg 0 (eax) as the destination and rm 1
// (ecx) as the first source. The constant therefore has to appear as the third operand.
TEST(ArithmeticMove, ImulByteImmediateIsSignExtendedThirdOperand) {
    Decoded d = run({0x6B, 0xC1, 0xFF}, 32);
    // The one byte FF is widened with its sign, so the stored value is -1 and the text shows it at
    // the 32-bit operand size, as FFFFFFFFh.
    EXPECT_EQ(d.record.instruction.immediate, -1);
    EXPECT_STREQ(d.record.operand3.text, "FFFFFFFFh");
    EXPECT_EQ(d.record.operand3.kind, kConstant);
    // The size stays that of the encoded byte, 8 bits, although value and text are already
    // widened.
    EXPECT_EQ(d.record.operand3.size, 8u);
    EXPECT_EQ(d.record.operand1.kind, kGeneral | REG0);
    EXPECT_EQ(d.record.operand2.kind, kGeneral | REG1);

    // The counterpart with a full dword: 00 00 00 80 is little-endian for 0x80000000. Its top bit
    // is set, yet the value is expected back as a positive number, and the operand's size is 32
    // this time.
    Decoded wide = run({0x69, 0x00, 0x00, 0x00, 0x00, 0x80}, 32);
    EXPECT_EQ(wide.record.instruction.immediate, 0x80000000);
    EXPECT_EQ(wide.record.operand3.size, 32u);
    EXPECT_EQ(wide.record.operand2.size, 32u);
}

// Values with the top bit set are used on purpose, since a small number would look the same with
// sign extension and without it.
TEST(ArithmeticMove, OffsetAndImmediateValuesAreZeroExtended) {
    Decoded moffs = run({0xA1, 0x00, 0x00, 0x00, 0x80}, 32);
    EXPECT_EQ(moffs.record.operand2.memory.displacement, 0x80000000);
    // Without a segment prefix, a memory-offset move must still report the data segment it uses by
    // default.
    EXPECT_EQ(moffs.record.operand2.segment, SEG_DS);

    Decoded imm = run({0xB8, 0xFF, 0xFF, 0xFF, 0xFF}, 32);
    EXPECT_EQ(imm.record.instruction.immediate, 0xFFFFFFFF);

    // With REX.W the mov carries a full eight-byte immediate. There is nothing left to extend, and
    // all ones read as -1, while the text prints the same bits unsigned.
    Decoded imm64 =
        vorlane_test::decode64({0x48, 0xB8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(imm64.record.instruction.immediate, -1);
    EXPECT_STREQ(imm64.record.operand2.text, "FFFFFFFFFFFFFFFFh");
}

// ---- Accumulator sign extensions by operand size and syntax --------------------------------

struct SignExtensionCase {
    std::vector<uint8_t> bytes;
    uint32_t arch;
    // Expected mnemonic for MASM and NASM, with the trailing space that the decoder writes. The
    // AT&T name in the next field differs in every row.
    const char* intel;
    const char* att;
};

// Opcodes 98 and 99 each have three names, chosen by operand size: 66 selects 16 bits, no prefix
// 32 and REX.W 64. So 66 98 is cbw, 98 is cwde and 48 98 is cdqe.
TEST(ArithmeticMove, SignExtensionNamesBySizeAndSyntax) {
    const SignExtensionCase cases[] = {
        {{0x98}, 32, "cwde ", "cwtl "},       {{0x66, 0x98}, 32, "cbw ", "cbtw "},
        {{0x48, 0x98}, 64, "cdqe ", "cltq "}, {{0x99}, 32, "cdq ", "cltd "},
        {{0x66, 0x99}, 32, "cwd ", "cwtd "},  {{0x48, 0x99}, 64, "cqo ", "cqto "},
    };
    for (const SignExtensionCase& c : cases) {
        for (uint32_t syntax : {SYNTAX_MASM, SYNTAX_NASM, SYNTAX_ATT}) {
            Decoded d = run(c.bytes, c.arch, syntax);
            const char* expected = syntax == SYNTAX_ATT ? c.att : c.intel;
            EXPECT_EQ(d.mnemonic(), expected);
            EXPECT_EQ(d.result, static_cast<int32_t>(c.bytes.size())) << expected;
            // The accumulator stays out of the text, but it is still described in the record: the
            // operand table expects REG0 with 16 bits for cbw and with 64 for cqo.
            EXPECT_STREQ(d.record.operand1.text, "") << expected;
            if (syntax != SYNTAX_ATT) {
                EXPECT_EQ(d.text(), expected);
            }
        }
    }
}

// ---- Mode tests ----------------------------------------------------------------------------

TEST(ArithmeticMove, InvalidIn64BitModeWritesNothingElse) {
    // 62 (EVEX, not decoded), C4 with map 0, C5 with no VEX row at 0F FF.
    for (uint8_t opcode : {0x62, 0xC4, 0xC5}) {
        Decoded d = vorlane_test::decode64({opcode, 0x00, 0xFF});
        EXPECT_EQ(d.result, -1) << int(opcode);
        EXPECT_EQ(d.text(), "??? ") << int(opcode);
        EXPECT_EQ(d.record.instruction.category, 0u) << int(opcode);
        EXPECT_EQ(d.record.operand1.kind, 0u) << int(opcode);
        EXPECT_EQ(d.record.operand2.kind, 0u) << int(opcode);
    }
}

TEST(ArithmeticMove, IncDecOpcodesAreRexIn64BitMode) {
    // Outside 64-bit mode these sixteen bytes are inc and dec with an opcode register; in 64-bit
    // mode they are prefixes and need an opcode after them.
    for (uint8_t rex = 0x40; rex <= 0x4F; ++rex) {
        Decoded d = vorlane_test::decode64({rex, 0x90});
        // Only the wrong names are excluded, because the right one varies with REX.B: 41 90
        // exchanges eax with r8d, while without that bit 90 names no second register.
        EXPECT_NE(d.mnemonic(), "inc ") << int(rex);
        EXPECT_NE(d.mnemonic(), "dec ") << int(rex);
        // Two bytes mean that the prefix and the 90 were taken as one instruction; a separate inc
        // or dec would have ended after one.
        EXPECT_EQ(d.result, 2) << int(rex);
        // Holds for 0x40 as well, which sets none of the four REX bits: the prefix counts by being
        // there.
        EXPECT_EQ(d.record.prefixes.rex_state, 1) << int(rex);
    }
}

// ---- Running out of bytes ------------------------------------------------------------------

struct CutCase {
    const char* what;
    std::vector<uint8_t> bytes;  // all the bytes there are: the limit ends right after them
    uint32_t arch;
    // Not simply 0 for a cut instruction. 48 BB with seven of its eight immediate bytes gives 1, a
    // lone 8D gives 2, and 69 C0 01 02 gives 6, the length it would have if complete. A positive
    // result alone therefore does not prove that all bytes were there.
    int32_t result;
    const char* mnemonic;
    const char* operand1_text;
    // Can be set while the operand's text is still empty: B8 with three of its four immediate
    // bytes already reports eax as the kind, but B3 without its byte reports 0. These values pin
    // how far decoding gets before it stops.
    uint32_t operand1_kind;
    // Only the two imul rows fill this in: their register operands are complete before the
    // constant turns out to be missing.
    const char* operand2_text = "";
};

class ArithmeticMoveCut : public ::testing::TestWithParam<CutCase> {};

// The mnemonic must survive the cut, while the operands show only what was written before the
// bytes ran out.
TEST_P(ArithmeticMoveCut, StopsAtTheLimit) {
    const CutCase& c = GetParam();
    Decoded d = run(c.bytes, c.arch);
    EXPECT_EQ(d.result, c.result) << c.what;
    EXPECT_EQ(d.mnemonic(), c.mnemonic) << c.what;
    EXPECT_STREQ(d.record.operand1.text, c.operand1_text) << c.what;
    EXPECT_EQ(d.record.operand1.kind, c.operand1_kind) << c.what;
    EXPECT_STREQ(d.record.operand2.text, c.operand2_text) << c.what;
}

// clang-format off
const CutCase kCutCases[] = {
    {"mov r32,Iz", {0xB8, 0x01, 0x02, 0x03}, 32, 0, "mov ", "", kGeneral | REG0},
    {"mov r64,I64", {0x48, 0xBB, 1, 2, 3, 4, 5, 6, 7}, 64, 1, "mov ", "", kGeneral | REG3},
    {"mov r8,Ib", {0xB3}, 32, 0, "mov ", "", 0},
    {"mov al,Ib", {0xB0}, 32, 0, "mov ", "", 0},
    {"mov al,moffs", {0xA0, 0x00, 0x10, 0x40}, 32, 0, "mov ", "", kGeneral | REG0},
    {"mov eax,moffs", {0xA1, 0x00, 0x10, 0x40}, 32, 0, "mov ", "", 0},
    {"mov moffs,al in 64-bit mode", {0xA2, 1, 2, 3, 4}, 64, 0, "mov ", "", OPERAND_MEMORY},
    {"add AL,Ib", {0x04}, 32, 0, "add ", "", 0},
    // Without the ModRM byte nothing tells a refused encoding: lea and mov Sw stay themselves.
    {"lea", {0x8D}, 32, 1, "lea ", "", 0},
    {"mov Sw,Ew", {0x8E}, 32, 1, "mov ", "", 0},
    {"test eAX,Iz", {0xA9, 0x01, 0x02}, 32, 0, "test ", "", kGeneral | REG0},
    // imul moves over the whole instruction first: what was read is returned.
    {"imul Iz", {0x69, 0xC0, 0x01, 0x02}, 32, 4, "imul ", "eax", kGeneral | REG0, "eax"},
    {"imul Ib", {0x6B, 0xC0}, 32, 2, "imul ", "eax", kGeneral | REG0, "eax"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, ArithmeticMoveCut, ::testing::ValuesIn(kCutCases),
                         case_name<ArithmeticMoveCut::ParamType>);

TEST(ArithmeticMove, CutImulWritesNoThirdOperand) {
    Decoded d = run({0x69, 0x44, 0x24, 0x04, 0x01, 0x02, 0x03}, 32);
    EXPECT_EQ(d.result, 7);
    EXPECT_EQ(d.text(), "imul eax , dword ptr [esp+04h]");
    EXPECT_STREQ(d.record.operand3.text, "");
    EXPECT_EQ(d.record.operand3.kind, 0u);
    EXPECT_EQ(d.record.instruction.immediate, 0);
}

}  // namespace
