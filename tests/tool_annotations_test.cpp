// What the vorlane command adds to the code of object files, checked against files that the
// test builds (gcc in both modes, g++, mingw-w64) and against what objdump, nm and readelf say
// of them: relocations, names of known addresses, import and export names, ranges, demangled
// names, source lines, the section list, and the same output on several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

using namespace tool_runner;

// The C program of the tests: static data read RIP-relative, a global counter, calls into the
// C library and between its own functions, several source lines.
constexpr const char* kProgram = R"(#include <stdio.h>
static int hidden_table[16] = {1, 2, 3};
int counter;
__attribute__((noinline)) static int twice(int x) {
    return 2 * x + hidden_table[x & 15];
}
int vorlane_entry(int x) {
    counter++;
    for (int i = 0; i < x; ++i)
        counter += twice(i);
    return twice(x) + 3;
}
int main(int argc, char** argv) {
    printf("%s %d\n", argv[0], argc);
    puts(argv[0]);
    return vorlane_entry(argc);
}
)";

constexpr const char* kCxxProgram = R"(#include <cstdio>
namespace ns {
struct Box {
    int v;
    __attribute__((noinline)) int get(int x) const { return v + x; }
};
}  // namespace ns
__attribute__((noinline)) int twice(int x) { return 2 * x; }
int main(int argc, char**) {
    ns::Box b{argc};
    std::printf("%d\n", b.get(twice(argc)));
    return 0;
}
)";

constexpr const char* kWindowsProgram = R"(#include <windows.h>
int main(void) {
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD n;
    WriteFile(h, "hi\n", 3, &n, 0);
    return 0;
}
)";

constexpr const char* kLibrary = R"(
__declspec(dllexport) __attribute__((noinline)) int dll_twice(int x) { return 2 * x; }
__declspec(dllexport) int dll_thrice(int x) { return 3 * x + dll_twice(x); }
__declspec(dllexport) int dll_counter = 5;
)";

