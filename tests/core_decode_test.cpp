// The decode pass without text (engine/core/decode.h): a table of byte sequences with the
// length, mnemonic and operands each decodes to, the limit cases, and reads that stay within
// the limit (bytes placed before an unreadable page).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/decode.h"
#include "decode_helpers.h"

namespace {

using vorlane::core::decode;
using vorlane::core::DecodedInstruction;
using vorlane::core::DecodeStatus;
using vorlane::core::Memory;
using vorlane::core::mnemonic_name;
using vorlane::core::Operand;
using vorlane::core::OperandKind;
using vorlane::core::OperandRole;
using vorlane::core::PrefixFate;
using vorlane::core::Register;
using vorlane::core::RegisterClass;
using vorlane_test::GuardedBytes;
using vorlane_test::hex_bytes;

std::string register_name(const Register& r) {
    static const char* const kGpr[4][16] = {
        {"al", "cl", "dl", "bl", "spl", "bpl", "sil", "dil", "r8b", "r9b", "r10b", "r11b", "r12b",
         "r13b", "r14b", "r15b"},
        {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di", "r8w", "r9w", "r10w", "r11w", "r12w",
         "r13w", "r14w", "r15w"},
        {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi", "r8d", "r9d", "r10d", "r11d",
         "r12d", "r13d", "r14d", "r15d"},
        {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi", "r8", "r9", "r10", "r11", "r12",
         "r13", "r14", "r15"}};
    static const char* const kHigh[4] = {"ah", "ch", "dh", "bh"};
    static const char* const kSegment[6] = {"es", "cs", "ss", "ds", "fs", "gs"};
    unsigned n = r.number;
    switch (r.cls) {
        case RegisterClass::Gpr8: return kGpr[0][n & 15];
        case RegisterClass::Gpr8High: return kHigh[(n - 4) & 3];
        case RegisterClass::Gpr16: return kGpr[1][n & 15];
        case RegisterClass::Gpr32: return kGpr[2][n & 15];
        case RegisterClass::Gpr64: return kGpr[3][n & 15];
        case RegisterClass::Segment: return n < 6 ? kSegment[n] : "seg?";
        case RegisterClass::Xmm: return "xmm" + std::to_string(n);
        case RegisterClass::Mmx: return "mm" + std::to_string(n);
        case RegisterClass::IP: return "rip";
        case RegisterClass::Flags: return "flags";
        default: return "reg?";
    }
}

std::string hex(uint64_t v) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(v));
    return buffer;
}

// "m32 ss:[esp+0x8]": size, segment, base, index*scale, displacement; RIP-relative memory
// shows the address reached after "=".
std::string memory_text(const Memory& m, unsigned size) {
    std::string text = "m" + std::to_string(size) + " " + register_name(m.segment) + ":[";
    bool any = false;
    if (m.base.present()) {
        text += register_name(m.base);
        any = true;
    }
    if (m.index.present()) {
        text += (any ? "+" : "") + register_name(m.index) + "*" + std::to_string(m.scale);
        any = true;
    }
    if (m.displacement_size != 0 || !any) {
        int64_t d = m.displacement;
        if (any) text += d < 0 ? "-" : "+";
        text += hex(any && d < 0 ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d));
    }
    text += "]";
    if (m.rip_relative) text += "=" + hex(m.address);
    return text;
}

std::string operand_text(const DecodedInstruction& d, const Operand& op) {
    std::string text;
    switch (op.kind) {
        case OperandKind::Register:
            text = register_name(op.reg);
            if (op.high.present()) text = register_name(op.high) + ":" + text;
            break;
        case OperandKind::RegisterSet: text = "all" + std::to_string(op.size); break;
        case OperandKind::Memory: text = memory_text(op.memory, op.size); break;
        case OperandKind::Immediate:
            text = "imm" + std::to_string(op.immediate_size * 8) +
                   (op.immediate_signed ? "s " : " ") + hex(op.immediate);
            break;
        case OperandKind::Relative:
            text = "rel" + std::to_string(op.immediate_size * 8) + " " + hex(d.target);
            break;
        case OperandKind::FarPointer: text = hex(op.selector) + ":" + hex(op.immediate); break;
        case OperandKind::None: text = "none"; break;
    }
    return op.role == OperandRole::Implicit ? "{" + text + "}" : text;
}

