// The decode driver, prefixes and escapes, through decode_instruction.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/record.h"
#include "decode_helpers.h"

namespace {

using vorlane_test::decode;
using vorlane_test::Decoded;
using vorlane_test::DecodeInput;

TEST(Driver, PrefixAtTheLimitConsumesNothing) {
    Decoded d = decode({0x66});
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.text(), "");
    EXPECT_EQ(d.record.prefixes.operand_size, PREFIX_ABSENT);
    EXPECT_EQ(d.record.prefixes.count, 0u);

    Decoded tabulated = decode({0x66}, OPTION_TABULATION);
    EXPECT_EQ(tabulated.text(), std::string(11, ' '));
}

TEST(Driver, LockWordSurvivesWhenTheNextPrefixGivesUp) {
    Decoded d = decode({0xF0, 0x66});
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.text(), "lock ");
    EXPECT_EQ(d.record.prefixes.lock, PREFIX_NOT_USED);
    EXPECT_EQ(d.record.prefixes.count, 1u);

    EXPECT_EQ(decode({0xF3, 0xF2}).text(), "repe ");
    EXPECT_EQ(decode({0xF2, 0xF3}).text(), "repne ");
}

// Every text field is zero after its text: a name shorter than the lock or repeat word it
// replaces, an operand text rewritten shorter, and whatever the caller left in the record.
TEST(Driver, TextFieldsAreZeroAfterTheirText) {
    struct Case {
        std::vector<uint8_t> bytes;
        std::string mnemonic;
    };
    const Case cases[] = {
        {{0xF2, 0xC3}, "ret "},                // over "repne "
        {{0xF0, 0x08, 0x00}, "or "},           // over "lock "
        {{0xF0, 0xF2, 0x08, 0x00}, "or "},     // "repne " over "lock "
        {{0xF2, 0x0F, 0x04}, "??? "},          // unknown opcode
        {{0xF2, 0x0F, 0x58, 0xC1}, "addsd "},  // as long as the word
        {{0x8B, 0x05, 0x00, 0x10, 0x40, 0x00}, "mov "},
        {{0x8B, 0x05}, "mov "},  // cut off
    };
    auto zero_after_text = [](const char* field, size_t size) {
        size_t length = std::strlen(field);
        return std::string(field + length, size - length) == std::string(size - length, '\0');
    };
    for (const Case& c : cases) {
        for (uint8_t garbage : {0x00, 0x5A, 0xFF}) {
            InstructionRecord r;
            std::memset(&r, garbage, sizeof r);
            r.code_address = reinterpret_cast<uintptr_t>(c.bytes.data());
            r.virtual_address = 0x401000;
            r.byte_limit = static_cast<int32_t>(c.bytes.size());
            r.architecture = ARCH_32;
            r.options = SYNTAX_MASM;
            decode_instruction(&r);
            EXPECT_STREQ(r.instruction.mnemonic, c.mnemonic.c_str());
            EXPECT_TRUE(zero_after_text(r.instruction.mnemonic, sizeof r.instruction.mnemonic));
            EXPECT_TRUE(zero_after_text(r.text, sizeof r.text)) << r.text;
            for (const OperandRecord* op : {&r.operand1, &r.operand2, &r.operand3}) {
                EXPECT_TRUE(zero_after_text(op->text, sizeof op->text)) << r.text;
            }
        }
    }
}

TEST(Driver, UnknownOpcodes) {
    Decoded d = decode({0x0F, 0x04});
    EXPECT_EQ(d.result, -1);
    EXPECT_EQ(d.text(), "??? ");
    EXPECT_EQ(d.record.instruction.opcode, 0x0F04u);
    EXPECT_EQ(d.record.instruction.category, 0u);

    EXPECT_EQ(decode({0x0F, 0x38, 0xFF}).record.instruction.opcode, 0x0F38FFu);
    EXPECT_EQ(decode({0x0F, 0x3A, 0xFF}).record.instruction.opcode, 0x0F3AFFu);
    // An escape at the limit records nothing.
    Decoded cut = decode({0x0F});
    EXPECT_EQ(cut.result, 0);
    EXPECT_EQ(cut.record.instruction.opcode, 0x0Fu);
    EXPECT_EQ(cut.text(), "");
}

