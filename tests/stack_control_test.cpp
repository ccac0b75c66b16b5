// Stack, control-transfer, string, port I/O and miscellaneous one-byte instructions.
#include <gtest/gtest.h>

#include "decode_helpers.h"
#include "flag_effects.h"

namespace {

using vorlane_test::DecodeInput;
using vorlane_test::hex_bytes;

// These constants build the operand kind that the decoder is expected to report. A row ORs in a
// register bit, so kGeneral | REG3 means general register REG3. The width is not part of the kind
// and is checked through the separate size field.
constexpr uint32_t kGeneral = OPERAND_REGISTER | REGCLASS_GENERAL;
// REG0 here selects the flags register within the special class. The general class uses the same
// bit for the accumulator, so the class bits are what keep the two apart.
constexpr uint32_t kFlagsRegister = OPERAND_REGISTER | REGCLASS_SPECIAL | REG0;
// Branch displacements are marked relative, while immediates, port numbers and interrupt numbers
// use the absolute form below. Comparing the whole kind catches a mix-up between the two.
constexpr uint32_t kRelative = OPERAND_CONSTANT | CONSTANT_RELATIVE;
constexpr uint32_t kConstant = OPERAND_CONSTANT | CONSTANT_ABSOLUTE;
constexpr uint64_t kVa32 = 0x401000;
// This address lies above 4 GiB, so a branch target near it needs more than eight hex digits and
// shows whether the upper half survives.
constexpr uint64_t kVa64 = 0x140001000;

// Turns a row of hex text into bytes and decodes it with settings that suit most tests. The
// default address is nonzero on purpose: with address 0 the decoder measures branches from where
// the bytes lie in memory, and the expected targets could not be written as constants. Cases that
// depend on position pass their own address.
vorlane_test::Decoded run(const std::string& hex, uint32_t arch = 32,
                          uint32_t options = SYNTAX_MASM, uint64_t va = kVa32, int32_t limit = 0) {
    // DecodeInput is filled by position, so the order here must stay bytes, architecture, options,
    // address, limit. Swapping two integer fields could still compile and would change what the
    // tests exercise.
    return vorlane_test::decode(DecodeInput{hex_bytes(hex), arch, options, va, limit});
}

// ---- Texts and lengths -----------------------------------------------------------------------

struct TextCase {
    // The hex string is both the input and the label streamed into failure messages, which is how
    // a failing row is found.
    const char* bytes;
    uint32_t arch;
    // A syntax value, optionally ORed with OPTION_PREFIXED_NUMBERS. That option turns 2Eh-style
    // numbers into 0x form, as in the rows expecting "int 0x80".
    uint32_t options;
    // The full text, spaces included. A mnemonic is followed by one space even when no operand
    // comes after it, so C3 expects "ret " and trimming the string would break the match.
    const char* text;
    // Total bytes consumed, prefixes included: 66 68 34 12 is one prefix, one opcode byte and a
    // two-byte immediate, so 4.
    int32_t length;
};

class Texts : public ::testing::TestWithParam<TextCase> {};

// Checks the rendered text and the return value together, because an instruction can print
// correctly and still consume the wrong number of bytes, which would misalign the decoding of
// whatever follows it.
TEST_P(Texts, TextAndLength) {
    const TextCase& c = GetParam();
    auto d = run(c.bytes, c.arch, c.options);
    EXPECT_EQ(d.text(), c.text) << c.bytes;
    EXPECT_EQ(d.result, c.length) << c.bytes;
}

// Short names keep the table rows on one line. They are plain option bits, so a row can combine
// them, as in A | OPTION_PREFIXED_NUMBERS.
constexpr uint32_t M = SYNTAX_MASM, A = SYNTAX_ATT, N = SYNTAX_NASM;

// clang-format off
INSTANTIATE_TEST_SUITE_P(StackControl, Texts, VORLANE_NAMED_VALUES(
    // Register pushes and pops follow the operand size outside 64-bit mode and ignore 66 in it.
    TextCase{"50", 32, M, "push eax", 1},
    TextCase{"66 51", 32, M, "push cx", 2},
    TextCase{"5F", 32, M, "pop edi", 1},
    TextCase{"66 50", 64, M, "push rax", 2},
    TextCase{"41 50", 64, M, "push r8", 2},
    TextCase{"41 5F", 64, M, "pop r15", 2},
    TextCase{"48 5C", 64, M, "pop rsp", 2},
    TextCase{"50", 32, A, "pushl %eax", 1},
    TextCase{"66 50", 32, A, "pushw %ax", 2},
    TextCase{"50", 64, A, "pushq %rax", 1},
    TextCase{"06", 32, M, "push es", 1},
    TextCase{"0E", 32, M, "push cs", 1},
    TextCase{"17", 32, M, "pop ss", 1},
    TextCase{"1F", 32, M, "pop ds", 1},
    TextCase{"60", 32, M, "pushad ", 1},
    TextCase{"66 60", 32, M, "pusha ", 2},
    TextCase{"61", 32, M, "popad ", 1},
    TextCase{"66 61", 32, M, "popa ", 2},
    TextCase{"9C", 32, M, "pushfd ", 1},
    TextCase{"66 9C", 32, M, "pushf ", 2},
    TextCase{"9D", 64, M, "popfq ", 1},
    TextCase{"66 9D", 64, M, "popfq ", 2},
    TextCase{"68 78 56 34 12", 32, M, "push 12345678h", 5},
    TextCase{"66 68 34 12", 32, M, "push 1234h", 4},
    TextCase{"68 F0 FF FF FF", 64, M, "push FFFFFFFFFFFFFFF0h", 5},
    TextCase{"66 68 34 12", 64, M, "push 1234h", 4},
    TextCase{"6A FF", 32, M, "push FFFFFFFFh", 2},
    TextCase{"6A 05", 64, A, "pushq $05h", 2},
    TextCase{"66 6A 05", 32, A, "pushw $05h", 3},
    TextCase{"68 00 10 00 00", 32, A | OPTION_PREFIXED_NUMBERS, "pushl $0x00001000", 5},
    // Returns, interrupts, enter and leave.
    TextCase{"C3", 32, M, "ret ", 1},
    TextCase{"C2 08 00", 32, M, "retn 0008h", 3},
    TextCase{"CB", 32, M, "retf ", 1},
    TextCase{"CB", 32, A, "lret ", 1},
    TextCase{"CA 04 00", 32, M, "retf 0004h", 3},
    TextCase{"CA 04 00", 32, A, "lret $0004h", 3},
    TextCase{"66 CF", 32, M, "iret ", 2},
    TextCase{"CC", 32, M, "int3 ", 1},
    TextCase{"F1", 32, M, "int1 ", 1},
    TextCase{"CD 2E", 32, M, "int 2Eh", 2},
    TextCase{"CD 80", 32, M | OPTION_PREFIXED_NUMBERS, "int 0x80", 2},
    TextCase{"CE", 32, M, "into ", 1},
    TextCase{"C8 10 00 01", 32, M, "enter 0010h , 01h", 4},
    TextCase{"C9", 64, M, "leave ", 1},
    // Direct far transfers: selector and offset, the offset always eight digits.
    TextCase{"9A 78 56 34 12 1B 00", 32, M, "call far 001Bh : 12345678h", 7},
    TextCase{"66 EA 34 12 08 00", 32, M, "jmp far 0008h : 00001234h", 6},
    TextCase{"9A 78 56 34 12 1B 00", 32, A, "lcall $001Bh , $12345678h", 7},
    TextCase{"EA 78 56 34 12 1B 00", 32, A, "ljmp $001Bh , $12345678h", 7},
    TextCase{"EA 78 56 34 12 1B 00", 32, N | OPTION_PREFIXED_NUMBERS, "jmp far 0x001B : 0x12345678", 7},
    // Strings and block I/O carry no operand text.
    TextCase{"A4", 32, M, "movsb ", 1},
    TextCase{"A5", 32, M, "movsd ", 1},
    TextCase{"66 A5", 32, M, "movsw ", 2},
    TextCase{"48 A5", 64, M, "movsq ", 2},
    TextCase{"A7", 64, M, "cmpsd ", 1},
    TextCase{"48 A7", 64, M, "cmpsq ", 2},
    TextCase{"66 AB", 32, M, "stosw ", 2},
    TextCase{"AD", 32, M, "lodsd ", 1},
    TextCase{"6C", 32, M, "insb ", 1},
    TextCase{"6D", 32, M, "insd ", 1},
    TextCase{"66 6D", 32, M, "insw ", 2},
    TextCase{"48 6D", 64, M, "insd ", 2},
    TextCase{"6E", 32, M, "outsb ", 1},
    TextCase{"48 6F", 64, M, "outsd ", 2},
    // Port input and output.
    TextCase{"E4 60", 32, M, "in al , 60h", 2},
    TextCase{"E5 60", 32, M, "in eax , 60h", 2},
    TextCase{"66 E5 60", 32, M, "in ax , 60h", 3},
    TextCase{"48 E5 60", 64, M, "in eax , 60h", 3},
    TextCase{"E6 61", 32, M, "out 61h , al", 2},
    TextCase{"E7 61", 32, M, "out 61h , eax", 2},
    TextCase{"48 E7 61", 64, M, "out 61h , eax", 3},
    TextCase{"48 EF", 64, M, "out dx , eax", 2},
    TextCase{"4D EF", 64, M, "out dx , eax", 2},
    TextCase{"48 ED", 64, M, "in eax , dx", 2},
    TextCase{"EC", 32, M, "in al , dx", 1},
    TextCase{"ED", 32, M, "in eax , dx", 1},
    TextCase{"EE", 32, M, "out dx , al", 1},
    TextCase{"66 EF", 32, M, "out dx , ax", 2},
    TextCase{"ED", 32, A, "inl %dx , %eax", 1},
    // out names the port first: the suffix comes from the value sent.
    TextCase{"EE", 32, A, "outb %al , %dx", 1},
    TextCase{"66 EF", 32, A, "outw %ax , %dx", 2},
    TextCase{"E7 61", 32, A, "outl %eax , $61h", 2},
    TextCase{"48 EF", 64, A, "outl %eax , %dx", 2},
    // The rest.
    TextCase{"D4 0A", 32, M, "aam ", 2},
    TextCase{"D5 0A", 32, M, "aad ", 2},
    TextCase{"D5 08", 32, M, "aad ", 2},
    TextCase{"27", 32, M, "daa ", 1},
    TextCase{"D6", 32, M, "salc ", 1},
    TextCase{"D6", 64, M, "??? ", -1},  // invalid in 64-bit mode, as the processor has it
    TextCase{"D7", 32, M, "xlat ", 1},
    TextCase{"67 D7", 32, M, "xlatb ", 2},
    TextCase{"D7", 64, M, "xlat ", 1},
    TextCase{"F4", 32, M, "hlt ", 1},
    TextCase{"9B", 32, M, "wait ", 1},
    TextCase{"F5", 32, M, "cmc ", 1},
    TextCase{"FD", 32, A, "std ", 1},
    TextCase{"9F", 32, M, "lahf ", 1}));
// clang-format on

// ---- Relative branches -----------------------------------------------------------------------

struct BranchCase {
    const char* bytes;
    uint32_t arch;
    // The address the instruction is assumed to sit at. Targets are counted from the end of the
    // instruction, so this value and the length both enter the expected result.
    uint64_t va;
    const char* text;
    int32_t length;
    // The sign carries the condition's sense: a negated condition has the negative of its
    // partner's constant. Thus 73 (jnc) expects -BRANCH_JC, and 7E (jle) expects -BRANCH_JG
    // because it is the opposite of 7F.
    int32_t branch_kind;
    // Address plus length plus sign-extended displacement. For 77 80 at 401000h that is 401000h +
    // 2 - 80h = 400F82h. With a 66 prefix in 32-bit mode the near and short jumps and calls keep
    // the low 16 bits: 66 75 10 gives 401013h, cut to 1013h.
    uint64_t target;
    // Calls put the target in operand 2, while the jumps and loops in the table put it in operand
    // 1.
    int target_operand;  // 1 or 2
    // Expected access of the target operand as the record reports it: write for conditional jumps
    // and the jecxz family, read for jmp, call and the loops.
    uint32_t access;
    uint32_t implicit;
};

class Branches : public ::testing::TestWithParam<BranchCase> {};

// Checks the printed target and the numeric one separately. They can differ in form, since the
// text may be padded to four or eight digits while target_address is a plain number.
TEST_P(Branches, TargetKindAndOperand) {
    const BranchCase& c = GetParam();
    auto d = run(c.bytes, c.arch, SYNTAX_MASM, c.va);
    const InstructionRecord& r = d.record;
    EXPECT_EQ(d.text(), c.text) << c.bytes;
    EXPECT_EQ(d.result, c.length) << c.bytes;
    EXPECT_EQ(r.instruction.category, SET_GENERAL | KIND_CONTROL_TRANSFER) << c.bytes;
    EXPECT_EQ(r.instruction.branch_kind, c.branch_kind) << c.bytes;
    EXPECT_EQ(r.instruction.target_address, c.target) << c.bytes;
    EXPECT_EQ(r.instruction.implicit_regs, c.implicit) << c.bytes;
    // Both references are chosen from the same flag, so the checks below apply to calls and jumps
    // alike without splitting the table in two.
    const OperandRecord& target = c.target_operand == 1 ? r.operand1 : r.operand2;
    const OperandRecord& other = c.target_operand == 1 ? r.operand2 : r.operand1;
    EXPECT_EQ(target.kind, kRelative) << c.bytes;
    EXPECT_EQ(target.access, c.access) << c.bytes;
    // The operand that does not hold the target must stay without text, even when the record
    // describes it, so that the printed line shows just the target.
    EXPECT_STREQ(other.text, "") << c.bytes;
}

// Used as access values in the branch table here and in the string and port tables further down.
constexpr uint32_t R = ACCESS_READ, W = ACCESS_WRITE;
// Register masks for implicit_regs, built without OPERAND_REGISTER. Comparisons are exact, so
// adding that bit would make the loop, call and return checks fail.
constexpr uint32_t kCount = REGCLASS_GENERAL | REG1;
constexpr uint32_t kStack = REGCLASS_GENERAL | REG4;

// clang-format off
INSTANTIATE_TEST_SUITE_P(StackControl, Branches, VORLANE_NAMED_VALUES(
    // A branch to itself, alone and behind a prefix: the distance counts the prefix.
    BranchCase{"74 FE", 32, 0x1000, "je 00001000h", 2, BRANCH_JE, 0x1000, 1, W, 0},
    BranchCase{"3E 74 FE", 32, 0x1000, "je 00001001h", 3, BRANCH_JE, 0x1001, 1, W, 0},
    BranchCase{"70 10", 32, kVa32, "jo 00401012h", 2, BRANCH_JO, 0x401012, 1, W, 0},
    BranchCase{"73 00", 32, kVa32, "jnc 00401002h", 2, -BRANCH_JC, 0x401002, 1, W, 0},
    BranchCase{"77 80", 32, kVa32, "jnbe 00400F82h", 2, -BRANCH_JBE, 0x400F82, 1, W, 0},
    BranchCase{"7E 00", 32, kVa32, "jle 00401002h", 2, -BRANCH_JG, 0x401002, 1, W, 0},
    BranchCase{"7F 00", 32, kVa32, "jnle 00401002h", 2, BRANCH_JG, 0x401002, 1, W, 0},
    // 16-bit operand size: low 16 bits; jcc/jmp short/call keep eight digits, E9 and E3 four.
    BranchCase{"66 75 10", 32, kVa32, "jne 00001013h", 3, -BRANCH_JE, 0x1013, 1, W, 0},
    BranchCase{"66 EB FD", 32, kVa32, "jmp 00001000h", 3, BRANCH_JMP, 0x1000, 1, R, 0},
    BranchCase{"66 E9 FC FF", 32, kVa32, "jmp 1000h", 4, BRANCH_JMP, 0x1000, 1, R, 0},
    BranchCase{"66 E8 FC FF", 32, kVa32, "call 00001000h", 4, BRANCH_CALL, 0x1000, 2, R, kStack},
    BranchCase{"66 E3 00", 32, kVa32, "jecxz 1003h", 3, BRANCH_JECXZ, 0x1003, 1, W, 0},
    BranchCase{"E9 FB FF FF FF", 32, kVa32, "jmp 00401000h", 5, BRANCH_JMP, 0x401000, 1, R, 0},
    BranchCase{"E8 00 00 00 00", 32, kVa32, "call 00401005h", 5, BRANCH_CALL, 0x401005, 2, R, kStack},
    BranchCase{"EB 7F", 32, kVa32, "jmp 00401081h", 2, BRANCH_JMP, 0x401081, 1, R, 0},
    // The largest displacement plus the length does not wrap in 32 bits.
    BranchCase{"E9 FF FF FF 7F", 64, 0x140001000, "jmp 1C0001004h", 5, BRANCH_JMP, 0x1C0001004, 1, R, 0},
    // Loops never truncate; loop carries the same kind as loope.
    BranchCase{"E0 FE", 32, kVa32, "loopne 00401000h", 2, -BRANCH_JE, 0x401000, 1, R, kCount},
    BranchCase{"E1 FE", 32, kVa32, "loope 00401000h", 2, BRANCH_JE, 0x401000, 1, R, kCount},
    BranchCase{"66 E2 FE", 32, kVa32, "loop 00401001h", 3, BRANCH_JE, 0x401001, 1, R, kCount},
    // 64-bit mode counts in rcx, or in ecx with an address-size prefix.
    BranchCase{"E3 FE", 64, kVa64, "jrcxz 140001000h", 2, BRANCH_JECXZ, 0x140001000, 1, W, 0},
    BranchCase{"67 E3 FD", 64, kVa64, "jecxz 140001000h", 3, BRANCH_JECXZ, 0x140001000, 1, W, 0},
    BranchCase{"67 E3 FE", 32, kVa32, "jecxz 00401001h", 3, BRANCH_JECXZ, 0x401001, 1, W, 0},
    // Targets beyond 4 GiB print every digit; below, eight; the sum wraps at 64 bits.
    BranchCase{"E8 00 00 00 00", 64, kVa64, "call 140001005h", 5, BRANCH_CALL, 0x140001005, 2, R, kStack},
    BranchCase{"41 EB 00", 64, kVa64, "jmp 140001003h", 3, BRANCH_JMP, 0x140001003, 1, R, 0},
    BranchCase{"E9 00 00 00 00", 64, 0xFFF0, "jmp 0000FFF5h", 5, BRANCH_JMP, 0xFFF5, 1, R, 0},
    BranchCase{"EB 80", 64, 0x10, "jmp FFFFFFFFFFFFFF92h", 2, BRANCH_JMP, 0xFFFFFFFFFFFFFF92, 1, R, 0}));
// clang-format on

TEST(StackControlBranches, ZeroVirtualAddressMeasuresFromCodeAddress) {
    // EB 00 is two bytes long and jumps by zero, so the target is simply the end of the
    // instruction. The expected value has to come from the record's code_address, because the
    // buffer's location is not known in advance.
    auto d = run("EB 00", 64, SYNTAX_MASM, 0);
    EXPECT_EQ(d.record.instruction.target_address, d.record.code_address + 2);
    // A 32-bit instruction pointer wraps at 32 bits, whatever address the bytes lie at.
    auto narrow = run("EB 00", 32, SYNTAX_MASM, 0);
    // On a 64-bit host the buffer may lie above 4 GiB. The sum is therefore masked to 32 bits, and
    // without the mask the expectation would hold only for low addresses.
    EXPECT_EQ(narrow.record.instruction.target_address,
              (narrow.record.code_address + 2) & 0xFFFFFFFF);
}

// In this syntax the target gets a $ like an immediate, and the mnemonic takes no size suffix,
// unlike pushl or pushw. The two rows work out to 401000h + 5 + 0 and 401000h + 2 - 2.
TEST(StackControlBranches, AttMarksTheTargetAsConstant) {
    EXPECT_EQ(run("E8 00 00 00 00", 32, SYNTAX_ATT).text(), "call $00401005h");
    EXPECT_EQ(run("74 FE", 32, SYNTAX_ATT).text(), "je $00401000h");
}

// ---- Stack operands --------------------------------------------------------------------------

struct StackCase {
    const char* bytes;
    uint32_t arch;
    bool push;  // slot in operand 1 (push) or operand 2 (pop)
    // Width of the stack slot, kept apart from the width of the value because they can differ: 6A
    // 80 in 32-bit mode has an 8-bit immediate but a 32-bit slot.
    uint32_t slot_size;
    // Kind of the operand that is pushed or popped. It includes the register bit, so 41 50 must
    // report REG8 and not REG0, which proves that the REX extension was applied.
    uint32_t value_kind;
    uint32_t value_size;
    // Either kStackOperand or kStack. Plain pushes and pops expect the form with OPERAND_REGISTER
    // set, whereas pushad, popa and the flag pushes and pops expect the bare mask.
    uint32_t implicit;
    uint32_t category;
};

class StackSlots : public ::testing::TestWithParam<StackCase> {};

// Operands are in destination-first order. A push writes the slot, so the slot is operand 1 and
// the value operand 2, and a pop is the reverse. Resolving this once lets one set of checks serve
// both directions.
TEST_P(StackSlots, SlotValueAndImplicitRegisters) {
    const StackCase& c = GetParam();
    auto d = run(c.bytes, c.arch);
    const InstructionRecord& r = d.record;
    const OperandRecord& slot = c.push ? r.operand1 : r.operand2;
    const OperandRecord& value = c.push ? r.operand2 : r.operand1;
    EXPECT_EQ(slot.kind, OPERAND_MEMORY) << c.bytes;
    // The slot is memory addressed through the stack pointer, with SS as its segment. Its text
    // stays empty because the printed instruction names the value alone, as in "push eax".
    EXPECT_EQ(slot.memory.base, REG4) << c.bytes;
    EXPECT_EQ(slot.size, c.slot_size) << c.bytes;
    EXPECT_STREQ(slot.text, "") << c.bytes;
    EXPECT_EQ(slot.segment, SEG_SS) << c.bytes;
    EXPECT_EQ(value.kind, c.value_kind) << c.bytes;
    EXPECT_EQ(value.size, c.value_size) << c.bytes;
    EXPECT_EQ(r.instruction.implicit_regs, c.implicit) << c.bytes;
    EXPECT_EQ(r.instruction.category, c.category) << c.bytes;
    // These instructions use the stack pointer just as calls and returns do, so this guards
    // against a branch kind being set on them by shared stack handling.
    EXPECT_EQ(r.instruction.branch_kind, 0) << c.bytes;
}

// Differs from kStack by the OPERAND_REGISTER bit alone. The two are not interchangeable, as
// implicit_regs is compared exactly.
constexpr uint32_t kStackOperand = OPERAND_REGISTER | REGCLASS_GENERAL | REG4;
constexpr uint32_t kMove = SET_GENERAL | KIND_DATA_TRANSFER;
constexpr uint32_t kFlagCtl = SET_GENERAL | KIND_FLAG_CONTROL;
// Combined with a register bit in segment order: REG0 for es, REG2 for ss and REG3 for ds in the
// rows below.
constexpr uint32_t kSegment = OPERAND_REGISTER | REGCLASS_SEGMENT;

// clang-format off
INSTANTIATE_TEST_SUITE_P(StackControl, StackSlots, VORLANE_NAMED_VALUES(
    StackCase{"53", 32, true, 32, kGeneral | REG3, 32, kStackOperand, kMove},
    StackCase{"66 51", 32, true, 16, kGeneral | REG1, 16, kStackOperand, kMove},
    StackCase{"66 50", 64, true, 64, kGeneral | REG0, 64, kStackOperand, kMove},
    StackCase{"41 50", 64, true, 64, kGeneral | REG8, 64, kStackOperand, kMove},
    StackCase{"4D 5D", 64, false, 64, kGeneral | REG13, 64, kStackOperand, kMove},
    StackCase{"06", 32, true, 16, kSegment | REG0, 16, kStackOperand, kMove},
    StackCase{"16", 32, true, 16, kSegment | REG2, 16, kStackOperand, kMove},
    StackCase{"07", 32, false, 16, kSegment | REG0, 16, kStackOperand, kMove},
    StackCase{"1F", 32, false, 16, kSegment | REG3, 16, kStackOperand, kMove},
    StackCase{"60", 32, true, 32, kGeneral | 0xFF, 32, kStack, kMove},
    StackCase{"66 61", 32, false, 16, kGeneral | 0xFF, 16, kStack, kMove},
    StackCase{"9C", 32, true, 32, kFlagsRegister, 32, kStack, kFlagCtl},
    StackCase{"66 9D", 32, false, 16, kFlagsRegister, 16, kStack, kFlagCtl},
    StackCase{"9C", 64, true, 64, kFlagsRegister, 64, kStack, kFlagCtl},
    StackCase{"68 00 00 00 80", 32, true, 32, kConstant, 32, kStackOperand, kMove},
    StackCase{"66 68 00 80", 32, true, 16, kConstant, 16, kStackOperand, kMove},
    StackCase{"68 00 00 00 80", 64, true, 64, kConstant, 64, kStackOperand, kMove},
    StackCase{"66 68 00 80", 64, true, 16, kConstant, 16, kStackOperand, kMove},
    // The byte form pushes as much as the other forms.
    StackCase{"6A 80", 32, true, 32, kConstant, 8, kStackOperand, kMove},
    StackCase{"6A 80", 64, true, 64, kConstant, 8, kStackOperand, kMove},
    StackCase{"66 6A 80", 32, true, 16, kConstant, 8, kStackOperand, kMove}));
// clang-format on

TEST(StackControlStack, PushImmediatesAreSignExtendedWhereTheProcessorWidensThem) {
    // In 64-bit mode the 32-bit immediate is widened with its sign. The ll suffix matters: without
    // it 0x80000000 would be an unsigned int where int has 32 bits, and negating that gives the
    // same positive number again.
    EXPECT_EQ(run("68 00 00 00 80", 64).record.instruction.immediate, -0x80000000ll);
    // The same bytes in 32-bit mode already fill the operand, so nothing is widened and the value
    // stays positive. The 16-bit form on the next line behaves alike and gives 0x8000.
    EXPECT_EQ(run("68 00 00 00 80", 32).record.instruction.immediate, 0x80000000);
    EXPECT_EQ(run("66 68 00 80").record.instruction.immediate, 0x8000);
    // The byte form is sign-extended in 32-bit mode too, so 80h becomes -80h. This matches the
    // text table, where 6A FF prints as FFFFFFFFh.
    EXPECT_EQ(run("6A 80").record.instruction.immediate, -0x80);
}

// Confirms that the name is attached to the value operand and not to the stack slot in operand 1.
TEST(StackControlStack, PushSegmentNamesTheRegister) {
    auto d = run("06");
    EXPECT_STREQ(d.record.operand2.text, "es");
    EXPECT_STREQ(d.record.operand1.text, "");
}

struct ReturnCase {
    const char* bytes;
    bool stack_slot;  // operand 2 is the 32-bit stack slot
    // The byte count of the return, zero-extended: FF FF must read back as 0xFFFF and not -1.
    // Forms without a count expect 0.
    int64_t immediate;
};

// Returns with a byte count describe the count in operand 1, and those without it describe the
// stack slot in operand 2. Near and far forms share the same expectations.
TEST(StackControlStack, ReturnsDescribeSlotOrImmediate) {
    const ReturnCase cases[] = {
        {"C3", true, 0}, {"CB", true, 0}, {"C2 10 00", false, 0x10}, {"CA FF FF", false, 0xFFFF}};
    for (const ReturnCase& c : cases) {
        // Running both modes through the same checks pins down that the described operands and
        // their sizes do not change with the architecture.
        for (uint32_t arch : {32u, 64u}) {
            auto d = run(c.bytes, arch);
            const InstructionRecord& r = d.record;
            EXPECT_EQ(r.instruction.branch_kind, BRANCH_RET) << c.bytes;
            // The destination comes from the stack at run time, so the bytes offer nothing to
            // compute and the field stays zero.
            EXPECT_EQ(r.instruction.target_address, 0u) << c.bytes;
            EXPECT_EQ(r.instruction.implicit_regs, kStack) << c.bytes;
            EXPECT_EQ(r.instruction.immediate, c.immediate) << c.bytes;
            if (c.stack_slot) {
                EXPECT_EQ(r.operand2.kind, OPERAND_MEMORY) << c.bytes;
                EXPECT_EQ(r.operand2.memory.base, REG4) << c.bytes;
                EXPECT_EQ(r.operand2.size, 32u) << c.bytes;
            } else {
                EXPECT_EQ(r.operand1.kind, kConstant) << c.bytes;
                EXPECT_EQ(r.operand1.size, 16u) << c.bytes;
                EXPECT_EQ(r.operand1.access, ACCESS_READ) << c.bytes;
            }
        }
    }
}

// ---- Strings ---------------------------------------------------------------------------------

struct OperandShape {
    uint32_t kind;
    // Base register for memory operands. Register operands expect 0, because expect_operand
    // compares this field for them as well.
    uint32_t base;
    uint32_t size;
    uint32_t access;
    // A segment prefix moves just the overridable source. 2E A5 reads through CS but still writes
    // through ES, and 2E AF keeps ES because the destination string of scas cannot be overridden.
    uint32_t segment;
};

struct StringCase {
    const char* bytes;
    uint32_t arch;
    uint32_t category;
    // Given in record order, destination first. The compare forms have no destination, so both
    // operands are expected as reads.
    OperandShape op1, op2;
    uint32_t implicit;
};

class Strings : public ::testing::TestWithParam<StringCase> {};

// Compares one operand with its expected shape. It uses the EXPECT forms, so one mismatch does not
// hide the others, and the streamed bytes tell which row failed. The empty text is part of the
// contract: the mnemonic's suffix conveys the width instead.
void expect_operand(const OperandRecord& op, const OperandShape& shape, const char* bytes) {
    EXPECT_EQ(op.kind, shape.kind) << bytes;
    EXPECT_EQ(op.memory.base, shape.base) << bytes;
    EXPECT_EQ(op.size, shape.size) << bytes;
    EXPECT_EQ(op.access, shape.access) << bytes;
    EXPECT_EQ(op.segment, shape.segment) << bytes;
    EXPECT_STREQ(op.text, "") << bytes;
}

TEST_P(Strings, ImplicitOperands) {
    const StringCase& c = GetParam();
    auto d = run(c.bytes, c.arch);
    EXPECT_EQ(d.record.instruction.category, c.category) << c.bytes;
    expect_operand(d.record.operand1, c.op1, c.bytes);
    expect_operand(d.record.operand2, c.op2, c.bytes);
    EXPECT_EQ(d.record.instruction.implicit_regs, c.implicit) << c.bytes;
}

constexpr uint32_t kString = SET_GENERAL | KIND_STRING;
// Block I/O (ins and outs) is classed here with in and out and not with the string instructions,
// although it is tested in the same table.
constexpr uint32_t kIo = SET_GENERAL | KIND_IO;
constexpr uint32_t MEM = OPERAND_MEMORY;
// The accumulator and the port register as operand kinds. The same value serves al, ax and eax,
// and the size field tells them apart.
constexpr uint32_t ACC = kGeneral | REG0;
constexpr uint32_t DX = kGeneral | REG2;
// Masks for implicit_regs, so OPERAND_REGISTER is left out. Using ACC-style kinds here would make
// the exact comparison fail.
constexpr uint32_t SI = REGCLASS_GENERAL | REG6, DI = REGCLASS_GENERAL | REG7;

// clang-format off
INSTANTIATE_TEST_SUITE_P(StackControl, Strings, VORLANE_NAMED_VALUES(
    StringCase{"A4", 32, kString, {MEM, REG7, 8, W, SEG_ES}, {MEM, REG6, 8, R, SEG_DS}, SI | DI},
    StringCase{"2E A5", 32, kString, {MEM, REG7, 32, W, SEG_ES}, {MEM, REG6, 32, R, SEG_CS}, SI | DI},
    StringCase{"48 A7", 64, kString, {MEM, REG7, 64, R, SEG_ES}, {MEM, REG6, 64, R, SEG_DS}, 0},
    StringCase{"66 AB", 32, kString, {MEM, REG7, 16, W, SEG_ES}, {ACC, 0, 16, R, SEG_DS}, DI},
    StringCase{"AC", 32, kString, {ACC, 0, 8, W, SEG_ES}, {MEM, REG6, 8, R, SEG_DS}, SI},
    StringCase{"2E AF", 32, kString, {ACC, 0, 32, R, SEG_ES}, {MEM, REG7, 32, R, SEG_ES}, DI},
    StringCase{"6C", 32, kIo, {MEM, REG7, 8, W, SEG_DS}, {DX, 0, 16, R, 0}, 0},
    StringCase{"66 6D", 32, kIo, {MEM, REG7, 16, W, SEG_DS}, {DX, 0, 16, R, 0}, 0},
    StringCase{"6E", 32, kIo, {DX, 0, 16, R, 0}, {MEM, REG6, 8, R, SEG_DS}, 0},
    StringCase{"48 6F", 64, kIo, {DX, 0, 16, R, 0}, {MEM, REG6, 32, R, SEG_DS}, 0}));
// clang-format on

TEST(StackControlStrings, RepeatPrefixesBecomeInUseOnlyOnStringAndBlockIo) {
    struct Case {
        const char* bytes;
        // Expected state of each repeat prefix. Both are checked for every row, so that accepting
        // one cannot silently disturb the other. With F2 F3 AE both are expected in use.
        uint8_t repne, rep;
    };
    const Case cases[] = {
        {"F3 A4", PREFIX_ABSENT, PREFIX_IN_USE},
        {"F2 A6", PREFIX_IN_USE, PREFIX_ABSENT},
        {"F3 A6", PREFIX_ABSENT, PREFIX_IN_USE},
        {"F2 F3 AE", PREFIX_IN_USE, PREFIX_IN_USE},
        {"F3 6D", PREFIX_ABSENT, PREFIX_IN_USE},
        {"F3 66 6F", PREFIX_ABSENT, PREFIX_IN_USE},
        // Not a string instruction: the prefix stays pending.
        {"F3 C3", PREFIX_ABSENT, PREFIX_PENDING},
        {"F2 E8 00 00 00 00", PREFIX_PENDING, PREFIX_ABSENT},
    };
    for (const Case& c : cases) {
        auto d = run(c.bytes);
        EXPECT_EQ(d.record.prefixes.repne, c.repne) << c.bytes;
        EXPECT_EQ(d.record.prefixes.rep, c.rep) << c.bytes;
    }
}

// Covers a string instruction, a register push and an immediate push. The lock prefix gets its own
// not-used state here, where an unaccepted repeat prefix stays pending.
TEST(StackControlStrings, LockStaysUnaccepted) {
    for (const char* bytes : {"F0 A4", "F0 50", "F0 6A 01"}) {
        EXPECT_EQ(run(bytes).record.prefixes.lock, PREFIX_NOT_USED) << bytes;
    }
}

// ---- Implicit register operands -------------------------------------------------------------

struct ImplicitCase {
    const char* bytes;
    uint32_t arch;
    uint32_t category;
    // A kind and size of 0 mean that the operand is not filled in. Size can depend on a prefix:
    // for D7 the second operand is the table base register, whose width follows the address size,
    // so it is 32 bits, or 16 with a 67 prefix, and 64 in 64-bit mode.
    uint32_t kind1, size1, kind2, size2;
};

class ImplicitOperands : public ::testing::TestWithParam<ImplicitCase> {};

// The empty texts matter as much as the kinds: the registers are described in the record for
// analysis but must not appear in the printed line.
TEST_P(ImplicitOperands, KindsAndSizes) {
    const ImplicitCase& c = GetParam();
    auto d = run(c.bytes, c.arch);
    const InstructionRecord& r = d.record;
    EXPECT_EQ(r.instruction.category, c.category) << c.bytes;
    EXPECT_EQ(r.operand1.kind, c.kind1) << c.bytes;
    EXPECT_EQ(r.operand1.size, c.size1) << c.bytes;
    EXPECT_EQ(r.operand2.kind, c.kind2) << c.bytes;
    EXPECT_EQ(r.operand2.size, c.size2) << c.bytes;
    EXPECT_STREQ(r.operand1.text, "") << c.bytes;
    EXPECT_STREQ(r.operand2.text, "") << c.bytes;
}

constexpr uint32_t kArith = SET_GENERAL | KIND_ARITHMETIC;
// The same category value as the branch tests compare against. Here it also covers leave and int3,
// which have no branch target.
constexpr uint32_t kCtl = SET_GENERAL | KIND_CONTROL_TRANSFER;

// clang-format off
INSTANTIATE_TEST_SUITE_P(StackControl, ImplicitOperands, VORLANE_NAMED_VALUES(
    ImplicitCase{"27", 32, kArith, ACC, 8, 0, 0},
    ImplicitCase{"D4 0A", 32, kArith, ACC, 16, 0, 0},
    ImplicitCase{"F8", 32, kFlagCtl, kFlagsRegister, 1, 0, 0},
    ImplicitCase{"FB", 64, kFlagCtl, kFlagsRegister, 1, 0, 0},
    ImplicitCase{"9E", 32, kFlagCtl, kFlagsRegister, 32, ACC, 8},
    ImplicitCase{"9F", 32, kFlagCtl, ACC, 8, kFlagsRegister, 8},
    ImplicitCase{"C9", 32, kCtl, kGeneral | REG4, 32, kGeneral | REG5, 32},
    ImplicitCase{"66 C9", 64, kCtl, kGeneral | REG4, 32, kGeneral | REG5, 32},
    ImplicitCase{"D7", 32, SET_GENERAL | KIND_MISC, ACC, 8, kGeneral | REG3, 32},
    ImplicitCase{"67 D7", 32, SET_GENERAL | KIND_MISC, ACC, 8, kGeneral | REG3, 16},
    ImplicitCase{"D7", 64, SET_GENERAL | KIND_MISC, ACC, 8, kGeneral | REG3, 64},
    ImplicitCase{"D6", 32, SET_UNDOCUMENTED, 0, 0, 0, 0},
    ImplicitCase{"F4", 32, SET_SYSTEM, 0, 0, 0, 0},
    ImplicitCase{"9B", 32, SET_FPU | KIND_FPU_CONTROL, 0, 0, 0, 0},
    ImplicitCase{"CC", 32, kCtl, 0, 0, 0, 0}));
// clang-format on

TEST(StackControlMisc, PortOperands) {
    struct Case {
        const char* bytes;
        // The shape type is reused from the string tests for its kind, size and access. The loop
        // does not compare base or segment, so their zeros are fillers.
        const OperandShape op1, op2;
        // The port number when it is encoded in the instruction, taken as unsigned: E7 FF expects
        // 0xFF and not -1. Forms that take the port from dx expect 0.
        int64_t immediate;
    };
    constexpr uint32_t IMM = kConstant;
    const Case cases[] = {
        {"E4 60", {ACC, 0, 8, W, 0}, {IMM, 0, 8, R, 0}, 0x60},
        {"E7 FF", {IMM, 0, 8, R, 0}, {ACC, 0, 32, R, 0}, 0xFF},
        {"66 ED", {ACC, 0, 16, W, 0}, {DX, 0, 16, R, 0}, 0},
        {"EE", {DX, 0, 16, R, 0}, {ACC, 0, 8, R, 0}, 0},
    };
    for (const Case& c : cases) {
        auto d = run(c.bytes);
        EXPECT_EQ(d.record.instruction.category, kIo) << c.bytes;
        EXPECT_EQ(d.record.operand1.kind, c.op1.kind) << c.bytes;
        EXPECT_EQ(d.record.operand1.size, c.op1.size) << c.bytes;
        EXPECT_EQ(d.record.operand1.access, c.op1.access) << c.bytes;
        EXPECT_EQ(d.record.operand2.kind, c.op2.kind) << c.bytes;
        EXPECT_EQ(d.record.operand2.size, c.op2.size) << c.bytes;
        EXPECT_EQ(d.record.instruction.immediate, c.immediate) << c.bytes;
    }
}

TEST(StackControlMisc, InterruptAndEnterOperands) {
    auto i = run("CD 21");
    EXPECT_EQ(i.record.instruction.immediate, 0x21);
    EXPECT_EQ(i.record.operand1.kind, kConstant);
    EXPECT_EQ(i.record.operand1.size, 8u);
    // An interrupt has a number but no computable target, so it must not look like a branch to
    // callers that follow branch_kind.
    EXPECT_EQ(i.record.instruction.branch_kind, 0);

    // The bytes hold a 16-bit frame size of 0100h, low byte first, and a nesting level of 02h.
    // Both are nonzero, so the zero immediate checked below shows that neither was stored.
    auto e = run("C8 00 01 02");
    EXPECT_EQ(e.record.operand1.size, 16u);
    EXPECT_EQ(e.record.operand2.size, 8u);
    EXPECT_EQ(e.record.operand2.kind, kConstant);
    EXPECT_EQ(e.record.instruction.immediate, 0);  // enter stores no immediate
}

TEST(StackControlMisc, FarPointerRecord) {
    auto call = run("9A 78 56 34 12 1B 00");
    EXPECT_EQ(call.record.instruction.branch_kind, BRANCH_CALL);
    EXPECT_EQ(call.record.operand2.kind, kConstant);
    EXPECT_EQ(call.record.instruction.implicit_regs, kStack);
    // The selector and offset appear in the text, but they do not form a flat address, so
    // target_address stays zero.
    EXPECT_EQ(call.record.instruction.target_address, 0u);
    auto jump = run("EA 78 56 34 12 1B 00");
    EXPECT_EQ(jump.record.instruction.branch_kind, BRANCH_CALL);
    // A far jump saves no return address, so unlike the far call above it reports no implicit
    // stack register.
    EXPECT_EQ(jump.record.instruction.implicit_regs, 0u);
}

// ---- Flag effects ----------------------------------------------------------------------------

struct FlagCase {
    const char* bytes;
    const char* flags;  // flag_effects.h
};

TEST(StackControlFlags, EachInstructionCarriesItsEffects) {
    namespace flags = vorlane_test::flags;
    const FlagCase cases[] = {
        {"E0 00", flags::kLoopCondition},
        {"E1 00", flags::kLoopCondition},
        {"E2 00", flags::kNone},
        {"E3 00", flags::kNone},
        {"EB 00", flags::kNone},
        {"E8 00 00 00 00", flags::kNone},
        {"CC", flags::kInterrupt},
        {"F1", flags::kInterrupt},
        {"CD 03", flags::kInterrupt},
        {"CE", flags::kInterruptOverflow},
        {"CF", flags::kInterruptReturn},
        {"C3", flags::kNone},
        {"A4", flags::kStringMove},        // movs
        {"A6", flags::kStringCompare},     // cmps
        {"AA", flags::kStringMove},        // stos
        {"66 AB", flags::kStringMove},     // stosw
        {"66 A7", flags::kStringCompare},  // cmpsw
        {"AF", flags::kStringCompare},     // scasd
        {"AC", flags::kStringMove},        // lods
        {"AE", flags::kStringCompare},     // scas
        {"6C", flags::kStringMove},        // ins
        {"6E", flags::kStringMove},        // outs
        {"9C", flags::kFlagsRead},         // pushfd
        {"66 9C", flags::kFlagsRead},      // pushf
        {"9D", flags::kFlagsImage},
        {"9E", flags::kStoreAh},  // sahf
        {"9F", flags::kLoadAh},   // lahf
        {"F5", flags::kComplementCarry},
        {"D6", flags::kCarryRead},  // salc
        {"F8", flags::kClearCarry},
        {"F9", flags::kSetCarry},
        {"FA", flags::kClearInterrupt},
        {"FB", flags::kSetInterrupt},
        {"FC", flags::kClearDirection},
        {"FD", flags::kSetDirection},
        {"27", flags::kDecimalAdjust},
        {"2F", flags::kDecimalAdjust},
        {"37", flags::kAsciiAdjust},
        {"3F", flags::kAsciiAdjust},
        {"D4 0A", flags::kAsciiMultiply},
        {"D5 0A", flags::kAsciiMultiply},
        {"50", flags::kNone},
        {"EC", flags::kNone},
        {"D7", flags::kNone},
        {"C9", flags::kNone},
    };
    for (const FlagCase& c : cases) {
        auto d = run(c.bytes);
        EXPECT_EQ(vorlane_test::flag_effects(d.record.instruction.flags),
                  vorlane_test::flag_effects(c.flags))
            << c.bytes;
    }
}

// The short conditional jumps, 70-7F: each condition tests its own flags.
TEST(StackControlFlags, EachConditionTestsItsFlags) {
    for (uint8_t cc = 0; cc < 16; ++cc) {
        auto d = vorlane_test::decode(DecodeInput{{uint8_t(0x70 + cc), 0x00}});
        EXPECT_EQ(vorlane_test::flag_effects(d.record.instruction.flags),
                  vorlane_test::flag_effects(vorlane_test::flags::kConditions[cc >> 1]))
            << d.text();
    }
}

// ---- Failures --------------------------------------------------------------------------------

TEST(StackControlFailures, InvalidIn64BitMode) {
    // The far call and far jump carry their full seven bytes, so they are refused because of the
    // mode and not because the input is too short.
    const char* cases[] = {"06",
                           "07",
                           "0E",
                           "16",
                           "17",
                           "1E",
                           "1F",
                           "27",
                           "2F",
                           "37",
                           "3F",
                           "60",
                           "61",
                           "CE",
                           "D4 0A",
                           "D5 0A",
                           "9A 00 00 00 00 00 00",
                           "EA 00 00 00 00 00 00"};
    for (const char* bytes : cases) {
        auto d = run(bytes, 64, SYNTAX_MASM, kVa64);
        // Invalid instructions return -1, which callers can tell apart from the 0 or positive
        // result of a cut-off instruction in the next test.
        EXPECT_EQ(d.result, -1) << bytes;
        EXPECT_EQ(d.text(), "??? ") << bytes;
        // The category must be cleared as well, so that code reading the record does not take the
        // rejected bytes for a known instruction.
        EXPECT_EQ(d.record.instruction.category, 0u) << bytes;
    }
}

// Bytes cut off by the limit: nothing past it is read (the helper guards the page), the text
// keeps what was written before the check, and the cursor has not moved.
TEST(StackControlFailures, CutOffByTheLimit) {
    struct Case {
        const char* bytes;
        int32_t limit;
        const char* text;
        int32_t result;
    };
    const Case cases[] = {
        {"E8 00 00 00", 4, "call ", 0},
        {"66 E8 00", 3, "call ", 1},
        {"E9 00 00 00", 4, "jmp ", 0},
        {"74", 1, "je ", 0},
        {"3E E2", 2, "loop ", 1},
        {"9A 00 00 00 00 00", 6, "call far ", 0},
        {"66 9A 00 00 00", 4, "call far ", 1},
        {"68 00 00 00", 4, "push ", 0},
        {"66 68 00", 3, "push ", 1},
        {"6A", 1, "push ", 0},
        {"C2 00", 2, "retn ", 0},
        {"CA 00", 2, "retf ", 0},
        {"CD", 1, "int ", 0},
        {"C8 00 00", 3, "enter ", 0},
        {"E4", 1, "in ", 0},
        {"E6", 1, "out ", 0},
        // aam and aad step over their base byte without reading or checking it, up to the
        // limit.
        {"D4", 1, "aam ", 1},
    };
    for (const Case& c : cases) {
        auto d = run(c.bytes, 32, SYNTAX_MASM, kVa32, c.limit);
        EXPECT_EQ(d.text(), c.text) << c.bytes;
        EXPECT_EQ(d.result, c.result) << c.bytes;
    }
    auto branch = run("E8 00 00 00", 32, SYNTAX_MASM, kVa32, 4);
    EXPECT_EQ(branch.record.instruction.branch_kind, BRANCH_CALL);
    EXPECT_EQ(branch.record.instruction.target_address, 0u);
    EXPECT_EQ(branch.record.instruction.implicit_regs, 0u);
}

}  // namespace
