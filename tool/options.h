// Command-line options of the vorlane command.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorlane_tool {

// A problem with the command line or the input: reported on one line, exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failure met while reading or writing, after output may have started: exit status 1.
class RunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the bytes come from.
enum class Source { None, File, Hex };

struct Options {
    bool help = false;
    bool mode64 = false;
    bool mode16 = false;      // -m 16: real mode and 16-bit protected mode
    bool mode_given = false;  // -m was given: it overrides the machine of an object file
    uint32_t syntax = 0;      // one of the SYNTAX_* values
    bool prefixed_numbers = false;
    bool show_segments = false;
    bool tabulate = false;
    bool uppercase = false;
    bool json = false;
    bool isa = false;                     // --isa: the ISA report instead of the listing
    bool raw = false;                     // --raw: read an object file as raw bytes too
    bool progress = false;                // --progress: show progress whatever standard error is
    std::vector<std::string> sections;    // --section: only these sections of an object file
    std::optional<std::string> arch;      // --arch: "i386" or "x86_64", a universal file's slice
    std::optional<uint64_t> origin;       // -a: virtual address of the first byte
    std::optional<int32_t> byte_limit;    // -l: at most this many bytes per decode
    std::optional<uint64_t> count;        // -n: at most this many decodes
    bool relocations = false;             // -r: a line for each relocation
    bool demangle = false;                // -C: C++ names demangled
    bool line_numbers = false;            // -l, --line-numbers: "file:line" lines
    bool show_raw_bytes = true;           // --no-show-raw-insn turns the bytes column off
    bool list_sections = false;           // --list-sections: the section table instead of code
    std::optional<uint64_t> range_start;  // --start-address
    std::optional<uint64_t> range_stop;   // --stop-address
    std::vector<std::string> disassemble_symbols;  // --disassemble=SYMBOL
    std::optional<uint64_t> adjust_vma;            // --adjust-vma: added to a file's addresses
    unsigned jobs = 0;                             // -j: threads; 0: all available cores
    Source source = Source::None;
    std::string input;                // the hex text, or the file being disassembled
    std::vector<std::string> inputs;  // the FILE arguments ("-" for standard input)

    // The engine's ARCH_* value of the mode.
    uint32_t architecture() const;
    // The OPTION_* and SYNTAX_* bits handed to the engine.
    uint32_t engine_options() const;
    // The address of the first byte: -a, or the default origin of the mode.
    uint64_t start_address() const;
    // The highest address of the mode's address space.
    uint64_t top_address() const;
};

// Default origins: where a linked image usually puts its code, and in 16-bit mode where the
// firmware loads a boot sector.
constexpr uint64_t kDefaultOrigin16 = 0x7C00;
constexpr uint64_t kDefaultOrigin32 = 0x401000;
constexpr uint64_t kDefaultOrigin64 = 0x140001000;

// Parses the arguments after the program name. Throws UsageError.
Options parse_arguments(const std::vector<std::string>& args);

// Throws UsageError when -a lies beyond the address space of the mode, once the mode is known.
// For raw code read in the default mode the message advises -m 64; not for an object file,
// whose machine sets the mode (64-bit mode would misread its 32-bit code).
void check_origin(const Options& options, bool raw_code);

// The text printed by --help.
const char* usage_text();

}  // namespace vorlane_tool
