// Coverage-guided fuzzing of decode_instruction (libFuzzer). The first two input bytes choose the
// mode, the options and the limit; the rest is the code, copied into a buffer of exactly that
// size so that AddressSanitizer reports any read past it.
//
// Built by CMake with -DVORLANE_FUZZ=ON and clang (scripts/test.sh does so and runs it for about a
// minute from the seed corpus in fuzz/corpus: two setup bytes, then a real instruction):
//
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -DVORLANE_FUZZ=ON -DVORLANE_TESTS=OFF
//   cmake --build build-fuzz --target decode_fuzzer
//   build-fuzz/fuzz/decode_fuzzer -max_len=24 build-fuzz/corpus fuzz/corpus
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vorlane.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const uint32_t kOptions[8] = {
        SYNTAX_MASM,
        SYNTAX_GOASM | OPTION_TABULATION,
        SYNTAX_NASM | OPTION_SHOW_SEGMENTS,
        SYNTAX_ATT,
        SYNTAX_ATT | OPTION_SHOW_SEGMENTS | OPTION_PREFIXED_NUMBERS | OPTION_TABULATION,
        SYNTAX_MASM | OPTION_SHOW_SEGMENTS | OPTION_PREFIXED_NUMBERS | OPTION_TABULATION,
        0x300 | 0x2,
        SYNTAX_NASM | OPTION_PREFIXED_NUMBERS,
    };
    const uint8_t setup = data[0];
    const uint8_t limit_choice = data[1];
    std::vector<uint8_t> code(data + 2, data + size);

    struct {
        InstructionRecord record;
        uint8_t guard[8];
    } block;
    std::memset(&block, 0xA5, sizeof block);
    block.record.code_address = reinterpret_cast<uintptr_t>(code.data());
    block.record.virtual_address = (setup & 0x10) ? 0 : 0x401000;
    // Limit: the code's size, or a smaller count taken from the input.
    int32_t limit = static_cast<int32_t>(code.size());
    if ((limit_choice & 0x80) && limit > 0) limit = (limit_choice & 0x7F) % limit;
    if (limit == 0) return 0;  // no limit: the engine may read up to 15 bytes, more than we have
    block.record.byte_limit = limit;
    block.record.architecture = (setup & 1) ? 64 : 32;
    block.record.options = kOptions[(setup >> 1) & 7];

    int32_t result = decode_instruction(&block.record);
    for (uint8_t g : block.guard) {
        if (g != 0xA5) std::abort();  // wrote past the record
    }
    if (result < -1 || result > 64) std::abort();
    if (std::memchr(block.record.text, 0, sizeof block.record.text) == nullptr) std::abort();
    if (std::memchr(block.record.instruction.mnemonic, 0, 16) == nullptr) std::abort();
    for (const OperandRecord* op :
         {&block.record.operand1, &block.record.operand2, &block.record.operand3}) {
        if (std::memchr(op->text, 0, sizeof op->text) == nullptr) std::abort();
    }
    return 0;
}
