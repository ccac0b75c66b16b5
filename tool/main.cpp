// vorlane: disassembles raw code or the executable sections of an object file.
//
// The arguments are checked and the input opened and examined before anything is written, so
// such an error leaves standard output empty and puts one line on standard error. Then the
// input is decoded and written as it is read, in chunks, so memory use stays flat.
#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "format.h"
#include "input.h"
#include "objects.h"
#include "options.h"
#include "output.h"
#include "printable.h"
#include "sweep.h"

namespace {

using namespace vorlane_tool;

// Writes the decodes of one stream, with labels and target names from the symbols if any.
class Printer {
public:
    Printer(Writer& writer, Progress& progress, const SymbolTable* symbols)
        : writer_(writer), progress_(progress), symbols_(symbols) {
        if (symbols_ != nullptr) {
            for (const Symbol& symbol : symbols_->symbols()) stops_.push_back(symbol.address);
        }
    }

    void section(const CodeSection& section, const Options& options) {
        std::string& out = writer_.buffer();
        if (options.json) {
            append_json_section(out, section.name, section.address, section.size);
        } else {
            if (lines_ != 0) out += '\n';
            out += "; section " + printable(section.name) + " at ";
            char address[20];
            std::snprintf(address, sizeof address, "%0*llX", options.mode64 ? 16 : 8,
                          static_cast<unsigned long long>(section.address));
            out += address;
            out += ", " + std::to_string(section.size) + " bytes\n";
            after_header_ = true;
        }
        writer_.commit();
    }