std::string operands_text(const DecodedInstruction& d) {
    std::string text;
    for (int i = 0; i < d.operand_count; ++i) {
        if (i != 0) text += ", ";
        text += operand_text(d, d.operands[i]);
    }
    return text;
}

DecodedInstruction decode_guarded(const std::vector<uint8_t>& bytes, unsigned mode, size_t limit,
                                  uint64_t address = 0x401000) {
    GuardedBytes guarded(std::vector<uint8_t>(bytes.begin(), bytes.begin() + limit));
    DecodedInstruction d;
    decode(reinterpret_cast<const uint8_t*>(guarded.address()), limit, address, mode, d);
    return d;
}

struct Case {
    const char* hex;
    unsigned arch;
    int length;  // 0: Invalid
    const char* mnemonic;
    const char* operands;
};

// clang-format off
const Case kCases[] = {
    // ALU forms, operand sizes and byte registers.
    {"01 D8", 32, 2, "add", "eax, ebx"},
    {"66 01 D8", 32, 3, "add", "ax, bx"},
    {"48 01 D8", 64, 3, "add", "rax, rbx"},
    {"00 E0", 32, 2, "add", "al, ah"},
    {"40 00 E0", 64, 3, "add", "al, spl"},
    {"45 00 C8", 64, 3, "add", "r8b, r9b"},
    {"3C 7F", 32, 2, "cmp", "al, imm8 0x7f"},
    {"48 25 00 00 00 80", 64, 6, "and", "rax, imm32s 0x80000000"},
    // A legacy prefix after REX cancels it.
    {"48 66 01 D8", 64, 4, "add", "ax, bx"},
    // Addressing forms.
    {"8B 44 24 08", 32, 4, "mov", "eax, m32 ss:[esp+0x8]"},
    {"8B 45 FC", 32, 3, "mov", "eax, m32 ss:[ebp-0x4]"},
    {"8B 05 78 56 34 12", 32, 6, "mov", "eax, m32 ds:[0x12345678]"},
    {"8B 04 8D 00 10 00 00", 32, 7, "mov", "eax, m32 ds:[ecx*4+0x1000]"},
    {"8B 04 24", 32, 3, "mov", "eax, m32 ss:[esp]"},
    {"42 8B 04 A0", 64, 4, "mov", "eax, m32 ds:[rax+r12*4]"},
    {"8B 05 10 00 00 00", 64, 6, "mov", "eax, m32 ds:[rip+0x10]=0x401016"},
    {"67 8B 00", 32, 3, "mov", "eax, m32 ds:[bx+si*1]"},
    {"67 8B 46 02", 32, 4, "mov", "eax, m32 ss:[bp+0x2]"},
    {"67 8B 02", 32, 3, "mov", "eax, m32 ds:[bp+si*1]"},  // ds, as the table has it
    {"67 8B 06 34 12", 32, 5, "mov", "eax, m32 ds:[0x1234]"},
    {"26 8B 00", 32, 3, "mov", "eax, m32 es:[eax]"},
    // Of two overrides fs, gs, cs, es, ss, ds take precedence in that order.
    {"64 36 8B 45 00", 32, 5, "mov", "eax, m32 fs:[ebp+0x0]"},
    {"3E 26 8B 00", 32, 4, "mov", "eax, m32 es:[eax]"},
    {"8D 04 40", 32, 3, "lea", "eax, m32 ds:[eax+eax*2]"},
    {"8D C0", 32, 0, "", ""},
    // Immediate groups and the operand-size immediates.
    {"83 C0 FF", 32, 3, "add", "eax, imm8s 0xff"},
    {"81 38 78 56 34 12", 32, 6, "cmp", "m32 ds:[eax], imm32 0x12345678"},
    {"66 81 C1 34 12", 32, 5, "add", "cx, imm16 0x1234"},
    {"82 C0 01", 64, 0, "", ""},
    {"C6 C8 00", 32, 0, "", ""},
    {"C7 00 01 00 00 00", 32, 6, "mov", "m32 ds:[eax], imm32 0x1"},
    {"48 B8 88 77 66 55 44 33 22 11", 64, 10, "mov", "rax, imm64 0x1122334455667788"},
    {"B4 12", 32, 2, "mov", "ah, imm8 0x12"},
    {"41 B4 12", 64, 3, "mov", "r12b, imm8 0x12"},
    {"A1 78 56 34 12", 32, 5, "mov", "eax, m32 ds:[0x12345678]"},
    {"48 A3 88 77 66 55 44 33 22 11", 64, 10, "mov", "m64 ds:[0x1122334455667788], rax"},
    // Segment registers: 8C and 8E at 16 bits; no register 6 or 7, no load of cs.
    {"8C D8", 32, 2, "mov", "ax, ds"},
    {"8E D8", 32, 2, "mov", "ds, ax"},
    {"8E C8", 32, 0, "", ""},
    {"8C F0", 32, 0, "", ""},
    // Shifts, unary group, inc/dec.
    {"D1 E0", 32, 2, "shl", "eax, imm0 0x1"},
    {"D3 F8", 32, 2, "sar", "eax, cl"},
    {"C1 E8 04", 32, 3, "shr", "eax, imm8 0x4"},
    {"F6 E3", 32, 2, "mul", "{dl:al}, bl"},
    {"F7 F9", 32, 2, "idiv", "{edx:eax}, ecx"},
    {"F6 0B 01", 32, 3, "test", "m8 ds:[ebx], imm8 0x1"},
    {"F7 C8 01 00 00 00", 32, 6, "test", "eax, imm32 0x1"},
    {"40", 32, 1, "inc", "eax"},
    {"66 4F", 32, 2, "dec", "di"},
    {"FE C0", 32, 2, "inc", "al"},
    {"FE D0", 32, 0, "", ""},
    {"FF 30", 32, 2, "push", "{m0 ss:[esp]}, m32 ds:[eax]"},
    {"FF 15 00 10 00 00", 64, 6, "call", "m64 ds:[rip+0x1000]=0x402006"},
    {"FF E8", 32, 0, "", ""},
    // Stack: 64-bit pushes and pops keep 64 bits under 66, as the table has them.
    {"50", 32, 1, "push", "{m32 ss:[esp]}, eax"},
    {"41 50", 64, 2, "push", "{m64 ss:[rsp]}, r8"},
    {"66 50", 64, 2, "push", "{m64 ss:[rsp]}, rax"},
    {"5D", 64, 1, "pop", "rbp, {m64 ss:[rsp]}"},
    {"6A FF", 32, 2, "push", "{m32 ss:[esp]}, imm8s 0xff"},
    {"66 68 34 12", 64, 4, "push", "{m16 ss:[rsp]}, imm16 0x1234"},
    {"06", 32, 1, "push", "{m16 ss:[esp]}, es"},
    {"06", 64, 0, "", ""},
    {"60", 32, 1, "pushad", "{m32 ss:[esp]}, {all32}"},
    {"9C", 64, 1, "pushfq", "{m64 ss:[rsp]}, {flags}"},
    {"8F C0", 32, 2, "pop", "eax, {m32 ss:[esp]}"},
    {"8F E0", 32, 0, "", ""},  // 8F /4; 8F with a map field of 8 or more is XOP
    // Branches: targets from the address after the instruction.
    {"EB FE", 32, 2, "jmp", "rel8 0x401000"},
    {"74 10", 32, 2, "je", "rel8 0x401012"},
    {"E8 00 00 00 00", 32, 5, "call", "rel32 0x401005"},
    {"66 E8 34 12", 32, 4, "call", "rel16 0x2238"},
    {"E9 00 00 00 80", 64, 5, "jmp", "rel32 0xffffffff80401005"},
    {"E3 00", 64, 2, "jrcxz", "rel8 0x401002"},
    {"67 E3 00", 64, 3, "jecxz", "rel8 0x401003"},
    {"E2 FE", 32, 2, "loop", "rel8 0x401000"},
    {"9A 78 56 34 12 00 10", 32, 7, "call far", "0x1000:0x12345678"},
    {"9A 78 56 34 12 00 10", 64, 0, "", ""},
    {"C2 08 00", 32, 3, "retn", "imm16 0x8"},
    {"C3", 32, 1, "ret", "{m32 ss:[esp]}"},
    {"C8 10 00 01", 32, 4, "enter", "imm16 0x10, imm8 0x1"},
    // 16-bit mode: 16-bit operands and addresses by default, 66 and 67 for the 32-bit ones.
    {"8B 00", 16, 2, "mov", "ax, m16 ds:[bx+si*1]"},
    {"66 8B 00", 16, 3, "mov", "eax, m32 ds:[bx+si*1]"},
    {"67 8B 00", 16, 3, "mov", "ax, m16 ds:[eax]"},
    {"50", 16, 1, "push", "{m16 ss:[sp]}, ax"},
    {"E8 FD FF", 16, 3, "call", "rel16 0x1000"},
    // Mandatory prefixes: the rows of the last of F2 and F3 first, then the other's, then 66's.
    {"F2 F3 0F 58 C1", 32, 5, "addss", "xmm0, xmm1"},
    {"F3 F2 0F 7E C1", 32, 5, "movq", "xmm0, xmm1"},
    {"F2 F3 0F 7C C1", 32, 5, "haddps", "xmm0, xmm1"},
    {"66 F3 0F 10 C1", 32, 5, "movss", "xmm0, xmm1"},
    // 90 and the accumulator forms, 63, strings, ports.
    {"90", 32, 1, "nop", ""},
    {"F3 90", 32, 2, "pause", ""},
    {"41 90", 64, 2, "xchg", "eax, r8d"},
    {"93", 32, 1, "xchg", "eax, ebx"},
    {"98", 64, 1, "cwde", "{eax}"},
    {"48 99", 64, 2, "cqo", "{rax}"},
    {"63 C1", 32, 2, "arpl", "cx, ax"},
    {"48 63 C1", 64, 3, "movsxd", "rax, ecx"},
    {"F3 A4", 32, 2, "movsb", "{m8 es:[edi]}, {m8 ds:[esi]}"},
    {"2E A5", 32, 2, "movsd", "{m32 es:[edi]}, {m32 cs:[esi]}"},
    {"67 48 AF", 64, 3, "scasq", "{rax}, {m64 es:[edi]}"},
    {"6D", 32, 1, "insd", "{m32 es:[edi]}, {dx}"},
    {"E5 60", 32, 2, "in", "eax, imm8 0x60"},
    {"EE", 32, 1, "out", "dx, al"},
    {"D7", 32, 1, "xlat", "{al}, {ebx}"},
    {"D4 0A", 32, 2, "aam", "{ax}"},
    {"F8", 32, 1, "clc", "{flags}"},
};
// clang-format on

