// Builds machine code with the system's tool chain and reads it back through a peer
// disassembler (objdump from binutils, Intel syntax), so that tests can compare the engine's
// reading of the same bytes. One objdump process reads a whole object file; it restarts its
// decode at every symbol, so an object made of labelled byte sequences is a batch of
// independent single-instruction probes.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vorlane_test::peer {

namespace fs = std::filesystem;

// Where the tests place code: the usual image bases of 32-bit and 64-bit programs, and in
// 16-bit mode where a boot sector is loaded.
inline uint64_t origin_for(uint32_t architecture) {
    return architecture == 64 ? 0x140001000ull : architecture == 16 ? 0x7C00ull : 0x401000ull;
}

// One instruction as the peer read it.
struct PeerInstruction {
    uint64_t address = 0;
    size_t offset = 0;  // into the bytes of its section
    size_t length = 0;
    std::string text;  // as printed: mnemonic and operands, Intel syntax

    // Invalid: "(bad)", or a field it refuses marked inside the text ("{bad}", "{rn-bad}", and
    // "vcmps{baeq_uqd}", a compare predicate's name written into the mark).
    bool valid() const {
        return text.find("(bad)") == std::string::npos && text.find("bad}") == std::string::npos &&
               text.find("{ba") == std::string::npos;
    }
};

// The code of one section and the peer's listing of it.
struct PeerSection {
    std::string name;
    uint64_t address = 0;  // of the first byte
    std::vector<uint8_t> bytes;
    std::vector<PeerInstruction> instructions;
};

// A scratch directory, removed with everything in it.
class ScratchDirectory {
public:
    explicit ScratchDirectory(const std::string& tag)
        : path_(fs::temp_directory_path() /
                ("vorlane_" + tag + "_" + std::to_string(::getpid()) + "_" +
                 std::to_string(reinterpret_cast<uintptr_t>(this)))) {
        fs::create_directories(path_);
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline std::string quoted(const fs::path& p) {
    std::string out = "'";
    out += p.string();
    out += "'";
    return out;
}

// Runs a shell command; returns its standard output, or nothing and ok = false on failure.
inline std::string run_command(const std::string& command, bool& ok) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ok = false;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ok = ::pclose(pipe) == 0;
    return out;
}

// Assembles a GNU as source (Intel or AT&T, as the source says) into an object file. The
// assembler has no 16-bit object: 16-bit code is a 32-bit object whose source says .code16.
inline bool assemble(const fs::path& source, uint32_t architecture, const fs::path& object) {
    std::string command = std::string("as ") + (architecture == 64 ? "--64" : "--32") + " -o " +
                          quoted(object) + " " + quoted(source) + " 2>&1";
    bool ok = false;
    run_command(command, ok);
    return ok;
}

// The compiler options a C fixture names on its "cflags:" line (up to a closing "*/"), if any.
inline std::optional<std::string> fixture_cflags(const fs::path& source) {
    std::ifstream in(source);
    for (std::string line; std::getline(in, line);) {
        size_t mark = line.find("cflags:");
        if (mark == std::string::npos) continue;
        std::string flags = line.substr(mark + 7);
        size_t end = flags.find("*/");
        return end == std::string::npos ? flags : flags.substr(0, end);
    }
    return std::nullopt;
}

// Compiles a C source into an object file with the given gcc options.
inline bool compile_c(const fs::path& source, uint32_t architecture, const std::string& options,
                      const fs::path& object) {
    const char* mode = architecture == 64 ? "-m64 " : architecture == 16 ? "-m16 " : "-m32 ";
    std::string command = std::string("gcc ") + mode + options + " -c -o " + quoted(object) + " " +
                          quoted(source) + " 2>&1";
    bool ok = false;
    run_command(command, ok);
    return ok;
}

// Writes an assembler source with one label per sequence, so that the peer decodes each from its
// first byte whatever the one before it did. Each sequence is followed by `padding` (nop bytes
// unless given), which keeps a peer that reads further than the engine inside the probe.
inline bool assemble_sequences(const std::vector<std::vector<uint8_t>>& sequences,
                               uint32_t architecture, const fs::path& object,
                               const std::vector<uint8_t>& padding = {0x90, 0x90, 0x90, 0x90}) {
    fs::path source = object;
    source.replace_extension(".s");
    {
        std::ofstream out(source);
        out << (architecture == 16 ? ".code16\n" : "") << ".text\n";
        char hex[8];
        for (size_t i = 0; i < sequences.size(); ++i) {
            out << "probe_" << i << ":\n  .byte ";
            bool first = true;
            for (const std::vector<uint8_t>* part : {&sequences[i], &padding}) {
                for (uint8_t b : *part) {
                    std::snprintf(hex, sizeof hex, "0x%02X", b);
                    out << (first ? "" : ",") << hex;
                    first = false;
                }
            }
            out << "\n";
        }
    }
    return assemble(source, architecture, object);
}

inline bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Parses "  401000:\t55 89 e5 \tpush   ebp" into the instruction and appends its bytes to the
// section; false for any other line.
inline bool parse_instruction_line(const std::string& line, PeerSection& section) {
    size_t colon = line.find(":\t");
    if (colon == std::string::npos) return false;
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || start >= colon) return false;
    for (size_t i = start; i < colon; ++i) {
        if (!is_hex_digit(line[i])) return false;
    }
    PeerInstruction insn;
    insn.address = std::stoull(line.substr(start, colon - start), nullptr, 16);
    size_t bytes_end = line.find('\t', colon + 2);
    std::string bytes = line.substr(
        colon + 2, bytes_end == std::string::npos ? std::string::npos : bytes_end - (colon + 2));
    if (section.bytes.empty() && section.instructions.empty()) section.address = insn.address;
    insn.offset = section.bytes.size();
    std::istringstream pairs(bytes);
    for (std::string pair; pairs >> pair;) {
        section.bytes.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
    }
    insn.length = section.bytes.size() - insn.offset;
    if (bytes_end != std::string::npos) insn.text = line.substr(bytes_end + 1);
    while (!insn.text.empty() && insn.text.back() == ' ') insn.text.pop_back();
    section.instructions.push_back(insn);
    return true;
}

// Disassembles every code section of an object file with one objdump process, the sections
// placed at `origin`, as code of `architecture` (an object's machine says 32 or 64 bits; 16-bit
// code is read as such only when asked). Empty when objdump fails.
inline std::vector<PeerSection> disassemble_object(const fs::path& object, uint64_t origin,
                                                   uint32_t architecture = 0) {
    char vma[32];
    std::snprintf(vma, sizeof vma, "0x%llx", static_cast<unsigned long long>(origin));
    // -z: no "..." for runs of zero bytes; one line per instruction however long it is.
    std::string command =
        std::string("objdump -d -z -w -M ") + (architecture == 16 ? "intel,i8086" : "intel") +
        " --insn-width=16 --adjust-vma=" + std::string(vma) + " " + quoted(object);
    bool ok = false;
    std::string listing = run_command(command, ok);
    std::vector<PeerSection> sections;
    if (!ok) return sections;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const std::string header = "Disassembly of section ";
        if (line.rfind(header, 0) == 0) {
            sections.push_back(PeerSection{});
            sections.back().name = line.substr(header.size());
            if (!sections.back().name.empty() && sections.back().name.back() == ':') {
                sections.back().name.pop_back();
            }
            continue;
        }
        if (!sections.empty()) parse_instruction_line(line, sections.back());
    }
    return sections;
}

}  // namespace vorlane_test::peer
