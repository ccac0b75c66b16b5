// The vorlane command over crafted object files whose headers ask for much work: a COFF object
// with N one-byte code sections and 3N symbols, and an ELF executable without section headers
// with N one-byte executable segments and N dynamic symbols. The time of a whole run (start,
// read, disassemble to /dev/null) grows with N, not with N squared: the report fits it to N
// and gives the fit's spread (RMS). On 2027-01-02 (shared 15-core virtual machine, Release):
// sections 7 ms at N = 4096 and 79 ms at N = 65535, RMS 11 % against N (the same file with
// 65535 sections took 10.7 s before the symbols were looked up by binary search); segments
// 14 ms at N = 8192 and 101 ms at N = 65000, RMS 2 %.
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

std::string write_file(const char* kind, size_t count, const fx::Bytes& file) {
    char path[96];
    std::snprintf(path, sizeof path, "/tmp/vorlane-objects-bench-%d-%s-%zu", getpid(), kind, count);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    return path;
}

// A COFF object: N one-byte code sections, three symbols in each.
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
    return write_file("sections", count, fx::coff_object(fx::kCoffI386, sections, symbols));
}

// An ELF executable without section headers: N one-byte executable segments, and a dynamic
// symbol at each (their count from where the string table follows them).
std::string write_many_segments(size_t count) {
    std::vector<std::pair<std::string, uint64_t>> functions;
    std::vector<fx::ElfSegment> segments;
    const uint64_t code_at = (64 + (count + 2) * 56 + 0xFFF) / 0x1000 * 0x1000;
    for (size_t i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%zu", i);
        functions.emplace_back(name, 0x400000 + 16 * i);
        segments.push_back({fx::kPtLoad, fx::kPfR | fx::kPfX, code_at + i, 0x400000 + 16 * i, 1});
    }
    const fx::ElfSymbols symbols = fx::elf_symbols(functions, 1);
    const uint64_t table_at = code_at + count, names_at = table_at + symbols.table.size();
    const uint64_t dynamic_at = (names_at + symbols.names.size() + 7) / 8 * 8, data = 0x10000000;
    fx::Out dynamic;
    const std::pair<uint64_t, uint64_t> tags[] = {
        {6, data + table_at}, {5, data + names_at}, {10, symbols.names.size()}, {11, 24}, {0, 0}};
    for (auto [tag, value] : tags) dynamic.put(tag, 8), dynamic.put(value, 8);
    segments.push_back(
        {fx::kPtLoad, fx::kPfR, table_at, data + table_at, dynamic_at + 80 - table_at});
    segments.push_back({fx::kPtDynamic, fx::kPfR, dynamic_at, data + dynamic_at, 80});
    const fx::Bytes file = fx::elf64(3,
                                     {{"code", 0, 0, 0, code_at, fx::Bytes(count, 0xC3)},
                                      {"dynsym", 0, 0, 0, table_at, symbols.table},
                                      {"dynstr", 0, 0, 0, names_at, symbols.names},
                                      {"dynamic", 0, 0, 0, dynamic_at, dynamic.bytes}},
                                     segments, false);
    return write_file("segments", count, file);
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

void run_over(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        if (!run_vorlane(path)) {
            state.SkipWithError("vorlane failed");
            break;
        }
    }
    std::remove(path.c_str());
    state.SetComplexityN(state.range(0));
}

void ManySectionsAndSymbols(benchmark::State& state) {
    run_over(state, write_many_sections(static_cast<size_t>(state.range(0))));
}

void ManySegmentsAndDynamicSymbols(benchmark::State& state) {
    run_over(state, write_many_segments(static_cast<size_t>(state.range(0))));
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

BENCHMARK(ManySegmentsAndDynamicSymbols)
    ->Arg(8192)
    ->Arg(16384)
    ->Arg(32768)
    ->Arg(65000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