class CoreDecodeTable : public ::testing::TestWithParam<Case> {};

TEST_P(CoreDecodeTable, LengthMnemonicAndOperands) {
    const Case& c = GetParam();
    std::vector<uint8_t> bytes = hex_bytes(c.hex);
    DecodedInstruction d = decode_guarded(bytes, c.arch, bytes.size());
    if (c.length == 0) {
        EXPECT_EQ(d.status, DecodeStatus::Invalid);
        return;
    }
    ASSERT_EQ(d.status, DecodeStatus::Ok);
    EXPECT_EQ(d.length, c.length);
    EXPECT_STREQ(mnemonic_name(d.mnemonic), c.mnemonic);
    EXPECT_EQ(operands_text(d), c.operands);
}

INSTANTIATE_TEST_SUITE_P(Cases, CoreDecodeTable, VORLANE_NAMED_VALUES_IN(kCases));

// Each case cut off at every shorter limit: NeedMore (the whole length, once known, in
// `needed`), never a read at or past the limit.
TEST(CoreDecodeLimit, EveryShorterLimitNeedsMore) {
    for (const Case& c : kCases) {
        std::vector<uint8_t> bytes = hex_bytes(c.hex);
        if (c.length == 0) continue;
        for (size_t limit = 0; limit < bytes.size(); ++limit) {
            DecodedInstruction d = decode_guarded(bytes, c.arch, limit);
            EXPECT_EQ(d.status, DecodeStatus::NeedMore) << c.hex << " limit " << limit;
            EXPECT_TRUE(d.needed == 0 || d.needed == c.length) << c.hex << " limit " << limit;
            EXPECT_LE(d.length, limit);
        }
    }
}

