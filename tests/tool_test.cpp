// Runs the built vorlane command and checks what it prints and how it exits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "decode_helpers.h"
#include "json_reader.h"
#include "object_fixtures.h"
#include "tool_runner.h"
#include "vorlane.h"

namespace {

using namespace tool_runner;
using json_reader::Value;

// Compares the key lists in order, so a moved member fails as well as a missing or extra one. The
// ASSERT leaves just this helper; the calling test goes on.
void expect_keys(const Value& object, const std::vector<std::string>& keys, const char* what) {
    ASSERT_EQ(object.kind, Value::Kind::Object) << what;
    EXPECT_EQ(object.keys(), keys) << what;
}

// ---- Plain output -------------------------------------------------------------------------

TEST(ToolText, AddressWidthFollowsModeAndOrigin) {
    const std::string kNop = std::string(27, ' ') + "  nop\n";
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    const Case cases[] = {
        {{"-x", "90"}, "00401000  90" + kNop},
        {{"-m", "64", "-x", "90"}, "0000000140001000  90" + kNop},
        {{"--mode=64", "--hex=90"}, "0000000140001000  90" + kNop},
        {{"-m64", "-x90"}, "0000000140001000  90" + kNop},
        {{"-m", "32", "-x", "90"}, "00401000  90" + kNop},
        {{"-m", "16", "-x", "90"}, "00007C00  90" + kNop},
        {{"-a", "10", "-x", "90"}, "00000010  90" + kNop},
        {{"-a", "0xdeadBEEF", "-x", "90"}, "DEADBEEF  90" + kNop},
        {{"--address", "FFFFFFFF", "-x", "90"}, "FFFFFFFF  90" + kNop},
        {{"-m", "64", "-a", "ffffffffffffffff", "-x", "90"}, "FFFFFFFFFFFFFFFF  90" + kNop},
        {{"-a", "1234", "-m", "64", "-x", "90"}, "0000000000001234  90" + kNop},
    };
    for (const Case& c : cases) {
        Outcome run = run_tool(c.args);
        EXPECT_EQ(run.status, 0) << c.args.back();
        EXPECT_EQ(run.out, c.expected) << c.args.back();
        EXPECT_EQ(run.err, "");
    }
}

// In 16-bit mode a number is as wide as its operand or address size, with 0x numbers too: a
// base and index pair, a disp16, the targets of E8 and E9, a ptr16:16 and the accumulator's
// immediate (tests/data/mode16.txt has each form in every syntax).
TEST(ToolText, SixteenBitNumbersFollowTheirSizes) {
    const std::string hex = "8B 82 00 10 E8 00 00 E9 FD FF EA 00 7E 00 00 05 34 12";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {{},
         {"mov ax , word ptr [bp+si+1000h]", "call 7C07h", "jmp 7C07h", "jmp far 0000h : 7E00h",
          "add ax , 1234h"}},
        {{"-s", "att", "--prefixed-numbers"},
         {"movw 0x1000(%bp,%si) , %ax", "call $0x7C07", "jmp $0x7C07", "ljmp $0x0000 , $0x7E00",
          "addw $0x1234 , %ax"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-m", "16", "--no-show-raw-insn", "-x", hex};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome run = run_tool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::string> lines = lines_of(run.out);
        ASSERT_EQ(lines.size(), c.texts.size()) << run.out;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].substr(lines[i].find("  ") + 2), c.texts[i]) << run.out;
        }
    }
}

TEST(ToolText, UnknownOpcodeStepsOneByteAndAlignsTheText) {
    Outcome run = run_tool({"-n", "1", "-x", "0F 04"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "00401000  0F" + std::string(29, ' ') + "???\n");
}

TEST(ToolText, HexSpellingsGiveTheSameBytes) {
    const std::string expected = run_tool({"--json", "-x", "0F 04 66"}).out;
    ASSERT_FALSE(expected.empty());
    for (const char* hex : {"0F0466", "0f0466", "0f 04 66", " 0F\t04\n66 ", "0F04 66"}) {
        Outcome run = run_tool({"--json", "-x", hex});
        EXPECT_EQ(run.status, 0) << hex;
        EXPECT_EQ(run.out, expected) << hex;
    }
}

TEST(ToolText, FileStandardInputAndHexAgree) {
    const Bytes code = {0x00, 0x0F, 0x04, 0x66, 0x0A, 0x1A, 0xFF};  // NUL, newline, ^Z inside
    TempDir dir;
    fs::path file = dir.file("code.bin", code);
    const std::string expected = run_tool({"--json", "-x", hex_of(code)}).out;
    ASSERT_FALSE(expected.empty());

    EXPECT_EQ(run_tool({"--json", file.string()}).out, expected);
    EXPECT_EQ(run_tool({"--json", "--", file.string()}).out, expected);
    Outcome from_stdin = run_tool({"--json", "-"}, code);
    EXPECT_EQ(from_stdin.status, 0);
    EXPECT_EQ(from_stdin.out, expected);
}

TEST(ToolText, CountKeepsTheFirstInstructions) {
    const std::string hex = hex_of(pseudo_random_bytes(64, 7));
    // The run without a count is the reference. A limited run has to print a prefix of it.
    const std::vector<std::string> all = lines_of(run_tool({"-x", hex}).out);
    // The loop asks for up to 4 lines, and slicing needs enough of them to make the smaller counts
    // differ from the full run.
    ASSERT_GE(all.size(), 4u);
    // The last two values test a count that equals the number of lines and one beyond it; both
    // must give the full output and no error.
    for (size_t n : {size_t{1}, size_t{2}, size_t{4}, all.size(), all.size() + 10}) {
        Outcome run = run_tool({"-n", std::to_string(n), "-x", hex});
        EXPECT_EQ(run.status, 0);
        // The minimum keeps the end iterator inside the vector when n exceeds the number of lines.
        std::vector<std::string> first(all.begin(), all.begin() + std::min(n, all.size()));
        EXPECT_EQ(lines_of(run.out), first) << "-n " << n;
    }
}

TEST(ToolText, UppercaseOnlyChangesTheCase) {
    const std::string hex = hex_of(pseudo_random_bytes(200, 99));
    // The two syntaxes spell registers and operands differently, so the conversion is tried on
    // differing text. Addresses and bytes are uppercase already and must not change.
    for (const char* syntax : {"masm", "att"}) {
        std::string plain = run_tool({"-s", syntax, "-x", hex}).out;
        Outcome shouted = run_tool({"--uppercase", "-s", syntax, "-x", hex});
        EXPECT_EQ(shouted.status, 0);
        // The cut-off mark at the end is the command's own note, not instruction text.
        std::string expected = upper(plain);
        // Arbitrary bytes may end in the middle of an instruction, which adds a lowercase note to
        // the output. From that mark to the end, the expected text is taken back from the plain
        // run.
        size_t mark = plain.find("; cut off");
        if (mark != std::string::npos)
            expected.replace(mark, std::string::npos, plain.substr(mark));
        EXPECT_EQ(shouted.out, expected) << syntax;
    }
}

TEST(ToolText, HelpGoesToStandardOutput) {
    for (const char* flag : {"-h", "--help"}) {
        Outcome run = run_tool({flag});
        EXPECT_EQ(run.status, 0);
        // rfind with position 0 tests for a prefix without searching further. The same idiom is
        // used throughout these tests.
        EXPECT_EQ(run.out.rfind("usage: vorlane", 0), 0u) << run.out;
        EXPECT_EQ(run.err, "");
    }
}

// ---- JSON output --------------------------------------------------------------------------

// An instruction without operands: the operands are left out, and so are the names of zero
// codes.
const std::vector<std::string> kTopKeys = {"address", "bytes",       "result",
                                           "text",    "instruction", "prefixes"};

TEST(ToolJson, UnknownOpcodeRecord) {
    Outcome run = run_tool({"--json", "-n", "1", "-x", "0F 04"});
    ASSERT_EQ(run.status, 0);
    std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 1u);
    std::optional<Value> line = json_reader::parse(lines[0]);
    ASSERT_TRUE(line.has_value()) << lines[0];
    const Value& v = *line;
    expect_keys(v, kTopKeys, "line");
    EXPECT_EQ(v["address"].integer<uint64_t>(), 0x401000u);
    EXPECT_EQ(v["bytes"].text, "0F");
    EXPECT_EQ(v["result"].integer<int>(), -1);
    EXPECT_EQ(v["text"].text, "??? ");

    const Value& instruction = v["instruction"];
    // The second interface's members follow the record's; no ISA for an unknown opcode.
    expect_keys(
        instruction,
        {"category", "opcode", "mnemonic", "branch_kind", "flags", "flag_names", "target_address",
         "immediate", "implicit_regs", "length", "encoding", "map", "status"},
        "instruction");
    EXPECT_EQ(instruction["opcode"].integer<uint32_t>(), 0x0F04u);
    EXPECT_EQ(instruction["status"].text, "invalid");
    ASSERT_EQ(instruction["flags"].kind, Value::Kind::Array);
    ASSERT_EQ(instruction["flags"].items.size(), 12u);
    for (const Value& flag : instruction["flags"].items) EXPECT_NO_THROW(flag.integer<int>());

    expect_keys(v["prefixes"],
                {"count", "reserved", "lock", "operand_size", "address_size", "repne", "rep", "fs",
                 "ss", "gs", "es", "cs", "ds", "rex_w", "rex_r", "rex_x", "rex_b", "rex_state"},
                "prefixes");
}

// The decorations of an EVEX instruction and the disp8*N of its memory operand, each member only
// where the instruction has it; a name longer than the record's field whole as "name".
TEST(ToolJson, EvexDecorations) {
    struct Case {
        const char* hex;
        const char* text;
        uint64_t vector_length;
        const char* mask;  // "" for none
        bool zeroing;
        uint64_t broadcast;
        const char* rounding;  // "" for none
    };
    const Case cases[] = {
        {"62F174DD58405F", "vaddps zmm0{k5}{z} , zmm1 , dword ptr [rax+17Ch]{1to16}", 512, "k5",
         true, 16, ""},
        {"62F1741858C2", "vaddps zmm0 , zmm1 , zmm2{rn-sae}", 512, "", false, 0, "rn-sae"},
        {"62F1FD29DBC2", "vpandq ymm0{k1} , ymm0 , ymm2", 256, "k1", false, 0, ""},
        {"62F3FD48CFC105", "vgf2p8affineinvqb zmm0 , zmm0 , zmm1 , 05h", 512, "", false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        Outcome run = run_tool({"--json", "-m", "64", "-x", c.hex});
        ASSERT_EQ(run.status, 0);
        std::optional<Value> line = json_reader::parse(lines_of(run.out).at(0));
        ASSERT_TRUE(line.has_value()) << run.out;
        EXPECT_EQ((*line)["text"].text, c.text);
        const Value& i = (*line)["instruction"];
        EXPECT_EQ(i["encoding"].text, "evex");
        EXPECT_EQ(i["vector_length"].integer<uint64_t>(), c.vector_length);
        EXPECT_EQ(i.has("mask"), c.mask[0] != '\0');
        if (c.mask[0] != '\0') {
            EXPECT_EQ(i["mask"].text, c.mask);
        }
        EXPECT_EQ(i.has("zeroing"), c.zeroing);
        EXPECT_EQ(i.has("broadcast"), c.broadcast != 0);
        if (c.broadcast != 0) {
            EXPECT_EQ(i["broadcast"].integer<uint64_t>(), c.broadcast);
        }
        EXPECT_EQ(i.has("rounding"), c.rounding[0] != '\0');
        if (c.rounding[0] != '\0') {
            EXPECT_EQ(i["rounding"].text, c.rounding);
        }
    }
    Outcome run = run_tool({"--json", "-m", "64", "-x", "62F174DD58405F"});
    std::optional<Value> line = json_reader::parse(lines_of(run.out).at(0));
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ((*line)["operand3"]["disp8"].integer<int>(), 0x5F);
    EXPECT_EQ((*line)["operand3"]["disp8_scale"].integer<unsigned>(), 4u);
    run = run_tool({"--json", "-m", "64", "-x", "62F3FD48CFC105"});
    line = json_reader::parse(lines_of(run.out).at(0));
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ((*line)["instruction"]["name"].text, "vgf2p8affineinvqb");
    EXPECT_EQ((*line)["instruction"]["mnemonic"].text, "vgf2p8affinei~ ");
}

// A prefix with nothing behind it gives result 0, unlike the -1 of an unknown opcode. The line
// still shows the byte, and the text stays empty.
TEST(ToolJson, LonePrefixCutOffByTheEnd) {
    Outcome run = run_tool({"--json", "-x", "66"});
    ASSERT_EQ(run.status, 0);
    std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 1u);
    std::optional<Value> v = json_reader::parse(lines[0]);
    ASSERT_TRUE(v.has_value()) << lines[0];
    EXPECT_EQ((*v)["result"].integer<int>(), 0);
    EXPECT_EQ((*v)["bytes"].text, "66");
    EXPECT_EQ((*v)["text"].text, "");
}

