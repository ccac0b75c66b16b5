// vorlane: disassembles raw code or the executable sections of object files.
//
// The arguments are checked and every input opened and examined before anything is written,
// so such an error leaves standard output empty and puts one line on standard error. Then the
// inputs are decoded and written as they are read, in chunks, so memory use stays flat.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "annotations.h"
#include "format.h"
#include "input.h"
#include "isa_report.h"
#include "lines.h"
#include "objects.h"
#include "options.h"
#include "output.h"
#include "parallel.h"
#include "printable.h"
#include "render.h"
#include "sweep.h"

namespace {

using namespace vorlane_tool;

// Less code than this is decoded on one thread.
constexpr uint64_t kParallelFrom = uint64_t{1} << 17;

// A stretch of a section to disassemble, by address: [begin, end).
struct Range {
    uint64_t begin;
    uint64_t end;
};

// One FILE, examined: its object image if it is one, and what it adds to the code.
struct Input {
    std::shared_ptr<InputFile> file;  // shared by the slices of a universal file
    Options options;                  // with the mode of its machine
    std::optional<ObjectImage> image;
    bool slice = false;  // one slice of a universal file
    Annotations notes;
    LineTable lines;
    std::vector<CodeSection> sections;       // chosen
    std::vector<std::vector<Range>> ranges;  // for each chosen section
    std::vector<uint64_t> stops;             // symbol addresses, where the sweep restarts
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

// The ranges of a section that --disassemble names (its symbols' extents, a symbol without a
// size up to the next symbol), cut to --start-address and --stop-address.
std::vector<Range> section_ranges(const CodeSection& section, const Input& input,
                                  const std::vector<Range>& symbol_ranges, bool by_symbol) {
    const Options& options = input.options;
    std::vector<Range> ranges;
    const uint64_t end = section.address + section.size;
    if (by_symbol) {
        for (const Range& range : symbol_ranges) {
            if (range.begin >= section.address && range.begin < end) {
                ranges.push_back({range.begin, std::min(range.end, end)});
            }
        }
    } else {
        ranges.push_back({section.address, end});
    }
    std::vector<Range> cut;
    for (Range range : ranges) {
        if (options.range_start) range.begin = std::max(range.begin, *options.range_start);
        if (options.range_stop) range.end = std::min(range.end, *options.range_stop);
        if (range.begin < range.end) cut.push_back(range);
    }
    return cut;
}

// The extents of the symbols --disassemble names, by their names as the file spells them or
// demangled.
std::vector<Range> symbol_ranges(const Input& input, std::vector<bool>& found) {
    std::vector<Range> ranges;
    const std::vector<Symbol>& all = input.image->symbols.symbols();
    for (size_t i = 0; i < all.size(); ++i) {
        const std::vector<std::string>& wanted = input.options.disassemble_symbols;
        for (size_t w = 0; w < wanted.size(); ++w) {
            if (all[i].name != wanted[w] && demangled(all[i].name) != wanted[w]) continue;
            found[w] = true;
            uint64_t end = all[i].size != 0     ? all[i].address + all[i].size
                           : i + 1 < all.size() ? all[i + 1].address
                                                : UINT64_MAX;
            ranges.push_back({all[i].address, end});
        }
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const Range& a, const Range& b) { return a.begin < b.begin; });
    return ranges;
}

// Reads what the disassembly of one object image needs into `input`; throws UsageError.
void examine_image(Input& input, std::vector<bool>& found) {
    Options& options = input.options;
    ObjectImage& image = *input.image;
    if (!options.mode_given) options.mode64 = image.mode64;
    check_origin(options, false);
    if (options.origin.has_value() && !image.placed) {
        throw UsageError("-a places relocatable code, but " + input.file->name() +
                         " has its own addresses (use --raw to read it as raw code)");
    }
    add_address_names(*input.file, image, input.notes);
    add_relocations(*input.file, image, input.notes);
    if (options.line_numbers) input.lines.load(*input.file, image);
    const uint64_t offset = options.adjust_vma.value_or(0);
    if (options.list_sections) {
        input.notes.transform(offset, false);
        return;
    }
    input.sections = chosen_sections(image, options, *input.file);
    std::vector<Range> by_symbol;
    if (!options.disassemble_symbols.empty()) by_symbol = symbol_ranges(input, found);
    // Every address moves by --adjust-vma; names are demangled once, here.
    if (offset != 0 || options.demangle) {
        image.symbols = transformed(image.symbols, offset, options.demangle);
        input.notes.transform(offset, options.demangle);
        input.lines.shift(offset);
        for (CodeSection& section : input.sections) section.address += offset;
        for (Range& range : by_symbol) range.begin += offset, range.end += offset;
    }
    for (const Symbol& symbol : image.symbols.symbols()) input.stops.push_back(symbol.address);
    // Every section is checked before anything is written.
    for (const CodeSection& section : input.sections) {
        Options at = options;
        at.origin = section.address;
        if (section.address > at.top_address()) {
            char address[24];
            std::snprintf(address, sizeof address, "0x%llX",
                          static_cast<unsigned long long>(section.address));
            throw UsageError("section " + section.name + " of " + input.file->name() + " at " +
                             address + " lies outside the 32-bit address space");
        }
        check_address_range(section.size, at);
        input.ranges.push_back(
            section_ranges(section, input, by_symbol, !options.disassemble_symbols.empty()));
    }
}

// Opens a FILE and reads what its disassembly needs: one Input, or one for each slice of a
// universal file that --arch picks; throws UsageError.
std::vector<Input> examine(const std::string& path, const Options& given,
                           std::vector<bool>& found) {
    auto file = std::make_shared<InputFile>(path);
    std::optional<ObjectFile> object;
    if (!given.raw) {
        // Relocatable code is placed from the origin of the mode it is read in: -m, else the
        // file's machine.
        Options mode32 = given, mode64 = given;
        mode32.mode64 = given.mode_given ? given.mode64 : false;
        mode64.mode64 = given.mode_given ? given.mode64 : true;
        object = load_object(*file, mode32.start_address(), mode64.start_address());
    }
    std::vector<Input> inputs;
    if (!object.has_value()) {
        Input input;
        input.file = file;
        input.options = given;
        input.options.input = path;
        const Options& options = input.options;
        if (!options.sections.empty() || !options.disassemble_symbols.empty() ||
            options.list_sections || options.arch.has_value()) {
            throw UsageError(std::string(!options.sections.empty()              ? "--section"
                                         : !options.disassemble_symbols.empty() ? "--disassemble"
                                         : options.arch.has_value()             ? "--arch"
                                                                    : "--list-sections") +
                             " needs an object file; " + file->name() + " is read as raw code");
        }
        if (options.adjust_vma) {
            throw UsageError("--adjust-vma moves a linked file; " + file->name() +
                             " is raw code, placed with -a");
        }
        check_origin(options, true);
        inputs.push_back(std::move(input));
        return inputs;
    }
    for (const ObjectImage* image : chosen_images(*object, given, *file)) {
        Input input;
        input.file = file;
        input.options = given;
        input.options.input = path;
        input.image = *image;
        input.slice = object->universal;
        examine_image(input, found);
        inputs.push_back(std::move(input));
    }
    return inputs;
}

// Writes the inputs' disassembly: headers, then the decodes of each range; or, while an ISA
// report is set, hands the decodes to it and writes it when asked.
class Printer {
public:
    Printer(Writer& writer, Progress& progress, unsigned jobs)
        : writer_(writer), progress_(progress), jobs_(jobs) {}

