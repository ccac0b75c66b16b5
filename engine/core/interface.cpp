// The second public interface (vorlane.h, names prefixed vorlane_): the decode pass's
// DecodedInstruction copied into the public vorlane_instruction and back for the formatter,
// and the name look-ups.
#include <cstring>

#include "core/decode.h"
#include "core/format.h"
#include "core/record.h"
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

uint16_t register_id(const Register& r) {
    return r.present() ? VORLANE_REGISTER(static_cast<uint32_t>(r.cls), r.number) : 0;
}

Register register_of(uint16_t id) {
    const uint32_t cls = id >> 8;
    if (cls == 0 || cls >= kRegisterClasses) return {};
    return {static_cast<RegisterClass>(cls), static_cast<uint8_t>(id & 0xFF)};
}

void memory_to_public(const Memory& m, vorlane_memory& p) {
    p.segment = register_id(m.segment);
    p.base = register_id(m.base);
    p.index = register_id(m.index);
    p.scale = m.scale;
    p.displacement_size = m.displacement_size;
    p.rip_relative = m.rip_relative ? 1 : 0;
    p.segment_overridden = m.segment_overridden ? 1 : 0;
    p.displacement = m.displacement;
    p.address = m.address;
}

Memory memory_of(const vorlane_memory& p) {
    Memory m;
    m.segment = register_of(p.segment);
    m.base = register_of(p.base);
    m.index = register_of(p.index);
    m.scale = p.scale;
    m.displacement_size = p.displacement_size;
    m.rip_relative = p.rip_relative != 0;
    m.segment_overridden = p.segment_overridden != 0;
    m.displacement = p.displacement;
    m.address = p.address;
    return m;
}

void operand_to_public(const Operand& o, vorlane_operand& p) {
    p.kind = static_cast<uint8_t>(o.kind);
    p.access = o.access;
    p.role = static_cast<uint8_t>(o.role);
    p.immediate_size = o.immediate_size;
    p.size = o.size;
    p.element_size = o.element_size;
    p.reg = register_id(o.reg);
    p.reg_high = register_id(o.high);
    p.selector = o.selector;
    p.immediate_signed = o.immediate_signed ? 1 : 0;
    p.immediate = o.immediate;
    p.immediate_value = immediate_value(o);
    memory_to_public(o.memory, p.memory);
}

Operand operand_of(const vorlane_operand& p) {
    Operand o;
    o.kind = p.kind <= VORLANE_OPERAND_REGISTER_SET ? static_cast<OperandKind>(p.kind)
                                                    : OperandKind::None;
    o.access = p.access;
    o.role = p.role == VORLANE_ROLE_IMPLICIT ? OperandRole::Implicit : OperandRole::Explicit;
    o.element_size = static_cast<uint8_t>(p.element_size);
    o.size = p.size;
    o.immediate_size = p.immediate_size;
    o.immediate_signed = p.immediate_signed != 0;
    o.reg = register_of(p.reg);
    o.high = register_of(p.reg_high);
    o.memory = memory_of(p.memory);
    o.immediate = p.immediate;
    o.selector = p.selector;
    return o;
}

void to_public(const DecodedInstruction& d, vorlane_instruction& p) {
    p.status = static_cast<uint32_t>(d.status);
    p.address = d.address;
    p.target = d.target;
    p.mnemonic = static_cast<uint16_t>(d.mnemonic);
    p.isa = static_cast<uint16_t>(d.isa);
    p.category = d.category;
    p.attributes = d.attributes;
    p.branch_kind = d.branch_kind;
    if (d.flag_row < kFlagRowCount) std::memcpy(p.flags, kFlagRows[d.flag_row], 11);
    p.implicit_registers = d.implicit_registers;
    p.length = d.length;
    p.needed = d.needed;
    p.encoding = static_cast<uint8_t>(d.encoding);
    p.map = static_cast<uint8_t>(d.map);
    p.opcode = d.opcode;
    p.modrm = d.modrm;
    p.sib = d.sib;
    p.has_modrm = d.has_modrm ? 1 : 0;
    p.has_sib = d.has_sib ? 1 : 0;
    p.mode = d.mode;
    p.operand_size = d.operand_size;
    p.address_size = d.address_size;
    p.operand_count = d.operand_count;
    p.prefix_count = d.prefix_count;
    p.rex = d.rex;
    for (int i = 0; i < kMaxPrefixes; ++i) {
        p.prefixes[i] = {d.prefixes[i].byte, static_cast<uint8_t>(d.prefixes[i].fate)};
    }
    p.decorations.mask = register_id(d.decorations.mask);
    p.decorations.zeroing = d.decorations.zeroing ? 1 : 0;
    p.decorations.broadcast = d.decorations.broadcast;
    p.decorations.rounding = d.decorations.rounding;
    p.decorations.vector_length = d.decorations.vector_length;
    for (int i = 0; i < kMaxOperands; ++i) operand_to_public(d.operands[i], p.operands[i]);
}