// Every field of a JSON line against the record of the same decode made here directly.
void expect_line_matches_record(const Value& v, const InstructionRecord& r, bool uppercase) {
    // The record is packed: 64-bit fields are copied out before gtest takes references to them.
    auto copy = [](auto value) { return value; };
    // Uppercase is applied by the command, not by an engine option, so the text of the direct
    // decode is converted here before the comparison.
    auto text = [&](const char* field) { return uppercase ? upper(field) : std::string(field); };
    EXPECT_EQ(v["text"].text, text(r.text));
    const Value& i = v["instruction"];
    EXPECT_EQ(i["category"].integer<uint32_t>(), r.instruction.category);
    EXPECT_EQ(i["opcode"].integer<uint32_t>(), r.instruction.opcode);
    EXPECT_EQ(i["mnemonic"].text, text(r.instruction.mnemonic));
    EXPECT_EQ(i["branch_kind"].integer<int32_t>(), r.instruction.branch_kind);
    for (size_t k = 0; k < 12; ++k) {
        // at() throws if the JSON array is too short, where plain indexing would read past its
        // end.
        EXPECT_EQ(i["flags"].items.at(k).integer<unsigned>(), r.instruction.flags.effect[k]);
    }
    EXPECT_EQ(i["target_address"].integer<uint64_t>(), copy(r.instruction.target_address));
    // The record's immediate is signed but the JSON member is not, so -1 has to appear as
    // 18446744073709551615.
    EXPECT_EQ(i["immediate"].integer<uint64_t>(),
              static_cast<uint64_t>(copy(r.instruction.immediate)));
    EXPECT_EQ(i["implicit_regs"].integer<uint32_t>(), r.instruction.implicit_regs);

    // Pairs each JSON member name with its operand record, so the three operands go through the
    // same checks.
    const std::pair<const char*, const OperandRecord*> operands[] = {
        {"operand1", &r.operand1}, {"operand2", &r.operand2}, {"operand3", &r.operand3}};
    for (const auto& [name, op] : operands) {
        // An operand counts as absent when both its kind and its text are empty. One that has
        // either must appear in the JSON.
        if (op->kind == 0 && op->text[0] == '\0') {
            EXPECT_FALSE(v.has(name)) << name << ": an absent operand is left out";
            continue;
        }
        const Value& o = v[name];
        EXPECT_EQ(o["text"].text, text(op->text)) << name;
        EXPECT_EQ(o["kind"].integer<uint32_t>(), op->kind) << name;
        EXPECT_EQ(o["size"].integer<uint32_t>(), op->size) << name;
        EXPECT_EQ(o["access"].integer<uint32_t>(), op->access) << name;
        EXPECT_EQ(o["memory"]["base"].integer<uint32_t>(), op->memory.base) << name;
        EXPECT_EQ(o["memory"]["index"].integer<uint32_t>(), op->memory.index) << name;
        EXPECT_EQ(o["memory"]["scale"].integer<uint32_t>(), op->memory.scale) << name;
        // Displacements are signed on both sides, unlike the immediate, so this is read as int64_t
        // without a cast.
        EXPECT_EQ(o["memory"]["displacement"].integer<int64_t>(), copy(op->memory.displacement))
            << name;
        EXPECT_EQ(o["segment"].integer<uint32_t>(), op->segment) << name;
    }

    const PrefixRecord& p = r.prefixes;
    const Value& j = v["prefixes"];
    EXPECT_EQ(j["count"].integer<uint32_t>(), p.count);
    EXPECT_EQ(j["reserved"].integer<uint32_t>(), p.reserved);
    // The states are compared even when they are zero, so a prefix wrongly reported as present is
    // found as well as one that is missing. A member mapped to the wrong field shows up when the
    // two states differ.
    const std::pair<const char*, uint8_t> states[] = {{"lock", p.lock},
                                                      {"operand_size", p.operand_size},
                                                      {"address_size", p.address_size},
                                                      {"repne", p.repne},
                                                      {"rep", p.rep},
                                                      {"fs", p.fs},
                                                      {"ss", p.ss},
                                                      {"gs", p.gs},
                                                      {"es", p.es},
                                                      {"cs", p.cs},
                                                      {"ds", p.ds},
                                                      {"rex_w", p.rex_w},
                                                      {"rex_r", p.rex_r},
                                                      {"rex_x", p.rex_x},
                                                      {"rex_b", p.rex_b},
                                                      {"rex_state", p.rex_state}};
    for (const auto& [name, state] : states) {
        EXPECT_EQ(j[name].integer<unsigned>(), state) << name;
    }
}

// What a run of the command should amount to, whatever the engine decodes.
struct SweepCase {
    const char* name;
    std::vector<std::string> args;  // besides --json and the input
    uint32_t architecture;
    // Holds what goes into the record's options. --uppercase has no counterpart here; check_sweep
    // finds it in args.
    uint32_t engine_options;
    // Must be the command's default for the mode, 0x401000 or 0x140001000, unless args contains
    // -a.
    uint64_t origin;
    int32_t limit;  // 0: none given
};

// Checks a --json sweep over code: lines step through the code without gaps, each advancing by
// its result (one byte for 0 and -1, at most the bytes left), and each equals a direct decode at
// the same place.
void check_sweep(const SweepCase& c, const Bytes& code, const std::vector<std::string>& input) {
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    args.insert(args.end(), input.begin(), input.end());
    Outcome run = run_tool(args, code);
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
    bool uppercase = std::find(args.begin(), args.end(), "--uppercase") != args.end();

    size_t offset = 0;
    for (const std::string& line : lines_of(run.out)) {
        SCOPED_TRACE(std::string(c.name) + " at offset " + std::to_string(offset));
        std::optional<Value> v = json_reader::parse(line);
        ASSERT_TRUE(v.has_value()) << line;
        ASSERT_LT(offset, code.size());
        EXPECT_EQ((*v)["address"].integer<uint64_t>(), c.origin + offset);

        size_t left = code.size() - offset;
        size_t limit = c.limit > 0 ? std::min<size_t>(left, static_cast<size_t>(c.limit)) : left;
        Bytes exact(code.begin() + static_cast<std::ptrdiff_t>(offset), code.end());
        InstructionRecord record;
        std::memset(&record, 0, sizeof record);
        record.code_address = reinterpret_cast<uintptr_t>(exact.data());
        record.virtual_address = c.origin + offset;
        record.byte_limit = static_cast<int32_t>(limit);
        record.architecture = c.architecture;
        record.options = c.engine_options;
        int32_t result = decode_instruction(&record);

        ASSERT_EQ((*v)["result"].integer<int32_t>(), result);
        // A cut-off instruction shows the bytes it could read and is stepped over whole where
        // its bytes are there, over all that is left where even those end inside it; any other
        // steps by its result.
        size_t advance = result > 0 ? static_cast<size_t>(result) : 1;
        size_t shown = advance;
        if (v->has("cut_off")) {
            const Value& cut = (*v)["cut_off"];
            shown = limit;
            EXPECT_EQ(cut["bytes"].integer<size_t>(), limit);
            vorlane_instruction rest;
            rest.size = sizeof rest;
            const bool runs_past =
                vorlane_decode(exact.data(), std::min<size_t>(left, 15), c.origin + offset,
                               c.architecture, &rest) == VORLANE_STATUS_NEED_MORE;
            advance = cut.has("needed") ? std::min(cut["needed"].integer<size_t>(), left)
                      : runs_past       ? left
                                        : limit;
            EXPECT_GT(advance, 0u);
        } else {
            EXPECT_LE(advance, limit) << "a decode reaching past the limit must be marked cut off";
        }
        Bytes stepped(exact.begin(), exact.begin() + static_cast<std::ptrdiff_t>(shown));
        EXPECT_EQ((*v)["bytes"].text, hex_of(stepped));
        expect_line_matches_record(*v, record, uppercase);
        offset += advance;
    }
    EXPECT_EQ(offset, code.size()) << c.name << ": the sweep left bytes out";
}

const SweepCase kSweepCases[] = {
    {"defaults", {}, 32, SYNTAX_MASM, 0x401000, 0},
    {"64-bit", {"-m", "64"}, 64, SYNTAX_MASM, 0x140001000, 0},
    {"16-bit", {"-m", "16"}, 16, SYNTAX_MASM, 0x7C00, 0},
    {"origin", {"-a", "0x7ffe0000"}, 32, SYNTAX_MASM, 0x7ffe0000, 0},
    {"byte limit", {"-l", "3"}, 32, SYNTAX_MASM, 0x401000, 3},
    {"byte limit 1, 64-bit", {"-m", "64", "--limit=1"}, 64, SYNTAX_MASM, 0x140001000, 1},
    {"att, prefixed",
     {"-s", "att", "--prefixed-numbers"},
     32,
     SYNTAX_ATT | OPTION_PREFIXED_NUMBERS,
     0x401000,
     0},
    {"nasm, segments",
     {"--syntax=nasm", "--show-segments"},
     32,
     SYNTAX_NASM | OPTION_SHOW_SEGMENTS,
     0x401000,
     0},
    {"goasm, tabulated, upper",
     {"-s", "goasm", "--tabulate", "--uppercase", "-m", "64"},
     64,
     SYNTAX_GOASM | OPTION_TABULATION,
     0x140001000,
     0},
};

TEST(ToolJson, SweepMatchesDirectDecodes) {
    // Prefix runs give distinct values to the prefix fields, whatever the opcodes decode to.
    const Bytes prefixes = {0xF0, 0xF2, 0xF3, 0x2E, 0x36, 0x3E, 0x26, 0x64, 0x65, 0x66, 0x67,
                            0x0F, 0x04, 0x4F, 0x0F, 0x04, 0x41, 0x0F, 0x04, 0x48, 0x44, 0x0F,
                            0xFF, 0x42, 0x0F, 0x04, 0x48, 0x0F, 0x04, 0x66, 0x0F, 0x04};
    const Bytes filler = pseudo_random_bytes(400, 2024);
    for (const SweepCase& c : kSweepCases) {
        check_sweep(c, prefixes, {"-x", hex_of(prefixes)});
        check_sweep(c, filler, {"-"});
    }
}

TEST(ToolJson, ShippedSampleAssemblesAndSweeps) {
    TempDir dir;
    fs::path object = dir.path() / "sample32.o", binary = dir.path() / "sample32.bin";
    std::string source = std::string(VORLANE_SOURCE_DIR) + "/samples/sample32.s";
    std::optional<Outcome> as = run_program({"as", "--32", "-o", object.string(), source});
    // Skips instead of failing, because the assembler is a tool of the machine and not part of the
    // project. An assembler that does not accept --32 ends here too.
    if (!as || as->status != 0) GTEST_SKIP() << "GNU as is not available";
    std::optional<Outcome> copy =
        run_program({"objcopy", "-O", "binary", "-j", ".text", object.string(), binary.string()});
    // By now the assembler has worked, so a missing or failing objcopy counts as a failure and not
    // as a reason to skip.
    ASSERT_TRUE(copy && copy->status == 0);
    std::string contents = read_file(binary);
    // Makes sure that the extracted section holds real code. The sweep over an empty file would
    // fail with an unrelated message.
    ASSERT_GT(contents.size(), 32u);
    Bytes code(contents.begin(), contents.end());
    // objcopy has left a flat image of .text, so the command reads it as raw code from the default
    // 32-bit origin, which is what entry 0 describes.
    check_sweep(kSweepCases[0], code, {binary.string()});
}

// ---- Errors -------------------------------------------------------------------------------

