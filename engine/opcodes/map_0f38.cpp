// Three-byte opcode map 0F 38: the SSSE3 and SSE4.1 operations without an immediate and the
// SSE4.2 compare and CRC-32 accumulation, as rows of the SIMD walker. The map is built from the
// rows; every byte without a row is the invalid opcode.
#include "simd.h"

namespace vorlane {

namespace {

constexpr uint32_t kSsse3Arithmetic = SET_SSSE3 | KIND_ARITHMETIC;
constexpr uint32_t kSign = SET_SSSE3 | KIND_PACKED_SIGN;
constexpr uint32_t kBlend = SET_SSE41 | KIND_BLEND;
constexpr uint32_t kAbsolute = SET_MMX | KIND_ARITHMETIC;
constexpr uint32_t kExtend = SET_SSE41 | KIND_CONVERSION;
constexpr uint32_t kMinMax = SET_SSE41 | KIND_PACKED_MINMAX;
constexpr uint32_t kCrc32 = SET_SSE42 | KIND_STRING_TEXT;

// CRC-32 exists only with F2. The destination is 32 bits (64 with REX.W); only the source
// follows the operand size: a byte for F0, 16, 32 or 64 bits for F1.
constexpr SimdRow crc32(uint8_t opcode, SimdVariant source) { return {opcode, {}, {}, {}, source}; }

// clang-format off
constexpr SimdRow kRows[] = {
    integer_pair(0x00, "pshufb ", SET_SSSE3 | KIND_SHUFFLE_UNPACK),
    integer_pair(0x01, "phaddw ", kSsse3Arithmetic),
    integer_pair(0x02, "phaddd ", kSsse3Arithmetic),
    integer_pair(0x03, "phaddsw ", kSsse3Arithmetic),
    integer_pair(0x04, "pmaddubsw ", kSsse3Arithmetic),
    integer_pair(0x05, "phsubw ", kSsse3Arithmetic),
    integer_pair(0x06, "phsubd ", kSsse3Arithmetic),
    integer_pair(0x07, "phsubsw ", kSsse3Arithmetic),
    integer_pair(0x08, "psignb ", kSign),
    integer_pair(0x09, "psignw ", kSign),
    integer_pair(0x0A, "psignd ", kSign),
    integer_pair(0x0B, "pmulhrsw ", kSsse3Arithmetic),
    only_66(0x10, "pblendvb ", kBlend),
    only_66(0x14, "blendvps ", kBlend),
    only_66(0x15, "blendvpd ", kBlend),
    only_66(0x17, "ptest ", SET_SSE41 | KIND_PACKED_TEST),
    integer_pair(0x1C, "pabsb ", kAbsolute),
    integer_pair(0x1D, "pabsw ", kAbsolute),
    integer_pair(0x1E, "pabsd ", kAbsolute),
    only_66(0x20, "pmovsxbw ", kExtend),
    only_66(0x21, "pmovsxbd ", kExtend),
    only_66(0x22, "pmovsxbq ", kExtend),
    only_66(0x23, "pmovsxwd ", kExtend),
    only_66(0x24, "pmovsxwq ", kExtend),
    only_66(0x25, "pmovsxdq ", kExtend),
    only_66(0x28, "pmuldq ", SET_SSE41 | KIND_ARITHMETIC),
    only_66(0x29, "pcmpeqq ", SET_SSE41 | KIND_PACKED_QWORD_EQUALITY),
    only_66(0x2A, "movntdqa ", SET_SSE41 | KIND_STREAMING_LOAD),
    only_66(0x2B, "packusdw ", kExtend),
    only_66(0x30, "pmovzxbw ", kExtend),
    only_66(0x31, "pmovzxbd ", kExtend),
    only_66(0x32, "pmovzxbq ", kExtend),
    only_66(0x33, "pmovzxwd ", kExtend),
    only_66(0x34, "pmovzxwq ", kExtend),
    only_66(0x35, "pmovzxdq ", kExtend),
    only_66(0x37, "pcmpgtq ", SET_SSE42 | KIND_COMPARISON),
    only_66(0x38, "pminsb ", kMinMax),
    only_66(0x39, "pminsd ", kMinMax),
    only_66(0x3A, "pminuw ", kMinMax),
    only_66(0x3B, "pminud ", kMinMax),
    only_66(0x3C, "pmaxsb ", kMinMax),
    only_66(0x3D, "pmaxsd ", kMinMax),
    only_66(0x3E, "pmaxuw ", kMinMax),
    only_66(0x3F, "pmaxud ", kMinMax),
    only_66(0x40, "pmulld ", SET_SSE41 | KIND_ARITHMETIC),
    only_66(0x41, "phminposuw ", SET_SSE41 | KIND_HORIZONTAL_SEARCH),
    crc32(0xF0, mixed("crc32 ", kCrc32, 101, SimdRegister::Byte, SimdRegister::General)),
    crc32(0xF1, mixed("crc32 ", kCrc32, kSizeByOperandSize, SimdRegister::OperandSize,
                      SimdRegister::General)),
};
// clang-format on

}  // namespace

const std::array<OpcodeHandler, 256> map_0f38 = map_from_rows<kRows>();

}  // namespace vorlane