// A 64-bit Mach-O object: _main calls the undefined _printf through a branch relocation.
Bytes mach_o_object() {
    const Bytes code = {0x55, 0xE8, 0x00, 0x00, 0x00, 0x00, 0x5D, 0xC3};
    Bytes out;
    auto put = [&out](uint64_t value, size_t size) {
        for (size_t i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    auto put_name = [&out](const char* name) {
        for (size_t i = 0; i < 16; ++i) out.push_back(i < strlen(name) ? name[i] : 0);
    };
    const uint32_t code_at = 32 + 152 + 24, relocations_at = code_at + 8,
                   symbols_at = relocations_at + 8, strings_at = symbols_at + 32;
    for (uint64_t v : {0xFEEDFACFu, 0x01000007u, 3u, 1u, 2u, 176u, 0u, 0u}) put(v, 4);
    put(0x19, 4), put(152, 4), put_name("");  // LC_SEGMENT_64
    put(0, 8), put(code.size(), 8), put(code_at, 8), put(code.size(), 8);
    for (uint64_t v : {7u, 7u, 1u, 0u}) put(v, 4);
    put_name("__text"), put_name("__TEXT");
    put(0, 8), put(code.size(), 8), put(code_at, 4), put(0, 4), put(relocations_at, 4), put(1, 4);
    for (uint64_t v : {0x80000400u, 0u, 0u, 0u}) put(v, 4);
    for (uint64_t v : {2u, 24u, symbols_at, 2u, strings_at, 15u}) put(v, 4);  // LC_SYMTAB
    out.insert(out.end(), code.begin(), code.end());
    // At offset 2: symbol 1, PC-relative, 4 bytes, external, X86_64_RELOC_BRANCH.
    put(2, 4), put(1u | 1u << 24 | 2u << 25 | 1u << 27 | 2u << 28, 4);
    put(1, 4), put(0x0F, 1), put(1, 1), put(0, 2), put(0, 8);  // _main, section 1
    put(7, 4), put(0x01, 1), put(0, 1), put(0, 2), put(0, 8);  // _printf, undefined
    for (char c : std::string("\0_main\0_printf\0", 15)) out.push_back(static_cast<uint8_t>(c));
    return out;
}

// A C file of many small functions over many lines: more code than the command decodes on one
// thread, in several chunks of the parallel sweep.
std::string large_program() {
    std::string source = "int sink;\n";
    for (int i = 0; i < 4000; ++i) {
        const std::string n = std::to_string(i);
        source +=
            "__attribute__((noinline)) int f" + n + "(int x) {\n  int y = x * " + n +
            ";\n  for (int i = 0; i < x; ++i)\n    y ^= i + sink;\n  sink += y;\n  return y;\n}\n";
    }
    return source;
}

std::string hex_text(uint64_t value) {
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

// The files the tests read, built when a test first asks for one; a file whose compiler is
// missing fails the test that needs it.
class ToolAnnotations : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        files_ = new std::map<std::string, fs::path>;
        (*files_)["macho.o"] = dir_->file("macho.o", mach_o_object());
    }
    static void TearDownTestSuite() {
        delete files_;
        delete dir_;
    }
    static std::string file(const std::string& name) {
        if (!files_->count(name)) build(name);
        auto found = files_->find(name);
        if (found == files_->end()) {
            ADD_FAILURE() << name << " could not be built (a compiler is missing)";
            return "/nonexistent/" + name;
        }
        return found->second.string();
    }

private:
    static std::string source(const char* name, const std::string& text) {
        const fs::path path = dir_->path() / name;
        if (!fs::exists(path)) dir_->file(name, Bytes(text.begin(), text.end()));
        return path.string();
    }
    static void build(const std::string& name) {
        const std::string c = source("program.c", kProgram);
        const std::map<std::string, std::vector<std::string>> commands = {
            {"p64.o", {"gcc", "-O1", "-c", c}},
            {"p32.o", {"gcc", "-m32", "-O1", "-c", c}},
            {"pie64", {"gcc", "-O1", "-g", "-fPIE", "-pie", c}},
            {"pie32", {"gcc", "-m32", "-O2", "-g", "-fPIE", "-pie", c}},
            {"noplt64", {"gcc", "-O1", "-fno-plt", "-fPIE", "-pie", c}},
            {"emit64", {"gcc", "-O1", "-Wl,--emit-relocs", c}},
            {"noplt32", {"gcc", "-m32", "-O1", "-fno-plt", "-fno-pic", "-no-pie", c}},
            {"static32", {"gcc", "-m32", "-O1", "-fno-pic", "-no-pie", c}},
            {"large64",
             {"gcc", "-O2", "-g", "-fPIE", "-pie", "-nostartfiles", "-e", "f0",
              source("large.c", large_program())}},
            {"cxx.o", {"g++", "-O1", "-c", source("program.cpp", kCxxProgram)}},
            {"cxx", {"g++", "-O1", source("program.cpp", kCxxProgram)}},
            {"win32.obj", {"i686-w64-mingw32-gcc", "-O1", "-c", source("win.c", kWindowsProgram)}},
            {"win64.obj",
             {"x86_64-w64-mingw32-gcc", "-O1", "-c", source("win.c", kWindowsProgram)}},
            {"win32.exe", {"i686-w64-mingw32-gcc", "-O1", source("win.c", kWindowsProgram)}},
            {"win64.exe", {"x86_64-w64-mingw32-gcc", "-O1", source("win.c", kWindowsProgram)}},
            {"lib32.dll", {"i686-w64-mingw32-gcc", "-O1", "-shared", source("dll.c", kLibrary)}},
            {"lib64.dll", {"x86_64-w64-mingw32-gcc", "-O1", "-shared", source("dll.c", kLibrary)}},
        };
        std::vector<std::string> command;
        if (name.rfind("stripped-", 0) == 0) {
            const std::string original = name.substr(9);
            command = {original.find("32") != std::string::npos ? "i686-w64-mingw32-strip"
                                                                : "x86_64-w64-mingw32-strip",
                       file(original)};
        } else if (commands.count(name)) {
            command = commands.at(name);
        } else {
            return;
        }
        const fs::path out = dir_->path() / name;
        command.insert(command.end(), {"-o", out.string()});
        std::optional<Outcome> run = run_program(command);
        if (run && run->status == 0) (*files_)[name] = out;
    }

protected:
    static TempDir* dir_;
    static std::map<std::string, fs::path>* files_;
};
TempDir* ToolAnnotations::dir_ = nullptr;
std::map<std::string, fs::path>* ToolAnnotations::files_ = nullptr;

Outcome run_ok(const std::vector<std::string>& args) {
    Outcome run = run_tool(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return run;
}

std::string program_output(const std::vector<std::string>& command) {
    std::optional<Outcome> run = run_program(command);
    EXPECT_TRUE(run && run->status == 0) << command.front();
    return run ? run->out : "";
}

// Symbol addresses from nm: name -> address.
std::map<std::string, uint64_t> nm_symbols(const std::string& nm, const std::string& path,
                                           std::vector<std::string> options = {}) {
    options.insert(options.begin(), nm);
    options.push_back(path);
    std::map<std::string, uint64_t> symbols;
    for (const std::string& line : lines_of(program_output(options))) {
        std::istringstream in(line);
        std::string value, type, name;
        if (!(in >> value >> type) || value.size() < 8) continue;
        std::getline(in, name);
        symbols[name.substr(name.find_first_not_of(' '))] = std::stoull(value, nullptr, 16);
    }
    return symbols;
}

// The lines of our listing that start with an address, by address.
std::map<uint64_t, std::string> instruction_lines(const std::string& out) {
    std::map<uint64_t, std::string> lines;
    static const std::regex line(R"(^([0-9A-F]{8,16})  .*[^:]$)");
    for (const std::string& text : lines_of(out)) {
        if (std::regex_match(text, line))
            lines[std::stoull(text.substr(0, 16), nullptr, 16)] = text;
    }
    return lines;
}

// The instruction addresses of an objdump listing.
std::set<uint64_t> objdump_addresses(const std::string& out) {
    std::set<uint64_t> addresses;
    static const std::regex line(R"(^ *([0-9a-f]+):\t[0-9a-f]{2} .*\t.*)");
    std::smatch match;
    for (const std::string& text : lines_of(out)) {
        if (std::regex_match(text, match, line))
            addresses.insert(std::stoull(match[1], nullptr, 16));
    }
    return addresses;
}

std::set<uint64_t> our_addresses(const std::string& out) {
    std::set<uint64_t> addresses;
    for (const auto& [address, text] : instruction_lines(out)) addresses.insert(address);
    return addresses;
}

// ---- Relocations --------------------------------------------------------------------------

// A relocation as a listing shows it: section, offset in the section, type, symbol+addend.
using RelocationRow = std::tuple<std::string, uint64_t, std::string, std::string>;

std::vector<RelocationRow> objdump_relocations(const std::string& out, bool compare_types) {
    std::vector<RelocationRow> rows;
    std::string section;
    static const std::regex header(R"(^Disassembly of section (\S+):$)");
    static const std::regex row(R"(^\t+([0-9a-f]+): (\S+)\t(\S+)$)");
    std::smatch match;
    for (const std::string& line : lines_of(out)) {
        if (std::regex_match(line, match, header)) section = match[1];
        if (std::regex_match(line, match, row)) {
            rows.emplace_back(section, std::stoull(match[1], nullptr, 16),
                              compare_types ? match[2].str() : "", match[3]);
        }
    }
    return rows;
}

// objdump gives a relocatable file's relocations by their offsets in the section and a linked
// file's by their addresses: `linked` takes ours by address too.
std::vector<RelocationRow> our_relocations(const std::string& out, bool compare_types,
                                           bool linked = false) {
    std::vector<RelocationRow> rows;
    std::string section;
    uint64_t base = 0;
    static const std::regex header(R"(^; section (\S+) at ([0-9A-F]+), .*)");
    static const std::regex row(R"(^ +([0-9A-F]+): (\S+) (\S+)$)");
    std::smatch match;
    for (const std::string& line : lines_of(out)) {
        if (std::regex_match(line, match, header)) {
            section = match[1];
            base = linked ? 0 : std::stoull(match[2], nullptr, 16);
        }
        if (std::regex_match(line, match, row)) {
            rows.emplace_back(section, std::stoull(match[1], nullptr, 16) - base,
                              compare_types ? match[2].str() : "", match[3]);
        }
    }
    return rows;
}

TEST_F(ToolAnnotations, RelocationLinesMatchObjdump) {
    struct Case {
        const char* file;
        const char* objdump;
        bool types;  // objdump spells COFF i386 types its own way
        bool linked = false;
    };
    const Case cases[] = {
        {"p64.o", "objdump", true},
        {"p32.o", "objdump", true},
        {"cxx.o", "objdump", true},
        {"win32.obj", "i686-w64-mingw32-objdump", false},
        {"win64.obj", "x86_64-w64-mingw32-objdump", true},
        {"emit64", "objdump", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = file(c.file);
        const std::vector<RelocationRow> expected =
            objdump_relocations(program_output({c.objdump, "-dr", path}), c.types);
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(our_relocations(run_ok({"-r", path}).out, c.types, c.linked), expected);
        // Without -r the lines are not there, and the names stay.
        const std::string plain = run_ok({path}).out;
        EXPECT_TRUE(our_relocations(plain, c.types).empty());
        // A linked file's names come from its linked bytes, not from the relocations it kept.
        if (c.linked) {
            EXPECT_NE(plain.find(" <puts@plt>\n"), std::string::npos);
        }
    }
}

TEST_F(ToolAnnotations, RelocatedOperandsNameTheirSymbol) {
    struct Case {
        const char* file;
        std::vector<std::string> args;
        std::string text;  // a piece of one instruction line
    };
    const Case cases[] = {
        // RELA: the call's addend -4 is where the field ends.
        {"p64.o", {}, " <puts>"},
        {"p64.o", {}, " <printf>"},
        {"p64.o", {}, "  ; <counter>"},
        // Against a section: the symbol at the offset, as the -r line keeps ".rodata-0x4".
        {"p64.o", {"-s", "att"}, "  ; <hidden_table>"},
        {"p64.o", {"-r"}, ": R_X86_64_PC32 .rodata-0x4\n"},
        // REL: the addend is in the bytes.
        {"p32.o", {}, " <puts>"},
        {"p32.o", {}, "  ; <counter>"},
        {"p32.o", {}, "  ; <hidden_table>"},
        {"p32.o", {}, "  ; <_GLOBAL_OFFSET_TABLE_>\n"},
        {"win32.obj", {}, "call dword ptr [00000000h]  ; <__imp__GetStdHandle@4>"},
        {"win64.obj", {}, "  ; <__imp_GetStdHandle>"},
        {"win64.obj", {"-s", "nasm"}, "  ; <__imp_WriteFile>"},
        // No symbol at the offset: the section and the offset.
        {"win64.obj", {}, "  ; <.rdata>"},
        {"macho.o", {}, "call 140001006h <_printf>"},
        {"macho.o", {"-r"}, "0000000140001002: X86_64_RELOC_BRANCH _printf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.text);
        std::vector<std::string> args = c.args;
        args.push_back(file(c.file));
        const std::string out = run_ok(args).out;
        EXPECT_NE(out.find(c.text), std::string::npos) << out;
    }
    // Cut-off instructions name nothing, relocated or not; JSON has the same names.
    const std::string json = run_ok({"--json", "-r", file("p64.o")}).out;
    EXPECT_NE(json.find("\"target_name\":\"puts\""), std::string::npos);
    EXPECT_NE(json.find("\"type\":\"R_X86_64_PLT32\",\"symbol\":\"puts\",\"addend\":-4"),
              std::string::npos);
}

// ---- Names of known addresses -------------------------------------------------------------

TEST_F(ToolAnnotations, RipRelativeAndAbsoluteOperandsNameTheirSymbol) {
    for (const char* syntax : {"masm", "goasm", "nasm", "att"}) {
        SCOPED_TRACE(syntax);
        const std::string out = run_ok({"-s", syntax, file("pie64")}).out;
        EXPECT_NE(out.find("  ; <hidden_table>\n"), std::string::npos) << out;
        EXPECT_NE(out.find("  ; <counter>\n"), std::string::npos);
    }
    // 32-bit code without PIC reads its global at an absolute address.
    char operand[24];
    std::snprintf(
        operand, sizeof operand, "[%08llXh]",
        static_cast<unsigned long long>(nm_symbols("nm", file("static32")).at("counter")));
    size_t named = 0;
    for (const auto& [address, line] : instruction_lines(run_ok({file("static32")}).out)) {
        if (line.find(operand) == std::string::npos) continue;
        EXPECT_NE(line.find("; <counter>"), std::string::npos) << line;
        ++named;
    }
    EXPECT_GE(named, 1u);
}

// objdump names a GOT slot after the dynamic symbol it holds ("puts@GLIBC_2.2.5"); the slot
// of every such operand is "puts@got" here.
TEST_F(ToolAnnotations, GotSlotsOfImportsAreNamed) {
    for (const char* name : {"noplt64", "pie64"}) {
        SCOPED_TRACE(name);
        const std::string path = file(name);
        const std::map<uint64_t, std::string> ours = instruction_lines(run_ok({path}).out);
        static const std::regex comment(
            R"(^ *([0-9a-f]+):\t.*# [0-9a-f]+ <([^@>+]+)@(GLIBC[^>]*|Base)>$)");
        std::smatch match;
        size_t checked = 0;
        for (const std::string& line : lines_of(program_output({"objdump", "-d", path}))) {
            if (!std::regex_match(line, match, comment)) continue;
            const auto at = ours.find(std::stoull(match[1], nullptr, 16));
            ASSERT_NE(at, ours.end()) << line;
            EXPECT_NE(at->second.find("; <" + match[2].str() + "@got>"), std::string::npos)
                << at->second << "\nobjdump: " << line;
            ++checked;
        }
        EXPECT_GE(checked, 1u);
    }
}

// 32-bit code without PIC reads a GOT slot at its absolute address; readelf gives the slots.
TEST_F(ToolAnnotations, GotSlotsAtAbsoluteAddresses) {
    const std::string path = file("noplt32");
    const std::map<uint64_t, std::string> ours = instruction_lines(run_ok({path}).out);
    static const std::regex slot(
        R"(^([0-9a-f]{8}) +[0-9a-f]+ R_386_(?:GLOB_DAT|JUMP_SLOT) +[0-9a-f]+ +([^@ ]+)(@\S+)?$)");
    std::smatch match;
    size_t checked = 0;
    for (const std::string& line : lines_of(program_output({"readelf", "-rW", path}))) {
        if (!std::regex_match(line, match, slot)) continue;
        const std::string operand = std::string("[").append(upper(match[1].str())).append("h]");
        const std::string name = std::string("; <").append(match[2].str()).append("@got>");
        for (const auto& [address, text] : ours) {
            if (text.find(operand) == std::string::npos) continue;
            EXPECT_NE(text.find(name), std::string::npos) << text;
            ++checked;
        }
    }
    EXPECT_GE(checked, 2u) << "puts and __libc_start_main";
}

// A stripped image names its import slots by the import tables, as the symbols of the
// unstripped one do ("__imp__GetStdHandle@4" there, "__imp_GetStdHandle" here).
TEST_F(ToolAnnotations, ImportSlotsOfStrippedImagesAreNamed) {
    struct Case {
        const char* file;
        const char* nm;
    };
    for (const Case& c :
         {Case{"win32.exe", "i686-w64-mingw32-nm"}, Case{"win64.exe", "x86_64-w64-mingw32-nm"}}) {
        SCOPED_TRACE(c.file);
        const std::string out = run_ok({file(std::string("stripped-") + c.file)}).out;
        size_t checked = 0;
        for (const auto& [name, address] : nm_symbols(c.nm, file(c.file))) {
            if (name.rfind("__imp_", 0) != 0) continue;
            // The function's own name: without the underscore and "@N" of 32-bit stdcall.
            std::string function = name.substr(6);
            if (std::string(c.file) == "win32.exe") {
                if (function[0] != '_') continue;
                function = function.substr(1, function.find('@') - 1);
            }
            char slot[24];
            std::snprintf(slot, sizeof slot, "%llXh]", static_cast<unsigned long long>(address));
            for (const auto& [at, line] : instruction_lines(out)) {
                if (line.find(slot) == std::string::npos) continue;
                EXPECT_NE(line.find("  ; <__imp_" + function + ">"), std::string::npos) << line;
                ++checked;
            }
        }
        EXPECT_GE(checked, 2u) << "GetStdHandle and WriteFile";
        EXPECT_NE(out.find("<__imp_GetStdHandle>"), std::string::npos);
    }
}

TEST_F(ToolAnnotations, ExportsLabelStrippedLibraries) {
    struct Case {
        const char* file;
        const char* nm;
        const char* prefix;  // of the C name in the symbol table
    };
    for (const Case& c : {Case{"lib32.dll", "i686-w64-mingw32-nm", "_"},
                          Case{"lib64.dll", "x86_64-w64-mingw32-nm", ""}}) {
        SCOPED_TRACE(c.file);
        const std::map<std::string, uint64_t> symbols = nm_symbols(c.nm, file(c.file));
        const std::string out = run_ok({file(std::string("stripped-") + c.file)}).out;
        for (const char* name : {"dll_twice", "dll_thrice"}) {
            const uint64_t address = symbols.at(c.prefix + std::string(name));
            char label[64];
            std::snprintf(label, sizeof label, "%0*llX <%s>:\n",
                          std::string(c.file) == "lib32.dll" ? 8 : 16,
                          static_cast<unsigned long long>(address), name);
            EXPECT_NE(out.find(label), std::string::npos) << label;
        }
        // dll_thrice calls dll_twice by the export's name.
        EXPECT_NE(out.find(" <dll_twice>\n"), std::string::npos);
    }
}

// ---- Ranges and several files ------------------------------------------------------------

TEST_F(ToolAnnotations, RangesMatchObjdump) {
    const std::string path = file("pie64");
    const std::map<std::string, uint64_t> symbols = nm_symbols("nm", path);
    const uint64_t main = symbols.at("main"), entry = symbols.at("vorlane_entry");
    // Instruction boundaries from objdump's own listing, so that both stop at the same place.
    const std::set<uint64_t> all = objdump_addresses(program_output({"objdump", "-d", path}));
    const uint64_t stop = *std::next(all.find(entry), 5);
    struct Case {
        std::vector<std::string> ours;
        std::vector<std::string> objdump;
    };
    const Case cases[] = {
        {{"--start-address=" + hex_text(entry), "--stop-address=" + hex_text(stop)},
         {"--start-address=" + hex_text(entry), "--stop-address=" + hex_text(stop)}},
        {{"--start-address", hex_text(main).substr(2)}, {"--start-address=" + hex_text(main)}},
        {{"--disassemble=main"}, {"--disassemble=main"}},
        {{"--disassemble", "vorlane_entry"}, {"--disassemble=vorlane_entry"}},
        {{"--adjust-vma=0x100000"}, {"--adjust-vma=0x100000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.ours));
        std::vector<std::string> args = c.ours, peer = {"objdump", "-d"};
        args.push_back(path);
        peer.insert(peer.end(), c.objdump.begin(), c.objdump.end());
        peer.push_back(path);
        const std::set<uint64_t> expected = objdump_addresses(program_output(peer));
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(our_addresses(run_ok(args).out), expected);
    }
    // --disassemble repeats; each symbol keeps its label, and the output is theirs in order.
    const std::string both =
        run_ok({"--disassemble=vorlane_entry", "--disassemble=main", path}).out;
    const std::string one = run_ok({"--disassemble=main", path}).out;
    const std::string other = run_ok({"--disassemble=vorlane_entry", path}).out;
    const std::string header = one.substr(0, one.find('\n') + 1);
    EXPECT_EQ(both, other + "\n" + one.substr(header.size())) << both;
}

// Raw code: the range skips the bytes below it, from a file, standard input or hex alike, and
// the last instruction that starts below the stop reads on.
TEST_F(ToolAnnotations, RangesOfRawCode) {
    const Bytes code = {0x90, 0xB8, 0x01, 0x00, 0x00, 0x00, 0x90, 0x90, 0x90};
    TempDir dir;
    const std::string path = dir.file("code.bin", code).string();
    const std::string expected = "00401001  B8 01 00 00 00" + std::string(15, ' ') +
                                 "  mov eax , 00000001h\n" + "00401006  90" + std::string(27, ' ') +
                                 "  nop\n";
    const std::vector<std::string> range = {"--start-address=401001", "--stop-address=0x401007"};
    for (const std::vector<std::string>& input :
         {std::vector<std::string>{path}, std::vector<std::string>{"-"},
          std::vector<std::string>{"-x", hex_of(code)}}) {
        std::vector<std::string> args = range;
        args.insert(args.end(), input.begin(), input.end());
        Outcome run = run_tool(args, code);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, expected) << input.front();
    }
    // With -a the range is in the addresses -a gives.
    EXPECT_EQ(run_ok({"-a", "1000", "--start-address=1008", path}).out,
              "00001008  90" + std::string(27, ' ') + "  nop\n");
}

TEST_F(ToolAnnotations, SeveralFilesEachWithItsHeader) {
    const std::string a = file("p64.o"), b = file("p32.o");
    const std::string out = run_ok({a, b}).out;
    EXPECT_EQ(out, "; file " + a + " (ELF x86-64)\n" + run_ok({a}).out + "\n; file " + b +
                       " (ELF i386)\n" + run_ok({b}).out);
    const std::string json = run_ok({"--json", a, b}).out;
    EXPECT_EQ(json.rfind("{\"file\":{\"name\":", 0), 0u);
    EXPECT_NE(json.find("\"format\":\"ELF i386\""), std::string::npos);
}

TEST_F(ToolAnnotations, RangeErrorsBeforeAnyOutput) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string path = file("pie64");
    const Case cases[] = {
        {{"--disassemble=no_such_function", path}, "no symbol 'no_such_function'"},
        {{"--start-address=2000", "--stop-address=1000", path}, "--stop-address must lie above"},
        {{"--start-address=zz", path}, "bad value 'zz' for --start-address"},
        {{"--adjust-vma=1000", "-x", "90"}, "--adjust-vma applies to a FILE"},
        {{"--disassemble=main", "-x", "90"}, "--disassemble applies to a FILE"},
        {{"--raw", "--adjust-vma=10", path}, "--adjust-vma moves a linked file"},
        {{"-x", "90", path}, "more than one input"},
        {{path, "/nonexistent/second"}, "cannot read '/nonexistent/second'"},
        {{"-j", "0", path}, "bad value '0' for -j"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Outcome run = run_tool(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

// ---- Demangling ---------------------------------------------------------------------------

TEST_F(ToolAnnotations, DemangledLabelsAndTargetsMatchNm) {
    for (const char* name : {"cxx.o", "cxx"}) {
        SCOPED_TRACE(name);
        const std::string path = file(name);
        const std::string out = run_ok({"-C", path}).out;
        const std::string mangled = run_ok({path}).out;
        std::map<std::string, uint64_t> demangled =
            nm_symbols("nm", path, {"-C", "--defined-only"});
        std::map<std::string, uint64_t> plain = nm_symbols("nm", path, {"--defined-only"});
        for (const std::string symbol : {"ns::Box::get(int) const", "twice(int)"}) {
            ASSERT_TRUE(demangled.count(symbol)) << symbol;
            const std::string label = std::string("<").append(symbol).append(">:\n");
            const std::string target = std::string(" <").append(symbol).append(">\n");
            EXPECT_NE(out.find(label), std::string::npos) << symbol;
            EXPECT_NE(out.find(target), std::string::npos) << "the call names it too";
        }
        EXPECT_NE(mangled.find("<_ZNK2ns3Box3getEi>:"), std::string::npos);
        EXPECT_TRUE(plain.count("_ZNK2ns3Box3getEi"));
        EXPECT_EQ(run_ok({"--demangle", path}).out, out);
        // --disassemble takes either spelling.
        EXPECT_EQ(run_ok({"-C", "--disassemble=_Z5twicei", path}).out,
                  run_ok({"-C", "--disassemble=twice(int)", path}).out);
    }
    EXPECT_NE(run_ok({"-C", file("cxx")}).out.find(" <printf@plt>"), std::string::npos);
}

// ---- Source lines -------------------------------------------------------------------------

// (address of the first instruction, "file:line") at each change of line.
using LineChange = std::pair<uint64_t, std::string>;

std::vector<LineChange> line_changes(const std::string& out, const std::regex& address,
                                     const std::regex& source) {
    std::vector<LineChange> changes;
    std::string pending;
    std::smatch match;
    for (const std::string& line : lines_of(out)) {
        if (std::regex_match(line, match, source)) {
            pending = match[1];
        } else if (std::regex_match(line, match, address) && !pending.empty()) {
            // objdump repeats the line when the function changes; keep changes of line only.
            if (changes.empty() || changes.back().second != pending) {
                changes.emplace_back(std::stoull(match[1], nullptr, 16), pending);
            }
            pending.clear();
        }
    }
    return changes;
}

TEST_F(ToolAnnotations, LineNumbersMatchObjdump) {
    const std::regex objdump_address(R"(^ *([0-9a-f]+):\t.*)");
    const std::regex objdump_source(R"(^(/\S+:\d+)(?: \(discriminator \d+\))?$)");
    const std::regex our_address(R"(^([0-9A-F]+)  .*)");
    const std::regex our_source(R"(^(/\S+:\d+)$)");
    for (const char* name : {"pie64", "pie32", "large64"}) {
        SCOPED_TRACE(name);
        const std::string path = file(name);
        const std::vector<LineChange> expected = line_changes(
            program_output({"objdump", "-l", "-d", path}), objdump_address, objdump_source);
        EXPECT_GE(expected.size(), 5u);
        for (const std::vector<std::string>& spelling :
             {std::vector<std::string>{"-l"}, std::vector<std::string>{"--line-numbers"}}) {
            std::vector<std::string> args = spelling;
            args.push_back(path);
            EXPECT_EQ(line_changes(run_ok(args).out, our_address, our_source), expected);
        }
    }
    // --adjust-vma moves the line tables with the code.
    const std::string path = file("pie64");
    std::vector<LineChange> moved = line_changes(run_ok({"-l", path}).out, our_address, our_source);
    for (LineChange& change : moved) change.first += 0x100000;
    EXPECT_EQ(
        line_changes(run_ok({"-l", "--adjust-vma=100000", path}).out, our_address, our_source),
        moved);
    // JSON gives each instruction its line.
    EXPECT_NE(run_ok({"--json", "-l", file("pie64")}).out.find("\"source\":\"/"),
              std::string::npos);
}

TEST_F(ToolAnnotations, LimitKeepsItsSpellingsBesideLineNumbers) {
    const std::string cut = run_ok({"-l", "2", "-x", "8B 05 00 10 40 00 90"}).out;
    EXPECT_NE(cut.find("mov ; cut off (2 of 6 bytes)"), std::string::npos) << cut;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-l2", "-x", "8B 05 00 10 40 00 90"},
          std::vector<std::string>{"--limit", "2", "-x", "8B 05 00 10 40 00 90"},
          std::vector<std::string>{"--limit=2", "-x", "8B 05 00 10 40 00 90"}}) {
        EXPECT_EQ(run_ok(args).out, cut) << testing::PrintToString(args);
    }
    // "-l" before an option or a file name is --line-numbers; on raw code it adds nothing.
    EXPECT_EQ(run_ok({"-l", "-x", "8B 05 00 10 40 00 90"}).out,
              run_ok({"-x", "8B 05 00 10 40 00 90"}).out);
    const std::string path = file("pie64");
    EXPECT_EQ(run_ok({"-l", path}).out, run_ok({"--line-numbers", path}).out);
}

// ---- Raw bytes off, section list ----------------------------------------------------------

TEST_F(ToolAnnotations, NoRawBytesDropsTheBytesColumnOnly) {
    for (const char* name : {"pie64", "win32.exe"}) {
        const std::string path = file(name);
        const std::vector<std::string> with = lines_of(run_ok({path}).out);
        const std::vector<std::string> without = lines_of(run_ok({"--no-show-raw-insn", path}).out);
        ASSERT_EQ(with.size(), without.size());
        static const std::regex line(R"(^([0-9A-F]+)  (?:[0-9A-F]{2} )*[0-9A-F]{2} *  (.*)$)");
        std::smatch match;
        for (size_t i = 0; i < with.size(); ++i) {
            if (std::regex_match(with[i], match, line)) {
                EXPECT_EQ(without[i], match[1].str() + "  " + match[2].str());
            } else {
                EXPECT_EQ(without[i], with[i]);
            }
        }
    }
}

TEST_F(ToolAnnotations, SectionListMatchesReadelfAndObjdump) {
    struct Row {
        std::string name;
        uint64_t address;
        uint64_t size;
    };
    auto ours = [](const std::string& path) {
        std::vector<Row> rows;
        std::map<std::string, std::string> flags;
        for (const std::string& line : lines_of(run_ok({"--list-sections", path}).out)) {
            std::istringstream in(line);
            Row row;
            std::string address, size, rest;
            in >> row.name >> address >> size;
            if (row.name == "Name") continue;
            std::getline(in, rest);
            row.address = std::stoull(address, nullptr, 16);
            row.size = std::stoull(size, nullptr, 16);
            flags[row.name] = rest;
            rows.push_back(row);
        }
        return std::make_pair(rows, flags);
    };
    // ELF: every section readelf lists but the null one.
    const std::string path = file("pie64");
    std::vector<std::tuple<std::string, uint64_t, uint64_t>> expected, got;
    static const std::regex readelf(
        R"(^ *\[ *\d+\] (\S+) +\S+ +([0-9a-f]+) [0-9a-f]+ ([0-9a-f]+) .*)");
    std::smatch match;
    for (const std::string& line : lines_of(program_output({"readelf", "-SW", path}))) {
        if (std::regex_match(line, match, readelf)) {
            expected.emplace_back(match[1], std::stoull(match[2], nullptr, 16),
                                  std::stoull(match[3], nullptr, 16));
        }
    }
    auto [rows, flags] = ours(path);
    for (const Row& row : rows) got.emplace_back(row.name, row.address, row.size);
    EXPECT_EQ(got, expected);
    EXPECT_NE(flags[".text"].find("CODE"), std::string::npos);
    EXPECT_EQ(flags[".data"].find("READONLY"), std::string::npos);
    EXPECT_NE(flags[".rodata"].find("READONLY"), std::string::npos);
    // PE: the names and addresses objdump -h gives.
    const std::string exe = file("win32.exe");
    std::vector<std::pair<std::string, uint64_t>> pe_expected, pe_got;
    static const std::regex objdump(R"(^ *\d+ (\S+) +[0-9a-f]+ +([0-9a-f]+) .*)");
    for (const std::string& line :
         lines_of(program_output({"i686-w64-mingw32-objdump", "-h", exe}))) {
        if (std::regex_match(line, match, objdump)) {
            pe_expected.emplace_back(match[1], std::stoull(match[2], nullptr, 16));
        }
    }
    for (const Row& row : ours(exe).first) pe_got.emplace_back(row.name, row.address);
    EXPECT_EQ(pe_got, pe_expected);
}

// ---- Damaged files ------------------------------------------------------------------------

// The relocation, import, export, symbol and line tables of damaged files: a clean error or a
// disassembly, never a crash (the sanitizer build reads out of bounds as a crash).
TEST_F(ToolAnnotations, DamagedTablesFailCleanly) {
    TempDir dir;
    for (const char* name : {"p32.o", "win32.obj", "win64.obj", "stripped-lib64.dll",
                             "stripped-win32.exe", "macho.o", "pie32"}) {
        SCOPED_TRACE(name);
        const std::string contents = read_file(file(name));
        const Bytes original(contents.begin(), contents.end());
        const Bytes noise = pseudo_random_bytes(4096, 17);
        for (size_t k = 0; k < 24; ++k) {
            Bytes copy = original;
            // Bytes anywhere in the file: the tables lie behind the headers.
            for (size_t j = 0; j < 16; ++j) {
                const size_t at =
                    (noise[(k * 16 + j) % noise.size()] * 7919u + k * 104729u + j * 1299709u) %
                    copy.size();
                copy[at] = noise[(k * 31 + j * 3) % noise.size()];
            }
            const fs::path path = dir.file("damaged", copy);
            for (const std::vector<std::string>& args :
                 {std::vector<std::string>{"-r", "-l", "-n", "300", path.string()},
                  std::vector<std::string>{"--list-sections", path.string()}}) {
                Outcome run = run_tool(args);
                ASSERT_TRUE(run.status == 0 || run.status == 2) << "case " << k << ": " << run.err;
                if (run.status == 2) {
                    EXPECT_EQ(run.out, "");
                }
            }
        }
    }
}

// ---- Threads ------------------------------------------------------------------------------

TEST_F(ToolAnnotations, ThreadsWriteWhatOneThreadWrites) {
    struct Case {
        std::string file;
        std::vector<std::string> args;
    };
    std::vector<Case> cases = {
        {"/usr/lib/x86_64-linux-gnu/libc.so.6", {}},
        {"/usr/lib/x86_64-linux-gnu/libc.so.6", {"--raw"}},
        {"/usr/lib/x86_64-linux-gnu/libstdc++.so.6", {"-C", "-s", "att"}},
        {file("large64"), {"-l", "-r"}},
        {file("large64"), {"-l", "--json"}},
        {file("large64"), {"--start-address=0x2003", "--stop-address=0x30000"}},
    };
    // Random bytes: chunks start out of step with the sweep before them and fall back in.
    TempDir dir;
    cases.push_back({dir.file("random.bin", pseudo_random_bytes(3u << 20, 11)).string(), {}});
    for (const Case& c : cases) {
        if (!fs::exists(c.file)) continue;
        SCOPED_TRACE(c.file + " " + testing::PrintToString(c.args));
        std::vector<std::string> one = c.args, many = c.args, all = c.args;
        one.insert(one.end(), {"-j", "1", c.file});
        many.insert(many.end(), {"-j5", c.file});
        all.push_back(c.file);
        const std::string expected = run_ok(one).out;
        EXPECT_GT(expected.size(), 2u << 20) << "several chunks";
        EXPECT_TRUE(run_ok(many).out == expected) << "-j 5";
        EXPECT_TRUE(run_ok(all).out == expected) << "all cores";
    }
    // Standard input too.
    const Bytes code = pseudo_random_bytes(1u << 20, 5);
    EXPECT_TRUE(run_tool({"-j", "3", "-"}, code).out == run_tool({"-j", "1", "-"}, code).out);
}

}  // namespace
