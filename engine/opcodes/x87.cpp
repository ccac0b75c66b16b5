// x87 floating-point escapes D8-DF. Each escape has one table of memory forms (by the ModRM reg
// field) and one of register forms (by the whole ModRM byte C0-FF); one walker fills the record
// from the row it finds. A row without a mnemonic is a reserved encoding.
#include <array>

#include "handlers.h"

namespace vorlane {

namespace {

// Where the operands come from.
enum class Pattern : uint8_t {
    Reserved,
    Load,      // stack top (implicit) , memory
    Store,     // memory , stack top (implicit)
    Pair,      // st(0) , st(i)
    Reversed,  // st(i) , st(0)
    Top,       // stack top (implicit) only
    Constant,  // stack top (implicit) , an implied constant (no text)
    None,
};

// Access marks that differ from the defaults (operand 1 written, operand 2 read).
enum : uint8_t { kDefaultAccess = 0, kOp1Read = 1, kOp2Written = 2 };

// The operand that a memory form fills next to its memory operand.
enum class Implicit : uint8_t { StackTop, StateImage, StatusWord };

// One table entry. The default pattern is Reserved, so an empty `{}` row or a slot no row fills is
// refused by decode_escape, which tests the pattern and not the mnemonic. Instructions without
// recorded operands must therefore say Pattern::None, as fnop does.
struct X87Form {
    Mnemonic mnemonic;
    Pattern pattern = Pattern::Reserved;
    uint8_t memory_size = 0;  // MEMSIZE_* of a memory form, counted for operand 1
    uint16_t kind = 0;        // KIND_*, always with SET_FPU
    // Bits that may be combined, as fcomp3 does with kOp1Read | kOp2Written. A clear bit leaves
    // the operand's access mark as it was.
    uint8_t marks = kDefaultAccess;
    // Read for memory forms only; the register patterns that need the implicit stack top name it
    // themselves.
    Implicit implicit = Implicit::StackTop;
};

// Register forms given as byte ranges, the way the opcode tables group them.
struct RegisterRow {
    // Both ends are inclusive and are whole ModRM bytes, so neither may be below 0xC0.
    uint8_t first;
    uint8_t last;
    X87Form form;
};

struct EscapeTable {
    // The position in the list is the reg field, so a reserved encoding needs an empty `{}` to
    // keep the later rows in place.
    X87Form memory[8];
    std::array<X87Form, 64> registers;  // ModRM byte - 0xC0
};

// Spreads the ranges over 64 slots at compile time. Slots that no range covers stay
// value-initialized and so reserved, and where ranges overlap the later row wins. A byte below
// 0xC0 would index outside the array, which stops the constant evaluation of the tables.
template <size_t Count>
constexpr std::array<X87Form, 64> register_forms(const RegisterRow (&rows)[Count]) {
    std::array<X87Form, 64> out{};
    for (const RegisterRow& row : rows) {
        // The counter is wider than the uint8_t bounds on purpose: a uint8_t would wrap from 0xFF
        // to 0, and a range ending at 0xFF would never finish.
        for (uint32_t byte = row.first; byte <= row.last; ++byte) out[byte - 0xC0] = row.form;
    }
    return out;
}

// One-letter names keep the table rows on one line each. L and S belong in memory rows, the others
// in register rows, because each fill function handles just its own patterns.
constexpr Pattern L = Pattern::Load;
constexpr Pattern S = Pattern::Store;
constexpr Pattern P = Pattern::Pair;
constexpr Pattern R = Pattern::Reversed;
constexpr Pattern T = Pattern::Top;
constexpr Pattern K = Pattern::Constant;
constexpr Pattern NONE = Pattern::None;

// Instruction kinds for the rows; describe adds SET_FPU, so it is not repeated here.
constexpr uint16_t DT = KIND_DATA_TRANSFER;
constexpr uint16_t AR = KIND_ARITHMETIC;
constexpr uint16_t CMP = KIND_COMPARISON;
constexpr uint16_t LOG = KIND_FPU_LOGARITHMIC;
constexpr uint16_t TRIG = KIND_FPU_TRIGONOMETRIC;
constexpr uint16_t LEG = KIND_FPU_LEGACY;
constexpr uint16_t CONST = KIND_FPU_LOAD_CONSTANT;
constexpr uint16_t CTL = KIND_FPU_CONTROL;

// Memory size codes as operand 1 would carry them. Rows with L keep the same plain code, since
// fill_memory_operands shifts it to operand 2.
constexpr uint8_t W = MEMSIZE_WORD;
constexpr uint8_t D = MEMSIZE_DWORD;
constexpr uint8_t Q = MEMSIZE_QWORD;
// For memory operands whose size is not one of the plain widths: the environment, the saved state
// and packed decimals.
constexpr uint8_t NS = MEMSIZE_NONE;
constexpr uint8_t TB = MEMSIZE_TBYTE;

// clang-format off
constexpr RegisterRow kD8Registers[] = {
    {0xC0, 0xC7, {"fadd ", P, 0, AR}},
    {0xC8, 0xCF, {"fmul ", P, 0, AR}},
    {0xD0, 0xD7, {"fcom ", P, 0, CMP, kOp1Read}},
    {0xD8, 0xDF, {"fcomp ", P, 0, CMP, kOp1Read}},
    {0xE0, 0xE7, {"fsub ", P, 0, AR}},
    {0xE8, 0xEF, {"fsubr ", P, 0, AR}},
    {0xF0, 0xF7, {"fdiv ", P, 0, AR}},
    {0xF8, 0xFF, {"fdivr ", P, 0, AR}},
};
// Both halves follow the same order: the register byte E3 has reg field (E3 >> 3) & 7 = 4, which
// is fsub in the memory list too.
constexpr EscapeTable kD8 = {
    {
        {"fadd ", L, D, AR}, {"fmul ", L, D, AR},
        {"fcom ", L, D, CMP, kOp1Read}, {"fcomp ", L, D, CMP, kOp1Read},
        {"fsub ", L, D, AR}, {"fsubr ", L, D, AR},
        {"fdiv ", L, D, AR}, {"fdivr ", L, D, AR},
    },
    register_forms(kD8Registers),
};

// The gaps D1-D7, E2, E3, E6, E7 and EF have no row and so decode as reserved.
constexpr RegisterRow kD9Registers[] = {
    {0xC0, 0xC7, {"fld ", P, 0, DT}},
    {0xC8, 0xCF, {"fxch ", P, 0, DT, kOp2Written}},
    {0xD0, 0xD0, {"fnop ", NONE, 0, CTL}},
    {0xD8, 0xDF, {"fstp1 ", P, 0, DT}},
    {0xE0, 0xE0, {"fchs ", T, 0, AR}},
    {0xE1, 0xE1, {"fabs ", T, 0, AR}},
    {0xE4, 0xE4, {"ftst ", NONE, 0, CMP}},
    {0xE5, 0xE5, {"fxam ", NONE, 0, CMP}},
    {0xE8, 0xE8, {"fld1 ", K, 0, CONST}},
    {0xE9, 0xE9, {"fldl2t ", K, 0, CONST}},
    {0xEA, 0xEA, {"fldl2e ", K, 0, CONST}},
    {0xEB, 0xEB, {"fldpi ", K, 0, CONST}},
    {0xEC, 0xEC, {"fldlg2 ", K, 0, CONST}},
    {0xED, 0xED, {"fldln2 ", K, 0, CONST}},
    {0xEE, 0xEE, {"fldz ", K, 0, CONST}},
    {0xF0, 0xF0, {"f2xm1 ", T, 0, LOG}},
    {0xF1, 0xF1, {"fyl2x ", T, 0, LOG}},
    {0xF2, 0xF2, {"fptan ", T, 0, TRIG}},
    {0xF3, 0xF3, {"fpatan ", T, 0, TRIG}},
    {0xF4, 0xF4, {"fxtract ", T, 0, AR}},
    {0xF5, 0xF5, {"fprem1 ", T, 0, AR}},
    {0xF6, 0xF6, {"fdecstp ", NONE, 0, CTL}},
    {0xF7, 0xF7, {"fincstp ", NONE, 0, CTL}},
    {0xF8, 0xF8, {"fprem ", T, 0, AR}},
    {0xF9, 0xF9, {"fyl2xp1 ", T, 0, LOG}},
    {0xFA, 0xFA, {"fsqrt ", T, 0, AR}},
    {0xFB, 0xFB, {"fsincos ", T, 0, TRIG}},
    {0xFC, 0xFC, {"frndint ", T, 0, AR}},
    {0xFD, 0xFD, {"fscale ", T, 0, LOG}},
    {0xFE, 0xFE, {"fsin ", T, 0, TRIG}},
    {0xFF, 0xFF, {"fcos ", T, 0, TRIG}},
};
// Reg field 1 is reserved, hence the empty second entry.
constexpr EscapeTable kD9 = {
    {
        {"fld ", L, D, DT}, {},
        {"fst ", S, D, DT}, {"fstp ", S, D, DT},
        {"fldenv ", L, NS, CTL}, {"fldcw ", L, W, CTL},
        {"fstenv ", S, NS, CTL}, {"fstcw ", S, W, CTL},
    },
    register_forms(kD9Registers),
};

// Above DF just E9 is defined; it lands in slot E9 - C0 = 41, and its neighbours stay reserved.
constexpr RegisterRow kDARegisters[] = {
    {0xC0, 0xC7, {"fcmovb ", P, 0, DT}},
    {0xC8, 0xCF, {"fcmove ", P, 0, DT, kOp2Written}},
    {0xD0, 0xD7, {"fcmovbe ", P, 0, DT}},
    {0xD8, 0xDF, {"fcmovu ", P, 0, DT, kOp2Written}},
    {0xE9, 0xE9, {"fucompp ", T, 0, CMP, kOp1Read}},
};
constexpr EscapeTable kDA = {
    {
        {"fiadd ", L, D, AR}, {"fimul ", L, D, AR},
        {"ficom ", L, D, CMP, kOp1Read}, {"ficomp ", L, D, CMP, kOp1Read},
        {"fisub ", L, D, AR}, {"fisubr ", L, D, AR},
        {"fidiv ", L, D, AR}, {"fidivr ", L, D, AR},
    },
    register_forms(kDARegisters),
};

// E6, E7 and F8-FF are left reserved.
constexpr RegisterRow kDBRegisters[] = {
    {0xC0, 0xC7, {"fcmovnb ", P, 0, DT}},
    {0xC8, 0xCF, {"fcmovne ", P, 0, DT, kOp2Written}},
    {0xD0, 0xD7, {"fcmovnbe ", P, 0, DT}},
    {0xD8, 0xDF, {"fcmovnu ", P, 0, DT, kOp2Written}},
    {0xE0, 0xE0, {"feni ", NONE, 0, LEG}},
    {0xE1, 0xE1, {"fdisi ", NONE, 0, LEG}},
    {0xE2, 0xE2, {"fclex ", NONE, 0, CTL}},
    {0xE3, 0xE3, {"finit ", NONE, 0, CTL}},
    {0xE4, 0xE4, {"fsetpm ", NONE, 0, LEG}},
    {0xE5, 0xE5, {"frstpm ", NONE, 0, LEG}},
    {0xE8, 0xEF, {"fucomi ", P, 0, CMP, kOp1Read}},
    {0xF0, 0xF7, {"fcomi ", P, 0, CMP, kOp1Read}},
};
// Reg fields 4 and 6 are reserved, while 5 and 7 move the 80-bit format.
constexpr EscapeTable kDB = {
    {
        {"fild ", L, D, DT}, {"fisttp ", S, D, DT},
        {"fist ", S, D, DT}, {"fistp ", S, D, DT},
        {}, {"fld ", L, TB, DT},
        {}, {"fstp ", S, TB, DT},
    },
    register_forms(kDBRegisters),
};

// With st(i) as the destination the reverse and plain names swap against D8.
constexpr RegisterRow kDCRegisters[] = {
    {0xC0, 0xC7, {"fadd ", R, 0, AR}},
    {0xC8, 0xCF, {"fmul ", R, 0, AR}},
    {0xD0, 0xD7, {"fcom2 ", P, 0, CMP, kOp1Read}},
    {0xD8, 0xDF, {"fcomp3 ", P, 0, CMP, kOp1Read | kOp2Written}},
    {0xE0, 0xE7, {"fsubr ", R, 0, AR}},
    {0xE8, 0xEF, {"fsub ", R, 0, AR}},
    {0xF0, 0xF7, {"fdivr ", R, 0, AR}},
    {0xF8, 0xFF, {"fdiv ", R, 0, AR}},
};
// The memory forms keep the D8 names and order with 64-bit operands; the swap of the reverse names
// concerns the register forms alone.
constexpr EscapeTable kDC = {
    {
        {"fadd ", L, Q, AR}, {"fmul ", L, Q, AR},
        {"fcom ", L, Q, CMP, kOp1Read}, {"fcomp ", L, Q, CMP, kOp1Read},
        {"fsub ", L, Q, AR}, {"fsubr ", L, Q, AR},
        {"fdiv ", L, Q, AR}, {"fdivr ", L, Q, AR},
    },
    register_forms(kDCRegisters),
};

constexpr RegisterRow kDDRegisters[] = {
    {0xC0, 0xC7, {"ffree ", P, 0, CTL}},
    {0xC8, 0xCF, {"fxch4 ", P, 0, DT, kOp2Written}},
    {0xD0, 0xD7, {"fst ", P, 0, DT}},
    {0xD8, 0xDF, {"fstp ", P, 0, DT, kOp2Written}},
    {0xE0, 0xE7, {"fucom ", P, 0, CMP}},
    {0xE8, 0xEF, {"fucomp ", P, 0, CMP, kOp2Written}},
};
// frstor and fsave name StateImage so that their implicit operand gets the size of the whole
// image, 864 bits or 108 bytes, instead of one 80-bit register.
constexpr EscapeTable kDD = {
    {
        {"fld ", L, Q, DT}, {"fisttp ", S, Q, DT},
        {"fst ", S, Q, DT}, {"fstp ", S, Q, DT},
        {"frstor ", L, NS, CTL, kDefaultAccess, Implicit::StateImage}, {},
        {"fsave ", S, NS, CTL, kDefaultAccess, Implicit::StateImage},
        {"fstsw ", S, W, CTL, kDefaultAccess, Implicit::StatusWord},
    },
    register_forms(kDDRegisters),
};

// D9 is the one defined byte of the group D8-DF, so it has a range of its own.
constexpr RegisterRow kDERegisters[] = {
    {0xC0, 0xC7, {"faddp ", R, 0, AR}},
    {0xC8, 0xCF, {"fmulp ", R, 0, AR}},
    {0xD0, 0xD7, {"fcomp5 ", P, 0, CMP}},
    {0xD9, 0xD9, {"fcompp ", NONE, 0, CMP}},
    {0xE0, 0xE7, {"fsubrp ", R, 0, AR}},
    {0xE8, 0xEF, {"fsubp ", R, 0, AR}},
    {0xF0, 0xF7, {"fdivrp ", R, 0, AR}},
    {0xF8, 0xFF, {"fdivp ", R, 0, AR}},
};
constexpr EscapeTable kDE = {
    {
        {"fiadd ", L, W, AR}, {"fimul ", L, W, AR},
        {"ficom ", L, W, CMP}, {"ficomp ", L, W, CMP},
        {"fisub ", L, W, AR}, {"fisubr ", L, W, AR},
        {"fidiv ", L, W, AR}, {"fidivr ", L, W, AR},
    },
    register_forms(kDERegisters),
};

constexpr RegisterRow kDFRegisters[] = {
    {0xC0, 0xC7, {"ffreep ", P, 0, CTL}},
    {0xC8, 0xCF, {"fxch7 ", P, 0, DT, kOp2Written}},
    {0xD0, 0xD7, {"fstp8 ", P, 0, DT}},
    {0xD8, 0xDF, {"fstp9 ", P, 0, DT, kOp2Written}},
    {0xE0, 0xE0, {"fstsw ", NONE, 0, CTL}},
    {0xE8, 0xEF, {"fucomip ", P, 0, CMP, kOp1Read}},
    {0xF0, 0xF7, {"fcomip ", P, 0, CMP, kOp1Read}},
};
// The 16-bit integer forms come first; the 64-bit ones sit at reg fields 5 and 7, next to the
// packed decimal forms.
constexpr EscapeTable kDF = {
    {
        {"fild ", L, W, DT}, {"fisttp ", S, W, DT},
        {"fist ", S, W, DT}, {"fistp ", S, W, DT},
        {"fbld ", L, NS, DT}, {"fild ", L, Q, DT},
        {"fbstp ", S, NS, DT}, {"fistp ", S, Q, DT},
    },
    register_forms(kDFRegisters),
};

constexpr const char* kStackNames[8] = {"st(0)", "st(1)", "st(2)", "st(3)",
                                        "st(4)", "st(5)", "st(6)", "st(7)"};
constexpr const char* kStackNamesNasm[8] = {"st0", "st1", "st2", "st3", "st4", "st5", "st6", "st7"};
// clang-format on

constexpr uint32_t kStackRegister = OPERAND_REGISTER | REGCLASS_FPU;

struct ImplicitOperand {
    uint32_t kind;
    // In bits.
    uint32_t size;
};

// Indexed by Implicit: the stack top, the stack top standing for the whole saved state image,
// and the status word.
constexpr ImplicitOperand kImplicitOperands[3] = {
    {kStackRegister | REG0, 80},
    {kStackRegister | REG0, 864},
    {kStackRegister, 16},
};

// Sets kind and size but no text, so the operand is recorded without being named. The enum value
// is the array index, so Implicit and kImplicitOperands must keep the same order.
void set_implicit(OperandRecord& op, Implicit implicit) {
    const ImplicitOperand& source = kImplicitOperands[static_cast<uint32_t>(implicit)];
    op.kind = source.kind;
    op.size = source.size;
}

// Names the register in the chosen syntax: n = 3 gives "st3" for NASM and "st(3)" otherwise. n
// must be 0 to 7, as it indexes the name tables.
void set_stack_register(const DecoderState& s, OperandRecord& op, uint32_t n) {
    set_text(op, (s.syntax == SYNTAX_NASM ? kStackNamesNasm : kStackNames)[n]);
    op.kind = kStackRegister | register_bit(n);
    op.size = 80;
}

// Fills operands by pattern; n is the low three bits of the ModRM byte. Access marks are left to
// describe.
void fill_register_operands(DecoderState& s, const X87Form& form, uint32_t n) {
    InstructionRecord& r = *s.record;
    switch (form.pattern) {
        case Pattern::Pair:
            set_stack_register(s, r.operand1, 0);
            set_stack_register(s, r.operand2, n);
            break;
        case Pattern::Reversed:
            set_stack_register(s, r.operand1, n);
            set_stack_register(s, r.operand2, 0);
            break;
        case Pattern::Top: set_implicit(r.operand1, Implicit::StackTop); break;
        case Pattern::Constant:
            set_implicit(r.operand1, Implicit::StackTop);
            r.operand2.kind = OPERAND_CONSTANT | CONSTANT_ABSOLUTE;
            r.operand2.size = 80;
            break;
        // Pattern::None leaves both operands untouched. Reserved rows are turned away by the
        // caller.
        default: break;
    }
}

// Memory takes operand 1 for a store and operand 2 for a load, and the implicit operand takes the
// other place. For D9 with reg field 0, fld, the size code becomes MEMSIZE_DWORD +
// MEMSIZE_SECOND_OPERAND and the address goes into operand 2.
void fill_memory_operands(DecoderState& s, const X87Form& form) {
    InstructionRecord& r = *s.record;
    bool memory_first = form.pattern == Pattern::Store;
    s.memory_size_code = form.memory_size + (memory_first ? 0 : MEMSIZE_SECOND_OPERAND);
    decode_rm_operand(s, memory_first ? r.operand1 : r.operand2);
    set_implicit(memory_first ? r.operand2 : r.operand1, form.implicit);
}

// A reserved memory form still spans its address bytes; they are counted on a scratch operand
// that never reaches the record.
void skip_reserved_address(DecoderState& s) {
    OperandRecord scratch{};
    decode_rm_operand(s, scratch);
    // The scratch operand dies with this call, so no pointer to it may stay in the state.
    s.rip_operand = nullptr;
}

// Writes what does not depend on the operand pattern, for register and memory forms alike.
void describe(DecoderState& s, const X87Form& form) {
    set_category(s, SET_FPU | form.kind);
    set_mnemonic(s, form.mnemonic);
    if (form.marks & kOp1Read) s.record->operand1.access = ACCESS_READ;
    if (form.marks & kOp2Written) s.record->operand2.access = ACCESS_WRITE;
}

// Picks the row by the ModRM byte, fills the record from it and steps over the encoding. D8 E3
// takes register slot E3 - C0 = 35, fsub, with st(0) and st(3) as operands.
void decode_escape(DecoderState& s, const EscapeTable& table) {
    // Register forms never run decode_rm_operand, so a length left from earlier would otherwise
    // still be there when advance_past_modrm runs.
    s.modrm_extra_length = 0;
    // The escape and its ModRM byte must both be there before the byte is read; otherwise no
    // operand or mnemonic is filled in.
    if (!check_bytes_available(s, 2)) return;
    uint8_t modrm = read_u8(s, 1);
    // From C0 up the mod field is 3, so the byte names a register form and has no address bytes.
    if (modrm >= 0xC0) {
        const X87Form& form = table.registers[modrm - 0xC0];
        if (form.pattern == Pattern::Reserved) {
            handle_invalid_opcode(s);
        } else {
            fill_register_operands(s, form, modrm & 7);
            describe(s, form);
        }
    } else {
        // For example 2D gives (2D >> 3) & 7 = 5, which under D9 is fldcw with a 16-bit operand.
        s.modrm_reg = (modrm >> 3) & 7;
        const X87Form& form = table.memory[s.modrm_reg];
        if (form.pattern == Pattern::Reserved) {
            // The address is measured before the refusal, so that its length is known to the step
            // at the end.
            skip_reserved_address(s);
            handle_invalid_opcode(s);
        } else {
            fill_memory_operands(s, form);
            describe(s, form);
        }
    }
    // Shared by every branch, the reserved encodings included.
    advance_past_modrm(s);
}

}  // namespace

// An opcode handler takes the state alone, so each escape byte has a function that binds its
// table. DC C1 thus reaches slot 1 of kDC and gives fadd with st(1) first and st(0) second.
void handle_x87_d8(DecoderState& s) { decode_escape(s, kD8); }
void handle_x87_d9(DecoderState& s) { decode_escape(s, kD9); }
void handle_x87_da(DecoderState& s) { decode_escape(s, kDA); }
void handle_x87_db(DecoderState& s) { decode_escape(s, kDB); }
void handle_x87_dc(DecoderState& s) { decode_escape(s, kDC); }
void handle_x87_dd(DecoderState& s) { decode_escape(s, kDD); }
void handle_x87_de(DecoderState& s) { decode_escape(s, kDE); }
void handle_x87_df(DecoderState& s) { decode_escape(s, kDF); }

}  // namespace vorlane