TEST(Driver, PrefixesAreRecordedAndCounted) {
    Decoded d = decode({0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF2, 0xF3, 0x0F, 0x04});
    const PrefixRecord& p = d.record.prefixes;
    EXPECT_EQ(d.result, -1);
    EXPECT_EQ(p.count, 10u);
    EXPECT_EQ(p.reserved, 0u);
    for (uint8_t state : {p.es, p.cs, p.ss, p.ds, p.fs, p.gs, p.operand_size, p.address_size}) {
        EXPECT_EQ(state, PREFIX_IN_USE);
    }
    EXPECT_EQ(p.repne, PREFIX_PENDING);
    EXPECT_EQ(p.rep, PREFIX_PENDING);
    EXPECT_EQ(p.lock, PREFIX_ABSENT);
    EXPECT_EQ(d.record.instruction.opcode, 0x0F04u);
}

TEST(Driver, RexIsAPrefixOnlyIn64BitMode) {
    Decoded d = decode(DecodeInput{{0x4D, 0x0F, 0x04}, 64});
    EXPECT_EQ(d.record.prefixes.count, 1u);
    EXPECT_EQ(d.record.prefixes.rex_state, 1);
    EXPECT_EQ(d.record.prefixes.rex_w, 1);
    EXPECT_EQ(d.record.prefixes.rex_r, 1);
    EXPECT_EQ(d.record.prefixes.rex_x, 0);
    EXPECT_EQ(d.record.prefixes.rex_b, 1);
    // The REX entry leaves the default access of operand 2 alone.
    EXPECT_EQ(d.record.operand2.access, ACCESS_READ);

    // A later REX byte replaces an earlier one completely.
    Decoded twice = decode(DecodeInput{{0x4F, 0x40, 0x0F, 0x04}, 64});
    EXPECT_EQ(twice.record.prefixes.count, 2u);
    EXPECT_EQ(twice.record.prefixes.rex_w, 0);
    EXPECT_EQ(twice.record.prefixes.rex_b, 0);
    EXPECT_EQ(twice.record.prefixes.rex_state, 1);

    Decoded outside = decode(DecodeInput{{0x4D, 0x0F, 0x04}, 32});
    EXPECT_EQ(outside.record.prefixes.rex_state, 0);
    EXPECT_EQ(outside.record.prefixes.count, 0u);

    // The REX bytes end the record, right after the es, cs and ds states: setting and cancelling
    // REX leaves those states as the segment prefixes before it set them.
    const PrefixRecord& kept =
        decode(DecodeInput{{0x26, 0x2E, 0x3E, 0x49, 0x0F, 0x04}, 64}).record.prefixes;
    EXPECT_EQ(kept.es, PREFIX_IN_USE);
    EXPECT_EQ(kept.cs, PREFIX_IN_USE);
    EXPECT_EQ(kept.ds, PREFIX_IN_USE);
    EXPECT_EQ(kept.rex_w + kept.rex_b, 2);
    EXPECT_EQ(kept.rex_state, 1);
    const PrefixRecord& cancelled =
        decode(DecodeInput{{0x2E, 0x4F, 0x26, 0x0F, 0x04}, 64}).record.prefixes;
    EXPECT_EQ(cancelled.cs, PREFIX_IN_USE);
    EXPECT_EQ(cancelled.es, PREFIX_IN_USE);
    EXPECT_EQ(cancelled.ds, PREFIX_ABSENT);
    EXPECT_EQ(cancelled.rex_state, 0);
}

