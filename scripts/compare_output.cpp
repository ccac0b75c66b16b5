// Decodes every byte offset of a code file through two builds of the engine, loaded side by side,
// and stops at the first case where the result or any byte of the record differs.
//
//   compare_output OLD.so NEW.so CODE_FILE BASE_ADDRESS FIRST_OFFSET END_OFFSET
//
// CODE_FILE "random:N" stands for N pseudo-random bytes from a fixed seed.
//
// Each offset is decoded in 16-, 32- and 64-bit mode, in every syntax, with every option on and
// off, without a limit and at limits 1 to 15. Before each call both records are filled with the
// same garbage (a rotating set of patterns, all zeros and all ones among them), so that a field
// that one build forgets to reset shows up as a difference. The whole record and a guard behind it
// are compared.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine_library.h"
#include "record_cases.h"
#include "vorlane.h"

namespace {

using record_cases::field_name;

constexpr size_t kBlock = sizeof(InstructionRecord) + 8;  // the record and a guard

struct Block {
    alignas(8) unsigned char bytes[kBlock];
    InstructionRecord* record() { return reinterpret_cast<InstructionRecord*>(bytes); }
};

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
        code = record_cases::random_bytes(std::strtoull(argv[3] + 7, nullptr, 10));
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

    const std::vector<uint32_t> options = record_cases::option_sets();
    const std::vector<std::vector<unsigned char>> patterns = record_cases::garbage_patterns(kBlock);
    Block a, b;
    uint64_t cases = 0;
    for (size_t offset = first; offset < end; ++offset) {
        for (uint32_t mode : {16u, 32u, 64u}) {
            uint32_t architecture = record_cases::architecture_for(mode, offset);
            uint64_t virtual_address =
                record_cases::virtual_address_for(mode, base + offset, offset);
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
