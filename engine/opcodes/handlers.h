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
// inc and dec with an opcode register (40-4F outside 64-bit mode; reached through handle_rex).
void handle_inc_dec_register(DecoderState& s);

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
void handle_two_byte_plain(DecoderState& s);       // no ModRM byte, from a table by opcode
void handle_two_byte_form(DecoderState& s);        // one operand form, from a table by opcode
void handle_cmovcc(DecoderState& s);
void handle_setcc(DecoderState& s);
void handle_near_jcc(DecoderState& s);
void handle_multi_byte_nop(DecoderState& s);
void handle_mov_system_register(DecoderState& s);  // 20-23
void handle_push_pop_fs_gs(DecoderState& s);
void handle_bswap(DecoderState& s);
void handle_group_0f00(DecoderState& s);
void handle_group_0f01(DecoderState& s);
void handle_group_0f18(DecoderState& s);
void handle_group_0fae(DecoderState& s);
void handle_group_0fba(DecoderState& s);
void handle_group_0fc7(DecoderState& s);

}  // namespace vorlane
