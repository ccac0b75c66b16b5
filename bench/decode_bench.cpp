// Decode throughput on real code, side by side with the packaged peer disassemblers.
//
// Method (steady on a noisy shared machine, where whole-sweep figures swing widely): each corpus
// is cut into 64 KiB chunks; each chunk is swept several times with the engines interleaved, and
// only the best sweep of each engine on each chunk counts. An engine's figure is the corpus size
// over the sum of its best chunk times, in MB/s (10^6 bytes per second): bytes rather than
// instructions, since the engines step over undecodable bytes differently. The process runs on
// one pinned core. The floor is a length-only decoder plus the record reset and a text: what
// any engine that fills the record must spend at least.
//
// The thread-scaling figure runs N threads, each pinned to its own core, over separate chunks,
// against one thread doing the same work per thread.
//
//   vorlane_bench [--cpu N] [--sweeps K] [--no-threads] [NAME=FILE[@64] ...]
//
// Without corpus arguments it reads the corpora that the build extracted (VORLANE_BENCH_CORPORA).
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "linear_sweep.h"
#include "vorlane.h"

#ifdef VORLANE_BENCH_ZYDIS
#include <Zydis/Zydis.h>
#endif
#ifdef VORLANE_BENCH_CAPSTONE
#include <capstone/capstone.h>
#endif

namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr uint64_t kBase32 = 0x401000;
constexpr uint64_t kBase64 = 0x140001000;

struct Corpus {
    std::string name;
    std::vector<uint8_t> bytes;
    bool x64 = false;
};

// ---- The floor: instruction lengths from a table, then the record reset and a text ----------

// One-byte map attributes.
enum : uint8_t {
    kModrm = 1,
    kImm8 = 2,
    kImm16 = 4,
    kImmZ = 8,      // 16 or 32 bits by operand size
    kImmV = 16,     // 16, 32 or 64 bits by operand size (mov r, imm)
    kOffset = 32,   // address-size offset (mov al, [moffs])
    kPrefix = 64,   // legacy prefix, or REX in 64-bit mode (40-4F)
    kSpecial = 128  // 0F escape, far pointers, F6/F7 test immediates
};

struct LengthTables {
    uint8_t one[256];
    uint8_t two[256];  // kModrm, kImm8, kImmZ for the 0F map
    constexpr LengthTables() : one(), two() {
        for (int b = 0; b < 0x40; ++b) {
            int low = b & 7;
            one[b] = low < 4 ? kModrm : low == 4 ? kImm8 : low == 5 ? kImmZ : 0;
        }
        for (int b : {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3})
            one[b] = kPrefix;
        one[0x0F] = kSpecial;
        for (int b : {0x62, 0x63, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B,
                      0x8C, 0x8D, 0x8E, 0x8F, 0xC4, 0xC5, 0xD0, 0xD1, 0xD2, 0xD3,
                      0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xFE, 0xFF})
            one[b] = kModrm;
        for (int b : {0x69, 0x81, 0xC7}) one[b] = kModrm | kImmZ;
        for (int b : {0x6B, 0x80, 0x82, 0x83, 0xC0, 0xC1, 0xC6}) one[b] = kModrm | kImm8;
        for (int b = 0x70; b < 0x80; ++b) one[b] = kImm8;
        for (int b = 0xB0; b < 0xB8; ++b) one[b] = kImm8;
        for (int b = 0xB8; b < 0xC0; ++b) one[b] = kImmV;
        for (int b = 0xE0; b < 0xE8; ++b) one[b] = kImm8;
        for (int b : {0x6A, 0xA8, 0xCD, 0xD4, 0xD5, 0xEB}) one[b] = kImm8;
        for (int b : {0x68, 0xA9, 0xE8, 0xE9}) one[b] = kImmZ;
        for (int b : {0xC2, 0xCA}) one[b] = kImm16;
        one[0xC8] = kImm16 | kImm8;
        for (int b = 0xA0; b < 0xA4; ++b) one[b] = kOffset;
        for (int b : {0x9A, 0xEA, 0xF6, 0xF7}) one[b] = kSpecial;

        for (int b = 0; b < 256; ++b) two[b] = kModrm;
        for (int b : {0x05, 0x06, 0x07, 0x08, 0x09, 0x0B, 0x0E, 0x30, 0x31, 0x32, 0x33,
                      0x34, 0x35, 0x37, 0x77, 0xA0, 0xA1, 0xA2, 0xA8, 0xA9, 0xAA})
            two[b] = 0;
        for (int b = 0xC8; b < 0xD0; ++b) two[b] = 0;
        for (int b = 0x80; b < 0x90; ++b) two[b] = kImmZ;
        for (int b : {0x0F, 0x3A, 0x70, 0x71, 0x72, 0x73, 0xA4, 0xAC, 0xBA, 0xC2, 0xC4, 0xC5, 0xC6})
            two[b] = kModrm | kImm8;
    }
};
constexpr LengthTables kLengths;