// The decoded instruction again, as far as the formatter reads it.
void from_public(const vorlane_instruction& p, DecodedInstruction& d) {
    d.status = p.status <= VORLANE_STATUS_TOO_LONG ? static_cast<DecodeStatus>(p.status)
                                                   : DecodeStatus::Invalid;
    d.address = p.address;
    d.target = p.target;
    d.mnemonic =
        p.mnemonic < kMnemonicCount ? static_cast<Mnemonic>(p.mnemonic) : Mnemonic::Invalid;
    d.isa = p.isa < kIsaExtensionCount ? static_cast<IsaExtension>(p.isa) : IsaExtension::None;
    d.category = p.category;
    d.attributes = p.attributes;
    d.branch_kind = static_cast<int8_t>(p.branch_kind);
    d.implicit_registers = p.implicit_registers;
    d.length = p.length;
    d.needed = p.needed;
    d.encoding =
        p.encoding <= VORLANE_ENCODING_XOP ? static_cast<Encoding>(p.encoding) : Encoding::Legacy;
    d.map = p.map <= VORLANE_MAP_XOPA ? static_cast<OpcodeMap>(p.map) : OpcodeMap::OneByte;
    d.opcode = p.opcode;
    d.modrm = p.modrm;
    d.sib = p.sib;
    d.has_modrm = p.has_modrm != 0;
    d.has_sib = p.has_sib != 0;
    d.mode = p.mode;
    d.operand_size = p.operand_size;
    d.address_size = p.address_size;
    d.operand_count = p.operand_count <= kMaxOperands ? p.operand_count : kMaxOperands;
    d.prefix_count = p.prefix_count <= kMaxPrefixes ? p.prefix_count : kMaxPrefixes;
    d.rex = p.rex;
    for (int i = 0; i < kMaxPrefixes; ++i) {
        d.prefixes[i].byte = p.prefixes[i].byte;
        d.prefixes[i].fate = p.prefixes[i].fate <= VORLANE_PREFIX_SUPERSEDED
                                 ? static_cast<PrefixFate>(p.prefixes[i].fate)
                                 : PrefixFate::Ignored;
    }
    d.decorations.mask = register_of(p.decorations.mask);
    d.decorations.zeroing = p.decorations.zeroing != 0;
    d.decorations.broadcast = p.decorations.broadcast;
    d.decorations.rounding = p.decorations.rounding;
    d.decorations.vector_length = p.decorations.vector_length;
    for (int i = 0; i < kMaxOperands; ++i) d.operands[i] = operand_of(p.operands[i]);
}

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
    DecodedInstruction d;
    decode(static_cast<const uint8_t*>(code), size, address, mode, d);
    // Everything after the size field is written; the caller's size stays.
    const uint32_t caller_size = out->size;
    std::memset(out, 0, sizeof *out);
    out->size = caller_size;
    to_public(d, *out);
    return static_cast<int32_t>(out->status);
}

extern "C" size_t vorlane_format(const vorlane_instruction* instruction, uint32_t options,
                                 char* buffer, size_t size) {
    if (buffer != nullptr && size != 0) buffer[0] = '\0';
    if (instruction == nullptr || instruction->size < sizeof(vorlane_instruction)) return 0;
    DecodedInstruction d;
    from_public(*instruction, d);
    char text[VORLANE_MAX_TEXT];
    const size_t length = format_instruction(d, format_options(options), text, sizeof text);
    if (buffer != nullptr && length < size) std::memcpy(buffer, text, length + 1);
    return length;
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
