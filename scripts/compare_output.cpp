// Decodes every byte offset of a code file through two builds of the engine, loaded side by side,
// and stops at the first case where the result or any byte of the record differs.
//
//   compare_output OLD.so NEW.so CODE_FILE BASE_ADDRESS FIRST_OFFSET END_OFFSET
//
// CODE_FILE "random:N" stands for N pseudo-random bytes from a fixed seed.
//
// Each offset is decoded in both modes, in every syntax, with every option on and off, without a
// limit and at limits 1 to 15. Before each call both records are filled with the same garbage
// (a rotating set of patterns, all zeros and all ones among them), so that a field that one build
// forgets to reset shows up as a difference. The whole record and a guard behind it are compared.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine_library.h"
#include "vorlane.h"

namespace {

struct Field {
    const char* name;
    size_t offset;
    size_t size;
};

#define VORLANE_FIELD(path) \
    { #path, offsetof(InstructionRecord, path), sizeof(InstructionRecord::path) }
#define VORLANE_OPERAND(op)                                                                      \
    VORLANE_FIELD(op.text), VORLANE_FIELD(op.kind), VORLANE_FIELD(op.size),                      \
        VORLANE_FIELD(op.access), VORLANE_FIELD(op.memory.base), VORLANE_FIELD(op.memory.index), \
        VORLANE_FIELD(op.memory.scale), VORLANE_FIELD(op.memory.displacement),                   \
        VORLANE_FIELD(op.segment)

// Names a byte offset of the record in the report.
const Field kFields[] = {
    VORLANE_FIELD(code_address),
    VORLANE_FIELD(virtual_address),
    VORLANE_FIELD(byte_limit),
    VORLANE_FIELD(text),
    VORLANE_FIELD(architecture),
    VORLANE_FIELD(options),
    VORLANE_FIELD(instruction.category),
    VORLANE_FIELD(instruction.opcode),
    VORLANE_FIELD(instruction.mnemonic),
    VORLANE_FIELD(instruction.branch_kind),
    VORLANE_FIELD(instruction.flags),
    VORLANE_FIELD(instruction.target_address),
    VORLANE_FIELD(instruction.immediate),
    VORLANE_FIELD(instruction.implicit_regs),
    VORLANE_OPERAND(operand1),
    VORLANE_OPERAND(operand2),
    VORLANE_OPERAND(operand3),
    VORLANE_FIELD(prefixes),
};

const char* field_name(size_t offset) {
    for (const Field& f : kFields) {
        if (offset >= f.offset && offset < f.offset + f.size) return f.name;
    }
    return "guard behind the record";
}

// Every syntax value (0x300 is GoAsm text too) with each option on and off, then option bytes
// that hold values other than the option's own.
std::vector<uint32_t> option_sets() {
    std::vector<uint32_t> sets;
    for (uint32_t syntax : {SYNTAX_MASM, SYNTAX_GOASM, SYNTAX_NASM, SYNTAX_ATT, 0x300u}) {
        for (uint32_t bits = 0; bits < 8; ++bits) {
            sets.push_back(syntax | ((bits & 1) ? OPTION_TABULATION : 0) |
                           ((bits & 2) ? OPTION_PREFIXED_NUMBERS : 0) |
                           ((bits & 4) ? OPTION_SHOW_SEGMENTS : 0));
        }
    }
    sets.push_back(SYNTAX_MASM | 0x2);
    sets.push_back(SYNTAX_ATT | 0x20000);
    sets.push_back(SYNTAX_NASM | 0x80000000u);
    return sets;
}

constexpr size_t kBlock = sizeof(InstructionRecord) + 8;  // the record and a guard

struct Block {
    alignas(8) unsigned char bytes[kBlock];
    InstructionRecord* record() { return reinterpret_cast<InstructionRecord*>(bytes); }
};

std::vector<std::vector<unsigned char>> garbage_patterns() {
    std::vector<std::vector<unsigned char>> patterns;
    patterns.emplace_back(kBlock, 0x00);
    patterns.emplace_back(kBlock, 0xFF);
    uint64_t state = 0x9E3779B97F4A7C15u;
    for (int p = 0; p < 29; ++p) {
        std::vector<unsigned char> pattern(kBlock);
        for (unsigned char& b : pattern) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            b = static_cast<unsigned char>(state);
        }
        patterns.push_back(pattern);
    }
    return patterns;
}

void print_text(const char* label, const InstructionRecord& r) {
    std::printf("  %s text: \"%.*s\"\n", label, static_cast<int>(strnlen(r.text, 64)), r.text);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: compare_output OLD.so NEW.so CODE_FILE BASE FIRST END\n");
        return 2;
    }
    DecodeFunction decode_old = load_engine("compare_output", argv[1]);
    DecodeFunction decode_new = load_engine("compare_output", argv[2]);
    std::vector<unsigned char> code;
    if (std::strncmp(argv[3], "random:", 7) == 0) {
        code.resize(std::strtoull(argv[3] + 7, nullptr, 10));
        uint64_t state = 20261218;
        for (unsigned char& byte : code) {
            state = state * 6364136223846793005u + 1442695040888963407u;
            byte = static_cast<unsigned char>(state >> 56);
        }
    } else {
        std::ifstream in(argv[3], std::ios::binary);
        code.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (code.empty()) {
        std::fprintf(stderr, "compare_output: cannot read %s\n", argv[3]);
        return 2;
    }
    const size_t size = code.size();
    code.resize(size + 16, 0);  // a decode without a limit may look up to 15 bytes ahead
    const uint64_t base = std::strtoull(argv[4], nullptr, 16);
    const size_t first = std::strtoull(argv[5], nullptr, 10);
    const size_t end = std::min<size_t>(std::strtoull(argv[6], nullptr, 10), size);

    const std::vector<uint32_t> options = option_sets();
    const std::vector<std::vector<unsigned char>> patterns = garbage_patterns();
    Block a, b;
    uint64_t cases = 0;
    for (size_t offset = first; offset < end; ++offset) {
        for (uint32_t mode : {32u, 64u}) {
            // 32-bit mode through every architecture value that selects it, in turn.
            static const uint32_t kThirtyTwo[4] = {32, 0, 16, 0xFFFFFFFFu};
            uint32_t architecture = mode == 64 ? ARCH_64 : kThirtyTwo[offset % 4];
            // Mostly the file's own addresses; now and then "none given" or the top of the
            // address space, where branch targets wrap.
            uint64_t virtual_address = base + offset;
            if (offset % 8 == 3) virtual_address = 0;
            if (offset % 8 == 5) {
                virtual_address = (mode == 64 ? 0xFFFFFFFFFFFFFFF0u : 0xFFFFFFF0u) + offset % 16;
            }
            for (uint32_t option : options) {
                for (int32_t limit = 0; limit <= 15; ++limit) {
                    const std::vector<unsigned char>& pattern = patterns[cases % patterns.size()];
                    std::memcpy(a.bytes, pattern.data(), kBlock);
                    InstructionRecord* r = a.record();
                    r->code_address = reinterpret_cast<uintptr_t>(code.data() + offset);
                    r->virtual_address = virtual_address;
                    r->byte_limit = limit;
                    r->architecture = architecture;
                    r->options = option;
                    std::memcpy(b.bytes, a.bytes, kBlock);
                    int32_t result_old = decode_old(a.record());
                    int32_t result_new = decode_new(b.record());
                    ++cases;
                    if (result_old == result_new && std::memcmp(a.bytes, b.bytes, kBlock) == 0) {
                        continue;
                    }
                    std::printf("difference at %s offset 0x%zx (address 0x%" PRIx64 ")\n", argv[3],
                                offset, virtual_address);
                    std::printf("  architecture %u, options 0x%08x, byte_limit %d\n", architecture,
                                option, limit);
                    std::printf("  bytes:");
                    for (size_t i = 0; i < 15 && offset + i < size; ++i) {
                        std::printf(" %02X", code[offset + i]);
                    }
                    std::printf("\n  result: old %d, new %d\n", result_old, result_new);
                    for (size_t i = 0; i < kBlock; ++i) {
                        if (a.bytes[i] != b.bytes[i]) {
                            std::printf("  first differing byte: %zu (%s): old %02X, new %02X\n", i,
                                        field_name(i), a.bytes[i], b.bytes[i]);
                            break;
                        }
                    }
                    print_text("old", *a.record());
                    print_text("new", *b.record());
                    return 1;
                }
            }
        }
    }
    std::printf("%s [%zu, %zu): %" PRIu64 " decodes, no difference\n", argv[3], first, end, cases);
    return 0;
}
