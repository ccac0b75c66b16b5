// Measures two or more builds of the engine, loaded side by side, on the same bytes: a linear
// sweep with MASM text, and with AT&T text, segments and 0x numbers.
//
//   compare_speed CPU SWEEPS CORPUS[@64] ... -- A.so B.so ...
//
// The method is the benchmark's chunk-min: each corpus is cut into 64 KiB chunks, each chunk is
// swept SWEEPS times with the builds interleaved, and only each build's best sweep of each chunk
// counts. Interleaving in one process on one pinned core cancels most of what a shared machine
// does to whole-run timings, so differences of about one percent show.
#include <dlfcn.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine_library.h"
#include "linear_sweep.h"
#include "vorlane.h"

namespace {

double seconds_of(DecodeFunction decode, const uint8_t* code, size_t size, uint64_t address,
                  bool x64, uint32_t options) {
    auto start = std::chrono::steady_clock::now();
    sweep_linear(decode, code, size, address, x64, options);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: compare_speed CPU SWEEPS CORPUS[@64] ... -- A.so B.so ...\n");
        return 2;
    }
    int cpu = std::atoi(argv[1]);
    int sweeps = std::max(1, std::atoi(argv[2]));
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    CPU_SET(cpu, &cpus);
    if (sched_setaffinity(0, sizeof cpus, &cpus) != 0) std::perror("compare_speed: core");

    std::vector<std::string> corpora;
    int i = 3;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) corpora.emplace_back(argv[i]);
    std::vector<DecodeFunction> builds;
    std::vector<std::string> names;
    for (++i; i < argc; ++i) {
        builds.push_back(load_engine("compare_speed", argv[i]));
        names.emplace_back(argv[i]);
    }
    if (builds.empty()) return 2;

    struct Syntax {
        const char* name;
        uint32_t options;
    };
    const Syntax syntaxes[] = {
        {"MASM", SYNTAX_MASM},
        {"AT&T+seg+0x", SYNTAX_ATT | OPTION_SHOW_SEGMENTS | OPTION_PREFIXED_NUMBERS},
    };
    std::printf("chunk-min, 64 KiB chunks, best of %d sweeps, core %d; MB/s, and against %s\n",
                sweeps, cpu, names[0].c_str());
    for (const std::string& argument : corpora) {
        bool x64 = argument.size() > 3 && argument.compare(argument.size() - 3, 3, "@64") == 0;
        std::string path = x64 ? argument.substr(0, argument.size() - 3) : argument;
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "compare_speed: cannot read %s\n", path.c_str());
            return 2;
        }
        std::vector<uint8_t> code{std::istreambuf_iterator<char>(file), {}};
        std::string corpus = path.substr(path.find_last_of('/') + 1);
        for (const Syntax& syntax : syntaxes) {
            std::vector<double> total(builds.size(), 0);
            constexpr size_t kChunk = 64 * 1024;
            for (size_t at = 0; at < code.size(); at += kChunk) {
                size_t size = std::min(kChunk, code.size() - at);
                std::vector<double> best(builds.size(), 1e30);
                for (int k = 0; k < sweeps; ++k) {
                    for (size_t b = 0; b < builds.size(); ++b) {
                        best[b] = std::min(best[b], seconds_of(builds[b], code.data() + at, size,
                                                               0x401000 + at, x64, syntax.options));
                    }
                }
                for (size_t b = 0; b < builds.size(); ++b) total[b] += best[b];
            }
            std::printf("%-16s %-12s", corpus.c_str(), syntax.name);
            for (size_t b = 0; b < builds.size(); ++b) {
                std::printf("  %6.1f (%+5.1f%%)", static_cast<double>(code.size()) / total[b] / 1e6,
                            (total[0] / total[b] - 1) * 100);
            }
            std::printf("\n");
        }
    }
    return 0;
}
