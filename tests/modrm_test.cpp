// ModRM, SIB and memory operands, and the register operands they name, through
// decode_instruction on guarded bytes and, for the bytes a cut-off address still needs,
// vorlane_decode.
#include <gtest/gtest.h>

#include <cstring>

#include "decode_helpers.h"

namespace {

using vorlane_test::Decoded;
using vorlane_test::DecodeInput;
using vorlane_test::hex_bytes;

Decoded run(const std::string& hex, uint32_t architecture = 32, uint32_t options = SYNTAX_MASM,
            int32_t limit = 0) {
    return vorlane_test::decode(DecodeInput{hex_bytes(hex), architecture, options,
                                            architecture == 64 ? 0x140001000u : 0x401000u, limit});
}

// mov r32, r/m32 (8B) with each addressing form: the memory operand is operand 2.
struct MemoryCase {
    const char* hex;  // prefixes, opcode, ModRM and what follows
    uint32_t architecture;
    const char* intel;
    const char* att;
    uint32_t base, index, scale;
    int64_t displacement;
};

TEST(Modrm, MemoryForms) {
    const MemoryCase cases[] = {
        {"8B 00", 32, "eax", "(%eax)", REG0, 0, 0, 0},
        {"8B 04 24", 32, "esp", "(%esp)", REG4, 0, 1, 0},
        {"8B 44 24 FC", 32, "esp-04h", "-04h(%esp)", REG4, 0, 1, -4},
        {"8B 04 25 00 10 40 00", 32, "00401000h", "00401000h", 0, 0, 1, 0x401000},
        {"8B 04 8D 00 10 40 00", 32, "00401000h+ecx*4", "00401000h(,%ecx,4)", 0, REG1, 4, 0x401000},
        {"8B 44 45 10", 32, "ebp+eax*2+10h", "10h(%ebp,%eax,2)", REG5, REG0, 2, 0x10},
        {"8B 04 88", 32, "eax+ecx*4", "(%eax,%ecx,4)", REG0, REG1, 4, 0},
        {"8B 04 E0", 32, "eax", "(%eax)", REG0, 0, 0, 0},  // index 4 without REX.X, scale 8: none
        {"8B 45 00", 32, "ebp+00h", "00h(%ebp)", REG5, 0, 0, 0},
        {"8B 58 80", 32, "eax-80h", "-80h(%eax)", REG0, 0, 0, -128},
        {"8B 81 00 FF FF FF", 32, "ecx-00000100h", "-00000100h(%ecx)", REG1, 0, 0, -256},
        {"8B 05 00 10 40 00", 32, "00401000h", "00401000h", 0, 0, 0, 0x401000},
        {"8B 05 F0 FF FF FF", 32, "FFFFFFF0h", "FFFFFFF0h", 0, 0, 0, -16},
        {"4A 8B 04 20", 64, "rax+r12", "(%rax,%r12)", REG0, REG12, 1, 0},
        {"41 8B 45 08", 64, "r13+08h", "08h(%r13)", REG13, 0, 0, 8},
        {"4B 8B 44 E3 F8", 64, "r11+r12*8-08h", "-08h(%r11,%r12,8)", REG11, REG12, 8, -8},
        {"41 8B 04 25 00 10 00 00", 64, "00001000h", "00001000h", 0, 0, 1,
         0x1000},  // no base, even with REX.B
        {"67 8B 00", 64, "eax", "(%eax)", REG0, 0, 0, 0},
        {"67 41 8B 00", 64, "r8d", "(%r8d)", REG8, 0, 0, 0},
        {"67 8B 00", 32, "bx+si", "(%bx+si)", 0, 0, 0, 0},
        {"67 8B 46 FE", 32, "bp-02h", "-02h(%bp)", REG5, 0, 0, -2},
        {"67 8B 87 34 12", 32, "bx+00001234h", "00001234h(%bx)", REG3, 0, 0, 0x1234},
        {"67 8B 06 34 12", 32, "1234h", "1234h", 0, 0, 0, 0x1234},
        {"67 8B 84 00 80", 32, "si-00008000h", "-00008000h(%si)", REG6, 0, 0, -0x8000},
    };
    for (const MemoryCase& c : cases) {
        for (uint32_t syntax : {SYNTAX_MASM, SYNTAX_ATT}) {
            Decoded d = run(c.hex, c.architecture, syntax);
            const OperandRecord& op = d.record.operand2;
            SCOPED_TRACE(c.hex);
            EXPECT_EQ(d.result, static_cast<int32_t>(hex_bytes(c.hex).size()));
            EXPECT_STREQ(op.text, syntax == SYNTAX_ATT ? c.att : c.intel);
            EXPECT_EQ(op.kind, OPERAND_MEMORY);
            EXPECT_EQ(op.memory.base, c.base);
            EXPECT_EQ(op.memory.index, c.index);
            EXPECT_EQ(op.memory.scale, c.scale);
            EXPECT_EQ(+op.memory.displacement, c.displacement);
        }
    }
}

// A byte displacement's sign and digits in each syntax and number style, at the ends of its
// range: Intel always writes the sign, AT&T only a minus, both with "h" or "0x".
TEST(Modrm, ByteDisplacementInEveryNumberStyle) {
    struct Case {
        const char* hex;
        uint32_t options;
        const char* text;
    };
    const Case cases[] = {
        {"8B 58 80", SYNTAX_MASM | OPTION_PREFIXED_NUMBERS, "eax-0x80"},
        {"8B 58 80", SYNTAX_ATT | OPTION_PREFIXED_NUMBERS, "-0x80(%eax)"},
        {"8B 58 7F", SYNTAX_MASM, "eax+7Fh"},
        {"8B 58 7F", SYNTAX_MASM | OPTION_PREFIXED_NUMBERS, "eax+0x7F"},
        {"8B 58 7F", SYNTAX_ATT, "7Fh(%eax)"},
        {"8B 58 7F", SYNTAX_ATT | OPTION_PREFIXED_NUMBERS, "0x7F(%eax)"},
        {"8B 5C 24 FF", SYNTAX_MASM | OPTION_PREFIXED_NUMBERS, "esp-0x01"},
        {"8B 5C 24 00", SYNTAX_ATT | OPTION_PREFIXED_NUMBERS, "0x00(%esp)"},
        {"67 8B 47 C0", SYNTAX_MASM, "bx-40h"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(run(c.hex, 32, c.options).record.operand2.text, c.text) << c.hex;
    }
}

// The address of a RIP-relative operand counts from the end of the whole instruction.
TEST(Modrm, RipRelativeCountsTheWholeInstruction) {
    Decoded d = run("48 8B 05 10 00 00 00", 64);
    EXPECT_EQ(d.result, 7);
    EXPECT_STREQ(d.record.operand2.text, "140001017h");
    EXPECT_EQ(+d.record.operand2.memory.displacement, 0x10);
    EXPECT_EQ(d.record.operand2.memory.base, 0u);
}

// General registers from the reg and r/m fields: REX makes spl..dil of the byte registers
// 4-7 and adds r8-r15; the operand size picks the width.
TEST(Modrm, RegisterForms) {
    constexpr uint32_t G = OPERAND_REGISTER | REGCLASS_GENERAL;
    struct Case {
        const char* hex;
        uint32_t architecture;
        uint32_t size;
        const char* op1;
        uint32_t kind1;
        const char* op2;
        uint32_t kind2;
    };
    const Case cases[] = {
        {"88 E0", 32, 8, "al", G | REG0, "ah", G | REG0},
        {"40 88 E0", 64, 8, "al", G | REG0, "spl", G | REG4},
        {"41 88 E0", 64, 8, "r8L", G | REG8, "spl", G | REG4},
        {"44 88 FF", 64, 8, "dil", G | REG7, "r15L", G | REG15},
        {"88 FE", 32, 8, "dh", G | REG2, "bh", G | REG3},
        {"89 C8", 32, 32, "eax", G | REG0, "ecx", G | REG1},
        {"66 89 C8", 32, 16, "ax", G | REG0, "cx", G | REG1},
        {"4D 89 C8", 64, 64, "r8", G | REG8, "r9", G | REG9},
        {"4C 8B C0", 64, 64, "r8", G | REG8, "rax", G | REG0},  // 8B: reg first
    };
    for (const Case& c : cases) {
        Decoded d = run(c.hex, c.architecture);
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(d.text(), std::string("mov ") + c.op1 + " , " + c.op2);  // no size keyword
        EXPECT_STREQ(d.record.operand1.text, c.op1);
        EXPECT_EQ(d.record.operand1.kind, c.kind1);
        EXPECT_EQ(d.record.operand1.size, c.size);
        EXPECT_STREQ(d.record.operand2.text, c.op2);
        EXPECT_EQ(d.record.operand2.kind, c.kind2);
        EXPECT_EQ(d.record.operand2.size, c.size);
    }
}

// The other register classes the ModRM fields name: MMX (REX ignored), XMM, segment, control
// and debug registers.
TEST(Modrm, RegisterClasses) {
    struct Case {
        const char* hex;
        uint32_t architecture;
        uint32_t syntax;
        const char* op1;
        const char* op2;
        int special;  // the operand of the class: 1 or 2
        uint32_t kind;
        uint32_t size;
    };
    const Case cases[] = {
        {"4D 0F 6F C0", 64, SYNTAX_MASM, "mm0", "mm0", 1, OPERAND_REGISTER | REGCLASS_MMX | REG0,
         64},
        {"66 4D 0F 6F FF", 64, SYNTAX_MASM, "xmm15", "xmm15", 2,
         OPERAND_REGISTER | REGCLASS_XMM | REG15, 128},
        {"8C E8", 32, SYNTAX_MASM, "ax", "gs", 2, OPERAND_REGISTER | REGCLASS_SEGMENT | REG5, 16},
        {"44 0F 20 C0", 64, SYNTAX_MASM, "rax", "cr8", 2,
         OPERAND_REGISTER | REGCLASS_CONTROL | REG8, 32},
        {"0F 23 F8", 64, SYNTAX_MASM, "dr7", "rax", 1, OPERAND_REGISTER | REGCLASS_DEBUG | REG7,
         32},
        {"0F 23 F8", 64, SYNTAX_ATT, "db7", "rax", 1, OPERAND_REGISTER | REGCLASS_DEBUG | REG7, 32},
    };
    for (const Case& c : cases) {
        Decoded d = run(c.hex, c.architecture, c.syntax);
        SCOPED_TRACE(c.hex);
        EXPECT_STREQ(d.record.operand1.text, c.op1);
        EXPECT_STREQ(d.record.operand2.text, c.op2);
        const OperandRecord& special = c.special == 1 ? d.record.operand1 : d.record.operand2;
        EXPECT_EQ(special.kind, c.kind);
        EXPECT_EQ(special.size, c.size);
    }
    // Segment registers 6 and 7 do not exist.
    for (const char* hex : {"8C F0", "8C F8", "8E F0"}) EXPECT_EQ(run(hex).result, -1) << hex;
}

// Every ModRM, SIB and displacement byte is confirmed before it is read: cut each encoding at
// every length and let the guard page catch an overread. With only the opcode left, the
// operands have nothing to show.
TEST(Modrm, NoByteAtTheLimitIsRead) {
    const char* encodings[] = {"8B 04 8D 00 10 40 00", "8B 44 45 10",         "8B 81 00 FF FF FF",
                               "8B 05 00 10 40 00",    "67 8B 87 34 12",      "67 8B 06 34 12",
                               "4A 8B 04 20",          "8B 04 25 00 10 40 00"};
    for (const char* hex : encodings) {
        const std::vector<uint8_t> full = hex_bytes(hex);
        const size_t opcode_end = std::string(hex).find("8B") / 3 + 1;
        for (size_t cut = opcode_end; cut < full.size(); ++cut) {
            const std::vector<uint8_t> partial(full.begin(), full.begin() + cut);
            Decoded d =
                vorlane_test::decode(DecodeInput{partial, hex[0] == '4' ? 64u : 32u, SYNTAX_MASM});
            SCOPED_TRACE(vorlane_test::spaced_hex(partial));
            EXPECT_EQ(d.result, static_cast<int32_t>(cut));
            if (cut == opcode_end) {  // the ModRM byte at the limit
                EXPECT_EQ(d.record.operand1.kind, 0u);
                EXPECT_STREQ(d.record.operand1.text, "");
                EXPECT_STREQ(d.record.operand2.text, "");
            }
        }
    }
}

// A cut-off address still counts all its bytes once they are known, so the immediate behind it
// is never taken from the address bytes.
TEST(Modrm, CutOffAddressesCountTheirWholeEncoding) {
    struct Case {
        const char* hex;
        uint32_t needed;  // 0: the bytes read do not fix the length yet
    };
    const Case cases[] = {{"8B 05 00 10", 6}, {"8B 04", 0},    {"8B 04 25 00", 7},
                          {"8B 44 24", 4},    {"8B 80 00", 6}, {"67 8B 06 34", 5}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = hex_bytes(c.hex);
        vorlane_instruction insn;
        std::memset(&insn, 0, sizeof insn);
        insn.size = sizeof insn;
        EXPECT_EQ(vorlane_decode(bytes.data(), bytes.size(), 0x401000, 32, &insn),
                  VORLANE_STATUS_NEED_MORE)
            << c.hex;
        EXPECT_EQ(insn.needed, c.needed) << c.hex;
        EXPECT_EQ(run(c.hex).record.operand2.kind, OPERAND_MEMORY) << c.hex;
    }
    Decoded imm = run("C6 05 00 10 40");
    EXPECT_EQ(imm.result, 5);
    EXPECT_STREQ(imm.record.operand2.text, "");
    EXPECT_EQ(+imm.record.instruction.immediate, 0);
}

// ---- Operand forms: which operand is memory, its size keyword, the immediate -----------------

TEST(Forms, OperandsSizesAndLength) {
    struct Case {
        const char* hex;
        uint32_t architecture;
        const char* text;  // MASM
        int32_t length;
        int64_t immediate;
    };
    const Case cases[] = {
        {"00 C8", 32, "add al , cl", 2, 0},                                           // Eb, Gb
        {"8A 00", 32, "mov al , byte ptr [eax]", 2, 0},                               // Gb, Eb
        {"48 03 04 24", 64, "add rax , qword ptr [rsp]", 4, 0},                       // Gv, Ev
        {"66 01 D8", 32, "add ax , bx", 3, 0},                                        // Ev, Gv
        {"81 00 78 56 34 12", 32, "add dword ptr [eax] , 12345678h", 6, 0x12345678},  // Ev, Iz
        {"66 81 00 34 12", 32, "add word ptr [eax] , 1234h", 5, 0x1234},
        {"48 81 00 FF FF FF FF", 64, "add qword ptr [rax] , FFFFFFFFFFFFFFFFh", 7, -1},
        {"48 81 00 FF FF FF 7F", 64, "add qword ptr [rax] , 7FFFFFFFh", 7, 0x7FFFFFFF},
        {"83 C0 FF", 32, "add eax , FFFFFFFFh", 3, -1},  // Ev, Ib sign-extended
        {"66 83 C0 80", 32, "add ax , FF80h", 4, -128},
        {"48 83 C0 80", 64, "add rax , FFFFFFFFFFFFFF80h", 4, -128},
        {"83 C0 7F", 32, "add eax , 7Fh", 3, 0x7F},
        {"C1 E0 FF", 32, "shl eax , FFh", 3, 0xFF},  // a shift count: not extended
        {"48 83 00 01", 64, "add qword ptr [rax] , 01h", 4, 1},
        {"C6 00 05", 32, "mov byte ptr [eax] , 05h", 3, 5},  // Eb, Ib
        {"0F B6 C1", 32, "movzx eax , cl", 3, 0},            // Gv, Eb
        {"66 0F B6 C1", 32, "movzx ax , cl", 4, 0},
        {"0F B7 C1", 32, "movzx eax , cx", 3, 0},  // Gv, Ew
        {"0F B7 01", 32, "movzx eax , word ptr [ecx]", 3, 0},
        {"F7 D8", 32, "neg eax", 2, 0},                                // Ev
        {"FE 00", 32, "inc byte ptr [eax]", 2, 0},                     // Eb
        {"04 7F", 32, "add al , 7Fh", 2, 0x7F},                        // AL, Ib
        {"05 78 56 34 12", 32, "add eax , 12345678h", 5, 0x12345678},  // rAX, Iz
        {"66 05 34 12", 32, "add ax , 00001234h", 4, 0x1234},
        {"05 00 00 00 80", 32, "add eax , 80000000h", 5,
         static_cast<int64_t>(0xFFFFFFFF80000000ull)},
        {"41 05 01 00 00 00", 64, "add eax , 00000001h", 6, 1},  // REX.B: still eax
        {"48 05 01 00 00 00", 64, "add rax , 00000001h", 6, 1},
        {"48 05 00 00 00 80", 64, "add rax , FFFFFFFF80000000h", 6,
         static_cast<int64_t>(0xFFFFFFFF80000000ull)},
        {"41 04 01", 64, "add al , 01h", 3, 1},
    };
    for (const Case& c : cases) {
        Decoded d = run(c.hex, c.architecture);
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(d.text(), c.text);
        EXPECT_EQ(d.result, c.length);
        EXPECT_EQ(+d.record.instruction.immediate, c.immediate);
    }
}

TEST(Forms, AccumulatorKindsAndSizes) {
    Decoded rex = run("41 05 01 00 00 00", 64);
    EXPECT_EQ(rex.record.operand1.kind,
              OPERAND_REGISTER | REGCLASS_GENERAL | REG0);  // REX.B renames only
    EXPECT_EQ(rex.record.operand1.size, 32u);
    EXPECT_EQ(rex.record.operand2.kind, OPERAND_CONSTANT | CONSTANT_ABSOLUTE);
    EXPECT_EQ(rex.record.operand2.size, 32u);

    EXPECT_EQ(run("66 81 00 34 12").record.operand2.size, 16u);
}

TEST(Forms, ImmediatePastTheLimit) {
    // What could be read is taken; the immediate has no text.
    Decoded ib = run("83 C0");
    EXPECT_EQ(ib.result, 2);
    EXPECT_STREQ(ib.record.operand2.text, "");
    EXPECT_EQ(ib.record.operand2.kind, OPERAND_CONSTANT | CONSTANT_ABSOLUTE);

    Decoded iz = run("81 00 78 56 34");
    EXPECT_EQ(iz.result, 5);
    EXPECT_STREQ(iz.record.operand2.text, "");
    EXPECT_EQ(iz.record.operand2.kind, 0u);

    // The accumulator forms give up before taking anything.
    Decoded acc = run("05 78 56 34");
    EXPECT_EQ(acc.result, 0);
    EXPECT_STREQ(acc.record.operand1.text, "");
    EXPECT_EQ(acc.record.operand1.kind, OPERAND_REGISTER | REGCLASS_GENERAL | REG0);
}

// A branch target counts from the virtual address, or from the code's own address when that is
// 0; the instruction pointer is 32 bits wide outside 64-bit mode.
TEST(Forms, BranchTargets) {
    struct Case {
        const char* hex;
        uint32_t architecture;
        uint64_t virtual_address;
        uint64_t target;  // from the code address when virtual_address is 0
    };
    const Case cases[] = {
        {"E8 10 00 00 00", 32, 0x401000, 0x401015},
        {"E8 10 00 00 00", 64, 0, 0x15},
        {"EB FC", 32, 0x1000, 0xFFE},
        {"E9 1B 00 00 00", 64, 0xFFFFFFFFFFFFFFF0ull, 0x10},
        {"E9 1B 00 00 00", 32, 0xFFFFFFF0, 0x10},
        {"E9 1B 00 00 00", 64, 0xFFFFFFF0, 0x100000010ull},
    };
    for (const Case& c : cases) {
        Decoded d = vorlane_test::decode(
            DecodeInput{hex_bytes(c.hex), c.architecture, SYNTAX_MASM, c.virtual_address});
        const uint64_t origin = c.virtual_address == 0 ? uint64_t{d.record.code_address} : 0;
        EXPECT_EQ(uint64_t{d.record.instruction.target_address}, origin + c.target) << c.hex;
    }
}

}  // namespace
