// Decode throughput: a linear sweep over a buffer of typical 32-bit code, in each syntax.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "vorlane.h"

namespace {

// A mix of ordinary compiler output: prologue, loads and stores with SIB forms, ALU,
// compares, conditional jumps, calls and returns.
const std::vector<uint8_t>& sample_code() {
    static const std::vector<uint8_t> code = [] {
        const uint8_t block[] = {
            0x55, 0x89, 0xE5, 0x83, 0xEC, 0x10, 0x8B, 0x45, 0x08, 0x03, 0x45, 0x0C, 0x8B, 0x04, 0x88,
            0x8D, 0x44, 0x24, 0x04, 0x31, 0xC0, 0x85, 0xC9, 0x74, 0x05, 0xE8, 0x00, 0x10, 0x00, 0x00,
            0x0F, 0xB6, 0x45, 0xF8, 0x0F, 0x94, 0xC0, 0xC7, 0x45, 0xFC, 0x01, 0x00, 0x00, 0x00, 0x81,
            0x7D, 0x08, 0x00, 0x01, 0x00, 0x00, 0x0F, 0x8F, 0x10, 0x00, 0x00, 0x00, 0x40, 0x4A, 0xC9,
            0xC3, 0xD9, 0x45, 0x08, 0xDE, 0xC1, 0xF3, 0xA4, 0x66, 0x89, 0x08, 0x64, 0xA1, 0x18, 0x00,
            0x00, 0x00, 0xFF, 0x15, 0x00, 0x20, 0x40, 0x00, 0xC1, 0xE0, 0x04, 0x90, 0x90, 0x90};
        std::vector<uint8_t> out;
        for (int i = 0; i < 256; ++i) out.insert(out.end(), std::begin(block), std::end(block));
        return out;
    }();
    return code;
}

void sweep(benchmark::State& state, uint32_t options) {
    const std::vector<uint8_t>& code = sample_code();
    InstructionRecord record{};
    int64_t instructions = 0;
    for (auto _ : state) {
        size_t offset = 0;
        while (offset < code.size()) {
            record.code_address = reinterpret_cast<uintptr_t>(code.data() + offset);
            record.virtual_address = 0x401000 + offset;
            record.byte_limit = static_cast<int32_t>(code.size() - offset);
            record.architecture = 32;
            record.options = options;
            int32_t length = decode_instruction(&record);
            benchmark::DoNotOptimize(record.text[0]);
            offset += length > 0 ? static_cast<size_t>(length) : 1;
            ++instructions;
        }
    }
    state.SetItemsProcessed(instructions);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * code.size()));
}

void BM_SweepMasm(benchmark::State& state) { sweep(state, SYNTAX_MASM); }
void BM_SweepAtt(benchmark::State& state) { sweep(state, SYNTAX_ATT | OPTION_SHOW_SEGMENTS); }
void BM_SweepNasmTabulated(benchmark::State& state) { sweep(state, SYNTAX_NASM | OPTION_TABULATION); }

BENCHMARK(BM_SweepMasm);
BENCHMARK(BM_SweepAtt);
BENCHMARK(BM_SweepNasmTabulated);

}  // namespace

BENCHMARK_MAIN();