TEST(ToolErrors, OneLineOnStandardErrorAndNothingElse) {
    struct Case {
        std::vector<std::string> args;
        std::string message;  // part of the error line
        Bytes input = {};
    };
    const Case cases[] = {
        {{}, "no input"},
        {{"-m", "64", "--json"}, "no input"},
        {{"/nonexistent/code.bin"},
         "cannot read '/nonexistent/code.bin': No such file or directory"},
        {{"/"}, "cannot read '/': Is a directory"},
        {{"/dev/null"}, "no bytes to disassemble in '/dev/null'"},
        {{"-"}, "no bytes to disassemble in standard input"},
        {{"-x", "6"}, "odd number of digits"},
        {{"-x", "0F F"}, "odd number of digits"},
        {{"-x", "0F 04F"}, "odd number of digits"},
        {{"-x", "zz"}, "not a hex digit"},
        {{"-x", "0x0F"}, "not a hex digit"},
        {{"-x", "0F,FF"}, "not a hex digit"},
        {{"-x", ""}, "no bytes"},
        {{"-x", " \t "}, "no bytes"},
        {{"-x", "66", "code.bin"}, "more than one input"},
        {{"a.bin", "b.bin"}, "cannot read 'a.bin'"},
        {{"--bogus", "-x", "66"}, "unknown option '--bogus'"},
        {{"-q", "-x", "66"}, "unknown option '-q'"},
        {{"--json=yes", "-x", "66"}, "'--json' takes no value"},
        {{"-x"}, "'-x' needs a value"},
        {{"-x", "66", "--count"}, "'--count' needs a value"},
        {{"-n", "abc", "-x", "66"}, "bad value 'abc' for -n"},
        {{"-n", "0", "-x", "66"}, "bad value '0' for -n"},
        {{"-n", "-1", "-x", "66"}, "bad value '-1' for -n"},
        {{"-n", "1.5", "-x", "66"}, "bad value '1.5' for -n"},
        {{"-n", "99999999999999999999", "-x", "66"}, "for -n"},
        {{"--count=", "-x", "66"}, "bad value '' for --count"},
        {{"-l", "0", "-x", "66"}, "bad value '0' for -l"},
        {{"-l", "2147483648", "-x", "66"}, "bad value '2147483648' for -l"},
        {{"--limit", "x", "-x", "66"}, "bad value 'x' for --limit"},
        {{"-m", "8", "-x", "66"}, "bad value '8' for -m"},
        {{"-m", "", "-x", "66"}, "bad value '' for -m"},
        {{"-s", "intel", "-x", "66"}, "bad value 'intel' for -s"},
        {{"-a", "0", "-x", "66"}, "address 0"},
        {{"-a", "0x0", "-x", "66"}, "address 0"},
        {{"-a", "0x", "-x", "66"}, "bad value '0x' for -a"},
        {{"-a", "xyz", "-x", "66"}, "bad value 'xyz' for -a"},
        {{"-a", "10000000000000000", "-m", "64", "-x", "66"}, "bad value"},
        {{"-a", "100000000", "-x", "66"}, "32-bit address space"},
        {{"-a", "FFFFFFFF", "-x", "66 66"}, "run past the end of the 32-bit address space"},
        {{"-m", "64", "-a", "FFFFFFFFFFFFFFFE", "-x", "66 66 66"},
         "run past the end of the 64-bit address space"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& arg : c.args) shown += " '" + arg + "'";
        SCOPED_TRACE("vorlane" + shown);
        Outcome run = run_tool(c.args, c.input);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("vorlane: ", 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.back(), '\n');
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

// ---- Cut-off instructions ----------------------------------------------------------------

// One text line as the command aligns it.
std::string text_line(const std::string& address, const std::string& bytes,
                      const std::string& text) {
    // Pads the byte column to 29 characters. Longer ones get no padding, just the two spaces: 15
    // bytes take 44 columns and push the text to the right. The condition also keeps the unsigned
    // subtraction from wrapping.
    return address + "  " + bytes + std::string(bytes.size() < 29 ? 29 - bytes.size() : 0, ' ') +
           "  " + text + "\n";
}

// Runs the command and expects it to succeed with exactly this output.
void expect_listing(const std::vector<std::string>& args, const std::string& expected) {
    Outcome run = run_tool(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, expected);
}

TEST(ToolText, CutOffInstructionIsOneMarkedLine) {
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    const Case cases[] = {
        // The end of the input cuts the immediate: the bytes behind the opcode are not decoded.
        {{"-x", "B8 01 02"}, text_line("00401000", "B8 01 02", "mov ; cut off (3 of 5 bytes)")},
        // -l cuts the displacement; the sweep goes on after the whole encoding.
        {{"-l", "2", "-x", "8B 05 00 10 40 00 90"},
         text_line("00401000", "8B 05", "mov ; cut off (2 of 6 bytes)") +
             text_line("00401006", "90", "nop")},
        // -l shows one byte, the bytes behind tell the length: none of them starts a new line,
        // whether the decode of the one byte names the opcode or not.
        {{"-l", "1", "-x", "F7 C6"}, text_line("00401000", "F7", "; cut off (1 of 6 bytes)")},
        {{"-l", "1", "-x", "66 B8 01"}, text_line("00401000", "66", "; cut off (1 of 4 bytes)")},
        // Without its ModRM byte or opcode the length is unknown, and not made up.
        {{"-x", "90 8B"},
         text_line("00401000", "90", "nop") +
             text_line("00401001", "8B", "mov ; cut off after 1 byte")},
        {{"-x", "66"}, text_line("00401000", "66", "; cut off after 1 byte")},
        // Nor is it without the scale-index byte when mod is 0: its base 5 brings a displacement.
        {{"-x", "69 34"}, text_line("00401000", "69 34", "imul ; cut off after 2 bytes")},
        {{"-x", "0F"}, text_line("00401000", "0F", "; cut off after 1 byte")},
        // Past the 15 bytes an instruction may have: one line of 15 bytes, then the rest.
        {{"-x", "66 66 66 66 66 66 66 66 66 66 66 66 66 66 66 66 90"},
         text_line("00401000", "66 66 66 66 66 66 66 66 66 66 66 66 66 66 66",
                   "??? ; longer than 15 bytes") +
             text_line("0040100F", "66 90", "nop")},
        {{"-x", "66 66 66 66 66 66 66 66 66 66 66 66 81 C0 01 00 00 00"},
         text_line("00401000", "66 66 66 66 66 66 66 66 66 66 66 66 81 C0 01",
                   "??? ; longer than 15 bytes") +
             text_line("0040100F", "00 00", "add byte ptr [eax] , al") +
             text_line("00401011", "00", "add ; cut off after 1 byte")},
        // -l shows fewer of its bytes; the sweep steps as without it.
        {{"-l", "4", "-x", "66 66 66 66 66 66 66 66 66 66 66 66 81 C0 01 00 00 00"},
         text_line("00401000", "66 66 66 66", "??? ; longer than 15 bytes") +
             text_line("0040100F", "00 00", "add byte ptr [eax] , al") +
             text_line("00401011", "00", "add ; cut off after 1 byte")},
        // Fifteen bytes exactly are one instruction.
        {{"-x", "66 66 66 66 66 66 66 66 66 66 66 66 66 66 90"},
         text_line("00401000", "66 66 66 66 66 66 66 66 66 66 66 66 66 66 90", "nop")},
        // Too long whatever the missing bytes would be: the bytes there are.
        {{"-x", "66 66 66 66 66 66 66 66 66 66 66 66 81 C0"},
         text_line("00401000", "66 66 66 66 66 66 66 66 66 66 66 66 81 C0",
                   "??? ; longer than 15 bytes")},
        // Not when some completion fits: a one-byte opcode, or F7 without an immediate.
        {{"-x", "66 66 66 66 66 66 66 66 66 66 66 66 66 66"},
         text_line("00401000", "66 66 66 66 66 66 66 66 66 66 66 66 66 66",
                   "; cut off after 14 bytes")},
        {{"-x", "66 66 66 66 66 66 66 66 66 66 66 66 F7"},
         text_line("00401000", "66 66 66 66 66 66 66 66 66 66 66 66 F7",
                   "; cut off after 13 bytes")},
    };
    for (const Case& c : cases) {
        Outcome run = run_tool(c.args);
        EXPECT_EQ(run.status, 0) << c.args.back();
        EXPECT_EQ(run.out, c.expected) << c.args.back();
    }
    Outcome json = run_tool({"--json", "-x", "B8 01 02"});
    std::optional<Value> v = json_reader::parse(lines_of(json.out).at(0));
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ((*v)["cut_off"]["bytes"].integer<int>(), 3);
    EXPECT_EQ((*v)["cut_off"]["needed"].integer<int>(), 5);
    json = run_tool({"--json", "-x", "66 66 66 66 66 66 66 66 66 66 66 66 81 C0 01 00 00 00"});
    v = json_reader::parse(lines_of(json.out).at(0));
    ASSERT_TRUE(v.has_value());
    EXPECT_TRUE((*v)["too_long"].boolean);
    EXPECT_EQ((*v)["bytes"].text, "66666666666666666666666681C001");
}

TEST(ToolText, FullRecordTextIsCompletedFromTheOperands) {
    // Every option on and three long operands: the record's 64-byte text ends in "0x1234".
    const std::vector<std::string> args = {"-m", "64", "--tabulate", "--show-segments",
                                           "--prefixed-numbers"};
    // Fourteen bytes: a segment and an address-size prefix, REX, the opcode, ModRM and SIB, then
    // four bytes of displacement and four of immediate.
    const std::string hex = "64 67 4F 69 AC EC 78 56 34 12 78 56 34 12";
    // 67 characters, more than the record's text field can hold. The plain output has to show it
    // in full.
    const std::string whole = "imul       r13 , qword ptr fs:[r12d+r13d*8+0x12345678] , 0x12345678";
    std::vector<std::string> text_args = args, json_args = args;
    text_args.insert(text_args.end(), {"-x", hex});
    json_args.insert(json_args.end(), {"--json", "-x", hex});
    Outcome text = run_tool(text_args);
    // The 14 bytes take 41 columns, more than the 29 of the byte column, so just two spaces come
    // before the text.
    EXPECT_EQ(text.out, "0000000140001000  " + hex + "  " + whole + "\n");
    std::optional<Value> v = json_reader::parse(lines_of(run_tool(json_args).out).at(0));
    ASSERT_TRUE(v.has_value());
    // The 64-byte field leaves room for 63 characters and the terminator. "text" stays equal to
    // the record, and the complete form goes into "full_text".
    EXPECT_EQ((*v)["text"].text, whole.substr(0, 63)) << "the record's own text";
    EXPECT_EQ((*v)["full_text"].text, whole);
}

// ---- Readable JSON ------------------------------------------------------------------------

// A member of the first JSON line of a run, checked as written: a string's contents, a number as
// written, true or false, an array's items joined by commas; "-" for a member left out.
struct MemberCase {
    std::vector<std::string> args;  // besides --json
    std::string path;               // members, "." between levels
    std::string expected;
};

std::string shown_value(const Value& v) {
    switch (v.kind) {
        case Value::Kind::Boolean: return v.boolean ? "true" : "false";
        case Value::Kind::Array: {
            std::string joined;
            for (const Value& item : v.items) {
                if (!joined.empty()) joined += ',';
                joined += item.text;
            }
            return joined;
        }
        default: return v.text;
    }
}

void expect_members(const std::vector<MemberCase>& cases) {
    for (const MemberCase& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--json");
        Outcome run = run_tool(args);
        std::optional<Value> line = json_reader::parse(lines_of(run.out).at(0));
        ASSERT_TRUE(line.has_value()) << run.out;
        const Value* v = &*line;
        bool found = true;
        std::istringstream path(c.path);
        for (std::string key; found && std::getline(path, key, '.');) {
            found = v->has(key);
            if (found) v = &(*v)[key];
        }
        EXPECT_EQ(found ? shown_value(*v) : std::string("-"), c.expected)
            << c.args.back() << " " << c.path;
    }
}

TEST(ToolJson, ReadableNamesNextToTheCodes) {
    expect_members({
        {{"-x", "8B 44 88 10"}, "operand1.kind_name", "register"},
        {{"-x", "8B 44 88 10"}, "operand1.registers", "eax"},
        {{"-x", "8B 44 88 10"}, "operand1.access_name", "write"},
        {{"-x", "8B 44 88 10"}, "operand2.kind_name", "memory"},
        {{"-x", "8B 44 88 10"}, "operand2.segment_name", "ds"},
        {{"-x", "8B 44 88 10"}, "instruction.category_name", "general data transfer"},
        {{"-m", "64", "-x", "41 8A C0"}, "operand1.registers", "al"},
        {{"-m", "64", "-x", "40 8A F0"}, "operand1.registers", "sil"},
        {{"-x", "75 FE"}, "instruction.branch_name", "jne"},
        {{"-x", "74 FE"}, "instruction.branch_name", "je"},
        {{"-x", "75 FE"}, "operand1.kind_name", "relative"},
        {{"-x", "83 C0 05"}, "operand2.kind_name", "immediate"},
        {{"-x", "83 C0 05"}, "instruction.flag_names.CF", "modified"},
        {{"-x", "66 90"}, "prefixes.operand_size_name", "in use"},
    });
}

TEST(ToolJson, SecondInterfaceMembers) {
    expect_members({
        // lea rax, [rip+10h]: the address is that of the next instruction, 140001007h, plus 10h.
        {{"-m", "64", "-x", "48 8D 05 10 00 00 00"}, "operand2.rip_relative", "true"},
        {{"-m", "64", "-x", "48 8D 05 10 00 00 00"}, "operand2.address", "5368713239"},
        {{"-m", "64", "-x", "48 8D 05 10 00 00 00"}, "operand2.base", "rip"},
        {{"-m", "64", "-x", "48 8D 05 10 00 00 00"}, "operand2.registers", ""},
        {{"-m", "64", "-x", "48 8D 05 10 00 00 00"}, "operand1.register", "rax"},
        {{"-m", "64", "-x", "48 8D 05 10 00 00 00"}, "instruction.length", "7"},
        {{"-m", "64", "-x", "48 8D 05 10 00 00 00"}, "instruction.map", "one-byte"},
        {{"-m", "64", "-x", "48 8D 05 10 00 00 00"}, "instruction.encoding", "legacy"},
        {{"-m", "64", "-x", "48 8D 05 10 00 00 00"}, "instruction.status", "ok"},
        // In 32-bit mode mod 0, r/m 5 is an absolute address, not RIP-relative.
        {{"-x", "8B 05 78 56 34 12"}, "operand2.rip_relative", "false"},
        {{"-x", "8B 05 78 56 34 12"}, "operand2.address", "305419896"},
        // A base and an index: no address known from the instruction alone.
        {{"-x", "8B 44 88 10"}, "operand2.base", "eax"},
        {{"-x", "8B 44 88 10"}, "operand2.index", "ecx"},
        {{"-x", "8B 44 88 10"}, "operand2.registers", "eax,ecx"},
        {{"-x", "8B 44 88 10"}, "operand2.address", "-"},
        {{"-x", "8B 44 88 10"}, "operand1.base", "-"},
        // Without REX, register 4 of the byte registers is ah; with REX.R, 8 is r8L.
        {{"-x", "8A E0"}, "operand1.register", "ah"},
        {{"-x", "8A E0"}, "operand1.registers", "ah"},
        {{"-m", "64", "-x", "44 8A C0"}, "operand1.register", "r8L"},
        {{"-m", "64", "-x", "44 8A C0"}, "operand1.registers", "r8L"},
        // setcc: the record's operand 2 is the instruction's only operand.
        {{"-x", "0F 94 C4"}, "operand2.register", "ah"},
        // crc32 and pcmpistri are SSE4.2, ptest SSE4.1.
        {{"-x", "F2 0F 38 F1 C3"}, "instruction.isa", "SSE4.2"},
        {{"-x", "F2 0F 38 F1 C3"}, "instruction.map", "0F38"},
        {{"-x", "66 0F 3A 63 C1 0C"}, "instruction.isa", "SSE4.2"},
        {{"-x", "66 0F 3A 63 C1 0C"}, "instruction.map", "0F3A"},
        {{"-x", "66 0F 38 17 C1"}, "instruction.isa", "SSE4.1"},
        // A cut-off decode: the bytes it read, and no operand members of the second interface.
        {{"-x", "B8 01 02"}, "instruction.status", "need_more"},
        {{"-x", "B8 01 02"}, "instruction.length", "3"},
        {{"-x", "B8 01 02"}, "operand1.register", "-"},
        {{"-x", "66 66 66 66 66 66 66 66 66 66 66 66 81 C0 01 00 00 00"},
         "instruction.status",
         "too_long"},
    });
}

TEST(ToolJson, ImmediateIsUnsigned) {
    // Whatever the engine's sign, the member holds the record's 64 bits as an unsigned number.
    const Bytes code = {0x6A, 0xFF};
    Outcome run = run_tool({"--json", "-x", hex_of(code)});
    std::optional<Value> v = json_reader::parse(lines_of(run.out).at(0));
    ASSERT_TRUE(v.has_value());
    // The digits are checked as text, since converting them to a number first could hide how they
    // were written.
    const std::string& text = (*v)["instruction"]["immediate"].text;
    EXPECT_NE(text.front(), '-');
    vorlane_test::Decoded direct = vorlane_test::decode({0x6A, 0xFF});
    // Copied out of the packed record before use, then reinterpreted as unsigned for the expected
    // digits.
    int64_t immediate = direct.record.instruction.immediate;
    EXPECT_EQ(text, std::to_string(static_cast<uint64_t>(immediate)));
}

// ---- Streaming ----------------------------------------------------------------------------

std::string tool_path() { return VORLANE_TOOL_PATH; }

TEST(ToolStream, CountStopsReadingAnEndlessInput) {
    // timeout ends the run if the command reads on.
    std::optional<Outcome> file =
        run_program({"timeout", "60", tool_path(), "-n", "5", "/dev/zero"});
    ASSERT_TRUE(file.has_value());
    // timeout would report 124 after ending the command, so 0 also shows that the command stopped
    // by itself.
    EXPECT_EQ(file->status, 0);
    // Zero bytes decode two at a time as add, so five lines need just ten bytes of an input that
    // has no end.
    EXPECT_EQ(lines_of(file->out).size(), 5u);
    std::optional<Outcome> piped =
        run_program({"sh", "-c", "yes | timeout 60 '" + tool_path() + "' -n 1 -"});
    ASSERT_TRUE(piped.has_value());
    // The shell reports the status of the last command in the pipeline, which is the one with the
    // tool. That yes is ended by the closed pipe does not count.
    EXPECT_EQ(piped->status, 0);
    EXPECT_EQ(lines_of(piped->out).size(), 1u);
    std::optional<Outcome> stdin_zero =
        run_program({"timeout", "60", tool_path(), "-n", "3", "-"}, {}, "/dev/zero");
    ASSERT_TRUE(stdin_zero.has_value());
    // Reads the device through the standard input descriptor rather than by name, so this covers
    // the "-" path with an endless input that is no pipe.
    EXPECT_EQ(lines_of(stdin_zero->out).size(), 3u);
}

TEST(ToolStream, ClosedPipeEndsTheRunSilently) {
    std::optional<Outcome> run =
        run_program({"sh", "-c", "timeout 60 '" + tool_path() + "' --json /dev/zero | head -n 2"});
    ASSERT_TRUE(run.has_value());
    // This is the status of head, the last command in the pipeline. What the tool does is judged
    // by the empty standard error below.
    EXPECT_EQ(run->status, 0);
    EXPECT_EQ(lines_of(run->out).size(), 2u);
    // The write fails once head has gone. The run must end without an error line, unlike a full
    // device in the next test.
    EXPECT_EQ(run->err, "");
}

TEST(ToolStream, WriteFailureIsOneErrorLine) {
    // 4096 bytes produce enough lines to make the output sizable, while the hex still fits in one
    // argument.
    const std::string hex = hex_of(pseudo_random_bytes(4096, 5));
    // Writing to /dev/full fails with "no space left", so the error path runs without having to
    // fill a disk.
    std::optional<Outcome> run = run_program({tool_path(), "-x", hex}, {}, nullptr, "/dev/full");
    ASSERT_TRUE(run.has_value());
    // Status 1 separates a failed write from the 2 used for bad arguments and input.
    EXPECT_EQ(run->status, 1);
    EXPECT_EQ(run->err, "vorlane: cannot write the output: No space left on device\n");
}

TEST(ToolStream, ProgressOnlyWhenAskedOutsideATerminal) {
    TempDir dir;
    // Standard error is a file here: without --progress nothing shows, whatever the size.
    fs::path big = dir.file("big.bin", Bytes(64u << 10, 0x90));
    for (bool asked : {false, true}) {
        std::vector<std::string> args = {tool_path(), big.string()};
        // run_program is called directly, so the first element is the tool's path and the option
        // has to go in behind it.
        if (asked) args.insert(args.begin() + 1, "--progress");
        // The listing itself is of no interest and goes to /dev/null; standard error is still
        // captured in a file.
        std::optional<Outcome> run = run_program(args, {}, nullptr, "/dev/null");
        ASSERT_TRUE(run.has_value());
        EXPECT_EQ(run->status, 0);
        if (asked) {
            EXPECT_NE(run->err.find("MB/s"), std::string::npos) << run->err;
        } else {
            EXPECT_EQ(run->err, "");
        }
    }
}

TEST(ToolStream, ChunkBoundariesDoNotChangeTheOutput) {
    // More than one read chunk, from a file and from a pipe, against the same bytes as hex.
    const Bytes code = pseudo_random_bytes((1u << 20) + 4099, 77);
    TempDir dir;
    fs::path file = dir.file("code.bin", code);
    std::string from_file = run_tool({file.string()}).out;
    Outcome from_pipe = run_tool({"-"}, code);
    EXPECT_EQ(from_pipe.status, 0);
    // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print both texts of many
    // megabytes on a difference.
    EXPECT_TRUE(from_file == from_pipe.out) << "file and standard input disagree";
    std::vector<std::string> lines = lines_of(from_file);
    // The addresses step without gaps over the whole input.
    uint64_t expected = 0x401000;
    for (const std::string& line : lines) {
        // The first eight characters are the address in 32-bit mode. A wrong one is fatal, since
        // the later lines would then fail as well.
        ASSERT_EQ(std::stoull(line.substr(0, 8), nullptr, 16), expected) << line;
        // The bytes start at column 10, behind eight digits and two spaces, and end at the next
        // pair of spaces.
        size_t end = line.find("  ", 10);
        // n bytes take 3n - 1 columns, so adding 1 and dividing by 3 gives n: "0F FF" has 5
        // columns and 2 bytes. If no second gap follows, the end of the line is used.
        expected += (std::min(end, line.size()) - 10 + 1) / 3;
    }
    // The last line has to end at the last byte; a tail lost at the end of the input would show
    // here.
    EXPECT_EQ(expected, 0x401000 + code.size());
}

// ---- Object files -------------------------------------------------------------------------

// A small program: two functions, one calling the other directly, and a call into the C library.
constexpr const char* kProgram = R"(
#include <stdio.h>
__attribute__((noinline)) static int twice(int x) { return 2 * x + 1; }
int vorlane_entry(int x) { return twice(x) + 3; }
int main(int argc, char** argv) { puts(argv[0]); return vorlane_entry(argc); }
)";

// A 64-bit Mach-O executable written here (no Mach-O toolchain in the distribution): one
// __TEXT,__text section at 0x100000F00 and a symbol table naming _main at its start.
Bytes mach_o_fixture() {
    // Eleven bytes: push, mov, pop, ret and a call. The call's displacement is -11, and its next
    // address is 100000F0Bh, so it leads back to _main at 100000F00h.
    const Bytes code = {0x55, 0x48, 0x89, 0xE5, 0x5D, 0xC3, 0xE8, 0xF5, 0xFF, 0xFF, 0xFF};
    Bytes out;
    // Appends the low size bytes of value, lowest first: put(0x19, 4) gives 19 00 00 00. The file
    // is little-endian whatever the host is.
    auto put = [&out](uint64_t value, size_t size) {
        for (size_t i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    // Segment and section names are fixed fields of 16 bytes, filled up with zeros.
    auto put_name = [&out](const char* name) {
        for (size_t i = 0; i < 16; ++i) out.push_back(i < strlen(name) ? name[i] : 0);
    };
    // The code follows the 32-byte header, the 152 bytes of the segment command with its section,
    // and 24 bytes of symbol table command, so it starts at 208. The symbols follow its 11 bytes
    // at 219. A change in the length of code has to be repeated here.
    const uint32_t code_at = 32 + 152 + 24, symbols_at = code_at + 11;
    // The header announces two load commands of 176 bytes together, which is 152 + 24.
    for (uint64_t v : {0xFEEDFACFu, 0x01000007u, 3u, 2u, 2u, 176u, 0u, 0u}) put(v, 4);
    // The command's size covers 72 bytes of segment and 80 of its one section.
    put(0x19, 4), put(152, 4), put_name("__TEXT");  // LC_SEGMENT_64
    // The segment maps the file from offset 0 up to the symbol table, so header, commands and code
    // belong to it.
    put(0x100000000, 8), put(0x1000, 8), put(0, 8), put(symbols_at, 8);
    for (uint64_t v : {7u, 5u, 1u, 0u}) put(v, 4);
    put_name("__text"), put_name("__TEXT");  // its section
    // Address, size and file offset of the section. These have to agree with code_at and the
    // length of code, or the tool would read other bytes.
    put(0x100000F00, 8), put(code.size(), 8), put(code_at, 4);
    for (uint64_t v : {0u, 0u, 0u, 0x80000400u, 0u, 0u, 0u}) put(v, 4);
    // One symbol at symbols_at. The string table begins 16 bytes later, the size of one symbol
    // entry, and is 7 bytes long.
    for (uint64_t v : {2u, 24u, symbols_at, 1u, symbols_at + 16u, 7u}) put(v, 4);  // LC_SYMTAB
    out.insert(out.end(), code.begin(), code.end());
    // The fields add up to the 16 bytes of a symbol entry. The first is an index into the string
    // table, where 1 skips the leading NUL and finds "_main".
    put(1, 4), put(0x0F, 1), put(1, 1), put(0, 2), put(0x100000F00, 8);  // _main, section 1
    // The length is given explicitly because the string starts with a NUL, which would otherwise
    // end it at once.
    for (char c : std::string("\0_main\0", 7)) out.push_back(static_cast<uint8_t>(c));
    return out;
}

struct SectionLine {
    std::string name;
    uint64_t address;
    uint64_t size;
};

// The "; section NAME at ADDRESS, SIZE bytes" lines and the "ADDRESS <name>:" labels.
struct Listing {
    std::vector<SectionLine> sections;
    std::vector<std::pair<uint64_t, std::string>> labels;
    size_t address_digits = 0;
    std::string text;
};

// Collects headers and labels and skips the instruction lines. Labels of objdump have the same
// shape, so its output can be read by this function too.
Listing read_listing(const std::string& out) {
    Listing listing;
    listing.text = out;
    for (const std::string& line : lines_of(out)) {
        if (line.rfind("; section ", 0) == 0) {
            // Ten is the length of "; section ". The remaining words are the name, "at", the
            // address with its comma, and the size.
            std::istringstream in(line.substr(10));
            SectionLine section;
            std::string at, address, size;
            in >> section.name >> at >> address >> size;
            // stoull stops at the comma, so it need not be removed first.
            section.address = std::stoull(address, nullptr, 16);
            section.size = std::stoull(size);
            // Overwritten by each header, so the value is that of the last section. The tests use
            // it to tell 32-bit from 64-bit mode.
            listing.address_digits = address.size() - 1;  // without the comma
            listing.sections.push_back(section);
        } else if (line.size() > 3 && line.back() == ':' && line.find(" <") != std::string::npos) {
            // For "00401000 <f>:" the gap is at 8 and the line has 13 characters. Skipping " <"
            // and leaving out ">:" takes 4, which gives a name of length 1.
            size_t open = line.find(" <");
            listing.labels.emplace_back(std::stoull(line.substr(0, open), nullptr, 16),
                                        line.substr(open + 2, line.size() - open - 4));
        }
    }
    return listing;
}

// Every section header follows a blank line (but the first) and is followed by a line with
// content; a blank line comes only before a section header or a label.
void expect_section_layout(const std::string& out) {
    const std::vector<std::string> lines = lines_of(out);
    // Looks at the neighbours of headers and blank lines, not at the instructions, so it fits the
    // output for any of the object files.
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("; section ", 0) == 0) {
            EXPECT_TRUE(i == 0 || lines[i - 1].empty()) << "before " << lines[i];
            EXPECT_TRUE(i + 1 < lines.size() && !lines[i + 1].empty()) << "after " << lines[i];
        }
        if (lines[i].empty()) {
            // A listing must not end in a blank line. The check is fatal because the next line is
            // read right after it.
            ASSERT_LT(i + 1, lines.size());
            const std::string& next = lines[i + 1];
            EXPECT_TRUE(next.rfind("; section ", 0) == 0 || next.ends_with(">:"))
                << "a blank line before " << next;
        }
    }
}

// A file to disassemble with what is needed to check it against another tool's view of its
// symbols.
struct ObjectCase {
    std::string name;
    fs::path path;
    std::string nm;  // the nm that reads the file
    std::vector<std::string> nm_args;
    // Set for a file that has not been linked: nm then prints offsets within a section, to which
    // the section's place in the listing must be added.
    bool relocatable;
    size_t address_digits;  // 8 in 32-bit mode, 16 in 64-bit mode
};

// Builds the object files once for the whole suite and shares them among its tests. The tests read
// these files or add new ones, and must leave the shared ones unchanged.
class ToolObjects : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Created first, since the source, the built files and the Mach-O file lie in it.
        dir_ = new TempDir;
        fs::path source = dir_->file("program.c", Bytes(kProgram, kProgram + strlen(kProgram)));
        // True when the compiler could be started and succeeded. A file that cannot be built is
        // left out of cases_, and the first test reports that by counting them.
        auto build = [&](const std::vector<std::string>& command) {
            std::optional<Outcome> run = run_program(command);
            return run.has_value() && run->status == 0;
        };
        cases_ = new std::vector<ObjectCase>;
        // Has to stay the first entry, because a later test takes it with at(0). -D reads the
        // dynamic symbols, which remain even in a stripped program.
        cases_->push_back({"ls", "/bin/ls", "nm", {"-D", "--defined-only"}, false, 16});
        fs::path shared = dir_->path() / "libprogram32.so";
        if (build({"gcc", "-m32", "-O1", "-shared", "-fPIC", "-o", shared.string(),
                   source.string()})) {
            cases_->push_back(
                {"32-bit shared library", shared, "nm", {"--defined-only"}, false, 8});
        }
        fs::path object = dir_->path() / "program.o";
        // Two later tests open this file by its name instead of looking it up in cases_, so
        // program.o has to keep its name.
        if (build({"gcc", "-O1", "-c", "-o", object.string(), source.string()})) {
            cases_->push_back({"object file", object, "nm", {"--defined-only"}, true, 16});
        }
        // Kept out of cases_, since there is no nm command to go with it; it has a test with fixed
        // output instead.
        mach_o_ = new fs::path(dir_->file("program.macho", mach_o_fixture()));
        fs::path exe = dir_->path() / "program.exe";
        if (build({"i686-w64-mingw32-gcc", "-O1", "-o", exe.string(), source.string()})) {
            cases_->push_back(
                {"mingw PE", exe, "i686-w64-mingw32-nm", {"--defined-only"}, false, 8});
        }
    }
    // The directory goes last; its destructor removes the files from disk.
    static void TearDownTestSuite() {
        delete mach_o_;
        delete cases_;
        delete dir_;
    }
    static TempDir* dir_;
    static std::vector<ObjectCase>* cases_;
    static fs::path* mach_o_;
};
fs::path* ToolObjects::mach_o_ = nullptr;
TempDir* ToolObjects::dir_ = nullptr;
std::vector<ObjectCase>* ToolObjects::cases_ = nullptr;