    void set_report(IsaReport* report) { report_ = report; }
    void write_report(bool json) {
        if (written_ && !after_header_ && !json) writer_.buffer() += '\n';
        report_->write(writer_.buffer(), json);
        written_ = true;
        after_header_ = false;
        writer_.commit();
    }

    // "; file NAME (FORMAT)" before each input when there are several.
    void file_header(const Input& input) {
        std::string& out = writer_.buffer();
        const std::string format = input.image ? std::string(input.image->format) +
                                                     (input.options.mode64 ? " x86-64" : " i386")
                                               : "raw code";
        if (input.options.json) {
            out += "{\"file\":{\"name\":";
            append_json_string(out, input.options.input);
            out += ",\"format\":";
            append_json_string(out, format);
            out += "}}\n";
        } else {
            if (written_) out += '\n';
            out += "; file " + printable(input.options.input) + " (" + format + ")\n";
            after_header_ = true;
        }
        written_ = true;
        writer_.commit();
    }

    // "; slice ARCH at offset 0x1000, N bytes" before each slice of a universal file.
    void slice_header(const ObjectImage& image, const Options& options) {
        std::string& out = writer_.buffer();
        if (options.json) {
            append_json_heading(out, "slice", "arch", image.arch, "offset", *image.slice_offset,
                                image.slice_size);
        } else {
            if (written_ && !after_header_) out += '\n';
            char offset[24];
            std::snprintf(offset, sizeof offset, "0x%llX",
                          static_cast<unsigned long long>(*image.slice_offset));
            out += "; slice " + image.arch + " at offset " + offset + ", " +
                   std::to_string(image.slice_size) + " bytes\n";
            after_header_ = true;
        }
        written_ = true;
        writer_.commit();
    }