// Bytes of a ModRM operand from the ModRM byte on (the ModRM byte included); p points at it.
size_t modrm_length(const uint8_t* p, size_t left, unsigned address_size) {
    if (left < 1) return 1;
    unsigned mod = p[0] >> 6, rm = p[0] & 7;
    if (mod == 3) return 1;
    if (address_size == 16) return 1 + (mod == 1 ? 1 : mod == 2 || (mod == 0 && rm == 6) ? 2 : 0);
    size_t n = 1;
    if (rm == 4) {
        n += 1;
        if (left >= 2 && mod == 0 && (p[1] & 7) == 5) n += 4;
    }
    if (mod == 1) n += 1;
    if (mod == 2 || (mod == 0 && rm == 5)) n += 4;
    return n;
}

size_t instruction_length(const uint8_t* p, size_t left, bool x64) {
    size_t i = 0;
    unsigned operand_size = 32, address_size = x64 ? 64 : 32;
    bool rex_w = false;
    uint8_t attributes;
    for (;;) {
        if (i >= left || i >= 15) return i;
        uint8_t b = p[i];
        attributes = kLengths.one[b];
        if (x64 && (b & 0xF0) == 0x40) {
            rex_w = (b & 8) != 0;
            ++i;
            continue;
        }
        if (!(attributes & kPrefix)) break;
        if (b == 0x66) operand_size = 16;
        if (b == 0x67) address_size /= 2;
        ++i;
    }
    if (rex_w) operand_size = 64;
    uint8_t opcode = p[i++];
    if (attributes & kSpecial) {
        if (opcode == 0x0F) {
            if (i >= left) return i;
            uint8_t second = p[i++];
            if (second == 0x38 || second == 0x3A) {
                ++i;  // third opcode byte
                attributes = second == 0x3A ? (kModrm | kImm8) : kModrm;
            } else {
                attributes = kLengths.two[second];
            }
        } else if (opcode == 0x9A || opcode == 0xEA) {
            return i + (operand_size == 16 ? 4 : 6);
        } else {  // F6 / F7: test takes an immediate
            bool test = i < left && ((p[i] >> 3) & 7) < 2;
            attributes = kModrm | (test ? (opcode == 0xF6 ? kImm8 : kImmZ) : 0);
        }
    }
    if (attributes & kModrm) i += modrm_length(p + i, left - std::min(i, left), address_size);
    if (attributes & kImm8) i += 1;
    if (attributes & kImm16) i += 2;
    if (attributes & kImmZ) i += operand_size == 16 ? 2 : 4;
    if (attributes & kImmV) i += operand_size / 8;
    if (attributes & kOffset) i += address_size / 8;
    return i;
}

// ---- Engines: each sweeps a chunk linearly and returns the bytes it stepped over -------------

using Sweep = size_t (*)(const uint8_t* code, size_t size, uint64_t address, bool x64);

size_t sweep_vorlane(const uint8_t* code, size_t size, uint64_t address, bool x64,
                     uint32_t options) {
    return sweep_linear(decode_instruction, code, size, address, x64, options);
}

size_t sweep_vorlane_masm(const uint8_t* code, size_t size, uint64_t address, bool x64) {
    return sweep_vorlane(code, size, address, x64, SYNTAX_MASM);
}
size_t sweep_vorlane_att(const uint8_t* code, size_t size, uint64_t address, bool x64) {
    return sweep_vorlane(code, size, address, x64,
                         SYNTAX_ATT | OPTION_SHOW_SEGMENTS | OPTION_PREFIXED_NUMBERS);
}

