// Argument parsing: short options with attached or separate values, long options with "=" or a
// separate value, "--" to end the options and "-" for standard input.
#include "options.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <string_view>

#include "printable.h"
#include "vorlane.h"

namespace vorlane_tool {

namespace {

// Options that take a value, under both spellings.
struct ValueOption {
    // 0 marks an option that has only a long spelling; find_value_option relies on it never
    // matching a typed letter.
    char short_name;
    std::string_view long_name;
};

constexpr ValueOption kValueOptions[] = {
    {'m', "mode"},        {'s', "syntax"},     {'a', "address"},   {'l', "limit"},
    {'n', "count"},       {'x', "hex"},        {'j', "jobs"},      {0, "section"},
    {0, "start-address"}, {0, "stop-address"}, {0, "disassemble"}, {0, "adjust-vma"},
    {0, "arch"},
};

// Switches with a short spelling.
constexpr std::pair<char, std::string_view> kShortSwitches[] = {
    {'h', "help"}, {'r', "reloc"}, {'C', "demangle"}};

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// An argument echoed in a message, cut to a readable length.
std::string quoted(std::string_view text) { return "'" + shortened(text) + "'"; }

// The buffer outsizes the 16 digits of the largest uint64_t, so to_chars cannot fail and its error
// is ignored. 4294967296 gives "0x100000000".
std::string hex_text(uint64_t value) {
    char buffer[24];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    (void)error;
    return "0x" + std::string(buffer, end);
}

// A decimal number in [1, max], digits only.
uint64_t parse_count(std::string_view option, std::string_view text, uint64_t max) {
    uint64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, error] = std::from_chars(text.data(), end, value, 10);
    // from_chars skips no blanks and takes no sign for an unsigned type, so " 5", "+5" and "-5"
    // fail. It stops at the first non-digit, so "12k" leaves ptr short of end, and a number past
    // 64 bits sets error.
    if (text.empty() || error != std::errc() || ptr != end || value == 0 || value > max) {
        // With the full 64-bit range as max (-n) the message names no bound; for -l it ends in "no
        // greater than 2147483647".
        std::string bound = max == std::numeric_limits<uint64_t>::max()
                                ? std::string()
                                : " no greater than " + std::to_string(max);
        throw UsageError("bad value " + quoted(text) + " for " + std::string(option) +
                         ": expected a positive decimal number" + bound);
    }
    return value;
}

// A hexadecimal number, with or without 0x; with `negative`, a leading '-' takes it from 0.
uint64_t parse_hex_number(std::string_view option, std::string_view text, bool negative) {
    std::string_view digits = text;
    const bool minus = negative && digits.starts_with('-');
    if (minus) digits.remove_prefix(1);
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
    }
    uint64_t value = 0;
    const char* end = digits.data() + digits.size();
    auto [ptr, error] = std::from_chars(digits.data(), end, value, 16);
    if (digits.empty() || error != std::errc() || ptr != end) {
        throw UsageError("bad value " + quoted(text) + " for " + std::string(option) +
                         ": expected a hexadecimal " + (negative ? "offset" : "address"));
    }
    return minus ? 0 - value : value;
}

// A hexadecimal address other than 0.
uint64_t parse_address(std::string_view option, std::string_view text) {
    const uint64_t value = parse_hex_number(option, text, false);
    if (value == 0) {
        throw UsageError("address 0 for " + std::string(option) +
                         " is not allowed: the engine reads it as \"no address\"");
    }
    return value;
}

// The match is exact and case-sensitive. The result is the value engine_options() starts from.
uint32_t parse_syntax(std::string_view option, std::string_view text) {
    if (text == "masm") return SYNTAX_MASM;
    if (text == "goasm") return SYNTAX_GOASM;
    if (text == "nasm") return SYNTAX_NASM;
    if (text == "att") return SYNTAX_ATT;
    throw UsageError("bad value " + quoted(text) + " for " + std::string(option) +
                     ": expected masm, goasm, nasm or att");
}