    void section_header(const CodeSection& section, const Options& options) {
        if (report_ != nullptr) {
            report_->section();
            return;
        }
        std::string& out = writer_.buffer();
        if (options.json) {
            append_json_heading(out, "section", "name", section.name, "address", section.address,
                                section.size);
        } else {
            if (written_ && !after_header_) out += '\n';
            out += "; section " + printable(section.name) + " at ";
            char address[20];
            std::snprintf(address, sizeof address, "%0*llX", options.mode64 ? 16 : 8,
                          static_cast<unsigned long long>(section.address));
            out += address;
            out += ", " + std::to_string(section.size) + " bytes\n";
            after_header_ = true;
        }
        written_ = true;
        writer_.commit();
    }

    // The section table of --list-sections.
    void section_list(const Input& input) {
        std::string& out = writer_.buffer();
        const Options& options = input.options;
        // Names as printable() shows them in text.
        std::vector<std::string> names;
        size_t width = 4;
        for (const SectionRow& row : input.notes.sections) {
            names.push_back(options.json ? row.name : printable(row.name));
            width = std::max(width, names.back().size());
        }
        if (!options.json) {
            char line[96];
            std::snprintf(line, sizeof line, "%-*s  %-*s  %-8s  %s\n", static_cast<int>(width),
                          "Name", options.mode64 ? 16 : 8, "Address", "Size", "Flags");
            out += line;
        }
        for (size_t i = 0; i < input.notes.sections.size(); ++i) {
            const SectionRow& row = input.notes.sections[i];
            if (options.json) {
                out += "{\"listed_section\":{\"name\":";
                append_json_string(out, row.name);
                out += ",\"address\":" + std::to_string(row.address) +
                       ",\"size\":" + std::to_string(row.size) + ",\"flags\":";
                append_json_string(out, row.flags);
                out += "}}\n";
            } else {
                char numbers[64];
                std::snprintf(numbers, sizeof numbers, "  %0*llX  %08llX  ",
                              options.mode64 ? 16 : 8, static_cast<unsigned long long>(row.address),
                              static_cast<unsigned long long>(row.size));
                out += names[i];
                out.append(width - std::min(width, names[i].size()), ' ');
                out += numbers;
                out += row.flags;
                out += '\n';
            }
            writer_.commit();
        }
        written_ = true;
        after_header_ = false;
    }

