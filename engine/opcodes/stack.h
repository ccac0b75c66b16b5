// Stack transfers shared by the one-byte and two-byte pushes and pops.
#pragma once

#include "../decoder.h"

namespace vorlane {

// implicit_regs of an instruction that moves the stack pointer; pushes and pops store it with
// the register kind bit.
inline constexpr uint32_t kStackPointer = REGCLASS_GENERAL | REG4;
inline constexpr uint32_t kStackPointerOperand = OPERAND_REGISTER | kStackPointer;

// The memory a push writes (operand 1) or a pop reads (operand 2), addressed through the stack
// pointer and shown without text. Returns the other operand, which holds the value moved.
inline OperandRecord& place_stack_slot(DecoderState& s, bool push, uint32_t size) {
    InstructionRecord& r = *s.record;
    OperandRecord& slot = push ? r.operand1 : r.operand2;
    slot.kind = OPERAND_MEMORY;
    slot.size = size;
    slot.memory.base = REG4;
    return push ? r.operand2 : r.operand1;
}

// Push or pop of segment register n (es, cs, ss, ds, fs, gs); only fs and gs in 64-bit mode.
void push_pop_segment(DecoderState& s, bool push, uint32_t n);

}  // namespace vorlane
