// The disassembly hook's line logic: which lines the engine takes, with which options and
// limits, and what it leaves in the host's result record.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "fake_host.h"
#include "host_code.h"
#include "plugin.h"

namespace {

using marlowick::HOST_DUMP_OFFSET;
using marlowick::HOST_TEXT_OFFSET;
using marlowick_test::FakeHost;

constexpr uint32_t LINE = 0x10000000;  // the debuggee address of the line's instruction

class Hook : public testing::Test {
protected:
    Hook() {
        marlowick_test::plant_host_code(host);
        plugin.slots = marlowick::locate_host_sites(host.window());
        host.set_word(marlowick_test::VAR_PROCESS, FakeHost::PROCESS);
        host.set_word(marlowick_test::VAR_OPTION, 0);
        plugin.settings = {'0', '0', '0', '1'};
        host.memory_base = LINE;
        debuggee({0x8B, 0x45, 0x08});
        result.fill(0x5A);
    }

    // The debuggee's bytes at LINE, padded to well over the 200 bytes the hook reads.
    void debuggee(std::vector<uint8_t> bytes) {
        bytes.resize(512, 0x90);
        host.memory = bytes;
    }

    int32_t line(int32_t size = 16, uint32_t address = LINE) {
        const marlowick::DisasmCall call{host.memory.data(), size, address, &passthrough,
                                         result.data(),      4,    0x1234};
        return marlowick::disassemble_line(plugin, host.services(), call);
    }

    std::string text() const { return result.data() + HOST_TEXT_OFFSET; }
    std::string dump() const { return result.data() + HOST_DUMP_OFFSET; }

