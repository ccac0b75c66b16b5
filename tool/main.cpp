// vorlane: disassembles raw code from a file, standard input or hex on the command line.
//
// Everything is checked and decoded before anything is written, so an error leaves standard
// output empty and puts one line on standard error.
#include <cstdio>
#include <string>
#include <vector>

#include "format.h"
#include "input.h"
#include "options.h"
#include "sweep.h"

namespace {

using namespace vorlane_tool;

std::vector<uint8_t> load_code(const Options& options) {
    std::vector<uint8_t> code =
        options.source == Source::Hex ? parse_hex(options.input) : read_input_file(options.input);
    if (code.empty()) {
        throw UsageError(options.source == Source::Hex
                             ? std::string("no bytes in the hex argument")
                             : "no bytes to disassemble in " + (options.input == "-"
                                                                    ? std::string("standard input")
                                                                    : "'" + options.input + "'"));
    }
    check_address_range(code.size(), options);
    return code;
}

std::string disassemble(const std::vector<uint8_t>& code, const Options& options) {
    std::string out;
    sweep(code, options, [&](const Step& step) {
        if (options.json) {
            append_json_line(out, step, options);
        } else {
            append_text_line(out, step, options);
        }
    });
    return out;
}

int fail(int status, const std::string& message) {
    std::fprintf(stderr, "vorlane: %s\n", message.c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out;
    try {
        Options options = parse_arguments(std::vector<std::string>(argv + 1, argv + argc));
        if (options.help) {
            out = usage_text();
        } else {
            out = disassemble(load_code(options), options);
        }
    } catch (const UsageError& error) {
        return fail(2, error.what());
    } catch (const std::exception& error) {
        return fail(1, error.what());
    }
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        return fail(1, "cannot write the output");
    }
    return 0;
}