    // Decodes up to `left` instructions of the stream; returns how many it decoded. The
    // symbols from the stream's start on are found by a binary search, so that many sections
    // with many symbols cost their sum, not their product.
    uint64_t run(ByteStream& stream, const Options& options, uint64_t left, uint64_t done_before) {
        stream.on_wait([](void* writer) { static_cast<Writer*>(writer)->flush(); }, &writer_);
        const uint64_t start = options.start_address();
        next_symbol_ = static_cast<size_t>(std::lower_bound(stops_.begin(), stops_.end(), start) -
                                           stops_.begin());
        const std::span<const uint64_t> stops = std::span(stops_).subspan(next_symbol_);
        return sweep(stream, options, left, stops, [&](const Step& step) {
            LineNames names;
            if (symbols_ != nullptr) {
                const std::vector<Symbol>& all = symbols_->symbols();
                while (next_symbol_ < all.size() && all[next_symbol_].address < step.address) {
                    ++next_symbol_;
                }
                if (next_symbol_ < all.size() && all[next_symbol_].address == step.address) {
                    names.label = all[next_symbol_].name;
                }
                // A relative branch has a target, address 0 included.
                if (has_relative_operand(step.record) && !step.cut_off && !step.too_long) {
                    names.target_name =
                        symbols_->target_name(step.record.instruction.target_address);
                }
            }
            std::string& out = writer_.buffer();
            if (options.json) {
                append_json_line(out, step, options, names);
            } else {
                if (!names.label.empty()) {
                    // A blank line parts a function from the instructions before it, not from
                    // its section's header.
                    if (lines_ != 0 && !after_header_) out += '\n';
                    append_label_line(out, step.address, names.label, options);
                }
                append_text_line(out, step, options, names);
            }
            ++lines_;
            after_header_ = false;
            writer_.commit();
            if ((lines_ & 0xFFF) == 0) progress_.update(done_before + stream.position());
        });
    }

private:
    Writer& writer_;
    Progress& progress_;
    const SymbolTable* symbols_;
    std::vector<uint64_t> stops_;
    size_t next_symbol_ = 0;
    uint64_t lines_ = 0;
    bool after_header_ = false;  // the last line written is a section's header
};

[[noreturn]] void no_bytes(const Options& options) {
    throw UsageError(options.source == Source::Hex
                         ? std::string("no bytes in the hex argument")
                         : "no bytes to disassemble in " + display_name(options.input));
}

// The sections asked for with --section, or all executable sections.
std::vector<CodeSection> chosen_sections(const ObjectImage& image, const Options& options,
                                         const InputFile& file) {
    if (image.sections.empty()) {
        throw UsageError(file.name() + " (" + image.format + ") has no executable sections");
    }
    if (options.sections.empty()) return image.sections;
    std::vector<CodeSection> chosen;
    for (const std::string& name : options.sections) {
        bool found = false;
        for (const CodeSection& section : image.sections) {
            if (section.name == name) {
                chosen.push_back(section);
                found = true;
            }
        }
        if (!found) {
            std::string names;
            for (const CodeSection& section : image.sections) {
                names += (names.empty() ? "" : ", ") + section.name;
            }
            throw UsageError("no executable section '" + name + "' in " + file.name() +
                             " (it has " + names + ")");
        }
    }
    return chosen;
}

void disassemble(Options options, Writer& writer) {
    const uint64_t count = options.count.value_or(UINT64_MAX);
    if (options.source == Source::Hex) {
        std::vector<uint8_t> code = parse_hex(options.input);
        check_origin(options);
        if (code.empty()) no_bytes(options);
        check_address_range(code.size(), options);
        ByteStream stream(code);
        Progress progress(false, true, std::nullopt);
        Printer(writer, progress, nullptr).run(stream, options, count, 0);
        return;
    }
    InputFile file(options.input);
    std::optional<ObjectImage> image;
    if (!options.raw) {
        // Relocatable code is placed from the origin of the mode it is read in: -m, else the
        // file's machine.
        Options mode32 = options, mode64 = options;
        mode32.mode64 = options.mode_given ? options.mode64 : false;
        mode64.mode64 = options.mode_given ? options.mode64 : true;
        image = load_object(file, mode32.start_address(), mode64.start_address());
    }
    if (!image.has_value()) {
        if (!options.sections.empty()) {
            throw UsageError("--section needs an object file; " + file.name() +
                             " is read as raw code");
        }
        check_origin(options);
        ByteStream stream(file, 0, std::nullopt);
        if (stream.length().has_value()) check_address_range(*stream.length(), options);
        if (stream.window(1).empty()) no_bytes(options);
        Progress progress(options.progress, options.json, stream.length());
        Printer(writer, progress, nullptr).run(stream, options, count, 0);
        progress.finish();
        return;
    }
    if (!options.mode_given) options.mode64 = image->mode64;
    check_origin(options);
    if (options.origin.has_value() && !image->placed) {
        throw UsageError("-a places relocatable code, but " + file.name() +
                         " has its own addresses (use --raw to read it as raw code)");
    }
    const std::vector<CodeSection> sections = chosen_sections(*image, options, file);
    // Every section is checked before anything is written.
    uint64_t total = 0;
    for (const CodeSection& section : sections) {
        Options at = options;
        at.origin = section.address;
        check_origin(at);
        check_address_range(section.size, at);
        total += section.size;
    }
    Progress progress(options.progress, options.json, total);
    Printer printer(writer, progress, &image->symbols);
    uint64_t left = count, done = 0;
    for (const CodeSection& section : sections) {
        if (left == 0) break;
        Options at = options;
        at.origin = section.address;
        printer.section(section, at);
        ByteStream stream(file, section.file_offset, section.size);
        left -= printer.run(stream, at, left, done);
        done += section.size;
    }
    progress.finish();
}

void flush_quietly(Writer& writer) {
    try {
        writer.flush();
    } catch (const RunError&) {
    }
}

// Messages hold names from the file and the command line: printed as printable() shows them.
int fail(int status, const std::string& message) {
    std::fprintf(stderr, "vorlane: %s\n", printable(message).c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Writer writer;
    try {
        Options options = parse_arguments(std::vector<std::string>(argv + 1, argv + argc));
        if (options.help) {
            writer.buffer() = usage_text();
        } else {
            disassemble(options, writer);
        }
        writer.flush();
    } catch (const UsageError& error) {
        // Found midway (a stream running past the address space): keep what was decoded.
        flush_quietly(writer);
        return fail(2, error.what());
    } catch (const RunError& error) {
        flush_quietly(writer);
        return fail(1, error.what());
    } catch (const std::exception& error) {
        return fail(1, error.what());
    }
    return 0;
}