    FakeHost host;
    marlowick::Plugin plugin;
    int passthrough = 0;
    // The host's record and what lies behind it: nothing may be written past its 516 bytes.
    std::array<char, 1024> result{};
};

TEST_F(Hook, GlobalDisasmShowsTheEnginesTextAndLength) {
    debuggee({0xB8, 0x78, 0x56, 0x34, 0x12});
    EXPECT_EQ(line(), 5);
    EXPECT_EQ(text(), "mov eax , 12345678h");
    EXPECT_EQ(dump(),
              "8B45 08"
              "3412")
        << "the host's three bytes, then the engine's last two";
    // The host was called first, with all its arguments but the size unchanged.
    ASSERT_EQ(host.disasm_calls.size(), 1u);
    const marlowick::DisasmCall& call = host.disasm_calls[0];
    EXPECT_EQ(call.code, host.memory.data());
    EXPECT_EQ(call.address, LINE);
    EXPECT_EQ(call.passthrough, &passthrough);
    EXPECT_EQ(call.mode, 4);
    EXPECT_EQ(call.thread, 0x1234u);
    const uint64_t virtual_address = plugin.record.virtual_address;  // a packed field
    EXPECT_EQ(virtual_address, LINE);
}

// Vector code reads in the pane as the engine writes it: ymm and zmm registers, a fourth operand,
// a 256-bit memory operand's keyword, EVEX's mask and broadcast.
TEST_F(Hook, VectorCodeShowsWhole) {
    struct VectorCase {
        std::vector<uint8_t> bytes;
        const char* text;
    };
    const VectorCase cases[] = {
        {{0xC5, 0xFC, 0x58, 0xC1}, "vaddps ymm0 , ymm0 , ymm1"},
        {{0xC4, 0xE3, 0x75, 0x4A, 0xC2, 0x30}, "vblendvps ymm0 , ymm1 , ymm2 , ymm3"},
        {{0xC5, 0xFD, 0x6F, 0x45, 0x08}, "vmovdqa ymm0 , ymmword ptr [ebp+08h]"},
        {{0x62, 0xF1, 0x74, 0xC9, 0x58, 0xC2}, "vaddps zmm0{k1}{z} , zmm1 , zmm2"},
        {{0x62, 0xF1, 0x74, 0x58, 0x58, 0x45, 0x02},
         "vaddps zmm0 , zmm1 , dword ptr [ebp+08h]{1to16}"},
    };
    for (const VectorCase& c : cases) {
        debuggee(c.bytes);
        EXPECT_EQ(line(), static_cast<int32_t>(c.bytes.size())) << c.text;
        EXPECT_EQ(text(), c.text);
    }
}

TEST_F(Hook, ModeOffLeavesTheHostsLine) {
    plugin.settings.mode = '0';
    EXPECT_EQ(line(), 3);
    EXPECT_EQ(text(), "host text");
    EXPECT_EQ(dump(), "8B45 08");
}

struct SelectionCase {
    uint32_t lower;
    uint32_t upper;
    uint32_t address;
    bool engine;
};

TEST_F(Hook, LocalDisasmTakesTheLinesInsideTheSelection) {
    plugin.settings.mode = '2';
    host.memory_base = 0;
    host.memory.resize(0x100 + 512, 0x90);
    const SelectionCase cases[] = {
        {0x10, 0x20, 0x10, true},  {0x10, 0x20, 0x1F, true},  {0x10, 0x20, 0x20, false},
        {0x10, 0x20, 0x0F, false}, {0x40, 0x40, 0x10, true},   // empty selection: every line
        {0x00, 0x00, 0x30, true},  {0x20, 0x10, 0x18, false},  // upper below lower: none
        {0x20, 0x10, 0x08, false},
    };
    for (const SelectionCase& c : cases) {
        host.set_word(marlowick_test::VAR_LOWER, c.lower);
        host.set_word(marlowick_test::VAR_UPPER, c.upper);
        EXPECT_EQ(line(16, c.address), c.engine ? 1 : 3);
        EXPECT_EQ(text(), c.engine ? "nop " : "host text")
            << std::hex << c.lower << "-" << c.upper << " at " << c.address;
    }
}

struct OptionsCase {
    uint32_t host_option;
    char syntax;
    char prefixed;
    uint32_t options;
};

TEST_F(Hook, OptionsAreTheHostOptionPlusSyntaxAndNumberStyle) {
    const OptionsCase cases[] = {
        {0, '0', '0', SYNTAX_MASM},
        {0, '1', '0', SYNTAX_GOASM},
        {0, '2', '1', SYNTAX_NASM + OPTION_PREFIXED_NUMBERS},
        {OPTION_TABULATION, '3', '1', OPTION_TABULATION + SYNTAX_ATT + OPTION_PREFIXED_NUMBERS},
    };
    for (const OptionsCase& c : cases) {
        host.set_word(marlowick_test::VAR_OPTION, c.host_option);
        plugin.settings.syntax = c.syntax;
        plugin.settings.prefixed_numbers = c.prefixed;
        line();
        EXPECT_EQ(plugin.record.options, c.options) << c.syntax << c.prefixed;
    }
    EXPECT_EQ(text(), "movl       0x08(%ebp) , %eax") << "tabulated AT&T with 0x numbers";
}

TEST_F(Hook, UppercaseChangesOnlyLetters) {
    plugin.settings = {'1', '2', '1', '1'};
    line();
    EXPECT_EQ(text(), "MOV EAX , DWORD [EBP+0X08]");
}

struct SizeCase {
    int32_t host_size;
    int32_t host_sees;
    int32_t byte_limit;
};

// A negative size stands for 15; the engine never reads past the 200 bytes that were read.
TEST_F(Hook, SizesPassedToTheHostAndTheEngine) {
    const SizeCase cases[] = {{16, 16, 16}, {-1, 15, 15},    {INT32_MIN, 15, 15},
                              {2, 2, 2},    {300, 300, 200}, {0x7FFFFFFF, 0x7FFFFFFF, 200}};
    for (const SizeCase& c : cases) {
        host.disasm_calls.clear();
        line(c.host_size);
        ASSERT_EQ(host.disasm_calls.size(), 1u);
        EXPECT_EQ(host.disasm_calls[0].size, c.host_sees) << c.host_size;
        EXPECT_EQ(plugin.record.byte_limit, c.byte_limit) << c.host_size;
    }
}

TEST_F(Hook, ASizeOfZeroLeavesTheHostsLine) {
    EXPECT_EQ(line(0), 3);
    EXPECT_EQ(text(), "host text");
}

TEST_F(Hook, UnknownOrEmptyResultsAdvanceByOne) {
    debuggee({0x0F, 0x04});
    EXPECT_EQ(line(), 1);
    EXPECT_EQ(text(), "??? ");
    debuggee({0x0F, 0x0F});
    EXPECT_EQ(line(1), 1) << "an escape cut off by the limit consumes nothing";
}

// Without 200 fresh bytes the host's line stands, rather than the engine decoding what the
// buffer held for the previous line.
TEST_F(Hook, AFailedOrShortReadLeavesTheHostsLine) {
    EXPECT_EQ(line(), 3);
    ASSERT_EQ(text(), "mov eax , dword ptr [ebp+08h]");

    debuggee({0x90});
    host.memory_readable = false;
    EXPECT_EQ(line(), 3);
    EXPECT_EQ(text(), "host text");

    host.memory_readable = true;
    host.memory.resize(199);
    EXPECT_EQ(line(), 3);
    EXPECT_EQ(text(), "host text");

    host.memory.resize(200);
    host.set_word(marlowick_test::VAR_PROCESS, 0);
    EXPECT_EQ(line(), 3);
    EXPECT_EQ(text(), "host text");
}

struct DumpCase {
    std::string host_dump;
    std::vector<uint8_t> bytes;
    std::string completed;
};

TEST_F(Hook, ByteDumpGetsTheBytesTheHostLacks) {
    const DumpCase cases[] = {
        {"8B45 08", {0x8B, 0x45, 0x08}, "8B45 08"},
        {"8B", {0x8B, 0x45, 0x08}, "8B4508"},
        {"", {0x0F, 0xB6, 0xC0}, "0FB6C0"},
        {"B878 56", {0xB8, 0x78, 0x56, 0x34, 0x12}, "B878 563412"},
        {"B8 78 56 34 12 90", {0xB8, 0x78, 0x56, 0x34, 0x12}, "B8 78 56 34 12 90"},
        // An odd digit counts as a byte; the walk never steps over the terminator.
        {"B87", {0xB8, 0x78, 0x56, 0x34, 0x12}, "B87563412"},
    };
    for (const DumpCase& c : cases) {
        host.host_dump = c.host_dump;
        debuggee(c.bytes);
        line();
        EXPECT_EQ(dump(), c.completed) << c.host_dump;
    }
}

TEST_F(Hook, TheDumpStaysInsideItsField) {
    debuggee({0xB8, 0x78, 0x56, 0x34, 0x12});
    host.host_dump = std::string(254, '1');
    line();
    EXPECT_EQ(dump(), std::string(254, '1')) << "no room for two more digits";
    host.host_dump = std::string(250, ' ') + "B8";
    line();
    EXPECT_EQ(dump(), std::string(250, ' ') +
                          "B8"
                          "78")
        << "as many bytes as fit";

    // A dump without a terminator inside its field is left as it is.
    host.host_dump = std::string(256, '7');
    line();
    EXPECT_EQ(std::string(result.data() + HOST_DUMP_OFFSET, 256), std::string(256, '7'));
}

TEST_F(Hook, NothingIsWrittenBehindTheRecord) {
    debuggee({0x66, 0x0F, 0x3A, 0x63, 0x44, 0x88, 0x10, 0x7F});
    host.host_dump = std::string(255, ' ');
    line();
    for (size_t i = HOST_TEXT_OFFSET + 256; i < result.size(); ++i) {
        ASSERT_EQ(result[i], 0x5A) << "byte " << i;
    }
}

}  // namespace