// The second interface: decode only, and decode with MASM text.
template <bool kFormat>
size_t sweep_second(const uint8_t* code, size_t size, uint64_t address, bool x64) {
    vorlane_instruction instruction;
    std::memset(&instruction, 0, sizeof instruction);
    instruction.size = sizeof instruction;
    char text[VORLANE_MAX_TEXT];
    const uint32_t mode = x64 ? VORLANE_MODE_64 : VORLANE_MODE_32;
    size_t offset = 0;
    while (offset < size) {
        int32_t status = vorlane_decode(code + offset, std::min<size_t>(size - offset, 15),
                                        address + offset, mode, &instruction);
        size_t length = 1;
        if (status == VORLANE_STATUS_OK) {
            length = instruction.length;
            if constexpr (kFormat) {
                vorlane_format(&instruction, SYNTAX_MASM, text, sizeof text);
                benchmark::DoNotOptimize(text[0]);
            } else {
                benchmark::DoNotOptimize(instruction.mnemonic);
            }
        }
        offset += length;
    }
    return offset;
}

size_t sweep_floor(const uint8_t* code, size_t size, uint64_t address, bool x64) {
    InstructionRecord record;
    std::memset(&record, 0, sizeof record);
    size_t offset = 0;
    while (offset < size) {
        record.code_address = reinterpret_cast<uintptr_t>(code + offset);
        record.virtual_address = address + offset;
        size_t length = instruction_length(code + offset, size - offset, x64);
        std::memset(&record.instruction, 0,
                    sizeof record - offsetof(InstructionRecord, instruction));
        record.operand1.access = ACCESS_WRITE;
        record.operand2.access = ACCESS_READ;
        record.operand3.access = ACCESS_READ;
        record.instruction.opcode = code[offset];
        std::memcpy(record.text, "db ", 4);
        benchmark::DoNotOptimize(record.text[0]);
        benchmark::ClobberMemory();
        offset += length > 0 ? length : 1;
    }
    return offset;
}

#ifdef VORLANE_BENCH_ZYDIS
// Decode with all operands, then Intel text.
size_t sweep_zydis(const uint8_t* code, size_t size, uint64_t address, bool x64) {
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, x64 ? ZYDIS_MACHINE_MODE_LONG_64 : ZYDIS_MACHINE_MODE_LEGACY_32,
                     x64 ? ZYDIS_STACK_WIDTH_64 : ZYDIS_STACK_WIDTH_32);
    ZydisFormatter formatter;
    ZydisFormatterInit(&formatter, ZYDIS_FORMATTER_STYLE_INTEL);
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    char text[96];
    size_t offset = 0;
    while (offset < size) {
        size_t length = 1;
        if (ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, code + offset, size - offset,
                                                &instruction, operands))) {
            ZydisFormatterFormatInstruction(&formatter, &instruction, operands,
                                            instruction.operand_count_visible, text, sizeof text,
                                            address + offset, nullptr);
            benchmark::DoNotOptimize(text[0]);
            length = instruction.length;
        }
        offset += length;
    }
    return offset;
}
#endif

#ifdef VORLANE_BENCH_ZYDIS
// Decode with all operands, no text: what the second interface's decode is measured against.
size_t sweep_zydis_decode(const uint8_t* code, size_t size, uint64_t, bool x64) {
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, x64 ? ZYDIS_MACHINE_MODE_LONG_64 : ZYDIS_MACHINE_MODE_LEGACY_32,
                     x64 ? ZYDIS_STACK_WIDTH_64 : ZYDIS_STACK_WIDTH_32);
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    size_t offset = 0;
    while (offset < size) {
        size_t length = 1;
        if (ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, code + offset, size - offset,
                                                &instruction, operands))) {
            benchmark::DoNotOptimize(operands[0].type);
            length = instruction.length;
        }
        offset += length;
    }
    return offset;
}
#endif