// The 15-byte bound: 14 prefixes and a one-byte opcode fit, 15 do not; an immediate that
// would end past byte 15 is too long whatever the limit.
TEST(CoreDecodeLimit, FifteenBytes) {
    std::vector<uint8_t> fits(14, 0x66);
    fits.push_back(0x90);
    DecodedInstruction d = decode_guarded(fits, 32, fits.size());
    EXPECT_EQ(d.status, DecodeStatus::Ok);
    EXPECT_EQ(d.length, 15);

    std::vector<uint8_t> prefixes(15, 0x66);
    prefixes.push_back(0x90);
    EXPECT_EQ(decode_guarded(prefixes, 32, 15).status, DecodeStatus::TooLong);
    EXPECT_EQ(decode_guarded(prefixes, 32, 16).status, DecodeStatus::TooLong);

    std::vector<uint8_t> wide(10, 0x2E);
    for (uint8_t b : {0x81, 0x00, 0x01, 0x02, 0x03, 0x04}) wide.push_back(b);  // 16 bytes
    EXPECT_EQ(decode_guarded(wide, 32, wide.size()).status, DecodeStatus::TooLong);
    EXPECT_EQ(decode_guarded(wide, 32, 12).status, DecodeStatus::TooLong);
}

// `needed` as soon as the bytes within the limit fix the length; TooLong as soon as even the
// shortest completion passes 15 bytes.
TEST(CoreDecodeLimit, NeededOnceTheLengthIsKnown) {
    struct NeededCase {
        const char* hex;
        unsigned arch;
        size_t limit;
        DecodeStatus status;
        int needed;
    };
    const NeededCase cases[] = {
        {"81 84 88 00 10 00 00 78 56 34 12", 32, 3, DecodeStatus::NeedMore, 11},
        {"81 84 88 00 10 00 00 78 56 34 12", 32, 2, DecodeStatus::NeedMore, 11},  // mod 2
        {"81 04 88 78 56 34 12", 32, 2, DecodeStatus::NeedMore, 0},  // SIB base 5: disp32?
        {"8B 44 24 08", 32, 2, DecodeStatus::NeedMore, 4},
        {"0F 20 C0", 32, 2, DecodeStatus::NeedMore, 3},  // mod-ignored: no address bytes
        // Exactly 15 bytes, cut in the immediate.
        {"48 F0 F0 F0 F3 48 B8 48 C6 00 00 00 00 00 00", 64, 9, DecodeStatus::NeedMore, 15},
        // 13 prefixes and 81: its ModRM byte and a 16-bit immediate make 17.
        {"66 66 66 66 66 66 66 66 66 66 66 66 66 81", 32, 14, DecodeStatus::TooLong, 0},
        {"66 66 66 66 66 66 66 66 66 66 66 81", 32, 12, DecodeStatus::NeedMore, 0},
    };
    for (const NeededCase& c : cases) {
        std::vector<uint8_t> bytes = hex_bytes(c.hex);
        DecodedInstruction d = decode_guarded(bytes, c.arch, c.limit);
        EXPECT_EQ(d.status, c.status) << c.hex << " limit " << c.limit;
        EXPECT_EQ(d.needed, c.needed) << c.hex << " limit " << c.limit;
    }
}

