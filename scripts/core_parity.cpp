// Decodes the same bytes with the hand-written engine's decode and with the new pipeline's
// record writer (vorlane::core::decode_record), in one process, and reports where the two
// records differ, field by field.
//
//   core_parity [INPUT] [OPTIONS]
//
// INPUT, one of:
//   --file PATH        every byte offset of a code file
//   --random N         N pseudo-random bytes from the comparers' fixed seed, every offset
//   --bytes "HEX ..."  these bytes alone (one instruction, padded with zeros)
//   --sweep            every opcode of the one-byte, 0F, 0F 38 and 0F 3A maps, without a
//                      prefix and under 66, F2 and F3, with and without REX.W (64-bit mode),
//                      each with a spread of ModRM and SIB bytes (the default)
// OPTIONS:
//   --mode 32|64|both  (both)
//   --map one|0f|0f38|0f3a   only instructions of that map (by the engine's opcode field)
//   --cases complete,invalid,cut   which cases count, by what the engine makes of the bytes
//                      without a limit: complete (a whole instruction within the limit),
//                      invalid (-1), cut (a valid instruction the limit cuts off) (all)
//   --known            leave out the cases the new pipeline finds invalid while the engine
//                      decodes them (instructions the table does not have yet)
//   --no-text          leave out the fields with text (the instruction text and the operand
//                      texts), for a formatter that is not done
//   --ignore F,F       leave out these fields (names as in the report; a prefix such as
//                      "operand3" or "prefixes" names all its fields; "result" the results)
//   --options all|syntax   every option set, or each syntax without options (all)
//   --limits all|L,L   limits 0, 1-15, 16 and -1, or those listed (all)
//   --first N          print the first N differing cases (10)
//   --opcodes          also list the opcodes with the most differing cases
//   --threads N        (8)
//
// Each case fills both records with the same garbage first (a rotating set of patterns), so
// that a field one side leaves unwritten shows up. The bytes are placed so that the limit (or
// the fifteenth byte without one) ends at an inaccessible page: a read at or past the limit
// is reported as such instead of passing unseen, and so is a write into the 8 bytes behind the
// record. Exits 1 when any case differs, 0 otherwise.
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/record.h"
#include "decoder.h"
#include "record_cases.h"
#include "vorlane.h"