// One -x HEX, or any number of FILEs.
void set_input(Options& options, Source source, std::string_view value) {
    if (options.source != Source::None &&
        (source == Source::Hex || options.source == Source::Hex)) {
        const std::string& before =
            options.source == Source::Hex ? options.input : options.inputs.front();
        throw UsageError("more than one input given (" + quoted(before) + " and " + quoted(value) +
                         "): -x HEX is the only input");
    }
    options.source = source;
    if (source == Source::Hex) {
        options.input = std::string(value);
    } else {
        if (value == "-" &&
            std::find(options.inputs.begin(), options.inputs.end(), "-") != options.inputs.end()) {
            throw UsageError("standard input ('-') given twice");
        }
        options.inputs.emplace_back(value);
        if (options.inputs.size() == 1) options.input = std::string(value);
    }
}

void apply_value(Options& options, const ValueOption& spec, std::string_view option,
                 std::string_view value) {
    if (spec.long_name == "arch") {
        if (value != "i386" && value != "x86_64") {
            throw UsageError("bad value " + quoted(value) + " for " + std::string(option) +
                             ": expected i386 or x86_64");
        }
        options.arch = std::string(value);
        return;
    }
    if (spec.long_name == "section" || spec.long_name == "disassemble") {
        if (value.empty()) {
            throw UsageError("option " + quoted(option) + " needs a " +
                             (spec.long_name == "section" ? "section" : "symbol") + " name");
        }
        (spec.long_name == "section" ? options.sections : options.disassemble_symbols)
            .emplace_back(value);
        return;
    }
    if (spec.long_name == "start-address" || spec.long_name == "stop-address") {
        (spec.long_name == "start-address" ? options.range_start : options.range_stop) =
            parse_hex_number(option, value, false);
        return;
    }
    if (spec.long_name == "adjust-vma") {
        options.adjust_vma = parse_hex_number(option, value, true);
        return;
    }
    switch (spec.short_name) {
        case 'm':
            if (value != "16" && value != "32" && value != "64") {
                throw UsageError("bad value " + quoted(value) + " for " + std::string(option) +
                                 ": expected 16, 32 or 64");
            }
            options.mode64 = value == "64";
            options.mode16 = value == "16";
            options.mode_given = true;
            break;
        case 's': options.syntax = parse_syntax(option, value); break;
        case 'a': options.origin = parse_address(option, value); break;
        case 'l':
            options.byte_limit = static_cast<int32_t>(
                parse_count(option, value, std::numeric_limits<int32_t>::max()));
            break;
        case 'n':
            options.count = parse_count(option, value, std::numeric_limits<uint64_t>::max());
            break;
        case 'x': set_input(options, Source::Hex, value); break;
        case 'j': options.jobs = static_cast<unsigned>(parse_count(option, value, 1024)); break;
    }
}

// Switches without a value; false when the name is not one.
bool apply_switch(Options& options, std::string_view name) {
    if (name == "help") {
        options.help = true;
    } else if (name == "prefixed-numbers") {
        options.prefixed_numbers = true;
    } else if (name == "show-segments") {
        options.show_segments = true;
    } else if (name == "tabulate") {
        options.tabulate = true;
    } else if (name == "uppercase") {
        options.uppercase = true;
    } else if (name == "json") {
        options.json = true;
    } else if (name == "isa") {
        options.isa = true;
    } else if (name == "raw") {
        options.raw = true;
    } else if (name == "progress") {
        options.progress = true;
    } else if (name == "reloc") {
        options.relocations = true;
    } else if (name == "demangle") {
        options.demangle = true;
    } else if (name == "line-numbers") {
        options.line_numbers = true;
    } else if (name == "no-show-raw-insn") {
        options.show_raw_bytes = false;
    } else if (name == "list-sections") {
        options.list_sections = true;
    } else {
        return false;
    }
    return true;
}

