// The record's text: options, the fill of the text field, the segment step and the number
// styles, through decode_instruction (the texts of each syntax without options are in
// tests/data/text.txt).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "decode_helpers.h"

namespace {

struct ShownCase {
    const char* bytes;
    uint32_t architecture;
    uint32_t options;
    const char* text;
    // Rows may leave this out because it matters only for relative branches. The row "2E 74 00"
    // relies on it: 0x401000 plus three bytes plus a displacement of 0 gives 00401003h.
    uint64_t virtual_address = 0x401000;
};

vorlane_test::Decoded decode_case(const ShownCase& c) {
    return vorlane_test::decode(vorlane_test::DecodeInput{
        vorlane_test::hex_bytes(c.bytes), c.architecture, c.options, c.virtual_address});
}

constexpr uint32_t M = SYNTAX_MASM, G = SYNTAX_GOASM, N = SYNTAX_NASM, A = SYNTAX_ATT;

vorlane_test::Decoded run(const char* bytes, uint32_t options = M) {
    return vorlane_test::decode(
        vorlane_test::DecodeInput{vorlane_test::hex_bytes(bytes), 32, options});
}

// Option words are compared byte by byte: a syntax byte that names no syntax is MASM, and any
// nonzero show-segments byte shows them. The segment of the operand is recorded either way.
TEST(Text, OptionBytesAreComparedExactly) {
    const ShownCase cases[] = {
        {"83 44 88 10 05", 32, 0x300, "add d [eax+ecx*4+10h] , 05h"},
        {"83 44 88 10 05", 32, 0x2, "add dword ptr [eax+ecx*4+10h] , 05h"},
        {"83 44 88 10 05", 32, 0x20000, "add dword ptr [eax+ecx*4+10h] , 05h"},
        {"83 44 88 10 05", 32, 0x7F000000, "add dword ptr ds:[eax+ecx*4+10h] , 05h"},
    };
    for (const ShownCase& c : cases) {
        auto d = decode_case(c);
        EXPECT_EQ(d.text(), c.text) << std::hex << c.options;
        EXPECT_EQ(d.record.operand1.segment, SEG_DS) << std::hex << c.options;
    }
}

// The options on the second operand, the third operand and the branch operands.
TEST(Text, OptionsOnOperands) {
    const ShownCase cases[] = {
        {"6B 45 F8 10", 32, M | OPTION_SHOW_SEGMENTS, "imul eax , dword ptr ss:[ebp-08h] , 10h"},
        {"6B 45 F8 10", 32, A | OPTION_SHOW_SEGMENTS, "imull $10h , %ss:-08h(%ebp) , %eax"},
        {"FF 10", 32, A | OPTION_SHOW_SEGMENTS, "calll *%ds:(%eax)"},
        {"FF 10", 32, N | OPTION_SHOW_SEGMENTS, "call dword [ds:eax]"},
        {"E8 00 00 00 00", 32, A | OPTION_PREFIXED_NUMBERS, "call $0x00401005"},
    };
    for (const ShownCase& c : cases) EXPECT_EQ(decode_case(c).text(), c.text) << c.bytes;
    EXPECT_EQ(decode_case(cases[0]).record.operand2.segment, SEG_SS);
}

// Nothing read: the text is empty, or the mnemonic column alone with tabulation; a mnemonic
// longer than the column is followed by one blank.
TEST(Text, NothingWrittenAndLongMnemonics) {
    vorlane_test::DecodeInput nothing{{0x0F, 0x6C}, 32, SYNTAX_MASM};
    nothing.byte_limit = 1;
    EXPECT_EQ(vorlane_test::decode(nothing).text(), "");
    nothing.options = SYNTAX_ATT | OPTION_TABULATION;
    EXPECT_EQ(vorlane_test::decode(nothing).text(), std::string(11, ' '));
    EXPECT_EQ(run("66 0F 6C C1", M | OPTION_TABULATION).text(), "punpcklqdq xmm0 , xmm1");
    EXPECT_EQ(run("C3", M | OPTION_TABULATION).text(), "ret        ");
}

// Decodes 32-bit code from guarded memory into a record the call fills with garbage first.
int32_t decode_over_garbage(InstructionRecord& r, const char* hex, uint32_t options) {
    const std::vector<uint8_t> bytes = vorlane_test::hex_bytes(hex);
    vorlane_test::GuardedBytes code(bytes);
    std::memset(&r, 0x5A, sizeof r);
    r.code_address = code.address();
    r.virtual_address = 0x401000;
    r.byte_limit = static_cast<int32_t>(bytes.size());
    r.architecture = ARCH_32;
    r.options = options;
    return decode_instruction(&r);
}

// The longest combination would need 65 characters; it is cut to end within the field, and
// the field behind the text keeps what the caller put there.
TEST(Text, LongestTextEndsWithinTheField) {
    InstructionRecord r;
    EXPECT_EQ(
        decode_over_garbage(r, "69 84 C8 78 56 34 12 78 56 34 12",
                            OPTION_TABULATION | OPTION_SHOW_SEGMENTS | OPTION_PREFIXED_NUMBERS),
        11);
    std::string full = "imul       eax , dword ptr ds:[eax+ecx*8+0x12345678] , 0x12345678";
    ASSERT_EQ(full.size(), 65u);
    EXPECT_EQ(std::string(r.text), full.substr(0, 63));
    EXPECT_EQ(r.text[63], '\0');
    EXPECT_EQ(r.architecture, ARCH_32);
}

// Short texts and long ones, the longest cut: the field holds zeros after the text, and the
// caller's fields behind it stay as they were.
TEST(Text, ZerosAfterTheTextAndNothingBehindIt) {
    const char* encodings[] = {"6B 00 10", "6B 40 08 10", "6B 44 88 08 10",
                               "6B 84 88 00 10 00 00 10", "64 6B 84 88 00 10 00 00 10"};
    const uint32_t options[] = {
        M, M | OPTION_TABULATION | OPTION_SHOW_SEGMENTS, A,
        A | OPTION_TABULATION | OPTION_SHOW_SEGMENTS | OPTION_PREFIXED_NUMBERS};
    for (const char* hex : encodings) {
        for (uint32_t option : options) {
            InstructionRecord r;
            SCOPED_TRACE(std::string(hex) + " options " + std::to_string(option));
            EXPECT_EQ(decode_over_garbage(r, hex, option),
                      static_cast<int32_t>(vorlane_test::hex_bytes(hex).size()));
            const size_t length = strnlen(r.text, sizeof r.text);
            ASSERT_LT(length, sizeof r.text);
            for (size_t i = length; i < sizeof r.text; ++i) EXPECT_EQ(r.text[i], 0) << "byte " << i;
            EXPECT_EQ(r.architecture, ARCH_32);
            EXPECT_EQ(r.options, option);
            EXPECT_STREQ(r.instruction.mnemonic, "imul ");
        }
    }
}

// The suffix comes from a printed first operand's size; instructions that print no operand carry
// their size in the name already, and an immediate first operand gives none.
TEST(Text, AttSuffixIsNeverDoubled) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* text;
    };
    // These rows go through the whole decoder, so the handlers set the sizes. The "mull %ecx" row
    // has an implicit accumulator that isn't printed, yet still takes its suffix from ecx. Texts
    // without operands end in the mnemonic's own space.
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