namespace {

using record_cases::Field;
using record_cases::kFieldCount;
using record_cases::kFields;

constexpr size_t kWindow = 16;  // bytes of a case; a decode reads 15 at the most

// One input: up to 15 bytes (padded), the mode, and the address of the first byte.
struct Input {
    unsigned char bytes[kWindow];
    uint32_t mode;
    uint64_t address;
};

struct Settings {
    std::vector<Input> inputs;
    std::vector<uint32_t> options;
    std::vector<int32_t> limits;
    int map = -1;  // the opcode field's map (opcode >> 8: 0, 0x0F, 0x0F38, 0x0F3A), -1 for any
    bool complete = true, invalid = true, cut = true;
    bool known = false;
    bool result = true;  // the results count
    bool fields[kFieldCount];
    size_t first = 10;
    bool opcodes = false;
    unsigned threads = 8;
};

// A differing case: what was decoded, and both results.
struct Difference {
    size_t input;  // index into the inputs, for the order of the report
    uint32_t architecture, options;
    int32_t limit;
    int32_t result_old, result_new;
    bool fault_old, fault_new;  // the side read at or past the limit
    InstructionRecord old_record, new_record;
};

struct Tally {
    std::vector<Difference> first;
    uint64_t cases = 0, differing = 0;
    uint64_t field_counts[kFieldCount] = {};
    uint64_t result_count = 0, fault_count = 0;
    std::map<uint32_t, uint64_t> opcode_counts;  // mode << 24 | opcode -> differing cases
};

// ---- Reads past the limit ----------------------------------------------------------------

thread_local sigjmp_buf* fault_jump = nullptr;

void on_fault(int number) {
    if (fault_jump != nullptr) siglongjmp(*fault_jump, 1);
    ::signal(number, SIG_DFL);
    ::raise(number);
}

// Two pages, the second inaccessible: a case's bytes end where the first ends.
struct GuardedBytes {
    unsigned char* page = nullptr;
    size_t page_size = 0;
    GuardedBytes() {
        page_size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* p = mmap(nullptr, 2 * page_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
        if (p == MAP_FAILED) {
            std::perror("core_parity: mmap");
            std::exit(2);
        }
        page = static_cast<unsigned char*>(p);
        mprotect(page + page_size, page_size, PROT_NONE);
    }
    ~GuardedBytes() { munmap(page, 2 * page_size); }
    // The first of `n` readable bytes, the last of them just before the guard.
    unsigned char* place(const unsigned char* bytes, size_t n) {
        unsigned char* at = page + page_size - n;
        std::memcpy(at, bytes, n);
        return at;
    }
};

// Runs a decode; false when it read past its bytes.
bool guarded_decode(int32_t (*decode)(InstructionRecord*), InstructionRecord* r, int32_t& result) {
    sigjmp_buf jump;
    if (sigsetjmp(jump, 0) != 0) {
        fault_jump = nullptr;
        return false;
    }
    fault_jump = &jump;
    result = decode(r);
    fault_jump = nullptr;
    return true;
}

int32_t decode_old(InstructionRecord* r) { return vorlane::decode_hand_written(r); }
int32_t decode_new(InstructionRecord* r) { return vorlane::core::decode_record(r); }

// ---- The comparison ----------------------------------------------------------------------

constexpr size_t kBlock = sizeof(InstructionRecord);
constexpr size_t kGuard = 8;  // bytes behind the record that neither side may write

bool field_differs(const Field& f, const unsigned char* a, const unsigned char* b) {
    return std::memcmp(a + f.offset, b + f.offset, f.size) != 0;
}

void run_range(const Settings& settings, size_t begin, size_t end, Tally& tally) {
    const std::vector<std::vector<unsigned char>> patterns =
        record_cases::garbage_patterns(kBlock + kGuard);
    GuardedBytes guarded;
    alignas(8) unsigned char a[kBlock + kGuard], b[kBlock + kGuard];
    auto* ra = reinterpret_cast<InstructionRecord*>(a);
    auto* rb = reinterpret_cast<InstructionRecord*>(b);
    for (size_t n = begin; n < end; ++n) {
        const Input& input = settings.inputs[n];
        const uint32_t architecture = record_cases::architecture_for(input.mode, n);
        const uint64_t virtual_address =
            record_cases::virtual_address_for(input.mode, input.address, n);
        // What the engine makes of the bytes without a limit decides which cases count.
        std::memset(a, 0, kBlock);
        ra->code_address = reinterpret_cast<uintptr_t>(guarded.place(input.bytes, 15));
        ra->architecture = architecture;
        int32_t whole = 0;
        if (!guarded_decode(decode_old, ra, whole)) whole = -1;
        const uint32_t opcode = ra->instruction.opcode;
        if (settings.map >= 0 && static_cast<int>(opcode >> 8) != settings.map) continue;
        for (int32_t limit : settings.limits) {
            const bool within = whole > 0 && (limit == 0 || limit >= whole);
            const bool counted =
                whole < 0 ? settings.invalid : (within ? settings.complete : settings.cut);
            if (!counted) continue;
            // No limit, or one past 15, reads 15 bytes at the most; a negative one none.
            const size_t readable = limit < 0                  ? 0
                                    : limit == 0 || limit > 15 ? 15
                                                               : static_cast<size_t>(limit);
            const uint64_t code = reinterpret_cast<uintptr_t>(guarded.place(input.bytes, readable));
            for (uint32_t option : settings.options) {
                const std::vector<unsigned char>& pattern = patterns[tally.cases % patterns.size()];
                ++tally.cases;
                std::memcpy(a, pattern.data(), kBlock + kGuard);
                ra->code_address = code;
                ra->virtual_address = virtual_address;
                ra->byte_limit = limit;
                ra->architecture = architecture;
                ra->options = option;
                std::memcpy(b, a, kBlock + kGuard);
                int32_t result_old = 0, result_new = 0;
                // A read past the limit or a write behind the record is a fault of its side.
                const bool fault_old = !guarded_decode(decode_old, ra, result_old) ||
                                       std::memcmp(a + kBlock, pattern.data() + kBlock, kGuard);
                const bool fault_new = !guarded_decode(decode_new, rb, result_new) ||
                                       std::memcmp(b + kBlock, pattern.data() + kBlock, kGuard);
                if (settings.known && result_new == -1 && result_old != -1 && !fault_new) {
                    continue;
                }
                bool differs =
                    fault_old || fault_new || (settings.result && result_old != result_new);
                if (differs) {
                    ++tally.result_count;
                    if (fault_old || fault_new) ++tally.fault_count;
                }
                for (size_t f = 0; f < kFieldCount; ++f) {
                    if (settings.fields[f] && field_differs(kFields[f], a, b)) {
                        ++tally.field_counts[f];
                        differs = true;
                    }
                }
                if (!differs) continue;
                ++tally.differing;
                if (settings.opcodes) ++tally.opcode_counts[input.mode << 24 | opcode];
                if (tally.first.size() < settings.first) {
                    Difference d{n,          architecture, option,    limit, result_old,
                                 result_new, fault_old,    fault_new, {},    {}};
                    std::memcpy(&d.old_record, a, kBlock);
                    std::memcpy(&d.new_record, b, kBlock);
                    tally.first.push_back(d);
                }
            }
        }
    }
}

// ---- The report --------------------------------------------------------------------------

bool is_text(const Field& f) {
    return std::strstr(f.name, "text") != nullptr || std::strstr(f.name, "mnemonic") != nullptr;
}

void print_value(const Field& f, const unsigned char* record) {
    const unsigned char* at = record + f.offset;
    if (is_text(f)) {
        const char* text = reinterpret_cast<const char*>(at);
        const size_t length = strnlen(text, f.size);
        std::printf("\"%.*s\"", static_cast<int>(length), text);
        bool tail = false;
        for (size_t i = length; i < f.size; ++i) tail |= at[i] != 0;
        if (tail) {
            std::printf(" then");
            for (size_t i = length; i < f.size; ++i) std::printf(" %02X", at[i]);
        }
        return;
    }
    if (f.size == 1 || f.size == 4 || f.size == 8) {
        uint64_t value = 0;
        std::memcpy(&value, at, f.size);
        std::printf("0x%" PRIX64, value);
        if (f.size == 4 && (value & 0x80000000u) != 0) {
            std::printf(" (%d)", static_cast<int32_t>(value));
        }
        if (f.size == 8 && (value >> 63) != 0) {
            std::printf(" (%" PRId64 ")", static_cast<int64_t>(value));
        }
        return;
    }
    for (size_t i = 0; i < f.size; ++i) std::printf("%s%02X", i ? " " : "", at[i]);
}

void print_difference(const Settings& settings, const Difference& d) {
    const Input& input = settings.inputs[d.input];
    std::printf("mode %u (architecture 0x%X), options 0x%08X, byte_limit %d, bytes", input.mode,
                d.architecture, d.options, d.limit);
    const size_t shown = d.limit < 0                    ? 0
                         : d.limit == 0 || d.limit > 15 ? 15
                                                        : static_cast<size_t>(d.limit);
    for (size_t i = 0; i < shown; ++i) std::printf(" %02X", input.bytes[i]);
    std::printf("\n  result: old %d%s, new %d%s\n", d.result_old,
                d.fault_old ? " (read past the limit or wrote behind the record)" : "",
                d.result_new,
                d.fault_new ? " (read past the limit or wrote behind the record)" : "");
    std::printf("  text: old \"%.*s\", new \"%.*s\"\n",
                static_cast<int>(strnlen(d.old_record.text, 64)), d.old_record.text,
                static_cast<int>(strnlen(d.new_record.text, 64)), d.new_record.text);
    const auto* a = reinterpret_cast<const unsigned char*>(&d.old_record);
    const auto* b = reinterpret_cast<const unsigned char*>(&d.new_record);
    for (size_t f = 0; f < kFieldCount; ++f) {
        if (!settings.fields[f] || !field_differs(kFields[f], a, b)) continue;
        std::printf("  %-28s old ", kFields[f].name);
        print_value(kFields[f], a);
        std::printf(", new ");
        print_value(kFields[f], b);
        std::printf("\n");
    }
}

const char* map_name(uint32_t opcode) {
    switch (opcode >> 8) {
        case 0: return "";
        case 0x0F: return "0F ";
        case 0x0F38: return "0F 38 ";
        default: return "0F 3A ";
    }
}

// ---- Inputs ------------------------------------------------------------------------------

void add_offsets(Settings& settings, std::vector<unsigned char> code, uint32_t mode) {
    const size_t size = code.size();
    code.resize(size + kWindow, 0);
    for (size_t offset = 0; offset < size; ++offset) {
        Input input{};
        std::memcpy(input.bytes, code.data() + offset, kWindow);
        input.mode = mode;
        input.address = 0x401000 + offset;
        settings.inputs.push_back(input);
    }
}

// The ModRM spread of the sweep: each reg field with register forms and the memory forms of
// every shape (a base, disp32 or RIP-relative, SIB with index, SIB without base, disp8 with
// SIB, disp8 and disp32), each followed by bytes that serve as displacement and immediate.
std::vector<std::vector<unsigned char>> modrm_spread() {
    std::vector<std::vector<unsigned char>> spread;
    for (unsigned char reg = 0; reg < 8; ++reg) {
        const unsigned char r = static_cast<unsigned char>(reg << 3);
        spread.push_back({static_cast<unsigned char>(0x00 | r)});
        spread.push_back({static_cast<unsigned char>(0x05 | r)});
        spread.push_back({static_cast<unsigned char>(0x04 | r), 0x88});
        spread.push_back({static_cast<unsigned char>(0x04 | r), 0x25});
        spread.push_back({static_cast<unsigned char>(0x44 | r), 0x24});
        spread.push_back({static_cast<unsigned char>(0x45 | r)});
        spread.push_back({static_cast<unsigned char>(0x83 | r)});
        spread.push_back({static_cast<unsigned char>(0xC0 | r)});
        spread.push_back({static_cast<unsigned char>(0xC7 | r)});
    }
    return spread;
}

void add_sweep(Settings& settings, uint32_t mode) {
    static const unsigned char kTail[] = {0x80, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC,
                                          0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44, 0x55};
    static const std::vector<unsigned char> kEscapes[4] = {{}, {0x0F}, {0x0F, 0x38}, {0x0F, 0x3A}};
    static const int kMaps[4] = {0, 0x0F, 0x0F38, 0x0F3A};
    const std::vector<std::vector<unsigned char>> spread = modrm_spread();
    for (int m = 0; m < 4; ++m) {
        if (settings.map >= 0 && settings.map != kMaps[m]) continue;
        for (int mandatory : {-1, 0x66, 0xF2, 0xF3}) {
            for (bool rex_w : {false, true}) {
                if (rex_w && mode != 64) continue;
                for (int opcode = 0; opcode < 256; ++opcode) {
                    for (const std::vector<unsigned char>& modrm : spread) {
                        std::vector<unsigned char> bytes;
                        if (mandatory >= 0) bytes.push_back(static_cast<unsigned char>(mandatory));
                        if (rex_w) bytes.push_back(0x48);
                        bytes.insert(bytes.end(), kEscapes[m].begin(), kEscapes[m].end());
                        bytes.push_back(static_cast<unsigned char>(opcode));
                        bytes.insert(bytes.end(), modrm.begin(), modrm.end());
                        bytes.insert(bytes.end(), std::begin(kTail), std::end(kTail));
                        Input input{};
                        std::memcpy(input.bytes, bytes.data(), std::min(bytes.size(), kWindow));
                        input.mode = mode;
                        input.address = 0x401000 + settings.inputs.size() * 16;
                        settings.inputs.push_back(input);
                    }
                }
            }
        }
    }
}

[[noreturn]] void usage(const char* message) {
    std::fprintf(stderr, "core_parity: %s\n", message);
    std::fprintf(
        stderr,
        "usage: core_parity [--file PATH | --random N | --bytes HEX | --sweep]\n"
        "       [--mode 32|64|both]\n"
        "       [--map one|0f|0f38|0f3a] [--cases complete,invalid,cut] [--known] [--no-text]\n"
        "       [--ignore FIELD,...] [--options all|syntax] [--limits all|L,...]\n"
        "       [--first N] [--opcodes] [--threads N]\n");
    std::exit(2);
}

// Leaves out every field whose name is `name` or starts with `name` and a dot ("result": the
// return values).
void ignore_fields(Settings& settings, const std::string& name) {
    bool found = name == "result";
    if (found) settings.result = false;
    for (size_t f = 0; f < kFieldCount; ++f) {
        std::string field = kFields[f].name;
        if (field == name || field.rfind(name + ".", 0) == 0) {
            settings.fields[f] = false;
            found = true;
        }
    }
    if (!found) usage(("no field " + name).c_str());
}

std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        if (comma > start) items.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return items;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    std::fill(std::begin(settings.fields), std::end(settings.fields), true);
    std::string input_kind = "sweep", input_value, modes = "both";
    std::string option_kind = "all", limit_kind = "all";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage((arg + " needs a value").c_str());
            return argv[++i];
        };
        if (arg == "--file" || arg == "--random" || arg == "--bytes") {
            input_kind = arg.substr(2);
            input_value = value();
        } else if (arg == "--sweep") {
            input_kind = "sweep";
        } else if (arg == "--mode") {
            modes = value();
        } else if (arg == "--map") {
            std::string m = value();
            settings.map = m == "one"    ? 0
                           : m == "0f"   ? 0x0F
                           : m == "0f38" ? 0x0F38
                           : m == "0f3a" ? 0x0F3A
                                         : -2;
            if (settings.map == -2) usage("--map takes one, 0f, 0f38 or 0f3a");
        } else if (arg == "--cases") {
            settings.complete = settings.invalid = settings.cut = false;
            for (const std::string& c : split(value())) {
                if (c == "complete") {
                    settings.complete = true;
                } else if (c == "invalid") {
                    settings.invalid = true;
                } else if (c == "cut") {
                    settings.cut = true;
                } else {
                    usage("--cases takes complete, invalid and cut");
                }
            }
        } else if (arg == "--known") {
            settings.known = true;
        } else if (arg == "--no-text") {
            for (const char* f : {"text", "operand1.text", "operand2.text", "operand3.text"}) {
                ignore_fields(settings, f);
            }
        } else if (arg == "--ignore") {
            for (const std::string& f : split(value())) ignore_fields(settings, f);
        } else if (arg == "--options") {
            option_kind = value();
        } else if (arg == "--limits") {
            limit_kind = value();
        } else if (arg == "--first") {
            settings.first = std::strtoull(value().c_str(), nullptr, 10);
        } else if (arg == "--opcodes") {
            settings.opcodes = true;
        } else if (arg == "--threads") {
            settings.threads = static_cast<unsigned>(std::strtoul(value().c_str(), nullptr, 10));
            if (settings.threads == 0) settings.threads = 1;
        } else {
            usage(("unknown argument " + arg).c_str());
        }
    }
    std::vector<uint32_t> mode_list;
    if (modes == "32" || modes == "both") mode_list.push_back(32);
    if (modes == "64" || modes == "both") mode_list.push_back(64);
    if (mode_list.empty()) usage("--mode takes 32, 64 or both");
    if (option_kind == "all") {
        settings.options = record_cases::option_sets();
    } else if (option_kind == "syntax") {
        settings.options = {SYNTAX_MASM, SYNTAX_GOASM, SYNTAX_NASM, SYNTAX_ATT};
    } else {
        usage("--options takes all or syntax");
    }
    if (limit_kind == "all") {
        for (int32_t limit = 0; limit <= 15; ++limit) settings.limits.push_back(limit);
        settings.limits.push_back(-1);
        settings.limits.push_back(16);
    } else {
        for (const std::string& limit : split(limit_kind)) {
            settings.limits.push_back(
                static_cast<int32_t>(std::strtol(limit.c_str(), nullptr, 10)));
        }
        if (settings.limits.empty()) usage("--limits takes all or a list of limits");
    }
    std::vector<unsigned char> code;
    if (input_kind == "file") {
        std::ifstream in(input_value, std::ios::binary);
        code.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (code.empty()) usage(("cannot read " + input_value).c_str());
    } else if (input_kind == "random") {
        code = record_cases::random_bytes(std::strtoull(input_value.c_str(), nullptr, 10));
    } else if (input_kind == "bytes") {
        char* at = input_value.data();
        while (*at != '\0' && code.size() < 15) {
            char* end = nullptr;
            unsigned long byte = std::strtoul(at, &end, 16);
            if (end == at) usage("--bytes takes hex bytes");
            code.push_back(static_cast<unsigned char>(byte));
            at = end;
        }
    }
    for (uint32_t mode : mode_list) {
        if (input_kind == "sweep") {
            add_sweep(settings, mode);
        } else if (input_kind == "bytes") {
            Input input{};
            std::memcpy(input.bytes, code.data(), code.size());
            input.mode = mode;
            input.address = 0x401000;
            settings.inputs.push_back(input);
        } else {
            add_offsets(settings, code, mode);
        }
    }

    struct sigaction action {};
    action.sa_handler = on_fault;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_NODEFER;
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);

    const size_t count = settings.inputs.size();
    const unsigned threads = std::max(1u, std::min<unsigned>(settings.threads, count));
    std::vector<Tally> tallies(threads);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            run_range(settings, count * t / threads, count * (t + 1) / threads, tallies[t]);
        });
    }
    for (std::thread& w : workers) w.join();

    Tally total;
    for (Tally& t : tallies) {
        total.cases += t.cases;
        total.differing += t.differing;
        total.result_count += t.result_count;
        total.fault_count += t.fault_count;
        for (size_t f = 0; f < kFieldCount; ++f) total.field_counts[f] += t.field_counts[f];
        for (const auto& [key, n] : t.opcode_counts) total.opcode_counts[key] += n;
        for (const Difference& d : t.first) {
            if (total.first.size() < settings.first) total.first.push_back(d);
        }
    }
    for (const Difference& d : total.first) print_difference(settings, d);
    std::printf("%" PRIu64 " cases, %" PRIu64 " differ\n", total.cases, total.differing);
    if (total.differing != 0) {
        std::printf("  %-28s %" PRIu64 "\n", "result", total.result_count);
        if (total.fault_count != 0) {
            std::printf("  %-28s %" PRIu64 "\n", "faults", total.fault_count);
        }
        for (size_t f = 0; f < kFieldCount; ++f) {
            if (total.field_counts[f] != 0) {
                std::printf("  %-28s %" PRIu64 "\n", kFields[f].name, total.field_counts[f]);
            }
        }
    }
    if (settings.opcodes && !total.opcode_counts.empty()) {
        std::vector<std::pair<uint64_t, uint32_t>> ranked;
        for (const auto& [key, n] : total.opcode_counts) ranked.emplace_back(n, key);
        std::sort(ranked.rbegin(), ranked.rend());
        std::printf("opcodes with the most differing cases:\n");
        for (size_t i = 0; i < ranked.size() && i < 1000; ++i) {
            const uint32_t opcode = ranked[i].second & 0xFFFFFF;
            std::printf("  %u-bit %s%02X: %" PRIu64 "\n", ranked[i].second >> 24, map_name(opcode),
                        opcode & 0xFF, ranked[i].first);
        }
    }
    return total.differing != 0 ? 1 : 0;
}
