// Number formatting, the segment step and the text builders, on records filled directly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "decode_helpers.h"
#include "decoder.h"

namespace {

using vorlane::DecoderState;
using vorlane::NumberFormat;

constexpr uint32_t kConstant = OPERAND_CONSTANT | CONSTANT_ABSOLUTE;
constexpr uint32_t kRegister = OPERAND_REGISTER | REGCLASS_GENERAL;

struct Built {
    InstructionRecord record{};
    DecoderState state{};
};

void set_operand(OperandRecord& op, const char* text, uint32_t kind, uint32_t size = 0) {
    vorlane::set_text(op, text);
    op.kind = kind;
    op.size = size;
}

// Runs the finishing steps the driver runs after the handlers: segments, then the text.
std::string finish(Built& b, uint32_t options) {
    b.state.record = &b.record;
    b.state.tabulation = options & 0xFF;
    b.state.syntax = options & 0xFF00;
    b.state.prefixed_numbers = options & 0xFF0000;
    b.state.show_segments = options & 0xFF000000;
    vorlane::settle_segments(b.state);
    if (b.state.syntax == SYNTAX_ATT) {
        vorlane::build_att_text(b.state);
    } else {
        vorlane::build_intel_text(b.state);
    }
    return b.record.text;
}

// add dword ptr [eax+ecx*4+10h] , 05h, as the handler leaves it.
void fill_worked_example(Built& b, uint32_t options) {
    bool att = (options & 0xFF00) == SYNTAX_ATT;
    bool prefixed = (options & 0xFF0000) == OPTION_PREFIXED_NUMBERS;
    vorlane::copy_text(b.record.instruction.mnemonic, "add ");
    b.record.instruction.category = SET_GENERAL | KIND_ARITHMETIC;
    set_operand(b.record.operand1,
                att ? (prefixed ? "0x10(%eax,%ecx,4)" : "10h(%eax,%ecx,4)")
                    : (prefixed ? "eax+ecx*4+0x10" : "eax+ecx*4+10h"),
                OPERAND_MEMORY, 32);
    b.record.operand1.memory.base = REG0;
    b.record.operand1.memory.index = REG1;
    set_operand(b.record.operand2, prefixed ? "0x05" : "05h", kConstant, 8);
    b.state.memory_size_code = MEMSIZE_DWORD;
}

TEST(Text, WorkedExampleInEverySyntaxAndOption) {
    struct Case {
        uint32_t options;
        const char* text;
    };
    const Case cases[] = {
        {SYNTAX_MASM, "add dword ptr [eax+ecx*4+10h] , 05h"},
        {SYNTAX_GOASM, "add d [eax+ecx*4+10h] , 05h"},
        {SYNTAX_NASM, "add dword [eax+ecx*4+10h] , 05h"},
        {SYNTAX_ATT, "addl $05h , 10h(%eax,%ecx,4)"},
        {SYNTAX_MASM | OPTION_SHOW_SEGMENTS, "add dword ptr ds:[eax+ecx*4+10h] , 05h"},
        {SYNTAX_GOASM | OPTION_SHOW_SEGMENTS, "add d ds:[eax+ecx*4+10h] , 05h"},
        {SYNTAX_NASM | OPTION_SHOW_SEGMENTS, "add dword [ds:eax+ecx*4+10h] , 05h"},
        {SYNTAX_ATT | OPTION_SHOW_SEGMENTS, "addl $05h , %ds:10h(%eax,%ecx,4)"},
        {SYNTAX_MASM | OPTION_PREFIXED_NUMBERS, "add dword ptr [eax+ecx*4+0x10] , 0x05"},
        {SYNTAX_ATT | OPTION_PREFIXED_NUMBERS, "addl $0x05 , 0x10(%eax,%ecx,4)"},
        {SYNTAX_MASM | OPTION_TABULATION, "add        dword ptr [eax+ecx*4+10h] , 05h"},
        {SYNTAX_ATT | OPTION_TABULATION, "addl       $05h , 10h(%eax,%ecx,4)"},
        // Option bytes are compared exactly.
        {0x300, "add d [eax+ecx*4+10h] , 05h"},
        {0x2, "add dword ptr [eax+ecx*4+10h] , 05h"},
        {0x20000, "add dword ptr [eax+ecx*4+10h] , 05h"},
        {0x7F000000, "add dword ptr ds:[eax+ecx*4+10h] , 05h"},
    };
    for (const Case& c : cases) {
        Built b;
        fill_worked_example(b, c.options);
        EXPECT_EQ(finish(b, c.options), c.text) << std::hex << c.options;
        EXPECT_EQ(b.record.operand1.segment, SEG_DS);
    }
}

TEST(Text, SizeKeywords) {
    struct Case {
        uint32_t code;
        const char* masm;
        const char* goasm;
        const char* nasm;
        const char* att;
    };
    const Case cases[] = {
        {MEMSIZE_BYTE, "op byte ptr [eax]", "op b [eax]", "op byte [eax]", "opb (%eax)"},
        {MEMSIZE_WORD, "op word ptr [eax]", "op w [eax]", "op word [eax]", "opw (%eax)"},
        {MEMSIZE_QWORD, "op qword ptr [eax]", "op q [eax]", "op qword [eax]", "opq (%eax)"},
        {MEMSIZE_NONE, "op  [eax]", "op  [eax]", "op  [eax]", "op (%eax)"},
        {MEMSIZE_TBYTE, "op tbyte ptr [eax]", "op t [eax]", "op tword [eax]", "opt (%eax)"},
        {MEMSIZE_FWORD, "op fword ptr [eax]", "op  [eax]", "op  [eax]", "op (%eax)"},
        {MEMSIZE_DQWORD, "op dqword ptr [eax]", "op  [eax]", "op  [eax]", "op (%eax)"},
    };
    for (const Case& c : cases) {
        const char* expected[4] = {c.masm, c.goasm, c.nasm, c.att};
        const uint32_t syntaxes[4] = {SYNTAX_MASM, SYNTAX_GOASM, SYNTAX_NASM, SYNTAX_ATT};
        for (int i = 0; i < 4; ++i) {
            Built b;
            vorlane::copy_text(b.record.instruction.mnemonic, "op ");
            set_operand(b.record.operand1, i == 3 ? "(%eax)" : "eax", OPERAND_MEMORY);
            b.record.operand1.memory.base = REG0;
            b.state.memory_size_code = c.code;
            EXPECT_EQ(finish(b, syntaxes[i]), expected[i]) << c.code << " syntax " << i;
        }
    }
}

// imul eax , <memory operand 2> , <immediate>: a sized second operand and a third operand.
void fill_imul(Built& b, const char* memory, uint32_t base, const char* immediate,
               uint32_t immediate_size) {
    vorlane::copy_text(b.record.instruction.mnemonic, "imul ");
    set_operand(b.record.operand1, "eax", kRegister | REG0, 32);
    set_operand(b.record.operand2, memory, OPERAND_MEMORY);
    b.record.operand2.memory.base = base;
    set_operand(b.record.operand3, immediate, kConstant, immediate_size);
    b.state.memory_size_code = MEMSIZE_DWORD + MEMSIZE_SECOND_OPERAND;
    b.state.third_operand_present = 1;
}

TEST(Text, SecondOperandMemoryAndThirdOperand) {
    Built b;
    fill_imul(b, "ebp-08h", REG5, "10h", 8);
    EXPECT_EQ(finish(b, SYNTAX_MASM | OPTION_SHOW_SEGMENTS),
              "imul eax , dword ptr ss:[ebp-08h] , 10h");
    EXPECT_EQ(b.record.operand2.segment, SEG_SS);

    Built att;
    fill_imul(att, "-08h(%ebp)", REG5, "10h", 8);
    EXPECT_EQ(finish(att, SYNTAX_ATT), "imull $10h , -08h(%ebp) , %eax");
}

TEST(Text, AttSuffixFollowsTheFirstOperandWithoutASizeCode) {
    struct Case {
        uint32_t size;
        const char* text;
    };
    const Case cases[] = {{8, "addb %bl , %al"},  {16, "addw %bl , %al"}, {32, "addl %bl , %al"},
                          {64, "addq %bl , %al"}, {80, "add %bl , %al"},  {0, "add %bl , %al"}};
    for (const Case& c : cases) {
        Built b;
        vorlane::copy_text(b.record.instruction.mnemonic, "add ");
        set_operand(b.record.operand1, "al", kRegister | REG0, c.size);
        set_operand(b.record.operand2, "bl", kRegister | REG3, 8);
        EXPECT_EQ(finish(b, SYNTAX_ATT), c.text);
    }
}

TEST(Text, AttBranchOperands) {
    // Indirect: "*" before a register or memory operand; direct: "$" before the target.
    Built reg;
    vorlane::copy_text(reg.record.instruction.mnemonic, "call ");
    reg.record.instruction.branch_kind = BRANCH_CALL;
    set_operand(reg.record.operand2, "eax", kRegister | REG0, 32);
    EXPECT_EQ(finish(reg, SYNTAX_ATT), "call *%eax");

    Built mem;
    vorlane::copy_text(mem.record.instruction.mnemonic, "call ");
    mem.record.instruction.branch_kind = BRANCH_CALL;
    set_operand(mem.record.operand2, "(%eax)", OPERAND_MEMORY);
    mem.state.memory_size_code = MEMSIZE_DWORD + MEMSIZE_SECOND_OPERAND;
    EXPECT_EQ(finish(mem, SYNTAX_ATT | OPTION_SHOW_SEGMENTS), "calll *%ds:(%eax)");

    Built direct;
    vorlane::copy_text(direct.record.instruction.mnemonic, "call ");
    direct.record.instruction.branch_kind = BRANCH_CALL;
    set_operand(direct.record.operand1, "00401000h", OPERAND_CONSTANT | CONSTANT_RELATIVE, 32);
    EXPECT_EQ(finish(direct, SYNTAX_ATT), "call $00401000h");
}

// The suffix comes from a printed first operand's size; instructions that print no operand carry
// their size in the name already, and an immediate first operand gives none.
TEST(Text, AttSuffixIsNeverDoubled) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* text;
    };
    const Case cases[] = {
        {{0x98}, "cwtl "},           {{0x66, 0x99}, "cwtd "},
        {{0xA4}, "movsb "},          {{0x9C}, "pushfd "},
        {{0xC9}, "leave "},          {{0x27}, "daa "},
        {{0xCD, 0x21}, "int $21h"},  {{0xC2, 0x08, 0x00}, "retn $0008h"},
        {{0x50}, "pushl %eax"},      {{0x58}, "popl %eax"},
        {{0xF7, 0xE1}, "mull %ecx"}, {{0x01, 0xD8}, "addl %ebx , %eax"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vorlane_test::decode(vorlane_test::DecodeInput{c.bytes, 32, SYNTAX_ATT}).text(),
                  c.text);
    }
}