#ifdef VORLANE_BENCH_CAPSTONE
// Decode with operand details and Intel text.
size_t sweep_capstone(const uint8_t* code, size_t size, uint64_t address, bool x64) {
    static thread_local csh handles[2] = {0, 0};
    csh& handle = handles[x64];
    if (handle == 0) {
        if (cs_open(CS_ARCH_X86, x64 ? CS_MODE_64 : CS_MODE_32, &handle) != CS_ERR_OK) std::abort();
        cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
    }
    static thread_local cs_insn* insn = nullptr;
    if (insn == nullptr) insn = cs_malloc(handle);
    size_t offset = 0;
    while (offset < size) {
        const uint8_t* cursor = code + offset;
        size_t left = size - offset;
        uint64_t at = address + offset;
        size_t length = 1;
        if (cs_disasm_iter(handle, &cursor, &left, &at, insn)) {
            benchmark::DoNotOptimize(insn->op_str[0]);
            length = insn->size;
        }
        offset += length;
    }
    return offset;
}
#endif

struct Engine {
    const char* name;
    Sweep sweep;
};

const std::vector<Engine>& engines() {
    static const std::vector<Engine> list = {
        {"vorlane MASM", sweep_vorlane_masm},
        {"vorlane AT&T+seg+0x", sweep_vorlane_att},
        {"vorlane_decode+MASM", sweep_second<true>},
        {"vorlane_decode", sweep_second<false>},
#ifdef VORLANE_BENCH_ZYDIS
        {"Zydis Intel", sweep_zydis},
        {"Zydis decode", sweep_zydis_decode},
#endif
#ifdef VORLANE_BENCH_CAPSTONE
        {"Capstone Intel", sweep_capstone},
#endif
        {"floor", sweep_floor},
    };
    return list;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best time of each engine on each chunk, summed: seconds per engine for the whole corpus.
std::vector<double> chunk_min(const Corpus& corpus, int sweeps) {
    const std::vector<Engine>& list = engines();
    std::vector<double> total(list.size(), 0.0);
    uint64_t base = corpus.x64 ? kBase64 : kBase32;
    for (size_t start = 0; start < corpus.bytes.size(); start += kChunk) {
        size_t size = std::min(kChunk, corpus.bytes.size() - start);
        std::vector<double> best(list.size(), 1e30);
        for (int sweep = 0; sweep < sweeps; ++sweep) {
            for (size_t k = 0; k < list.size(); ++k) {
                size_t e = (k + static_cast<size_t>(sweep)) % list.size();  // rotate the order
                auto t0 = std::chrono::steady_clock::now();
                size_t stepped =
                    list[e].sweep(corpus.bytes.data() + start, size, base + start, corpus.x64);
                benchmark::DoNotOptimize(stepped);
                best[e] = std::min(best[e], seconds_since(t0));
            }
        }
        for (size_t e = 0; e < list.size(); ++e) total[e] += best[e];
    }
    return total;
}

std::vector<int> allowed_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (CPU_ISSET(c, &set)) cpus.push_back(c);
        }
    }
    return cpus;
}

void pin_to(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// Wall time of `threads` threads, thread t sweeping every chunk of every corpus `rounds` times
// from chunk t on, each thread on its own core.
double threaded_run(const std::vector<Corpus>& corpora, const std::vector<int>& cpus,
                    size_t threads, int rounds) {
    std::vector<std::thread> pool;
    auto t0 = std::chrono::steady_clock::now();
    for (size_t t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            pin_to(cpus[t % cpus.size()]);
            for (int round = 0; round < rounds; ++round) {
                for (const Corpus& c : corpora) {
                    size_t chunks = (c.bytes.size() + kChunk - 1) / kChunk;
                    for (size_t k = 0; k < chunks; ++k) {
                        size_t start = ((k + t) % chunks) * kChunk;
                        size_t size = std::min(kChunk, c.bytes.size() - start);
                        benchmark::DoNotOptimize(sweep_vorlane_masm(c.bytes.data() + start, size,
                                                                    kBase32 + start, c.x64));
                    }
                }
            }
        });
    }
    for (std::thread& th : pool) th.join();
    return seconds_since(t0);
}

