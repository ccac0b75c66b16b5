// Two-byte general-purpose, system and virtual-machine instructions (the byte after 0F): on
// entry the cursor stands on that byte, so a ModRM byte is at cursor + 1.
#include <array>

#include "conditions.h"
#include "handlers.h"
#include "stack.h"
#include "two_byte_forms.h"

namespace vorlane {

namespace {

// An operand that only shows in the record: a kind and a size, no text.
struct Implicit {
    uint32_t kind = 0;
    uint32_t size = 0;
};

constexpr uint32_t kGeneral = OPERAND_REGISTER | REGCLASS_GENERAL;
constexpr Implicit kEdxEax{kGeneral | REG0 | REG2, 32};
constexpr Implicit kRdxRax{kGeneral | REG0 | REG2, 64};
constexpr Implicit kRcxR11{kGeneral | REG1 | REG11, 64};
constexpr Implicit kCr0Word{OPERAND_REGISTER | REGCLASS_CONTROL | REG0, 16};
constexpr Implicit kGdtr{OPERAND_REGISTER | REGCLASS_SYSTEM_TABLE | REG0, 48};
constexpr Implicit kLdtr{OPERAND_REGISTER | REGCLASS_SYSTEM_TABLE | REG1, 16};
constexpr Implicit kIdtr{OPERAND_REGISTER | REGCLASS_SYSTEM_TABLE | REG2, 48};
constexpr Implicit kTr{OPERAND_REGISTER | REGCLASS_SYSTEM_TABLE | REG3, 16};
constexpr Implicit kEflagsWord{OPERAND_REGISTER | REGCLASS_SPECIAL | REG0, 16};
constexpr Implicit kMxcsr{OPERAND_REGISTER | REGCLASS_SPECIAL | REG1, 32};
constexpr Implicit kFpuState{OPERAND_REGISTER | REGCLASS_FPU | REGCLASS_MMX | REGCLASS_XMM, 512};

void set_implicit(OperandRecord& op, const Implicit& implicit) {
    op.kind = implicit.kind;
    op.size = implicit.size;
}

// Reads reg, mod and r/m of the ModRM byte for a group's selection; false when the byte lies
// past the limit.
bool read_modrm_fields(DecoderState& s) {
    if (!check_bytes_available(s, 2)) return false;
    uint8_t modrm = read_u8(s, 1);
    s.modrm_mod = modrm >> 6;
    s.modrm_reg = (modrm >> 3) & 7;
    s.modrm_rm = modrm & 7;
    return true;
}

// ---- Instructions without a ModRM byte -------------------------------------------------------

struct PlainInstruction {
    uint8_t opcode;
    Mnemonic mnemonic;
    uint32_t category;
    FlagRow flag_row;
    bool only_64bit;
    Implicit first;
    Implicit second;
};

// clang-format off
constexpr PlainInstruction kPlainInstructions[] = {
    {0x05, "syscall ", SET_SYSTEM, kNoFlags, true, kRcxR11, {}},
    {0x06, "clts ", SET_SYSTEM, kFlagsClts, false, {OPERAND_REGISTER | REGCLASS_CONTROL | REG0, 1}, {}},
    {0x07, "sysret ", SET_SYSTEM, kNoFlags, true, {}, kRcxR11},
    {0x08, "invd ", SET_SYSTEM, kNoFlags, false, {}, {}},
    {0x09, "wbinvd ", SET_SYSTEM, kNoFlags, false, {}, {}},
    {0x0B, "ud2 ", SET_GENERAL | KIND_MISC, kNoFlags, false, {}, {}},
    {0x0E, "femms ", SET_AMD, kNoFlags, false, {}, {}},
    {0x30, "wrmsr ", SET_SYSTEM, kNoFlags, false, {}, {kGeneral | REG0 | REG1 | REG2, 32}},
    {0x31, "rdtsc ", SET_SYSTEM, kNoFlags, false, kEdxEax, {}},
    {0x32, "rdmsr ", SET_SYSTEM, kNoFlags, false, kEdxEax, {kGeneral | REG1, 32}},
    {0x33, "rdpmc ", SET_SYSTEM, kNoFlags, false, kEdxEax, {kGeneral | REG1, 32}},
    {0x34, "sysenter ", SET_SYSTEM, kNoFlags, false, {}, {}},
    {0x35, "sysexit ", SET_SYSTEM, kNoFlags, false, {}, {}},
    {0xA2, "cpuid ", SET_GENERAL | KIND_MISC, kNoFlags, false,
     {kGeneral | REG0 | REG1 | REG2 | REG3, 32}, {}},
    {0xAA, "rsm ", SET_SYSTEM, kFlagsRsm, false, {}, {}},
    {0xB9, "ud2 ", SET_GENERAL | KIND_MISC, kNoFlags, false, {}, {}},
};
// clang-format on

constexpr auto kPlainIndex = index_by_opcode(kPlainInstructions);

// 0F BA /4 to /7: the bit tests with an immediate bit number.
// clang-format off
constexpr FormInstruction kBitTestImmediate[4] = {
    {0xBA, "bt ", kTwoByteBitByte, form_Ev_Ib, kFlagsBitTest, false, true},
    {0xBA, "bts ", kTwoByteBitByte, form_Ev_Ib, kFlagsBitTest, true, true},
    {0xBA, "btr ", kTwoByteBitByte, form_Ev_Ib, kFlagsBitTest, true, true},
    {0xBA, "btc ", kTwoByteBitByte, form_Ev_Ib, kFlagsBitTest, true, true},
};
// clang-format on
constexpr OpcodeHandler kBitTestImmediateHandlers[4] = {
    run_form_instruction<kBitTestImmediate, 0>, run_form_instruction<kBitTestImmediate, 1>,
    run_form_instruction<kBitTestImmediate, 2>, run_form_instruction<kBitTestImmediate, 3>};

// ---- Group members with one r/m operand and an implicit partner ----------------------------

// The r/m operand goes where the memory size code points (above 100: operand 2) and the
// implicit register, when there is one, into the other slot.
struct GroupMember {
    Mnemonic mnemonic;  // empty: invalid selection
    uint32_t category;
    uint32_t size_code;
    Implicit implicit = {};
    uint32_t rm_width = 0;  // operand size for the r/m decode (0: the current one)
    FlagRow flag_row = kNoFlags;
    bool implicit_read = false;
};

bool rm_in_second(const GroupMember& m) { return m.size_code > MEMSIZE_SECOND_OPERAND; }

void decode_member_operand(DecoderState& s, const GroupMember& m) {
    InstructionRecord& r = *s.record;
    s.memory_size_code = m.size_code;
    if (m.rm_width != 0) s.operand_size = m.rm_width;
    decode_rm_operand(s, rm_in_second(m) ? r.operand2 : r.operand1);
    if (m.rm_width != 0) s.operand_size = 32;
}

void finish_member(DecoderState& s, const GroupMember& m) {
    InstructionRecord& r = *s.record;
    set_mnemonic(s, m.mnemonic);
    set_category(s, m.category);
    if (m.implicit.kind != 0) {
        OperandRecord& partner = rm_in_second(m) ? r.operand1 : r.operand2;
        set_implicit(partner, m.implicit);
        if (m.implicit_read) partner.access = ACCESS_READ;
    }
    advance_past_modrm(s);
    if (m.flag_row != kNoFlags && check_bytes_available(s, 0)) set_flag_effects(s, m.flag_row);
}

void run_member(DecoderState& s, const GroupMember& m) {
    decode_member_operand(s, m);
    finish_member(s, m);
}

constexpr uint32_t kWordFirst = MEMSIZE_WORD;
constexpr uint32_t kWordSecond = MEMSIZE_WORD + MEMSIZE_SECOND_OPERAND;
constexpr uint32_t kFwordFirst = MEMSIZE_FWORD;
constexpr uint32_t kFwordSecond = MEMSIZE_FWORD + MEMSIZE_SECOND_OPERAND;
constexpr uint32_t kByteSecond = MEMSIZE_BYTE + MEMSIZE_SECOND_OPERAND;
constexpr uint32_t kQwordSecond = MEMSIZE_QWORD + MEMSIZE_SECOND_OPERAND;
constexpr uint32_t kUnsizedFirst = MEMSIZE_NONE;
constexpr uint32_t kUnsizedSecond = MEMSIZE_NONE + MEMSIZE_SECOND_OPERAND;
constexpr uint32_t kFpuStateSet = SET_FPU | KIND_STATE_MANAGEMENT;
constexpr uint32_t kMxcsrSet = SET_SSE | KIND_STATE_MANAGEMENT;
constexpr uint32_t kCacheability = SET_SSE2 | KIND_CACHEABILITY;
constexpr uint32_t kPrefetch = SET_SSE | KIND_CACHEABILITY;

// clang-format off
constexpr GroupMember kGroup00[8] = {
    {"sldt ", SET_SYSTEM, kWordFirst, kLdtr},
    {"str ", SET_SYSTEM, kWordFirst, kTr},
    {"lldt ", SET_SYSTEM, kWordSecond, kLdtr},
    {"ltr ", SET_SYSTEM, kWordSecond, kTr},
    {"verr ", SET_SYSTEM, kWordSecond, kEflagsWord},
    {"verw ", SET_SYSTEM, kWordSecond, kEflagsWord},
    {{}, 0, 0},
    {{}, 0, 0},
};

// 0F 01 with a memory operand: stores keep it in operand 1, loads in operand 2.
constexpr GroupMember kGroup01Memory[8] = {
    {"sgdt ", SET_SYSTEM, kFwordFirst, kGdtr},
    {"sidt ", SET_SYSTEM, kFwordFirst, kIdtr},
    {"lgdt ", SET_SYSTEM, kFwordSecond, kGdtr},
    {"lidt ", SET_SYSTEM, kFwordSecond, kIdtr},
    {"smsw ", SET_SYSTEM, kWordFirst, kCr0Word},
    {{}, 0, 0},
    {"lmsw ", SET_SYSTEM, kWordSecond, kCr0Word, 16},  // a register source is always 16 bits
    {"invlpg ", SET_SYSTEM, kByteSecond},
};

constexpr GroupMember kGroup18[4] = {
    {"prefetchNTA ", kPrefetch, kByteSecond},
    {"prefetchT0 ", kPrefetch, kByteSecond},
    {"prefetchT1 ", kPrefetch, kByteSecond},
    {"prefetchT2 ", kPrefetch, kByteSecond},
};

// 0F AE with a memory operand; the register forms of /5 to /7 are the fences.
constexpr GroupMember kGroupAeMemory[8] = {
    {"fxsave ", kFpuStateSet, kUnsizedFirst, kFpuState},
    {"fxrstor ", kFpuStateSet, kUnsizedSecond, kFpuState},
    {"ldmxcsr ", kMxcsrSet, MEMSIZE_DWORD + MEMSIZE_SECOND_OPERAND, kMxcsr},
    {"stmxcsr ", kMxcsrSet, MEMSIZE_DWORD, kMxcsr},
    {"xsave ", kFpuStateSet, kUnsizedFirst, kFpuState},
    {"xrstor ", kFpuStateSet, kUnsizedSecond, kFpuState},
    {{}, 0, 0},
    {"clflush ", kCacheability, kByteSecond, {}, 8},
};
constexpr Mnemonic kFences[3] = {"lfence ", "mfence ", "sfence "};

constexpr GroupMember kCmpxchg8b{"cmpxchg8b ", kTwoByteTransfer, kQwordSecond, kEdxEax, 0, kFlagsCmpxchg8b, true};
constexpr GroupMember kCmpxchg16b{"cmpxchg16b ", kTwoByteTransfer, MEMSIZE_DQWORD + MEMSIZE_SECOND_OPERAND,
                                  kRdxRax, 0, kFlagsCmpxchg8b, true};
constexpr GroupMember kVmclear{"vmclear ", SET_VM, kQwordSecond};
constexpr GroupMember kVmxon{"vmxon ", SET_VM, kQwordSecond};
constexpr GroupMember kVmptrld{"vmptrld ", SET_VM, kQwordSecond};
constexpr GroupMember kVmptrst{"vmptrst ", SET_VM, kQwordSecond};

// 0F 01 with a register operand: one mnemonic per r/m value.
struct RegisterRow {
    Mnemonic names[8];
    uint32_t category;
    bool only_64bit;
    bool general_register = false;  // the memory member also takes a general register (smsw, lmsw)
};

constexpr RegisterRow kGroup01Registers[8] = {
    {{{}, "vmcall ", "vmlaunch ", "vmresume ", "vmxoff "}, SET_VM, false},
    {{"monitor ", "mwait "}, SET_SSE3 | KIND_SYNCHRONIZATION, false},
    {{"xgetbv ", "xsetbv "}, SET_VM, false},
    {{"vmrun ", "vmmcall ", "vmload ", "vmsave ", "stgi ", "clgi ", "skinit ", "invlpga "},
     SET_VM, false},
    {{}, SET_SYSTEM, false, true},
    {{}, SET_SYSTEM, false},
    {{}, SET_SYSTEM, false, true},
    {{"swapgs ", "rdtscp "}, SET_SYSTEM, true},
};
// clang-format on

}  // namespace

void handle_two_byte_plain(DecoderState& s) {
    uint8_t row_index = kPlainIndex[opcode_byte(s)];
    if (row_index == kNoRow) {
        handle_invalid_opcode(s);
        return;
    }
    const PlainInstruction& row = kPlainInstructions[row_index];
    if (row.only_64bit && !s.is_64bit()) {
        handle_invalid_opcode(s);
        return;
    }
    set_mnemonic(s, row.mnemonic);
    set_category(s, row.category);
    set_implicit(s.record->operand1, row.first);
    set_implicit(s.record->operand2, row.second);
    advance_one_byte(s);
    if (row.flag_row != kNoFlags) set_flag_effects(s, row.flag_row);
}

void handle_near_jcc(DecoderState& s) {
    const Condition& c = kConditions[opcode_byte(s) & 15];
    InstructionRecord& r = *s.record;
    set_category(s, SET_GENERAL | KIND_CONTROL_TRANSFER);
    r.instruction.branch_kind = c.near_branch_kind != 0 ? c.near_branch_kind : c.branch_kind;
    set_mnemonic(s, c.near_jump.empty() ? c.jump : c.near_jump);
    // The distance counts the whole instruction: prefixes, 0F, the opcode and the displacement.
    uint64_t target;
    if (s.operand_size >= 32) {
        if (!check_bytes_available(s, 5)) return;
        int32_t displacement = static_cast<int32_t>(read_u32(s, 1));
        target = compute_branch_target(s, int64_t{displacement} + s.record->prefixes.count + 6);
        format_number(s, r.operand1.text, target_format(target), target);
        s.cursor += 5;
    } else {
        if (!check_bytes_available(s, 3)) return;
        int16_t displacement = static_cast<int16_t>(read_u16(s, 1));
        target =
            compute_branch_target(s, int64_t{displacement} + s.record->prefixes.count + 4) & 0xFFFF;
        format_number(s, r.operand1.text, NumberFormat::Hex4, target);
        s.cursor += 3;
    }
    r.operand1.kind = OPERAND_CONSTANT | CONSTANT_RELATIVE;
    r.instruction.target_address = target;
    set_flag_effects(s, kFlagsJcc);
}

// 20-23: bit 0 selects the debug registers, bit 1 the move into the control or debug register.
// The processor reads every ModRM byte as the register form (no address, no displacement), and
// the general register is as wide as the mode: 64 bits in 64-bit mode, else 32.
void handle_mov_system_register(DecoderState& s) {
    uint8_t opcode = opcode_byte(s);
    bool debug = (opcode & 1) != 0;
    bool into_system = (opcode & 2) != 0;
    InstructionRecord& r = *s.record;
    set_category(s, SET_SYSTEM);
    set_mnemonic(s, "mov ");
    if (!check_bytes_available(s, 2)) return;
    uint32_t n = (read_u8(s, 1) & 7u) + (s.rex_b ? 8u : 0u);
    uint32_t width = s.is_64bit() ? 64 : 32;
    OperandRecord& general = into_system ? r.operand2 : r.operand1;
    set_general_register_text(general, width, n, true);
    general.kind = kGeneral | register_bit(n);
    general.size = width;
    s.modrm_extra_length = 0;
    uint8_t& selector = debug ? s.debug_reg_operand : s.control_reg_operand;
    selector = 1;
    decode_reg_operand(s, into_system ? r.operand1 : r.operand2);
    selector = 0;
    advance_past_modrm(s);
    set_flag_effects(s, kFlagsMovSystem);
}

// A0, A1, A8, A9: push and pop of FS and GS.
void handle_push_pop_fs_gs(DecoderState& s) {
    uint8_t opcode = opcode_byte(s);
    push_pop_segment(s, (opcode & 0x01) == 0, (opcode & 0x08) != 0 ? 5 : 4);
}

void handle_bswap(DecoderState& s) {
    uint32_t n = (opcode_byte(s) & 7u) + (s.rex_b ? 8u : 0u);
    uint32_t width = s.operand_size == 64 ? 64 : 32;
    OperandRecord& op = s.record->operand1;
    set_category(s, SET_GENERAL | KIND_DATA_TRANSFER);
    set_mnemonic(s, "bswap ");
    set_general_register_text(op, width, n, true);
    op.kind = kGeneral | register_bit(n);
    op.size = width;
    advance_one_byte(s);
    set_flag_effects(s, kFlagsBswap);
}

void handle_group_0f00(DecoderState& s) {
    uint32_t saved = s.operand_size;
    s.operand_size = 16;
    set_category(s, SET_SYSTEM);
    if (read_modrm_fields(s)) {
        const GroupMember& m = kGroup00[s.modrm_reg];
        if (m.mnemonic.empty()) {
            discard_invalid_encoding(s);
        } else {
            // The stores (sldt, str) write a whole 64-bit register under REX.W.
            if (!rm_in_second(m) && saved == 64 && s.modrm_mod == 3) s.operand_size = 64;
            run_member(s, m);
        }
    }
    s.operand_size = saved;
}

void handle_group_0f01(DecoderState& s) {
    set_category(s, SET_SYSTEM);
    if (!read_modrm_fields(s)) return;
    if (s.modrm_mod == 3 && !kGroup01Registers[s.modrm_reg].general_register) {
        const RegisterRow& row = kGroup01Registers[s.modrm_reg];
        const Mnemonic& name = row.names[s.modrm_rm];
        if (name.empty() || (row.only_64bit && !s.is_64bit())) {
            discard_invalid_encoding(s);
            return;
        }
        set_mnemonic(s, name);
        set_category(s, row.category);
        s.cursor += 2;
        return;
    }
    const GroupMember& m = kGroup01Memory[s.modrm_reg];
    if (m.mnemonic.empty()) {
        discard_invalid_encoding(s);
        return;
    }
    run_member(s, m);
}

void handle_group_0f18(DecoderState& s) {
    if (!read_modrm_fields(s)) return;
    if (s.modrm_reg >= 4) {
        handle_invalid_opcode(s);
        advance_past_modrm(s);
        return;
    }
    const GroupMember& m = kGroup18[s.modrm_reg];
    decode_member_operand(s, m);
    if (s.modrm_mod == 3) {
        discard_invalid_encoding(s);
        advance_past_modrm(s);
        return;
    }
    finish_member(s, m);
}

void handle_group_0fae(DecoderState& s) {
    if (!read_modrm_fields(s)) return;
    const GroupMember& m = kGroupAeMemory[s.modrm_reg];
    // /0 to /4 exist only with memory, but decode the operand before they find out.
    bool decoded_first = s.modrm_reg <= 4;
    if (decoded_first) decode_member_operand(s, m);
    if (s.modrm_mod == 3) {
        if (decoded_first) {
            discard_invalid_encoding(s);
            return;
        }
        set_mnemonic(s, kFences[s.modrm_reg - 5]);
        set_category(s, kCacheability);
        s.cursor += 2;
        return;
    }
    if (m.mnemonic.empty()) {
        handle_invalid_opcode(s);
        return;
    }
    if (!decoded_first) decode_member_operand(s, m);
    finish_member(s, m);
}

void handle_group_0fba(DecoderState& s) {
    if (!read_modrm_fields(s)) return;
    if (s.modrm_reg < 4) {
        // The immediate is consumed even though no bit test has these reg values.
        form_Ev_Ib(s);
        discard_invalid_encoding(s);
        return;
    }
    kBitTestImmediateHandlers[s.modrm_reg - 4](s);
}

void handle_group_0fc7(DecoderState& s) {
    if (!read_modrm_fields(s)) return;
    // Every reg value decodes its 64-bit operand before the selection.
    s.memory_size_code = kQwordSecond;
    decode_rm_operand(s, s.record->operand2);
    const GroupMember* m = nullptr;
    switch (s.modrm_reg) {
        case 1:
            // Under REX.W the compare-exchange covers 16 bytes and RDX:RAX.
            m = s.rex_w ? &kCmpxchg16b : &kCmpxchg8b;
            if (s.modrm_mod != 3) s.memory_size_code = m->size_code;
            break;
        case 6:
            m = s.operand_size == 16 ? &kVmclear : s.f3_prefix_seen ? &kVmxon : &kVmptrld;
            break;
        case 7: m = &kVmptrst; break;
        default: break;
    }
    // The virtual-machine members exist only with memory; their register forms belong to later
    // instruction sets.
    if (s.modrm_reg >= 6 && s.modrm_mod == 3) m = nullptr;
    if (m == nullptr) {
        discard_invalid_encoding(s);
        return;
    }
    finish_member(s, *m);
}

}  // namespace vorlane
