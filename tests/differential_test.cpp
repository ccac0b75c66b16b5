// Differential test: the engine against a peer disassembler (objdump) over real machine code,
// the test's own assembler fixtures and C code that the test compiles in both modes. At every
// instruction boundary the peer found, the engine decodes the same bytes; the two must agree on
// validity and length, and where the texts show them unambiguously on the registers, the
// immediate and the branch target. Every difference must be one of the intended departures in
// kDepartures.
//
// The pieces are meant to be reused: compare_with_peer() is the one comparison of one
// instruction in one mode (a new aspect goes there, with its Aspect value), read_probes() reads
// any number of separate byte sequences through one peer process (for grids of encodings), and
// the sweep below reads whole objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>

#include "decode_helpers.h"
#include "peer_disassembler.h"

namespace {

namespace fs = std::filesystem;
using vorlane_test::Decoded;
using vorlane_test::DecodeInput;
using vorlane_test::peer::PeerInstruction;
using vorlane_test::peer::PeerSection;

// ---- The opcode behind the prefixes -----------------------------------------------------------

// Opcode map of an instruction: one-byte, 0F, 0F 38, 0F 3A.
enum class OpcodeMap : uint8_t { OneByte, TwoByte, ThreeByte38, ThreeByte3A };

struct Opcode {
    OpcodeMap map = OpcodeMap::OneByte;
    uint8_t byte = 0;
    int modrm = -1;  // the byte after the opcode, when there is one
    bool operand_size = false, repne = false, rep = false;
    uint8_t rex = 0;                 // the REX byte in force (0: none)
    bool rex_before_prefix = false;  // a REX byte followed by a legacy prefix
    // A VEX or XOP prefix (C4, C5, 8F; `map` stays OneByte and `byte` the prefix byte): its map
    // (1 0F, 2 0F 38, 3 0F 3A; XOP 8-10), pp, L, W and vvvv (not inverted), the opcode and the
    // byte after it.
    bool vex = false;
    uint8_t vex_map = 0, vex_pp = 0, vex_vvvv = 0, vex_opcode = 0;
    bool vex_l = false, vex_w = false;
    int vex_modrm = -1;
    // An EVEX prefix (62 with its three bytes; `byte` stays 62): its map (1-3, 5, 6), pp, W,
    // L'L, b, the opcode and the byte after it.
    bool evex = false;
    uint8_t evex_map = 0, evex_pp = 0, evex_ll = 0, evex_opcode = 0;
    bool evex_w = false, evex_b = false;
    int evex_modrm = -1;
};

bool one_of(uint8_t b, std::initializer_list<uint8_t> bytes) {
    return std::find(bytes.begin(), bytes.end(), b) != bytes.end();
}

bool is_legacy_prefix(uint8_t b) {
    return one_of(b, {0xF0, 0xF2, 0xF3, 0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67});
}

Opcode find_opcode(const std::vector<uint8_t>& bytes, uint32_t architecture) {
    Opcode op;
    size_t i = 0;
    for (; i < bytes.size(); ++i) {
        uint8_t b = bytes[i];
        if (is_legacy_prefix(b)) {
            if (op.rex != 0) op.rex_before_prefix = true;
            op.rex = 0;
            op.operand_size |= b == 0x66;
            op.repne |= b == 0xF2;
            op.rep |= b == 0xF3;
        } else if (architecture == 64 && (b & 0xF0) == 0x40) {
            op.rex = b;
        } else {
            break;
        }
    }
    if (i < bytes.size() && bytes[i] == 0x0F && i + 1 < bytes.size()) {
        ++i;
        op.map = OpcodeMap::TwoByte;
        if ((bytes[i] == 0x38 || bytes[i] == 0x3A) && i + 1 < bytes.size()) {
            op.map = bytes[i] == 0x38 ? OpcodeMap::ThreeByte38 : OpcodeMap::ThreeByte3A;
            ++i;
        }
    }
    if (i < bytes.size()) {
        op.byte = bytes[i];
        if (i + 1 < bytes.size()) op.modrm = bytes[i + 1];
    }
    // VEX: C4 and C5, outside 64-bit mode with 11 as the top bits of the next byte; XOP: 8F
    // with a map field of 8 or more.
    const bool one_byte = op.map == OpcodeMap::OneByte && op.modrm >= 0;
    const bool vex_byte = one_byte && (op.byte == 0xC4 || op.byte == 0xC5) &&
                          (architecture == 64 || op.modrm >= 0xC0);
    const bool xop_byte = one_byte && op.byte == 0x8F && (op.modrm & 0x1F) >= 8;
    if (vex_byte || xop_byte) {
        const size_t length = op.byte == 0xC5 ? 2 : 3;  // the prefix
        if (i + length < bytes.size()) {
            const uint8_t last = bytes[i + length - 1];
            op.vex = true;
            op.vex_map = op.byte == 0xC5 ? 1 : bytes[i + 1] & 0x1F;
            op.vex_pp = last & 3;
            op.vex_l = (last & 4) != 0;
            op.vex_w = op.byte != 0xC5 && (last & 0x80) != 0;
            op.vex_vvvv = static_cast<uint8_t>((~last >> 3) & 15);
            op.vex_opcode = bytes[i + length];
            if (i + length + 1 < bytes.size()) op.vex_modrm = bytes[i + length + 1];
        }
    }
    const bool evex_byte = op.map == OpcodeMap::OneByte && op.byte == 0x62;
    if (evex_byte && op.modrm >= 0 && (architecture == 64 || op.modrm >= 0xC0) &&
        i + 4 < bytes.size()) {
        op.evex = true;
        op.evex_map = bytes[i + 1] & 7;
        op.evex_pp = bytes[i + 2] & 3;
        op.evex_w = (bytes[i + 2] & 0x80) != 0;
        op.evex_ll = (bytes[i + 3] >> 5) & 3;
        op.evex_b = (bytes[i + 3] & 0x10) != 0;
        op.evex_opcode = bytes[i + 4];
        if (i + 5 < bytes.size()) op.evex_modrm = bytes[i + 5];
    }
    return op;
}

int modrm_reg(const Opcode& op) { return op.modrm < 0 ? -1 : (op.modrm >> 3) & 7; }
bool register_form(const Opcode& op) { return op.modrm >= 0xC0; }

bool in(uint8_t b, uint8_t first, uint8_t last) { return b >= first && b <= last; }

// The instruction family that decodes the opcode, for grouping the report.
const char* family_of(const Opcode& op) {
    if (op.vex) return "VEX";
    uint8_t b = op.byte;
    switch (op.map) {
        case OpcodeMap::ThreeByte38:
        case OpcodeMap::ThreeByte3A: return "SSSE3/SSE4 three-byte";
        case OpcodeMap::TwoByte:
            if (in(b, 0x10, 0x17) || in(b, 0x28, 0x2F) ||
                (in(b, 0x50, 0x7F) && b != 0x78 && b != 0x79) || b == 0xC2 || in(b, 0xC4, 0xC6) ||
                b >= 0xD0) {
                return "MMX/SSE";
            }
            return "two-byte general and system";
        case OpcodeMap::OneByte: break;
    }
    if (in(b, 0xD8, 0xDF)) return "x87";
    if (one_of(b, {0x80, 0x81, 0x82, 0x83, 0x8F, 0xC0, 0xC1, 0xC6, 0xC7, 0xD0, 0xD1, 0xD2, 0xD3,
                   0xF6, 0xF7, 0xFE, 0xFF})) {
        return "one-byte groups";
    }
    if (in(b, 0x50, 0x5F) || in(b, 0x6C, 0x7F) || in(b, 0xA4, 0xA7) || in(b, 0xAA, 0xAF) ||
        in(b, 0xC8, 0xCF) || in(b, 0xE0, 0xEF) || in(b, 0xF8, 0xFD) ||
        one_of(b, {0x06, 0x07, 0x0E, 0x16, 0x17, 0x1E, 0x1F, 0x27, 0x2F, 0x37,
                   0x3F, 0x60, 0x61, 0x68, 0x6A, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E,
                   0x9F, 0xC2, 0xC3, 0xD4, 0xD5, 0xD6, 0xD7, 0xF1, 0xF4, 0xF5})) {
        return "one-byte stack and control";
    }
    return "one-byte arithmetic and move";
}

// ---- What is compared -------------------------------------------------------------------------

enum class Aspect : uint8_t {
    Validity,
    Length,
    Mnemonic,
    Registers,
    MemorySize,
    Segment,
    Immediate,
    Target,
    Displacement
};

const char* aspect_name(Aspect a) {
    switch (a) {
        case Aspect::Validity: return "validity";
        case Aspect::Length: return "length";
        case Aspect::Mnemonic: return "mnemonic";
        case Aspect::Registers: return "registers";
        case Aspect::MemorySize: return "memory size";
        case Aspect::Segment: return "segment";
        case Aspect::Immediate: return "immediate";
        case Aspect::Target: return "branch target";
        case Aspect::Displacement: return "displacement";
    }
    return "?";
}

// One instruction as both sides read it.
struct Reading {
    std::vector<uint8_t> bytes;  // from the instruction's first byte to the end of its section
    uint32_t architecture;
    Opcode opcode;
    Decoded engine;
    const PeerInstruction& peer;
};

// ---- The intended departures --------------------------------------------------------------------

// Differences that the engine keeps on purpose. Every difference the comparison finds must match
// one of these rows, and each row carries a sample that shows it (checked below). Where a row is
// also a departure from the processor, the README lists it under "Where the engine differs from
// the processor"; the other rows are ways in which the peer writes the same instruction
// differently.
struct Departure {
    const char* name;
    Aspect aspect;
    bool (*applies)(const Reading&);
    const char* sample;  // bytes that show the departure
    uint32_t architecture;
    const char* reason;
    Aspect also = aspect;  // a second aspect in which the same cause shows
};

bool x87_register_alias(const Opcode& op) {
    if (op.map != OpcodeMap::OneByte || !register_form(op)) return false;
    int m = op.modrm;
    switch (op.byte) {
        case 0xD9: return m >= 0xD8 && m <= 0xDF;  // fstp1
        case 0xDC: return m >= 0xD0 && m <= 0xDF;  // fcom2, fcomp3
        case 0xDD: return m >= 0xC8 && m <= 0xCF;  // fxch4
        case 0xDE: return m >= 0xD0 && m <= 0xD7;  // fcomp5
        case 0xDF: return m >= 0xC8 && m <= 0xDF;  // fxch7, fstp8, fstp9
        default: return false;
    }
}

// The EVEX forms of AVX-VNNI-INT8 and later sets (vpdpbssd, vpdpbuud), which the engine does
// not decode.
bool later_evex_set(const Opcode& op) {
    return op.evex && op.evex_map == 2 && op.evex_pp != 1 && one_of(op.evex_opcode, {0x50, 0x51});
}

bool relative_branch_opcode(const Opcode& op) {
    if (op.map == OpcodeMap::TwoByte) return in(op.byte, 0x80, 0x8F);
    return op.map == OpcodeMap::OneByte &&
           (in(op.byte, 0x70, 0x7F) || in(op.byte, 0xE0, 0xE3) || in(op.byte, 0xE8, 0xE9) ||
            op.byte == 0xEB || (op.byte == 0xC7 && op.modrm == 0xF8));  // xbegin
}

// An operand size of 16 bits: 16-bit code without a 66 prefix, other code with one.
bool operand_size_16(const Reading& r) { return (r.architecture == 16) != r.opcode.operand_size; }

bool two_byte(const Opcode& op, std::initializer_list<uint8_t> bytes) {
    return op.map == OpcodeMap::TwoByte && one_of(op.byte, bytes);
}

bool simd_opcode(const Opcode& op) {
    std::string family = family_of(op);
    return family == "MMX/SSE" || family == "SSSE3/SSE4 three-byte";
}

// A 66, F2 or F3 prefix in front of an opcode of the 0F maps that the engine left unused or took
// as the operand size (not mandatory).
bool unused_prefix(const Reading& r) {
    const PrefixRecord& p = r.engine.record.prefixes;
    return r.opcode.map != OpcodeMap::OneByte && r.engine.result > 0 &&
           (p.repne == PREFIX_PENDING || p.rep == PREFIX_PENDING ||
            p.operand_size == PREFIX_IN_USE);
}

// SIMD members that the engine decodes with either kind of r/m operand, where the processor
// takes only a memory operand or only a register.
bool simd_operand_form_restricted(const Opcode& op) {
    bool reg = register_form(op);
    if (op.map == OpcodeMap::ThreeByte38) return op.byte == 0x2A && reg;
    if (op.map != OpcodeMap::TwoByte) return false;
    switch (op.byte) {
        case 0x12:
        case 0x16: return reg && op.operand_size;
        case 0x13:
        case 0x17:
        case 0xF0: return reg;
        case 0xC5:
        case 0xD6:
        case 0xD7:
        case 0xF7: return !reg;
        default: return false;
    }
}

std::string peer_mnemonic(const std::string& text);

// clang-format off
const Departure kDepartures[] = {
    {"bytes the peer groups otherwise", Aspect::Length,
     [](const Reading& r) {
         bool wait = r.opcode.map == OpcodeMap::OneByte && r.opcode.byte == 0x9B;
         bool rex_before_rex = r.architecture == 64 && r.bytes.size() > 1 &&
                               (r.bytes[0] & 0xF0) == 0x40 && (r.bytes[1] & 0xF0) == 0x40;
         return ((r.opcode.rex_before_prefix || rex_before_rex) && r.peer.length == 1) ||
                (wait && r.opcode.rex != 0 && r.peer.length < static_cast<size_t>(r.engine.result)) ||
                (wait && r.peer.length > static_cast<size_t>(r.engine.result));
     },
     "4C 65 BD 01 02 03 04", 64,
     "a legacy prefix or another REX byte after a REX byte cancels the REX byte, and wait (9B) is "
     "an instruction of its own; the peer lists a REX byte before a legacy prefix, another REX "
     "byte or wait (with any prefix before it) as an instruction of its own, where the engine counts it in the instruction it "
     "precedes, and reads wait with an x87 instruction after it as one"},
    {"16-bit branch targets", Aspect::Target,
     [](const Reading& r) { return operand_size_16(r) && relative_branch_opcode(r.opcode); },
     "66 EB 00", 64,
     "at an operand size of 16 (16-bit code, or a 66 prefix) a relative branch and xbegin's "
     "fallback keep the low 16 bits of their target, as the processor's instruction pointer does "
     "(in 64-bit mode as AMD processors do); the peer truncates only some of the forms under a "
     "66 prefix, and none in 16-bit code"},
    {"segment register moves name 16-bit registers", Aspect::Registers,
     [](const Reading& r) {
         return r.opcode.map == OpcodeMap::OneByte &&
                (r.opcode.byte == 0x8C || r.opcode.byte == 0x8E) && register_form(r.opcode);
     },
     "8E C0", 32,
     "8C and 8E name their general register at 16 bits, the size of a segment register; the peer "
     "names it at the operand size"},
    {"prefix without a variant", Aspect::Validity,
     [](const Reading& r) { return unused_prefix(r) && !r.peer.valid(); },
     "F3 0F 28 C1", 32,
     "a 66, F2 or F3 prefix for which an opcode of the 0F maps has no variant of its own is left "
     "unused (its state stays pending or in use) and the variant without it decodes; the peer "
     "rejects the combination"},
    {"implicit xmm0 of the variable blends", Aspect::Registers,
     [](const Reading& r) {
         return r.opcode.map == OpcodeMap::ThreeByte38 &&
                one_of(r.opcode.byte, {0x10, 0x14, 0x15, 0xCB});
     },
     "66 0F 38 15 D9", 32,
     "pblendvb, blendvps, blendvpd and sha256rnds2 read xmm0 too; the engine leaves it implicit, "
     "the peer writes it as a third operand"},
    {"66 on 64-bit pushes and pops", Aspect::Registers,
     [](const Reading& r) {
         const Opcode& op = r.opcode;
         if (r.architecture != 64 || !op.operand_size || op.map != OpcodeMap::OneByte) {
             return false;
         }
         return in(op.byte, 0x50, 0x5F) || (op.byte == 0x8F && modrm_reg(op) == 0) ||
                (op.byte == 0xFF && modrm_reg(op) == 6);
     },
     "66 50", 64,
     "in 64-bit mode a 66 prefix leaves push and pop of a register or r/m operand at 64 bits; the "
     "processor and the peer push and pop 16 bits",
     Aspect::MemorySize},
    {"66 on 64-bit indirect near branches", Aspect::Registers,
     [](const Reading& r) {
         const Opcode& op = r.opcode;
         return r.architecture == 64 && op.operand_size && op.map == OpcodeMap::OneByte &&
                op.byte == 0xFF && (modrm_reg(op) == 2 || modrm_reg(op) == 4);
     },
     "66 FF D1", 64,
     "in 64-bit mode the indirect near call and jump (FF /2, FF /4) keep their 64-bit operand "
     "under a 66 prefix, as Intel's processors do; the peer reads a 16-bit one, as AMD's do",
     Aspect::MemorySize},
    {"66 90", Aspect::Mnemonic,
     [](const Reading& r) {
         return r.opcode.map == OpcodeMap::OneByte && r.opcode.byte == 0x90 &&
                (r.opcode.rex & 1) == 0;
     },
     "66 90", 32,
     "66 90 is nop, as 90 is; the peer writes it as the exchange of the accumulator with itself"},
    {"x87 control forms without wait", Aspect::Mnemonic,
     [](const Reading& r) {
         const Opcode& op = r.opcode;
         if (op.map != OpcodeMap::OneByte) return false;
         int reg = modrm_reg(op);
         return (op.byte == 0xD9 && !register_form(op) && (reg == 6 || reg == 7)) ||
                (op.byte == 0xDD && !register_form(op) && (reg == 6 || reg == 7)) ||
                (op.byte == 0xDB && in(static_cast<uint8_t>(op.modrm), 0xE0, 0xE4)) ||
                (op.byte == 0xDF && op.modrm == 0xE0);
     },
     "D9 7D FE", 32,
     "the x87 control forms that do not wait (fnstcw, fnstsw, fnstenv, fnsave, fnclex, fninit, "
     "and the 8087's and 287's fneni, fndisi, fnsetpm) are named as the waiting forms (fstcw "
     "...), whose 9B the engine decodes as a wait of its own"},
    {"shift group /6", Aspect::Mnemonic,
     [](const Reading& r) {
         return r.opcode.map == OpcodeMap::OneByte &&
                one_of(r.opcode.byte, {0xC0, 0xC1, 0xD0, 0xD1, 0xD2, 0xD3}) &&
                modrm_reg(r.opcode) == 6;
     },
     "D1 F0", 32,
     "the undocumented /6 member of the shift group, which shifts as /4 does, is named sal; the "
     "peer names it shl"},
    {"bound's pair", Aspect::MemorySize,
     [](const Reading& r) { return r.opcode.map == OpcodeMap::OneByte && r.opcode.byte == 0x62; },
     "62 02", 32,
     "bound's memory operand, a pair of bounds at the operand size, is sized as one of them "
     "(dword ptr for the two dwords)"},
    {"far pointers under 66 in 32-bit and 64-bit mode", Aspect::MemorySize,
     [](const Reading& r) {
         const Opcode& op = r.opcode;
         return r.architecture != 16 && op.operand_size && op.map == OpcodeMap::OneByte &&
                op.byte == 0xFF && (modrm_reg(op) == 3 || modrm_reg(op) == 5);
     },
     "66 FF 1F", 32,
     "in 32-bit and 64-bit mode the indirect far call and jump read a 48-bit pointer (fword ptr) "
     "under a 66 prefix too (with REX.W as well), where the processor reads m16:16 (m16:64 under "
     "REX.W); in 16-bit mode they read m16:16 (dword ptr) as it does"},
    {"EVEX forms of later sets", Aspect::Validity,
     [](const Reading& r) { return later_evex_set(r.opcode) && r.engine.result < 0; },
     "62 F2 7F 08 50 D1", 64,
     "the EVEX forms of AVX-VNNI-INT8 and later sets (vpdpbssd, vpdpbuud and their kin) are not "
     "decoded"},
    {"hint nops", Aspect::Mnemonic,
     [](const Reading& r) {
         const std::string peer = peer_mnemonic(r.peer.text);
         return r.opcode.map == OpcodeMap::TwoByte && in(r.opcode.byte, 0x18, 0x1E) &&
                std::string(r.engine.record.instruction.mnemonic) == "hint_nop " &&
                (peer == "nop" || peer.rfind("bnd", 0) == 0);
     },
     "0F 19 C1", 32,
     "0F 19 to 0F 1E, where no later instruction takes the encoding, keep the name hint_nop that "
     "the first interface has always given them; the peer names them nop, and the MPX forms of "
     "0F 1A and 0F 1B, which current processors run as hint nops, bndmk ... bndstx (with bnd "
     "registers where the engine names a general one)",
     Aspect::Registers},
    {"forms the engine decodes and the peer refuses", Aspect::Validity,
     [](const Reading& r) {
         const Opcode& op = r.opcode;
         if (r.engine.result <= 0 || r.peer.valid()) return false;
         bool two_byte = op.map == OpcodeMap::TwoByte;
         return (two_byte && op.byte == 0xC7 && modrm_reg(op) == 1 && register_form(op)) ||
                simd_operand_form_restricted(op) || (two_byte && in(op.byte, 0x1A, 0x1B)) ||
                (op.map == OpcodeMap::OneByte && op.byte == 0xD6);
     },
     "0F C7 C8", 32,
     "0F C7 /1 with a register decodes as cmpxchg8b with that register (the processor faults); "
     "the movlps, movhps, movlpd and movhpd stores, the movlpd and movhpd loads, lddqu and "
     "movntdqa decode with a register operand, and pextrw, movdq2q, movq2dq, pmovmskb, maskmovq "
     "and maskmovdqu with a memory operand (the processor allows only the other form); the MPX "
     "forms of 0F 1A and 0F 1B that the peer finds invalid decode as the hint nops current "
     "processors run them as; the undocumented salc (D6) decodes, as the processor runs it "
     "outside 64-bit mode, and the peer does not know it"},
    {"encodings the processor refuses", Aspect::Validity,
     [](const Reading& r) {
         const Opcode& op = r.opcode;
         if (r.engine.result > 0 || !r.peer.valid()) return false;
         bool two_byte = op.map == OpcodeMap::TwoByte;
         bool outside_64 = r.architecture != 64 && two_byte &&
                           ((op.byte == 0x01 && op.modrm == 0xF8) ||
                            (op.byte == 0xAE && op.rep && register_form(op) && modrm_reg(op) <= 3));
         return outside_64 || (two_byte && (op.byte == 0x24 || op.byte == 0x26)) ||
                (op.map == OpcodeMap::OneByte && (op.byte == 0x8C || op.byte == 0x8E));
     },
     "0F 01 F8", 32,
     "these are invalid, as the processor has them, and the peer decodes them: swapgs and the fs "
     "and gs base instructions outside 64-bit mode, mov with segment register 6 or 7 and a load "
     "of cs, and mov to and from the test registers (0F 24, 0F 26), gone since the Pentium"},
    {"fences with any r/m", Aspect::Validity,
     [](const Reading& r) {
         return r.opcode.map == OpcodeMap::TwoByte && r.opcode.byte == 0xAE &&
                register_form(r.opcode) && modrm_reg(r.opcode) >= 5 && !r.opcode.operand_size &&
                !r.opcode.rep && !r.opcode.repne;
     },
     "0F AE F1", 32,
     "lfence, mfence and sfence decode whatever the r/m field of their register form holds, as "
     "AMD documents them; the peer takes only E8, F0 and F8, as Intel documents them"},
    {"VEX.vvvv's fourth bit outside 64-bit mode", Aspect::Validity,
     [](const Reading& r) {
         return r.architecture != 64 && r.opcode.vex && (r.opcode.vex_vvvv & 8) != 0 &&
                r.engine.result > 0 && !r.peer.valid();
     },
     "C4 E1 38 28 D1", 32,
     "outside 64-bit mode only three bits of VEX.vvvv count, as the processor reads them: an "
     "instruction without a vvvv operand takes 0111 as 1111, and one with a mask register reads "
     "k0-k7; the peer refuses a clear fourth bit"},
    {"prefixes before VEX", Aspect::Validity,
     [](const Reading& r) {
         if (!r.opcode.vex || r.engine.result >= 0 || !r.peer.valid()) return false;
         for (uint8_t b : r.bytes) {
             if (b == 0xC4 || b == 0xC5) break;
             if (one_of(b, {0x66, 0xF2, 0xF3, 0xF0}) || (r.architecture == 64 && (b & 0xF0) == 0x40))
                 return true;
         }
         return false;
     },
     "66 C5 F8 58 C1", 64,
     "a 66, F2, F3, lock or REX prefix before a VEX prefix makes the instruction invalid, as the "
     "processor has it; the peer writes the prefix as a word before the VEX instruction"},
    {"prefixes before EVEX", Aspect::Validity,
     [](const Reading& r) {
         if (!r.opcode.evex || r.engine.result >= 0 || !r.peer.valid()) return false;
         for (uint8_t b : r.bytes) {
             if (b == 0x62) break;
             if (one_of(b, {0x66, 0xF2, 0xF3, 0xF0}) || (r.architecture == 64 && (b & 0xF0) == 0x40))
                 return true;
         }
         return false;
     },
     "66 62 F1 7C 48 58 C1", 64,
     "a 66, F2, F3, lock or REX prefix before an EVEX prefix makes the instruction invalid, as the "
     "processor has it; the peer writes the prefix as a word before the EVEX instruction"},
    {"VEX.pp of vzeroupper, vzeroall, vldmxcsr and vstmxcsr", Aspect::Validity,
     [](const Reading& r) {
         const Opcode& op = r.opcode;
         return op.vex && op.vex_map == 1 && (op.vex_opcode == 0x77 || op.vex_opcode == 0xAE) &&
                op.vex_pp != 0 && r.engine.result < 0 && r.peer.valid();
     },
     "C5 F9 77", 32,
     "these instructions have no VEX.pp: with 66, F3 or F2 there they are invalid, as the "
     "processor has them; the peer ignores VEX.pp"},
    {"reg field of ldtilecfg and sttilecfg", Aspect::Validity,
     [](const Reading& r) {
         const Opcode& op = r.opcode;
         return op.vex && op.vex_map == 2 && op.vex_opcode == 0x49 && op.vex_modrm >= 0 &&
                ((op.vex_modrm >> 3) & 7) != 0 && r.engine.result < 0 && r.peer.valid();
     },
     "C4 E2 78 49 54 24 08", 64,
     "ldtilecfg and sttilecfg take a ModRM reg field of 0 only, as the processor has them; the "
     "peer reads any reg field"},
    {"vmovss and vmovsd register stores under VEX.L = 1", Aspect::Registers,
     [](const Reading& r) {
         const Opcode& op = r.opcode;
         return (op.vex && op.vex_map == 1 && op.vex_opcode == 0x11 && op.vex_pp >= 2 &&
                 op.vex_l && op.vex_modrm >= 0xC0) ||
                (op.evex && op.evex_map == 1 && op.evex_opcode == 0x11 && op.evex_pp >= 2 &&
                 op.evex_ll != 0 && op.evex_modrm >= 0xC0);
     },
     "C5 FE 11 D1", 64,
     "VEX.L and EVEX.L'L are ignored by the scalar moves: the engine names their xmm "
     "destination; the peer names it ymm or zmm in the register form of the store"},
    {"EVEX.b on a memory form without broadcast", Aspect::Validity,
     [](const Reading& r) {
         return r.opcode.evex && r.opcode.evex_b && r.engine.result < 0 && r.peer.valid() &&
                r.peer.text.find("BCST") != std::string::npos;
     },
     "62 F1 7C 18 28 54 24 08", 64,
     "EVEX.b on the memory operand of an instruction that does not broadcast is refused, as the "
     "processor refuses it; the peer shows a broadcast"},
    {"write masks on instructions without masking", Aspect::Validity,
     [](const Reading& r) {
         return r.opcode.evex && r.engine.result < 0 && r.peer.valid() &&
                r.peer.text.find("{k") != std::string::npos;
     },
     "62 F1 7C 09 2E D1", 64,
     "a write mask (EVEX.aaa) on an instruction that takes none (the compares into flags, the "
     "conversions to and from general registers, the moves of 64 bits and less, the inserts and "
     "extracts) is refused, as the processor refuses it; the peer shows the mask"},
    {"EVEX operand forms", Aspect::Validity,
     [](const Reading& r) {
         const Opcode& op = r.opcode;
         if (!op.evex || r.engine.result > 0 || !r.peer.valid() || op.evex_modrm < 0) return false;
         const bool reg = op.evex_modrm >= 0xC0;
         return (op.evex_map == 1 && op.evex_pp == 1 && op.evex_opcode == 0xE7 && reg) ||
                (op.evex_map == 2 && op.evex_pp == 1 && op.evex_opcode == 0x2A && reg) ||
                (op.evex_map == 2 && op.evex_pp == 2 && one_of(op.evex_opcode, {0x29, 0x39}) &&
                 !reg);
     },
     "62 F1 7D 08 E7 D1", 64,
     "vmovntdq and vmovntdqa take a memory operand only, and vpmovb2m, vpmovw2m, vpmovd2m and "
     "vpmovq2m a register only, as the processor has them; the peer reads the other form too"},
    {"SAE on vp2intersectd and vp2intersectq", Aspect::Validity,
     [](const Reading& r) {
         const Opcode& op = r.opcode;
         return op.evex && op.evex_map == 2 && op.evex_pp == 3 && op.evex_opcode == 0x68 &&
                op.evex_b && op.evex_modrm >= 0xC0 && r.engine.result < 0 && r.peer.valid();
     },
     "62 F2 7F 18 68 D1", 64,
     "EVEX.b on the register form of vp2intersectd and vp2intersectq, which have no rounding "
     "control, is refused, as the processor refuses it; the peer shows {sae}"},
    {"EVEX.pp of vrsqrt14, vdbpsadbw, vpshldw and vpshrdw", Aspect::Validity,
     [](const Reading& r) {
         const Opcode& op = r.opcode;
         return op.evex && op.evex_pp != 1 && r.engine.result < 0 && r.peer.valid() &&
                ((op.evex_map == 2 && op.evex_opcode == 0x4E) ||
                 (op.evex_map == 3 && one_of(op.evex_opcode, {0x42, 0x70, 0x72})));
     },
     "62 F2 7C 08 4E D1", 64,
     "these instructions have EVEX.pp 66 only, as the processor has them; the peer ignores "
     "EVEX.pp"},
    {"x87 register aliases", Aspect::Validity,
     [](const Reading& r) { return x87_register_alias(r.opcode); },
     "D9 D8", 32,
     "the undocumented x87 register aliases decode under their own names (fstp1, fcom2, fcomp3, "
     "fxch4, fcomp5, fxch7, fstp8, fstp9); the peer rejects most of them"},
    {"far-pointer loads of m16:64", Aspect::MemorySize,
     [](const Reading& r) {
         return two_byte(r.opcode, {0xB2, 0xB4, 0xB5}) && r.architecture == 64 && (r.opcode.rex & 8) != 0;
     },
     "48 0F B2 00", 64,
     "lss, lfs and lgs under REX.W read a ten-byte pointer, which the engine calls tbyte ptr; the "
     "peer writes fword as for m16:32"},
    {"bswap at 32 bits", Aspect::Registers,
     [](const Reading& r) {
         return r.opcode.map == OpcodeMap::TwoByte && in(r.opcode.byte, 0xC8, 0xCF) &&
                operand_size_16(r);
     },
     "66 0F C9", 32,
     "bswap names a 32-bit register (64-bit under REX.W) at an operand size of 16 too; the "
     "processor's result is undefined there, and the peer names the 16-bit register"},
    {"lar and lsl name a 16-bit source", Aspect::Registers,
     [](const Reading& r) { return two_byte(r.opcode, {0x02, 0x03}) && register_form(r.opcode); },
     "0F 02 C1", 32,
     "the source of lar and lsl is a selector, of which the processor reads 16 bits: the engine "
     "names the 16-bit register; the peer names it at the operand size"},
    {"sldt and str name a 16-bit register", Aspect::Registers,
     [](const Reading& r) {
         return two_byte(r.opcode, {0x00}) && register_form(r.opcode) && modrm_reg(r.opcode) <= 1;
     },
     "0F 00 C0", 32,
     "sldt and str name their register destination at 16 bits, 64 under REX.W; the processor "
     "writes the 32-bit register at an operand size of 32 (its upper half cleared), as the peer "
     "names it"},
    {"SIMD general registers under REX.W", Aspect::Registers,
     [](const Reading& r) {
         const Opcode& op = r.opcode;
         return (op.rex & 8) != 0 &&
                (two_byte(op, {0xC4, 0xC5}) || (op.map == OpcodeMap::ThreeByte3A &&
                                                one_of(op.byte, {0x14, 0x15, 0x17, 0x20})));
     },
     "66 48 0F 3A 14 C1 05", 64,
     "pinsrw, pextrw, pinsrb, pextrb and extractps name their general register at 64 bits under "
     "REX.W (the extracts clear the register's upper bits); the peer writes rex.W and the 32-bit "
     "register"},
    {"tpause and umwait under REX.W", Aspect::Registers,
     [](const Reading& r) {
         return two_byte(r.opcode, {0xAE}) && (r.opcode.rex & 8) != 0 &&
                r.opcode.modrm >= 0xF0 && r.opcode.modrm <= 0xF7 && !r.opcode.rep;
     },
     "66 48 0F AE F0", 64,
     "tpause and umwait read a 32-bit register, REX.W or not, as the processor has them; the peer "
     "names the 64-bit register under REX.W"},
    {"vmclear under 66 and F3", Aspect::Mnemonic,
     [](const Reading& r) {
         const Opcode& op = r.opcode;
         return two_byte(op, {0xC7}) && !register_form(op) && modrm_reg(op) == 6 && op.rep &&
                op.operand_size;
     },
     "F3 66 0F C7 30", 32,
     "0F C7 /6 with both a 66 and an F3 byte is vmclear, the 66 byte chosen before the F3 byte; "
     "the processor and the peer take the F3 byte (vmxon)"},
};
// clang-format on

const Departure* find_departure(const Reading& r, Aspect aspect) {
    for (const Departure& d : kDepartures) {
        if ((d.aspect == aspect || d.also == aspect) && d.applies(r)) return &d;
    }
    return nullptr;
}

// ---- Registers and targets as the texts show them ---------------------------------------------

bool is_register_name(const std::string& t) {
    static const char* const kFixed[] = {
        "al",  "cl",  "dl",  "bl",  "ah",  "ch",  "dh",  "bh",  "spl", "bpl", "sil",
        "dil", "ax",  "cx",  "dx",  "bx",  "sp",  "bp",  "si",  "di",  "eax", "ecx",
        "edx", "ebx", "esp", "ebp", "esi", "edi", "rax", "rcx", "rdx", "rbx", "rsp",
        "rbp", "rsi", "rdi", "es",  "cs",  "ss",  "ds",  "fs",  "gs"};
    for (const char* f : kFixed) {
        if (t == f) return true;
    }
    auto numbered = [&](const char* stem, int low, int high, const char* suffix) {
        for (int n = low; n <= high; ++n) {
            if (t == stem + std::to_string(n) + suffix) return true;
        }
        return false;
    };
    return numbered("r", 8, 15, "") || numbered("r", 8, 15, "d") || numbered("r", 8, 15, "w") ||
           numbered("r", 8, 15, "b") || numbered("cr", 0, 15, "") || numbered("dr", 0, 15, "") ||
           numbered("mm", 0, 7, "") || numbered("xmm", 0, 31, "") || numbered("st", 1, 7, "") ||
           numbered("ymm", 0, 31, "") || numbered("zmm", 0, 31, "") || numbered("k", 0, 7, "") ||
           numbered("tmm", 0, 7, "");
}

// Drops the prefix words the peer writes before a mnemonic ("data16 cs nop ...", "rex.W").
std::string without_prefix_words(const std::string& text) {
    static const char* const kWords[] = {
        "cs",     "ds",      "es",       "fs",       "gs",    "ss",    "data16", "data32",
        "addr16", "addr32",  "lock",     "rep",      "repz",  "repnz", "repe",   "repne",
        "bnd",    "notrack", "xacquire", "xrelease", "{vex}", "{evex}"};
    std::istringstream tokens(text);
    std::string rest, token;
    bool in_prefixes = true;
    while (tokens >> token) {
        bool word = token.rfind("rex", 0) == 0 ||
                    std::find_if(std::begin(kWords), std::end(kWords),
                                 [&](const char* w) { return token == w; }) != std::end(kWords);
        if (in_prefixes && word) continue;
        in_prefixes = false;
        rest += token + " ";
    }
    return rest;
}

// The register names of an Intel-syntax text in order, leaving out what the two sides show
// differently without disagreeing: segment overrides ("fs:") and prefix words, the x87 stack top
// (written out by the engine, often implied by the peer), the peer's rip, eiz and riz, and its
// comments.
std::vector<std::string> registers_in(std::string text) {
    for (const char* cut : {"#", "<"}) {
        size_t at = text.find(cut);
        if (at != std::string::npos) text.erase(at);
    }
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    text = without_prefix_words(text);
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        if (!std::isalnum(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end]))) ++end;
        std::string token = text.substr(i, end - i);
        // st(N) is one register.
        if (token == "st" && end + 2 < text.size() && text[end] == '(' && text[end + 2] == ')') {
            token += text[end + 1];
            end += 3;
        }
        bool override = end < text.size() && text[end] == ':';
        if (token.size() > 2 && token[0] == 'r' && token.back() == 'l' &&
            std::isdigit(static_cast<unsigned char>(token[1]))) {
            token.back() = 'b';  // r8L .. r15L
        }
        if (!override && is_register_name(token)) out.push_back(token);
        i = end;
    }
    return out;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
    return out;
}

