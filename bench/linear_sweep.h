// The linear sweep that the benchmark and scripts/compare_speed.cpp time: every instruction of
// a chunk decoded in turn, an unknown byte stepped over one at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vorlane.h"

// Returns the bytes stepped over. `decode` is decode_instruction or a pointer to it.
template <typename Decode>
size_t sweep_linear(Decode decode, const uint8_t* code, size_t size, uint64_t address, bool x64,
                    uint32_t options) {
    InstructionRecord record;
    std::memset(&record, 0, sizeof record);
    size_t offset = 0;
    while (offset < size) {
        record.code_address = reinterpret_cast<uintptr_t>(code + offset);
        record.virtual_address = address + offset;
        record.byte_limit = static_cast<int32_t>(std::min<size_t>(size - offset, 15));
        record.architecture = x64 ? ARCH_64 : ARCH_32;
        record.options = options;
        int32_t length = decode(&record);
        // The text counts as used, so that no part of the decode can be left out.
        asm volatile("" : "+m"(record.text[0]) : : "memory");
        offset += length > 0 ? static_cast<size_t>(length) : 1;
    }
    return offset;
}