TEST(Text, NothingWritten) {
    Built plain;
    EXPECT_EQ(finish(plain, SYNTAX_MASM), "");
    Built tabulated;
    EXPECT_EQ(finish(tabulated, SYNTAX_ATT | OPTION_TABULATION), std::string(11, ' '));
    Built long_mnemonic;
    vorlane::copy_text(long_mnemonic.record.instruction.mnemonic, "punpcklqdq ");
    EXPECT_EQ(finish(long_mnemonic, OPTION_TABULATION), "punpcklqdq ");
}

// The longest combination would need 65 characters; it is cut to end within the field.
TEST(Text, LongestTextEndsWithinTheField) {
    Built b;
    b.record.architecture = 0x5A5A5A5A;  // the field right behind text
    fill_imul(b, "eax+ecx*8+0x12345678", REG0, "0x12345678", 32);
    std::string full = "imul       eax , dword ptr ds:[eax+ecx*8+0x12345678] , 0x12345678";
    ASSERT_EQ(full.size(), 65u);
    std::string text =
        finish(b, OPTION_TABULATION | OPTION_SHOW_SEGMENTS | OPTION_PREFIXED_NUMBERS);
    EXPECT_EQ(text, full.substr(0, 63));
    EXPECT_EQ(b.record.text[63], '\0');
    EXPECT_EQ(b.record.architecture, 0x5A5A5A5Au);
}

