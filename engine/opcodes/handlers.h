// Opcode handlers of every family, as the four opcode maps list them.
#pragma once

#include "../decoder.h"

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
// The operand-form instructions: 00-3D (ALU blocks), 62, 84-8E, A8, A9, B0-B7, C4, C5.
void handle_operand_form(DecoderState& s);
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

// One-byte opcode groups.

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

}  // namespace vorlane