// A cut-off instruction whose row the bytes within the limit decide keeps the row and the
// operands those bytes give; a group opcode without its ModRM byte has no row yet.
TEST(CoreDecodeLimit, CutOffInstructionsKeepWhatIsKnown) {
    std::vector<uint8_t> bytes = hex_bytes("69 C0 78 56 34 12");
    DecodedInstruction d = decode_guarded(bytes, 32, 4);
    ASSERT_EQ(d.status, DecodeStatus::NeedMore);
    EXPECT_STREQ(mnemonic_name(d.mnemonic), "imul");
    EXPECT_EQ(d.needed, 6);
    EXPECT_EQ(operand_text(d, d.operands[0]), "eax");
    EXPECT_FALSE(d.operands[0].cut || d.operands[1].cut);
    EXPECT_TRUE(d.operands[2].cut);

    bytes = hex_bytes("01 84 88 00 10 00 00");  // the displacement cut off
    d = decode_guarded(bytes, 32, 4);
    ASSERT_EQ(d.status, DecodeStatus::NeedMore);
    EXPECT_EQ(d.needed, 7);
    EXPECT_TRUE(d.operands[0].cut);
    EXPECT_EQ(d.operands[0].memory.index.number, 1);
    EXPECT_EQ(operand_text(d, d.operands[1]), "eax");

    d = decode_guarded(hex_bytes("01 C0"), 32, 1);  // no ModRM byte: the row is known
    ASSERT_EQ(d.status, DecodeStatus::NeedMore);
    EXPECT_STREQ(mnemonic_name(d.mnemonic), "add");
    EXPECT_TRUE(d.operands[0].cut && d.operands[1].cut);
    EXPECT_EQ(d.operands[0].kind, OperandKind::Memory);  // an empty frame

    // The byte after a cut-off displacement is not taken for the immediate.
    d = decode_guarded(hex_bytes("83 80 12 34 56 78 9A"), 32, 3);
    ASSERT_EQ(d.status, DecodeStatus::NeedMore);
    EXPECT_EQ(d.needed, 7);
    EXPECT_TRUE(d.operands[1].cut);
    EXPECT_EQ(d.operands[1].immediate, 0u);

    // Without a ModRM byte a cut immediate leaves the register unrecorded too.
    d = decode_guarded(hex_bytes("B8 78 56 34 12"), 32, 3);
    ASSERT_EQ(d.status, DecodeStatus::NeedMore);
    EXPECT_TRUE(d.operands[0].cut && d.operands[1].cut);

    d = decode_guarded(hex_bytes("80 C0 01"), 32, 1);  // the ModRM byte chooses the member
    ASSERT_EQ(d.status, DecodeStatus::NeedMore);
    EXPECT_EQ(d.mnemonic, vorlane::core::Mnemonic::Invalid);

    // Without the ModRM byte, mod counts as 0: lea is known, movntps (modrm-first) is not.
    d = decode_guarded(hex_bytes("8D 00"), 32, 1);
    ASSERT_EQ(d.status, DecodeStatus::NeedMore);
    EXPECT_STREQ(mnemonic_name(d.mnemonic), "lea");
    d = decode_guarded(hex_bytes("0F 2B 00"), 32, 2);
    ASSERT_EQ(d.status, DecodeStatus::NeedMore);
    EXPECT_EQ(d.mnemonic, vorlane::core::Mnemonic::Invalid);

    // A RIP-relative address counts the whole length when only the immediate is cut.
    d = decode_guarded(hex_bytes("69 05 00 10 00 00 78 56 34 12"), 64, 7);
    ASSERT_EQ(d.status, DecodeStatus::NeedMore);
    EXPECT_FALSE(d.operands[1].cut);
    EXPECT_EQ(d.operands[1].memory.address, 0x40200Au);
    EXPECT_TRUE(d.operands[2].cut);

    // Without the ModRM byte the fixed registers are cut too (shld's cl).
    d = decode_guarded(hex_bytes("0F A5 C0"), 32, 2);
    ASSERT_EQ(d.status, DecodeStatus::NeedMore);
    EXPECT_TRUE(d.operands[2].cut);

    // C7 is mov (assume-modrm), and 0F 01 carries its group's category, before their ModRM
    // byte is read.
    d = decode_guarded(hex_bytes("C7 00 01 00 00 00"), 32, 1);
    ASSERT_EQ(d.status, DecodeStatus::NeedMore);
    EXPECT_STREQ(mnemonic_name(d.mnemonic), "mov");
    d = decode_guarded(hex_bytes("0F 01 00"), 32, 2);
    ASSERT_EQ(d.status, DecodeStatus::NeedMore);
    EXPECT_EQ(d.mnemonic, vorlane::core::Mnemonic::Invalid);
    EXPECT_EQ(d.category, SET_SYSTEM);

    // An opcode with no row for this mode is invalid before its ModRM byte is read.
    EXPECT_EQ(decode_guarded(hex_bytes("62 00"), 64, 1).status, DecodeStatus::Invalid);
    EXPECT_EQ(decode_guarded(hex_bytes("82 C0 01"), 64, 1).status, DecodeStatus::Invalid);
}

