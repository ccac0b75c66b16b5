// Decode throughput: a linear sweep over a buffer of typical 32-bit code, in each syntax.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "vorlane.h"

#ifdef VORLANE_BENCH_ZYDIS
#include <Zydis/Zydis.h>
#endif
#ifdef VORLANE_BENCH_CAPSTONE
#include <capstone/capstone.h>
#endif

namespace {

// A mix of ordinary compiler output: prologue, loads and stores with SIB forms, ALU,
// compares, conditional jumps, calls and returns.
const std::vector<uint8_t>& sample_code() {
    static const std::vector<uint8_t> code = [] {
        const uint8_t block[] = {
            0x55, 0x89, 0xE5, 0x83, 0xEC, 0x10, 0x8B, 0x45, 0x08, 0x03, 0x45, 0x0C, 0x8B,
            0x04, 0x88, 0x8D, 0x44, 0x24, 0x04, 0x31, 0xC0, 0x85, 0xC9, 0x74, 0x05, 0xE8,
            0x00, 0x10, 0x00, 0x00, 0x0F, 0xB6, 0x45, 0xF8, 0x0F, 0x94, 0xC0, 0xC7, 0x45,
            0xFC, 0x01, 0x00, 0x00, 0x00, 0x81, 0x7D, 0x08, 0x00, 0x01, 0x00, 0x00, 0x0F,
            0x8F, 0x10, 0x00, 0x00, 0x00, 0x40, 0x4A, 0xC9, 0xC3, 0xD9, 0x45, 0x08, 0xDE,
            0xC1, 0xF3, 0xA4, 0x66, 0x89, 0x08, 0x64, 0xA1, 0x18, 0x00, 0x00, 0x00, 0xFF,
            0x15, 0x00, 0x20, 0x40, 0x00, 0xC1, 0xE0, 0x04, 0x90, 0x90, 0x90};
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
void BM_SweepNasmTabulated(benchmark::State& state) {
    sweep(state, SYNTAX_NASM | OPTION_TABULATION);
}

BENCHMARK(BM_SweepMasm);
BENCHMARK(BM_SweepAtt);
BENCHMARK(BM_SweepNasmTabulated);

// The same sweep through peer disassemblers: decode plus Intel text, operand details included.

template <typename DecodeOne>
void peer_sweep(benchmark::State& state, DecodeOne decode_one) {
    const std::vector<uint8_t>& code = sample_code();
    int64_t instructions = 0;
    for (auto _ : state) {
        size_t offset = 0;
        while (offset < code.size()) {
            size_t length =
                decode_one(code.data() + offset, code.size() - offset, 0x401000 + offset);
            offset += length > 0 ? length : 1;
            ++instructions;
        }
    }
    state.SetItemsProcessed(instructions);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * code.size()));
}

#ifdef VORLANE_BENCH_ZYDIS
void BM_PeerZydisIntel(benchmark::State& state) {
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
    ZydisFormatter formatter;
    ZydisFormatterInit(&formatter, ZYDIS_FORMATTER_STYLE_INTEL);
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    char text[96];
    peer_sweep(state, [&](const uint8_t* p, size_t n, uint64_t address) -> size_t {
        if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, p, n, &instruction, operands))) return 0;
        ZydisFormatterFormatInstruction(&formatter, &instruction, operands,
                                        instruction.operand_count_visible, text, sizeof text,
                                        address, nullptr);
        benchmark::DoNotOptimize(text[0]);
        return instruction.length;
    });
}
BENCHMARK(BM_PeerZydisIntel);
#endif

#ifdef VORLANE_BENCH_CAPSTONE
void BM_PeerCapstoneIntel(benchmark::State& state) {
    csh handle;
    if (cs_open(CS_ARCH_X86, CS_MODE_32, &handle) != CS_ERR_OK) {
        state.SkipWithError("cs_open failed");
        return;
    }
    cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
    cs_insn* insn = cs_malloc(handle);
    peer_sweep(state, [&](const uint8_t* p, size_t n, uint64_t address) -> size_t {
        const uint8_t* cursor = p;
        size_t size = n;
        if (!cs_disasm_iter(handle, &cursor, &size, &address, insn)) return 0;
        benchmark::DoNotOptimize(insn->op_str[0]);
        return insn->size;
    });
    cs_free(insn, 1);
    cs_close(&handle);
}
BENCHMARK(BM_PeerCapstoneIntel);
#endif

}  // namespace

BENCHMARK_MAIN();