// Short texts are written in place and long ones through a buffer, and the longest are cut;
// either way the field holds zeros after the text, and the fields behind it stay as the caller
// left them.
TEST(Text, ZerosAfterTheTextAndNothingBehindIt) {
    struct Case {
        uint32_t options;
        const char* before;  // the text up to the address, and after it
        const char* after;
    };
    const Case cases[] = {
        {SYNTAX_MASM, "imul eax , dword ptr [", "] , 10h"},
        {SYNTAX_MASM | OPTION_TABULATION | OPTION_SHOW_SEGMENTS, "imul       eax , dword ptr ds:[",
         "] , 10h"},
        {SYNTAX_ATT, "imull $10h , ", " , %eax"},
        {SYNTAX_ATT | OPTION_TABULATION | OPTION_SHOW_SEGMENTS,
         "imull      $10h , %ds:", " , %eax"},
    };
    for (const Case& c : cases) {
        for (size_t address = 1; address < sizeof(OperandRecord::text); ++address) {
            Built b;
            std::memset(b.record.text, 0x5A, sizeof b.record.text);
            b.record.architecture = 0x5A5A5A5A;
            b.record.options = 0xA5A5A5A5;
            std::string memory(address, 'x');
            fill_imul(b, memory.c_str(), REG0, "10h", 8);
            std::string full = c.before + memory + c.after;
            SCOPED_TRACE(full);
            std::string text = finish(b, c.options);
            EXPECT_EQ(text, full.substr(0, 63));
            for (size_t i = text.size(); i < sizeof b.record.text; ++i) {
                EXPECT_EQ(b.record.text[i], 0) << "byte " << i;
            }
            EXPECT_EQ(b.record.architecture, 0x5A5A5A5Au);
            EXPECT_EQ(b.record.options, 0xA5A5A5A5u);
            EXPECT_STREQ(b.record.instruction.mnemonic, "imul ");
        }
    }
}