TEST_F(ToolObjects, SectionsAndLabelsMatchTheFilesSymbolTable) {
    // Not fatal, so the files that could be built are still checked when a compiler is missing.
    EXPECT_EQ(cases_->size(), 4u) << "a compiler for one of the test files is missing";
    for (const ObjectCase& c : *cases_) {
        SCOPED_TRACE(c.name);
        Outcome run = run_tool({c.path.string()});
        ASSERT_EQ(run.status, 0) << run.err;
        Listing listing = read_listing(run.out);
        ASSERT_FALSE(listing.sections.empty());
        // The tool has to pick the mode from the file, as no -m is given.
        EXPECT_EQ(listing.address_digits, c.address_digits) << "the mode of the machine";
        expect_section_layout(run.out);

        // Every function symbol in a code section is a label at its address.
        std::vector<std::string> nm = {c.nm};
        // The symbol list comes from nm, a separate program, so the expected labels do not depend
        // on the tool's own reading of the file.
        nm.insert(nm.end(), c.nm_args.begin(), c.nm_args.end());
        nm.push_back(c.path.string());
        std::optional<Outcome> symbols = run_program(nm);
        ASSERT_TRUE(symbols && symbols->status == 0) << c.nm;
        size_t checked = 0;
        for (const std::string& line : lines_of(symbols->out)) {
            std::istringstream in(line);
            std::string value, type, name;
            // Code symbols; names of sections (".text") are no functions.
            if (!(in >> value >> type >> name) || (type != "T" && type != "t") || name[0] == '.') {
                continue;
            }
            uint64_t address = std::stoull(value, nullptr, 16);
            // Without -a the tool places unlinked code at its default origin, so the offset is
            // moved by the address of the first listed section.
            if (c.relocatable) address += listing.sections.at(0).address;
            bool in_code = false;
            for (const SectionLine& s : listing.sections) {
                // The end is exclusive: a symbol right behind a section does not belong to it.
                in_code |= address >= s.address && address < s.address + s.size;
            }
            // nm may mark symbols as code in sections that the tool does not list; these have no
            // place for a label.
            if (!in_code) continue;
            // Compared by address alone, because several symbols may share one address and then
            // not each name needs a label.
            bool labelled = std::any_of(listing.labels.begin(), listing.labels.end(),
                                        [&](const auto& label) { return label.first == address; });
            EXPECT_TRUE(labelled) << name << " at " << value;
            // Counts the symbols that were really compared, so that a loop which skipped all of
            // them does not pass unnoticed.
            ++checked;
        }
        // The entries of an ELF linkage table are named as objdump names them ("puts@plt").
        if (c.name == "ls" || c.name == "32-bit shared library") {
            // objdump makes up the "@plt" names itself; they are not in the symbol table, so nm
            // could not serve as the reference.
            std::optional<Outcome> peer = run_program({"objdump", "-d", c.path.string()});
            ASSERT_TRUE(peer && peer->status == 0);
            std::vector<std::pair<uint64_t, std::string>> expected, named;
            for (const std::pair<uint64_t, std::string>& label : read_listing(peer->out).labels) {
                if (label.second.ends_with("@plt")) expected.push_back(label);
            }
            for (const std::pair<uint64_t, std::string>& label : listing.labels) {
                if (label.second.ends_with("@plt")) named.push_back(label);
            }
            // Without this, two empty lists would compare as equal and show nothing about the
            // linkage table.
            EXPECT_FALSE(expected.empty());
            // Addresses, names and order all have to agree, and an additional "@plt" label in the
            // listing fails too.
            EXPECT_EQ(named, expected);
        }
        if (c.name != "ls") {
            // The files made from kProgram define main and vorlane_entry, so at least two symbols
            // must have been compared. /bin/ls comes from the system and promises no such number.
            EXPECT_GE(checked, 2u) << "main and vorlane_entry";
            // The direct call names its target (with the underscore of 32-bit Windows names).
            EXPECT_TRUE(run.out.find(" <twice>\n") != std::string::npos ||
                        run.out.find(" <_twice>\n") != std::string::npos);
        }
    }
}