// A REX byte counts only right before the opcode or the 0F escape: a legacy prefix after it
// cancels it, REX.W's operand size included, though the byte still counts in the length.
TEST(Driver, LegacyPrefixAfterRexCancelsIt) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* text;
        int32_t length;
    };
    const Case cases[] = {
        {{0x4C, 0x65, 0xBD, 0x01, 0x02, 0x03, 0x04}, "mov ebp , 04030201h", 7},
        {{0x48, 0x66, 0x89, 0xC8}, "mov ax , cx", 4},
        {{0x66, 0x48, 0x66, 0x89, 0xC8}, "mov ax , cx", 5},  // the 66 before REX still counts
        {{0x41, 0xF0, 0x01, 0x00}, "lock add dword ptr [rax] , eax", 4},
        {{0x40, 0x2E, 0x88, 0xE0}, "mov al , ah", 4},
        {{0x41, 0x3E, 0x90}, "nop ", 3},
        {{0x66, 0x41, 0x89, 0xC8}, "mov r8w , cx", 4},  // REX last: in force
    };
    for (const Case& c : cases) {
        Decoded d = decode(DecodeInput{c.bytes, 64});
        EXPECT_EQ(d.text(), c.text) << c.text;
        EXPECT_EQ(d.result, c.length) << c.text;
    }
    const PrefixRecord& p = decode(DecodeInput{{0x4F, 0x64, 0x8B, 0x00}, 64}).record.prefixes;
    EXPECT_EQ(p.count, 2u);
    EXPECT_EQ(p.rex_state, 0);
    EXPECT_EQ(p.rex_w + p.rex_r + p.rex_x + p.rex_b, 0);
}

TEST(Driver, OnlyArchitecture64Selects64BitMode) {
    auto run = [](uint32_t architecture) {
        return decode(DecodeInput{{0x48, 0x0F, 0x04}, architecture});
    };
    Decoded reference = run(32);
    // ARCH_16 selects 16-bit mode; every other value but ARCH_64 is 32-bit mode.
    for (uint32_t architecture : {0u, 1u, 65u}) {
        Decoded d = run(architecture);
        EXPECT_EQ(d.result, reference.result) << architecture;
        EXPECT_EQ(std::memcmp(d.record.text, reference.record.text, sizeof d.record.text), 0);
        EXPECT_EQ(std::memcmp(&d.record.instruction, &reference.record.instruction,
                              sizeof d.record.instruction),
                  0);
    }
    EXPECT_EQ(run(64).record.prefixes.rex_state, 1);
}

// Every output field is rebuilt: a record full of garbage decodes exactly like a zeroed one, and a
// second call does not depend on the first.
TEST(Driver, OutputDoesNotDependOnWhatTheRecordHeld) {
    const std::vector<std::vector<uint8_t>> inputs = {
        {0x66}, {0xF0, 0x66}, {0x0F, 0x04}, {0x26, 0x64, 0x0F, 0x38, 0x01}, {0x90}, {0x66, 0x90}};
    for (const auto& bytes : inputs) {
        vorlane_test::GuardedBytes code(bytes);
        auto decode_into = [&](InstructionRecord& r, int fill) {
            std::memset(&r, fill, sizeof r);
            r.code_address = code.address();
            r.virtual_address = 0x401000;
            r.byte_limit = static_cast<int32_t>(bytes.size());
            r.architecture = 32;
            r.options = 0;
            return decode_instruction(&r);
        };
        InstructionRecord clean, dirty;
        int32_t clean_result = decode_into(clean, 0);
        int32_t dirty_result = decode_into(dirty, 0xA5);
        EXPECT_EQ(clean_result, dirty_result);
        // text: compare up to and including the terminator; the rest of the field is not output.
        EXPECT_STREQ(clean.text, dirty.text);
        EXPECT_EQ(std::memcmp(&clean.instruction, &dirty.instruction, 380 - 92), 0);
        EXPECT_EQ(clean.prefixes.reserved, 0u);
        EXPECT_EQ(clean.instruction.flags.effect[11], 0);

        int32_t again = decode_into(dirty, 0);
        EXPECT_EQ(again, clean_result);
    }
}

TEST(Driver, NegativeLimitReadsNothing) {
    vorlane_test::GuardedBytes nothing({});  // the first byte already lies on the unreadable page
    InstructionRecord r{};
    r.code_address = nothing.address();
    r.byte_limit = -5;
    EXPECT_EQ(decode_instruction(&r), 0);
    EXPECT_STREQ(r.text, "");
    EXPECT_EQ(r.instruction.opcode, 0u);
}

// Without a limit a run of prefixes ends at the architectural 15 bytes, not in the stack.
TEST(Driver, PrefixRunsAreBounded) {
    std::vector<uint8_t> run(15, 0x66);
    Decoded d = decode(DecodeInput{run, 32, 0, 0x401000, 0});
    EXPECT_EQ(d.result, 14);
    EXPECT_EQ(d.text(), "");

    InstructionRecord r{};
    std::vector<uint8_t> long_run(100000, 0xF0);
    r.code_address = reinterpret_cast<uintptr_t>(long_run.data());
    r.byte_limit = 0;
    EXPECT_EQ(decode_instruction(&r), 14);
    EXPECT_STREQ(r.text, "lock ");
    r.byte_limit = static_cast<int32_t>(long_run.size());
    EXPECT_EQ(decode_instruction(&r), 14);
}

