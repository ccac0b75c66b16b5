// Number formatting, the segment step and the text builders, on records filled directly.
#include <gtest/gtest.h>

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
    DecoderState state;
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
        if (c.prefix != 0) bytes[c.prefix] = PREFIX_IN_USE;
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
        {NumberFormat::Hex8, 0x401000, false, "00401000h"},
        {NumberFormat::Hex8, 0x1FFFFFFFFull, false, "FFFFFFFFh"},  // the low 32 bits
        {NumberFormat::Hex64, 0x140001017ull, false, "140001017h"},
        {NumberFormat::Hex64, 0, true, "0x0"},
        {NumberFormat::Hex64, ~0ull, false, "FFFFFFFFFFFFFFFFh"},
    };
    for (const Case& c : cases) {
        DecoderState s;
        s.prefixed_numbers = c.prefixed ? OPTION_PREFIXED_NUMBERS : 0;
        char out[32];
        int n = vorlane::format_number(s, out, c.format, c.value);
        EXPECT_STREQ(out, c.text);
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.text)));
    }
}

TEST(Flags, RowsAreCopiedWholeAndUnknownRowsIgnored) {
    InstructionRecord r{};
    DecoderState s;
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