    // Decodes the stream from its position up to `end` (a position), at most `left` decodes;
    // returns how many it decoded.
    uint64_t run(ByteStream& stream, const Options& options, const Renderer& renderer,
                 std::span<const uint64_t> stops, uint64_t left, uint64_t end,
                 uint64_t done_before) {
        stream.on_wait([](void* writer) { static_cast<Writer*>(writer)->flush(); }, &writer_);
        if (report_ != nullptr) {
            uint64_t decodes = 0;
            return sweep(
                stream, options, left, stops,
                [&](const Step& step) {
                    report_->add(step, options);
                    if ((++decodes & 0xFFF) == 0) progress_.update(done_before + stream.position());
                },
                end);
        }
        const bool after_header = after_header_;
        after_header_ = false;
        written_ = true;
        // A few chunks' worth of bytes or fewer: not worth the threads.
        const uint64_t length = std::min(stream.length().value_or(UINT64_MAX), end);
        if (jobs_ > 1 && left == UINT64_MAX && length > kParallelFrom) {
            sweep_in_parallel(stream, options, end, stops, renderer, after_header, writer_,
                              progress_, done_before, last_source_, jobs_);
            return 0;
        }
        uint64_t lines = 0;
        return sweep(
            stream, options, left, stops,
            [&](const Step& step) {
                std::string& out = writer_.buffer();
                SourceMark mark = renderer.render(out, step, after_header && lines == 0);
                place_source_line(out, renderer, mark, last_source_);
                writer_.commit();
                if ((++lines & 0xFFF) == 0) progress_.update(done_before + stream.position());
            },
            end);
    }

private:
    Writer& writer_;
    Progress& progress_;
    unsigned jobs_;
    IsaReport* report_ = nullptr;
    bool written_ = false;       // anything was written
    bool after_header_ = false;  // the last line written is a header
    uint64_t last_source_ = 0;   // the last source line shown
};

unsigned thread_count(const Options& options) {
    if (options.jobs != 0) return options.jobs;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores != 0 ? cores : 1;
}

void disassemble(const Options& options, Writer& writer) {
    uint64_t left = options.count.value_or(UINT64_MAX);
    if (options.source == Source::Hex) {
        std::vector<uint8_t> code = parse_hex(options.input);
        check_origin(options, true);
        if (code.empty()) no_bytes(options);
        check_address_range(code.size(), options);
        ByteStream stream(code);
        Progress progress(false, true, std::nullopt);
        Renderer renderer(options, nullptr, nullptr, nullptr);
        Printer printer(writer, progress, 1);
        uint64_t start = options.range_start.value_or(0), base = options.start_address();
        Options at = options;
        if (start > base) {
            stream.window(start - base);
            stream.consume(std::min<uint64_t>(start - base, code.size()));
        }
        const uint64_t end = options.range_stop && *options.range_stop > base
                                 ? *options.range_stop - base
                             : options.range_stop ? 0
                                                  : UINT64_MAX;
        std::optional<IsaReport> report;
        if (options.isa) printer.set_report(&report.emplace(nullptr));
        printer.run(stream, at, renderer, {}, left, end, 0);
        if (report) printer.write_report(options.json);
        return;
    }
    std::vector<Input> inputs;
    std::vector<bool> found(options.disassemble_symbols.size(), false);
    uint64_t total = 0;
    bool sized = true;
    for (const std::string& path : options.inputs) {
        for (Input& examined : examine(path, options, found)) inputs.push_back(std::move(examined));
    }
    for (const Input& input : inputs) {
        if (!input.image) {
            std::optional<uint64_t> size = input.file->size();
            if (size) check_address_range(*size, input.options);
            if (size && *size == 0) no_bytes(input.options);
            total += size.value_or(0);
            sized &= size.has_value();
        }
        for (const std::vector<Range>& ranges : input.ranges) {
            for (const Range& range : ranges) total += range.end - range.begin;
        }
    }
    for (size_t w = 0; w < found.size(); ++w) {
        if (!found[w]) {
            throw UsageError("no symbol '" + shortened(options.disassemble_symbols[w]) + "' in " +
                             (inputs.size() == 1 ? inputs[0].file->name() : "the files given"));
        }
    }
    Progress progress(options.progress, options.json, sized ? std::optional(total) : std::nullopt);
    Printer printer(writer, progress, thread_count(options));
    uint64_t done = 0;
    const bool several = options.inputs.size() > 1;
    for (size_t i = 0; i < inputs.size(); ++i) {
        Input& input = inputs[i];
        if (left == 0) break;
        // The slices of a universal file share its header.
        if (several && (i == 0 || inputs[i - 1].file != input.file)) printer.file_header(input);
        if (input.slice) printer.slice_header(*input.image, input.options);
        const Options& file_options = input.options;
        // With --isa, a report for each input.
        std::optional<IsaReport> report;
        if (file_options.isa && !file_options.list_sections) {
            report.emplace(input.image ? &input.image->symbols : nullptr);
        }
        printer.set_report(report ? &*report : nullptr);
        if (!input.image) {
            ByteStream stream(*input.file, 0, std::nullopt);
            if (stream.window(1).empty()) no_bytes(file_options);
            const uint64_t base = file_options.start_address();
            // Raw code: the range skips the bytes below it and stops the sweep above it.
            uint64_t skip = file_options.range_start && *file_options.range_start > base
                                ? *file_options.range_start - base
                                : 0;
            while (skip > 0 && !stream.window(1).empty()) {
                const size_t step =
                    static_cast<size_t>(std::min<uint64_t>(skip, stream.window(1).size()));
                stream.consume(step);
                skip -= step;
            }
            const uint64_t end =
                file_options.range_stop
                    ? (*file_options.range_stop > base ? *file_options.range_stop - base : 0)
                    : UINT64_MAX;
            Renderer renderer(file_options, nullptr, nullptr, nullptr);
            left -= printer.run(stream, file_options, renderer, {}, left, end, done);
            done += input.file->size().value_or(0);
            if (report) printer.write_report(file_options.json);
            continue;
        }
        if (file_options.list_sections) {
            printer.section_list(input);
            continue;
        }
        Renderer renderer(file_options, &*input.image, &input.notes,
                          file_options.line_numbers ? &input.lines : nullptr);
        for (size_t s = 0; s < input.sections.size() && left != 0; ++s) {
            const CodeSection& section = input.sections[s];
            if (input.ranges[s].empty()) continue;
            printer.section_header(section, file_options);
            for (const Range& range : input.ranges[s]) {
                if (left == 0) break;
                Options at = file_options;
                at.origin = range.begin;
                // A range stops where decodes may no longer start; its last instruction may
                // read on to the end of the section.
                ByteStream stream(*input.file,
                                  section.file_offset + (range.begin - section.address),
                                  section.address + section.size - range.begin);
                const size_t first = static_cast<size_t>(
                    std::lower_bound(input.stops.begin(), input.stops.end(), range.begin) -
                    input.stops.begin());
                std::span<const uint64_t> stops =
                    std::span<const uint64_t>(input.stops).subspan(first);
                left -=
                    printer.run(stream, at, renderer, stops, left, range.end - range.begin, done);
                done += range.end - range.begin;
            }
        }
        if (report) printer.write_report(file_options.json);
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