// ---- Decoded instructions: the text shows what the processor executes ------------------------

struct ShownCase {
    const char* bytes;
    uint32_t architecture;
    uint32_t options;
    const char* text;
    uint64_t virtual_address = 0x401000;
};

vorlane_test::Decoded decode_case(const ShownCase& c) {
    return vorlane_test::decode(vorlane_test::DecodeInput{
        vorlane_test::hex_bytes(c.bytes), c.architecture, c.options, c.virtual_address});
}

constexpr uint32_t M = SYNTAX_MASM, G = SYNTAX_GOASM, N = SYNTAX_NASM, A = SYNTAX_ATT;

// A used lock or repeat prefix is named in front of the mnemonic; the mnemonic stays bare.
TEST(ShownText, LockAndRepeatWords) {
    const ShownCase cases[] = {
        {"F0 01 18", 32, M, "lock add dword ptr [eax] , ebx"},
        {"F0 01 18", 32, G, "lock add d [eax] , ebx"},
        {"F0 01 18", 32, N, "lock add dword [eax] , ebx"},
        {"F0 01 18", 32, A, "lock addl %ebx , (%eax)"},
        {"F0 01 18", 32, M | OPTION_TABULATION, "lock add   dword ptr [eax] , ebx"},
        {"F0 0F C1 0A", 32, M, "lock xadd dword ptr [edx] , ecx"},
        {"F0 48 FF 00", 64, A, "lock incq (%rax)"},
        {"F3 A5", 32, M, "rep movsd "},
        {"F3 A5", 32, A | OPTION_TABULATION, "rep movsd  "},
        {"F3 48 A5", 64, N, "rep movsq "},
        {"F3 AA", 32, M, "rep stosb "},
        {"F3 AC", 32, M, "rep lodsb "},
        {"F3 6C", 32, M, "rep insb "},
        {"F3 6F", 32, M, "rep outsd "},
        {"F3 A6", 32, M, "repe cmpsb "},
        {"F3 AF", 32, A, "repe scasd "},
        {"F2 A6", 32, M, "repne cmpsb "},
        {"F2 AE", 32, N, "repne scasb "},
        // Prefixes the instruction does not use show nothing.
        {"F0 01 D8", 32, M, "add eax , ebx"},
        {"F0 01 D8", 32, A, "addl %ebx , %eax"},
        {"F3 C3", 32, M, "ret "},
        {"F3 90", 32, M, "pause "},
    };
    for (const ShownCase& c : cases) {
        auto d = decode_case(c);
        EXPECT_EQ(d.text(), c.text) << c.bytes;
        EXPECT_FALSE(d.mnemonic().starts_with("lock") || d.mnemonic().starts_with("rep"))
            << c.bytes << ": " << d.mnemonic();
    }
}

