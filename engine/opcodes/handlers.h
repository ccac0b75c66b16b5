// Opcode handlers of every family, as the four opcode maps list them.
#pragma once

#include "../decoder.h"
#include "../forms.h"

namespace vorlane {

// Prefixes, REX and escapes.
void handle_prefix_lock(DecoderState& s);
void handle_prefix_repne(DecoderState& s);
void handle_prefix_rep(DecoderState& s);
void handle_prefix_es(DecoderState& s);
void handle_prefix_cs(DecoderState& s);
void handle_prefix_ss(DecoderState& s);
void handle_prefix_ds(DecoderState& s);
void handle_prefix_fs(DecoderState& s);
void handle_prefix_gs(DecoderState& s);
void handle_prefix_operand_size(DecoderState& s);
void handle_prefix_address_size(DecoderState& s);
void handle_rex(DecoderState& s);
void handle_escape_0f(DecoderState& s);
void handle_escape_0f38(DecoderState& s);
void handle_escape_0f3a(DecoderState& s);

// One-byte arithmetic, logic and data movement.
// The operand-form instructions 00-3D (ALU blocks), 62, 84-8E, A8, A9, B0-B7, C4, C5 have one
// handler per opcode, handle_operand_form<opcode> (operations.h).
void handle_arpl_movsxd(DecoderState& s);
// inc and dec with an opcode register (40-4F outside 64-bit mode; reached through handle_rex).
void handle_inc_dec_register(DecoderState& s);
void handle_imul_immediate(DecoderState& s);
void handle_nop_pause_xchg(DecoderState& s);
void handle_xchg_accumulator(DecoderState& s);
void handle_sign_extend_accumulator(DecoderState& s);
void handle_mov_offset(DecoderState& s);
void handle_mov_register_immediate(DecoderState& s);

// One-byte stack, control transfer, strings and miscellany.
void handle_conditional_jump(DecoderState& s);      // 70-7F
void handle_implicit_instruction(DecoderState& s);  // operands implicit or none
void handle_string(DecoderState& s);                // 6C-6F, A4-A7, AA-AF
void handle_push_pop_register(DecoderState& s);     // 50-5F
void handle_push_pop_segment(DecoderState& s);      // 06 07 0E 16 17 1E 1F
void handle_push_pop_all(DecoderState& s);          // 60 61
void handle_push_pop_flags(DecoderState& s);        // 9C 9D
void handle_push_immediate(DecoderState& s);        // 68 6A
void handle_far_pointer(DecoderState& s);           // 9A EA
void handle_return(DecoderState& s);                // C2 C3 CA CB
void handle_int_immediate(DecoderState& s);         // CD
void handle_enter(DecoderState& s);                 // C8
void handle_xlat(DecoderState& s);                  // D7
void handle_port_io(DecoderState& s);               // E4-E7 EC-EF
// E0-E3 loops and jecxz, E8 call, E9 and EB jmp: one handler per opcode.
template <uint8_t Opcode>
void handle_relative_branch(DecoderState& s);

// One-byte opcode groups.
void handle_group_80(DecoderState& s);
void handle_group_81(DecoderState& s);
void handle_group_82(DecoderState& s);
void handle_group_83(DecoderState& s);
void handle_pop_rm(DecoderState& s);
void handle_shift_group_c0(DecoderState& s);
void handle_shift_group_c1(DecoderState& s);
void handle_mov_rm_imm8(DecoderState& s);
void handle_mov_rm_imm(DecoderState& s);
void handle_shift_group_d0(DecoderState& s);
void handle_shift_group_d1(DecoderState& s);
void handle_shift_group_d2(DecoderState& s);
void handle_shift_group_d3(DecoderState& s);
void handle_unary_group_f6(DecoderState& s);
void handle_unary_group_f7(DecoderState& s);
void handle_group_fe(DecoderState& s);
void handle_group_ff(DecoderState& s);

// x87 escapes.
void handle_x87_d8(DecoderState& s);
void handle_x87_d9(DecoderState& s);
void handle_x87_da(DecoderState& s);
void handle_x87_db(DecoderState& s);
void handle_x87_dc(DecoderState& s);
void handle_x87_dd(DecoderState& s);
void handle_x87_de(DecoderState& s);
void handle_x87_df(DecoderState& s);

// Two-byte general-purpose and system instructions.
void handle_two_byte_plain(DecoderState& s);  // no ModRM byte, from a table by opcode
// The operand-form instructions (cmovcc, setcc and the multi-byte nops among them) have one
// handler per opcode, handle_two_byte_form<opcode> (two_byte_forms.h).
void handle_near_jcc(DecoderState& s);
void handle_mov_system_register(DecoderState& s);  // 20-23
void handle_push_pop_fs_gs(DecoderState& s);
void handle_bswap(DecoderState& s);
void handle_group_0f00(DecoderState& s);
void handle_group_0f01(DecoderState& s);
void handle_group_0f18(DecoderState& s);
void handle_group_0fae(DecoderState& s);
void handle_group_0fba(DecoderState& s);
void handle_group_0fc7(DecoderState& s);

// MMX, SSE, SSE2 and SSE3 members of the 0F map.
void handle_simd(DecoderState& s);              // one row per opcode, by the mandatory prefix
void handle_simd_shift_group(DecoderState& s);  // 71-73

}  // namespace vorlane