TEST_F(ToolObjects, MachOSectionsAndSymbols) {
    Outcome run = run_tool({mach_o_->string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // The whole output is fixed, since the test wrote the file itself: one section, one label and
    // five instructions. The last goes to 100000F06h + 5 - 11 = 100000F00h and is shown with the
    // symbol found there.
    EXPECT_EQ(run.out,
              "; section __TEXT,__text at 0000000100000F00, 11 bytes\n"
              "0000000100000F00 <_main>:\n" +
                  text_line("0000000100000F00", "55", "push rbp") +
                  text_line("0000000100000F01", "48 89 E5", "mov rbp , rsp") +
                  text_line("0000000100000F04", "5D", "pop rbp") +
                  text_line("0000000100000F05", "C3", "ret") +
                  text_line("0000000100000F06", "E8 F5 FF FF FF", "call 100000F00h <_main>"));
}

TEST_F(ToolObjects, SectionOptionAndRawBytes) {
    const ObjectCase& ls = cases_->at(0);
    Outcome text = run_tool({"--section", ".text", "-n", "3", ls.path.string()});
    ASSERT_EQ(text.status, 0) << text.err;
    Listing listing = read_listing(text.out);
    // With --section the other code sections must not appear, not even as headers.
    ASSERT_EQ(listing.sections.size(), 1u);
    EXPECT_EQ(listing.sections[0].name, ".text");
    // The header and the three instructions. -n counts instructions, so the header line is not
    // taken from the three.
    EXPECT_EQ(lines_of(text.out).size(), 4u);

    Outcome raw = run_tool({"--raw", "-n", "1", ls.path.string()});
    EXPECT_EQ(raw.status, 0);
    // With --raw the file type is ignored: the listing starts at the default 32-bit origin,
    // without a section header, and its first bytes are the start of the file.
    EXPECT_EQ(raw.out.rfind("00401000  7F 45", 0), 0u) << raw.out;  // the ELF magic as code

    // -a places a relocatable file's code; a linked file keeps its own addresses.
    Outcome placed = run_tool({"-a", "7000000", "-n", "1", (dir_->path() / "program.o").string()});
    EXPECT_EQ(placed.status, 0) << placed.err;
    // Sixteen digits, because the mode still comes from the 64-bit object file although the
    // address is given.
    EXPECT_EQ(placed.out.rfind("; section .text at 0000000007000000, ", 0), 0u) << placed.out;
    Outcome moved = run_tool({"-a", "7000000", ls.path.string()});
    // Refused and not ignored: moving linked code would make its addresses disagree with those
    // stored in the file.
    EXPECT_EQ(moved.status, 2);
    EXPECT_NE(moved.err.find("has its own addresses"), std::string::npos) << moved.err;
    // -m overrides the machine.
    Outcome forced = run_tool({"-m", "32", "-n", "1", ls.path.string()});
    EXPECT_EQ(read_listing(forced.out).address_digits, 8u) << forced.out;

    Outcome missing = run_tool({"--section", ".nothing", ls.path.string()});
    // A name that matches no code section is an error, not an empty listing that looks like
    // success.
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find("no executable section '.nothing'"), std::string::npos);
}

// Relocatable code is placed from the default origin of the mode it is read in, -m or the
// file's machine; sections after the first are laid out as the first is.
TEST_F(ToolObjects, PlacementFollowsTheModeReadIn) {
    const fs::path wide = dir_->path() / "program.o";
    const fs::path narrow = dir_->path() / "program32.o";
    const fs::path source = dir_->path() / "program.c";
    // -O2 moves main into a section of its own (.text.startup).
    std::optional<Outcome> built =
        run_program({"gcc", "-m32", "-O2", "-c", "-o", narrow.string(), source.string()});
    ASSERT_TRUE(built && built->status == 0) << "gcc -m32";
    struct Case {
        fs::path file;
        std::vector<std::string> args;
        std::string first_line;
    };
    const Case cases[] = {
        {wide, {}, "; section .text at 0000000140001000, "},
        {wide, {"-m", "32"}, "; section .text at 00401000, "},
        {wide, {"-m", "32", "-a", "500000"}, "; section .text at 00500000, "},
        {narrow, {}, "; section .text at 00401000, "},
        {narrow, {"-m", "64"}, "; section .text at 0000000140001000, "},
        // ELF has no 16-bit machine: only -m 16 reads its code as 16-bit code.
        {narrow, {"-m", "16"}, "; section .text at 00007C00, "},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(c.file.string());
        SCOPED_TRACE(c.file.filename().string() + " " + testing::PrintToString(c.args));
        Outcome run = run_tool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.rfind(c.first_line, 0), 0u) << run.out;
        expect_section_layout(run.out);
        EXPECT_GE(read_listing(run.out).sections.size(), c.file == narrow ? 2u : 1u);
    }
}

// Cut before its section headers, an ELF file says that it is truncated, not that it has no
// code.
TEST_F(ToolObjects, TruncatedElfFileSaysSo) {
    TempDir dir;
    for (const ObjectCase& c : *cases_) {
        std::string contents = read_file(c.path);
        // The signature is split into two literals because E is a hex digit and "\x7FELF" would
        // take it into the escape. Files of other formats are passed over.
        if (contents.rfind("\x7F"
                           "ELF",
                           0) != 0)
            continue;
        // An ELF file usually has its section headers near the end, so a cut at 3000 bytes or in
        // the middle loses them while the file header remains.
        for (size_t size : {size_t{3000}, contents.size() / 2}) {
            // A file of 3000 bytes or less would not be shortened by the first cut.
            if (size >= contents.size()) continue;
            SCOPED_TRACE(c.name + " cut at " + std::to_string(size));
            // The same name is used again for each cut; file() replaces the former contents.
            fs::path file = dir.file(
                "truncated", Bytes(contents.begin(), contents.begin() + static_cast<long>(size)));
            Outcome run = run_tool({file.string()});
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find("is damaged or truncated"), std::string::npos) << run.err;
        }
    }
}

// Truncated and corrupted object files: a clean error or a disassembly, never a crash.
TEST_F(ToolObjects, DamagedFilesFailCleanly) {
    std::vector<fs::path> files = {*mach_o_};
    for (const ObjectCase& c : *cases_) {
        if (c.name != "ls") files.push_back(c.path);
    }
    for (const fs::path& path : files) {
        SCOPED_TRACE(path.filename().string());
        std::string contents = read_file(path);
        Bytes original(contents.begin(), contents.end());
        std::vector<Bytes> damaged;
        for (size_t size = 1; size < original.size(); size += 1 + original.size() / 40) {
            damaged.emplace_back(original.begin(), original.begin() + static_cast<long>(size));
        }
        // Cuts inside the first headers.
        for (size_t size : {size_t{5}, size_t{20}, size_t{52}, size_t{64}, size_t{300}}) {
            if (size >= original.size()) continue;
            damaged.emplace_back(original.begin(), original.begin() + static_cast<long>(size));
        }
        Bytes noise = pseudo_random_bytes(4096, 31);
        for (size_t k = 0; k < 40; ++k) {
            Bytes copy = original;
            for (size_t j = 0; j < 8; ++j) {
                size_t at = (noise[(k * 8 + j) % noise.size()] * 131u + k * 977u + j * 37u) %
                            std::min<size_t>(copy.size(), 1024);
                copy[at] = noise[(k * 13 + j * 7) % noise.size()];
            }
            damaged.push_back(copy);
        }
        TempDir dir;
        for (size_t i = 0; i < damaged.size(); ++i) {
            fs::path file = dir.file("damaged", damaged[i]);
            Outcome run = run_tool({"-n", "200", file.string()});
            ASSERT_TRUE(run.status == 0 || run.status == 2) << "case " << i << ": " << run.err;
            if (run.status == 2) {
                EXPECT_EQ(run.out, "");
                EXPECT_EQ(run.err.rfind("vorlane: ", 0), 0u) << run.err;
                EXPECT_EQ(run.err.find("no error"), std::string::npos) << "case " << i;
                EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            }
        }
    }
}

// ---- --isa: the ISA extensions of the code and the x86-64 level it needs ----