// Every override that decides a memory operand's segment is shown, in each syntax's own place;
// shown segments add the default ones.
TEST(ShownText, SegmentOverrides) {
    const ShownCase cases[] = {
        {"65 A1 14 00 00 00", 32, M, "mov eax , dword ptr gs:[00000014h]"},
        {"65 A1 14 00 00 00", 32, G, "mov eax , d gs:[00000014h]"},
        {"65 A1 14 00 00 00", 32, N, "mov eax , dword [gs:00000014h]"},
        {"65 A1 14 00 00 00", 32, A, "movl %gs:00000014h , %eax"},
        {"64 A1 18 00 00 00", 32, N, "mov eax , dword [fs:00000018h]"},
        {"26 8B 00", 32, M, "mov eax , dword ptr es:[eax]"},
        {"26 8B 00", 32, N, "mov eax , dword [es:eax]"},
        {"26 8B 00", 32, A, "movl %es:(%eax) , %eax"},
        {"2E 8B 00", 32, M | OPTION_SHOW_SEGMENTS, "mov eax , dword ptr cs:[eax]"},
        {"3E 89 18", 32, M, "mov dword ptr ds:[eax] , ebx"},
        {"64 48 8B 04 25 28 00 00 00", 64, M, "mov rax , qword ptr fs:[00000028h]"},
        {"F0 65 01 18", 32, A, "lock addl %ebx , %gs:(%eax)"},
        {"26 FF 30", 32, M, "push dword ptr es:[eax]"},
        // An override of an operand reached through ebp replaces SS: it is shown too.
        {"26 8B 45 08", 32, M, "mov eax , dword ptr es:[ebp+08h]"},
        {"26 8B 45 08", 32, A, "movl %es:08h(%ebp) , %eax"},
        // Without an override only the option shows the segment.
        {"8B 00", 32, M, "mov eax , dword ptr [eax]"},
        {"8B 00", 32, A, "movl (%eax) , %eax"},
        {"8B 00", 32, M | OPTION_SHOW_SEGMENTS, "mov eax , dword ptr ds:[eax]"},
        {"8B 45 08", 32, N | OPTION_SHOW_SEGMENTS, "mov eax , dword [ss:ebp+08h]"},
        // No memory operand: nothing to show the override on.
        {"2E 74 00", 32, M, "je 00401003h"},
    };
    for (const ShownCase& c : cases) EXPECT_EQ(decode_case(c).text(), c.text) << c.bytes;
}

// The immediates the processor sign-extends show the value it uses, at the operand size, and are
// stored sign-extended; the others stay as encoded.
TEST(ShownText, SignExtendedImmediates) {
    struct Case {
        ShownCase shown;
        int64_t immediate;
    };
    const Case cases[] = {
        {{"83 EC 80", 32, M, "sub esp , FFFFFF80h"}, -128},
        {{"83 EC 80", 32, A, "subl $FFFFFF80h , %esp"}, -128},
        {{"83 EC 80", 32, M | OPTION_PREFIXED_NUMBERS, "sub esp , 0xFFFFFF80"}, -128},
        {{"83 C0 05", 32, M, "add eax , 05h"}, 5},
        {{"83 7D 08 FF", 32, N, "cmp dword [ebp+08h] , FFFFFFFFh"}, -1},
        {{"66 83 C0 80", 32, N, "add ax , FF80h"}, -128},
        {{"48 83 C0 80", 64, M, "add rax , FFFFFFFFFFFFFF80h"}, -128},
        {{"48 83 C0 80", 64, A, "addq $FFFFFFFFFFFFFF80h , %rax"}, -128},
        {{"48 C7 C0 FF FF FF FF", 64, M, "mov rax , FFFFFFFFFFFFFFFFh"}, -1},
        {{"48 C7 C0 FF FF FF 7F", 64, M, "mov rax , 7FFFFFFFh"}, 0x7FFFFFFF},
        {{"48 81 00 00 00 00 80", 64, G, "add q [rax] , FFFFFFFF80000000h"}, -0x80000000ll},
        {{"48 0D 00 00 00 80", 64, M, "or rax , FFFFFFFF80000000h"}, -0x80000000ll},
        {{"48 A9 FF FF FF FF", 64, M, "test rax , FFFFFFFFFFFFFFFFh"}, -1},
        {{"48 F7 C1 FF FF FF FF", 64, M, "test rcx , FFFFFFFFFFFFFFFFh"}, -1},
        {{"6B C0 FF", 32, M, "imul eax , eax , FFFFFFFFh"}, -1},
        {{"66 6B C0 FF", 32, A, "imulw $FFFFh , %ax , %ax"}, -1},
        {{"48 69 C0 00 00 00 80", 64, M, "imul rax , rax , FFFFFFFF80000000h"}, -0x80000000ll},
        {{"6A 80", 32, M, "push FFFFFF80h"}, -128},
        {{"66 6A 80", 32, M, "push FF80h"}, -128},
        {{"6A 80", 64, M, "push FFFFFFFFFFFFFF80h"}, -128},
        {{"68 00 00 00 80", 64, M, "push FFFFFFFF80000000h"}, -0x80000000ll},
        // Not extended by the processor.
        {{"68 00 00 00 80", 32, M, "push 80000000h"}, 0x80000000},
        {{"69 C0 00 00 00 80", 32, M, "imul eax , eax , 80000000h"}, 0x80000000},
        {{"81 C0 FF FF FF FF", 32, M, "add eax , FFFFFFFFh"}, 0xFFFFFFFF},
        {{"66 81 C0 FF FF", 32, M, "add ax , FFFFh"}, 0xFFFF},
        {{"80 C0 FF", 32, M, "add al , FFh"}, 0xFF},
        {{"C1 E0 FF", 32, M, "shl eax , FFh"}, 0xFF},
        {{"C6 00 FF", 32, M, "mov byte ptr [eax] , FFh"}, 0xFF},
        {{"B0 FF", 32, M, "mov al , FFh"}, 0xFF},
        {{"C2 FF FF", 32, M, "retn FFFFh"}, 0xFFFF},
    };
    for (const Case& c : cases) {
        auto d = decode_case(c.shown);
        EXPECT_EQ(d.text(), c.shown.text) << c.shown.bytes;
        EXPECT_EQ(+d.record.instruction.immediate, c.immediate) << c.shown.bytes;
    }
}