bool read_corpus(const std::string& spec, Corpus& corpus) {
    size_t eq = spec.find('=');
    if (eq == std::string::npos) return false;
    corpus.name = spec.substr(0, eq);
    std::string path = spec.substr(eq + 1);
    if (path.size() > 3 && path.compare(path.size() - 3, 3, "@64") == 0) {
        corpus.x64 = true;
        path.resize(path.size() - 3);
    }
    std::ifstream in(path, std::ios::binary);
    corpus.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !corpus.bytes.empty();
}

}  // namespace

int main(int argc, char** argv) {
    int cpu = -1;
    int sweeps = 5;
    bool thread_figure = true;
    std::vector<std::string> specs;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--cpu" && i + 1 < argc) {
            cpu = std::atoi(argv[++i]);
        } else if (arg == "--sweeps" && i + 1 < argc) {
            sweeps = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--no-threads") {
            thread_figure = false;
        } else if (arg.find('=') != std::string::npos) {
            specs.push_back(arg);
        } else {
            std::fprintf(stderr,
                         "usage: vorlane_bench [--cpu N] [--sweeps K] [--no-threads] "
                         "[NAME=FILE[@64] ...]\n");
            return 2;
        }
    }
#ifdef VORLANE_BENCH_CORPORA
    if (specs.empty()) {
        for (const char* spec : {VORLANE_BENCH_CORPORA}) specs.emplace_back(spec);
    }
#endif
    std::vector<Corpus> corpora;
    for (const std::string& spec : specs) {
        Corpus c;
        if (!read_corpus(spec, c)) {
            std::fprintf(stderr, "vorlane_bench: cannot read corpus %s\n", spec.c_str());
            return 2;
        }
        corpora.push_back(std::move(c));
    }
    if (corpora.empty()) {
        std::fprintf(stderr, "vorlane_bench: no corpus (give NAME=FILE or NAME=FILE@64)\n");
        return 2;
    }
    std::vector<int> cpus = allowed_cpus();
    if (cpus.empty()) cpus.push_back(0);
    if (cpu < 0) cpu = cpus.back();
    pin_to(cpu);

    const std::vector<Engine>& list = engines();
    std::printf("chunk-min, %zu KiB chunks, best of %d sweeps, core %d; MB/s (10^6 bytes/s)\n\n",
                kChunk / 1024, sweeps, cpu);
    std::printf("%-22s", "corpus (KiB)");
    for (const Engine& e : list) std::printf(" %20s", e.name);
#ifdef VORLANE_BENCH_ZYDIS
    std::printf(" %14s %14s", "MASM/Zydis", "decode/Zydis");
#endif
    std::printf("\n");
    for (const Corpus& c : corpora) {
        std::vector<double> seconds = chunk_min(c, sweeps);
        std::string label = c.name + " (" + std::to_string(c.bytes.size() / 1024) + ")";
        std::printf("%-22s", label.c_str());
        for (double s : seconds)
            std::printf(" %20.1f", static_cast<double>(c.bytes.size()) / s / 1e6);
#ifdef VORLANE_BENCH_ZYDIS
        auto at = [&](const char* name) {
            for (size_t e = 0; e < list.size(); ++e) {
                if (std::strcmp(list[e].name, name) == 0) return seconds[e];
            }
            return 0.0;
        };
        std::printf(" %13.2fx %13.2fx", at("Zydis Intel") / at("vorlane MASM"),
                    at("Zydis decode") / at("vorlane_decode"));
#endif
        std::printf("\n");
    }

    if (thread_figure) {
        // Best wall-clock time of three runs each, as the chunk-min figures take the best sweep.
        auto best_run = [&](const std::vector<int>& on, size_t threads) {
            double best = 1e30;
            for (int run = 0; run < 3; ++run) {
                best = std::min(best, threaded_run(corpora, on, threads, 2));
            }
            return best;
        };
        std::printf(
            "\nthreads (vorlane MASM, all corpora per thread, best of 3 runs): N, "
            "wall-clock scaling (ideal N)\n");
        double one = best_run({cpu}, 1);
        for (size_t n = 2;; n *= 2) {
            if (n > cpus.size()) n = cpus.size();
            if (n < 2) break;
            double wall = best_run(cpus, n);
            std::printf("  %2zu threads: %.2f (%.2f of ideal)\n", n, one * n / wall, one / wall);
            if (n == cpus.size()) break;
        }
    }
    return 0;
}