// The report of raw bytes: the layout, lahf counted at v2 in 64-bit mode only, an extension
// outside the levels not raising the level, at most three instructions of an extension shown,
// and bytes the engine cannot decode keeping the level a lower bound.
TEST(ToolIsa, ReportOfRawBytes) {
    Outcome popcnt =
        run_tool({"--isa", "-m", "64", "-x", "F30FB8C0 9F F30FB8C8 F30FB8D0 F30FB8D8"});
    ASSERT_EQ(popcnt.status, 0) << popcnt.err;
    EXPECT_EQ(popcnt.out,
              "64-bit code: 5 instructions in 17 bytes\n"
              "\n"
              "extension                 level  instructions  first at\n"
              "POPCNT                    v2                4  0000000140001000\n"
              "LAHF/SAHF in 64-bit mode  v2                1  0000000140001004\n"
              "\n"
              "undecodable: none\n"
              "\n"
              "x86-64 level: v2\n"
              "\n"
              "above the baseline:\n"
              "  v2  POPCNT                    0000000140001000  popcnt eax , eax\n"
              "  v2  POPCNT                    0000000140001005  popcnt ecx , eax\n"
              "  v2  POPCNT                    0000000140001009  popcnt edx , eax\n"
              "  v2  LAHF/SAHF in 64-bit mode  0000000140001004  lahf\n");

    struct Case {
        std::vector<std::string> args;
        std::string level;                // the JSON level: a number or null
        bool lower_bound;                 // level_is_lower_bound
        uint64_t vex, evex, undecodable;  // undecodable places
        std::vector<std::string> extensions;
        std::string text;  // in the text report
    };
    const Case cases[] = {
        {{"-m", "32", "-x", "9F"},
         "null",
         false,
         0,
         0,
         0,
         {"8086"},
         "x86-64 levels: do not apply to 32-bit code"},
        {{"-m", "64", "-x", "0F01C1 90"},
         "1",
         false,
         0,
         0,
         0,
         {"8086", "VMX"},
         "x86-64 level: v1, and VMX, which no level includes"},
        // tzcnt (gcc's "rep bsf") and endbr64 run on processors without BMI1 and CET.
        {{"-m", "64", "-x", "F30FBCC1 F30F1EFA"},
         "1",
         false,
         0,
         0,
         0,
         {"BMI1", "CET"},
         "x86-64 level: v1\n  (tzcnt and endbr32/endbr64 of BMI1, CET raise no level"},
        // vpaddd xmm0, xmm0, xmm1: VEX, AVX.
        {{"-m", "64", "-x", "C5F9FEC1"}, "3", false, 0, 0, 0, {"AVX"}, "x86-64 level: v3"},
        // A VEX prefix the decoder refuses (map 0) is counted as one.
        {{"-m", "64", "-x", "C4E0785890"},
         "1",
         true,
         1,
         0,
         1,
         {},
         "v3 and v4 cannot be judged yet"},
        // vpaddd zmm0, zmm0, zmm1: EVEX, AVX512F; an EVEX prefix the decoder refuses (map 0)
        // is counted as one.
        {{"-m", "64", "-x", "62F17D48FEC1"}, "4", false, 0, 0, 0, {"AVX512F"}, "x86-64 level: v4"},
        {{"-m", "64", "-x", "62F07D48FEC1"},
         "1",
         true,
         0,
         1,
         1,
         {},
         "v3 and v4 cannot be judged yet"},
        // v4, the highest level, stands whatever the undecodable bytes are.
        {{"-m", "64", "-x", "62F17D48FEC1 62F07D48FEC1"},
         "4",
         true,
         0,
         1,
         1,
         {"AVX512F"},
         "x86-64 level: v4\n"},
        // In 32-bit mode C5 with a register ModRM is VEX, with memory lds.
        {{"-m", "32", "-x", "C5F9FEC1"}, "null", false, 0, 0, 0, {"AVX"}, "do not apply"},
        {{"-m", "32", "-x", "C50690"}, "null", false, 0, 0, 0, {"8086"}, "undecodable: none"},
        // push cs: invalid in 64-bit mode, no VEX.
        {{"-m", "64", "-x", "0E F30FB8C0"},
         "2",
         true,
         0,
         0,
         1,
         {"POPCNT"},
         "x86-64 level: v2 as far as decoded; none of the undecodable bytes begins a VEX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--isa");
        Outcome text = run_tool(args);
        ASSERT_EQ(text.status, 0) << text.err;
        EXPECT_NE(text.out.find(c.text), std::string::npos) << text.out;
        args.push_back("--json");
        Outcome json = run_tool(args);
        ASSERT_EQ(json.status, 0) << json.err;
        ASSERT_EQ(lines_of(json.out).size(), 1u) << json.out;
        std::optional<Value> report = json_reader::parse(json.out);
        ASSERT_TRUE(report.has_value()) << json.out;
        const Value& level = (*report)["level"];
        EXPECT_EQ(level.kind == Value::Kind::Null ? "null" : level.text, c.level);
        EXPECT_EQ((*report)["level_is_lower_bound"].boolean, c.lower_bound);
        const Value& undecodable = (*report)["undecodable"];
        EXPECT_EQ(undecodable["vex"].integer<uint64_t>(), c.vex);
        EXPECT_EQ(undecodable["evex"].integer<uint64_t>(), c.evex);
        EXPECT_EQ(undecodable["places"].integer<uint64_t>(), c.undecodable);
        std::vector<std::string> names;
        for (const Value& e : (*report)["extensions"].items) names.push_back(e["name"].text);
        for (const std::string& wanted : c.extensions) {
            EXPECT_NE(std::find(names.begin(), names.end(), wanted), names.end()) << wanted;
        }
    }
}

// Code compiled for a level: the report finds what the compiler was asked for, names the
// functions it is in, and does not claim a level for code it cannot decode.
TEST(ToolIsa, LevelOfCompiledCode) {
    constexpr const char* kSource = R"(#include <nmmintrin.h>
int count_bits(unsigned long x) { return __builtin_popcountl(x); }
unsigned checksum(const unsigned* p, int n) {
    unsigned c = 0;
    for (int i = 0; i < n; ++i) c = _mm_crc32_u32(c, p[i]);
    return c;
}
double scale(double x, double y) { return x * y + 1.0; }
void add_arrays(float* restrict a, const float* restrict b, int n) {
    for (int i = 0; i < n; ++i) a[i] = a[i] * b[i] + 2.0f;
}
)";
    // The baseline build leaves the intrinsic out: the compiler refuses it without SSE4.2.
    constexpr const char* kBaselineSource = R"(
int count_bits(unsigned long x) { return __builtin_popcountl(x); }
double scale(double x, double y) { return x * y + 1.0; }
)";
    struct Case {
        const char* name;
        const char* source;
        std::vector<std::string> flags;
        std::string level;  // JSON: a number, or null outside 64-bit mode
        bool lower_bound;
        // Extensions that must be found, with the function their first instruction is in.
        std::vector<std::pair<std::string, std::string>> found;
    };
    const Case cases[] = {
        {"baseline", kBaselineSource, {"-march=x86-64"}, "1", false, {{"SSE2", "scale"}}},
        {"v2",
         kSource,
         {"-march=x86-64-v2"},
         "2",
         false,
         {{"POPCNT", "count_bits"}, {"SSE4.2", "checksum"}, {"SSE2", "scale"}}},
        {"v3 (VEX)",
         kSource,
         {"-march=x86-64-v3"},
         "3",
         false,
         {{"POPCNT", "count_bits"}, {"FMA", "scale"}, {"AVX", "add_arrays"}}},
        {"v2, 32-bit",
         kSource,
         {"-m32", "-march=x86-64-v2"},
         "null",
         false,
         {{"POPCNT", "count_bits"}, {"SSE4.2", "checksum"}}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path source = dir.file("code.c", Bytes(c.source, c.source + strlen(c.source)));
        fs::path object = dir.path() / "code.o";
        std::vector<std::string> gcc = {"gcc", "-O2", "-c", "-o", object.string()};
        gcc.insert(gcc.end(), c.flags.begin(), c.flags.end());
        gcc.push_back(source.string());
        std::optional<Outcome> built = run_program(gcc);
        ASSERT_TRUE(built && built->status == 0) << (built ? built->err : "no gcc");

        Outcome json = run_tool({"--isa", "--json", object.string()});
        ASSERT_EQ(json.status, 0) << json.err;
        std::optional<Value> report = json_reader::parse(json.out);
        ASSERT_TRUE(report.has_value()) << json.out;
        const Value& level = (*report)["level"];
        EXPECT_EQ(level.kind == Value::Kind::Null ? "null" : level.text, c.level) << json.out;
        EXPECT_EQ((*report)["level_is_lower_bound"].boolean, c.lower_bound) << json.out;
        const bool wide = c.level != "null";
        for (const auto& [name, function] : c.found) {
            const Value* extension = nullptr;
            for (const Value& e : (*report)["extensions"].items) {
                if (e["name"].text == name) extension = &e;
            }
            ASSERT_NE(extension, nullptr) << name << " in " << json.out;
            EXPECT_GE((*extension)["instructions"].integer<uint64_t>(), 1u);
            const Value& first = (*extension)["first"];
            ASSERT_TRUE(first.has("symbol")) << name;
            EXPECT_EQ(first["symbol"].text.substr(0, function.size()), function) << name;
        }
        // Nothing above the level asked for, and what is above the baseline is shown with
        // its text.
        for (const Value& e : (*report)["extensions"].items) {
            if (e["level"].kind == Value::Kind::Null) continue;
            EXPECT_TRUE(wide) << "a level in 32-bit code: " << e["name"].text;
            EXPECT_LE(e["level"].integer<int>(), std::stoi(c.level)) << e["name"].text;
        }
        const Value& raised = (*report)["raised_by"];
        EXPECT_EQ(raised.items.empty(), !wide || c.level == "1") << json.out;
        for (const Value& r : raised.items) {
            if (r["extension"].text == "POPCNT") {
                EXPECT_EQ(r["text"].text.rfind("popcnt ", 0), 0u);
            }
        }
        // The VEX build: the report counts the VEX encodings and says it cannot judge them.
        const Value& undecodable = (*report)["undecodable"];
        if (c.lower_bound) {
            EXPECT_GT(undecodable["vex"].integer<uint64_t>(), 0u);
            Outcome text = run_tool({"--isa", object.string()});
            EXPECT_NE(text.out.find("x86-64 level: at least v2; v3 and v4 cannot be judged yet"),
                      std::string::npos)
                << text.out;
        } else {
            EXPECT_EQ(undecodable["places"].integer<uint64_t>(), 0u) << json.out;
        }
    }
}

// ---- Crafted object files ------------------------------------------------------------------

namespace fx = object_fixtures;

// Many one-byte sections, each with its own symbols: every section shows its own labels (the
// symbols are looked up by address once per file, not rescanned per section; the benchmark
// vorlane_objects_bench shows the time growing with sections plus symbols).
TEST(ToolCraftedObjects, ManySectionsKeepTheirOwnSymbols) {
    std::vector<fx::CoffSection> sections;
    std::vector<fx::CoffSymbol> symbols;
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        const std::string number = std::to_string(i);
        sections.push_back({std::string(".t").append(number), {0x90, 0xC3}});
        symbols.push_back({std::string("f").append(number), static_cast<int16_t>(i + 1), 0});
        symbols.push_back({std::string("g").append(number), static_cast<int16_t>(i + 1), 1});
        char lines[512];
        const int at = 0x401000 + 16 * i;
        std::snprintf(lines, sizeof lines,
                      "%s; section .t%d at %08X, 2 bytes\n%08X <f%d>:\n%08X  90%27s  nop\n\n"
                      "%08X <g%d>:\n%08X  C3%27s  ret\n",
                      i == 0 ? "" : "\n", i, at, at, i, at, "", at + 1, i, at + 1, "");
        expected += lines;
    }
    TempDir dir;
    const fs::path path = dir.file("many.o", fx::coff_object(fx::kCoffI386, sections, symbols));
    expect_listing({path.string()}, expected);
    // A section not there: the message names the first few sections there are.
    Outcome missing = run_tool({"--section", ".none", path.string()});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(
        missing.err.find("(it has .t0, .t1, .t2, .t3, .t4, .t5, .t6, .t7, ... (300 in all))\n"),
        std::string::npos)
        << missing.err;
}

// The most memory (the maximum resident set, in KiB) that a run of the command held. A small
// Python process starts it: a child started straight from this large test process would count
// the test's own pages, which it shares until it starts the command.
long peak_kib(const std::vector<std::string>& args, Outcome& run) {
    TempDir dir;
    const fs::path report = dir.path() / "peak";
    std::vector<std::string> command = {
        "python3", "-c",
        "import resource, subprocess, sys\n"
        "status = subprocess.run(sys.argv[2:]).returncode\n"
        "open(sys.argv[1], "
        "'w').write(str(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))\n"
        "sys.exit(status)\n",
        report.string(), VORLANE_TOOL_PATH};
    command.insert(command.end(), args.begin(), args.end());
    std::optional<Outcome> outcome = run_program(command);
    if (!outcome) throw std::runtime_error("cannot start python3");
    run = *outcome;
    return std::stol(read_file(report));
}