// The instruction pointer wraps at 32 bits in 32-bit mode; 64-bit targets are written whole.
TEST(ShownText, BranchTargets) {
    struct Case {
        ShownCase shown;
        uint64_t target;
    };
    const Case cases[] = {
        {{"EB 80", 32, M, "jmp FFFFFF92h", 0x10}, 0xFFFFFF92},
        {{"EB 80", 32, A, "jmp $FFFFFF92h", 0x10}, 0xFFFFFF92},
        {{"E2 80", 32, N, "loop FFFFFF92h", 0x10}, 0xFFFFFF92},
        {{"0F 84 00 FF FF FF", 32, M, "je FFFFFF16h", 0x10}, 0xFFFFFF16},
        {{"E8 20 00 00 00", 32, M, "call 00000015h", 0xFFFFFFF0}, 0x15},
        {{"EB 80", 64, M, "jmp FFFFFFFFFFFFFF92h", 0x10}, 0xFFFFFFFFFFFFFF92},
        {{"0F 84 00 00 00 00", 64, M, "je FFFFFFFF00000006h", 0xFFFFFFFF00000000},
         0xFFFFFFFF00000006},
        {{"0F 84 00 00 00 00", 64, A, "je $FFFFFFFF00000006h", 0xFFFFFFFF00000000},
         0xFFFFFFFF00000006},
        {{"E9 00 00 00 00", 64, N, "jmp FFFFFFFF00000005h", 0xFFFFFFFF00000000},
         0xFFFFFFFF00000005},
    };
    for (const Case& c : cases) {
        auto d = decode_case(c.shown);
        EXPECT_EQ(d.text(), c.shown.text) << c.shown.bytes;
        EXPECT_EQ(uint64_t{d.record.instruction.target_address}, c.target) << c.shown.bytes;
    }
}

