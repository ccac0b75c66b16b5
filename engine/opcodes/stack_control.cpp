// One-byte stack, control-transfer, string, port I/O and miscellaneous instructions: the
// handlers of the one-byte map that take no ModRM byte.
#include "conditions.h"
#include "handlers.h"
#include "stack.h"

namespace vorlane {

namespace {

// Operand kinds are single words made by OR-ing an operand type, a register class and register
// bits, so a table row can name a complete implicit operand with one constant.
constexpr uint32_t kRelative = OPERAND_CONSTANT | CONSTANT_RELATIVE;
constexpr uint32_t kGeneral = OPERAND_REGISTER | REGCLASS_GENERAL;
constexpr uint32_t kAccumulator = kGeneral | REG0;
constexpr uint32_t kPortRegister = kGeneral | REG2;
constexpr uint32_t kFlagsRegister = OPERAND_REGISTER | REGCLASS_SPECIAL | REG0;
constexpr uint32_t kControlTransfer = SET_GENERAL | KIND_CONTROL_TRANSFER;

// Writes kind and size and nothing else. Text, access and memory fields keep what they held, so an
// implicit operand set this way alone gets no text here.
void set_operand(OperandRecord& op, uint32_t kind, uint32_t size) {
    op.kind = kind;
    op.size = size;
}

void set_register_operand(OperandRecord& op, const char* name, uint32_t kind, uint32_t size) {
    set_text(op, name);
    set_operand(op, kind, size);
}

// Immediate operand read from the bytes after the opcode (already confirmed); with
// `extended_to` the processor sign-extends it to that many bits.
void set_immediate(DecoderState& s, OperandRecord& op, uint32_t bytes, uint32_t size,
                   uint32_t extended_to = 0) {
    // The immediate is read one byte past the cursor, so the cursor must still stand on the
    // opcode. Callers therefore advance it only after this call, and check the byte count before
    // it.
    write_immediate(s, op, read_immediate(s, 1, bytes), bytes, extended_to);
    set_operand(op, kConstant, size);
    // Kept in bits, not bytes: a 2-byte immediate records 16. It gives the encoded width, even
    // where the value is extended to a larger size.
    s.immediate_size = bytes * 8;
}

// ---- Relative branches ---------------------------------------------------------------------

struct BranchShape {
    uint8_t displacement;     // bytes of the displacement; 0: two below operand size 32, else four
    bool truncate_16;         // keep the low 16 bits of the target below operand size 32
    NumberFormat format_16;   // the truncated target's text
    bool target_in_operand2;  // the call names its target as operand 2
    // Access recorded for the operand that holds the target, whichever of the two that is.
    uint32_t access;
    uint32_t implicit_regs;
    // kNoFlags makes the decoder skip set_flag_effects for this branch.
    FlagRow flag_row;
};

// Joins an opcode with its names and shape. The rows are found through kRelativeBranchIndex, and
// each one also needs an explicit instantiation of its handler further down.
struct RelativeBranch {
    uint8_t opcode;
    Mnemonic mnemonic;
    // The sign carries the condition's sense: loopne stores the negative of the BRANCH_JE that
    // loope stores.
    int32_t branch_kind;
    BranchShape shape;
    // Left empty by default, in which case the handler compiles without a test of the address
    // size.
    Mnemonic mnemonic_64 = {};  // the name at address size 64, when it differs
};

// The loop rows report this register as implicit, since the instruction counts it down without
// naming it in an operand.
constexpr uint32_t kCountRegister = REGCLASS_GENERAL | REG1;
constexpr NumberFormat kHex4 = NumberFormat::Hex4;
constexpr NumberFormat kHex8 = NumberFormat::Hex8;

// Shared by the conditional jumps with a one-byte displacement; only mnemonic and branch kind
// differ between them, and those come from the condition table.
constexpr BranchShape kConditionalShape{1, true, kHex8, false, ACCESS_WRITE, 0, kFlagsJcc};

// clang-format off
constexpr RelativeBranch kRelativeBranches[] = {
    {0xE0, "loopne ", -BRANCH_JE,   {1, false, kHex8, false, ACCESS_READ,  kCountRegister, kFlagsLoopCondition}},
    {0xE1, "loope ",  BRANCH_JE,    {1, false, kHex8, false, ACCESS_READ,  kCountRegister, kFlagsLoopCondition}},
    {0xE2, "loop ",   BRANCH_JE,    {1, false, kHex8, false, ACCESS_READ,  kCountRegister, kFlagsLoop}},
    {0xE3, "jecxz ",  BRANCH_JECXZ, {1, true,  kHex4, false, ACCESS_WRITE, 0, kNoFlags}, "jrcxz "},
    {0xE8, "call ",   BRANCH_CALL,  {0, true,  kHex8, true,  ACCESS_READ,  kStackPointer, kNoFlags}},
    {0xE9, "jmp ",    BRANCH_JMP,   {0, true,  kHex4, false, ACCESS_READ,  0, kNoFlags}},
    {0xEB, "jmp ",    BRANCH_JMP,   {1, true,  kHex8, false, ACCESS_READ,  0, kNoFlags}},
};
// clang-format on
constexpr auto kRelativeBranchIndex = index_by_opcode(kRelativeBranches);

// Reads the displacement behind the opcode. The cast to a signed type of the same width makes the
// sign survive the widening: byte FE becomes -2, where a plain read would give 254. Any count
// other than 1 or 2 reads four bytes.
int32_t read_signed(const DecoderState& s, uint32_t bytes) {
    switch (bytes) {
        case 1: return static_cast<int8_t>(read_u8(s, 1));
        case 2: return static_cast<int16_t>(read_u16(s, 1));
        default: return static_cast<int32_t>(read_u32(s, 1));
    }
}

// Common path of conditional jumps, loops, jmp and call. Category, branch kind and mnemonic are
// stored before the length check, so an instruction cut off by the end of the input returns with
// those set but with no target and without the cursor step below.
void decode_relative_branch(DecoderState& s, const Mnemonic& mnemonic, int32_t branch_kind,
                            const BranchShape& shape) {
    InstructionRecord& r = *s.record;
    set_category(s, kControlTransfer);
    r.instruction.branch_kind = branch_kind;
    set_mnemonic(s, mnemonic);

    bool narrow = s.operand_size < 32;
    // A fixed displacement in the shape wins over the operand size. E8 takes 2 bytes at operand
    // size 16 (length 3) and 4 bytes at 32 (length 5), while EB takes 1 at either size (length 2).
    uint32_t bytes = shape.displacement != 0 ? shape.displacement : narrow ? 2 : 4;
    uint32_t length = 1 + bytes;
    if (!check_bytes_available(s, static_cast<int32_t>(length))) return;

    // The encoded displacement counts from the end of the instruction, so prefixes, opcode and
    // displacement bytes are added to measure from its start instead. EB FE without prefixes gives
    // -2 + 0 + 2 = 0, a jump to itself. Widening to 64 bits first keeps a negative displacement
    // negative in the sum and prevents overflow near the 32-bit limits.
    int64_t distance = int64_t{read_signed(s, bytes)} + s.record->prefixes.count + length;
    uint64_t target = compute_branch_target(s, distance);
    OperandRecord& op = shape.target_in_operand2 ? r.operand2 : r.operand1;
    // The format is chosen from the full target, before truncation; a truncated target takes the
    // shape's own format instead.
    NumberFormat format = target_format(target);
    // A 16-bit operand size also cuts the instruction pointer to 16 bits, so target 0x401F10
    // becomes 0x1F10. The loop rows opt out and keep the full value. Both the text and
    // target_address below use the result, so they agree.
    if (shape.truncate_16 && narrow) {
        target &= 0xFFFF;
        format = shape.format_16;
    }
    format_number(s, op.text, format, target);
    op.kind = kRelative;
    op.access = shape.access;
    r.instruction.target_address = target;
    r.instruction.implicit_regs = shape.implicit_regs;
    // The length counts from the opcode and leaves prefixes out, because the cursor is already
    // past them.
    s.cursor += length;
    if (shape.flag_row != kNoFlags) set_flag_effects(s, shape.flag_row);
}

// ---- Instructions without operand bytes ----------------------------------------------------

// Instructions of one or two bytes whose operands, if any, are implicit registers without text.
struct ImplicitInstruction {
    uint8_t opcode;
    Mnemonic mnemonic;
    uint32_t category;
    // Zero for rows that are not recorded as a branch; iret is the one row here that sets it.
    int32_t branch_kind;
    FlagRow flag_row;
    bool invalid_in_64bit;
    uint8_t length;  // aam and aad step over their base byte without reading it
    // Kind and size of operand 1, then of operand 2. A pair of zeros stands for an operand the
    // instruction does not have.
    uint32_t kind1, size1, kind2, size2;
};

// clang-format off
constexpr ImplicitInstruction kImplicitInstructions[] = {
    {0x27, "daa ",   SET_GENERAL | KIND_ARITHMETIC,   0, kFlagsDaa, true,  1, kAccumulator, 8, 0, 0},
    {0x2F, "das ",   SET_GENERAL | KIND_ARITHMETIC,   0, kFlagsDas, true,  1, kAccumulator, 8, 0, 0},
    {0x37, "aaa ",   SET_GENERAL | KIND_ARITHMETIC,   0, kFlagsAaa, true,  1, kAccumulator, 8, 0, 0},
    {0x3F, "aas ",   SET_GENERAL | KIND_ARITHMETIC,   0, kFlagsAas, true,  1, kAccumulator, 8, 0, 0},
    {0xD4, "aam ",   SET_GENERAL | KIND_ARITHMETIC,   0, kFlagsAam, true,  2, kAccumulator, 16, 0, 0},
    {0xD5, "aad ",   SET_GENERAL | KIND_ARITHMETIC,   0, kFlagsAad, true,  2, kAccumulator, 16, 0, 0},
    {0x9B, "wait ",  SET_FPU | KIND_FPU_CONTROL,      0, kNoFlags, false, 1, 0, 0, 0, 0},
    {0x9E, "sahf ",  SET_GENERAL | KIND_FLAG_CONTROL, 0, kFlagsSahf, false, 1,
     kFlagsRegister, 32, kAccumulator, 8},
    {0x9F, "lahf ",  SET_GENERAL | KIND_FLAG_CONTROL, 0, kNoFlags, false, 1,
     kAccumulator, 8, kFlagsRegister, 8},
    {0xC9, "leave ", kControlTransfer,                0, kNoFlags, false, 1,
     kGeneral | REG4, 32, kGeneral | REG5, 32},
    {0xCC, "int3 ",  kControlTransfer,                0, kFlagsInt, false, 1, 0, 0, 0, 0},
    {0xCE, "into ",  kControlTransfer,                0, kFlagsInto, true,  1, 0, 0, 0, 0},
    {0xCF, "iret ",  kControlTransfer,       BRANCH_RET, kFlagsIret, false, 1, 0, 0, 0, 0},
    {0xD6, "salc ",  SET_UNDOCUMENTED,                0, kNoFlags, false, 1, 0, 0, 0, 0},
    {0xF1, "int1 ",  kControlTransfer,                0, kFlagsInt, false, 1, 0, 0, 0, 0},
    {0xF4, "hlt ",   SET_SYSTEM,                      0, kNoFlags, false, 1, 0, 0, 0, 0},
    {0xF5, "cmc ",   SET_GENERAL | KIND_FLAG_CONTROL, 0, kFlagsCmc, false, 1, kFlagsRegister, 1, 0, 0},
    {0xF8, "clc ",   SET_GENERAL | KIND_FLAG_CONTROL, 0, kFlagsClc, false, 1, kFlagsRegister, 1, 0, 0},
    {0xF9, "stc ",   SET_GENERAL | KIND_FLAG_CONTROL, 0, kFlagsStc, false, 1, kFlagsRegister, 1, 0, 0},
    {0xFA, "cli ",   SET_GENERAL | KIND_FLAG_CONTROL, 0, kFlagsCli, false, 1, kFlagsRegister, 1, 0, 0},
    {0xFB, "sti ",   SET_GENERAL | KIND_FLAG_CONTROL, 0, kFlagsSti, false, 1, kFlagsRegister, 1, 0, 0},
    {0xFC, "cld ",   SET_GENERAL | KIND_FLAG_CONTROL, 0, kFlagsCld, false, 1, kFlagsRegister, 1, 0, 0},
    {0xFD, "std ",   SET_GENERAL | KIND_FLAG_CONTROL, 0, kFlagsStd, false, 1, kFlagsRegister, 1, 0, 0},
};
// clang-format on
constexpr auto kImplicitIndex = index_by_opcode(kImplicitInstructions);

// ---- String instructions -------------------------------------------------------------------

// Implicit operands of the string and block I/O instructions.
enum class StringOperand : uint8_t { DestinationIndex, SourceIndex, Accumulator, Port };

// One row covers both opcodes of a string instruction. Bit 0 of the opcode picks between the byte
// form and the operand-size form, so the index holds only the even opcode.
struct StringInstruction {
    uint8_t opcode;         // the byte form; the operand-size form is opcode + 1
    Mnemonic mnemonics[4];  // byte, word, dword, qword (empty: no qword form)
    uint32_t category;
    StringOperand operand1, operand2;
    // Applies to operand 1 alone. The compares mark it as read, because they change flags and not
    // their operands.
    uint32_t access1;
    // With zero here the handler leaves implicit_regs unwritten, rather than storing a register
    // class with no register.
    uint32_t implicit_bits;  // index registers changed, after REGCLASS_GENERAL
    FlagRow flag_row;
    bool compares;  // cmps, scas: a repeat prefix repeats while equal (F3) or unequal (F2)
};

// clang-format off
constexpr StringInstruction kStringInstructions[] = {
    {0x6C, {"insb ", "insw ", "insd ", {}}, SET_GENERAL | KIND_IO,
     StringOperand::DestinationIndex, StringOperand::Port, ACCESS_WRITE, 0, kFlagsIns, false},
    {0x6E, {"outsb ", "outsw ", "outsd ", {}}, SET_GENERAL | KIND_IO,
     StringOperand::Port, StringOperand::SourceIndex, ACCESS_READ, 0, kFlagsOuts, false},
    {0xA4, {"movsb ", "movsw ", "movsd ", "movsq "}, SET_GENERAL | KIND_STRING,
     StringOperand::DestinationIndex, StringOperand::SourceIndex, ACCESS_WRITE, REG6 | REG7,
     kFlagsMovs, false},
    {0xA6, {"cmpsb ", "cmpsw ", "cmpsd ", "cmpsq "}, SET_GENERAL | KIND_STRING,
     StringOperand::DestinationIndex, StringOperand::SourceIndex, ACCESS_READ, 0, kFlagsCmps,
     true},
    {0xAA, {"stosb ", "stosw ", "stosd ", "stosq "}, SET_GENERAL | KIND_STRING,
     StringOperand::DestinationIndex, StringOperand::Accumulator, ACCESS_WRITE, REG7, kFlagsStos,
     false},
    {0xAC, {"lodsb ", "lodsw ", "lodsd ", "lodsq "}, SET_GENERAL | KIND_STRING,
     StringOperand::Accumulator, StringOperand::SourceIndex, ACCESS_WRITE, REG6, kFlagsLods,
     false},
    {0xAE, {"scasb ", "scasw ", "scasd ", "scasq "}, SET_GENERAL | KIND_STRING,
     StringOperand::Accumulator, StringOperand::DestinationIndex, ACCESS_READ, REG7, kFlagsScas,
     true},
};
// clang-format on
constexpr auto kStringIndex = index_by_opcode(kStringInstructions);

// The two index operands become memory of the element's size, based on REG7 for the destination
// and REG6 for the source. Only the base is filled in, and no text is written.
void set_string_operand(OperandRecord& op, StringOperand which, uint32_t size) {
    switch (which) {
        case StringOperand::DestinationIndex:
        case StringOperand::SourceIndex:
            set_operand(op, OPERAND_MEMORY, size);
            op.memory.base = which == StringOperand::DestinationIndex ? REG7 : REG6;
            break;
        case StringOperand::Accumulator: set_operand(op, kAccumulator, size); break;
        // The port number sits in dx, so this operand is 16 bits wide whatever the size of the
        // element transferred.
        case StringOperand::Port: set_operand(op, kPortRegister, 16); break;
    }
}

// ---- Port input and output -----------------------------------------------------------------

// The accumulator of in and out: al in the byte forms, else eax or ax. Port I/O moves at most 32
// bits, so REX.W changes nothing.
void set_port_accumulator(const DecoderState& s, OperandRecord& op, bool byte_form) {
    // The byte form is tested first because it ignores the operand size altogether.
    if (byte_form) {
        set_register_operand(op, "al", kAccumulator, 8);
    } else if (s.operand_size >= 32) {
        set_register_operand(op, "eax", kAccumulator, 32);
    } else {
        set_register_operand(op, "ax", kAccumulator, 16);
    }
}

}  // namespace

void handle_conditional_jump(DecoderState& s) {
    // The low four opcode bits are the condition number: 74 selects entry 4. The remaining bits
    // only tell that this is a conditional jump.
    const Condition& condition = kConditions[opcode_byte(s) & 0xF];
    decode_relative_branch(s, condition.jump, condition.branch_kind, kConditionalShape);
}

// One handler per row: the row's shape is folded into its handler.
template <uint8_t Opcode>
void handle_relative_branch(DecoderState& s) {
    // The row is looked up during compilation, so the handler does no table search when it runs.
    constexpr const RelativeBranch& row = kRelativeBranches[kRelativeBranchIndex[Opcode]];
    // Stops the build when the index leads to a row of another opcode, so an instantiation cannot
    // silently decode with the wrong shape.
    static_assert(row.opcode == Opcode, "a relative branch handler needs a row");
    if constexpr (row.mnemonic_64.empty()) {
        decode_relative_branch(s, row.mnemonic, row.branch_kind, row.shape);
    } else {
        // The name follows the address size and not the operand size, because the address size
        // decides whether ecx or rcx is tested.
        bool wide = s.address_size == 64;
        decode_relative_branch(s, wide ? row.mnemonic_64 : row.mnemonic, row.branch_kind,
                               row.shape);
    }
}
// The template's body stands in this source file, so code elsewhere can link only to the opcodes
// instantiated here. A new row in kRelativeBranches needs its line in this list too.
template void handle_relative_branch<0xE0>(DecoderState& s);
template void handle_relative_branch<0xE1>(DecoderState& s);
template void handle_relative_branch<0xE2>(DecoderState& s);
template void handle_relative_branch<0xE3>(DecoderState& s);
template void handle_relative_branch<0xE8>(DecoderState& s);
template void handle_relative_branch<0xE9>(DecoderState& s);
template void handle_relative_branch<0xEB>(DecoderState& s);

// Fills the record entirely from the table row. The lookup does not test for a missing row, so the
// opcode map may send only opcodes listed in kImplicitInstructions here.
void handle_implicit_instruction(DecoderState& s) {
    const ImplicitInstruction& row = kImplicitInstructions[kImplicitIndex[opcode_byte(s)]];
    // Tested before anything is stored, so a rejected opcode leaves none of this row's data in the
    // record.
    if (row.invalid_in_64bit && s.is_64bit()) {
        handle_invalid_opcode(s);
        return;
    }
    InstructionRecord& r = *s.record;
    set_category(s, row.category);
    set_mnemonic(s, row.mnemonic);
    r.instruction.branch_kind = row.branch_kind;
    set_operand(r.operand1, row.kind1, row.size1);
    set_operand(r.operand2, row.kind2, row.size2);
    s.cursor += row.length;
    if (row.flag_row != kNoFlags) set_flag_effects(s, row.flag_row);
}

void handle_string(DecoderState& s) {
    uint8_t opcode = opcode_byte(s);
    // Clearing bit 0 leads both forms to one row: A4 and A5 both find the movs row at A4.
    const StringInstruction& row = kStringInstructions[kStringIndex[opcode & 0xFE]];
    PrefixRecord& p = s.record->prefixes;
    // A repeat prefix still waiting for a meaning is claimed here by the string instruction. A
    // prefix in any other state is left as it is.
    if (p.repne == PREFIX_PENDING) p.repne = PREFIX_IN_USE;
    if (p.rep == PREFIX_PENDING) p.rep = PREFIX_IN_USE;
    // Written in both cases, so that a value from elsewhere cannot mark a plain movs or stos as a
    // comparing repeat.
    s.repeat_compares = row.compares ? 1 : 0;

    // Width: 0 byte, 1 word, 2 dword, 3 qword.
    uint32_t width = 0;
    if (opcode & 1) {
        // ins and outs have no qword name, so at operand size 64 they fall through to the dword
        // form: 6D with REX.W is insd. A5 gives movsq at operand size 64, movsd at 32 and movsw at
        // 16.
        bool qword = s.operand_size == 64 && !row.mnemonics[3].empty();
        width = qword ? 3 : s.operand_size >= 32 ? 2 : 1;
    }
    // Turns the width index into bits: 8 << 0 = 8 for a byte, 8 << 3 = 64 for a qword.
    uint32_t size = 8u << width;
    InstructionRecord& r = *s.record;
    set_category(s, row.category);
    set_mnemonic(s, row.mnemonics[width]);
    set_string_operand(r.operand1, row.operand1, size);
    set_string_operand(r.operand2, row.operand2, size);
    r.operand1.access = row.access1;
    if (row.implicit_bits != 0) r.instruction.implicit_regs = REGCLASS_GENERAL | row.implicit_bits;
    advance_one_byte(s);
    set_flag_effects(s, row.flag_row);
}

void handle_push_pop_register(DecoderState& s) {
    uint8_t opcode = opcode_byte(s);
    // Bit 3 separates pop from push and the low three bits give the register: 53 is push with n =
    // 3, 5B is pop with n = 3.
    bool push = (opcode & 0x08) == 0;
    uint32_t n = opcode & 7;
    uint32_t size = 16;
    if (s.is_64bit()) {
        size = 64;
        // REX.B supplies the fourth bit of the register number, so 41 50 pushes register 8. It is
        // applied only in 64-bit mode, where REX prefixes exist.
        if (s.rex_b) n += 8;
    } else if (s.operand_size == 32) {
        size = 32;
    }
    set_category(s, SET_GENERAL | KIND_DATA_TRANSFER);
    set_mnemonic(s, either(push, "push ", "pop "));
    // The stack slot takes operand 1 for a push and operand 2 for a pop; the reference returned is
    // the opposite operand, which the next lines fill with the register.
    OperandRecord& value = place_stack_slot(s, push, size);
    set_general_register_text(value, size, n, false);
    set_operand(value, kGeneral | register_bit(n), size);
    s.record->instruction.implicit_regs = kStackPointerOperand;
    advance_one_byte(s);
}

// Bit 0 selects pop, and the bits from 3 up give the segment number: 1F has bit 0 set and 1F >> 3
// = 3, so it is pop ds. Whether the mode allows it is decided in push_pop_segment.
void handle_push_pop_segment(DecoderState& s) {
    uint8_t opcode = opcode_byte(s);
    push_pop_segment(s, (opcode & 1) == 0, opcode >> 3);  // 06 es, 0E cs, 16 ss, 1E ds
}

void handle_push_pop_all(DecoderState& s) {
    if (s.is_64bit()) {
        handle_invalid_opcode(s);
        return;
    }
    bool push = opcode_byte(s) == 0x60;
    bool dword = s.operand_size == 32;
    uint32_t size = dword ? 32 : 16;
    set_category(s, SET_GENERAL | KIND_DATA_TRANSFER);
    set_mnemonic(
        s, either(push, either(dword, "pushad ", "pusha "), either(dword, "popad ", "popa ")));
    OperandRecord& registers = place_stack_slot(s, push, size);
    // Eight register bits are set at once, because one operand record stands for all eight
    // registers moved. The size is that of a single register, not of the 128 or 256 bits
    // transferred.
    set_operand(registers, kGeneral | 0xFF, size);
    s.record->instruction.implicit_regs = kStackPointer;
    advance_one_byte(s);
}

void handle_push_pop_flags(DecoderState& s) {
    bool push = opcode_byte(s) == 0x9C;
    uint32_t size = s.is_64bit() ? 64 : s.operand_size == 32 ? 32 : 16;
    static constexpr Mnemonic kNames[2][3] = {{"popf ", "popfd ", "popfq "},
                                              {"pushf ", "pushfd ", "pushfq "}};
    // The first index is the bool itself, pop 0 and push 1; the second is 0, 1 or 2 for 16, 32 or
    // 64 bits. 9C at size 32 reads kNames[1][1], pushfd.
    const Mnemonic& mnemonic = kNames[push][size == 64 ? 2 : size == 32 ? 1 : 0];
    set_category(s, SET_GENERAL | KIND_FLAG_CONTROL);
    set_mnemonic(s, mnemonic);
    OperandRecord& flags = place_stack_slot(s, push, size);
    set_operand(flags, kFlagsRegister, size);
    s.record->instruction.implicit_regs = kStackPointer;
    advance_one_byte(s);
    set_flag_effects(s, kFlagsPushPopFlags);
}

void handle_push_immediate(DecoderState& s) {
    bool byte_form = opcode_byte(s) == 0x6A;
    // A 66 prefix gives a 2-byte immediate in 64-bit mode too: reading four bytes there would
    // put every later instruction of a sweep out of step.
    // The push writes as much as the operand size says, the byte form too.
    uint32_t push_size = s.operand_size == 16 ? 16 : s.is_64bit() ? 64 : 32;
    // A 64-bit push still encodes only four immediate bytes, so the encoded length and the size
    // pushed are tracked separately.
    uint32_t bytes = push_size == 16 ? 2 : 4;
    uint32_t value_size = push_size;  // the immediate operand takes the slot's size
    // Only the immediate shrinks; push_size stays. 6A FF at push size 32 reads one byte, records
    // an 8-bit value and extends it to 32 bits, FFFFFFFF.
    if (byte_form) {
        bytes = 1;
        value_size = 8;
    }
    set_category(s, SET_GENERAL | KIND_DATA_TRANSFER);
    set_mnemonic(s, "push ");
    if (!check_bytes_available(s, static_cast<int32_t>(1 + bytes))) return;
    OperandRecord& value = place_stack_slot(s, true, push_size);
    // The byte, and the dword of a 64-bit push, are sign-extended to the size pushed.
    bool extended = byte_form || push_size == 64;
    // Zero asks for no extension: a word pushed at size 16 or a dword at size 32 already fills its
    // slot.
    set_immediate(s, value, bytes, value_size, extended ? push_size : 0);
    s.record->instruction.implicit_regs = kStackPointerOperand;
    s.cursor += 1 + bytes;
}

// Decodes the direct far call and jump, 9A and EA, which carry offset and selector in the
// instruction. Neither encoding exists in 64-bit mode, so both are turned away there before the
// record is touched.
void handle_far_pointer(DecoderState& s) {
    if (s.is_64bit()) {
        handle_invalid_opcode(s);
        return;
    }
    bool call = opcode_byte(s) == 0x9A;
    InstructionRecord& r = *s.record;
    set_category(s, kControlTransfer);
    r.instruction.branch_kind = BRANCH_CALL;
    if (s.is_att()) {
        set_mnemonic(s, either(call, "lcall ", "ljmp "));
    } else {
        set_mnemonic(s, either(call, "call far ", "jmp far "));
    }
    uint32_t offset_bytes = s.operand_size == 32 ? 4 : 2;
    // One opcode byte, two selector bytes and the offset: 7 at operand size 32, 5 at 16.
    uint32_t length = 3 + offset_bytes;
    if (!check_bytes_available(s, static_cast<int32_t>(length))) return;
    // The offset comes first in the bytes, although the text shows the selector first. 9A 78 56 34
    // 12 08 00 gives offset 12345678 and selector 0008.
    uint32_t offset = offset_bytes == 4 ? read_u32(s, 1) : read_u16(s, 1);
    uint16_t selector = read_u16(s, 1 + offset_bytes);

    char* text = r.operand2.text;
    // The returned length is where the next piece of text goes; the selector, the separator and
    // the offset are appended in one buffer.
    int n = format_number(s, text, NumberFormat::Hex4, selector);
    const char* separator = s.is_att() ? " , $" : " : ";
    // Copied without a terminating zero, since the offset is written directly behind it.
    for (const char* c = separator; *c != '\0'; ++c) text[n++] = *c;
    format_number(s, text + n, NumberFormat::Hex8, offset);
    s.cursor += length;
    r.operand2.kind = kConstant;
    if (call) r.instruction.implicit_regs = kStackPointer;
}

void handle_return(DecoderState& s) {
    uint8_t opcode = opcode_byte(s);
    // Bit 3 marks the far forms and a clear bit 0 the forms with an immediate: C3 is near without
    // one, CA far with one.
    bool far = (opcode & 0x08) != 0;
    bool with_immediate = (opcode & 1) == 0;
    InstructionRecord& r = *s.record;
    set_category(s, kControlTransfer);
    r.instruction.branch_kind = BRANCH_RET;
    if (far) {
        set_mnemonic(s, either(s.is_att(), "lret ", "retf "));
    } else {
        set_mnemonic(s, either(with_immediate, "retn ", "ret "));
    }
    if (!with_immediate) {
        // The return address is popped, so the slot is placed as a pop's source, operand 2. The
        // operand reference returned is ignored, because the value goes to the instruction pointer
        // and not to a named operand.
        place_stack_slot(s, false, 32);
        r.instruction.implicit_regs = kStackPointer;
        advance_one_byte(s);
        return;
    }
    if (!check_bytes_available(s, 3)) return;
    // This is the number of bytes released from the stack after the return address is popped. It
    // is an unsigned count, hence no sign extension.
    set_immediate(s, r.operand1, 2, 16);
    r.operand1.access = ACCESS_READ;
    r.instruction.implicit_regs = kStackPointer;
    s.cursor += 3;
}

void handle_int_immediate(DecoderState& s) {
    set_category(s, kControlTransfer);
    set_mnemonic(s, "int ");
    // Opcode and vector byte. When the vector is missing, neither the operand nor the flag effects
    // are recorded.
    if (!check_bytes_available(s, 2)) return;
    set_immediate(s, s.record->operand1, 1, 8);
    s.cursor += 2;
    set_flag_effects(s, kFlagsInt);
}

void handle_enter(DecoderState& s) {
    InstructionRecord& r = *s.record;
    set_category(s, kControlTransfer);
    set_mnemonic(s, "enter ");
    if (!check_bytes_available(s, 4)) return;
    // The two immediates differ in width: the 16-bit frame size at offset 1 and the 8-bit nesting
    // level at offset 3, 4 bytes with the opcode. They are formatted directly, so this handler
    // does not set immediate_size.
    format_number(s, r.operand1.text, NumberFormat::Hex4, read_u16(s, 1));
    set_operand(r.operand1, kConstant, 16);
    format_number(s, r.operand2.text, NumberFormat::Hex2, read_u8(s, 3));
    set_operand(r.operand2, kConstant, 8);
    s.cursor += 4;
}

void handle_xlat(DecoderState& s) {
    InstructionRecord& r = *s.record;
    set_category(s, SET_GENERAL | KIND_MISC);
    set_mnemonic(s, either(s.address_size == 16, "xlatb ", "xlat "));
    set_operand(r.operand1, kAccumulator, 8);
    // The table base is recorded as a register, not as a memory operand. Its width is the address
    // size, because the register supplies an address and not data.
    set_operand(r.operand2, kGeneral | REG3, s.address_size);
    advance_one_byte(s);
}

// E4-E7 with an immediate port, EC-EF with the port in dx; bit 1 selects out, bit 0 the
// operand-size accumulator.
void handle_port_io(DecoderState& s) {
    uint8_t opcode = opcode_byte(s);
    bool out = (opcode & 2) != 0;
    bool byte_form = (opcode & 1) == 0;
    // Three independent bits describe all eight opcodes: EF has bits 0, 1 and 3 set and is out dx
    // with eax or ax, while E4 has none of them set and is in al with an immediate port.
    bool port_in_dx = (opcode & 0x08) != 0;
    InstructionRecord& r = *s.record;
    set_category(s, SET_GENERAL | KIND_IO);
    set_mnemonic(s, either(out, "out ", "in "));
    // The destination is operand 1, so the port and the accumulator change places between in and
    // out.
    OperandRecord& port = out ? r.operand1 : r.operand2;
    OperandRecord& accumulator = out ? r.operand2 : r.operand1;
    if (port_in_dx) {
        set_register_operand(port, "dx", kPortRegister, 16);
        advance_one_byte(s);
    } else {
        // Only the immediate form needs a second byte. If it is missing, the return comes before
        // either operand is filled.
        if (!check_bytes_available(s, 2)) return;
        set_immediate(s, port, 1, 8);
        s.cursor += 2;
    }
    // The port number in operand 1 of out is an input, although that position usually holds what
    // an instruction writes.
    if (out) port.access = ACCESS_READ;
    set_port_accumulator(s, accumulator, byte_form);
}

// Expects n from 0 to 5, the range of the name table. The cursor must stand on the last opcode
// byte, since the function advances by just one byte for the one-byte and two-byte forms alike.
void push_pop_segment(DecoderState& s, bool push, uint32_t n) {
    static constexpr const char* kNames[6] = {"es", "cs", "ss", "ds", "fs", "gs"};
    // es, cs, ss and ds have no push or pop in 64-bit mode; fs and gs use a 64-bit stack slot
    // there (16-bit with an operand-size prefix).
    bool fs_gs = n >= 4;
    if (s.is_64bit() && !fs_gs) {
        handle_invalid_opcode(s);
        return;
    }
    uint32_t slot = s.is_64bit() && s.operand_size != 16 ? 64 : 16;
    set_category(s, SET_GENERAL | KIND_DATA_TRANSFER);
    set_mnemonic(s, either(push, "push ", "pop "));
    OperandRecord& value = place_stack_slot(s, push, slot);
    // The register operand stays 16 bits wide even when the stack slot is 64, because a segment
    // register holds a 16-bit selector.
    set_register_operand(value, kNames[n], OPERAND_REGISTER | REGCLASS_SEGMENT | register_bit(n),
                         16);
    s.record->instruction.implicit_regs = kStackPointerOperand;
    advance_one_byte(s);
}

}  // namespace vorlane
