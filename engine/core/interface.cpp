// The second public interface (vorlane.h, names prefixed vorlane_): the decode pass's
// DecodedInstruction copied into the public vorlane_instruction and back for the formatter,
// and the name look-ups.
#include <cstring>
#include <type_traits>

#include "core/decode.h"
#include "core/format.h"
#include "core/record.h"
#include "core/text_builders.h"
#include "vorlane.h"

namespace vorlane::core {

namespace {

// The public ids are the internal enums' values: the classes, kinds, fates, encodings and maps
// of vorlane.h are numbered as decoded.h numbers them.
static_assert(static_cast<uint32_t>(RegisterClass::Gpr8) == VORLANE_REGCLASS_GPR8);
static_assert(static_cast<uint32_t>(RegisterClass::Gpr64) == VORLANE_REGCLASS_GPR64);
static_assert(static_cast<uint32_t>(RegisterClass::Xmm) == VORLANE_REGCLASS_XMM);
static_assert(static_cast<uint32_t>(RegisterClass::Control) == VORLANE_REGCLASS_CONTROL);
static_assert(static_cast<uint32_t>(RegisterClass::Bound) == VORLANE_REGCLASS_BOUND);
static_assert(static_cast<uint32_t>(RegisterClass::SystemTable) == VORLANE_REGCLASS_SYSTEM_TABLE);
static_assert(static_cast<uint32_t>(RegisterClass::Mxcsr) == VORLANE_REGCLASS_MXCSR);
static_assert(static_cast<uint32_t>(RegisterClass::X87Status) == VORLANE_REGCLASS_X87_STATUS);
static_assert(static_cast<uint32_t>(RegisterClass::SimdState) == VORLANE_REGCLASS_SIMD_STATE);
static_assert(static_cast<uint32_t>(OperandKind::Relative) == VORLANE_OPERAND_RELATIVE);
static_assert(static_cast<uint32_t>(OperandKind::RegisterSet) == VORLANE_OPERAND_REGISTER_SET);
static_assert(static_cast<uint32_t>(OperandRole::Implicit) == VORLANE_ROLE_IMPLICIT);
static_assert(static_cast<uint32_t>(PrefixFate::Superseded) == VORLANE_PREFIX_SUPERSEDED);
static_assert(static_cast<uint32_t>(Encoding::Xop) == VORLANE_ENCODING_XOP);
static_assert(static_cast<uint32_t>(OpcodeMap::XopA) == VORLANE_MAP_XOPA);
static_assert(static_cast<uint32_t>(DecodeStatus::TooLong) == VORLANE_STATUS_TOO_LONG);
static_assert(kMaxOperands == VORLANE_MAX_OPERANDS && kMaxPrefixes == VORLANE_MAX_PREFIXES);
static_assert(kRead == VORLANE_ACCESS_READ && kWrite == VORLANE_ACCESS_WRITE);

constexpr uint32_t kRegisterClasses = VORLANE_REGCLASS_SIMD_STATE + 1;

// The decoded instruction is the public structure, field for field.
#define VORLANE_SAME_FIELD(internal, external)                   \
    static_assert(offsetof(DecodedInstruction, internal) ==      \
                      offsetof(vorlane_instruction, external) && \
                  sizeof(DecodedInstruction::internal) == sizeof(vorlane_instruction::external))
VORLANE_SAME_FIELD(size, size);
VORLANE_SAME_FIELD(status, status);
VORLANE_SAME_FIELD(address, address);
VORLANE_SAME_FIELD(target, target);
VORLANE_SAME_FIELD(mnemonic, mnemonic);
VORLANE_SAME_FIELD(isa, isa);
VORLANE_SAME_FIELD(category, category);
VORLANE_SAME_FIELD(attributes, attributes);
VORLANE_SAME_FIELD(branch_kind, branch_kind);
VORLANE_SAME_FIELD(flags, flags);
VORLANE_SAME_FIELD(implicit_registers, implicit_registers);
VORLANE_SAME_FIELD(length, length);
VORLANE_SAME_FIELD(needed, needed);
VORLANE_SAME_FIELD(encoding, encoding);
VORLANE_SAME_FIELD(map, map);
VORLANE_SAME_FIELD(opcode, opcode);
VORLANE_SAME_FIELD(modrm, modrm);
VORLANE_SAME_FIELD(sib, sib);
VORLANE_SAME_FIELD(has_modrm, has_modrm);
VORLANE_SAME_FIELD(has_sib, has_sib);
VORLANE_SAME_FIELD(mode, mode);
VORLANE_SAME_FIELD(operand_size, operand_size);
VORLANE_SAME_FIELD(address_size, address_size);
VORLANE_SAME_FIELD(operand_count, operand_count);
VORLANE_SAME_FIELD(prefix_count, prefix_count);
VORLANE_SAME_FIELD(rex, rex);
VORLANE_SAME_FIELD(modrm_cut, modrm_cut);
VORLANE_SAME_FIELD(prefixes, prefixes);
VORLANE_SAME_FIELD(decorations, decorations);
VORLANE_SAME_FIELD(operands, operands);
VORLANE_SAME_FIELD(operands[0].kind, operands[0].kind);
VORLANE_SAME_FIELD(operands[0].access, operands[0].access);
VORLANE_SAME_FIELD(operands[0].role, operands[0].role);
VORLANE_SAME_FIELD(operands[0].immediate_size, operands[0].immediate_size);
VORLANE_SAME_FIELD(operands[0].size, operands[0].size);
VORLANE_SAME_FIELD(operands[0].element_size, operands[0].element_size);
VORLANE_SAME_FIELD(operands[0].reg, operands[0].reg);
VORLANE_SAME_FIELD(operands[0].high, operands[0].reg_high);
VORLANE_SAME_FIELD(operands[0].selector, operands[0].selector);
VORLANE_SAME_FIELD(operands[0].immediate_signed, operands[0].immediate_signed);
VORLANE_SAME_FIELD(operands[0].cut, operands[0].cut);
VORLANE_SAME_FIELD(operands[0].immediate, operands[0].immediate);
VORLANE_SAME_FIELD(operands[0].immediate_value, operands[0].immediate_value);
VORLANE_SAME_FIELD(operands[0].memory, operands[0].memory);
VORLANE_SAME_FIELD(operands[0].memory.segment, operands[0].memory.segment);
VORLANE_SAME_FIELD(operands[0].memory.base, operands[0].memory.base);
VORLANE_SAME_FIELD(operands[0].memory.index, operands[0].memory.index);
VORLANE_SAME_FIELD(operands[0].memory.scale, operands[0].memory.scale);
VORLANE_SAME_FIELD(operands[0].memory.displacement_size, operands[0].memory.displacement_size);
VORLANE_SAME_FIELD(operands[0].memory.rip_relative, operands[0].memory.rip_relative);
VORLANE_SAME_FIELD(operands[0].memory.segment_overridden, operands[0].memory.segment_overridden);
VORLANE_SAME_FIELD(operands[0].memory.compressed_scale, operands[0].memory.compressed_scale);
VORLANE_SAME_FIELD(operands[0].memory.compressed_displacement,
                   operands[0].memory.compressed_displacement);
VORLANE_SAME_FIELD(operands[0].memory.displacement, operands[0].memory.displacement);
VORLANE_SAME_FIELD(operands[0].memory.address, operands[0].memory.address);
VORLANE_SAME_FIELD(decorations.mask, decorations.mask);
VORLANE_SAME_FIELD(decorations.zeroing, decorations.zeroing);
VORLANE_SAME_FIELD(decorations.broadcast, decorations.broadcast);
VORLANE_SAME_FIELD(decorations.rounding, decorations.rounding);
VORLANE_SAME_FIELD(decorations.vector_length, decorations.vector_length);
VORLANE_SAME_FIELD(prefixes[0].byte, prefixes[0].byte);
VORLANE_SAME_FIELD(prefixes[0].fate, prefixes[0].fate);
#undef VORLANE_SAME_FIELD
static_assert(sizeof(DecodedInstruction) == sizeof(vorlane_instruction));
static_assert(sizeof(Register) == sizeof(uint16_t));
static_assert(std::is_standard_layout_v<DecodedInstruction>);

// The names of the registers the texts never show: a stem and the number, or one name for
// number 0 (numbers 0-3 for the system tables).
struct OtherNames {
    RegisterClass cls;
    const char* stem;  // "k" -> k0, k1, ...; nullptr: the names below
    const char* names[4];
};
constexpr OtherNames kOtherNames[] = {
    {RegisterClass::Ymm, "ymm", {}},
    {RegisterClass::Zmm, "zmm", {}},
    {RegisterClass::Mask, "k", {}},
    {RegisterClass::Test, "tr", {}},
    {RegisterClass::Tile, "tmm", {}},
    {RegisterClass::Bound, "bnd", {}},
    {RegisterClass::IP, nullptr, {"rip"}},
    {RegisterClass::Flags, nullptr, {"rflags"}},
    {RegisterClass::SystemTable, nullptr, {"gdtr", "idtr", "ldtr", "tr"}},
    {RegisterClass::Mxcsr, nullptr, {"mxcsr"}},
    {RegisterClass::X87Status, nullptr, {"fpsw"}},
    {RegisterClass::SimdState, nullptr, {"fxstate"}},
};

// The MASM name of every register id: the formatter's own name of a register operand alone,
// else the names above. Numbers run to 31 in each class.
struct RegisterNames {
    char names[kRegisterClasses][32][8] = {};
    RegisterNames() {
        for (uint32_t cls = 1; cls < kRegisterClasses; ++cls) {
            for (uint32_t n = 0; n < 32; ++n) {
                DecodedInstruction d;
                d.status = DecodeStatus::Ok;
                d.operand_count = 1;
                d.operands[0].kind = OperandKind::Register;
                d.operands[0].reg = {static_cast<RegisterClass>(cls), static_cast<uint8_t>(n)};
                format_operand(d, 0, FormatOptions{}, names[cls][n], sizeof names[cls][n]);
            }
        }
        for (const OtherNames& other : kOtherNames) {
            char(&row)[32][8] = names[static_cast<uint32_t>(other.cls)];
            for (uint32_t n = 0; n < 32; ++n) {
                if (row[n][0] != '\0') continue;
                if (other.stem == nullptr) {
                    if (n < 4 && other.names[n] != nullptr) std::strcpy(row[n], other.names[n]);
                    continue;
                }
                size_t length = std::strlen(other.stem);
                std::memcpy(row[n], other.stem, length);
                if (n >= 10) row[n][length++] = static_cast<char>('0' + n / 10);
                row[n][length] = static_cast<char>('0' + n % 10);
            }
        }
    }
};

}  // namespace

}  // namespace vorlane::core