// A file that the header says is gigabytes long but that holds a few kilobytes (a sparse file):
// the tables it declares are read piece by piece, so memory stays small (a size check, not a
// timed one); a count that cannot fit the bytes declared is an error.
TEST(ToolCraftedObjects, DeclaredTablesCostNoMoreMemoryThanTheirPieces) {
    struct Case {
        std::string name;
        fx::Bytes file;
        uint64_t size;  // the sparse file's size
        int status;
        std::string output;  // the start of standard output, or some of the message
    };
    // A Mach-O whose load commands claim 4 GB, of which the first is all zeros.
    fx::Out commands{fx::mach_o(true, fx::kCpuX86_64, {}, {})};
    commands.bytes.resize(32);
    commands.patch(16, 1, 4), commands.patch(20, 0xFFFFFFF0u, 4);
    // A COFF object whose symbol table claims 256 MB (of zeros: no symbols), then its strings.
    fx::Out coff{fx::coff_object(fx::kCoffI386, {{".text", {0xC3}}}, {})};
    const uint32_t count = (256u << 20) / 18;
    coff.patch(8, 100, 4), coff.patch(12, count, 4);
    // An ELF file whose section header table holds 16M entries (its count in the first entry),
    // all zero: no code.
    const uint64_t entries = uint64_t{1} << 24;
    fx::Out sections{fx::elf64(2, {}, {}, false)};
    sections.patch(40, 4096, 8), sections.patch(60, 0, 2);  // e_shoff, e_shnum
    sections.pad_to(4096 + 64);
    sections.patch(4096 + 32, entries, 8);  // the first entry's sh_size: the count
    // A COFF object whose 100,000 symbols all name the same 4000-byte string.
    fx::Out same_name{
        fx::coff_object(fx::kCoffI386, {{".text", {0xC3}}}, {{std::string(4000, 'n'), 1, 0}})};
    const size_t symbol_at = 20 + 40 + 1, copies = 100000;
    const Bytes record(same_name.bytes.begin() + symbol_at,
                       same_name.bytes.begin() + symbol_at + 18);
    Bytes more;
    for (size_t i = 1; i < copies; ++i) more.insert(more.end(), record.begin(), record.end());
    same_name.bytes.insert(same_name.bytes.begin() + symbol_at, more.begin(), more.end());
    same_name.patch(12, copies, 4);
    // A COFF object whose 50,000 symbols name each place of one 60,000-byte string: distinct
    // names of 4096 bytes each, were they all held whole.
    fx::Out suffixes{fx::coff_object(fx::kCoffI386, {{".text", {0xC3}}}, {})};
    const uint32_t suffix_count = 50000, run = 60000;
    suffixes.patch(8, suffixes.size(), 4), suffixes.patch(12, suffix_count, 4);
    for (uint32_t i = 0; i < suffix_count; ++i) {
        suffixes.put(0, 4), suffixes.put(4 + i, 4), suffixes.put(0, 4), suffixes.put(1, 2);
        suffixes.put(0x20, 2), suffixes.put(2, 1), suffixes.put(0, 1);
    }
    suffixes.put(4 + run + 1, 4);
    std::string letters;
    for (uint8_t byte : pseudo_random_bytes(run, 7)) letters += static_cast<char>('a' + byte % 26);
    suffixes.bytes.insert(suffixes.bytes.end(), letters.begin(), letters.end());
    suffixes.put(0, 1);
    // A Mach-O that declares more load commands than its commands' size can hold.
    fx::Out crowded{fx::mach_o(false, fx::kCpuX86, {}, {})};
    crowded.patch(16, 1000, 4);
    const Case cases[] = {
        {"load commands of 4 GB", commands.bytes, 32 + 0xFFFFFFF0ull, 2,
         "load command 1 (0x0) is 0 bytes, smaller than its 8-byte header"},
        {"symbol table of 256 MB", coff.bytes, 100 + uint64_t{count} * 18 + 4, 0,
         "; section .text at 00401000, 1 bytes\n"},
        {"ELF section headers of 1 GB", sections.bytes, 4096 + entries * 64, 2,
         "(ELF) has no executable sections"},
        {"one long name for every symbol", same_name.bytes, same_name.size(), 0,
         "; section .text at 00401000, 1 bytes\n00401000 <nnnn"},
        {"symbols at each place of one long string", suffixes.bytes, suffixes.size(), 0,
         "; section .text at 00401000, 1 bytes\n00401000 <" + letters.substr(0, 4096) + ">:\n"},
        {"more commands than bytes", crowded.bytes, crowded.size(), 2,
         "1000 load commands cannot fit in their 80 bytes"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path path = dir.file("sparse", c.file);
        fs::resize_file(path, c.size);
        Outcome run;
        EXPECT_LT(peak_kib({path.string()}, run), 128 * 1024) << "KiB held";
        EXPECT_EQ(run.status, c.status) << run.err;
        // What -r and --line-numbers read (relocations, address names, line tables) too.
        Outcome annotated;
        EXPECT_LT(peak_kib({"-r", "--line-numbers", path.string()}, annotated), 128 * 1024)
            << "KiB held with -r and --line-numbers";
        EXPECT_EQ(annotated.status, c.status) << annotated.err;
        if (c.status == 0) {
            EXPECT_EQ(run.out.rfind(c.output, 0), 0u) << run.out;
        } else {
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find(c.output), std::string::npos) << run.err;
        }
    }
}

// A linked file's section at address 0 keeps that address, and the instruction there shows the
// targets of address 0 (the engine would put a host address in their place), at both ends of
// each distance field's range and for a rip-relative operand.
TEST(ToolCraftedObjects, SectionAtAddressZeroShowsItsOwnTargets) {
    struct Case {
        bool wide;
        std::string code;  // hex
        std::string line;  // what follows the bytes
    };
    const Case cases[] = {
        {false, "E8 FB FF FF FF", "call 00000000h <_zero>"},
        {false, "7F 7F", "jnle 00000081h"},
        {false, "EB 80", "jmp FFFFFF82h"},
        {true, "E8 FB FF FF FF", "call 00000000h <_zero>"},
        {true, "EB 80", "jmp FFFFFFFFFFFFFF82h"},
        {true, "E8 00 00 00 80", "call FFFFFFFF80000005h"},
        {true, "48 8B 05 F9 FF FF FF", "mov rax , qword ptr [0h]  ; <_zero>"},
        {true, "48 8B 05 00 00 00 80", "mov rax , qword ptr [FFFFFFFF80000007h]"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const Bytes code = vorlane_test::hex_bytes(c.code);
        fs::path path =
            dir.file("zero", fx::mach_o(c.wide, c.wide ? fx::kCpuX86_64 : fx::kCpuX86,
                                        {{"__TEXT", "__text", 0, code}}, {{"_zero", 1, 0}}));
        Outcome run = run_tool({path.string()});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string address = c.wide ? "0000000000000000" : "00000000";
        EXPECT_EQ(run.out, "; section __TEXT,__text at " + address + ", " +
                               std::to_string(code.size()) + " bytes\n" + address + " <_zero>:\n" +
                               text_line(address, c.code, c.line));
    }
    // On several threads the chunk at address 0 shows the same targets and names of address 0
    // as one thread does.
    Bytes big = vorlane_test::hex_bytes("48 8B 05 F9 FF FF FF E8 F4 FF FF FF");
    big.resize(size_t{1} << 18, 0x90);
    fs::path threaded = dir.file(
        "threaded",
        fx::mach_o(true, fx::kCpuX86_64, {{"__TEXT", "__text", 0, big}}, {{"_zero", 1, 0}}));
    Outcome one = run_tool({"-j", "1", threaded.string()});
    Outcome four = run_tool({"-j", "4", threaded.string()});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(four.out, one.out);
    EXPECT_NE(
        one.out.find("0000000000000000 <_zero>:\n" +
                     text_line("0000000000000000", "48 8B 05 F9 FF FF FF",
                               "mov rax , qword ptr [0h]  ; <_zero>") +
                     text_line("0000000000000007", "E8 F4 FF FF FF", "call 00000000h <_zero>")),
        std::string::npos)
        << one.out.substr(0, 400);
    // The record keeps the displacement as encoded; the target is address 0's.
    fs::path rip = dir.file("rip", fx::mach_o(true, fx::kCpuX86_64,
                                              {{"__TEXT", "__text", 0,
                                                vorlane_test::hex_bytes("E8 FB FF FF FF "
                                                                        "48 8B 05 F2 FF FF FF")}},
                                              {}));
    Outcome json = run_tool({"--json", rip.string()});
    ASSERT_EQ(json.status, 0) << json.err;
    const std::vector<std::string> lines = lines_of(json.out);
    ASSERT_EQ(lines.size(), 3u);
    std::optional<Value> call = json_reader::parse(lines[1]), load = json_reader::parse(lines[2]);
    ASSERT_TRUE(call && load);
    EXPECT_EQ((*call)["instruction"]["target_address"].integer<uint64_t>(), 0u);
    EXPECT_EQ((*load)["operand2"]["memory"]["displacement"].integer<int64_t>(), -14);
    EXPECT_EQ((*load)["text"].text, "mov rax , qword ptr [FFFFFFFFFFFFFFFEh]");

    // A linked ELF file keeps its sections' addresses, 0 among them.
    const Bytes zero_code = vorlane_test::hex_bytes("E8 FB FF FF FF"), high_code = {0xC3};
    fs::path elf = dir.file(
        "linked",
        fx::elf64(
            2,
            {{".text", fx::kShtProgbits, fx::kShfAlloc | fx::kShfExec, 0, 0x200, zero_code},
             {".text2", fx::kShtProgbits, fx::kShfAlloc | fx::kShfExec, 0x1000, 0x210, high_code}},
            {}));
    expect_listing({elf.string()},
                   "; section .text at 0000000000000000, 5 bytes\n" +
                       text_line("0000000000000000", "E8 FB FF FF FF", "call 00000000h") +
                       "\n; section .text2 at 0000000000001000, 1 bytes\n" +
                       text_line("0000000000001000", "C3", "ret"));
}

// Names from the file reach a terminal escaped in the text output and in messages: control
// characters, bytes that are not UTF-8 and the characters that steer a terminal or the
// direction of text; other UTF-8 is kept. JSON keeps the bytes (as JSON escapes).
TEST(ToolCraftedObjects, NamesFromTheFileAreEscapedInText) {
    const std::vector<fx::CoffSymbol> symbols = {
        {"clear\x1b[2J", 1, 0},
        {"two\nlines", 1, 5},
        {"bell\x07\x7f", 1, 6},
        {"caf\xc3\xa9", 1, 7},
        {"\xe2\x80\xae"
         "flip",
         1, 8},
        {"odd\xff\xc3", 1, 9},
        {"back\\slash\t\r\xc2\x9b", 1, 10},
    };
    TempDir dir;
    fs::path path = dir.file(
        "names.o", fx::coff_object(fx::kCoffI386,
                                   {{".t\x1b]0;x\x07",
                                     vorlane_test::hex_bytes("E8 00 00 00 00 90 90 90 90 90 90")}},
                                   symbols));
    expect_listing({path.string()},
                   "; section .t\\x1b]0;x\\x07 at 00401000, 11 bytes\n"
                   "00401000 <clear\\x1b[2J>:\n" +
                       text_line("00401000", "E8 00 00 00 00", "call 00401005h <two\\nlines>") +
                       "\n00401005 <two\\nlines>:\n" + text_line("00401005", "90", "nop") +
                       "\n00401006 <bell\\x07\\x7f>:\n" + text_line("00401006", "90", "nop") +
                       "\n00401007 <caf\xc3\xa9>:\n" + text_line("00401007", "90", "nop") +
                       "\n00401008 <\\xe2\\x80\\xaeflip>:\n" + text_line("00401008", "90", "nop") +
                       "\n00401009 <odd\\xff\\xc3>:\n" + text_line("00401009", "90", "nop") +
                       "\n0040100A <back\\\\slash\\t\\r\\xc2\\x9b>:\n" +
                       text_line("0040100A", "90", "nop"));

    Outcome json = run_tool({"--json", "-n", "2", path.string()});
    ASSERT_EQ(json.status, 0) << json.err;
    const std::vector<std::string> lines = lines_of(json.out);
    ASSERT_EQ(lines.size(), 3u);
    std::optional<Value> section = json_reader::parse(lines[0]),
                         call = json_reader::parse(lines[1]);
    ASSERT_TRUE(section && call);
    EXPECT_EQ((*section)["section"]["name"].text, ".t\x1b]0;x\x07");
    EXPECT_EQ((*call)["symbol"].text, "clear\x1b[2J");
    EXPECT_EQ((*call)["target_name"].text, "two\nlines");

    // What the object-file options add: a relocation's symbol (-r), a memory operand's name,
    // the section list and the header of each of several files.
    fx::Out patched{fx::coff_object(
        fx::kCoffI386,
        {{".t\x1b]0;x\x07", vorlane_test::hex_bytes("E8 00 00 00 00 A1 0A 10 40 00 90")}},
        {symbols[0], {symbols[1].name, 1, 10}})};
    patched.patch(20 + 24, patched.size(), 4), patched.patch(20 + 32, 1, 2);
    patched.put(1, 4), patched.put(1, 4), patched.put(0x14, 2);  // REL32 at 1 against "two\nlines"
    fs::path annotated = dir.file("annotated\x1b.o", patched.bytes);
    Outcome reloc = run_tool({"-r", "--no-show-raw-insn", annotated.string(), path.string()});
    ASSERT_EQ(reloc.status, 0) << reloc.err;
    for (const char* shown :
         {"annotated\\x1b.o (COFF i386)\n", "call 00401005h <two\\nlines>\n          00401001",
          ": IMAGE_REL_I386_REL32 two\\nlines\n", "  ; <two\\nlines>\n"}) {
        EXPECT_NE(reloc.out.find(shown), std::string::npos) << shown << "\n" << reloc.out;
    }
    Outcome list = run_tool({"--list-sections", path.string()});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out.rfind("Name", 0), 0u) << list.out;
    EXPECT_NE(list.out.find("\n.t\\x1b]0;x\\x07  "), std::string::npos) << list.out;
    Outcome listed = run_tool({"--list-sections", "--json", path.string()});
    std::optional<Value> row = json_reader::parse(lines_of(listed.out).at(0));
    ASSERT_TRUE(row) << listed.out;
    EXPECT_EQ((*row)["listed_section"]["name"].text, ".t\x1b]0;x\x07");
    for (const Outcome& text : {reloc, list}) {
        EXPECT_EQ(text.out.find('\x1b'), std::string::npos) << text.out;
    }

    // Messages: a section name asked for, the file's section names, a file name.
    Outcome missing = run_tool({"--section", "\x1b[2J", path.string()});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("no executable section '\\x1b[2J' in "), std::string::npos)
        << missing.err;
    EXPECT_NE(missing.err.find("(it has .t\\x1b]0;x\\x07)\n"), std::string::npos) << missing.err;
    fs::path odd_name = dir.file("new\nline\x1b", {});
    Outcome empty = run_tool({odd_name.string()});
    EXPECT_EQ(empty.status, 2);
    EXPECT_NE(empty.err.find("new\\nline\\x1b'"), std::string::npos) << empty.err;
    for (const Outcome& error : {missing, empty}) {
        EXPECT_EQ(std::count(error.err.begin(), error.err.end(), '\n'), 1) << error.err;
        EXPECT_EQ(error.err.find('\x1b'), std::string::npos) << error.err;
    }
}

