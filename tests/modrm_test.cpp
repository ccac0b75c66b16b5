// ModRM, SIB and memory operands, and the operand forms, driven directly on guarded bytes.
#include <gtest/gtest.h>

#include "decode_helpers.h"
#include "decoder.h"
#include "forms.h"

namespace {

using vorlane::DecoderState;
using vorlane_test::GuardedBytes;
using vorlane_test::hex_bytes;

// A decoder state positioned on the last opcode byte after the given prefixes and escape, as the
// prefix and escape entries would leave it.
struct Operands {
    // A `limit` of 0 ends the code after the given bytes, so tests cut an encoding short simply by
    // passing fewer of them. A nonzero one counts from the first prefix byte.
    explicit Operands(const std::string& hex, uint32_t architecture = 32,
                      uint32_t syntax = SYNTAX_MASM, int32_t limit = 0)
        : bytes(hex_bytes(hex)), code(bytes) {
        s.record = &record;
        s.cursor = s.start_address = code.address();
        s.end_limit = s.cursor + (limit != 0 ? static_cast<uint64_t>(limit) : bytes.size());
        s.architecture = architecture;
        s.address_size = architecture == 64 ? 64 : 32;
        s.syntax = syntax;
        // Consumes prefixes up to the first byte that isn't one. The bytes 40 to 4F count as REX
        // only in 64-bit mode.
        for (size_t i = 0; i < bytes.size(); ++i) {
            uint8_t b = bytes[i];
            if (b == 0x67) {
                // Halving suits both modes: 64-bit code drops to 32-bit addresses, and 32-bit code
                // to 16-bit ones.
                s.address_size /= 2;
            } else if (b == 0x66) {
                s.operand_size = 16;
            } else if (architecture == 64 && (b & 0xF0) == 0x40) {
                s.rex_present = 1;
                // The low four bits are W, R, X and B: 4D is 0100 1101, so W, R and B are set and
                // X is clear.
                s.rex_w = (b >> 3) & 1;
                s.rex_r = (b >> 2) & 1;
                s.rex_x = (b >> 1) & 1;
                s.rex_b = b & 1;
                // Written after any earlier 66, so REX.W wins over the 16-bit operand size.
                if (s.rex_w) s.operand_size = 64;
            } else {
                break;
            }
            s.cursor += 1;
            record.prefixes.count += 1;
        }
        // Like the 0F escape entry: the handler starts on the byte after it.
        size_t at = s.cursor - s.start_address;
        // The bounds test keeps a lone 0F at the end from moving the cursor past the bytes.
        if (at + 1 < bytes.size() && bytes[at] == 0x0F) s.cursor += 1;
        // Taken after the prefixes and the 0F, so consumed() leaves them out: for "0F B6 C1" a
        // form that takes opcode and ModRM consumes 2.
        opcode_address = s.cursor;
    }
    uint64_t consumed() const { return s.cursor - opcode_address; }