using namespace vorlane::core;

// The caller's structure is the decoded instruction's storage (the layouts are one, above):
// the decode pass writes it in place, and the formatter reads it where it is. The formatter
// takes any bytes there: it bounds every table index it reads from them.
extern "C" int32_t vorlane_decode(const void* code, size_t size, uint64_t address, uint32_t mode,
                                  vorlane_instruction* out) {
    if (out == nullptr || out->size < sizeof(vorlane_instruction) ||
        (code == nullptr && size != 0) ||
        (mode != VORLANE_MODE_16 && mode != VORLANE_MODE_32 && mode != VORLANE_MODE_64)) {
        if (out != nullptr && out->size >= offsetof(vorlane_instruction, address)) {
            out->status = VORLANE_STATUS_BAD_ARGUMENT;
        }
        return VORLANE_STATUS_BAD_ARGUMENT;
    }
    // Everything after the size field is written; the caller's size stays.
    auto& d = *reinterpret_cast<DecodedInstruction*>(out);
    return static_cast<int32_t>(decode(static_cast<const uint8_t*>(code), size, address, mode, d));
}

namespace {

// A buffer smaller than any text takes only a text that fits: the text built in a local buffer
// first, out of line so that the common call has no such buffer.
[[gnu::noinline]] size_t format_small(const DecodedInstruction& d, FormatOptions format,
                                      char* buffer, size_t size) {
    char text[VORLANE_MAX_TEXT];
    const size_t length = format_text(d, format, text, sizeof text);
    if (buffer != nullptr && length < size) std::memcpy(buffer, text, length + 1);
    return length;
}

}  // namespace