// Mach-O sections past number 255 (which no symbol can name) are disassembled too; a universal
// file shows each x86 slice under a header line, and --arch picks one.
TEST(ToolCraftedObjects, EveryMachOSectionAndEachUniversalSlice) {
    std::vector<fx::MachSection> sections;
    for (int i = 1; i <= 300; ++i) {
        const bool code = i == 255 || i == 300;
        sections.push_back({"__TEXT", code ? "__code" + std::to_string(i) : "__data",
                            0x1000 + uint64_t(i) * 16, code ? Bytes{0x90, 0xC3} : Bytes{0}, code});
    }
    // Zero-fill, with instruction attributes: no bytes in the file, so not shown.
    sections[9].instructions = true;
    sections[9].kind = 1;
    TempDir dir;
    fs::path many = dir.file(
        "many", fx::mach_o(true, fx::kCpuX86_64, sections, {{"_in255", 255, 0x1000 + 255 * 16}}));
    expect_listing({many.string()},
                   "; section __TEXT,__code255 at 0000000000001FF0, 2 bytes\n"
                   "0000000000001FF0 <_in255>:\n" +
                       text_line("0000000000001FF0", "90", "nop") +
                       text_line("0000000000001FF1", "C3", "ret") +
                       "\n; section __TEXT,__code300 at 00000000000022C0, 2 bytes\n" +
                       text_line("00000000000022C0", "90", "nop") +
                       text_line("00000000000022C1", "C3", "ret"));

    const Bytes thin32 = fx::mach_o(
        false, fx::kCpuX86, {{"__TEXT", "__text", 0x1000, {0x55, 0xC3}}}, {{"_f", 1, 0x1000}});
    const Bytes thin64 =
        fx::mach_o(true, fx::kCpuX86_64, {{"__TEXT", "__text", 0x100000F00, {0x55, 0xC3}}}, {});
    const Bytes arm = fx::mach_o(true, fx::kCpuArm64, {}, {});
    fs::path fat = dir.file(
        "fat",
        fx::universal({{fx::kCpuX86, thin32}, {fx::kCpuArm64, arm}, {fx::kCpuX86_64, thin64}}));
    const std::string slice32 = "; slice i386 at offset 0x1000, " + std::to_string(thin32.size()) +
                                " bytes\n; section __TEXT,__text at 00001000, 2 bytes\n"
                                "00001000 <_f>:\n" +
                                text_line("00001000", "55", "push ebp") +
                                text_line("00001001", "C3", "ret");
    const std::string slice64 = "; slice x86_64 at offset 0x3000, " +
                                std::to_string(thin64.size()) +
                                " bytes\n; section __TEXT,__text at 0000000100000F00, 2 bytes\n" +
                                text_line("0000000100000F00", "55", "push rbp") +
                                text_line("0000000100000F01", "C3", "ret");
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{}, slice32 + "\n" + slice64},
        {{"--arch", "i386"}, slice32},
        {{"--arch=x86_64"}, slice64},
        {{"-n", "3"}, slice32 + "\n" + slice64.substr(0, slice64.find("0000000100000F01"))},
        // Each slice's own section list.
        {{"--list-sections", "--arch", "x86_64"},
         "; slice x86_64 at offset 0x3000, " + std::to_string(thin64.size()) +
             " bytes\nName           Address           Size      Flags\n"
             "__TEXT,__text  0000000100000F00  00000002  CONTENTS ALLOC READONLY CODE\n"},
        {{"--json", "--arch", "x86_64", "-n", "1"},
         "{\"slice\":{\"arch\":\"x86_64\",\"offset\":12288,\"size\":" +
             std::to_string(thin64.size()) + "}}\n"},
    };
    // 64-bit offsets and sizes read the same.
    fs::path fat64 = dir.file(
        "fat64",
        fx::universal({{fx::kCpuX86, thin32}, {fx::kCpuArm64, arm}, {fx::kCpuX86_64, thin64}},
                      true));
    expect_listing({fat64.string()}, slice32 + "\n" + slice64);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> args = c.args;
        args.push_back(fat.string());
        Outcome slices = run_tool(args);
        ASSERT_EQ(slices.status, 0) << slices.err;
        if (!c.args.empty() && c.args.front() == "--json") {
            EXPECT_EQ(slices.out.rfind(c.out, 0), 0u) << slices.out;
        } else {
            EXPECT_EQ(slices.out, c.out);
        }
    }
}

// Damaged Mach-O, universal and COFF files: an error (status 2) that says what is wrong, before
// anything is written.
TEST(ToolCraftedObjects, DamagedHeadersAreErrors) {
    fx::Out small_segment{
        fx::mach_o(true, fx::kCpuX86_64, {{"__TEXT", "__text", 0x1000, {0xC3}}}, {})};
    small_segment.patch(32 + 4, 40, 4);
    fx::Out small_symtab{fx::mach_o(false, fx::kCpuX86, {}, {})};
    small_symtab.patch(28 + 56 + 4, 16, 4);
    fx::Out many_sections{fx::mach_o(false, fx::kCpuX86, {}, {})};
    many_sections.patch(28 + 48, 5, 4);
    const Bytes coff = fx::coff_object(
        fx::kCoffAmd64, {{".text", {0xC3}}, {".text2", {0xC3}}, {".text3", {0xC3}}}, {});
    const Bytes thin = fx::mach_o(true, fx::kCpuX86_64, {}, {});
    fx::Out past_end{fx::universal({{fx::kCpuX86_64, thin}})};
    past_end.patch(8 + 12, __builtin_bswap32(0x100000), 4);
    fx::Out not_mach_o{fx::universal({{fx::kCpuX86, thin}})};
    not_mach_o.patch(4096, 0, 4);
    fx::Out other_machine{fx::universal({{fx::kCpuX86, thin}})};  // the slice holds x86_64
    struct Case {
        std::string name;
        Bytes file;
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {"segment command smaller than its header",
         small_segment.bytes,
         {},
         "load command 1 (0x19) is 40 bytes, smaller than its 72-byte header"},
        {"symbol table command smaller than its header",
         small_symtab.bytes,
         {},
         "load command 2 (0x2) is 16 bytes, smaller than its 24-byte header"},
        {"more sections than the command holds",
         many_sections.bytes,
         {},
         "load command 1 (0x1) declares 5 sections, more than its 56 bytes hold"},
        {"COFF cut inside its section table",
         Bytes(coff.begin(), coff.begin() + 20 + 40 + 10),
         {},
         "(COFF) is damaged or truncated: the section table runs past the end of the file"},
        {"COFF cut inside a section",
         Bytes(coff.begin(), coff.begin() + 20 + 120 + 2),
         {},
         "(COFF) is damaged or truncated: section .text3 runs past the end of the file"},
        {"universal slice past the end",
         past_end.bytes,
         {},
         "(universal Mach-O) is damaged or truncated: slice 1 (x86_64) runs past the end"},
        {"universal slice without a Mach-O file",
         not_mach_o.bytes,
         {},
         "(Mach-O i386 slice) is damaged or truncated: the slice holds no Mach-O file"},
        {"universal slice of another machine",
         other_machine.bytes,
         {},
         "(Mach-O i386 slice) is damaged or truncated: the slice's header names x86_64"},
        {"universal file without x86",
         fx::universal({{fx::kCpuArm64, thin}, {0x99, thin}}),
         {},
         "(universal Mach-O) has no x86 slice (it has arm64, cpu 0x99)"},
        {"slice not there",
         fx::universal({{fx::kCpuX86_64, thin}}),
         {"--arch", "i386"},
         "no i386 slice in '"},
        {"thin file of another architecture",
         thin,
         {"--arch", "i386"},
         "(Mach-O) holds x86_64 code, not i386"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.push_back(dir.file("damaged", c.file).string());
        Outcome run = run_tool(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // A raw file shorter than a COFF header stays raw code.
    Outcome raw = run_tool({dir.file("short", {0x4C, 0x01, 0x90}).string()});
    EXPECT_EQ(raw.status, 0) << raw.err;
}

// An ELF file without section headers (as packers leave it) is read from its program headers:
// the executable loaded segments, with the dynamic symbols that DT_HASH or DT_GNU_HASH counts.
TEST(ToolCraftedObjects, ElfWithoutSectionHeadersIsReadFromItsSegments) {
    auto file = [](bool gnu, bool with_dynamic) { return fx::elf64_segments(gnu, with_dynamic); };
    const std::string with_symbols =
        "; section PT_LOAD#0 at 0000000000401200, 6 bytes\n0000000000401200 <start>:\n" +
        text_line("0000000000401200", "E8 00 00 00 00", "call 00401205h <exported>") +
        "\n0000000000401205 <exported>:\n" + text_line("0000000000401205", "C3", "ret");
    const std::string without = "; section PT_LOAD#0 at 0000000000401200, 6 bytes\n" +
                                text_line("0000000000401200", "E8 00 00 00 00", "call 00401205h") +
                                text_line("0000000000401205", "C3", "ret");
    TempDir dir;
    expect_listing({dir.file("hash", file(false, true)).string()}, with_symbols);
    expect_listing({dir.file("gnu", file(true, true)).string()}, with_symbols);
    expect_listing({dir.file("bare", file(false, false)).string()}, without);
    expect_listing({"--section", "PT_LOAD#0", dir.file("bare", file(false, false)).string()},
                   without);
}

// Messages say what is wrong ("no error" never), give advice only where it is right, and echo
// an argument only as far as it is readable.
TEST(ToolCraftedObjects, MessagesSayWhatIsWrong) {
    const Bytes elf = fx::elf64(
        2, {{".text", fx::kShtProgbits, fx::kShfAlloc | fx::kShfExec, 0x401000, 0x200, {0xC3}}},
        {});
    auto with_byte = [](Bytes file, size_t at, uint8_t value) {
        file.at(at) = value;
        return file;
    };
    const Bytes high32 =
        fx::mach_o(false, fx::kCpuX86, {{"__TEXT", "__text", 0xFFFFF000, {0xC3}}}, {}, true);
    const std::string long_hex = std::string(130000, '0') + "zz";
    auto with_field = [](Bytes file, size_t at, uint64_t value, size_t size) {
        fx::Out out{std::move(file)};
        out.patch(at, value, size);
        return out.bytes;
    };
    const fx::ElfSymbols symbols = fx::elf_symbols({{"f", 0x401000}}, 1);
    const Bytes bad_link = fx::elf64(
        2,
        {{".text", fx::kShtProgbits, fx::kShfAlloc | fx::kShfExec, 0x401000, 0x200, {0xC3}},
         {".symtab", fx::kShtSymtab, 0, 0, 0x208, symbols.table, 99, 24}},
        {});
    struct Case {
        std::string name;
        std::optional<Bytes> file;  // given: the last argument
        std::vector<std::string> args;
        std::string message;
        std::string never = "no error";
    };
    const Case cases[] = {
        {"class 0",
         with_byte(elf, 4, 0),
         {},
         "(ELF) is damaged or truncated: unknown class 0 in the identification bytes"},
        {"class 3", with_byte(elf, 4, 3), {}, "unknown class 3 in the identification bytes"},
        {"big-endian", with_byte(elf, 5, 2), {}, "big-endian, but x86 code is little-endian"},
        {"byte order 0",
         with_byte(elf, 5, 0),
         {},
         "unknown byte order 0 in the identification bytes"},
        {"version 0", with_byte(elf, 6, 0), {}, "unknown version 0 in the identification bytes"},
        {"small section headers",
         with_field(elf, 58, 10, 2),
         {},
         "section headers of 10 bytes, fewer than the 64 of one"},
        {"too many section headers",
         with_field(elf, 60, 60000, 2),
         {},
         "60000 section headers cannot fit in the file"},
        {"symbol names in no section",
         bad_link,
         {},
         "the names of the symbol table are in section 99, not one of the 4 sections"},
        {"cut inside the header",
         Bytes(elf.begin(), elf.begin() + 40),
         {},
         "the ELF header runs past the end of the file"},
        {"32-bit section past 4 GB", high32, {}, "section __TEXT,__text of '", "-m 64"},
        {"32-bit section past 4 GB (where)",
         high32,
         {},
         "at 0x100400000 lies outside the 32-bit address space",
         "-m 64"},
        {"-a past 4 GB for an i386 file",
         high32,
         {"-a", "100000000"},
         "address 0x100000000 does not fit the 32-bit address space",
         "-m 64"},
        {"-a past 4 GB with -m 32",
         std::nullopt,
         {"-m", "32", "-a", "100000000", "-x", "90"},
         "does not fit the 32-bit address space",
         "-m 64"},
        {"-a past 4 GB in the default mode",
         std::nullopt,
         {"-a", "100000000", "-x", "90"},
         "does not fit the 32-bit address space (use -m 64)"},
        {"a long hex argument",
         std::nullopt,
         {"-x", long_hex},
         "malformed hex '" + std::string(64, '0') +
             "... (130002 bytes)': 'z' at offset 130000 is not a hex digit"},
        {"a long option value",
         std::nullopt,
         {"-s", std::string(5000, 'q'), "-x", "90"},
         "bad value '" + std::string(64, 'q') + "... (5000 bytes)' for -s"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        if (c.file) args.push_back(dir.file("damaged", *c.file).string());
        Outcome run = run_tool(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(c.never), std::string::npos) << run.err;
        EXPECT_LT(run.err.size(), 400u) << run.err;
    }
}

}  // namespace