// A nonzero letter is compared with letters only; 0 selects the comparison by long name. The
// pointer leads into the constant table, so it stays valid after the call.
const ValueOption* find_value_option(char short_name, std::string_view long_name) {
    for (const ValueOption& option : kValueOptions) {
        if (short_name != 0 ? option.short_name == short_name : option.long_name == long_name) {
            return &option;
        }
    }
    return nullptr;
}

}  // namespace

// The flags are OR-ed onto the syntax value. Uppercase and JSON output are not among the bits, so
// the engine is not told of them.
uint32_t Options::engine_options() const {
    uint32_t bits = syntax;
    if (tabulate) bits |= OPTION_TABULATION;
    if (prefixed_numbers) bits |= OPTION_PREFIXED_NUMBERS;
    if (show_segments) bits |= OPTION_SHOW_SEGMENTS;
    return bits;
}

uint32_t Options::architecture() const { return mode64 ? ARCH_64 : mode16 ? ARCH_16 : ARCH_32; }

uint64_t Options::start_address() const {
    return origin.value_or(mode64   ? kDefaultOrigin64
                           : mode16 ? kDefaultOrigin16
                                    : kDefaultOrigin32);
}

// The address is inclusive: 0xFFFFFFFF itself is still valid in 32-bit mode, so callers compare
// with > and not >=.
uint64_t Options::top_address() const {
    return mode64 ? std::numeric_limits<uint64_t>::max() : std::numeric_limits<uint32_t>::max();
}