extern "C" size_t vorlane_format(const vorlane_instruction* instruction, uint32_t options,
                                 char* buffer, size_t size) {
    if (instruction == nullptr || instruction->size < sizeof(vorlane_instruction)) [[unlikely]] {
        if (buffer != nullptr && size != 0) buffer[0] = '\0';
        return 0;
    }
    const auto& d = *reinterpret_cast<const DecodedInstruction*>(instruction);
    // Options word 0 is the default options, without the word's reading.
    const FormatOptions format = options == 0 ? FormatOptions{} : format_options(options);
    // A buffer that holds any text takes it directly (its first byte written in any case).
    if (buffer != nullptr && size >= VORLANE_MAX_TEXT) [[likely]] {
        return format_text(d, format, buffer, VORLANE_MAX_TEXT);
    }
    if (buffer != nullptr && size != 0) buffer[0] = '\0';
    return format_small(d, format, buffer, size);
}

extern "C" const char* vorlane_mnemonic_name(uint32_t mnemonic) {
    return mnemonic < kMnemonicCount ? mnemonic_name(static_cast<Mnemonic>(mnemonic)) : "";
}

extern "C" const char* vorlane_register_name(uint32_t reg) {
    static const RegisterNames names;
    const uint32_t cls = reg >> 8, n = reg & 0xFF;
    return cls < kRegisterClasses && n < 32 ? names.names[cls][n] : "";
}

extern "C" const char* vorlane_isa_name(uint32_t isa) {
    return isa < kIsaExtensionCount ? isa_extension_name(static_cast<IsaExtension>(isa)) : "";
}

extern "C" uint32_t vorlane_isa_level(uint32_t isa) {
    return isa < kIsaExtensionCount ? isa_extension_level(static_cast<IsaExtension>(isa)) : 0;
}

extern "C" uint32_t vorlane_mnemonic_count(void) { return kMnemonicCount; }

extern "C" uint32_t vorlane_isa_count(void) { return kIsaExtensionCount; }