// A caller that steps by the result never passes its buffer: a cut-off instruction returns at
// most the limit, and an encoding that runs past 15 bytes is an unknown opcode, in the engine
// and in the new pipeline's record writer alike.
TEST(Driver, ResultNeverPassesTheLimitNorFifteenBytes) {
    const std::string twelve = "66 66 66 66 66 66 66 66 66 66 66 66 ";
    struct Case {
        std::string hex;  // all the bytes there are
        int32_t limit;    // 0: no limit
        int32_t result;
        const char* text;
    };
    const Case cases[] = {
        {"00 9C", 2, 2, "add byte ptr [] , bl"},                 // SIB and disp32 missing
        {"00 9C 24 00 00 00 00", 3, 3, "add byte ptr [] , bl"},  // limit below the bytes
        {"83 C0 05", 2, 2, "add eax"},                           // the immediate missing
        {"69 C0 01 02", 4, 4, "imul eax , eax"},                 // imm32 cut
        {twelve + "81 C0 01 00 00 00", 0, -1, "??? "},           // 16 bytes
        {twelve + "81 C0 01 00 00 00", 14, -1, "??? "},          // 16 bytes, cut at 14
        {twelve + "81 C0", 14, -1, "??? "},                      // 16 bytes, the end at 14
        {twelve + "81 C0 01 00 00 00", 13, 12, ""},              // ModRM missing: unknown
        {"66 66 66 66 66 66 66 66 66 66 66 81 C0 01 00", 0, 15, "add ax , 0001h"},
        {"66 66 66 66 66 66 66 66 66 66 66 66 66 C7 00 01 00", 0, -1, "??? "},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = vorlane_test::hex_bytes(c.hex);
        vorlane_test::GuardedBytes guarded(bytes);
        for (auto* decode_function : {&decode_instruction, &vorlane::core::decode_record}) {
            InstructionRecord r;
            std::memset(&r, 0x5A, sizeof r);
            r.code_address = guarded.address();
            r.virtual_address = 0x401000;
            r.byte_limit = c.limit;
            r.architecture = ARCH_32;
            r.options = SYNTAX_MASM;
            const bool engine = decode_function == &decode_instruction;
            SCOPED_TRACE(c.hex + (engine ? " (engine)" : " (record writer)"));
            EXPECT_EQ(decode_function(&r), c.result);
            EXPECT_STREQ(r.text, c.text);
            if (c.result == -1) {
                EXPECT_STREQ(r.instruction.mnemonic, "??? ");
                EXPECT_EQ(r.instruction.category, 0u);
                EXPECT_EQ(r.instruction.flags.effect[0], 0);
                EXPECT_EQ(int64_t{r.instruction.immediate}, 0);  // a copy: the field is packed
                EXPECT_EQ(r.operand1.kind, 0u);
                EXPECT_STREQ(r.operand1.text, "");
                EXPECT_EQ(r.operand2.kind, 0u);
            }
        }
    }
}

TEST(Driver, RecordLayoutIsTheBinaryContract) {
    EXPECT_EQ(sizeof(InstructionRecord), 380u);
    EXPECT_EQ(offsetof(InstructionRecord, prefixes), 356u);
    // The engine never writes behind the record.
    struct {
        InstructionRecord record;
        uint32_t sentinel;
    } packed{};
    packed.sentinel = 0xDEADBEEF;
    const uint8_t code[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF2, 0xF3, 0x0F, 0x04};
    packed.record.code_address = reinterpret_cast<uintptr_t>(code);
    packed.record.byte_limit = sizeof code;
    packed.record.options = OPTION_TABULATION | OPTION_SHOW_SEGMENTS | OPTION_PREFIXED_NUMBERS;
    decode_instruction(&packed.record);
    EXPECT_EQ(packed.sentinel, 0xDEADBEEFu);
}

}  // namespace