TEST(CoreDecodePrefixes, Fates) {
    struct FateCase {
        const char* hex;
        unsigned arch;
        std::vector<PrefixFate> fates;
    };
    const FateCase cases[] = {
        {"F0 01 08", 32, {PrefixFate::Used}},
        {"F0 01 C8", 32, {PrefixFate::Ignored}},
        {"F3 A4", 32, {PrefixFate::Used}},
        {"F2 F3 90", 32, {PrefixFate::Superseded, PrefixFate::Ignored}},  // pause keeps F3 pending
        {"F3 0F 10 C1", 32, {PrefixFate::Mandatory}},
        {"2E 3E 8B 00", 32, {PrefixFate::Used, PrefixFate::Superseded}},
        {"2E 90", 32, {PrefixFate::Ignored}},
        {"48 66 01 D8", 64, {PrefixFate::Ignored, PrefixFate::Used}},
        {"66 48 01 D8", 64, {PrefixFate::Used, PrefixFate::Used}},
    };
    for (const FateCase& c : cases) {
        std::vector<uint8_t> bytes = hex_bytes(c.hex);
        DecodedInstruction d = decode_guarded(bytes, c.arch, bytes.size());
        ASSERT_EQ(d.status, DecodeStatus::Ok) << c.hex;
        ASSERT_EQ(d.prefix_count, c.fates.size()) << c.hex;
        for (size_t i = 0; i < c.fates.size(); ++i) {
            EXPECT_EQ(d.prefixes[i].fate, c.fates[i]) << c.hex << " prefix " << i;
        }
    }
}