Options parse_arguments(const std::vector<std::string>& args) {
    Options options;
    bool options_ended = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (options_ended || arg == "-" || arg.empty() || arg[0] != '-') {
            set_input(options, Source::File, arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        // Split into the option's name, as typed, and an attached value if any.
        std::string_view option;
        std::optional<std::string_view> value;
        const ValueOption* value_option = nullptr;
        if (arg.starts_with("--")) {
            size_t equals = arg.find('=');
            option = arg.substr(0, equals);
            if (equals != std::string_view::npos) value = arg.substr(equals + 1);
            std::string_view name = option.substr(2);
            value_option = find_value_option(0, name);
            if (value_option == nullptr) {
                if (!apply_switch(options, name)) {
                    throw UsageError("unknown option " + quoted(option) + " (see vorlane --help)");
                }
                if (value.has_value()) {
                    throw UsageError("option " + quoted(option) + " takes no value");
                }
                continue;
            }
        } else {
            option = arg.substr(0, 2);
            auto short_switch = std::find_if(std::begin(kShortSwitches), std::end(kShortSwitches),
                                             [&](const auto& s) { return s.first == arg[1]; });
            if (short_switch != std::end(kShortSwitches)) {
                if (arg.size() > 2)
                    throw UsageError("option " + quoted(option) + " takes no value");
                apply_switch(options, short_switch->second);
                continue;
            }
            // "-l" alone is --line-numbers; "-l N" and "-lN" with a decimal N are the limit.
            if (arg == "-l" && (i + 1 == args.size() || !all_digits(args[i + 1]))) {
                options.line_numbers = true;
                continue;
            }
            value_option = find_value_option(arg[1], {});
            if (value_option == nullptr) {
                throw UsageError("unknown option " + quoted(option) + " (see vorlane --help)");
            }
            if (arg.size() > 2) value = arg.substr(2);
        }
        if (!value.has_value()) {
            if (i + 1 == args.size()) {
                throw UsageError("option " + quoted(option) + " needs a value");
            }
            value = args[++i];
        }
        apply_value(options, *value_option, option, *value);
    }
    if (options.help) return options;
    if (options.source == Source::None) {
        throw UsageError(
            "no input: give a FILE, '-' for standard input or -x HEX (see vorlane --help)");
    }
    if (options.source == Source::Hex &&
        (options.raw || !options.sections.empty() || options.arch.has_value())) {
        throw UsageError(std::string(options.raw                ? "--raw"
                                     : options.arch.has_value() ? "--arch"
                                                                : "--section") +
                         " applies to a FILE, not to -x HEX");
    }
    if (options.raw && (!options.sections.empty() || options.arch.has_value())) {
        throw UsageError(std::string(options.arch.has_value() ? "--arch" : "--section") +
                         " and --raw exclude each other: raw bytes have no " +
                         (options.arch.has_value() ? "slices" : "sections"));
    }
    if (options.range_start && options.range_stop && *options.range_stop <= *options.range_start) {
        throw UsageError("--stop-address must lie above --start-address");
    }
    if (options.source == Source::Hex &&
        (!options.disassemble_symbols.empty() || options.list_sections || options.adjust_vma)) {
        throw UsageError(std::string(!options.disassemble_symbols.empty() ? "--disassemble"
                                     : options.list_sections              ? "--list-sections"
                                                                          : "--adjust-vma") +
                         " applies to a FILE, not to -x HEX");
    }
    return options;
}

void check_origin(const Options& options, bool raw_code) {
    if (options.origin.has_value() && *options.origin > options.top_address()) {
        throw UsageError("address " + hex_text(*options.origin) +
                         " does not fit the 32-bit address space" +
                         (raw_code && !options.mode_given ? " (use -m 64)" : ""));
    }
}

const char* usage_text() {
    return R"(usage: vorlane [options] FILE...
       vorlane [options] -x HEX

Disassembles code by linear sweep. An ELF, PE/COFF or Mach-O FILE (each x86 slice of a
universal one) is disassembled by its executable sections, at their addresses, in the mode of
its machine, with its symbols as labels; any other FILE is raw code. FILE "-" reads standard
input (always raw). Several FILEs are disassembled one after another, each after a line naming
it. An ELF object's code is read as 16-bit code only with -m 16.

  -x, --hex HEX          take the bytes from HEX ("83 44 88 10 05" or "8344881005")
  -m, --mode 16|32|64    processor mode (default 32, or the object file's machine)
  -s, --syntax SYNTAX    masm, goasm, nasm or att (default masm)
  -a, --address ADDR     hexadecimal address of the first byte, 0x optional
                         (default 7C00 in 16-bit mode, 401000 in 32-bit mode, 140001000
                         in 64-bit mode); for
                         an object file, where its relocatable sections are placed
  -l N, --limit N        read at most N bytes per instruction (decimal; default: all that is
                         left); -l without a number is --line-numbers
  -n, --count N          stop after N instructions
  -j, --jobs N           decode on N threads (default: all available cores); the output is
                         the same
      --prefixed-numbers write hex numbers with a 0x prefix instead of an h suffix
      --show-segments    always show the segment of memory operands
      --tabulate         pad the mnemonic so that the operands line up
      --uppercase        upper-case the instruction text
      --no-show-raw-insn leave the bytes column out
      --json             write one JSON object per instruction (JSON Lines)
      --isa              instead of the listing, report the ISA extensions the code uses
                         and the x86-64 level (v1 to v4) it needs; with --json, one
                         JSON object (for each FILE)
      --progress         show progress on standard error, even in a pipe or with --json
      --start-address=ADDR, --stop-address=ADDR
                         decode only the instructions that start from the first ADDR and
                         below the second (hexadecimal, 0x optional)
Object files:
      --section NAME     disassemble only section NAME (repeatable)
      --arch i386|x86_64 only that slice of a universal Mach-O file (a thin object
                         file must be of that architecture)
      --disassemble=SYM  disassemble only the symbol SYM (repeatable)
      --adjust-vma=OFFSET
                         add the hexadecimal OFFSET (may start with -) to every address
  -r, --reloc            show the relocations under the instructions they patch
  -C, --demangle         demangle C++ names
  -l, --line-numbers     show "file:line" before the first instruction of each source line
      --list-sections    list every section (name, address, size, flags) instead
      --raw              read FILE as raw code even when it is an object file
  -h, --help             show this help

Exit status: 0 success, 1 a read or write failed midway (output written so far stays),
2 bad arguments or input (nothing is written). A closed output pipe ends the run silently.
)";
}

}  // namespace vorlane_tool
