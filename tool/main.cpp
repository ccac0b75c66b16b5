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
        : writer_(writer), progress_(progress) {
        use_symbols(symbols);
    }

    // The symbols of the streams that follow (each slice of a universal file has its own).
    void use_symbols(const SymbolTable* symbols) {
        symbols_ = symbols;
        stops_.clear();
        if (symbols_ != nullptr) {
            for (const Symbol& symbol : symbols_->symbols()) stops_.push_back(symbol.address);
        }
    }

    void slice(const ObjectImage& image, const Options& options) {
        std::string& out = writer_.buffer();
        if (options.json) {
            append_json_heading(out, "slice", "arch", image.arch, "offset", *image.slice_offset,
                                image.slice_size);
        } else {
            if (lines_ != 0) out += '\n';
            char offset[24];
            std::snprintf(offset, sizeof offset, "0x%llX",
                          static_cast<unsigned long long>(*image.slice_offset));
            out += "; slice " + image.arch + " at offset " + offset + ", " +
                   std::to_string(image.slice_size) + " bytes\n";
            ++lines_;
            after_header_ = true;
        }
        writer_.commit();
    }

    void section(const CodeSection& section, const Options& options) {
        std::string& out = writer_.buffer();
        if (options.json) {
            append_json_heading(out, "section", "name", section.name, "address", section.address,
                                section.size);
        } else {
            if (lines_ != 0 && !after_header_) out += '\n';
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
            // The first few names, so that a file of thousands of sections gives a short line.
            constexpr size_t kNamed = 8;
            std::string names;
            for (size_t i = 0; i < image.sections.size() && i < kNamed; ++i) {
                names += (i == 0 ? "" : ", ") + image.sections[i].name;
            }
            if (image.sections.size() > kNamed) {
                names += ", ... (" + std::to_string(image.sections.size()) + " in all)";
            }
            throw UsageError("no executable section '" + shortened(name) + "' in " + file.name() +
                             " (it has " + names + ")");
        }
    }
    return chosen;
}

// The images --arch picks: the slice of that architecture, or a thin file of it.
std::vector<const ObjectImage*> chosen_images(const ObjectFile& object, const Options& options,
                                              const InputFile& file) {
    std::vector<const ObjectImage*> chosen;
    for (const ObjectImage& image : object.images) {
        if (!options.arch.has_value() || image.arch == *options.arch) chosen.push_back(&image);
    }
    if (!chosen.empty()) return chosen;
    if (!object.universal) {
        throw UsageError(file.name() + " (" + object.images[0].format + ") holds " +
                         object.images[0].arch + " code, not " + *options.arch);
    }
    std::string archs;
    for (const std::string& arch : object.archs) archs += (archs.empty() ? "" : ", ") + arch;
    throw UsageError("no " + *options.arch + " slice in " + file.name() + " (it has " + archs +
                     ")");
}

void disassemble(Options options, Writer& writer) {
    const uint64_t count = options.count.value_or(UINT64_MAX);
    if (options.source == Source::Hex) {
        std::vector<uint8_t> code = parse_hex(options.input);
        check_origin(options, true);
        if (code.empty()) no_bytes(options);
        check_address_range(code.size(), options);
        ByteStream stream(code);
        Progress progress(false, true, std::nullopt);
        Printer(writer, progress, nullptr).run(stream, options, count, 0);
        return;
    }
    InputFile file(options.input);
    std::optional<ObjectFile> object;
    if (!options.raw) {
        // Relocatable code is placed from the origin of the mode it is read in: -m, else the
        // file's machine.
        Options mode32 = options, mode64 = options;
        mode32.mode64 = options.mode_given ? options.mode64 : false;
        mode64.mode64 = options.mode_given ? options.mode64 : true;
        object = load_object(file, mode32.start_address(), mode64.start_address());
    }
    if (!object.has_value()) {
        if (!options.sections.empty() || options.arch.has_value()) {
            throw UsageError(std::string(options.arch.has_value() ? "--arch" : "--section") +
                             " needs an object file; " + file.name() + " is read as raw code");
        }
        check_origin(options, true);
        ByteStream stream(file, 0, std::nullopt);
        if (stream.length().has_value()) check_address_range(*stream.length(), options);
        if (stream.window(1).empty()) no_bytes(options);
        Progress progress(options.progress, options.json, stream.length());
        Printer(writer, progress, nullptr).run(stream, options, count, 0);
        progress.finish();
        return;
    }
    // Every image and section is checked before anything is written.
    struct Plan {
        const ObjectImage* image;
        Options options;  // its mode
        std::vector<CodeSection> sections;
    };
    std::vector<Plan> plans;
    uint64_t total = 0;
    for (const ObjectImage* image : chosen_images(*object, options, file)) {
        Plan plan{image, options, {}};
        if (!options.mode_given) plan.options.mode64 = image->mode64;
        check_origin(plan.options, false);
        if (options.origin.has_value() && !image->placed) {
            throw UsageError("-a places relocatable code, but " + file.name() +
                             " has its own addresses (use --raw to read it as raw code)");
        }
        plan.sections = chosen_sections(*image, plan.options, file);
        for (const CodeSection& section : plan.sections) {
            Options at = plan.options;
            at.origin = section.address;
            if (section.address > at.top_address()) {
                char address[24];
                std::snprintf(address, sizeof address, "0x%llX",
                              static_cast<unsigned long long>(section.address));
                throw UsageError("section " + section.name + " of " + file.name() + " at " +
                                 address + " lies outside the 32-bit address space");
            }
            check_address_range(section.size, at);
            total += section.size;
        }
        plans.push_back(std::move(plan));
    }
    Progress progress(options.progress, options.json, total);
    Printer printer(writer, progress, nullptr);
    uint64_t left = count, done = 0;
    for (const Plan& plan : plans) {
        if (left == 0) break;
        printer.use_symbols(&plan.image->symbols);
        if (object->universal) printer.slice(*plan.image, plan.options);
        for (const CodeSection& section : plan.sections) {
            if (left == 0) break;
            Options at = plan.options;
            at.origin = section.address;
            printer.section(section, at);
            ByteStream stream(file, section.file_offset, section.size);
            left -= printer.run(stream, at, left, done);
            done += section.size;
        }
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
