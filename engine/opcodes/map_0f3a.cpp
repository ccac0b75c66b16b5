// Three-byte opcode map 0F 3A: the SSSE3 and SSE4.1 operations with an 8-bit immediate and the
// SSE4.2 string compares, as rows of the SIMD walker. The immediate is always operand 3. The map
// is built from the rows; every byte without a row is the invalid opcode.
#include "simd.h"

namespace vorlane {

namespace {

constexpr uint32_t kRounding = SET_SSE41 | KIND_ROUNDING;
constexpr uint32_t kBlend = SET_SSE41 | KIND_BLEND;
constexpr uint32_t kInsertExtract = SET_SSE41 | KIND_INSERT_EXTRACT;
constexpr uint32_t kStringCompare = SET_SSE42 | KIND_COMPARISON;
constexpr SimdRegister kGeneral = SimdRegister::General;
constexpr SimdRegister kXmm = SimdRegister::Xmm;

// A 66-only member with XMM operands and an immediate.
constexpr SimdRow with_66_imm8(uint8_t opcode, Mnemonic mnemonic, uint32_t category) {
    return only_66(opcode, with_imm8(xmm(mnemonic, category, 108)));
}

// The extracts: a general register or memory (`size_code`, operand 1), an XMM register.
constexpr SimdVariant extract(Mnemonic mnemonic, uint16_t size_code) {
    return with_imm8(stored(mixed(mnemonic, kInsertExtract, size_code, kGeneral, kXmm)));
}
// The inserts: an XMM register, then a general or XMM register or memory.
constexpr SimdVariant insert(Mnemonic mnemonic, uint16_t size_code, SimdRegister rm) {
    return with_imm8(mixed(mnemonic, kInsertExtract, size_code, rm, kXmm));
}

// clang-format off
constexpr SimdRow kRows[] = {
    with_66_imm8(0x08, "roundps ", kRounding),
    with_66_imm8(0x09, "roundpd ", kRounding),
    with_66_imm8(0x0A, "roundss ", kRounding),
    with_66_imm8(0x0B, "roundsd ", kRounding),
    with_66_imm8(0x0C, "blendps ", kBlend),
    with_66_imm8(0x0D, "blendpd ", kBlend),
    with_66_imm8(0x0E, "pblendw ", SET_SSE41 | KIND_SAD),
    integer_pair_imm8(0x0F, "palignr ", SET_SSE | KIND_SIMD_INTEGER),
    only_66(0x14, extract("pextrb ", 1)),
    only_66(0x15, extract("pextrw ", 2)),
    only_66(0x16, widened(extract("pextrd ", 3), 4, "pextrq ")),
    only_66(0x17, extract("extractps ", 3)),
    only_66(0x20, insert("pinsrb ", 101, kGeneral)),
    only_66(0x21, insert("insertps ", 103, kXmm)),
    only_66(0x22, widened(insert("pinsrd ", 103, kGeneral), 104, "pinsrq ")),
    with_66_imm8(0x40, "dpps ", SET_SSE41 | KIND_DOT_PRODUCT),
    with_66_imm8(0x41, "dppd ", SET_SSE41 | KIND_DOT_PRODUCT),
    with_66_imm8(0x42, "mpsadbw ", SET_SSE41 | KIND_SAD),
    with_66_imm8(0x60, "pcmpestrm ", kStringCompare),
    with_66_imm8(0x61, "pcmpestri ", kStringCompare),
    with_66_imm8(0x62, "pcmpistrm ", kStringCompare),
    with_66_imm8(0x63, "pcmpistri ", kStringCompare),
};
// clang-format on

}  // namespace

const std::array<OpcodeHandler, 256> map_0f3a = map_from_rows<kRows>();

}  // namespace vorlane
