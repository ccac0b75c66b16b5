// The formatters of the new pipeline, on decoded instructions built by hand: their whole text,
// mnemonic and operand texts must be the record's texts for the same bytes, in every
// syntax and with every option; and no text runs past the caller's buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/format.h"
#include "decode_helpers.h"

namespace {

using namespace vorlane::core;

constexpr Register gpr(int bits, int n) {
    RegisterClass c = bits == 8    ? RegisterClass::Gpr8
                      : bits == 16 ? RegisterClass::Gpr16
                      : bits == 32 ? RegisterClass::Gpr32
                                   : RegisterClass::Gpr64;
    return {c, static_cast<uint8_t>(n)};
}
constexpr Register reg_of(RegisterClass c, int n) { return {c, static_cast<uint8_t>(n)}; }
constexpr Register kNone{};

Operand reg(Register r, uint16_t size) {
    Operand op;
    op.kind = OperandKind::Register;
    op.reg = r;
    op.size = size;
    return op;
}
Operand gp(int bits, int n) { return reg(gpr(bits, n), static_cast<uint16_t>(bits)); }

// A memory operand in its default segment (SS through esp and ebp, and bp alone, else DS).
Operand mem(uint16_t size, Register base, Register index = kNone, uint8_t scale = 0,
            int64_t displacement = 0, uint8_t displacement_size = 0) {
    Operand op;
    op.kind = OperandKind::Memory;
    op.size = size;
    op.memory.base = base;
    op.memory.index = index;
    op.memory.scale = scale;
    op.memory.displacement = displacement;
    op.memory.displacement_size = displacement_size;
    bool stack = (base.number == 4 || base.number == 5) && base.cls != RegisterClass::Gpr16;
    bool bp = base == gpr(16, 5) && !index.present();
    op.memory.segment = reg_of(RegisterClass::Segment, stack || bp ? 2 : 3);
    return op;
}
Operand absolute(uint16_t size, uint64_t address, uint8_t bytes) {
    Operand op = mem(size, kNone, kNone, 0, static_cast<int64_t>(address), bytes);
    op.memory.address = address;
    return op;
}
Operand overridden(Operand op, int segment) {
    op.memory.segment = reg_of(RegisterClass::Segment, segment);
    op.memory.segment_overridden = true;
    return op;
}
Operand imm(uint64_t value, uint8_t bytes, uint16_t size, bool is_signed = false) {
    Operand op;
    op.kind = OperandKind::Immediate;
    op.immediate = value;
    op.immediate_size = bytes;
    op.immediate_signed = is_signed;
    op.size = size;
    return op;
}
Operand relative(uint8_t bytes) {
    Operand op;
    op.kind = OperandKind::Relative;
    op.immediate_size = bytes;
    return op;
}
Operand cut(Operand op) {
    op.cut = true;
    return op;
}
// A memory operand whose ModRM byte the limit cut off: no segment is known for it.
Operand cut_modrm(uint16_t size) {
    Operand op = cut(mem(size, kNone));
    op.memory.segment = {};
    return op;
}
Operand implicit(Operand op) {
    op.role = OperandRole::Implicit;
    return op;
}
// The stack slot of a push.
Operand slot(int mode, uint16_t size) { return implicit(mem(size, gpr(mode == 64 ? 64 : 32, 4))); }
const Operand kEmpty{};

// The mnemonic of the table with that name; Invalid while the table has none.
Mnemonic mnemonic_named(const char* name) {
    for (int i = 1; i < kMnemonicCount; ++i) {
        if (std::strcmp(kMnemonicNames[i], name) == 0) return static_cast<Mnemonic>(i);
    }
    return Mnemonic::Invalid;
}

// A decoded instruction as the decode pass gives it for the bytes of a case, at the default
// virtual address.
struct Builder {
    const char* name_;
    DecodedInstruction d;
    Builder(const char* name, int mode, OpcodeMap map, uint8_t opcode) {
        d.status = DecodeStatus::Ok;
        name_ = name;
        d.mnemonic = mnemonic_named(name);
        d.mode = static_cast<uint8_t>(mode);
        d.address = mode == 64 ? 0x140001000ull : 0x401000;
        d.map = map;
        d.opcode = opcode;
        d.operand_size = 32;
        d.address_size = static_cast<uint8_t>(mode == 64 ? 64 : 32);
    }
    Builder& ops(std::vector<Operand> operands) {
        d.operand_count = static_cast<uint8_t>(operands.size());
        for (size_t i = 0; i < operands.size(); ++i) d.operands[i] = operands[i];
        return *this;
    }
    Builder& modrm(uint8_t byte) {
        d.has_modrm = true;
        d.modrm = byte;
        return *this;
    }
    Builder& osize(int bits) {
        d.operand_size = static_cast<uint8_t>(bits);
        return *this;
    }
    Builder& asize(int bits) {
        d.address_size = static_cast<uint8_t>(bits);
        return *this;
    }
    Builder& prefix(uint8_t byte, PrefixFate fate = PrefixFate::Used) {
        d.prefixes[d.prefix_count++] = {byte, fate};
        return *this;
    }
    Builder& rex(uint8_t byte) {
        d.rex = byte;
        return prefix(byte);
    }
    Builder& branch(int kind, uint64_t target = 0) {
        d.branch_kind = static_cast<int8_t>(kind);
        d.target = target;
        return *this;
    }
    Builder& attributes(uint32_t bits) {
        d.attributes |= bits;
        return *this;
    }
    Builder& length(int bytes) {
        d.length = static_cast<uint8_t>(bytes);
        return *this;
    }
    Builder& status(DecodeStatus s) {
        d.status = s;
        return *this;
    }
    // False while the table lacks the case's name (the cases name the record's mnemonics).
    bool named() const { return name_[0] == '\0' || d.mnemonic != Mnemonic::Invalid; }
};

struct Case {
    const char* bytes;
    int mode;
    Builder built;
};

constexpr PrefixFate kPending = PrefixFate::Ignored;
constexpr OpcodeMap k1 = OpcodeMap::OneByte, k0F = OpcodeMap::Map0F, k3A = OpcodeMap::Map0F3A;
using R = RegisterClass;

const Case kCases[] = {
    // Register and memory forms, size keywords, sign-extended and wide immediates.
    {"01 18", 32, Builder("add", 32, k1, 0x01).modrm(0x18).ops({mem(32, gpr(32, 0)), gp(32, 3)})},
    {"F0 01 18", 32,
     Builder("add", 32, k1, 0x01).prefix(0xF0).modrm(0x18).ops({mem(32, gpr(32, 0)), gp(32, 3)})},
    {"8B 44 88 10", 32,
     Builder("mov", 32, k1, 0x8B).modrm(0x44).ops({gp(32, 0), mem(32, gpr(32, 0), gpr(32, 1), 4, 0x10, 1)})},
    {"8A 4C 24 F0", 32,
     Builder("mov", 32, k1, 0x8A).modrm(0x4C).ops({gp(8, 1), mem(8, gpr(32, 4), kNone, 1, -0x10, 1)})},
    {"83 EC 80", 32,
     Builder("sub", 32, k1, 0x83).modrm(0xEC).ops({gp(32, 4), imm(0x80, 1, 8, true)})},
    {"83 C0 05", 32, Builder("add", 32, k1, 0x83).modrm(0xC0).ops({gp(32, 0), imm(5, 1, 8, true)})},
    {"66 83 C0 80", 32,
     Builder("add", 32, k1, 0x83).prefix(0x66).osize(16).modrm(0xC0).ops({gp(16, 0), imm(0x80, 1, 8, true)})},
    {"48 83 C0 80", 64,
     Builder("add", 64, k1, 0x83).rex(0x48).osize(64).modrm(0xC0).ops({gp(64, 0), imm(0x80, 1, 8, true)})},
    {"66 0D 34 12", 32,
     Builder("or", 32, k1, 0x0D).prefix(0x66).osize(16).ops({gp(16, 0), imm(0x1234, 2, 16)})},
    {"66 81 C8 34 12", 32,
     Builder("or", 32, k1, 0x81).prefix(0x66).osize(16).modrm(0xC8).ops({gp(16, 0), imm(0x1234, 2, 16)})},
    {"0F A4 C3 05", 32,
     Builder("shld", 32, k0F, 0xA4).modrm(0xC3).attributes(kAttributeHex8Immediate).ops({gp(32, 3), gp(32, 0), imm(5, 1, 8)})},
    {"6B 45 08 FF", 32,
     Builder("imul", 32, k1, 0x6B).modrm(0x45).ops({gp(32, 0), mem(32, gpr(32, 5), kNone, 0, 8, 1), imm(0xFF, 1, 8, true)})},
    {"D0 E0", 32, Builder("shl", 32, k1, 0xD0).modrm(0xE0).ops({gp(8, 0), imm(1, 0, 8)})},
    {"C1 20 05", 32, Builder("shl", 32, k1, 0xC1).modrm(0x20).ops({mem(32, gpr(32, 0)), imm(5, 1, 8)})},
    // Segments: overrides, the default of ebp, absolute and RIP-relative addresses.
    {"65 A1 14 00 00 00", 32,
     Builder("mov", 32, k1, 0xA1).prefix(0x65).ops({gp(32, 0), overridden(absolute(32, 0x14, 4), 5)})},
    {"26 8B 45 08", 32,
     Builder("mov", 32, k1, 0x8B).prefix(0x26).modrm(0x45).ops({gp(32, 0), overridden(mem(32, gpr(32, 5), kNone, 0, 8, 1), 0)})},
    {"8B 84 24 00 FF FF FF", 64,
     Builder("mov", 64, k1, 0x8B).modrm(0x84).ops({gp(32, 0), mem(32, gpr(64, 4), kNone, 1, -0x100, 4)})},
    {"8B 05 10 00 00 00", 64, [] {
         Operand m = mem(32, kNone, kNone, 0, 0x10, 4);
         m.memory.rip_relative = true;
         m.memory.address = 0x140001016;
         return Builder("mov", 64, k1, 0x8B).modrm(0x05).ops({gp(32, 0), m});
     }()},
    {"8B 04 8D 00 10 00 00", 32,
     Builder("mov", 32, k1, 0x8B).modrm(0x04).ops({gp(32, 0), mem(32, kNone, gpr(32, 1), 4, 0x1000, 4)})},
    {"8B 04 25 00 00 00 80", 64,
     Builder("mov", 64, k1, 0x8B).modrm(0x04).ops({gp(32, 0), absolute(32, 0x80000000, 4)})},
    {"48 A1 88 77 66 55 44 33 22 11", 64,
     Builder("mov", 64, k1, 0xA1).rex(0x48).osize(64).ops({gp(64, 0), absolute(64, 0x1122334455667788, 8)})},
    {"45 8B 44 CD 80", 64,
     Builder("mov", 64, k1, 0x8B).rex(0x45).modrm(0x44).ops({gp(32, 8), mem(32, gpr(64, 13), gpr(64, 1), 8, -0x80, 1)})},
    // 16-bit addresses.
    {"67 8B 00", 32,
     Builder("mov", 32, k1, 0x8B).prefix(0x67).asize(16).modrm(0x00).ops({gp(32, 0), mem(32, gpr(16, 3), gpr(16, 6))})},
    {"67 8B 87 00 FF", 32,
     Builder("mov", 32, k1, 0x8B).prefix(0x67).asize(16).modrm(0x87).ops({gp(32, 0), mem(32, gpr(16, 3), kNone, 0, -0x100, 2)})},
    {"67 8B 46 F0", 32,
     Builder("mov", 32, k1, 0x8B).prefix(0x67).asize(16).modrm(0x46).ops({gp(32, 0), mem(32, gpr(16, 5), kNone, 0, -0x10, 1)})},
    {"67 8B 06 34 12", 32,
     Builder("mov", 32, k1, 0x8B).prefix(0x67).asize(16).modrm(0x06).ops({gp(32, 0), absolute(32, 0x1234, 2)})},
    // Register names.
    {"40 8A C7", 64, Builder("mov", 64, k1, 0x8A).rex(0x40).modrm(0xC7).ops({gp(8, 0), gp(8, 7)})},
    {"8A C4", 32, Builder("mov", 32, k1, 0x8A).modrm(0xC4).ops({gp(8, 0), reg(reg_of(R::Gpr8High, 4), 8)})},
    {"41 8A C0", 64, Builder("mov", 64, k1, 0x8A).rex(0x41).modrm(0xC0).ops({gp(8, 0), gp(8, 8)})},
    {"0F 21 C0", 32, Builder("mov", 32, k0F, 0x21).modrm(0xC0).ops({gp(32, 0), reg(reg_of(R::Debug, 0), 32)})},
    {"8C D8", 32, Builder("mov", 32, k1, 0x8C).modrm(0xD8).ops({gp(16, 0), reg(reg_of(R::Segment, 3), 16)})},
    {"D8 C1", 32, Builder("fadd", 32, k1, 0xD8).modrm(0xC1).ops({reg(reg_of(R::X87, 0), 80), reg(reg_of(R::X87, 1), 80)})},
    {"66 0F 3A 16 C0 01", 32,
     Builder("pextrd", 32, k3A, 0x16).prefix(0x66, PrefixFate::Mandatory).modrm(0xC0).ops({gp(32, 0), reg(reg_of(R::Xmm, 0), 128), imm(1, 1, 8)})},
    // Keywords of other sizes.
    // bound with a register operand shows it as the dword it stands for.
    {"62 C0", 32, Builder("bound", 32, k1, 0x62).modrm(0xC0).ops({gp(32, 0), gp(32, 0)})},
    {"66 62 E7", 32,
     Builder("bound", 32, k1, 0x62).prefix(0x66).osize(16).modrm(0xE7).ops({gp(16, 4), gp(16, 7)})},
    {"0F 10 00", 32, Builder("movups", 32, k0F, 0x10).modrm(0x00).ops({reg(reg_of(R::Xmm, 0), 128), mem(128, gpr(32, 0))})},
    {"0F 01 10", 32, Builder("lgdt", 32, k0F, 0x01).modrm(0x10).ops({kEmpty, mem(48, gpr(32, 0))})},
    {"DD 30", 32, Builder("fsave", 32, k1, 0xDD).modrm(0x30).ops({mem(0, gpr(32, 0))})},
    {"DB 28", 32, Builder("fld", 32, k1, 0xDB).modrm(0x28).ops({kEmpty, mem(80, gpr(32, 0))})},
    {"0F 18 00", 32, Builder("prefetchNTA", 32, k0F, 0x18).modrm(0x00).ops({kEmpty, mem(8, gpr(32, 0))})},
    // Branches: targets in eight or four digits, indirect operands, far pointers.
    {"E8 20 00 00 00", 32,
     Builder("call", 32, k1, 0xE8).branch(BRANCH_CALL, 0x401025).ops({kEmpty, relative(4)})},
    {"0F 84 00 00 00 00", 64,
     Builder("je", 64, k0F, 0x84).branch(BRANCH_JE, 0x140001006).ops({relative(4)})},
    {"66 0F 84 10 00", 32,
     Builder("je", 32, k0F, 0x84).prefix(0x66).osize(16).branch(BRANCH_JE, 0x1015).ops({relative(2)})},
    {"66 EB 10", 32,
     Builder("jmp", 32, k1, 0xEB).prefix(0x66).osize(16).branch(BRANCH_JMP, 0x1013).ops({relative(1)})},
    {"FF D0", 32, Builder("call", 32, k1, 0xFF).modrm(0xD0).branch(BRANCH_CALL).ops({kEmpty, gp(32, 0)})},
    {"FF 25 00 00 00 00", 64, [] {
         Operand m = mem(64, kNone, kNone, 0, 0, 4);
         m.memory.rip_relative = true;
         m.memory.address = 0x140001006;
         return Builder("jmp", 64, k1, 0xFF).modrm(0x25).osize(64).branch(BRANCH_JMP).ops({kEmpty, m});
     }()},
    {"FF 18", 32, Builder("call far", 32, k1, 0xFF).modrm(0x18).branch(BRANCH_CALL).ops({kEmpty, mem(48, gpr(32, 0))})},
    {"9A 11 22 33 44 55 66", 32, [] {
         Operand far;
         far.kind = OperandKind::FarPointer;
         far.immediate = 0x44332211;
         far.selector = 0x6655;
         return Builder("call far", 32, k1, 0x9A).branch(BRANCH_CALL).ops({kEmpty, far});
     }()},
    {"C2 10 00", 32, Builder("retn", 32, k1, 0xC2).branch(BRANCH_RET).ops({imm(0x10, 2, 16)})},
    {"CB", 32, Builder("retf", 32, k1, 0xCB).branch(BRANCH_RET)},
    // Stack slots, implicit operands, prefix words, the suffix of out.
    {"50", 32, Builder("push", 32, k1, 0x50).ops({slot(32, 32), gp(32, 0)})},
    {"6A 80", 64, Builder("push", 64, k1, 0x6A).osize(64).ops({slot(64, 64), imm(0x80, 1, 8, true)})},
    {"98", 32, Builder("cwde", 32, k1, 0x98).ops({implicit(gp(32, 0))})},
    {"F3 A5", 32,
     Builder("movsd", 32, k1, 0xA5).prefix(0xF3).ops({implicit(mem(32, gpr(32, 7))), implicit(mem(32, gpr(32, 6)))})},
    {"F3 A6", 32,
     Builder("cmpsb", 32, k1, 0xA6).prefix(0xF3).ops({implicit(mem(8, gpr(32, 7))), implicit(mem(8, gpr(32, 6)))})},
    {"F2 AE", 32, Builder("scasb", 32, k1, 0xAE).prefix(0xF2).ops({implicit(gp(8, 0)), implicit(mem(8, gpr(32, 7)))})},
    {"E6 10", 32, Builder("out", 32, k1, 0xE6).ops({imm(0x10, 1, 8), gp(8, 0)})},
    {"EC", 32, Builder("in", 32, k1, 0xEC).ops({gp(8, 0), gp(16, 2)})},
    {"90", 32, Builder("nop", 32, k1, 0x90)},
    // The record's operand 2 (attribute second): no AT&T suffix from an empty operand 1.
    {"0F 94 C0", 32,
     Builder("sete", 32, k0F, 0x94).modrm(0xC0).attributes(kAttributeSecond).ops({gp(8, 0)})},
    {"0F 1F 00", 32,
     Builder("nop", 32, k0F, 0x1F).modrm(0x00).attributes(kAttributeSecond).ops({mem(32, gpr(32, 0))})},
    {"0F 24 C0", 32, Builder("", 32, k0F, 0x24).status(DecodeStatus::Invalid)},
    // Cut off: an operand whose bytes the limit cut off has no text; a memory operand keeps
    // its frame, and a lock needs its ModRM byte.
    {"00", 32,
     Builder("add", 32, k1, 0x00).status(DecodeStatus::NeedMore).length(1).ops({cut_modrm(8), cut(gp(8, 0))})},
    {"F0 01", 32,
     Builder("add", 32, k1, 0x01).status(DecodeStatus::NeedMore).prefix(0xF0).length(2).ops({cut_modrm(32), cut(gp(32, 0))})},
    {"F0 01 58", 32,
     Builder("add", 32, k1, 0x01).status(DecodeStatus::NeedMore).prefix(0xF0).modrm(0x58).length(3).ops({cut(mem(32, gpr(32, 0), kNone, 0, 0, 1)), gp(32, 3)})},
    // The base of a scale-index byte counts only with the whole address: ds when cut off.
    {"FF 74 24", 32,
     Builder("push", 32, k1, 0xFF).status(DecodeStatus::NeedMore).modrm(0x74).length(3).ops({slot(32, 32), cut(mem(32, gpr(32, 4), kNone, 1, 0, 1))})},
    {"8B 05", 32,
     Builder("mov", 32, k1, 0x8B).status(DecodeStatus::NeedMore).modrm(0x05).length(2).ops({gp(32, 0), cut(absolute(32, 0, 4))})},
    {"83 C0", 32,
     Builder("add", 32, k1, 0x83).status(DecodeStatus::NeedMore).modrm(0xC0).length(2).ops({gp(32, 0), cut(imm(0, 1, 8, true))})},
    {"0F A4 C3", 32,
     Builder("shld", 32, k0F, 0xA4).status(DecodeStatus::NeedMore).modrm(0xC3).attributes(kAttributeHex8Immediate).length(3).ops({gp(32, 3), gp(32, 0), cut(imm(0, 1, 8))})},
    // Cut off before the name: the field keeps the word of the last lock or repeat prefix
    // whose next byte lay within the limit.
    {"F0 0F", 32, Builder("", 32, k1, 0).status(DecodeStatus::NeedMore).prefix(0xF0, kPending).length(2)},
    {"F2 F3", 32,
     Builder("", 32, k1, 0).status(DecodeStatus::NeedMore).prefix(0xF2, kPending).prefix(0xF3, kPending).length(2)},
    {"F0 66 F3 0F", 32,
     Builder("", 32, k1, 0).status(DecodeStatus::NeedMore).prefix(0xF0, kPending).prefix(0x66, kPending).prefix(0xF3, kPending).length(4)},
};

constexpr uint32_t kSyntaxes[] = {SYNTAX_MASM, SYNTAX_GOASM, SYNTAX_NASM, SYNTAX_ATT};
constexpr uint32_t kOptions[] = {OPTION_TABULATION, OPTION_PREFIXED_NUMBERS, OPTION_SHOW_SEGMENTS};

// Every syntax with every set of options.
std::vector<uint32_t> option_words() {
    std::vector<uint32_t> words;
    for (uint32_t syntax : kSyntaxes) {
        for (uint32_t set = 0; set < 8; ++set) {
            uint32_t word = syntax;
            for (int i = 0; i < 3; ++i) {
                if (set & (1u << i)) word |= kOptions[i];
            }
            words.push_back(word);
        }
    }
    return words;
}

TEST(CoreFormat, TextsAreTheRecords) {
    for (const Case& c : kCases) {
        if (!c.built.named()) {
            ADD_FAILURE() << c.bytes << ": the table has no mnemonic " << c.built.name_;
            continue;
        }
        const DecodedInstruction& d = c.built.d;
        for (uint32_t word : option_words()) {
            SCOPED_TRACE(testing::Message()
                         << c.bytes << " mode " << c.mode << " options 0x" << std::hex << word);
            vorlane_test::Decoded old = vorlane_test::decode(vorlane_test::DecodeInput{
                vorlane_test::hex_bytes(c.bytes), static_cast<uint32_t>(c.mode), word, d.address});
            FormatOptions o = format_options(word);
            char text[64];
            size_t n = format_instruction(d, o, text, sizeof text);
            EXPECT_EQ(std::string(text), old.text());
            EXPECT_EQ(n, std::strlen(text));
            char mnemonic[16];
            format_mnemonic(d, o, mnemonic, sizeof mnemonic);
            EXPECT_EQ(std::string(mnemonic), old.mnemonic());
            const OperandRecord* records[3] = {&old.record.operand1, &old.record.operand2,
                                               &old.record.operand3};
            // Under the attribute second the record holds operands[0] as its operand 2.
            int shift =
                (d.attributes & kAttributeSecond) != 0 && d.operands[0].kind != OperandKind::None
                    ? 1
                    : 0;
            for (int i = 0; i < 3; ++i) {
                char operand[32] = "";
                if (i >= shift) format_operand(d, i - shift, o, operand, sizeof operand);
                EXPECT_EQ(std::string(operand), records[i]->text) << "operand " << i + 1;
            }
            // All of them at once, into fields full of garbage: byte for byte the record's
            // fields, zeros after each text included.
            InstructionRecord fresh;
            std::memset(&fresh, 0x5A, sizeof fresh);
            format_record_texts(d, o, fresh.text, fresh.instruction.mnemonic, fresh.operand1.text,
                                fresh.operand2.text, fresh.operand3.text);
            EXPECT_EQ(std::memcmp(fresh.text, old.record.text, sizeof fresh.text), 0) << fresh.text;
            EXPECT_EQ(std::memcmp(fresh.instruction.mnemonic, old.record.instruction.mnemonic,
                                  sizeof fresh.instruction.mnemonic),
                      0);
            EXPECT_EQ(std::memcmp(fresh.operand1.text, old.record.operand1.text, 32), 0);
            EXPECT_EQ(std::memcmp(fresh.operand2.text, old.record.operand2.text, 32), 0);
            EXPECT_EQ(std::memcmp(fresh.operand3.text, old.record.operand3.text, 32), 0);
        }
    }
}

// Option words are read byte by byte, each byte on its own.
TEST(CoreFormat, OptionWords) {
    struct Expect {
        uint32_t word;
        Syntax syntax;
        bool tabulation, prefixed, segments;
    };
    const Expect cases[] = {
        {0, Syntax::Masm, false, false, false},
        {0x300, Syntax::GoAsm, false, false, false},
        {0x500, Syntax::GoAsm, false, false, false},
        {SYNTAX_ATT | 0x2, Syntax::Att, false, false, false},
        {SYNTAX_NASM | OPTION_TABULATION | 0x20000, Syntax::Nasm, true, false, false},
        {OPTION_PREFIXED_NUMBERS | 0x7F000000, Syntax::Masm, false, true, true},
    };
    for (const Expect& c : cases) {
        FormatOptions o = format_options(c.word);
        EXPECT_EQ(o.syntax, c.syntax) << std::hex << c.word;
        EXPECT_EQ(o.tabulation, c.tabulation) << std::hex << c.word;
        EXPECT_EQ(o.prefixed_numbers, c.prefixed) << std::hex << c.word;
        EXPECT_EQ(o.show_segments, c.segments) << std::hex << c.word;
    }
}

// Each text is cut to the buffer's size, and the buffer ends in zeros after it; nothing past
// the buffer is written, and a buffer of no bytes gets nothing. The sizes cut a text in its
// mnemonic, in an operand and past its end, so that the text moves to the local buffer or not.
TEST(CoreFormat, FillsTheBufferAndNothingPastIt) {
    const DecodedInstruction& d = kCases[2].built.d;  // mov eax , dword ptr [eax+ecx*4+10h]
    FormatOptions o = format_options(SYNTAX_MASM | OPTION_SHOW_SEGMENTS | OPTION_TABULATION);
    struct Text {
        const char* name;
        size_t (*format)(const DecodedInstruction&, const FormatOptions&, char*, size_t);
        std::string full;
    };
    const Text texts[] = {
        {"instruction", format_instruction, "mov        eax , dword ptr ds:[eax+ecx*4+10h]"},
        {"mnemonic", format_mnemonic, "mov "},
        {"operand 2",
         [](const DecodedInstruction& di, const FormatOptions& oi, char* out, size_t size) {
             return format_operand(di, 1, oi, out, size);
         },
         "eax+ecx*4+10h"},
    };
    for (const Text& t : texts) {
        for (size_t size : {size_t{0}, size_t{1}, size_t{2}, size_t{12}, size_t{16}, size_t{17},
                            size_t{32}, t.full.size(), t.full.size() + 1, size_t{64}, size_t{70}}) {
            char buffer[80];
            std::memset(buffer, '#', sizeof buffer);
            size_t n = t.format(d, o, buffer, size);
            size_t expected = size == 0 ? 0 : std::min(t.full.size(), size - 1);
            EXPECT_EQ(n, expected) << t.name << " in " << size;
            EXPECT_EQ(std::string(buffer, expected), t.full.substr(0, expected)) << size;
            for (size_t i = expected; i < size; ++i) {
                ASSERT_EQ(buffer[i], '\0') << t.name << " in " << size << " at " << i;
            }
            for (size_t i = size; i < sizeof buffer; ++i) {
                ASSERT_EQ(buffer[i], '#') << t.name << " in " << size << " at " << i;
            }
        }
    }
}

// Decoded instructions of any content within the fields' ranges, garbage as a damaged decode
// could leave it: every text stays within its buffer and ends in its zero.
TEST(CoreFormat, AnyDecodedInstructionStaysInItsBuffer) {
    uint64_t state = 0x9E3779B97F4A7C15u;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    auto reg = [&next] {
        return Register{static_cast<RegisterClass>(next() % 22), static_cast<uint8_t>(next() % 40)};
    };
    for (int round = 0; round < 20000; ++round) {
        DecodedInstruction d;
        d.status = static_cast<DecodeStatus>(next() % 4);
        d.mnemonic = static_cast<Mnemonic>(next() % (kMnemonicCount + 3));
        d.map = static_cast<OpcodeMap>(next() % 4);
        d.opcode = static_cast<uint8_t>(next());
        d.modrm = static_cast<uint8_t>(next());
        d.has_modrm = (next() & 1) != 0;
        d.attributes = static_cast<uint32_t>(next());
        d.branch_kind = static_cast<int8_t>(next() % 3);
        d.operand_size = static_cast<uint8_t>(8 << (next() % 4));
        d.address_size = static_cast<uint8_t>(16 << (next() % 3));
        d.length = static_cast<uint8_t>(next() % 17);
        d.target = next();
        d.operand_count = static_cast<uint8_t>(next() % 7);
        d.prefix_count = static_cast<uint8_t>(next() % 17);
        for (Prefix& p : d.prefixes) {
            static constexpr uint8_t kBytes[] = {0xF0, 0xF2, 0xF3, 0x66, 0x2E};
            p = {kBytes[next() % 5], static_cast<PrefixFate>(next() % 4)};
        }
        for (Operand& op : d.operands) {
            op.kind = static_cast<OperandKind>(next() % 7);
            op.role = static_cast<OperandRole>(next() % 2);
            op.cut = (next() % 4) == 0;
            op.size = static_cast<uint16_t>(next() % 200);
            op.immediate_size = static_cast<uint8_t>(next() % 10);
            op.immediate_signed = (next() & 1) != 0;
            op.immediate = next();
            op.selector = static_cast<uint16_t>(next());
            op.reg = reg();
            op.memory.base = reg();
            op.memory.index = (next() & 1) != 0 ? reg() : Register{};
            op.memory.segment = reg();
            op.memory.segment_overridden = (next() & 1) != 0;
            op.memory.scale = static_cast<uint8_t>(next() % 10);
            op.memory.displacement_size = static_cast<uint8_t>(next() % 9);
            op.memory.rip_relative = (next() % 8) == 0;
            op.memory.displacement = static_cast<int64_t>(next());
            op.memory.address = next();
        }
        FormatOptions o = format_options(static_cast<uint32_t>(next()));
        size_t size = next() % 80;
        char buffer[96];
        std::memset(buffer, '#', sizeof buffer);
        size_t n = format_instruction(d, o, buffer, size);
        ASSERT_TRUE(size == 0 ? n == 0 : n < size && buffer[n] == '\0') << round;
        n = format_operand(d, static_cast<int>(next() % 7) - 1, o, buffer, size);
        ASSERT_TRUE(size == 0 ? n == 0 : n < size && buffer[n] == '\0') << round;
        n = format_mnemonic(d, o, buffer, size);
        ASSERT_TRUE(size == 0 ? n == 0 : n < size && buffer[n] == '\0') << round;
        for (size_t i = size; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '#') << round;
        InstructionRecord r;
        std::memset(&r, '#', sizeof r);
        format_record_texts(d, o, r.text, r.instruction.mnemonic, r.operand1.text, r.operand2.text,
                            r.operand3.text);
        ASSERT_EQ(r.text[63], '\0') << round;
        ASSERT_EQ(r.instruction.mnemonic[15], '\0') << round;
        ASSERT_EQ(r.operand3.text[31], '\0') << round;
        ASSERT_EQ(r.architecture, 0x23232323u) << round;
        ASSERT_EQ(r.operand1.kind, 0x23232323u) << round;
    }
}

// The longest texts end within the record's 64 bytes.
TEST(CoreFormat, LongTextIsCutAsTheRecordCutsIt) {
    DecodedInstruction d =
        Builder("imul", 32, k1, 0x69)
            .prefix(0x64)
            .modrm(0x84)
            .ops({gp(32, 0), overridden(mem(32, gpr(32, 0), gpr(32, 1), 8, -0x12345678, 4), 4),
                  imm(0x12345678, 4, 32)})
            .d;
    for (uint32_t word : option_words()) {
        vorlane_test::Decoded old = vorlane_test::decode(vorlane_test::DecodeInput{
            vorlane_test::hex_bytes("64 69 84 C8 88 A9 CB ED 78 56 34 12"), 32, word});
        char text[64];
        format_instruction(d, format_options(word), text, sizeof text);
        EXPECT_EQ(std::string(text), old.text()) << std::hex << word;
    }
}

}  // namespace
