// What the record comparer reads (scripts/compare_output.cpp): the names of the record's fields
// by byte offset, every option set a caller may give, and the garbage a record is filled with
// before each call, so that a field one revision forgets to write shows up as a difference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vorlane.h"

namespace record_cases {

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

// Every field of the record, in the order of the layout; the prefix record field by field.
inline const Field kFields[] = {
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
    VORLANE_FIELD(prefixes.count),
    VORLANE_FIELD(prefixes.reserved),
    VORLANE_FIELD(prefixes.lock),
    VORLANE_FIELD(prefixes.operand_size),
    VORLANE_FIELD(prefixes.address_size),
    VORLANE_FIELD(prefixes.repne),
    VORLANE_FIELD(prefixes.rep),
    VORLANE_FIELD(prefixes.fs),
    VORLANE_FIELD(prefixes.ss),
    VORLANE_FIELD(prefixes.gs),
    VORLANE_FIELD(prefixes.es),
    VORLANE_FIELD(prefixes.cs),
    VORLANE_FIELD(prefixes.ds),
    VORLANE_FIELD(prefixes.rex_w),
    VORLANE_FIELD(prefixes.rex_r),
    VORLANE_FIELD(prefixes.rex_x),
    VORLANE_FIELD(prefixes.rex_b),
    VORLANE_FIELD(prefixes.rex_state),
};
#undef VORLANE_OPERAND
#undef VORLANE_FIELD

inline constexpr size_t kFieldCount = sizeof kFields / sizeof kFields[0];

// The field that holds a byte offset of the record; nullptr past the record.
inline const Field* field_at(size_t offset) {
    for (const Field& f : kFields) {
        if (offset >= f.offset && offset < f.offset + f.size) return &f;
    }
    return nullptr;
}

inline const char* field_name(size_t offset) {
    const Field* f = field_at(offset);
    return f != nullptr ? f->name : "guard behind the record";
}

// Every syntax value (0x300 is GoAsm text too) with each option on and off, then option bytes
// that hold values other than the option's own.
inline std::vector<uint32_t> option_sets() {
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

// All zeros, all ones, then pseudo-random bytes from a fixed seed, each `size` bytes long.
inline std::vector<std::vector<unsigned char>> garbage_patterns(size_t size) {
    std::vector<std::vector<unsigned char>> patterns;
    patterns.emplace_back(size, 0x00);
    patterns.emplace_back(size, 0xFF);
    uint64_t state = 0x9E3779B97F4A7C15u;
    for (int p = 0; p < 29; ++p) {
        std::vector<unsigned char> pattern(size);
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

// `n` pseudo-random bytes from the comparers' fixed seed.
inline std::vector<unsigned char> random_bytes(size_t n) {
    std::vector<unsigned char> code(n);
    uint64_t state = 20261218;
    for (unsigned char& byte : code) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        byte = static_cast<unsigned char>(state >> 56);
    }
    return code;
}

// The architecture value of a case: ARCH_64, ARCH_16, or in 32-bit mode the values that select
// it, in turn.
inline uint32_t architecture_for(uint32_t mode, size_t n) {
    static const uint32_t kThirtyTwo[4] = {32, 0, 1, 0xFFFFFFFFu};
    if (mode == 16) return ARCH_16;
    return mode == 64 ? ARCH_64 : kThirtyTwo[n % 4];
}

// Mostly the given address; now and then "none given" or the top of the address space, where
// branch targets wrap.
inline uint64_t virtual_address_for(uint32_t mode, uint64_t address, size_t n) {
    if (n % 8 == 3) return 0;
    if (n % 8 == 5) {
        return (mode == 64 ? 0xFFFFFFFFFFFFFFF0u : mode == 16 ? 0xFFF0u : 0xFFFFFFF0u) + n % 16;
    }
    return address;
}

}  // namespace record_cases
