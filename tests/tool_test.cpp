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

#include "json_reader.h"
#include "vorlane.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using json_reader::Value;

// A directory of its own for each test, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::path(testing::TempDir()) / "vorlane-tool-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    fs::path file(const std::string& name, const Bytes& contents) const {
        fs::path path = path_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(contents.data()),
                   static_cast<std::streamsize>(contents.size()));
        return path;
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

struct Outcome {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs a program (looked up in PATH) with the given standard input; nullopt if it cannot start.
std::optional<Outcome> run_program(const std::vector<std::string>& argv, const Bytes& input = {}) {
    TempDir dir;
    fs::path in = dir.file("stdin", input), out = dir.path() / "stdout",
             err = dir.path() / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::nullopt;
    int wait_status = 0;
    if (waitpid(pid, &wait_status, 0) != pid) return std::nullopt;
    Outcome run;
    run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    run.out = read_file(out);
    run.err = read_file(err);
    return run;
}

Outcome run_tool(std::vector<std::string> args, const Bytes& input = {}) {
    args.insert(args.begin(), VORLANE_TOOL_PATH);
    std::optional<Outcome> run = run_program(args, input);
    if (!run) throw std::runtime_error("cannot start " + std::string(VORLANE_TOOL_PATH));
    return *run;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string hex_of(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (uint8_t b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 0xF];
    }
    return hex;
}

// Deterministic filler bytes: exercises whatever the engine decodes without naming opcodes.
Bytes pseudo_random_bytes(size_t count, uint32_t seed) {
    Bytes bytes(count);
    for (uint8_t& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return bytes;
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

void expect_keys(const Value& object, const std::vector<std::string>& keys, const char* what) {
    ASSERT_EQ(object.kind, Value::Kind::Object) << what;
    EXPECT_EQ(object.keys(), keys) << what;
}

// ---- Plain output -------------------------------------------------------------------------

TEST(ToolText, AddressWidthFollowsModeAndOrigin) {
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    const Case cases[] = {
        {{"-x", "66"}, "00401000  66\n"},
        {{"-m", "64", "-x", "66"}, "0000000140001000  66\n"},
        {{"--mode=64", "--hex=66"}, "0000000140001000  66\n"},
        {{"-m64", "-x66"}, "0000000140001000  66\n"},
        {{"-m", "32", "-x", "66"}, "00401000  66\n"},
        {{"-a", "10", "-x", "66"}, "00000010  66\n"},
        {{"-a", "0xdeadBEEF", "-x", "66"}, "DEADBEEF  66\n"},
        {{"--address", "FFFFFFFF", "-x", "66"}, "FFFFFFFF  66\n"},
        {{"-m", "64", "-a", "ffffffffffffffff", "-x", "66"}, "FFFFFFFFFFFFFFFF  66\n"},
        {{"-a", "1234", "-m", "64", "-x", "66"}, "0000000000001234  66\n"},
    };
    for (const Case& c : cases) {
        Outcome run = run_tool(c.args);
        EXPECT_EQ(run.status, 0) << c.args.back();
        EXPECT_EQ(run.out, c.expected) << c.args.back();
        EXPECT_EQ(run.err, "");
    }
}

TEST(ToolText, UnknownOpcodeStepsOneByteAndAlignsTheText) {
    Outcome run = run_tool({"-n", "1", "-x", "0F FF"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "00401000  0F" + std::string(29, ' ') + "???\n");
}

TEST(ToolText, HexSpellingsGiveTheSameBytes) {
    const std::string expected = run_tool({"--json", "-x", "0F FF 66"}).out;
    ASSERT_FALSE(expected.empty());
    for (const char* hex : {"0FFF66", "0fff66", "0f Ff 66", " 0F\tFF\n66 ", "0FFF 66"}) {
        Outcome run = run_tool({"--json", "-x", hex});
        EXPECT_EQ(run.status, 0) << hex;
        EXPECT_EQ(run.out, expected) << hex;
    }
}

TEST(ToolText, FileStandardInputAndHexAgree) {
    const Bytes code = {0x00, 0x0F, 0xFF, 0x66, 0x0A, 0x1A, 0xFF};  // NUL, newline, ^Z inside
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
    const std::vector<std::string> all = lines_of(run_tool({"-x", hex}).out);
    ASSERT_GE(all.size(), 4u);
    for (size_t n : {size_t{1}, size_t{2}, size_t{4}, all.size(), all.size() + 10}) {
        Outcome run = run_tool({"-n", std::to_string(n), "-x", hex});
        EXPECT_EQ(run.status, 0);
        std::vector<std::string> first(all.begin(), all.begin() + std::min(n, all.size()));
        EXPECT_EQ(lines_of(run.out), first) << "-n " << n;
    }
}

TEST(ToolText, UppercaseOnlyChangesTheCase) {
    const std::string hex = hex_of(pseudo_random_bytes(200, 99));
    for (const char* syntax : {"masm", "att"}) {
        std::string plain = run_tool({"-s", syntax, "-x", hex}).out;
        Outcome shouted = run_tool({"--uppercase", "-s", syntax, "-x", hex});
        EXPECT_EQ(shouted.status, 0);
        EXPECT_EQ(shouted.out, upper(plain)) << syntax;
    }
}

TEST(ToolText, HelpGoesToStandardOutput) {
    for (const char* flag : {"-h", "--help"}) {
        Outcome run = run_tool({flag});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out.rfind("usage: vorlane", 0), 0u) << run.out;
        EXPECT_EQ(run.err, "");
    }
}

// ---- JSON output --------------------------------------------------------------------------

const std::vector<std::string> kTopKeys = {"address",  "bytes",       "result",
                                           "text",     "instruction", "operand1",
                                           "operand2", "operand3",    "prefixes"};

TEST(ToolJson, UnknownOpcodeRecord) {
    Outcome run = run_tool({"--json", "-n", "1", "-x", "0F FF"});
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
    expect_keys(instruction,
                {"category", "opcode", "mnemonic", "branch_kind", "flags", "target_address",
                 "immediate", "implicit_regs"},
                "instruction");
    EXPECT_EQ(instruction["opcode"].integer<uint32_t>(), 0x0FFFu);
    ASSERT_EQ(instruction["flags"].kind, Value::Kind::Array);
    ASSERT_EQ(instruction["flags"].items.size(), 12u);
    for (const Value& flag : instruction["flags"].items) EXPECT_NO_THROW(flag.integer<int>());

    for (const char* name : {"operand1", "operand2", "operand3"}) {
        expect_keys(v[name], {"text", "kind", "size", "access", "memory", "segment"}, name);
        expect_keys(v[name]["memory"], {"base", "index", "scale", "displacement"}, name);
    }
    expect_keys(v["prefixes"],
                {"count", "reserved", "lock", "operand_size", "address_size", "repne", "rep", "fs",
                 "ss", "gs", "es", "cs", "ds", "rex_w", "rex_r", "rex_x", "rex_b", "rex_state"},
                "prefixes");
}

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
    auto text = [&](const char* field) { return uppercase ? upper(field) : std::string(field); };
    EXPECT_EQ(v["text"].text, text(r.text));
    const Value& i = v["instruction"];
    EXPECT_EQ(i["category"].integer<uint32_t>(), r.instruction.category);
    EXPECT_EQ(i["opcode"].integer<uint32_t>(), r.instruction.opcode);
    EXPECT_EQ(i["mnemonic"].text, text(r.instruction.mnemonic));
    EXPECT_EQ(i["branch_kind"].integer<int32_t>(), r.instruction.branch_kind);
    for (size_t k = 0; k < 12; ++k) {
        EXPECT_EQ(i["flags"].items.at(k).integer<unsigned>(), r.instruction.flags.effect[k]);
    }
    EXPECT_EQ(i["target_address"].integer<uint64_t>(), copy(r.instruction.target_address));
    EXPECT_EQ(i["immediate"].integer<int64_t>(), copy(r.instruction.immediate));
    EXPECT_EQ(i["implicit_regs"].integer<uint32_t>(), r.instruction.implicit_regs);

    const std::pair<const char*, const OperandRecord*> operands[] = {
        {"operand1", &r.operand1}, {"operand2", &r.operand2}, {"operand3", &r.operand3}};
    for (const auto& [name, op] : operands) {
        const Value& o = v[name];
        EXPECT_EQ(o["text"].text, text(op->text)) << name;
        EXPECT_EQ(o["kind"].integer<uint32_t>(), op->kind) << name;
        EXPECT_EQ(o["size"].integer<uint32_t>(), op->size) << name;
        EXPECT_EQ(o["access"].integer<uint32_t>(), op->access) << name;
        EXPECT_EQ(o["memory"]["base"].integer<uint32_t>(), op->memory.base) << name;
        EXPECT_EQ(o["memory"]["index"].integer<uint32_t>(), op->memory.index) << name;
        EXPECT_EQ(o["memory"]["scale"].integer<uint32_t>(), op->memory.scale) << name;
        EXPECT_EQ(o["memory"]["displacement"].integer<int64_t>(), copy(op->memory.displacement))
            << name;
        EXPECT_EQ(o["segment"].integer<uint32_t>(), op->segment) << name;
    }

    const PrefixRecord& p = r.prefixes;
    const Value& j = v["prefixes"];
    EXPECT_EQ(j["count"].integer<uint32_t>(), p.count);
    EXPECT_EQ(j["reserved"].integer<uint32_t>(), p.reserved);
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
    uint32_t engine_options;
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
        // A cut-off instruction reports its whole encoding; the sweep steps over what is there.
        size_t advance = result > 0 ? std::min(static_cast<size_t>(result), left) : 1;
        Bytes stepped(exact.begin(), exact.begin() + static_cast<std::ptrdiff_t>(advance));
        EXPECT_EQ((*v)["bytes"].text, hex_of(stepped));
        expect_line_matches_record(*v, record, uppercase);
        offset += advance;
    }
    EXPECT_EQ(offset, code.size()) << c.name << ": the sweep left bytes out";
}

const SweepCase kSweepCases[] = {
    {"defaults", {}, 32, SYNTAX_MASM, 0x401000, 0},
    {"64-bit", {"-m", "64"}, 64, SYNTAX_MASM, 0x140001000, 0},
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
                            0x0F, 0xFF, 0x4F, 0x0F, 0xFF, 0x41, 0x0F, 0xFF, 0x48, 0x44, 0x0F,
                            0xFF, 0x42, 0x0F, 0xFF, 0x48, 0x0F, 0xFF, 0x66, 0x0F, 0xFF};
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
    if (!as || as->status != 0) GTEST_SKIP() << "GNU as is not available";
    std::optional<Outcome> copy =
        run_program({"objcopy", "-O", "binary", "-j", ".text", object.string(), binary.string()});
    ASSERT_TRUE(copy && copy->status == 0);
    std::string contents = read_file(binary);
    ASSERT_GT(contents.size(), 32u);
    Bytes code(contents.begin(), contents.end());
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
        {{"-x", "0F FFF"}, "odd number of digits"},
        {{"-x", "zz"}, "not a hex digit"},
        {{"-x", "0x0F"}, "not a hex digit"},
        {{"-x", "0F,FF"}, "not a hex digit"},
        {{"-x", ""}, "no bytes"},
        {{"-x", " \t "}, "no bytes"},
        {{"-x", "66", "code.bin"}, "more than one input"},
        {{"a.bin", "b.bin"}, "more than one input"},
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
        {{"-l", "x", "-x", "66"}, "bad value 'x' for -l"},
        {{"-m", "16", "-x", "66"}, "bad value '16' for -m"},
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

}  // namespace