    // Must stay declared before `code`, which is constructed from it, as members are initialized
    // in declaration order.
    std::vector<uint8_t> bytes;
    GuardedBytes code;
    // `s.record` points at this member, so a copied Operands would still have its state writing to
    // the original's record.
    InstructionRecord record{};
    DecoderState s{};
    uint64_t opcode_address = 0;
};

// One encoding with its address text in both syntaxes and the numeric fields, which must not
// depend on the syntax.
struct MemoryCase {
    const char* hex;  // prefixes, opcode, ModRM and what follows
    uint32_t architecture;
    const char* intel;
    const char* att;
    uint32_t base, index, scale;
    int64_t displacement;
    // Bytes that follow the ModRM byte as part of the address, that is SIB plus displacement,
    // without any immediate.
    uint32_t extra;
};

TEST(Modrm, MemoryForms) {
    // Take "8B 44 45 10": ModRM 44 has mod 1 and rm 4, so a SIB byte and a byte displacement
    // follow. SIB 45 means scale 2, index eax and base ebp, which gives ebp+eax*2+10h and 2 extra
    // bytes. Without a SIB byte the expected scale is 0. With one but no index, a scale of 1 is
    // still recorded, while the scale 8 row expects 0. The 16-bit pair bx+si appears only in the
    // text, with base and index left at 0.
    const MemoryCase cases[] = {
        {"8B 00", 32, "eax", "(%eax)", REG0, 0, 0, 0, 0},
        {"8B 04 24", 32, "esp", "(%esp)", REG4, 0, 1, 0, 1},
        {"8B 44 24 FC", 32, "esp-04h", "-04h(%esp)", REG4, 0, 1, -4, 2},
        {"8B 04 25 00 10 40 00", 32, "00401000h", "00401000h", 0, 0, 1, 0x401000, 5},
        {"8B 04 8D 00 10 40 00", 32, "00401000h+ecx*4", "00401000h(,%ecx,4)", 0, REG1, 4, 0x401000,
         5},
        {"8B 44 45 10", 32, "ebp+eax*2+10h", "10h(%ebp,%eax,2)", REG5, REG0, 2, 0x10, 2},
        {"8B 04 88", 32, "eax+ecx*4", "(%eax,%ecx,4)", REG0, REG1, 4, 0, 1},
        {"8B 04 E0", 32, "eax", "(%eax)", REG0, 0, 0, 0,
         1},  // index 4 without REX.X, scale 8: none
        {"8B 45 00", 32, "ebp+00h", "00h(%ebp)", REG5, 0, 0, 0, 1},
        {"8B 58 80", 32, "eax-80h", "-80h(%eax)", REG0, 0, 0, -128, 1},
        {"8B 81 00 FF FF FF", 32, "ecx-00000100h", "-00000100h(%ecx)", REG1, 0, 0, -256, 4},
        {"8B 05 00 10 40 00", 32, "00401000h", "00401000h", 0, 0, 0, 0x401000, 4},
        {"8B 05 F0 FF FF FF", 32, "FFFFFFF0h", "FFFFFFF0h", 0, 0, 0, -16, 4},
        {"4A 8B 04 20", 64, "rax+r12", "(%rax,%r12)", REG0, REG12, 1, 0, 1},
        {"41 8B 45 08", 64, "r13+08h", "08h(%r13)", REG13, 0, 0, 8, 1},
        {"4B 8B 44 E3 F8", 64, "r11+r12*8-08h", "-08h(%r11,%r12,8)", REG11, REG12, 8, -8, 2},
        {"41 8B 04 25 00 10 00 00", 64, "00001000h", "00001000h", 0, 0, 1, 0x1000,
         5},  // no base, even with REX.B
        {"67 8B 00", 64, "eax", "(%eax)", REG0, 0, 0, 0, 0},
        {"67 41 8B 00", 64, "r8d", "(%r8d)", REG8, 0, 0, 0, 0},
        {"67 8B 00", 32, "bx+si", "(%bx+si)", 0, 0, 0, 0, 0},
        {"67 8B 46 FE", 32, "bp-02h", "-02h(%bp)", REG5, 0, 0, -2, 1},
        {"67 8B 87 34 12", 32, "bx+00001234h", "00001234h(%bx)", REG3, 0, 0, 0x1234, 2},
        {"67 8B 06 34 12", 32, "1234h", "1234h", 0, 0, 0, 0x1234, 2},
        {"67 8B 84 00 80", 32, "si-00008000h", "-00008000h(%si)", REG6, 0, 0, -0x8000, 2},
    };
    for (const MemoryCase& c : cases) {
        for (uint32_t syntax : {SYNTAX_MASM, SYNTAX_ATT}) {
            // A fresh state for each pass, so that nothing left by one syntax can satisfy the
            // checks for the other.
            Operands o(c.hex, c.architecture, syntax);
            OperandRecord& op = o.record.operand2;
            vorlane::decode_rm_operand(o.s, op);
            SCOPED_TRACE(c.hex);
            EXPECT_STREQ(op.text, syntax == SYNTAX_ATT ? c.att : c.intel);
            EXPECT_EQ(op.kind, OPERAND_MEMORY);
            EXPECT_EQ(op.memory.base, c.base);
            EXPECT_EQ(op.memory.index, c.index);
            EXPECT_EQ(op.memory.scale, c.scale);
            // The unary plus makes a temporary, because EXPECT_EQ takes its arguments by reference
            // and would otherwise bind to the record's field itself.
            EXPECT_EQ(+op.memory.displacement, c.displacement);
            EXPECT_EQ(o.s.modrm_extra_length, c.extra);
            EXPECT_EQ(o.s.cursor, o.opcode_address);  // the operand decoders do not move
        }
    }
}

// A byte displacement's sign and digits in each syntax and number style, at the ends of its
// range: Intel always writes the sign, AT&T only a minus, both with "h" or "0x".
TEST(Modrm, ByteDisplacementInEveryNumberStyle) {
    struct Case {
        const char* hex;
        uint32_t syntax;
        uint32_t numbers;
        const char* text;
    };
    // The byte is signed and printed as sign and magnitude in two digits: 80 is -128 and gives
    // -80h, C0 is -64 and gives -40h, FF is -1 and gives 0x01 after the minus. Zero keeps both
    // digits too.
    const Case cases[] = {
        {"8B 58 80", SYNTAX_MASM, OPTION_PREFIXED_NUMBERS, "eax-0x80"},
        {"8B 58 80", SYNTAX_ATT, OPTION_PREFIXED_NUMBERS, "-0x80(%eax)"},
        {"8B 58 7F", SYNTAX_MASM, 0, "eax+7Fh"},
        {"8B 58 7F", SYNTAX_MASM, OPTION_PREFIXED_NUMBERS, "eax+0x7F"},
        {"8B 58 7F", SYNTAX_ATT, 0, "7Fh(%eax)"},
        {"8B 58 7F", SYNTAX_ATT, OPTION_PREFIXED_NUMBERS, "0x7F(%eax)"},
        {"8B 5C 24 FF", SYNTAX_MASM, OPTION_PREFIXED_NUMBERS, "esp-0x01"},
        {"8B 5C 24 00", SYNTAX_ATT, OPTION_PREFIXED_NUMBERS, "0x00(%esp)"},
        {"67 8B 47 C0", SYNTAX_MASM, 0, "bx-40h"},
    };
    for (const Case& c : cases) {
        Operands o(c.hex, 32, c.syntax);
        // Set directly on the state, with 0 selecting the "h" suffix. It has to be in place before
        // the operand is decoded, since the text is written then.
        o.s.prefixed_numbers = c.numbers;
        vorlane::decode_rm_operand(o.s, o.record.operand2);
        EXPECT_STREQ(o.record.operand2.text, c.text) << c.hex;
    }
}

// ModRM 05 has mod 0 and rm 5. In 64-bit mode that is relative to the instruction pointer, whereas
// MemoryForms expects the same byte to be an absolute address in 32-bit mode.
TEST(Modrm, RipRelativeCountsTheWholeInstruction) {
    using vorlane_test::decode64;
    // The target is finished by the driver once the handler has moved over the instruction; drive
    // the whole decode once the handlers exist, here through the operand and the driver's rule.
    Operands o("48 8B 05 10 00 00 00", 64);
    vorlane::decode_rm_operand(o.s, o.record.operand2);
    // The operand is remembered here because its target depends on where the instruction ends,
    // which isn't known while the operand is being decoded.
    EXPECT_EQ(o.s.rip_operand, &o.record.operand2);
    // Still the raw displacement from the code bytes, with no address added.
    EXPECT_EQ(+o.record.operand2.memory.displacement, 0x10);
    EXPECT_EQ(o.record.operand2.memory.base, 0u);
    EXPECT_EQ(o.s.modrm_extra_length, 4u);
}

// One ModRM byte read twice: its rm field goes to operand1 and its reg field to operand2.
struct RegisterCase {
    const char* hex;
    uint32_t architecture;
    uint32_t operand_size;
    const char* rm;
    uint32_t rm_kind;
    const char* reg;
    uint32_t reg_kind;
};

TEST(Modrm, RegisterForms) {
    constexpr uint32_t G = OPERAND_REGISTER | REGCLASS_GENERAL;
    // In byte registers, numbers 4 to 7 depend on whether a REX prefix is present, even an empty
    // one. "88 E0" has reg 4 and gives ah, recorded as REG0, but "40 88 E0" gives spl, recorded as
    // REG4. Likewise "88 FE" gives dh and bh, recorded as REG2 and REG3. In "44 88 FF" both fields
    // are 7: rm is dil, and REX.R adds 8 to reg for r15L.
    const RegisterCase cases[] = {
        {"88 E0", 32, 8, "al", G | REG0, "ah", G | REG0},
        {"40 88 E0", 64, 8, "al", G | REG0, "spl", G | REG4},
        {"41 88 E0", 64, 8, "r8L", G | REG8, "spl", G | REG4},
        {"44 88 FF", 64, 8, "dil", G | REG7, "r15L", G | REG15},
        {"88 FE", 32, 8, "dh", G | REG2, "bh", G | REG3},
        {"89 C8", 32, 32, "eax", G | REG0, "ecx", G | REG1},
        {"66 89 C8", 32, 16, "ax", G | REG0, "cx", G | REG1},
        {"4D 89 C8", 64, 64, "r8", G | REG8, "r9", G | REG9},
        {"4C 8B C0", 64, 64, "rax", G | REG0, "r8", G | REG8},
    };
    for (const RegisterCase& c : cases) {
        Operands o(c.hex, c.architecture);
        // Operands derives the size from prefixes alone, but 88 is a byte instruction by its
        // opcode, so the size is supplied here.
        o.s.operand_size = c.operand_size;
        // Starts out nonzero so that the final check can tell clearing from never having been set.
        o.s.memory_size_code = MEMSIZE_DWORD;
        vorlane::decode_rm_operand(o.s, o.record.operand1);
        vorlane::decode_reg_operand(o.s, o.record.operand2);
        SCOPED_TRACE(c.hex);
        EXPECT_STREQ(o.record.operand1.text, c.rm);
        EXPECT_EQ(o.record.operand1.kind, c.rm_kind);
        EXPECT_EQ(o.record.operand1.size, c.operand_size);
        EXPECT_STREQ(o.record.operand2.text, c.reg);
        EXPECT_EQ(o.record.operand2.kind, c.reg_kind);
        EXPECT_EQ(o.s.memory_size_code, 0u);  // a register form clears it
    }
}

TEST(Modrm, RegisterClasses) {
    struct Case {
        const char* hex;
        // Selects which of the state's register class flags the case turns on.
        uint8_t DecoderState::*flag;
        uint32_t syntax;
        const char* rm;
        const char* reg;
        uint32_t reg_kind;
        uint32_t reg_size;
    };
    // The MMX and XMM flags change both operands, the other three only the reg one, with rm
    // staying eax. REX.R and REX.B don't extend MMX numbers, so "4D 0F 6F C0" is mm0 twice, while
    // XMM takes them: 7 + 8 gives xmm15. Segment number 6 names no register, so its text is
    // "seg?", yet the kind still carries REG6. Only the text of a debug register changes with the
    // syntax: dr7 or db7.
    const Case cases[] = {
        {"4D 0F 6F C0", &DecoderState::mmx_operands, SYNTAX_MASM, "mm0", "mm0",
         OPERAND_REGISTER | REGCLASS_MMX | REG0, 64},
        {"4D 0F 6F FF", &DecoderState::xmm_operands, SYNTAX_MASM, "xmm15", "xmm15",
         OPERAND_REGISTER | REGCLASS_XMM | REG15, 128},
        {"0F 8C E8", &DecoderState::segment_reg_operand, SYNTAX_MASM, "eax", "gs",
         OPERAND_REGISTER | REGCLASS_SEGMENT | REG5, 16},
        {"0F 8C F0", &DecoderState::segment_reg_operand, SYNTAX_MASM, "eax", "seg?",
         OPERAND_REGISTER | REGCLASS_SEGMENT | REG6, 16},
        {"44 0F 20 C0", &DecoderState::control_reg_operand, SYNTAX_MASM, "eax", "cr8",
         OPERAND_REGISTER | REGCLASS_CONTROL | REG8, 32},
        {"0F 23 F8", &DecoderState::debug_reg_operand, SYNTAX_MASM, "eax", "dr7",
         OPERAND_REGISTER | REGCLASS_DEBUG | REG7, 32},
        {"0F 23 F8", &DecoderState::debug_reg_operand, SYNTAX_ATT, "eax", "db7",
         OPERAND_REGISTER | REGCLASS_DEBUG | REG7, 32},
    };
    for (const Case& c : cases) {
        Operands o(c.hex, 64, c.syntax);
        // The dot binds tighter than `.*`, so this reads c.flag first and then sets that member of
        // o.s.
        o.s.*c.flag = 1;
        vorlane::decode_rm_operand(o.s, o.record.operand1);
        vorlane::decode_reg_operand(o.s, o.record.operand2);
        SCOPED_TRACE(c.hex);
        EXPECT_STREQ(o.record.operand1.text, c.rm);
        EXPECT_STREQ(o.record.operand2.text, c.reg);
        EXPECT_EQ(o.record.operand2.kind, c.reg_kind);
        EXPECT_EQ(o.record.operand2.size, c.reg_size);
    }
}

// Every ModRM, SIB and displacement byte is confirmed before it is read: cut each encoding at
// every length and let the guard page catch an overread.
TEST(Modrm, NoByteAtTheLimitIsRead) {
    const char* encodings[] = {"8B 04 8D 00 10 40 00", "8B 44 45 10",         "8B 81 00 FF FF FF",
                               "8B 05 00 10 40 00",    "67 8B 87 34 12",      "67 8B 06 34 12",
                               "4A 8B 04 20",          "8B 04 25 00 10 40 00"};
    for (const char* hex : encodings) {
        std::vector<uint8_t> full = hex_bytes(hex);
        // Stops short of the full length, since only cut encodings matter here. Most cuts have no
        // expectation of their own: a read past the end would hit the guard page and stop the
        // test.
        for (size_t cut = 1; cut < full.size(); ++cut) {
            // Each byte takes two digits and a space, and the last space is dropped: a cut of 3
            // keeps 8 characters, "8B 04 8D".
            std::string partial(hex, cut * 3 - 1);  // the first `cut` bytes of the encoding
            // Among these encodings only the one with a REX prefix starts with the digit 4, and it
            // needs 64-bit mode.
            Operands o(partial, hex[0] == '4' ? 64 : 32);
            // Nothing is left to decode when the cut removed the opcode: "67 8B 87 34 12" cut to 1
            // byte is just the prefix.
            if (o.opcode_address - o.s.start_address >= cut) continue;  // only prefixes left
            vorlane::decode_rm_operand(o.s, o.record.operand1);
            // Only the opcode byte remains, so the operand must stay untouched instead of being
            // half filled.
            if (cut - (o.opcode_address - o.s.start_address) == 1) {
                EXPECT_EQ(o.record.operand1.kind, 0u) << partial;  // ModRM byte at the limit
                EXPECT_STREQ(o.record.operand1.text, "");
            }
        }
    }
}

// A cut-off address still counts all its bytes, so the immediate behind it is never taken from
// the address bytes.
TEST(Modrm, CutOffAddressesCountTheirWholeEncoding) {
    struct Case {
        const char* hex;
        uint32_t extra;
    };
    // The count follows from the bytes that are present: "8B 04 25 00" has a SIB byte that calls
    // for a four-byte displacement, so it counts 5 although only 2 are there. In "8B 04" the SIB
    // byte itself is missing, so just that one is counted.
    const Case cases[] = {{"8B 05 00 10", 4}, {"8B 04", 1},    {"8B 04 25 00", 5},
                          {"8B 44 24", 2},    {"8B 80 00", 4}, {"67 8B 06 34", 2}};
    for (const Case& c : cases) {
        Operands o(c.hex);
        vorlane::decode_rm_operand(o.s, o.record.operand1);
        EXPECT_EQ(o.s.modrm_extra_length, c.extra) << c.hex;
        EXPECT_EQ(o.record.operand1.kind, OPERAND_MEMORY) << c.hex;
    }
    // Opcode, ModRM, four displacement bytes and one immediate make 7, but only 5 bytes exist. The
    // immediate would sit at offset 6, past the limit, so it must stay empty and not pick up the
    // 40 of the address.
    Operands imm("C6 05 00 10 40");
    vorlane::form_Eb_Ib(imm.s);
    EXPECT_STREQ(imm.record.operand2.text, "");
    EXPECT_EQ(+imm.record.instruction.immediate, 0);
    EXPECT_EQ(imm.consumed(), 7u);
}

// A form handler with the operands it must produce and the distance it must move the cursor.
struct FormCase {
    const char* hex;
    uint32_t architecture;
    void (*form)(DecoderState&);
    const char* op1;
    const char* op2;
    // 0 when no operand is in memory, which matters because the text of a memory operand is its
    // bare address and can look like a register.
    uint32_t memory_size_code;
    uint64_t consumed;  // from the opcode byte
    int64_t immediate;
};

TEST(Forms, OperandsSizesAndCursor) {
    using namespace vorlane;
    // In these rows the memory size code is 1 to 4 for byte to qword, plus 100 when memory is the
    // second operand, as in the Gv_Ev form. Immediates are sign-extended into the record and cut
    // to the operand size in the text: "66 83 C0 80" records -128 and prints FF80h. For "48 81 00
    // FF FF FF FF" the immediate stays four bytes wide, so 6 bytes are consumed after the REX
    // prefix and the value is -1. The accumulator form prints eight digits even for ax, where
    // Ev_Iz prints four.
    const FormCase cases[] = {
        {"00 C8", 32, form_Eb_Gb, "al", "cl", 0, 2, 0},
        {"8A 00", 32, form_Gb_Eb, "al", "eax", 101, 2, 0},
        {"48 03 04 24", 64, form_Gv_Ev, "rax", "rsp", 104, 3, 0},
        {"66 01 D8", 32, form_Ev_Gv, "ax", "bx", 0, 2, 0},
        {"81 00 78 56 34 12", 32, form_Ev_Iz, "eax", "12345678h", 3, 6, 0x12345678},
        {"66 81 00 34 12", 32, form_Ev_Iz, "eax", "1234h", 2, 4, 0x1234},
        {"48 81 00 FF FF FF FF", 64, form_Ev_Iz, "rax", "FFFFFFFFFFFFFFFFh", 4, 6, -1},
        {"48 81 00 FF FF FF 7F", 64, form_Ev_Iz, "rax", "7FFFFFFFh", 4, 6, 0x7FFFFFFF},
        {"83 C0 FF", 32, form_Ev_Ibs, "eax", "FFFFFFFFh", 0, 3, -1},
        {"66 83 C0 80", 32, form_Ev_Ibs, "ax", "FF80h", 0, 3, -128},
        {"48 83 C0 80", 64, form_Ev_Ibs, "rax", "FFFFFFFFFFFFFF80h", 0, 3, -128},
        {"83 C0 7F", 32, form_Ev_Ibs, "eax", "7Fh", 0, 3, 0x7F},
        {"C1 E0 FF", 32, form_Ev_Ib, "eax", "FFh", 0, 3, 0xFF},  // a shift count: not extended
        {"48 83 00 01", 64, form_Ev_Ib, "rax", "01h", 4, 3, 1},
        {"C6 00 05", 32, form_Eb_Ib, "eax", "05h", 1, 3, 5},
        {"0F B6 C1", 32, form_Gv_Eb, "eax", "cl", 0, 2, 0},
        {"66 0F B6 C1", 32, form_Gv_Eb, "ax", "cl", 0, 2, 0},
        {"0F B7 C1", 32, form_Gv_Ew, "eax", "cx", 0, 2, 0},
        {"0F B7 01", 32, form_Gv_Ew, "eax", "ecx", 102, 2, 0},
        {"F7 D8", 32, form_Ev, "eax", "", 0, 2, 0},
        {"FE 00", 32, form_Eb, "eax", "", 1, 2, 0},
        {"04 7F", 32, form_AL_Ib, "al", "7Fh", 0, 2, 0x7F},
        {"05 78 56 34 12", 32, form_rAX_Iz, "eax", "12345678h", 0, 5, 0x12345678},
        {"66 05 34 12", 32, form_rAX_Iz, "ax", "00001234h", 0, 3, 0x1234},
        {"05 00 00 00 80", 32, form_rAX_Iz, "eax", "80000000h", 0, 5,
         static_cast<int64_t>(0xFFFFFFFF80000000ull)},
        {"41 05 01 00 00 00", 64, form_rAX_Iz, "eax", "00000001h", 0, 5, 1},  // REX.B: still eax
        {"48 05 01 00 00 00", 64, form_rAX_Iz, "rax", "00000001h", 0, 5, 1},
        {"48 05 00 00 00 80", 64, form_rAX_Iz, "rax", "FFFFFFFF80000000h", 0, 5,
         static_cast<int64_t>(0xFFFFFFFF80000000ull)},
        {"41 04 01", 64, form_AL_Ib, "al", "01h", 0, 2, 1},
    };
    for (const FormCase& c : cases) {
        Operands o(c.hex, c.architecture);
        c.form(o.s);
        SCOPED_TRACE(c.hex);
        // Strip the text of the memory operands down to the address for comparison.
        EXPECT_STREQ(o.record.operand1.text, c.op1);
        EXPECT_STREQ(o.record.operand2.text, c.op2);
        EXPECT_EQ(o.s.memory_size_code, c.memory_size_code);
        EXPECT_EQ(o.consumed(), c.consumed);
        EXPECT_EQ(+o.record.instruction.immediate, c.immediate);
    }
}

TEST(Forms, AccumulatorKindsAndSizes) {
    // REX.B would turn a register in rm into r8d, but this form's accumulator is implied by the
    // opcode, so both its name and its kind stay with register 0.
    Operands rex("41 05 01 00 00 00", 64);
    vorlane::form_rAX_Iz(rex.s);
    EXPECT_EQ(rex.record.operand1.kind,
              OPERAND_REGISTER | REGCLASS_GENERAL | REG0);  // REX.B renames only
    EXPECT_EQ(rex.record.operand1.size, 32u);
    EXPECT_EQ(rex.record.operand2.kind, OPERAND_CONSTANT | CONSTANT_ABSOLUTE);
    EXPECT_EQ(rex.record.operand2.size, 32u);
    EXPECT_EQ(rex.s.immediate_size, 32u);

    // The 66 prefix shrinks the immediate along with the operand, so both sizes must read 16.
    Operands word("66 81 00 34 12");
    vorlane::form_Ev_Iz(word.s);
    EXPECT_EQ(word.record.operand2.size, 16u);
    EXPECT_EQ(word.s.immediate_size, 16u);
}

TEST(Forms, ImmediatePastTheLimit) {
    // The cursor still moves over the whole encoding; the immediate has no text.
    Operands ib("83 C0", 32, SYNTAX_MASM);
    vorlane::form_Ev_Ib(ib.s);
    EXPECT_EQ(ib.consumed(), 3u);
    EXPECT_STREQ(ib.record.operand2.text, "");
    // The byte form marks the operand as a constant even without its byte, unlike the Iz form
    // below, which leaves the kind at 0.
    EXPECT_EQ(ib.record.operand2.kind, OPERAND_CONSTANT | CONSTANT_ABSOLUTE);

    Operands iz("81 00 78 56 34");
    vorlane::form_Ev_Iz(iz.s);
    // Opcode, ModRM and four immediate bytes, though the last of them is missing.
    EXPECT_EQ(iz.consumed(), 6u);
    EXPECT_STREQ(iz.record.operand2.text, "");
    EXPECT_EQ(iz.record.operand2.kind, 0u);

    // The accumulator forms give up before moving.
    Operands acc("05 78 56 34");
    vorlane::form_rAX_Iz(acc.s);
    // The form needs 5 bytes and has 4. The cursor stays on the opcode, and although the
    // register's kind is already recorded, its text is not.
    EXPECT_EQ(acc.consumed(), 0u);
    EXPECT_STREQ(acc.record.operand1.text, "");
    EXPECT_EQ(acc.record.operand1.kind, OPERAND_REGISTER | REGCLASS_GENERAL | REG0);
}

TEST(Forms, BranchTargets) {
    InstructionRecord record{};
    DecoderState s{};
    s.record = &record;
    record.virtual_address = 0x401000;
    s.start_address = 0x7000;
    // The offset counts from the start of the instruction, so the caller adds the length: 5 bytes
    // plus a displacement of 0x10 from 0x401000 gives 0x401015.
    EXPECT_EQ(vorlane::compute_branch_target(s, 5 + 0x10), 0x401015u);
    // With a virtual address of 0 the target is based on where the bytes lie in memory, here
    // 0x7000.
    record.virtual_address = 0;
    EXPECT_EQ(vorlane::compute_branch_target(s, 0x10), 0x7010u);
    // A negative offset reaches back before the instruction: 0x1000 - 2 is 0xFFE.
    record.virtual_address = 0x1000;
    EXPECT_EQ(vorlane::compute_branch_target(s, -2), 0xFFEu);
    // The sum wraps around instead of failing: 0x20 past this address comes out at 0x10.
    record.virtual_address = 0xFFFFFFFFFFFFFFF0ull;
    EXPECT_EQ(vorlane::compute_branch_target(s, 0x20), 0x10u);
    // The instruction pointer is 32 bits wide outside 64-bit mode.
    record.virtual_address = 0xFFFFFFF0;
    EXPECT_EQ(vorlane::compute_branch_target(s, 0x20), 0x10u);
    // Same address and offset as just before, so only the mode accounts for the carry into bit 32
    // being kept.
    s.architecture = ARCH_64;
    EXPECT_EQ(vorlane::compute_branch_target(s, 0x20), 0x100000010u);
}

}  // namespace