// ---- Decoded instructions: the text shows what the processor executes ------------------------

// A used lock or repeat prefix is named in front of the mnemonic; the mnemonic stays bare.
TEST(ShownText, LockAndRepeatWords) {
    // Tabulation counts the prefix word as part of the mnemonic: "lock add" takes eight columns
    // and gets three spaces, "rep movsd" takes nine and gets two. F3 reads as "repe" before cmps
    // and scas and as "rep" before the other string instructions listed.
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
    // The state of the prefix byte is not enough to decide what is shown. An es override on an ebp
    // operand is printed here, although the segment step marks that same prefix PREFIX_NOT_USED.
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
    // The byte 80h is -128 and prints as FF80h, FFFFFF80h or FFFFFFFFFFFFFF80h for 16, 32 or 64
    // bits. The ll suffix in -0x80000000ll is needed: without it the literal is an unsigned 32-bit
    // value, and negating it gives positive 0x80000000 again.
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
        // The unary plus passes a temporary value, since the assertion would otherwise bind a
        // reference to the record's field. The stored value is the same -128 at each operand size,
        // unlike the text.
        EXPECT_EQ(+d.record.instruction.immediate, c.immediate) << c.shown.bytes;
    }
}

// The instruction pointer wraps at 32 bits in 32-bit mode; 64-bit targets are written whole.
TEST(ShownText, BranchTargets) {
    struct Case {
        ShownCase shown;
        uint64_t target;
    };
    // Targets count from the end of the instruction. EB 80 at 0x10 ends at 0x12, and minus 0x80
    // wraps to FFFFFF92h in 32-bit mode. The call at FFFFFFF0h ends at FFFFFFF5h, and adding 0x20
    // passes 32 bits and leaves 15h.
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

// The segment of a memory operand: an override decides it, and with a base of esp or ebp the
// override replaces SS (its prefix state then reads "not used"); without one, SS for esp and
// ebp, else DS.
TEST(Segments, OverridesByBaseRegister) {
    struct Case {
        const char* bytes;  // mov eax, memory: the memory operand is operand 2
        uint32_t segment;
        size_t prefix;  // offset of the override's state in PrefixRecord, 0 for none
        uint8_t state;
    };
    const Case cases[] = {
        {"26 8B 45 00", SEG_ES, offsetof(PrefixRecord, es), PREFIX_NOT_USED},
        {"2E 8B 04 24", SEG_CS, offsetof(PrefixRecord, cs), PREFIX_NOT_USED},
        {"36 8B 45 00", SEG_SS, offsetof(PrefixRecord, ss), PREFIX_NOT_USED},
        {"3E 8B 45 00", SEG_DS, offsetof(PrefixRecord, ds), PREFIX_NOT_USED},
        {"65 8B 00", SEG_GS, offsetof(PrefixRecord, gs), PREFIX_IN_USE},
        {"2E 8B 00", SEG_CS, offsetof(PrefixRecord, cs), PREFIX_IN_USE},
        {"8B 45 00", SEG_SS, 0, PREFIX_ABSENT},
        {"8B 00", SEG_DS, 0, PREFIX_ABSENT},
    };
    for (const Case& c : cases) {
        auto d = run(c.bytes);
        EXPECT_EQ(d.record.operand2.segment, c.segment) << c.bytes;
        if (c.prefix != 0) {
            EXPECT_EQ(reinterpret_cast<const uint8_t*>(&d.record.prefixes)[c.prefix], c.state)
                << c.bytes;
        }
    }
}

// Of two overrides gs wins over ds whatever their order; both stay marked in use.
TEST(Segments, OverrideOrder) {
    for (const char* bytes : {"3E 65 8B 00", "65 3E 8B 00"}) {
        auto d = run(bytes);
        EXPECT_EQ(d.text(), "mov eax , dword ptr gs:[eax]") << bytes;
        EXPECT_EQ(d.record.operand2.segment, SEG_GS) << bytes;
        EXPECT_EQ(d.record.prefixes.gs, PREFIX_IN_USE) << bytes;
        EXPECT_EQ(d.record.prefixes.ds, PREFIX_IN_USE) << bytes;
    }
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
    // In the ebp row the override sets the printed operand's segment and still ends as
    // PREFIX_NOT_USED, the same base rule as for other memory operands.
    const Case cases[] = {
        {{0x26, 0xFF, 0x30}, true, "push dword ptr es:[eax]", SEG_ES, PREFIX_IN_USE},
        {{0x26, 0x8F, 0x00}, false, "pop dword ptr es:[eax]", SEG_ES, PREFIX_IN_USE},
        {{0x26, 0xFF, 0x75, 0x08}, true, "push dword ptr es:[ebp+08h]", SEG_ES, PREFIX_NOT_USED},
        {{0xFF, 0x30}, true, "push dword ptr ds:[eax]", SEG_DS, PREFIX_ABSENT},
    };
    for (const Case& c : cases) {
        auto d = vorlane_test::decode(vorlane_test::DecodeInput{c.bytes, 32, OPTION_SHOW_SEGMENTS});
        // Push and pop place the implicit slot on opposite sides, so the references are picked by
        // direction. They point into d, which has to outlive the checks.
        const OperandRecord& slot = c.push ? d.record.operand1 : d.record.operand2;
        const OperandRecord& operand = c.push ? d.record.operand2 : d.record.operand1;
        EXPECT_EQ(d.text(), c.text);
        EXPECT_EQ(slot.segment, SEG_SS) << c.text;
        EXPECT_EQ(operand.segment, c.operand_segment) << c.text;
        EXPECT_EQ(d.record.prefixes.es, c.es_after) << c.text;
    }
}

// String instructions: the destination is always ES; an override applies to the source.
TEST(Segments, StringInstructions) {
    auto movs = run("2E 26 A4");
    EXPECT_EQ(movs.record.operand1.segment, SEG_ES);
    EXPECT_EQ(movs.record.operand2.segment, SEG_CS);
    EXPECT_EQ(movs.record.prefixes.cs, PREFIX_IN_USE);

    auto scas = run("2E AE");
    EXPECT_EQ(scas.record.operand1.segment, SEG_ES);  // the register operand carries a code too
    EXPECT_EQ(scas.record.operand2.segment, SEG_ES);
}

// The number styles: two, four and eight digits by the operand, every digit of a 64-bit value,
// with "h" or "0x".
TEST(Numbers, WidthsAndStyles) {
    const ShownCase cases[] = {
        {"B0 FF", 32, M, "mov al , FFh"},
        {"B0 05", 32, M | OPTION_PREFIXED_NUMBERS, "mov al , 0x05"},
        {"C2 12 00", 32, M, "retn 0012h"},
        {"C2 EF BE", 32, M | OPTION_PREFIXED_NUMBERS, "retn 0xBEEF"},
        {"E8 FB 0F 00 00", 32, M, "call 00402000h"},
        {"B8 EF BE AD DE", 32, M | OPTION_PREFIXED_NUMBERS, "mov eax , 0xDEADBEEF"},
        {"48 8B 05 10 00 00 00", 64, M, "mov rax , qword ptr [140001017h]", 0x140001000},
        {"48 8B 05 10 00 00 00", 64, M | OPTION_PREFIXED_NUMBERS,
         "mov rax , qword ptr [0x140001017]", 0x140001000},
        {"48 C7 C0 FF FF FF FF", 64, M, "mov rax , FFFFFFFFFFFFFFFFh", 0x140001000},
    };
    for (const ShownCase& c : cases) EXPECT_EQ(decode_case(c).text(), c.text) << c.bytes;
}

}  // namespace