TEST(Segments, OverridesByBaseRegister) {
    struct Case {
        size_t prefix;  // offset of the override byte in PrefixRecord
        uint32_t base;
        uint32_t segment;
        uint8_t state_after;
    };
    const Case cases[] = {
        {offsetof(PrefixRecord, es), REG5, SEG_ES, PREFIX_NOT_USED},
        {offsetof(PrefixRecord, cs), REG4, SEG_CS, PREFIX_NOT_USED},
        {offsetof(PrefixRecord, ss), REG5, SEG_SS, PREFIX_NOT_USED},
        {offsetof(PrefixRecord, ds), REG5, SEG_DS, PREFIX_NOT_USED},
        {offsetof(PrefixRecord, gs), REG0, SEG_GS, PREFIX_IN_USE},
        {offsetof(PrefixRecord, cs), REG0, SEG_CS, PREFIX_IN_USE},
        {0, REG5, SEG_SS, PREFIX_ABSENT},
        {0, REG0, SEG_DS, PREFIX_ABSENT},
    };
    for (const Case& c : cases) {
        Built b;
        set_operand(b.record.operand1, "x", OPERAND_MEMORY);
        b.record.operand1.memory.base = c.base;
        auto* bytes = reinterpret_cast<uint8_t*>(&b.record.prefixes);
        if (c.prefix != 0) {
            bytes[c.prefix] = PREFIX_IN_USE;
            b.record.prefixes.count = 1;  // as the prefix step counts it
        }
        finish(b, SYNTAX_MASM);
        EXPECT_EQ(b.record.operand1.segment, c.segment) << c.prefix;
        if (c.prefix != 0) {
            EXPECT_EQ(bytes[c.prefix], c.state_after) << c.prefix;
        }
    }
}

TEST(Segments, OverrideOrderAndSecondOperand) {
    Built b;
    b.record.prefixes.ds = PREFIX_IN_USE;
    b.record.prefixes.gs = PREFIX_IN_USE;
    b.record.prefixes.count = 2;
    set_operand(b.record.operand1, "x", OPERAND_MEMORY);
    b.record.operand1.memory.base = REG4;
    set_operand(b.record.operand2, "y", OPERAND_MEMORY);
    b.record.operand2.memory.base = REG0;
    set_operand(b.record.operand3, "z", OPERAND_MEMORY);
    finish(b, SYNTAX_MASM);
    // gs wins over ds for the first operand and is used up; ds then serves the second.
    EXPECT_EQ(b.record.operand1.segment, SEG_GS);
    EXPECT_EQ(b.record.prefixes.gs, PREFIX_NOT_USED);
    EXPECT_EQ(b.record.operand2.segment, SEG_DS);
    EXPECT_EQ(b.record.prefixes.ds, PREFIX_IN_USE);
    EXPECT_EQ(b.record.operand3.segment, 0u);
}

// A push or pop of memory: the override belongs to the printed operand, not to the stack slot.
TEST(Segments, StackSlotTakesNoOverride) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool push;  // the slot is operand 1 of a push and operand 2 of a pop
        const char* text;
        uint32_t operand_segment;
        uint8_t es_after;
    };
    const Case cases[] = {
        {{0x26, 0xFF, 0x30}, true, "push dword ptr es:[eax]", SEG_ES, PREFIX_IN_USE},
        {{0x26, 0x8F, 0x00}, false, "pop dword ptr es:[eax]", SEG_ES, PREFIX_IN_USE},
        {{0x26, 0xFF, 0x75, 0x08}, true, "push dword ptr es:[ebp+08h]", SEG_ES, PREFIX_NOT_USED},
        {{0xFF, 0x30}, true, "push dword ptr ds:[eax]", SEG_DS, PREFIX_ABSENT},
    };
    for (const Case& c : cases) {
        auto d = vorlane_test::decode(vorlane_test::DecodeInput{c.bytes, 32, OPTION_SHOW_SEGMENTS});
        const OperandRecord& slot = c.push ? d.record.operand1 : d.record.operand2;
        const OperandRecord& operand = c.push ? d.record.operand2 : d.record.operand1;
        EXPECT_EQ(d.text(), c.text);
        EXPECT_EQ(slot.segment, SEG_SS) << c.text;
        EXPECT_EQ(operand.segment, c.operand_segment) << c.text;
        EXPECT_EQ(d.record.prefixes.es, c.es_after) << c.text;
    }
}

