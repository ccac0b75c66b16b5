// The instruction row of the SIMD members of the 0F map and of the three-byte maps 0F 38 and
// 0F 3A, its makers, and the one walker that runs it.
//
// A row describes one opcode byte with four fixed variant slots, selected by the mandatory
// prefix in front of the escape: none, 66, F3 and F2. The walker tests only the filled slots,
// F2 before F3 before 66 (F3 before F2 where the row says so); the first prefix found selects
// its variant and becomes PREFIX_MANDATORY, and with none found the slot without prefix is
// taken, or the opcode is invalid when that slot is empty.
#pragma once

#include <array>

#include "../decoder.h"

namespace vorlane {

// The register class an operand names when its ModRM field names a register.
enum class SimdRegister : uint8_t {
    None,         // the instruction has no ModRM byte and no operands
    Xmm,          // xmm0-xmm15
    Mmx,          // mm0-mm7
    General,      // 32 bits, 64 with REX.W, whatever a 66 prefix did to the operand size
    OperandSize,  // a general register of the current operand size
    Byte,         // an 8-bit general register
};

// What the mod field of the ModRM byte allows.
enum class ModRule : uint8_t {
    Any,
    RegisterOnly,    // invalid with a memory operand
    MemoryOnly,      // invalid with a register operand
    RegisterChoice,  // another mnemonic for a register operand
};

// memory_size_code of the general-operand forms: 102, 103 or 104 by the operand size.
inline constexpr uint16_t kSizeByOperandSize = 0xFFFF;

struct SimdVariant {
    Mnemonic mnemonic;  // empty: the slot is empty
    uint32_t category = 0;
    uint16_t size_code = 0;  // memory_size_code of the r/m operand
    SimdRegister rm = SimdRegister::Xmm;
    SimdRegister reg = SimdRegister::Xmm;
    bool rm_first = false;           // E,G: the r/m operand is operand 1, the reg operand 2
    bool reg_decoded_first = false;  // the reg operand is decoded before the r/m operand
    bool imm8 = false;               // an 8-bit immediate after the ModRM operand, operand 3
    bool reads_first = false;        // operand 1 is read, not written
    ModRule mod = ModRule::Any;
    Mnemonic mnemonic_w;         // with REX.W, where it differs
    uint16_t size_code_w = 0;    // with REX.W, where it differs
    Mnemonic register_mnemonic;  // ModRule::RegisterChoice, mod = 3
};

struct SimdRow {
    uint8_t opcode;
    SimdVariant none, p66, f3, f2;
    bool f3_before_f2 = false;
};

// ---- Variant makers ---------------------------------------------------------------------------

// G,E: operand 1 from the reg field, operand 2 from the r/m field, both of class `cls`.
constexpr SimdVariant same_class(SimdRegister cls, Mnemonic mnemonic, uint32_t category,
                                 uint16_t size_code) {
    SimdVariant v;
    v.mnemonic = mnemonic;
    v.category = category;
    v.size_code = size_code;
    v.rm = cls;
    v.reg = cls;
    return v;
}
constexpr SimdVariant xmm(Mnemonic mnemonic, uint32_t category, uint16_t size_code) {
    return same_class(SimdRegister::Xmm, mnemonic, category, size_code);
}
constexpr SimdVariant mmx(Mnemonic mnemonic, uint32_t category, uint16_t size_code) {
    return same_class(SimdRegister::Mmx, mnemonic, category, size_code);
}

// G,E with the two operands in different classes.
constexpr SimdVariant mixed(Mnemonic mnemonic, uint32_t category, uint16_t size_code,
                            SimdRegister rm, SimdRegister reg) {
    SimdVariant v = xmm(mnemonic, category, size_code);
    v.rm = rm;
    v.reg = reg;
    return v;
}

// E,G: the r/m operand becomes operand 1 (a store).
constexpr SimdVariant stored(SimdVariant v) {
    v.rm_first = true;
    return v;
}
constexpr SimdVariant xmm_store(Mnemonic mnemonic, uint32_t category, uint16_t size_code) {
    return stored(xmm(mnemonic, category, size_code));
}
constexpr SimdVariant mmx_store(Mnemonic mnemonic, uint32_t category, uint16_t size_code) {
    return stored(mmx(mnemonic, category, size_code));
}

constexpr SimdVariant with_imm8(SimdVariant v) {
    v.imm8 = true;
    return v;
}
constexpr SimdVariant reading_first(SimdVariant v) {
    v.reads_first = true;
    return v;
}
constexpr SimdVariant reg_decoded_first(SimdVariant v) {
    v.reg_decoded_first = true;
    return v;
}
constexpr SimdVariant only(ModRule rule, SimdVariant v) {
    v.mod = rule;
    return v;
}
// The memory size with REX.W, and the mnemonic where it changes too (movd / movq).
constexpr SimdVariant widened(SimdVariant v, uint16_t size_code_w, Mnemonic mnemonic_w = {}) {
    v.mnemonic_w = mnemonic_w;
    v.size_code_w = size_code_w;
    return v;
}
// mod = 3 gives `register_mnemonic`, a memory operand the variant's own.
constexpr SimdVariant register_choice(SimdVariant v, Mnemonic register_mnemonic) {
    v.mod = ModRule::RegisterChoice;
    v.register_mnemonic = register_mnemonic;
    return v;
}
constexpr SimdVariant no_operands(Mnemonic mnemonic, uint32_t category) {
    SimdVariant v = xmm(mnemonic, category, 0);
    v.rm = v.reg = SimdRegister::None;
    return v;
}

// ---- Row makers -------------------------------------------------------------------------------

// The MMX / SSE2 integer pairs: no prefix the MMX form (code 104), 66 the XMM form (code 108).
constexpr SimdRow integer_pair(uint8_t opcode, Mnemonic mnemonic, uint32_t category,
                               bool reads_first = false) {
    SimdRow row{opcode, mmx(mnemonic, category, 104), xmm(mnemonic, category, 108), {}, {}};
    row.none.reads_first = row.p66.reads_first = reads_first;
    return row;
}

// The same pair with a trailing immediate (palignr).
constexpr SimdRow integer_pair_imm8(uint8_t opcode, Mnemonic mnemonic, uint32_t category) {
    SimdRow row = integer_pair(opcode, mnemonic, category);
    row.none.imm8 = row.p66.imm8 = true;
    return row;
}

// The four-way floating-point members: F2 sd (code 104), F3 ss (103), 66 pd (108), none ps
// (108). The double-precision forms are SSE2; the single-precision ones `single_set`.
constexpr SimdRow scalar_packed(uint8_t opcode, Mnemonic sd, Mnemonic ss, Mnemonic pd, Mnemonic ps,
                                uint32_t kind, uint32_t single_set = SET_SSE) {
    return {opcode, xmm(ps, single_set | kind, 108), xmm(pd, SET_SSE2 | kind, 108),
            xmm(ss, single_set | kind, 103), xmm(sd, SET_SSE2 | kind, 104)};
}

// The two packed forms: 66 pd and none ps, both code 108.
constexpr SimdRow packed_pair(uint8_t opcode, Mnemonic pd, uint32_t pd_category, Mnemonic ps,
                              uint32_t ps_category) {
    return {opcode, xmm(ps, ps_category, 108), xmm(pd, pd_category, 108), {}, {}};
}

// A member that exists only with 66: the XMM form, code 108.
constexpr SimdRow only_66(uint8_t opcode, Mnemonic mnemonic, uint32_t category) {
    return {opcode, {}, xmm(mnemonic, category, 108), {}, {}};
}

constexpr SimdRow only_66(uint8_t opcode, SimdVariant variant) {
    return {opcode, {}, variant, {}, {}};
}

// ---- Compile-time checks and the map built from the rows --------------------------------------

// Rows stand in ascending opcode order, so that no opcode and prefix is claimed twice.
template <size_t N>
constexpr bool in_opcode_order(const SimdRow (&rows)[N]) {
    for (size_t i = 1; i < N; ++i) {
        if (rows[i - 1].opcode >= rows[i].opcode) return false;
    }
    return true;
}

// Every row fills at least one slot, and a register-choice variant names its register form.
template <size_t N>
constexpr bool rows_complete(const SimdRow (&rows)[N]) {
    for (const SimdRow& row : rows) {
        const SimdVariant* slots[4] = {&row.none, &row.p66, &row.f3, &row.f2};
        bool any = false;
        for (const SimdVariant* v : slots) {
            if (v->mnemonic.empty()) continue;
            any = true;
            if (v->mod == ModRule::RegisterChoice && v->register_mnemonic.empty()) return false;
        }
        if (!any) return false;
    }
    return true;
}

// Decodes the instruction of `row` for the prefixes seen (the cursor on its last opcode byte).
void run_simd_row(DecoderState& s, const SimdRow& row);

// The handler of every opcode of the table `Rows`: runs the opcode's row, or reports an opcode
// without a row as invalid.
template <const auto& Rows>
void handle_row(DecoderState& s) {
    static_assert(in_opcode_order(Rows), "rows stand in opcode order, no opcode claimed twice");
    static_assert(rows_complete(Rows), "every row has a variant");
    static constexpr std::array<uint8_t, 256> kIndex = index_by_opcode(Rows);
    uint8_t index = kIndex[opcode_byte(s)];
    if (index == kNoRow) {
        handle_invalid_opcode(s);
        return;
    }
    run_simd_row(s, Rows[index]);
}

// A 256-entry map built from the table `Rows`: every opcode with a row leads to its handler,
// every other one to the invalid-opcode handler.
template <const auto& Rows>
constexpr std::array<OpcodeHandler, 256> map_from_rows() {
    std::array<OpcodeHandler, 256> map{};
    map.fill(handle_invalid_opcode);
    for (const SimdRow& row : Rows) map[row.opcode] = handle_row<Rows>;
    return map;
}

}  // namespace vorlane
