// Helpers shared by the engine tests: decode a byte sequence with chosen inputs, and place bytes
// right before memory that cannot be read, so that any read past the limit faults.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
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
// The second interface's decode of `bytes`, all of them within the limit.
inline vorlane_instruction decode_second(const std::vector<uint8_t>& bytes, uint32_t mode) {
    vorlane_instruction insn;
    std::memset(&insn, 0, sizeof insn);
    insn.size = sizeof insn;
    vorlane_decode(bytes.data(), bytes.size(), 0, mode, &insn);
    return insn;
}

// The second interface's reading of `bytes` that the limit cuts off (or that it refuses): its
// status, the whole length once known (0 while not), and the name once the row is known.
inline void expect_cut_off(const std::vector<uint8_t>& bytes, uint32_t mode, uint32_t status,
                           uint32_t needed, const char* mnemonic) {
    const vorlane_instruction insn = decode_second(bytes, mode);
    EXPECT_EQ(insn.status, status);
    EXPECT_EQ(insn.needed, needed);
    EXPECT_LE(insn.length, bytes.size());
    EXPECT_STREQ(vorlane_mnemonic_name(insn.mnemonic), mnemonic);
}

// `bytes` decoded at every limit from guarded memory through both interfaces: nothing is read
// past the limit, every length stays within it and 15 bytes, every text ends within its field.
inline void expect_sound_at_every_limit(const std::vector<uint8_t>& bytes, uint32_t mode) {
    for (size_t limit = 1; limit <= bytes.size(); ++limit) {
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(limit));
        GuardedBytes guarded(cut);
        vorlane_instruction insn;
        std::memset(&insn, 0, sizeof insn);
        insn.size = sizeof insn;
        vorlane_decode(reinterpret_cast<const void*>(guarded.address()), limit, 0, mode, &insn);
        ASSERT_LE(insn.length, limit);
        ASSERT_LE(insn.operand_count, VORLANE_MAX_OPERANDS);
        char text[VORLANE_MAX_TEXT];
        ASSERT_LT(vorlane_format(&insn, SYNTAX_ATT, text, sizeof text), sizeof text);
        const Decoded d = decode(DecodeInput{cut, mode, SYNTAX_NASM});
        ASSERT_GE(d.result, -1);
        ASSERT_LE(d.result, static_cast<int32_t>(limit));
        ASSERT_LT(::strnlen(d.record.text, sizeof d.record.text), sizeof d.record.text);
        ASSERT_LT(::strnlen(d.record.instruction.mnemonic, 16), 16u);
    }
}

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

// ---- Readable parameterised cases: the bytes and the mode ----------------------------------
//
// A case with `bytes` or `hex` (hex text or a byte vector) and `architecture` or `arch` gets the
// name "8B448810_32bit_3" (the index keeps names unique) when its suite is instantiated with
// VORLANE_NAMED_VALUES(...) or VORLANE_NAMED_VALUES_IN(table) in place of ::testing::Values and
// ::testing::ValuesIn, and prints as "8B 44 88 10, 32-bit" in failure messages.

template <typename Case>
concept DecodeCase = requires(const Case& c) {
    c.bytes;
}
|| requires(const Case& c) { c.hex; };

template <DecodeCase Case>
std::vector<uint8_t> case_bytes(const Case& c) {
    if constexpr (requires { c.hex; }) {
        return hex_bytes(c.hex);
    } else if constexpr (std::is_convertible_v<decltype(c.bytes), std::string_view>) {
        return hex_bytes(c.bytes);
    } else {
        return std::vector<uint8_t>(c.bytes.begin(), c.bytes.end());
    }
}

template <DecodeCase Case>
unsigned case_mode(const Case& c) {
    if constexpr (requires { c.architecture; }) {
        return c.architecture == 64 ? 64 : 32;
    } else if constexpr (requires { c.arch; }) {
        return c.arch == 64 ? 64 : 32;
    } else {
        return 32;
    }
}

// "8B 44 88 10, 32-bit" with separator " ", or "8B448810_32bit" with separator "".
template <DecodeCase Case>
std::string describe_case(const Case& c, bool for_name) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : case_bytes(c)) {
        if (!for_name && !text.empty()) text += ' ';
        text += digits[b >> 4];
        text += digits[b & 0xF];
    }
    if (text.empty()) text = for_name ? "none" : "no bytes";
    text += for_name ? "_" + std::to_string(case_mode(c)) + "bit"
                     : ", " + std::to_string(case_mode(c)) + "-bit";
    return text;
}

struct CaseName {
    template <typename Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
        return describe_case(info.param, true) + "_" + std::to_string(info.index);
    }
};

}  // namespace vorlane_test

// The cases are declared in each test file's unnamed namespace, which argument-dependent lookup
// searches for PrintTo; a constrained template there is preferred over the library's own. Cases
// that print themselves keep their own printing.
namespace {
template <vorlane_test::DecodeCase Case>
requires(!requires(std::ostream & os, const Case& c) { os << c; })
    [[maybe_unused]] void PrintTo(const Case& c, std::ostream* os) {
    *os << vorlane_test::describe_case(c, false);
}
}  // namespace

#define VORLANE_NAMED_VALUES(...) ::testing::Values(__VA_ARGS__), ::vorlane_test::CaseName()
#define VORLANE_NAMED_VALUES_IN(table) ::testing::ValuesIn(table), ::vorlane_test::CaseName()

namespace vorlane_test {}  // namespace vorlane_test
