// Helpers shared by the engine tests: decode a byte sequence with chosen inputs, and place bytes
// right before memory that cannot be read, so that any read past the limit faults.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "vorlane.h"

namespace vorlane_test {

struct DecodeInput {
    std::vector<uint8_t> bytes;
    uint32_t architecture = 32;
    uint32_t options = SYNTAX_MASM;
    uint64_t virtual_address = 0x401000;
    int32_t byte_limit = 0;  // 0: the number of bytes given
};

struct Decoded {
    int32_t result = 0;
    InstructionRecord record{};
    std::string text() const { return record.text; }
    std::string mnemonic() const { return record.instruction.mnemonic; }
};

// Bytes copied to the end of a page that is followed by an inaccessible page.
class GuardedBytes {
public:
    explicit GuardedBytes(const std::vector<uint8_t>& bytes) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        base_ = static_cast<uint8_t*>(
            mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_ + page_, page_, PROT_NONE);
        start_ = base_ + page_ - bytes.size();
        if (!bytes.empty()) std::memcpy(start_, bytes.data(), bytes.size());
    }
    ~GuardedBytes() { munmap(base_, 2 * page_); }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    uint64_t address() const { return reinterpret_cast<uintptr_t>(start_); }

private:
    size_t page_ = 0;
    uint8_t* base_ = nullptr;
    uint8_t* start_ = nullptr;
};

// Decodes from guarded memory: the limit defaults to the number of bytes given, so a read at or
// past the limit crashes the test.
inline Decoded decode(const DecodeInput& in) {
    GuardedBytes guarded(in.bytes);
    Decoded out;
    std::memset(&out.record, 0, sizeof out.record);
    out.record.code_address = guarded.address();
    out.record.virtual_address = in.virtual_address;
    out.record.byte_limit =
        in.byte_limit != 0 ? in.byte_limit : static_cast<int32_t>(in.bytes.size());
    out.record.architecture = in.architecture;
    out.record.options = in.options;
    out.result = decode_instruction(&out.record);
    return out;
}

inline Decoded decode(std::initializer_list<uint8_t> bytes, uint32_t options = SYNTAX_MASM,
                      uint32_t architecture = 32) {
    return decode(DecodeInput{bytes, architecture, options});
}

inline Decoded decode64(std::initializer_list<uint8_t> bytes, uint32_t options = SYNTAX_MASM) {
    return decode(DecodeInput{bytes, 64, options, 0x140001000});
}

// Bytes -> "83 44 88 10 05", for messages.
inline std::string spaced_hex(const uint8_t* bytes, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (i != 0) out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}
inline std::string spaced_hex(const std::vector<uint8_t>& bytes) {
    return spaced_hex(bytes.data(), bytes.size());
}

// "83 44 88 10 05" -> bytes.
inline std::vector<uint8_t> hex_bytes(const std::string& hex) {
    std::vector<uint8_t> out;
    int nibble = -1;
    for (char c : hex) {
        int v = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (v < 0) continue;
        if (nibble < 0) {
            nibble = v;
        } else {
            out.push_back(static_cast<uint8_t>(nibble * 16 + v));
            nibble = -1;
        }
    }
    return out;
}

}  // namespace vorlane_test
