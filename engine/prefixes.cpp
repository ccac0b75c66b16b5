// Legacy prefixes, REX and the opcode escapes: each records its byte, steps over it and
// dispatches the next byte one nesting level deeper.
#include "decoder.h"
#include "opcodes/handlers.h"

namespace vorlane {

namespace {

enum class PrefixAction : uint8_t { None, OperandSize, AddressSize, Repne, Rep };

struct PrefixInfo {
    size_t field;   // offset of the state byte inside PrefixRecord
    uint8_t state;  // the state recorded
    Mnemonic word;  // mnemonic word of lock and repeat prefixes, else empty
    PrefixAction action;
};

constexpr PrefixInfo kLock{offsetof(PrefixRecord, lock), PREFIX_NOT_USED, "lock ",
                           PrefixAction::None};
constexpr PrefixInfo kRepne{offsetof(PrefixRecord, repne), PREFIX_PENDING, "repne ",
                            PrefixAction::Repne};
constexpr PrefixInfo kRep{offsetof(PrefixRecord, rep), PREFIX_PENDING, "repe ", PrefixAction::Rep};
constexpr PrefixInfo kEs{offsetof(PrefixRecord, es), PREFIX_IN_USE, {}, PrefixAction::None};
constexpr PrefixInfo kCs{offsetof(PrefixRecord, cs), PREFIX_IN_USE, {}, PrefixAction::None};
constexpr PrefixInfo kSs{offsetof(PrefixRecord, ss), PREFIX_IN_USE, {}, PrefixAction::None};
constexpr PrefixInfo kDs{offsetof(PrefixRecord, ds), PREFIX_IN_USE, {}, PrefixAction::None};
constexpr PrefixInfo kFs{offsetof(PrefixRecord, fs), PREFIX_IN_USE, {}, PrefixAction::None};
constexpr PrefixInfo kGs{offsetof(PrefixRecord, gs), PREFIX_IN_USE, {}, PrefixAction::None};
constexpr PrefixInfo kOperandSize{
    offsetof(PrefixRecord, operand_size), PREFIX_IN_USE, {}, PrefixAction::OperandSize};
constexpr PrefixInfo kAddressSize{
    offsetof(PrefixRecord, address_size), PREFIX_IN_USE, {}, PrefixAction::AddressSize};

// Steps over the prefix byte and runs the one-byte map for the byte after it.
void dispatch_after_prefix(DecoderState& s) {
    advance_one_byte(s);
    s.record->prefixes.count += 1;
    uint8_t next = read_u8(s, 0);
    s.record->instruction.opcode = next;
    one_byte_map[next](s);
}

// The record shows the REX bits that the instruction uses, as the state holds them.
void set_rex_in_record(DecoderState& s) {
    PrefixRecord& p = s.record->prefixes;
    p.rex_w = s.rex_w;
    p.rex_r = s.rex_r;
    p.rex_x = s.rex_x;
    p.rex_b = s.rex_b;
    p.rex_state = s.rex_present;
}

// A REX byte counts only directly before the opcode or the 0F escape: a legacy prefix after it
// cancels its bits and its REX.W operand size (the byte itself still counts in the length).
void cancel_rex(DecoderState& s) {
    if (!s.rex_present) return;
    s.rex_w = s.rex_r = s.rex_x = s.rex_b = s.rex_present = 0;
    set_rex_in_record(s);
    s.operand_size = s.record->prefixes.operand_size != PREFIX_ABSENT ? 16 : 32;
}

// The instruction's name, written whole over the prefix word, also zeroed what followed the
// name's own zero. The record keeps the rest of the word there, as it did when a name went in
// with just its zero: put it back.
void keep_prefix_word_tail(DecoderState& s) {
    if (s.prefix_word == nullptr) return;  // cleared since, with the whole field
    char* field = s.record->instruction.mnemonic;
    for (size_t i = field_length(s.record->instruction.mnemonic) + 1;
         i < sizeof s.prefix_word->text; ++i) {
        field[i] = s.prefix_word->text[i];
    }
}

void run_legacy_prefix(DecoderState& s, const PrefixInfo& info) {
    if (!check_bytes_available(s, 2)) return;
    cancel_rex(s);
    uint8_t* state_byte = reinterpret_cast<uint8_t*>(&s.record->prefixes) + info.field;
    bool repeated_address_size = info.action == PrefixAction::AddressSize && *state_byte != 0;
    *state_byte = info.state;
    bool word = !info.word.empty();
    if (word) {
        set_mnemonic(s, info.word);
        s.prefix_word = &info.word;
    }
    switch (info.action) {
        case PrefixAction::OperandSize: s.operand_size = 16; break;
        case PrefixAction::AddressSize:
            if (!repeated_address_size) s.address_size /= 2;
            break;
        case PrefixAction::Repne: s.f2_prefix_seen = 1; break;
        case PrefixAction::Rep: s.f3_prefix_seen = 1; break;
        case PrefixAction::None: break;
    }
    dispatch_after_prefix(s);
    if (word) keep_prefix_word_tail(s);
    if (info.action == PrefixAction::Repne) s.f2_prefix_seen = 0;
    if (info.action == PrefixAction::Rep) s.f3_prefix_seen = 0;
}

// Escapes are not prefixes: they move onto the next byte without counting.
void run_escape(DecoderState& s, const OpcodeHandler* map, uint32_t opcode_base) {
    if (!check_bytes_available(s, 2)) return;
    uint8_t next = read_u8(s, 1);
    s.record->instruction.opcode = opcode_base + next;
    advance_one_byte(s);
    map[next](s);
}

}  // namespace

void handle_prefix_lock(DecoderState& s) { run_legacy_prefix(s, kLock); }
void handle_prefix_repne(DecoderState& s) { run_legacy_prefix(s, kRepne); }
void handle_prefix_rep(DecoderState& s) { run_legacy_prefix(s, kRep); }
void handle_prefix_es(DecoderState& s) { run_legacy_prefix(s, kEs); }
void handle_prefix_cs(DecoderState& s) { run_legacy_prefix(s, kCs); }
void handle_prefix_ss(DecoderState& s) { run_legacy_prefix(s, kSs); }
void handle_prefix_ds(DecoderState& s) { run_legacy_prefix(s, kDs); }
void handle_prefix_fs(DecoderState& s) { run_legacy_prefix(s, kFs); }
void handle_prefix_gs(DecoderState& s) { run_legacy_prefix(s, kGs); }
void handle_prefix_operand_size(DecoderState& s) { run_legacy_prefix(s, kOperandSize); }
void handle_prefix_address_size(DecoderState& s) { run_legacy_prefix(s, kAddressSize); }

// 40-4F: REX in 64-bit mode, inc and dec with an opcode register otherwise.
void handle_rex(DecoderState& s) {
    if (!s.is_64bit()) {
        handle_inc_dec_register(s);
        return;
    }
    if (!check_bytes_available(s, 2)) return;
    uint8_t rex = read_u8(s, 0);
    s.rex_w = (rex >> 3) & 1;
    s.rex_r = (rex >> 2) & 1;
    s.rex_x = (rex >> 1) & 1;
    s.rex_b = rex & 1;
    s.rex_present = 1;
    set_rex_in_record(s);
    if (s.rex_w) s.operand_size = 64;
    dispatch_after_prefix(s);
}

void handle_escape_0f(DecoderState& s) { run_escape(s, two_byte_map, 0x0F00); }
void handle_escape_0f38(DecoderState& s) { run_escape(s, map_0f38.data(), 0x0F3800); }
void handle_escape_0f3a(DecoderState& s) { run_escape(s, map_0f3a.data(), 0x0F3A00); }

}  // namespace vorlane