// An invalid encoding keeps the mark of the mandatory prefix that chose its rows when only mod
// refuses them (the table's variant was chosen first), and no mark when no row has its reg field.
TEST(CoreDecodePrefixes, InvalidEncodingsKeepTheChoosingPrefix) {
    struct InvalidCase {
        const char* hex;
        PrefixFate fate;
    };
    const InvalidCase cases[] = {
        {"66 0F 50 00", PrefixFate::Mandatory},  // movmskpd takes a register only
        {"66 0F 71 10", PrefixFate::Mandatory},  // psrlw /2 takes a register only
        {"66 0F 71 C0", PrefixFate::Ignored},    // no row has reg field 0
    };
    for (const InvalidCase& c : cases) {
        std::vector<uint8_t> bytes = hex_bytes(c.hex);
        DecodedInstruction d = decode_guarded(bytes, 32, bytes.size());
        ASSERT_EQ(d.status, DecodeStatus::Invalid) << c.hex;
        EXPECT_EQ(d.prefixes[0].fate, c.fate) << c.hex;
    }
}

// Random bytes at every limit in every mode: no read past the limit (the guard page), and a
// decoded length within it.
TEST(CoreDecodeLimit, RandomBytesStayWithinTheLimit) {
    std::mt19937 random(20270102);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bytes(15);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        unsigned mode = round % 3 == 0 ? 16 : round % 3 == 1 ? 32 : 64;
        size_t limit = static_cast<size_t>(random() % 16);
        DecodedInstruction d = decode_guarded(bytes, mode, limit);
        if (d.status == DecodeStatus::Ok) {
            EXPECT_LE(d.length, limit) << vorlane_test::spaced_hex(bytes);
            EXPECT_GE(d.length, 1);
        }
    }
}

}  // namespace