// The branch target the peer prints after the mnemonic ("jne 401020 <f+0x20>", "call 0x1004").
bool peer_target(const std::string& text, uint64_t& target) {
    if (text.find('[') != std::string::npos) return false;
    std::string operands = text.substr(0, text.find('<'));
    std::istringstream tokens(operands);
    std::string last;
    for (std::string t; tokens >> t;) last = t;
    if (last.rfind("0x", 0) == 0) last = last.substr(2);
    if (last.empty() || last.size() > 16) return false;
    for (char c : last) {
        if (!vorlane_test::peer::is_hex_digit(c)) return false;
    }
    target = std::stoull(last, nullptr, 16);
    return true;
}

// A number as either side writes it: "0xffffff80" or "1" (peer), "FFFFFF80h" or "1 " (engine).
bool parse_number(std::string t, uint64_t& value) {
    while (!t.empty() && t.back() == ' ') t.pop_back();
    bool hex = false;
    if (t.rfind("0x", 0) == 0) {
        t = t.substr(2);
        hex = true;
    } else if (!t.empty() && (t.back() == 'h' || t.back() == 'H')) {
        t.pop_back();
        hex = true;
    }
    if (t.empty() || t.size() > 16) return false;
    for (char c : t) {
        if (hex ? !vorlane_test::peer::is_hex_digit(c)
                : !std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    value = std::stoull(t, nullptr, hex ? 16 : 10);
    return true;
}

// The one immediate among the peer's operands (a bare number, outside any address), if it
// shows exactly one.
bool peer_immediate(const std::string& text, uint64_t& value) {
    std::string operands = without_prefix_words(text.substr(0, text.find_first_of("#<")));
    size_t space = operands.find(' ');
    if (space == std::string::npos) return false;
    operands = operands.substr(space + 1);
    int found = 0;
    size_t start = 0;
    while (start <= operands.size()) {
        size_t comma = operands.find(',', start);
        std::string piece =
            operands.substr(start, comma == std::string::npos ? comma : comma - start);
        while (!piece.empty() && piece.front() == ' ') piece.erase(0, 1);
        uint64_t v = 0;
        if (parse_number(piece, v)) {
            value = v;
            ++found;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return found == 1;
}

// The signed displacement inside an Intel text's brackets ("[rax+17Ch]", "[rsp+0x1000]",
// "[rax+zmm1*1-0x80]"), if it has one after a register.
bool bracket_displacement(const std::string& text, int64_t& value) {
    const size_t open = text.find('['), close = text.find(']');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    const std::string inside = text.substr(open + 1, close - open - 1);
    const size_t sign = inside.find_last_of("+-");
    if (sign == std::string::npos || sign == 0) return false;
    uint64_t magnitude = 0;
    if (!parse_number(inside.substr(sign + 1), magnitude)) return false;
    value =
        inside[sign] == '-' ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

// The engine's one immediate operand: its number as the text shows it and the stored value.
bool engine_immediate(const InstructionRecord& r, uint64_t& shown) {
    int found = 0;
    for (const OperandRecord* op : {&r.operand1, &r.operand2, &r.operand3}) {
        if ((op->kind & (OPERAND_CONSTANT | CONSTANT_ABSOLUTE)) !=
            (OPERAND_CONSTANT | CONSTANT_ABSOLUTE)) {
            continue;
        }
        uint64_t v = 0;
        if (!parse_number(op->text, v)) return false;  // a far pointer, or no text
        shown = v;
        ++found;
    }
    return found == 1;
}

// The peer writes an immediate at the operand size, as the processor uses it. The stored value
// must be that number, or, where the processor sign-extends it, the number's 16 or 32 bits
// sign-extended to 64.
bool stored_immediate_matches(int64_t stored, uint64_t peer) {
    if (static_cast<uint64_t>(stored) == peer) return true;
    if (stored >= 0) return false;
    for (uint32_t bits : {16u, 32u}) {
        uint64_t sign = 1ull << (bits - 1);
        if (peer >= sign && peer < (sign << 1) &&
            static_cast<uint64_t>(stored) == (peer | ~((sign << 1) - 1))) {
            return true;
        }
    }
    return false;
}

bool has_operand_text(const InstructionRecord& r) {
    return r.operand1.text[0] != '\0' || r.operand2.text[0] != '\0' || r.operand3.text[0] != '\0';
}

bool relative_target(const InstructionRecord& r, uint64_t& target) {
    for (const OperandRecord* op : {&r.operand1, &r.operand2}) {
        if ((op->kind & (OPERAND_CONSTANT | CONSTANT_RELATIVE)) ==
            (OPERAND_CONSTANT | CONSTANT_RELATIVE)) {
            target = r.instruction.target_address;
            return true;
        }
    }
    return false;
}

// ---- Mnemonics as the texts spell them ----------------------------------------------------------

// A mnemonic in one spelling for both sides, where they name the same instruction differently:
// the condition codes' synonyms (jc and jb, jnle and jg), the size letter of the string, stack
// and flags-image instructions (movsw and movs, pushad and pusha), near returns, far transfers
// (call far, call), the peer's operand-size marks (calld, retd, pushw, leaved), its movabs and
// fwait, and its names of the compare predicates (cmpltps for cmpps with 1).
std::string canonical_mnemonic(std::string m) {
    std::transform(m.begin(), m.end(), m.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    while (!m.empty() && m.back() == ' ') m.pop_back();
    static const std::map<std::string, std::string> kSame = {{"call far", "call"},
                                                             {"jmp far", "jmp"},
                                                             {"retn", "ret"},
                                                             {"retd", "ret"},
                                                             {"retw", "ret"},
                                                             {"calld", "call"},
                                                             {"callw", "call"},
                                                             {"jmpd", "jmp"},
                                                             {"jmpw", "jmp"},
                                                             {"lretd", "retf"},
                                                             {"lret", "retf"},
                                                             {"lretw", "retf"},
                                                             {"movabs", "mov"},
                                                             {"pushw", "push"},
                                                             {"pushd", "push"},
                                                             {"popw", "pop"},
                                                             {"popd", "pop"},
                                                             {"leavew", "leave"},
                                                             {"leaved", "leave"},
                                                             {"fwait", "wait"},
                                                             {"enterw", "enter"},
                                                             {"enterd", "enter"},
                                                             {"enterq", "enter"},
                                                             {"xbeginw", "xbegin"},
                                                             {"xbegind", "xbegin"},
                                                             {"xlatb", "xlat"},
                                                             {"pcmpestrmq", "pcmpestrm"},
                                                             {"pcmpestriq", "pcmpestri"}};
    if (auto same = kSame.find(m); same != kSame.end()) return same->second;
    // pclmulqdq's immediate forms: pclmullqlqdq ... pclmulhqhqdq.
    if (m.size() == 12 && m.rfind("pclmul", 0) == 0 && m.ends_with("qdq")) return "pclmulqdq";
    // The x87 names the peer marks with the processor they are for ("frstpm(287").
    if (size_t paren = m.find('('); paren != std::string::npos) m.erase(paren);
    for (const char* stem :
         {"movs",  "cmps",   "stos",   "lods",  "scas",   "ins",     "outs",   "pusha", "popa",
          "pushf", "popf",   "iret",   "retf",  "sysret", "sysexit", "sgdt",   "sidt",  "lgdt",
          "lidt",  "frstor", "fldenv", "fsave", "fstenv", "fnsave",  "fnstenv"}) {
        std::string s = stem;
        if (m.size() == s.size() + 1 && m.rfind(s, 0) == 0 && std::strchr("bwdq", m.back())) {
            return s;
        }
    }
    static const std::map<std::string, std::string> kConditions = {
        {"c", "b"},   {"nae", "b"}, {"nc", "ae"}, {"nb", "ae"}, {"z", "e"},
        {"nz", "ne"}, {"na", "be"}, {"nbe", "a"}, {"pe", "p"},  {"po", "np"},
        {"nge", "l"}, {"nl", "ge"}, {"ng", "le"}, {"nle", "g"}};
    for (const char* predicate : {"eq", "lt", "le", "unord", "neq", "nlt", "nle", "ord"}) {
        const std::string p = std::string("cmp") + predicate;
        // cmpsd of SSE2 and of the strings share a name, as cmps.
        if (m.size() == p.size() + 2 && m.rfind(p, 0) == 0) {
            std::string base = "cmp" + m.substr(p.size());
            return base == "cmpsd" ? "cmps" : base;
        }
    }
    // The VEX compares' 32 predicates (vcmpneq_oqps), and the carry-less multiplications'
    // names for the four selector values (vpclmulhqlqdq).
    for (const char* predicate :
         {"eq",    "lt",     "le",     "unord",    "neq",    "nlt",    "nle",    "ord",
          "eq_uq", "nge",    "ngt",    "false",    "neq_oq", "ge",     "gt",     "true",
          "eq_os", "lt_oq",  "le_oq",  "unord_s",  "neq_us", "nlt_uq", "nle_uq", "ord_s",
          "eq_us", "nge_uq", "ngt_uq", "false_os", "neq_os", "ge_oq",  "gt_oq",  "true_us"}) {
        const std::string p = std::string("vcmp") + predicate;
        if (m.size() == p.size() + 2 && m.rfind(p, 0) == 0) return "vcmp" + m.substr(p.size());
    }
    // The EVEX integer compares' predicates (vpcmpltd, vpcmpnleuq) for vpcmp with an immediate.
    for (const char* predicate : {"eq", "lt", "le", "false", "neq", "nlt", "nle", "true"}) {
        const std::string p = std::string("vpcmp") + predicate;
        if (m.rfind(p, 0) != 0) continue;
        const std::string type = m.substr(p.size());
        if (type == "b" || type == "w" || type == "d" || type == "q" || type == "ub" ||
            type == "uw" || type == "ud" || type == "uq") {
            return "vpcmp" + type;
        }
    }
    // XOP's compares under their predicates' names (vpcomltb, vpcomnequq).
    for (const char* predicate : {"lt", "le", "gt", "ge", "eq", "neq", "false", "true"}) {
        const std::string p = std::string("vpcom") + predicate;
        if (m.rfind(p, 0) == 0 &&
            (m.size() == p.size() + 1 || (m.size() == p.size() + 2 && m[p.size()] == 'u'))) {
            return "vpcom" + m.substr(p.size());
        }
    }
    for (const char* selector : {"lqlq", "hqlq", "lqhq", "hqhq"}) {
        if (m == std::string("vpclmul") + selector + "dq") return "vpclmulqdq";
    }
    for (const char* stem : {"j", "set", "cmov"}) {
        if (m.rfind(stem, 0) != 0) continue;
        auto condition = kConditions.find(m.substr(std::strlen(stem)));
        if (condition != kConditions.end()) return stem + condition->second;
    }
    return m;
}

// The peer's mnemonic: the first word after its prefix words.
std::string peer_mnemonic(const std::string& text) {
    std::istringstream words(without_prefix_words(text));
    std::string first;
    words >> first;
    return first;
}

// The size keyword of the memory operand in an Intel text ("word ptr", "DWORD PTR"), lower-cased
// and in one spelling (the peer's xmmword and oword are the engine's dqword); empty when none is
// shown.
std::string memory_size_in(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const size_t ptr = text.find(" ptr");
    if (ptr == std::string::npos) return "";
    size_t start = ptr;
    while (start > 0 && std::isalnum(static_cast<unsigned char>(text[start - 1]))) --start;
    const std::string size(text.begin() + static_cast<long>(start),
                           text.begin() + static_cast<long>(ptr));
    return size == "xmmword" || size == "oword" ? "dqword" : size;
}

// ---- The comparison -----------------------------------------------------------------------------

struct Difference {
    Aspect aspect;
    std::string engine;
    std::string peer;
    const Departure* departure;  // the intended departure that explains it, or nullptr
};

// Decodes the bytes of one instruction (with whatever follows it in its section) at `address` in
// one mode and compares the result with the peer's reading of the same bytes.
std::vector<Difference> compare_with_peer(const Reading& r) {
    std::vector<Difference> out;
    auto differ = [&](Aspect aspect, std::string engine, std::string peer) {
        out.push_back({aspect, std::move(engine), std::move(peer), find_departure(r, aspect)});
    };
    const InstructionRecord& record = r.engine.record;
    bool engine_valid = r.engine.result > 0;
    if (engine_valid != r.peer.valid()) {
        differ(Aspect::Validity, engine_valid ? "valid" : "invalid",
               r.peer.valid() ? "valid" : "invalid");
        return out;
    }
    if (!engine_valid) return out;
    if (static_cast<size_t>(r.engine.result) != r.peer.length) {
        differ(Aspect::Length, std::to_string(r.engine.result), std::to_string(r.peer.length));
        return out;
    }
    std::string engine_name = canonical_mnemonic(record.instruction.mnemonic);
    const std::string peer_name = canonical_mnemonic(peer_mnemonic(r.peer.text));
    // A name longer than the record's field is cut there to 13 characters and "~".
    if (engine_name.size() == 14 && engine_name.back() == '~' && peer_name.size() > 14 &&
        peer_name.compare(0, 13, engine_name, 0, 13) == 0) {
        engine_name = peer_name;
    }
    // The record's field holds a longer name's first 13 characters and "~".
    const bool cut_name = engine_name.size() == 14 && engine_name.back() == '~';
    if (cut_name ? peer_name.compare(0, 13, engine_name, 0, 13) != 0 : engine_name != peer_name) {
        differ(Aspect::Mnemonic, engine_name, peer_name);
    }
    if (has_operand_text(record)) {
        std::vector<std::string> mine = registers_in(record.text);
        std::vector<std::string> theirs = registers_in(r.peer.text);
        auto drop_top = [](std::vector<std::string>& v) {
            v.erase(std::remove(v.begin(), v.end(), "st0"), v.end());
        };
        drop_top(mine);
        drop_top(theirs);
        // xchg is symmetric: the two may name its operands in either order.
        if (std::string(record.instruction.mnemonic) == "xchg ") {
            std::sort(mine.begin(), mine.end());
            std::sort(theirs.begin(), theirs.end());
        }
        if (mine != theirs) differ(Aspect::Registers, joined(mine), joined(theirs));
        const std::string engine_size = memory_size_in(record.text);
        const std::string peer_size = memory_size_in(r.peer.text);
        if (!engine_size.empty() && !peer_size.empty() && engine_size != peer_size) {
            differ(Aspect::MemorySize, engine_size, peer_size);
        }
    }
    // EVEX: the displacement as disp8*N scales it.
    int64_t engine_displacement = 0, peer_displacement = 0;
    if (r.opcode.evex && bracket_displacement(record.text, engine_displacement) &&
        bracket_displacement(r.peer.text, peer_displacement) &&
        engine_displacement != peer_displacement) {
        differ(Aspect::Displacement, std::to_string(engine_displacement),
               std::to_string(peer_displacement));
    }
    uint64_t engine_target = 0, peer_target_value = 0;
    bool branch = relative_target(record, engine_target);
    uint64_t engine_shown = 0, peer_value = 0;
    if (!branch && engine_immediate(record, engine_shown) &&
        peer_immediate(r.peer.text, peer_value) &&
        (engine_shown != peer_value ||
         !stored_immediate_matches(record.instruction.immediate, peer_value))) {
        char a[64], b[24];
        std::snprintf(a, sizeof a, "%llX (stored %llX)",
                      static_cast<unsigned long long>(engine_shown),
                      static_cast<unsigned long long>(record.instruction.immediate));
        std::snprintf(b, sizeof b, "%llX", static_cast<unsigned long long>(peer_value));
        differ(Aspect::Immediate, a, b);
    }
    if (branch && peer_target(r.peer.text, peer_target_value) &&
        engine_target != peer_target_value) {
        char a[24], b[24];
        std::snprintf(a, sizeof a, "%llX", static_cast<unsigned long long>(engine_target));
        std::snprintf(b, sizeof b, "%llX", static_cast<unsigned long long>(peer_target_value));
        differ(Aspect::Target, a, b);
    }
    return out;
}

// The engine's reading of the instruction the peer found at `insn`.
Reading read_both(const PeerSection& section, const PeerInstruction& insn, uint32_t architecture) {
    size_t end = std::min(section.bytes.size(), insn.offset + 15);
    std::vector<uint8_t> bytes(section.bytes.begin() + static_cast<long>(insn.offset),
                               section.bytes.begin() + static_cast<long>(end));
    Opcode opcode = find_opcode(bytes, architecture);
    Decoded engine =
        vorlane_test::decode(DecodeInput{bytes, architecture, SYNTAX_MASM, insn.address});
    return Reading{std::move(bytes), architecture, opcode, std::move(engine), insn};
}

// The readings of the first instruction of each probe, from one peer process for all of them:
// each probe gets a label of its own, so the peer starts afresh on it whatever came before.
// `sections` holds the peer's listing that the readings refer to.
std::vector<std::optional<Reading>> read_probes(const std::vector<std::vector<uint8_t>>& probes,
                                                uint32_t architecture,
                                                std::vector<PeerSection>& sections) {
    static const std::vector<uint8_t> kPadding = {0x90, 0x90, 0x90, 0x90};
    std::vector<std::optional<Reading>> out(probes.size());
    vorlane_test::peer::ScratchDirectory scratch("probes");
    fs::path object = scratch.path() / "probes.o";
    if (!vorlane_test::peer::assemble_sequences(probes, architecture, object, kPadding)) {
        ADD_FAILURE() << "the probes do not assemble";
        return out;
    }
    sections = vorlane_test::peer::disassemble_object(
        object, vorlane_test::peer::origin_for(architecture), architecture);
    if (sections.empty()) {
        ADD_FAILURE() << "objdump read nothing from the probes";
        return out;
    }
    const PeerSection& code = sections.front();
    std::map<size_t, const PeerInstruction*> by_offset;
    for (const PeerInstruction& insn : code.instructions) by_offset[insn.offset] = &insn;
    size_t offset = 0;
    for (size_t i = 0; i < probes.size(); ++i) {
        auto found = by_offset.find(offset);
        if (found != by_offset.end()) out[i].emplace(read_both(code, *found->second, architecture));
        offset += probes[i].size() + kPadding.size();
    }
    return out;
}

// ---- The sweeps ---------------------------------------------------------------------------------

struct Source {
    fs::path path;
    uint32_t architecture;
    std::string gcc_options;  // empty: an assembler source
    std::string name;
};

fs::path fixture_dir() { return fs::path(VORLANE_SOURCE_DIR) / "tests" / "fixtures"; }

// The assembler fixtures in their own mode, and every C fixture compiled for both modes: with the
// options it names on a "cflags:" line, or else with a spread of options (optimisation levels,
// position-independent code, x87 and SSE arithmetic), and as 16-bit code too (gcc -m16). A C
// fixture named *_16 is 16-bit code only, compiled with its own options or -O1.
std::vector<Source> sources() {
    std::vector<Source> out;
    if (!fs::exists(fixture_dir())) return out;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(fixture_dir())) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    struct Build {
        uint32_t architecture;
        const char* options;
        const char* tag;
    };
    // clang-format off
    static const Build kBuilds[] = {
        {16, "-O1", "O1"},
        {16, "-O2 -march=pentium4 -mfpmath=sse", "O2_sse2"},
        {32, "-O0", "O0"},
        {32, "-O2 -march=i686 -fno-pie", "O2_i686"},
        {32, "-Os -fpie", "Os_pie"},
        {32, "-O3 -march=pentium4 -mfpmath=sse", "O3_sse2"},
        {32, "-O3 -march=core2 -msse4.2 -mfpmath=sse", "O3_sse4"},
        {64, "-O0", "O0"},
        {64, "-O2", "O2"},
        {64, "-Os -fno-pie", "Os"},
        {64, "-O3 -funroll-loops", "O3"},
        {64, "-O3 -march=x86-64-v2", "O3_v2"},
    };
    // clang-format on
    for (const fs::path& file : files) {
        std::string stem = file.stem().string();
        if (file.extension() == ".s") {
            if (stem.ends_with("_16")) out.push_back({file, 16, "", stem});
            if (stem.ends_with("_32")) out.push_back({file, 32, "", stem});
            if (stem.ends_with("_64")) out.push_back({file, 64, "", stem});
        } else if (file.extension() == ".c") {
            if (stem.ends_with("_16")) {
                out.push_back({file, 16, vorlane_test::peer::fixture_cflags(file).value_or("-O1"),
                               stem + "_gcc16"});
                continue;
            }
            // A fixture that names its own options is compiled with those in both modes.
            if (std::optional<std::string> cflags = vorlane_test::peer::fixture_cflags(file)) {
                for (uint32_t architecture : {32u, 64u}) {
                    out.push_back({file, architecture, *cflags,
                                   stem + "_gcc" + std::to_string(architecture)});
                }
                continue;
            }
            for (const Build& b : kBuilds) {
                out.push_back({file, b.architecture, b.options,
                               stem + "_gcc" + std::to_string(b.architecture) + "_" + b.tag});
            }
        }
    }
    return out;
}

class Differential : public ::testing::TestWithParam<Source> {};

TEST_P(Differential, AgreesWithThePeerOutsideTheDepartures) {
    const Source& source = GetParam();
    vorlane_test::peer::ScratchDirectory scratch("differential");
    fs::path object = scratch.path() / "code.o";
    bool built = source.gcc_options.empty()
                     ? vorlane_test::peer::assemble(source.path, source.architecture, object)
                     : vorlane_test::peer::compile_c(
                           source.path, source.architecture,
                           source.gcc_options + " -fno-asynchronous-unwind-tables", object);
    ASSERT_TRUE(built) << source.path;
    std::vector<PeerSection> sections = vorlane_test::peer::disassemble_object(
        object, vorlane_test::peer::origin_for(source.architecture), source.architecture);
    ASSERT_FALSE(sections.empty()) << "objdump read nothing from " << source.path;

    // Unexplained differences by family, and how many instructions each family had.
    std::map<std::string, std::vector<std::string>> unexplained;
    std::map<std::string, size_t> compared;
    for (const PeerSection& section : sections) {
        for (const PeerInstruction& insn : section.instructions) {
            Reading r = read_both(section, insn, source.architecture);
            const char* family = family_of(r.opcode);
            ++compared[family];
            for (const Difference& d : compare_with_peer(r)) {
                if (d.departure != nullptr) continue;
                char address[24];
                std::snprintf(address, sizeof address, "%llx",
                              static_cast<unsigned long long>(insn.address));
                unexplained[family].push_back(
                    std::string(address) + "  " +
                    vorlane_test::spaced_hex(
                        r.bytes.data(),
                        std::min(r.bytes.size(), std::max<size_t>(insn.length, 1))) +
                    "  " + aspect_name(d.aspect) + ": engine " + d.engine + " (\"" +
                    r.engine.text() + "\"), peer " + d.peer + " (\"" + insn.text + "\")");
            }
        }
    }
    for (const auto& [family, lines] : unexplained) {
        std::string report;
        for (const std::string& line : lines) report += "\n  " + line;
        ADD_FAILURE() << family << ": " << lines.size() << " of " << compared[family]
                      << " instructions differ from the peer outside the departures:" << report;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Differential, ::testing::ValuesIn(sources()),
                         [](const auto& info) { return info.param.name; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Differential);

// Every departure still shows on its own sample: the comparison finds a difference there and
// explains it by that row, so the table holds no row that has stopped meaning anything.
TEST(DifferentialDepartures, EachShowsOnItsSample) {
    for (uint32_t architecture : {16u, 32u, 64u}) {
        std::vector<const Departure*> rows;
        std::vector<std::vector<uint8_t>> probes;
        for (const Departure& d : kDepartures) {
            if (d.architecture != architecture) continue;
            rows.push_back(&d);
            probes.push_back(vorlane_test::hex_bytes(d.sample));
        }
        if (rows.empty()) continue;
        std::vector<PeerSection> sections;
        std::vector<std::optional<Reading>> readings = read_probes(probes, architecture, sections);
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(rows[i]->name);
            ASSERT_TRUE(readings[i].has_value()) << "the peer did not start at the sample";
            std::vector<Difference> differences = compare_with_peer(*readings[i]);
            bool shown = std::any_of(differences.begin(), differences.end(),
                                     [&](const Difference& d) { return d.departure == rows[i]; });
            EXPECT_TRUE(shown) << rows[i]->sample << ": engine \"" << readings[i]->engine.text()
                               << "\", peer \"" << readings[i]->peer.text << "\"";
        }
    }
}

// ---- The SIMD grid ------------------------------------------------------------------------------

// Every SIMD opcode of the 0F map and every byte of the 0F 38 and 0F 3A maps, under no prefix, 66,
// F2 and F3, with a register and a memory ModRM byte (both with reg 2, so that the shift groups
// 71-73 name a member) and an immediate byte behind.
std::vector<std::vector<uint8_t>> simd_grid_probes() {
    std::vector<std::vector<uint8_t>> escapes;
    for (int b = 0; b < 256; ++b) {
        std::vector<uint8_t> opcode = {0x0F, static_cast<uint8_t>(b)};
        if (simd_opcode(find_opcode(opcode, 32))) escapes.push_back(opcode);
    }
    for (uint8_t map : {0x38, 0x3A}) {
        for (int b = 0; b < 256; ++b) escapes.push_back({0x0F, map, static_cast<uint8_t>(b)});
    }
    const std::vector<uint8_t> prefixes[] = {{}, {0x66}, {0xF2}, {0xF3}};
    const std::vector<uint8_t> operands[] = {{0xD1, 0x05}, {0x54, 0x24, 0x08, 0x05}};
    std::vector<std::vector<uint8_t>> out;
    for (const std::vector<uint8_t>& opcode : escapes) {
        for (const std::vector<uint8_t>& prefix : prefixes) {
            for (const std::vector<uint8_t>& operand : operands) {
                std::vector<uint8_t> probe = prefix;
                probe.insert(probe.end(), opcode.begin(), opcode.end());
                probe.insert(probe.end(), operand.begin(), operand.end());
                out.push_back(std::move(probe));
            }
        }
    }
    return out;
}

// The differences of `aspects` on the probes of a grid in one mode that no departure explains,
// one line each; the peer reads all the probes in one process.
std::vector<std::string> unexplained_on_grid(const std::vector<std::vector<uint8_t>>& probes,
                                             uint32_t architecture,
                                             std::initializer_list<Aspect> aspects) {
    std::vector<PeerSection> sections;
    std::vector<std::optional<Reading>> readings = read_probes(probes, architecture, sections);
    std::vector<std::string> lines;
    for (size_t i = 0; i < probes.size(); ++i) {
        if (!readings[i].has_value()) {
            lines.push_back(vorlane_test::spaced_hex(probes[i]) + "  the peer did not start here");
            continue;
        }
        for (const Difference& d : compare_with_peer(*readings[i])) {
            if (std::find(aspects.begin(), aspects.end(), d.aspect) == aspects.end()) continue;
            if (d.departure != nullptr) continue;
            lines.push_back(vorlane_test::spaced_hex(probes[i]) + "  " + aspect_name(d.aspect) +
                            ": engine " + d.engine + " (\"" + readings[i]->engine.text() +
                            "\"), peer " + d.peer + " (\"" + readings[i]->peer.text + "\")");
        }
    }
    return lines;
}

std::string report(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += "\n  " + line;
    return out;
}

// On every probe of the grid the engine and the peer agree on validity and length, or the
// difference is one of the intended departures.
TEST(DifferentialSimdGrid, EveryOpcodePrefixAndModrm) {
    const std::vector<std::vector<uint8_t>> probes = simd_grid_probes();
    for (uint32_t architecture : {16u, 32u, 64u}) {
        std::vector<std::string> lines =
            unexplained_on_grid(probes, architecture, {Aspect::Validity, Aspect::Length});
        EXPECT_TRUE(lines.empty())
            << architecture << "-bit mode: " << lines.size() << " of " << probes.size()
            << " probes differ from the peer outside the departures:" << report(lines);
    }
}

// ---- The data cases -----------------------------------------------------------------------------

// The cases of every file of tests/data, by mode: their bytes, and the file and line for the
// report.
std::map<uint32_t, std::vector<std::pair<std::vector<uint8_t>, std::string>>> data_cases() {
    std::map<uint32_t, std::vector<std::pair<std::vector<uint8_t>, std::string>>> out;
    const fs::path dir = fs::path(VORLANE_SOURCE_DIR) / "tests" / "data";
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() == ".txt") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::ifstream in(file);
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            if (line.empty() || line[0] == '#') continue;
            std::istringstream columns(line);
            std::string bytes, mode;
            std::getline(columns, bytes, '|');
            std::getline(columns, mode, '|');
            out[static_cast<uint32_t>(std::stoul(mode))].push_back(
                {vorlane_test::hex_bytes(bytes),
                 file.filename().string() + ":" + std::to_string(number)});
        }
    }
    return out;
}

// Every decoding case of the test data agrees with the peer on validity, length, mnemonic,
// registers, memory size, immediate and target, or the difference is an intended departure:
// the data pins no reading that the peer and the departures do not account for.
TEST(DifferentialDataCases, EachAgreesWithThePeer) {
    for (const auto& [architecture, cases] : data_cases()) {
        std::vector<std::vector<uint8_t>> probes;
        for (const auto& c : cases) probes.push_back(c.first);
        std::vector<PeerSection> sections;
        std::vector<std::optional<Reading>> readings = read_probes(probes, architecture, sections);
        for (size_t i = 0; i < cases.size(); ++i) {
            if (!readings[i].has_value()) continue;  // the peer read the bytes before as one
            for (const Difference& d : compare_with_peer(*readings[i])) {
                EXPECT_NE(d.departure, nullptr)
                    << cases[i].second << ": " << aspect_name(d.aspect) << ": engine " << d.engine
                    << " (\"" << readings[i]->engine.text() << "\"), peer " << d.peer << " (\""
                    << readings[i]->peer.text << "\")";
            }
        }
    }
}

// ---- The legacy maps ----------------------------------------------------------------------------

bool prefix_or_escape(uint8_t b, uint32_t architecture) {
    return is_legacy_prefix(b) || b == 0x0F || (architecture == 64 && (b & 0xF0) == 0x40);
}

// Opcodes whose rows take whole ModRM bytes (0F 01 C8, D9 E8): every register form is probed.
bool whole_modrm_opcode(const std::vector<uint8_t>& opcode) {
    if (opcode.size() == 1)
        return in(opcode[0], 0xD8, 0xDF) || opcode[0] == 0xC6 || opcode[0] == 0xC7;
    return opcode.size() == 2 && one_of(opcode[1], {0x00, 0x01, 0x1E, 0xAE, 0xC7});
}

// Every opcode of the one-byte, 0F, 0F 38 and 0F 3A maps under no prefix, 66, F2 and F3, without
// and (in 64-bit mode) with REX.W, with a spread of ModRM bytes: a register form and two memory
// forms (a base with a byte displacement, and RIP-relative or a bare displacement) for each reg
// field, every register form where rows take whole ModRM bytes; then the bytes 05 06 07 08 for an
// immediate or displacement. 3DNow! (0F 0F) is probed with each of its suffix bytes.
std::vector<std::vector<uint8_t>> legacy_grid_probes(uint32_t architecture) {
    std::vector<std::vector<uint8_t>> opcodes;
    for (int b = 0; b < 256; ++b) {
        auto byte = static_cast<uint8_t>(b);
        if (!prefix_or_escape(byte, architecture)) opcodes.push_back({byte});
        if (b != 0x38 && b != 0x3A && b != 0x0F) opcodes.push_back({0x0F, byte});
        opcodes.push_back({0x0F, 0x38, byte});
        opcodes.push_back({0x0F, 0x3A, byte});
    }
    std::vector<std::vector<uint8_t>> prefixes = {{}, {0x66}, {0xF2}, {0xF3}};
    if (architecture == 64) {
        for (size_t i = 0, n = prefixes.size(); i < n; ++i) {
            std::vector<uint8_t> with_w = prefixes[i];
            with_w.push_back(0x48);
            prefixes.push_back(with_w);
        }
    }
    const std::vector<uint8_t> tail = {0x05, 0x06, 0x07, 0x08};
    std::vector<std::vector<uint8_t>> out;
    auto add = [&](const std::vector<uint8_t>& prefix, const std::vector<uint8_t>& body) {
        std::vector<uint8_t> probe = prefix;
        probe.insert(probe.end(), body.begin(), body.end());
        probe.insert(probe.end(), tail.begin(), tail.end());
        out.push_back(std::move(probe));
    };
    for (const std::vector<uint8_t>& opcode : opcodes) {
        std::vector<uint8_t> modrms;
        for (uint8_t reg = 0; reg < 8; ++reg) {
            modrms.push_back(static_cast<uint8_t>(0x40 | reg << 3));  // [eax+05h], [bx+si+05h]
            modrms.push_back(static_cast<uint8_t>(0x05 | reg << 3));  // [rip+...], [disp32], [di]
            if (!whole_modrm_opcode(opcode))
                modrms.push_back(static_cast<uint8_t>(0xC1 | reg << 3));
        }
        if (whole_modrm_opcode(opcode)) {
            for (int m = 0xC0; m < 0x100; ++m) modrms.push_back(static_cast<uint8_t>(m));
        }
        for (const std::vector<uint8_t>& prefix : prefixes) {
            for (uint8_t modrm : modrms) {
                std::vector<uint8_t> body = opcode;
                body.push_back(modrm);
                add(prefix, body);
            }
        }
    }
    for (int suffix = 0; suffix < 256; ++suffix) {
        for (uint8_t modrm : {0xC1, 0x40}) {
            std::vector<uint8_t> body = {0x0F, 0x0F, modrm};
            if (modrm == 0x40) body.push_back(0x08);
            body.push_back(static_cast<uint8_t>(suffix));
            out.push_back(body);
        }
    }
    return out;
}

// On every probe of the legacy maps, in each mode, the engine and the peer agree on everything
// compare_with_peer compares (validity, length, name, registers, memory size, immediate, branch
// target), or the difference is one of the intended departures.
TEST(DifferentialLegacyGrid, EveryOpcodePrefixRexWAndModrm) {
    for (uint32_t architecture : {16u, 32u, 64u}) {
        const std::vector<std::vector<uint8_t>> probes = legacy_grid_probes(architecture);
        std::vector<std::string> lines = unexplained_on_grid(
            probes, architecture,
            {Aspect::Validity, Aspect::Length, Aspect::Mnemonic, Aspect::Registers,
             Aspect::MemorySize, Aspect::Immediate, Aspect::Target});
        EXPECT_TRUE(lines.empty())
            << architecture << "-bit mode: " << lines.size() << " of " << probes.size()
            << " probes differ from the peer outside the departures:" << report(lines);
    }
}

// ---- The VEX grid -------------------------------------------------------------------------------

// Every opcode of the VEX maps 0F, 0F 38 and 0F 3A (C4, and C5 for 0F) under each VEX.pp, VEX.L
// and VEX.W, with a register and a memory ModRM byte (reg 2, as the SIMD grid has it; the
// memory form through a SIB byte, which a gather reads as its vector index) and VEX.vvvv unused
// (1111), naming register 5, or naming register 8 (its fourth bit, which only 64-bit mode
// counts), then an immediate byte whose top four bits name register 3 where it is a register
// (is4); the group opcodes with every reg field; XOP's maps likewise.
std::vector<std::vector<uint8_t>> vex_grid_probes(uint32_t architecture) {
    const std::vector<uint8_t> operands[] = {{0xD1, 0x35}, {0x54, 0x24, 0x08, 0x35}};
    // Inverted vvvv: 1111 (unused), 1010 (5), 0111 (8, 0 outside 64-bit mode).
    const uint8_t vvvv_fields[] = {0xF, 0xA, 0x7};
    std::vector<std::vector<uint8_t>> out;
    for (uint8_t map = 1; map <= 3; ++map) {
        for (int opcode = 0; opcode < 256; ++opcode) {
            for (uint8_t pp = 0; pp < 4; ++pp) {
                for (uint8_t l = 0; l < 2; ++l) {
                    for (uint8_t w = 0; w < 2; ++w) {
                        for (uint8_t vvvv : vvvv_fields) {
                            for (const std::vector<uint8_t>& operand : operands) {
                                // R, X and B clear (inverted: set), as outside 64-bit mode.
                                std::vector<uint8_t> probe = {
                                    0xC4, static_cast<uint8_t>(0xE0 | map),
                                    static_cast<uint8_t>(w << 7 | vvvv << 3 | l << 2 | pp),
                                    static_cast<uint8_t>(opcode)};
                                probe.insert(probe.end(), operand.begin(), operand.end());
                                out.push_back(std::move(probe));
                            }
                        }
                    }
                }
            }
        }
    }
    // The two-byte form C5 (map 0F, W0): vvvv unused and naming register 5.
    for (int opcode = 0; opcode < 256; ++opcode) {
        for (uint8_t pp = 0; pp < 4; ++pp) {
            for (uint8_t l = 0; l < 2; ++l) {
                for (uint8_t vvvv : {uint8_t{0xF}, uint8_t{0xA}}) {
                    for (const std::vector<uint8_t>& operand : operands) {
                        std::vector<uint8_t> probe = {
                            0xC5, static_cast<uint8_t>(0x80 | vvvv << 3 | l << 2 | pp),
                            static_cast<uint8_t>(opcode)};
                        probe.insert(probe.end(), operand.begin(), operand.end());
                        out.push_back(std::move(probe));
                    }
                }
            }
        }
    }
    // XOP (8F, maps 8, 9 and 10): each pp, L and W, vvvv unused or naming register 5, and an
    // immediate dword behind (map 10 reads four bytes).
    const std::vector<uint8_t> xop_operands[] = {{0xD1, 0x35, 0x00, 0x00, 0x00},
                                                 {0x54, 0x24, 0x08, 0x35, 0x00, 0x00, 0x00}};
    for (uint8_t map = 8; map <= 10; ++map) {
        for (int opcode = 0; opcode < 256; ++opcode) {
            for (uint8_t pp = 0; pp < 4; ++pp) {
                for (uint8_t lw = 0; lw < 4; ++lw) {
                    for (uint8_t vvvv : {uint8_t{0xF}, uint8_t{0xA}}) {
                        for (const std::vector<uint8_t>& operand : xop_operands) {
                            std::vector<uint8_t> probe = {
                                0x8F, static_cast<uint8_t>(0xE0 | map),
                                static_cast<uint8_t>((lw & 2) << 6 | vvvv << 3 | (lw & 1) << 2 |
                                                     pp),
                                static_cast<uint8_t>(opcode)};
                            probe.insert(probe.end(), operand.begin(), operand.end());
                            out.push_back(std::move(probe));
                        }
                    }
                }
            }
        }
    }
    // The opcodes whose reg field picks the member (the shifts by an immediate, vldmxcsr, the
    // BMI1 and TBM groups, AMX's configuration, LWP) with each reg field, vvvv unused.
    const std::pair<uint8_t, uint8_t> groups[] = {{1, 0x71}, {1, 0x72}, {1, 0x73}, {1, 0xAE},
                                                  {2, 0xF3}, {2, 0x49}, {9, 0x01}, {9, 0x02},
                                                  {9, 0x12}, {10, 0x12}};
    for (const auto& [map, opcode] : groups) {
        for (uint8_t pp = 0; pp < 4; ++pp) {
            for (uint8_t lw = 0; lw < 4; ++lw) {
                for (uint8_t reg = 0; reg < 8; ++reg) {
                    for (uint8_t mod : {uint8_t{0xC1}, uint8_t{0x44}}) {
                        std::vector<uint8_t> probe = {
                            static_cast<uint8_t>(map < 8 ? 0xC4 : 0x8F),
                            static_cast<uint8_t>(0xE0 | map),
                            static_cast<uint8_t>((lw & 2) << 6 | 0x78 | (lw & 1) << 2 | pp), opcode,
                            static_cast<uint8_t>(mod | reg << 3)};
                        if (mod == 0x44) probe.insert(probe.end(), {0x24, 0x08});
                        probe.insert(probe.end(), {0x35, 0x00, 0x00, 0x00});
                        out.push_back(std::move(probe));
                    }
                }
            }
        }
    }
    // R, X and B set in 64-bit mode: registers 8-15, r12 as the base, xmm12 as a VSIB index.
    if (architecture == 64) {
        for (uint8_t map = 1; map <= 3; ++map) {
            for (int opcode = 0; opcode < 256; ++opcode) {
                for (uint8_t pp = 0; pp < 4; ++pp) {
                    for (uint8_t l = 0; l < 2; ++l) {
                        for (const std::vector<uint8_t>& operand : operands) {
                            std::vector<uint8_t> probe = {0xC4, map,
                                                          static_cast<uint8_t>(0x50 | l << 2 | pp),
                                                          static_cast<uint8_t>(opcode)};
                            probe.insert(probe.end(), operand.begin(), operand.end());
                            out.push_back(std::move(probe));
                        }
                    }
                }
            }
        }
    }
    return out;
}

// On every probe of the grid the engine and the peer agree on everything compare_with_peer
// compares (validity, length, name, registers, memory size, immediate), or the difference is
// one of the intended departures.
TEST(DifferentialVexGrid, EveryMapOpcodePpLengthWAndVvvv) {
    for (uint32_t architecture : {16u, 32u, 64u}) {
        const std::vector<std::vector<uint8_t>> probes = vex_grid_probes(architecture);
        std::vector<std::string> lines =
            unexplained_on_grid(probes, architecture,
                                {Aspect::Validity, Aspect::Length, Aspect::Mnemonic,
                                 Aspect::Registers, Aspect::MemorySize, Aspect::Immediate});
        EXPECT_TRUE(lines.empty())
            << architecture << "-bit mode: " << lines.size() << " differences in " << probes.size()
            << " probes outside the departures:" << report(lines);
    }
}

// ---- The EVEX grid ------------------------------------------------------------------------------

// Every opcode of the EVEX maps 0F, 0F 38, 0F 3A, 5 and 6 under each EVEX.pp, W and L'L, with b
// clear and set and with no mask and k1, with a register and a memory ModRM byte (reg 2, the
// memory form through a SIB byte and a disp8 that N scales), vvvv naming register 0 or unused
// (1111, V' set), then an immediate byte; at the three vector lengths also with {z}, with vvvv
// naming register 5 and, in 64-bit mode, with V' clear. In 64-bit mode also with R, R', X and
// B set: registers 24-31 from reg, 16-31 from r/m, r9 as the base.
std::vector<std::vector<uint8_t>> evex_grid_probes(uint32_t architecture) {
    const std::vector<uint8_t> operands[] = {{0xD1, 0x35}, {0x54, 0x24, 0x08, 0x35}};
    std::vector<std::vector<uint8_t>> out;
    auto add = [&](uint8_t p0, uint8_t p1, uint8_t p2, int opcode) {
        for (const std::vector<uint8_t>& operand : operands) {
            std::vector<uint8_t> probe = {0x62, p0, p1, p2, static_cast<uint8_t>(opcode)};
            probe.insert(probe.end(), operand.begin(), operand.end());
            out.push_back(std::move(probe));
        }
    };
    for (uint8_t map : {1, 2, 3, 5, 6}) {
        for (int opcode = 0; opcode < 256; ++opcode) {
            for (uint8_t pp = 0; pp < 4; ++pp) {
                for (uint8_t w = 0; w < 2; ++w) {
                    const auto p1 = static_cast<uint8_t>(w << 7 | 0x7C | pp);  // vvvv 1111
                    for (uint8_t ll = 0; ll < 4; ++ll) {
                        for (uint8_t b = 0; b < 2; ++b) {
                            for (uint8_t aaa = 0; aaa < 2; ++aaa) {
                                add(static_cast<uint8_t>(0xF0 | map), p1,
                                    static_cast<uint8_t>(ll << 5 | b << 4 | 0x08 | aaa), opcode);
                            }
                        }
                        if (architecture == 64) {
                            add(map, p1, static_cast<uint8_t>(ll << 5 | 0x08), opcode);
                        }
                        if (ll == 3) continue;
                        // {z} with k1; vvvv naming register 5 (1010), which rows without a
                        // vvvv operand refuse; in 64-bit mode V' clear (register 16).
                        add(static_cast<uint8_t>(0xF0 | map), p1,
                            static_cast<uint8_t>(0x80 | ll << 5 | 0x08 | 1), opcode);
                        add(static_cast<uint8_t>(0xF0 | map), static_cast<uint8_t>(p1 & ~0x28),
                            static_cast<uint8_t>(ll << 5 | 0x08), opcode);
                        if (architecture == 64) {
                            add(static_cast<uint8_t>(0xF0 | map), p1, static_cast<uint8_t>(ll << 5),
                                opcode);
                        }
                    }
                }
            }
        }
    }
    return out;
}

// On every probe of the grid the engine and the peer agree on everything compare_with_peer
// compares (validity, length, name, registers, memory size, immediate and the scaled
// displacement), or the difference is one of the intended departures.
TEST(DifferentialEvexGrid, EveryMapOpcodePpWLengthBroadcastAndMask) {
    for (uint32_t architecture : {16u, 32u, 64u}) {
        const std::vector<std::vector<uint8_t>> probes = evex_grid_probes(architecture);
        std::vector<std::string> lines = unexplained_on_grid(
            probes, architecture,
            {Aspect::Validity, Aspect::Length, Aspect::Mnemonic, Aspect::Registers,
             Aspect::MemorySize, Aspect::Immediate, Aspect::Displacement});
        EXPECT_TRUE(lines.empty())
            << architecture << "-bit mode: " << lines.size() << " differences in " << probes.size()
            << " probes outside the departures:" << report(lines);
    }
}

}  // namespace
