// Coverage-guided fuzzing of both interfaces (libFuzzer). The first two input bytes choose the
// mode (16, 32 or 64), the options and the limit; the rest is the code, copied into a buffer of
// exactly that size so that AddressSanitizer reports any read past it.
//
// Checked: decode_instruction writes nothing past its record, terminates every text and returns
// the same result in every syntax and option; vorlane_decode reads and reports no more than the
// limit and 15 bytes, and vorlane_format writes nothing past the buffer it is given, whatever
// its size, and always fits VORLANE_MAX_TEXT, even for a structure of arbitrary bytes.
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

namespace {

// The second interface on the same bytes: status, lengths and the format call's bounds.
void check_second_interface(const std::vector<uint8_t>& code, size_t limit, uint32_t mode,
                            uint32_t options, uint8_t buffer_choice) {
    struct {
        vorlane_instruction instruction;
        uint8_t guard[8];
    } block;
    std::memset(&block, 0x5A, sizeof block);
    block.instruction.size = sizeof block.instruction;
    int32_t status = vorlane_decode(code.data(), limit, 0x401000, mode, &block.instruction);
    for (uint8_t g : block.guard) {
        if (g != 0x5A) std::abort();  // wrote past the instruction
    }
    if (status != static_cast<int32_t>(block.instruction.status)) std::abort();
    if (status == VORLANE_STATUS_OK || status == VORLANE_STATUS_NEED_MORE) {
        if (block.instruction.length > limit || block.instruction.length > 15) std::abort();
    }
    if (status == VORLANE_STATUS_NEED_MORE && block.instruction.needed > 15) std::abort();
    if (status != VORLANE_STATUS_OK) return;
    if (block.instruction.length == 0) std::abort();

    char text[VORLANE_MAX_TEXT + 8];
    std::memset(text, 0x5A, sizeof text);
    size_t length = vorlane_format(&block.instruction, options, text, VORLANE_MAX_TEXT);
    if (length == 0 || length >= VORLANE_MAX_TEXT || text[length] != '\0') std::abort();
    for (size_t i = VORLANE_MAX_TEXT; i < sizeof text; ++i) {
        if (text[i] != 0x5A) std::abort();
    }
    // A smaller buffer: the same text when it fits, else an empty one; never a byte past it.
    size_t small = buffer_choice % (length + 2);
    char cut[VORLANE_MAX_TEXT + 8];
    std::memset(cut, 0x5A, sizeof cut);
    size_t cut_length = vorlane_format(&block.instruction, options, cut, small);
    for (size_t i = small; i < sizeof cut; ++i) {
        if (cut[i] != 0x5A) std::abort();
    }
    if (small > length) {
        if (cut_length != length || std::memcmp(cut, text, length + 1) != 0) std::abort();
    } else if (small > 0 && cut[0] != '\0') {
        std::abort();
    }
}

// vorlane_format on a structure of any bytes (the input's, repeated over it): it reads the
// caller's memory, so no value there may take it outside its tables or past the buffer.
void check_any_instruction(const uint8_t* data, size_t size, uint32_t options) {
    vorlane_instruction instruction;
    auto* bytes = reinterpret_cast<uint8_t*>(&instruction);
    for (size_t i = 0; i < sizeof instruction; ++i) bytes[i] = data[i % size];
    instruction.size = sizeof instruction;
    char text[VORLANE_MAX_TEXT + 8];
    std::memset(text, 0x5A, sizeof text);
    size_t length = vorlane_format(&instruction, options, text, VORLANE_MAX_TEXT);
    if (length >= VORLANE_MAX_TEXT || text[length] != '\0') std::abort();
    for (size_t i = VORLANE_MAX_TEXT; i < sizeof text; ++i) {
        if (text[i] != 0x5A) std::abort();
    }
}

}  // namespace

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
    // Bit 0: 64-bit mode; else bit 5: 16-bit mode (ARCH_16 and VORLANE_MODE_16 are both 16).
    const uint32_t mode = (setup & 1) ? 64u : (setup & 0x20) ? 16u : 32u;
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
    block.record.architecture = mode;
    block.record.options = kOptions[(setup >> 1) & 7];

    int32_t result = decode_instruction(&block.record);
    for (uint8_t g : block.guard) {
        if (g != 0xA5) std::abort();  // wrote past the record
    }
    if (result < -1 || result > 64) std::abort();
    // The length does not depend on the syntax or the options.
    for (uint32_t options : kOptions) {
        InstructionRecord again;
        std::memset(&again, 0, sizeof again);
        again.code_address = block.record.code_address;
        again.virtual_address = (setup & 0x10) ? 0 : 0x401000;
        again.byte_limit = limit;
        again.architecture = mode;
        again.options = options;
        if (decode_instruction(&again) != result) std::abort();
    }
    check_second_interface(code, static_cast<size_t>(limit), mode, kOptions[(setup >> 1) & 7],
                           limit_choice);
    check_any_instruction(data, size, kOptions[(setup >> 1) & 7]);
    if (std::memchr(block.record.text, 0, sizeof block.record.text) == nullptr) std::abort();
    if (std::memchr(block.record.instruction.mnemonic, 0, 16) == nullptr) std::abort();
    for (const OperandRecord* op :
         {&block.record.operand1, &block.record.operand2, &block.record.operand3}) {
        if (std::memchr(op->text, 0, sizeof op->text) == nullptr) std::abort();
    }
    return 0;
}
