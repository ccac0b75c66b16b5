// The vorlane command over crafted object files whose headers ask for much work: a COFF object
// with N one-byte code sections and 3N symbols. The time of a whole run (start, read, disassemble
// to /dev/null) grows with N, not with N squared: the report fits it to N and gives the fit's
// spread (RMS). On 2027-01-02 (shared 15-core virtual machine, Release): 7 ms at N = 4096,
// 79 ms at N = 65535, RMS 11 % against N; the same file with 65535 sections took 10.7 s before
// the symbols were looked up by binary search.
//
//   build/bench/vorlane_objects_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "../tests/object_fixtures.h"

extern char** environ;

namespace {

namespace fx = object_fixtures;

std::string write_many_sections(size_t count) {
    std::vector<fx::CoffSection> sections;
    std::vector<fx::CoffSymbol> symbols;
    for (size_t i = 0; i < count; ++i) {
        sections.push_back({".t", {0xC3}});
        for (int k = 0; k < 3; ++k) {
            char name[32];
            std::snprintf(name, sizeof name, "f%zu_%d", i, k);
            symbols.push_back({name, static_cast<int16_t>(i + 1), 0});
        }
    }
    const fx::Bytes file = fx::coff_object(fx::kCoffI386, sections, symbols);
    char path[64];
    std::snprintf(path, sizeof path, "/tmp/vorlane-objects-bench-%d-%zu.o", getpid(), count);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    return path;
}

bool run_vorlane(const std::string& path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string tool = VORLANE_TOOL_PATH;
    char* args[] = {tool.data(), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

void ManySectionsAndSymbols(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    const std::string path = write_many_sections(count);
    for (auto _ : state) {
        if (!run_vorlane(path)) {
            state.SkipWithError("vorlane failed");
            break;
        }
    }
    std::remove(path.c_str());
    state.SetComplexityN(state.range(0));
}

BENCHMARK(ManySectionsAndSymbols)
    ->Arg(4096)
    ->Arg(8192)
    ->Arg(16384)
    ->Arg(32768)
    ->Arg(65535)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
