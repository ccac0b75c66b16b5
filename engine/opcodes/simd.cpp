// MMX, SSE, SSE2 and SSE3 members of the 0F map, and the walker that runs every SIMD row (these
// and the three-byte maps'). On entry the cursor stands on the last opcode byte.
#include "simd.h"

#include "handlers.h"

namespace vorlane {

namespace {

// The recorded prefix state is tested instead of s.operand_size, because decode_operand changes
// that size for the length of a call. Any state other than PREFIX_ABSENT counts as present.
bool has_66(const DecoderState& s) { return s.record->prefixes.operand_size != PREFIX_ABSENT; }

// An empty mnemonic marks an unfilled slot. The prefix is marked mandatory only when both tests
// pass, so a failed attempt leaves the record as it was and the caller can try the next slot.
const SimdVariant* take_f2(DecoderState& s, const SimdRow& row) {
    if (row.f2.mnemonic.empty() || !s.f2_prefix_seen) return nullptr;
    s.record->prefixes.repne = PREFIX_MANDATORY;
    return &row.f2;
}

// Counterpart of take_f2 for the F3 slot, with the same rule: returning nullptr means that nothing
// in the record was changed.
const SimdVariant* take_f3(DecoderState& s, const SimdRow& row) {
    if (row.f3.mnemonic.empty() || !s.f3_prefix_seen) return nullptr;
    s.record->prefixes.rep = PREFIX_MANDATORY;
    return &row.f3;
}

// The variant of the first filled slot whose prefix is present, the slot without prefix when
// none is, or nullptr. Prefixes not tested, or tested after the one found, keep their states.
const SimdVariant* select_variant(DecoderState& s, const SimdRow& row) {
    const SimdVariant* v = nullptr;
    // The order matters only when both prefixes are present and both slots are filled. Row 70 sets
    // the flag, so 0F 70 with F2 and F3 becomes pshufhw; row 10 does not, so 0F 10 with both
    // becomes movsd.
    if (row.f3_before_f2) {
        v = take_f3(s, row);
        if (v == nullptr) v = take_f2(s, row);
    } else {
        v = take_f2(s, row);
        if (v == nullptr) v = take_f3(s, row);
    }
    // 66 is considered only after F2 and F3 have failed. 66 F2 0F 10 is therefore movsd, and its
    // 66 keeps the state it had instead of becoming mandatory; 66 0F 10 alone is movupd.
    if (v == nullptr && !row.p66.mnemonic.empty() && has_66(s)) {
        s.record->prefixes.operand_size = PREFIX_MANDATORY;
        v = &row.p66;
    }
    // This also catches prefixes that the row has no slot for: F3 0F 13 still decodes as movlps,
    // with the F3 state untouched. If this slot is empty too, as in row 7C without a prefix, the
    // result stays nullptr.
    if (v == nullptr && !row.none.mnemonic.empty()) v = &row.none;
    return v;
}

// One ModRM operand in its register class; the class flag and the operand size hold for this
// call only.
void decode_operand(DecoderState& s, OperandRecord& op, SimdRegister cls, bool rm) {
    // Saved because the General and Byte classes overwrite it, while the other operand of the same
    // instruction may still need the size set by the prefixes.
    uint32_t saved = s.operand_size;
    switch (cls) {
        case SimdRegister::Xmm: s.xmm_operands = 1; break;
        case SimdRegister::Mmx: s.mmx_operands = 1; break;
        // Only REX.W widens a general register here; a 66 prefix does not narrow it, since in
        // these rows 66 selects the variant. 66 0F 6E reads a 32-bit register, and with REX.W a
        // 64-bit one.
        case SimdRegister::General: s.operand_size = s.rex_w ? 64 : 32; break;
        case SimdRegister::Byte: s.operand_size = 8; break;
        // The current operand size stays in force. The source of crc32 F1 relies on this: with 66
        // it is 16 bits, while its General destination is still 32.
        case SimdRegister::OperandSize:
        case SimdRegister::None: break;
    }
    // `rm` names the ModRM field to decode, not the operand's position; the caller has already
    // chosen the record that `op` refers to.
    if (rm) {
        decode_rm_operand(s, op);
    } else {
        decode_reg_operand(s, op);
    }
    // Both flags must be down again before the other operand is decoded. In cvtpi2ps the r/m
    // operand is MMX and the reg operand XMM, so a flag left standing would put the second one in
    // two classes at once.
    s.xmm_operands = 0;
    s.mmx_operands = 0;
    s.operand_size = saved;
}

// Memory size code of the chosen variant. It is fixed by the row, except where the row asks for
// the operand size or has a second code for REX.W.
uint32_t size_code(const DecoderState& s, const SimdVariant& v) {
    if (v.size_code == kSizeByOperandSize) {
        // The second-operand marker is passed because the row that uses this, crc32 F1, has its
        // memory source as operand 2.
        return memory_size_for_operand_size(s, MEMSIZE_SECOND_OPERAND);
    }
    // A zero size_code_w means that REX.W does not affect the memory size. pextrd goes from 3 to 4
    // with REX.W, while extractps has no second code and stays at 3.
    return s.rex_w && v.size_code_w != 0 ? v.size_code_w : v.size_code;
}

// ---- The 0F rows --------------------------------------------------------------------------------

constexpr uint32_t kSseMove = SET_SSE | KIND_ARITHMETIC;
constexpr uint32_t kSse2Move = SET_SSE2 | KIND_ARITHMETIC;
constexpr uint32_t kSseTransfer = SET_SSE | KIND_DATA_TRANSFER;
constexpr uint32_t kSse2Transfer = SET_SSE2 | KIND_DATA_TRANSFER;
constexpr uint32_t kSse3Transfer = SET_SSE3 | KIND_DATA_TRANSFER;
// The category belongs to the row and does not follow the register class: this one labels the MMX
// movq and also the XMM forms movdqa and movdqu.
constexpr uint32_t kMmxTransfer = SET_MMX | KIND_DATA_TRANSFER;
constexpr uint32_t kSse2Conversion = SET_SSE2 | KIND_CONVERSION;
constexpr uint32_t kUnpack = SET_SSE2 | KIND_SHUFFLE_UNPACK;
constexpr uint32_t kSse2Streaming = SET_SSE2 | KIND_CACHEABILITY;
constexpr uint32_t kMmxConversion = SET_MMX | KIND_CONVERSION;
constexpr uint32_t kMmxComparison = SET_MMX | KIND_COMPARISON;
constexpr uint32_t kMmxShift = SET_MMX | KIND_SHIFT_ROTATE;
constexpr uint32_t kMmxArithmetic = SET_MMX | KIND_ARITHMETIC;
constexpr uint32_t kMmxLogical = SET_MMX | KIND_LOGICAL;
constexpr uint32_t kSseInteger = SET_SSE | KIND_SIMD_INTEGER;
constexpr uint32_t kSse2Integer128 = SET_SSE2 | KIND_SIMD128_INTEGER;
constexpr uint32_t kHorizontal = SET_SSE3 | KIND_HORIZONTAL_ADDSUB;

constexpr SimdRegister kGeneral = SimdRegister::General;
constexpr SimdRegister kMmx = SimdRegister::Mmx;
constexpr SimdRegister kXmm = SimdRegister::Xmm;

// A general register or memory into operand 2 and an XMM or MMX register into operand 1 (movd,
// and movq with REX.W).
constexpr SimdVariant move_in(SimdRegister reg) {
    // REX.W changes three things together: the name becomes movq, the memory size code becomes
    // 104, and decode_operand reads a 64-bit general register. The first two come from the row,
    // the third from the General class.
    return widened(mixed("movd ", kMmxTransfer, 103, kGeneral, reg), 104, "movq ");
}
// The reverse: the general register or memory is operand 1.
constexpr SimdVariant move_out(SimdRegister reg) {
    // The codes are 3 and 4 where move_in has 103 and 104, because the memory operand is now
    // operand 1 and the code also tells which operand it describes. Changing the operand order of
    // a row means changing its code as well.
    return widened(stored(mixed("movd ", kMmxTransfer, 3, kGeneral, reg)), 4, "movq ");
}

// One row per opcode, in opcode order; the slots are none, 66, F3, F2.
// clang-format off
constexpr SimdRow kRows[] = {
    {0x10, xmm("movups ", kSseMove, 108), xmm("movupd ", kSse2Move, 108),
           xmm("movss ", kSseMove, 103), xmm("movsd ", kSse2Move, 104)},
    {0x11, xmm_store("movups ", kSseMove, 8), xmm_store("movupd ", kSse2Move, 8),
           xmm_store("movss ", kSseMove, 3), xmm_store("movsd ", kSse2Move, 4)},
    {0x12, register_choice(xmm("movlps ", kSseTransfer, 104), "movhlps "),
           xmm("movlpd ", kSse2Transfer, 104),
           xmm("movsldup ", kSse3Transfer, 104), xmm("movddup ", kSse3Transfer, 104)},
    {0x13, xmm_store("movlps ", kSseTransfer, 4), xmm_store("movlpd ", kSse2Transfer, 4), {}, {}},
    packed_pair(0x14, "unpcklpd ", kUnpack, "unpcklps ", kUnpack),
    packed_pair(0x15, "unpckhpd ", kUnpack, "unpckhps ", kUnpack),
    {0x16, register_choice(xmm("movhps ", kSseTransfer, 104), "movlhps "),
           xmm("movhpd ", kSse2Transfer, 104), xmm("movshdup ", kSse3Transfer, 104), {}},
    {0x17, xmm_store("movhps ", kSseTransfer, 4), xmm_store("movhpd ", kSse2Transfer, 4), {}, {}},
    packed_pair(0x28, "movapd ", kSse2Transfer, "movaps ", kSse2Transfer),
    {0x29, xmm_store("movaps ", kSse2Transfer, 8), xmm_store("movapd ", kSse2Transfer, 8), {}, {}},
    {0x2A, mixed("cvtpi2ps ", kSse2Conversion, 104, kMmx, kXmm),
           mixed("cvtpi2pd ", kSse2Conversion, 104, kMmx, kXmm),
           widened(mixed("cvtsi2ss ", kSse2Conversion, 103, kGeneral, kXmm), 104),
           widened(mixed("cvtsi2sd ", kSse2Conversion, 103, kGeneral, kXmm), 104)},
    {0x2B, only(ModRule::MemoryOnly, reg_decoded_first(xmm_store("movntps ", kSse2Streaming, 8))),
           only(ModRule::MemoryOnly, reg_decoded_first(xmm_store("movntpd ", kSse2Streaming, 8))),
           {}, {}},
    {0x2C, mixed("cvttps2pi ", kSse2Conversion, 108, kXmm, kMmx),
           mixed("cvttpd2pi ", kSse2Conversion, 108, kXmm, kMmx),
           mixed("cvttss2si ", kSse2Conversion, 103, kXmm, kGeneral),
           mixed("cvttsd2si ", kSse2Conversion, 104, kXmm, kGeneral)},
    {0x2D, mixed("cvtps2pi ", kSse2Conversion, 108, kXmm, kMmx),
           mixed("cvtpd2pi ", kSse2Conversion, 108, kXmm, kMmx),
           mixed("cvtss2si ", kSse2Conversion, 103, kXmm, kGeneral),
           mixed("cvtsd2si ", kSse2Conversion, 104, kXmm, kGeneral)},
    {0x2E, xmm("ucomiss ", SET_SSE | KIND_COMPARISON, 108),
           xmm("ucomisd ", SET_SSE2 | KIND_COMPARISON, 104), {}, {}},
    {0x2F, xmm("comiss ", SET_SSE | KIND_COMPARISON, 108),
           xmm("comisd ", SET_SSE2 | KIND_COMPARISON, 104), {}, {}},
    {0x50, only(ModRule::RegisterOnly, mixed("movmskps ", kSseTransfer, 108, kXmm, kGeneral)),
           only(ModRule::RegisterOnly, mixed("movmskpd ", kSse2Transfer, 108, kXmm, kGeneral)),
           {}, {}},
    scalar_packed(0x51, "sqrtsd ", "sqrtss ", "sqrtpd ", "sqrtps ", KIND_ARITHMETIC),
    {0x52, xmm("rsqrtps ", SET_SSE | KIND_ARITHMETIC, 108), {},
           xmm("rsqrtss ", SET_SSE | KIND_ARITHMETIC, 103), {}},
    {0x53, xmm("rcpps ", SET_SSE | KIND_ARITHMETIC, 108), {},
           xmm("rcpss ", SET_SSE | KIND_ARITHMETIC, 103), {}},
    packed_pair(0x54, "andpd ", SET_SSE | KIND_LOGICAL, "andps ", SET_SSE | KIND_LOGICAL),
    packed_pair(0x55, "andnpd ", SET_SSE | KIND_LOGICAL, "andnps ", SET_SSE | KIND_LOGICAL),
    packed_pair(0x56, "orpd ", SET_SSE2 | KIND_LOGICAL, "orps ", SET_SSE | KIND_LOGICAL),
    packed_pair(0x57, "xorpd ", SET_SSE2 | KIND_LOGICAL, "xorps ", SET_SSE | KIND_LOGICAL),
    scalar_packed(0x58, "addsd ", "addss ", "addpd ", "addps ", KIND_ARITHMETIC),
    scalar_packed(0x59, "mulsd ", "mulss ", "mulpd ", "mulps ", KIND_ARITHMETIC, SET_SSE2),
    scalar_packed(0x5A, "cvtsd2ss ", "cvtss2sd ", "cvtpd2ps ", "cvtps2pd ", KIND_CONVERSION,
                  SET_SSE2),
    {0x5B, xmm("cvtdq2ps ", kSse2Conversion, 108), xmm("cvtps2dq ", kSse2Conversion, 108),
           xmm("cvttps2dq ", kSse2Conversion, 108), {}},
    scalar_packed(0x5C, "subsd ", "subss ", "subpd ", "subps ", KIND_ARITHMETIC),
    scalar_packed(0x5D, "minsd ", "minss ", "minpd ", "minps ", KIND_ARITHMETIC),
    scalar_packed(0x5E, "divsd ", "divss ", "divpd ", "divps ", KIND_ARITHMETIC),
    scalar_packed(0x5F, "maxsd ", "maxss ", "maxpd ", "maxps ", KIND_ARITHMETIC),
    integer_pair(0x60, "punpcklbw ", kMmxConversion, true),
    integer_pair(0x61, "punpcklwd ", kMmxConversion, true),
    integer_pair(0x62, "punpckldq ", kMmxConversion, true),
    integer_pair(0x63, "packsswb ", kMmxConversion),
    integer_pair(0x64, "pcmpgtb ", kMmxComparison, true),
    integer_pair(0x65, "pcmpgtw ", kMmxComparison, true),
    integer_pair(0x66, "pcmpgtd ", kMmxComparison, true),
    integer_pair(0x67, "packuswb ", kMmxConversion),
    integer_pair(0x68, "punpckhbw ", kMmxConversion, true),
    integer_pair(0x69, "punpckhwd ", kMmxConversion, true),
    integer_pair(0x6A, "punpckhdq ", kMmxConversion, true),
    integer_pair(0x6B, "packssdw ", kMmxConversion),
    only_66(0x6C, "punpcklqdq ", kSse2Integer128),
    only_66(0x6D, "punpckhqdq ", kSse2Integer128),
    {0x6E, move_in(kMmx), move_in(kXmm), {}, {}},
    {0x6F, mmx("movq ", kMmxTransfer, 104), xmm("movdqa ", kMmxTransfer, 108),
           xmm("movdqu ", kMmxTransfer, 108), {}},
    {0x70, with_imm8(mmx("pshufw ", kSse2Integer128, 104)),
           with_imm8(xmm("pshufd ", kSse2Integer128, 108)),
           with_imm8(xmm("pshufhw ", kSse2Integer128, 108)),
           with_imm8(xmm("pshuflw ", kSse2Integer128, 108)), true},
    integer_pair(0x74, "pcmpeqb ", kMmxComparison, true),
    integer_pair(0x75, "pcmpeqw ", kMmxComparison, true),
    integer_pair(0x76, "pcmpeqd ", kMmxComparison, true),
    {0x77, no_operands("emms ", SET_MMX | KIND_STATE_MANAGEMENT), {}, {}, {}},
    // The single-precision horizontal forms take F2; without a prefix 7C and 7D are invalid.
    {0x7C, {}, xmm("haddpd ", kHorizontal, 108), {}, xmm("haddps ", kHorizontal, 108)},
    {0x7D, {}, xmm("hsubpd ", kHorizontal, 108), {}, xmm("hsubps ", kHorizontal, 108)},
    {0x7E, move_out(kMmx), move_out(kXmm), xmm("movq ", kMmxTransfer, 104), {}},
    {0x7F, mmx_store("movq ", kMmxTransfer, 4), xmm_store("movdqa ", kMmxTransfer, 8),
           xmm_store("movdqu ", kMmxTransfer, 8), {}},
    {0xC2, reading_first(with_imm8(xmm("cmpps ", SET_SSE | KIND_COMPARISON, 108))),
           reading_first(with_imm8(xmm("cmppd ", SET_SSE2 | KIND_COMPARISON, 108))),
           reading_first(with_imm8(xmm("cmpss ", SET_SSE | KIND_COMPARISON, 103))),
           reading_first(with_imm8(xmm("cmpsd ", SET_SSE2 | KIND_COMPARISON, 104)))},
    {0xC4, reg_decoded_first(with_imm8(mixed("pinsrw ", kSseInteger, 102, kGeneral, kMmx))),
           reg_decoded_first(with_imm8(mixed("pinsrw ", kSseInteger, 102, kGeneral, kXmm))),
           {}, {}},
    {0xC5, with_imm8(mixed("pextrw ", kSseInteger, 108, kMmx, kGeneral)),
           with_imm8(mixed("pextrw ", kSseInteger, 108, kXmm, kGeneral)), {}, {}},
    {0xC6, reading_first(with_imm8(xmm("shufps ", SET_SSE | KIND_SHUFFLE_UNPACK, 108))),
           reading_first(with_imm8(xmm("shufpd ", SET_SSE2 | KIND_SHUFFLE_UNPACK, 108))), {}, {}},
    {0xD0, {}, xmm("addsubpd ", SET_SSE3 | KIND_PACKED_ADDSUB, 108), {},
           xmm("addsubps ", SET_SSE3 | KIND_PACKED_ADDSUB, 108)},
    integer_pair(0xD1, "psrlw ", kMmxShift, true),
    integer_pair(0xD2, "psrld ", kMmxShift, true),
    integer_pair(0xD3, "psrlq ", kMmxShift, true),
    integer_pair(0xD4, "paddq ", kSse2Integer128),
    integer_pair(0xD5, "pmullw ", kMmxArithmetic, true),
    {0xD6, {}, xmm_store("movq ", kMmxTransfer, 4),
           reg_decoded_first(mixed("movq2dq ", kMmxTransfer, 104, kMmx, kXmm)),
           reg_decoded_first(mixed("movdq2q ", kMmxTransfer, 108, kXmm, kMmx))},
    {0xD7, mixed("pmovmskb ", kSseInteger, 104, kMmx, kGeneral),
           mixed("pmovmskb ", kSseInteger, 108, kXmm, kGeneral), {}, {}},
    integer_pair(0xD8, "psubusb ", kMmxArithmetic, true),
    integer_pair(0xD9, "psubusw ", kMmxArithmetic, true),
    integer_pair(0xDA, "pminub ", kSseInteger),
    integer_pair(0xDB, "pand ", kMmxLogical),
    integer_pair(0xDC, "paddusb ", kMmxArithmetic),
    integer_pair(0xDD, "paddusw ", kMmxArithmetic),
    integer_pair(0xDE, "pmaxub ", kSseInteger),
    integer_pair(0xDF, "pandn ", kMmxLogical),
    integer_pair(0xE0, "pavgb ", kSseInteger),
    integer_pair(0xE1, "psraw ", kMmxShift, true),
    integer_pair(0xE2, "psrad ", kMmxShift, true),
    integer_pair(0xE3, "pavgw ", kSseInteger),
    integer_pair(0xE4, "pmulhuw ", kSseInteger),
    integer_pair(0xE5, "pmulhw ", kMmxArithmetic, true),
    {0xE6, {}, xmm("cvttpd2dq ", kSse2Conversion, 108), xmm("cvtdq2pd ", kSse2Conversion, 108),
           xmm("cvtpd2dq ", kSse2Conversion, 108)},
    {0xE7, only(ModRule::MemoryOnly, mmx_store("movntq ", SET_SSE | KIND_CACHEABILITY, 4)),
           only(ModRule::MemoryOnly, xmm_store("movntdq ", kSse2Streaming, 8)), {}, {}},
    integer_pair(0xE8, "psubsb ", kMmxArithmetic, true),
    integer_pair(0xE9, "psubsw ", kMmxArithmetic, true),
    integer_pair(0xEA, "pminsw ", kSseInteger),
    integer_pair(0xEB, "por ", kMmxLogical, true),
    integer_pair(0xEC, "paddsb ", kMmxArithmetic),
    integer_pair(0xED, "paddsw ", kMmxArithmetic),
    integer_pair(0xEE, "pmaxsw ", kSseInteger),
    integer_pair(0xEF, "pxor ", kMmxLogical, true),
    {0xF0, {}, {}, {}, mixed("lddqu ", SET_SSE3 | KIND_SPECIAL_LOAD, 108, kGeneral, kXmm)},
    integer_pair(0xF1, "psllw ", kMmxShift, true),
    integer_pair(0xF2, "pslld ", kMmxShift, true),
    integer_pair(0xF3, "psllq ", kMmxShift, true),
    integer_pair(0xF4, "pmuludq ", kSseInteger),
    integer_pair(0xF5, "pmaddwd ", kMmxArithmetic, true),
    integer_pair(0xF6, "psadbw ", kSseInteger),
    {0xF7, mmx("maskmovq ", SET_SSE | KIND_CACHEABILITY, 104),
           xmm("maskmovdqu ", kSse2Streaming, 108), {}, {}},
    integer_pair(0xF8, "psubb ", kMmxArithmetic, true),
    integer_pair(0xF9, "psubw ", kMmxArithmetic, true),
    integer_pair(0xFA, "psubd ", kMmxArithmetic, true),
    integer_pair(0xFB, "psubq ", kSse2Integer128),
    integer_pair(0xFC, "paddb ", kMmxArithmetic),
    integer_pair(0xFD, "paddw ", kMmxArithmetic),
    integer_pair(0xFE, "paddd ", kMmxArithmetic),
};
// clang-format on

// ---- Shift by immediate, groups 71-73 ---------------------------------------------------------

struct ShiftMember {
    Mnemonic mnemonic;  // empty: invalid
    // Has no effect on an empty member, which is invalid with or without the prefix. 0F 73 /3 is
    // psrldq with 66 and an invalid opcode without it, whereas /2 is psrlq either way.
    bool only_66;       // the 128-bit byte shifts
};

// clang-format off
constexpr ShiftMember kShiftGroups[3][8] = {
    {{}, {}, {"psrlw ", false}, {}, {"psraw ", false}, {}, {"psllw ", false}, {}},
    {{}, {}, {"psrld ", false}, {}, {"psrad ", false}, {}, {"pslld ", false}, {}},
    {{}, {}, {"psrlq ", false}, {"psrldq ", true}, {}, {}, {"psllq ", false}, {"pslldq ", true}},
};
// clang-format on

}  // namespace

// Decodes one instruction from its row: choose the variant by prefix, check the ModRM form, then
// fill in category, mnemonic and operands, and finally read the immediate. The checks come before
// the category and mnemonic are written, so a refused form never receives those of the row.
void run_simd_row(DecoderState& s, const SimdRow& row) {
    // Besides choosing, this call marks the deciding prefix as mandatory in the record, so it has
    // to run before anything that reports or interprets the prefixes.
    const SimdVariant* selected = select_variant(s, row);
    if (selected == nullptr) {
        discard_invalid_encoding(s);
        return;
    }
    const SimdVariant& v = *selected;
    // An empty mnemonic_w keeps the ordinary name under REX.W. cvtsi2ss is such a case: its memory
    // size code changes from 103 to 104 and its register becomes 64 bits wide, but the name stays.
    const Mnemonic* mnemonic = s.rex_w && !v.mnemonic_w.empty() ? &v.mnemonic_w : &v.mnemonic;
    // No r/m class means no ModRM byte, as for emms. Only the opcode byte is stepped over, and the
    // return must come before any ModRM access, because the next byte belongs to the following
    // instruction.
    if (v.rm == SimdRegister::None) {
        set_category(s, v.category);
        set_mnemonic(s, *mnemonic);
        advance_one_byte(s);
        return;
    }
    if (v.mod != ModRule::Any) {
        // Two bytes are needed: the opcode under the cursor and the ModRM byte after it. If the
        // second lies past the limit, the handler stops before it sets a category or mnemonic.
        if (!check_bytes_available(s, 2)) return;
        // The top two bits of ModRM are the mod field, and 3 means a register. C1 gives 3, the
        // register form; 41 gives 1, a memory operand with a displacement.
        bool register_form = (read_u8(s, 1) >> 6) == 3;
        // movmskps with a memory operand and movntps with a register operand both end here. They
        // are treated as unknown opcodes, unlike an unmatched prefix above, which is discarded as
        // an invalid encoding.
        if ((v.mod == ModRule::RegisterOnly && !register_form) ||
            (v.mod == ModRule::MemoryOnly && register_form)) {
            handle_invalid_opcode(s);
            return;
        }
        // The same opcode has two names: 0F 12 C1 is movhlps, and 0F 12 41 08 is movlps. This
        // choice comes after the REX.W one and replaces it.
        if (v.mod == ModRule::RegisterChoice && register_form) mnemonic = &v.register_mnemonic;
    }
    InstructionRecord& r = *s.record;
    set_category(s, v.category);
    set_mnemonic(s, *mnemonic);
    s.memory_size_code = size_code(s, v);
    // rm_first decides only the position in the record. Stores and extracts put the r/m operand
    // first, loads put it second, and the references let the decoding below ignore the difference.
    OperandRecord& rm = v.rm_first ? r.operand1 : r.operand2;
    OperandRecord& reg = v.rm_first ? r.operand2 : r.operand1;
    // Decoding order is independent of operand order. In pinsrw the register is operand 1 and
    // decoded first; in movntps it is operand 2 and still decoded first. Exactly one of the two
    // reg calls runs.
    if (v.reg_decoded_first) decode_operand(s, reg, v.reg, false);
    decode_operand(s, rm, v.rm, true);
    if (!v.reg_decoded_first) decode_operand(s, reg, v.reg, false);
    // Both operands come from the same ModRM byte, so the cursor may move only after both are
    // decoded. It has to move before the immediate is read, which follows the ModRM byte and any
    // SIB byte and displacement.
    advance_past_modrm(s);
    // Applied after decoding, so that it overrides whatever access the operand decoding recorded.
    // Rows such as cmpps and shufps ask for it.
    if (v.reads_first) r.operand1.access = ACCESS_READ;
    if (v.imm8) decode_trailing_imm8(s);
}

// Binds the shared row lookup to the 0F table above; the three-byte maps build their handlers from
// their own kRows through map_from_rows.
void handle_simd(DecoderState& s) { handle_row<kRows>(s); }

// 71-73: the reg field selects the shift; the register operand is shifted by an immediate,
// which is operand 2.
void handle_simd_shift_group(DecoderState& s) {
    if (!check_bytes_available(s, 2)) return;
    // The reg field is needed here, before any operand is decoded, because it selects the
    // instruction instead of a register.
    s.modrm_reg = (read_u8(s, 1) >> 3) & 7;
    // The subtraction is in range only for opcodes 71 to 73, so the handler must not be mapped to
    // another byte. For 66 0F 73 F9 the row is 2 and the column (F9 >> 3) & 7 = 7, which is
    // pslldq.
    const ShiftMember& member = kShiftGroups[opcode_byte(s) - 0x71][s.modrm_reg];
    bool xmm_form = has_66(s);
    // Only 66 plays a part in the choice; F2 and F3 are not examined for these groups. The refusal
    // comes before the prefix is marked mandatory.
    if (member.mnemonic.empty() || (member.only_66 && !xmm_form)) {
        handle_invalid_opcode(s);
        return;
    }
    InstructionRecord& r = *s.record;
    if (xmm_form) {
        r.prefixes.operand_size = PREFIX_MANDATORY;
        // The plain code, without MEMSIZE_SECOND_OPERAND, because the r/m operand is operand 1 in
        // this group.
        s.memory_size_code = MEMSIZE_DQWORD;
        set_category(s, SET_SSE | KIND_SHIFT_ROTATE);
    } else {
        s.memory_size_code = MEMSIZE_QWORD;
        set_category(s, SET_MMX | KIND_SHIFT_ROTATE);
    }
    // The r/m field names the register being shifted, so it goes into operand 1. This call must
    // precede the offset computation below, which depends on the length of the ModRM operand.
    decode_operand(s, r.operand1, xmm_form ? SimdRegister::Xmm : SimdRegister::Mmx, true);
    set_mnemonic(s, member.mnemonic);
    // Distance from the cursor to the immediate: one opcode byte, one ModRM byte, then any SIB
    // byte and displacement. In 66 0F 71 D1 04 there are no extra bytes, so the offset is 2 and
    // the count read is 4.
    uint32_t offset = 2 + s.modrm_extra_length;
    // One more than the offset, so that the immediate byte itself is covered: in the same example
    // three bytes must be available, counted from the opcode 71.
    bool available = check_bytes_available(s, static_cast<int32_t>(offset + 1));
    Immediate count = available ? read_immediate(s, offset, 1) : Immediate{};
    // The cursor moves over the whole encoding even if the immediate lies past the limit; in that
    // case only the filling of operand 2 is skipped.
    s.cursor += offset + 1;
    if (available) {
        s.immediate_size = 8;
        format_number(s, r.operand2.text, count.format, count.value);
        // The count is kept twice: as formatted text in the operand and as a number in the
        // instruction, so a change to one must be carried over to the other.
        r.instruction.immediate = count.value;
        r.operand2.kind = kConstant;
        r.operand2.size = 8;
    }
    // The shifts take a register only; a memory form is refused once its bytes are stepped over.
    if (s.modrm_mod != 3) discard_invalid_encoding(s);
}

}  // namespace vorlane
