// Legacy prefixes, REX and the opcode escapes: each records its byte, steps over it and
// dispatches the next byte one nesting level deeper.
#include <array>
#include <cstddef>
#include <cstring>

#include "decoder.h"
#include "opcodes/handlers.h"

namespace vorlane {

namespace {

enum class PrefixAction : uint8_t { None, OperandSize, AddressSize, Repne, Rep };

// The words of the lock and repeat prefixes, by the number that PrefixInfo and
// DecoderState::prefix_word give them (0: none).
constexpr Mnemonic kPrefixWords[4] = {{}, "lock ", "repne ", "repe "};
constexpr uint8_t kNoWord = 0, kLockWord = 1, kRepneWord = 2, kRepWord = 3;

struct PrefixInfo {
    size_t field;   // offset of the state byte inside PrefixRecord
    uint8_t state;  // the state recorded
    uint8_t word;   // the mnemonic word of lock and repeat prefixes in kPrefixWords, else kNoWord
    PrefixAction action;
};

constexpr PrefixInfo kLock{offsetof(PrefixRecord, lock), PREFIX_NOT_USED, kLockWord,
                           PrefixAction::None};
constexpr PrefixInfo kRepne{offsetof(PrefixRecord, repne), PREFIX_PENDING, kRepneWord,
                            PrefixAction::Repne};
constexpr PrefixInfo kRep{offsetof(PrefixRecord, rep), PREFIX_PENDING, kRepWord, PrefixAction::Rep};
constexpr PrefixInfo kEs{offsetof(PrefixRecord, es), PREFIX_IN_USE, kNoWord, PrefixAction::None};
constexpr PrefixInfo kCs{offsetof(PrefixRecord, cs), PREFIX_IN_USE, kNoWord, PrefixAction::None};
constexpr PrefixInfo kSs{offsetof(PrefixRecord, ss), PREFIX_IN_USE, kNoWord, PrefixAction::None};
constexpr PrefixInfo kDs{offsetof(PrefixRecord, ds), PREFIX_IN_USE, kNoWord, PrefixAction::None};
constexpr PrefixInfo kFs{offsetof(PrefixRecord, fs), PREFIX_IN_USE, kNoWord, PrefixAction::None};
constexpr PrefixInfo kGs{offsetof(PrefixRecord, gs), PREFIX_IN_USE, kNoWord, PrefixAction::None};
constexpr PrefixInfo kOperandSize{offsetof(PrefixRecord, operand_size), PREFIX_IN_USE, kNoWord,
                                  PrefixAction::OperandSize};
constexpr PrefixInfo kAddressSize{offsetof(PrefixRecord, address_size), PREFIX_IN_USE, kNoWord,
                                  PrefixAction::AddressSize};

// Steps over the prefix byte at `at` and runs the one-byte map for the byte after it, `next`.
void step_over_prefix(DecoderState& s, InstructionRecord& r, uint64_t at, uint8_t next) {
    s.cursor = at + 1;
    r.prefixes.count += 1;
    r.instruction.opcode = next;
    one_byte_map[next](s);
}
void dispatch_after_prefix(DecoderState& s) {
    step_over_prefix(s, *s.record, s.cursor, read_u8(s, 1));
}

// The REX bits W, R, X and B of each low nibble of a REX byte, one byte each in the order of
// the state's fields, then the presence byte 1 and three zeros: the state's REX fields and the
// three unused bytes after them, as one word.
constexpr auto kRexWords = [] {
    std::array<uint64_t, 16> words{};
    for (uint64_t n = 0; n < 16; ++n) {
        words[n] = ((n >> 3) & 1) | ((n >> 2) & 1) << 8 | ((n >> 1) & 1) << 16 | (n & 1) << 24 |
                   uint64_t{1} << 32;
    }
    return words;
}();

// The REX fields in the state and the record (which shows the bits that the instruction uses),
// from such a word (0: no REX). The record's five REX bytes end it; they go in as one word with
// the three segment states before them, which are read first and kept.
void set_rex(DecoderState& s, InstructionRecord& r, uint64_t word) {
    static_assert(offsetof(DecoderState, rex_b) == offsetof(DecoderState, rex_w) + 3 &&
                  offsetof(DecoderState, rex_x) == offsetof(DecoderState, rex_w) + 2 &&
                  offsetof(DecoderState, rex_r) == offsetof(DecoderState, rex_w) + 1 &&
                  offsetof(DecoderState, rex_present) == offsetof(DecoderState, rex_w) + 4 &&
                  offsetof(DecoderState, unused_) == offsetof(DecoderState, rex_w) + 5 &&
                  sizeof s.unused_ == 3);
    std::memcpy(reinterpret_cast<unsigned char*>(&s) + offsetof(DecoderState, rex_w), &word,
                sizeof word);
    static_assert(offsetof(PrefixRecord, rex_w) == offsetof(PrefixRecord, es) + 3 &&
                  offsetof(PrefixRecord, rex_r) == offsetof(PrefixRecord, es) + 4 &&
                  offsetof(PrefixRecord, rex_x) == offsetof(PrefixRecord, es) + 5 &&
                  offsetof(PrefixRecord, rex_b) == offsetof(PrefixRecord, es) + 6 &&
                  offsetof(PrefixRecord, rex_state) == offsetof(PrefixRecord, es) + 7 &&
                  sizeof(PrefixRecord) == offsetof(PrefixRecord, es) + 8);
    unsigned char* tail =
        reinterpret_cast<unsigned char*>(&r.prefixes) + offsetof(PrefixRecord, es);
    uint64_t bytes;
    std::memcpy(&bytes, tail, sizeof bytes);
    bytes = (bytes & 0xFFFFFF) | word << 24;
    std::memcpy(tail, &bytes, sizeof bytes);
}

// A REX byte counts only directly before the opcode or the 0F escape: a legacy prefix after it
// cancels its bits and its REX.W operand size (the byte itself still counts in the length).
void cancel_rex(DecoderState& s) {
    if (!s.rex_present) return;
    set_rex(s, *s.record, 0);
    s.operand_size = s.record->prefixes.operand_size != PREFIX_ABSENT ? 16 : 32;
}

void run_legacy_prefix(DecoderState& s, const PrefixInfo& info) {
    if (!check_bytes_available(s, 2)) return;
    cancel_rex(s);
    uint8_t* state_byte = reinterpret_cast<uint8_t*>(&s.record->prefixes) + info.field;
    bool repeated_address_size = info.action == PrefixAction::AddressSize && *state_byte != 0;
    *state_byte = info.state;
    bool word = info.word != kNoWord;
    if (word) {
        set_mnemonic(s, kPrefixWords[info.word]);
        s.prefix_word = info.word;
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
    // Everything is read before the first store, which the compiler could not tell apart from
    // the state.
    uint64_t at = s.cursor;
    uint8_t rex = read_u8(s, 0), next = read_u8(s, 1);
    InstructionRecord& r = *s.record;
    // REX.W makes the operands 64 bits wide, whatever a 66 prefix before it said; the size is
    // written either way, so that no branch depends on the bit.
    uint32_t size = s.operand_size;
#if defined(__GNUC__)
    asm("" : "+r"(size));  // a value in a register: a conditional move, not a branch
#endif
    size = (rex & 8) != 0 ? 64 : size;
    set_rex(s, r, kRexWords[rex & 0xF]);
    s.operand_size = size;
    step_over_prefix(s, r, at, next);
}

void handle_escape_0f(DecoderState& s) { run_escape(s, two_byte_map, 0x0F00); }
void handle_escape_0f38(DecoderState& s) { run_escape(s, map_0f38.data(), 0x0F3800); }
void handle_escape_0f3a(DecoderState& s) { run_escape(s, map_0f3a.data(), 0x0F3A00); }

}  // namespace vorlane