TEST(Segments, StringInstructions) {
    Built movs;
    movs.record.instruction.category = SET_GENERAL | KIND_STRING;
    movs.record.prefixes.cs = PREFIX_IN_USE;
    movs.record.prefixes.es = PREFIX_IN_USE;
    movs.record.operand1.kind = OPERAND_MEMORY;
    movs.record.operand1.memory.base = REG7;
    movs.record.operand2.kind = OPERAND_MEMORY;
    movs.record.operand2.memory.base = REG6;
    finish(movs, SYNTAX_MASM);
    EXPECT_EQ(movs.record.operand1.segment, SEG_ES);
    EXPECT_EQ(movs.record.operand2.segment, SEG_CS);
    EXPECT_EQ(movs.record.prefixes.cs, PREFIX_IN_USE);

    Built scas;
    scas.record.instruction.category = SET_GENERAL | KIND_STRING;
    scas.record.prefixes.cs = PREFIX_IN_USE;
    scas.record.operand1.kind = kRegister | REG0;
    scas.record.operand2.kind = OPERAND_MEMORY;
    scas.record.operand2.memory.base = REG7;
    finish(scas, SYNTAX_MASM);
    EXPECT_EQ(scas.record.operand1.segment, SEG_ES);  // the register operand carries a code too
    EXPECT_EQ(scas.record.operand2.segment, SEG_ES);
}

TEST(Segments, LockNeedsAMemoryDestination) {
    Built reg;
    reg.record.prefixes.lock = PREFIX_IN_USE;
    reg.record.operand1.kind = kRegister | REG0;
    finish(reg, SYNTAX_MASM);
    EXPECT_EQ(reg.record.prefixes.lock, PREFIX_NOT_USED);

    Built mem;
    mem.record.prefixes.lock = PREFIX_IN_USE;
    mem.record.operand1.kind = OPERAND_MEMORY;
    finish(mem, SYNTAX_MASM);
    EXPECT_EQ(mem.record.prefixes.lock, PREFIX_IN_USE);
}

TEST(FormatNumber, WidthsAndStyles) {
    struct Case {
        NumberFormat format;
        uint64_t value;
        bool prefixed;
        const char* text;
    };
    const Case cases[] = {
        {NumberFormat::Hex2, 0xFF, false, "FFh"},
        {NumberFormat::Hex2, 5, true, "0x05"},
        {NumberFormat::Hex2, 0x123, false, "123h"},  // wider values are not cut
        {NumberFormat::Hex4, 0x12, false, "0012h"},
        {NumberFormat::Hex4, 0xBEEF, true, "0xBEEF"},
        {NumberFormat::Hex4, 0x12345, false, "12345h"},  // wider values are not cut
        {NumberFormat::Hex8, 0x401000, false, "00401000h"},
        {NumberFormat::Hex8, 0xDEADBEEF, true, "0xDEADBEEF"},
        {NumberFormat::Hex8, 0x1FFFFFFFFull, false, "FFFFFFFFh"},  // the low 32 bits
        {NumberFormat::Hex64, 0x140001017ull, false, "140001017h"},
        {NumberFormat::Hex64, 0, true, "0x0"},
        {NumberFormat::Hex64, ~0ull, false, "FFFFFFFFFFFFFFFFh"},
    };
    for (const Case& c : cases) {
        DecoderState s{};
        s.prefixed_numbers = c.prefixed ? OPTION_PREFIXED_NUMBERS : 0;
        char out[32];
        std::memset(out, '#', sizeof out);
        int n = vorlane::format_number(s, out, c.format, c.value);
        EXPECT_STREQ(out, c.text);
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.text)));
        // Nothing is written past the terminating zero: a text may be followed by another.
        for (size_t i = static_cast<size_t>(n) + 1; i < sizeof out; ++i) {
            EXPECT_EQ(out[i], '#') << c.text << " at " << i;
        }
    }
}

TEST(Flags, RowsAreCopiedWholeAndUnknownRowsIgnored) {
    InstructionRecord r{};
    DecoderState s{};
    s.record = &r;
    vorlane::set_flag_effects(s, 5);
    const uint8_t add[12] = {2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(r.instruction.flags.effect, add, 12), 0);
    vorlane::set_flag_effects(s, 48);
    const uint8_t iret[12] = {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 1, 0, 0};
    EXPECT_EQ(std::memcmp(r.instruction.flags.effect, iret, 12), 0);
    vorlane::set_flag_effects(s, 114);
    EXPECT_EQ(r.instruction.flags.effect[EFLAG_PF], FLAG_RESET);
    vorlane::set_flag_effects(s, 115);
    EXPECT_EQ(r.instruction.flags.effect[EFLAG_PF], FLAG_RESET);
}

}  // namespace
