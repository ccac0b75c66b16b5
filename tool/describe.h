// What the second interface (vorlane_decode) adds to a line beside the record: names of its
// codes, the operand of its decode that each record operand is, and the registers an operand
// names, all named by the engine's own table (vorlane_register_name). Shared by the vorlane
// command's JSON and the Python module, so that both name everything alike. Needs only the
// public header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vorlane.h"

namespace vorlane_describe {

// "ok", "invalid", "need_more", "too_long"; "" for anything else.
inline const char* status_name(uint32_t status) {
    constexpr const char* kNames[] = {"ok", "invalid", "need_more", "too_long"};
    return status <= VORLANE_STATUS_TOO_LONG ? kNames[status] : "";
}

// "legacy", "vex", "evex", "xop".
inline const char* encoding_name(uint32_t encoding) {
    constexpr const char* kNames[] = {"legacy", "vex", "evex", "xop"};
    return encoding <= VORLANE_ENCODING_XOP ? kNames[encoding] : "";
}

// "one-byte", "0F", "0F38", "0F3A", "map5", "map6", "xop8", "xop9", "xopA".
inline const char* map_name(uint32_t map) {
    constexpr const char* kNames[] = {"one-byte", "0F",   "0F38", "0F3A", "map5",
                                      "map6",     "xop8", "xop9", "xopA"};
    return map <= VORLANE_MAP_XOPA ? kNames[map] : "";
}

// The register id of register n of a record register class (REGCLASS_*, one class), in a
// register of `size` bits; rex selects spl/bpl/sil/dil over ah/ch/dh/bh. 0 when the id
// interface has no such register.
inline uint16_t record_register_id(uint32_t record_class, unsigned n, uint32_t size, bool rex) {
    switch (record_class) {
        case REGCLASS_GENERAL:
            if (size == 8) {
                return !rex && n >= 4 && n < 8 ? VORLANE_REGISTER(VORLANE_REGCLASS_GPR8_HIGH, n)
                                               : VORLANE_REGISTER(VORLANE_REGCLASS_GPR8, n);
            }
            return VORLANE_REGISTER(size == 16   ? VORLANE_REGCLASS_GPR16
                                    : size == 64 ? VORLANE_REGCLASS_GPR64
                                                 : VORLANE_REGCLASS_GPR32,
                                    n);
        case REGCLASS_MMX: return VORLANE_REGISTER(VORLANE_REGCLASS_MMX, n);
        case REGCLASS_FPU: return VORLANE_REGISTER(VORLANE_REGCLASS_X87, n);
        case REGCLASS_XMM: return VORLANE_REGISTER(VORLANE_REGCLASS_XMM, n);
        case REGCLASS_CONTROL: return VORLANE_REGISTER(VORLANE_REGCLASS_CONTROL, n);
        case REGCLASS_DEBUG: return VORLANE_REGISTER(VORLANE_REGCLASS_DEBUG, n);
        case REGCLASS_SEGMENT: return VORLANE_REGISTER(VORLANE_REGCLASS_SEGMENT, n);
        case REGCLASS_SPECIAL:
            // The record's special registers: 0 the flags, 1 mxcsr.
            return n == 0   ? VORLANE_REGISTER(VORLANE_REGCLASS_FLAGS, 0)
                   : n == 1 ? VORLANE_REGISTER(VORLANE_REGCLASS_MXCSR, 0)
                            : 0;
        case REGCLASS_SYSTEM_TABLE: {
            // The record numbers the tables gdtr, ldtr, idtr, tr; the ids gdtr, idtr, ldtr, tr.
            constexpr uint8_t kTables[4] = {0, 2, 1, 3};
            return n < 4 ? VORLANE_REGISTER(VORLANE_REGCLASS_SYSTEM_TABLE, kTables[n]) : 0;
        }
        default: return 0;
    }
}

// Register ids, at most one per register bit.
struct RegisterIds {
    uint16_t ids[16] = {};
    size_t count = 0;
    void add(uint16_t id) {
        if (id != 0 && count < 16) ids[count++] = id;
    }
    const uint16_t* begin() const { return ids; }
    const uint16_t* end() const { return ids + count; }
};

// The registers of a record register class and its register bits (REGCLASS_* | REGn), in
// registers of `size` bits.
inline void add_record_registers(RegisterIds& out, uint32_t class_and_bits, uint32_t size,
                                 bool rex) {
    for (unsigned n = 0; n < 16; ++n) {
        if ((class_and_bits & (1u << n)) == 0) continue;
        out.add(record_register_id(class_and_bits & 0x01FF0000u, n, size, rex));
    }
}

// Whether a record operand and an operand of the second interface are of one kind.
inline bool same_kind(const OperandRecord& record, const vorlane_operand& operand) {
    if ((record.kind & OPERAND_REGISTER) != 0) {
        return operand.kind == VORLANE_OPERAND_REGISTER ||
               operand.kind == VORLANE_OPERAND_REGISTER_SET;
    }
    if ((record.kind & OPERAND_MEMORY) != 0) return operand.kind == VORLANE_OPERAND_MEMORY;
    return false;
}

// The record's operands in order, operand1 first.
inline const OperandRecord& record_operand(const InstructionRecord& record, int slot) {
    return slot == 0 ? record.operand1 : slot == 1 ? record.operand2 : record.operand3;
}

// The operand of the second interface's decode of a whole instruction that record operand
// `slot` (0-2) is, when both are a register or both a memory operand; else nullptr (a cut-off
// decode's operands are partial). The record holds the operands in their order, except that
// some rows (setcc, the hint nops, prefetch) start at its operand 2 and leave operand 1 empty.
inline const vorlane_operand* paired_operand(const InstructionRecord& record,
                                             const vorlane_instruction& instruction, int slot) {
    if (instruction.status != VORLANE_STATUS_OK) return nullptr;
    const bool operand1_empty = record.operand1.kind == 0 && record.operand1.text[0] == '\0';
    const int first = operand1_empty && instruction.operand_count > 0 &&
                              instruction.operands[0].kind != VORLANE_OPERAND_NONE
                          ? 1
                          : 0;
    const int index = slot - first;
    if (index < 0 || index >= instruction.operand_count || index >= VORLANE_MAX_OPERANDS) {
        return nullptr;
    }
    const vorlane_operand& operand = instruction.operands[index];
    return same_kind(record_operand(record, slot), operand) ? &operand : nullptr;
}

// The general registers of a set of bits (bit n: register n) in a register class of the ids.
inline void add_register_bits(RegisterIds& out, uint32_t bits, uint32_t id_class) {
    for (unsigned n = 0; n < 16; ++n) {
        if ((bits & (1u << n)) != 0) out.add(VORLANE_REGISTER(id_class, n));
    }
}

// The registers a record operand names: a register operand's own, a memory operand's base and
// index (not the instruction pointer). From the second interface's operand when there is one
// (`paired`), which tells ah from al; else from the record's register bits, the base and index
// of `address_size` bits.
inline RegisterIds operand_registers(const OperandRecord& record, const vorlane_operand* paired,
                                     uint32_t address_size, bool rex) {
    RegisterIds out;
    if (paired != nullptr) {
        switch (paired->kind) {
            case VORLANE_OPERAND_REGISTER:
                out.add(paired->reg);
                out.add(paired->reg_high);
                return out;
            case VORLANE_OPERAND_REGISTER_SET:
                add_register_bits(out, static_cast<uint32_t>(paired->immediate),
                                  paired->reg != 0 ? paired->reg >> 8u : VORLANE_REGCLASS_GPR32);
                return out;
            case VORLANE_OPERAND_MEMORY:
                if (paired->memory.base >> 8u != VORLANE_REGCLASS_IP) out.add(paired->memory.base);
                out.add(paired->memory.index);
                return out;
            default: break;
        }
    }
    if ((record.kind & OPERAND_REGISTER) != 0) {
        add_record_registers(out, record.kind, record.size, rex);
    } else if ((record.kind & OPERAND_MEMORY) != 0) {
        for (uint32_t bits : {record.memory.base, record.memory.index}) {
            add_record_registers(out, REGCLASS_GENERAL | bits, address_size, true);
        }
    }
    return out;
}

// The address size of the record's memory operands: that of the mode, or the other one with
// an address-size prefix.
inline uint32_t record_address_size(const InstructionRecord& record) {
    const bool overridden = record.prefixes.address_size != PREFIX_ABSENT;
    if (record.architecture == ARCH_64) return overridden ? 32 : 64;
    if (record.architecture == ARCH_16) return overridden ? 32 : 16;
    return overridden ? 16 : 32;
}

// Whether a memory operand's address is known from the instruction alone: RIP-relative, or
// neither base nor index.
inline bool address_known(const vorlane_memory& memory) {
    return memory.rip_relative != 0 || (memory.base == 0 && memory.index == 0);
}

}  // namespace vorlane_describe
