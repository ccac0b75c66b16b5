#!/usr/bin/env python3
"""Turns engine/data/instructions.txt into the decoder's tables.

    generate.py [--source TABLE] [OUTPUT_DIR]
        TABLE defaults to instructions.txt beside this file, OUTPUT_DIR to engine/generated.

writes OUTPUT_DIR/ids.h (the Mnemonic and IsaExtension enums with their names, the attribute
bits, the operand methods and types, the flag-effect rows) and OUTPUT_DIR/tables.inc (the
encoding rows and, per opcode map, the rows of each opcode byte, read by engine/core/decode.cpp).
The line format is documented in the header of instructions.txt; what it leaves to this file is
documented here, next to the code that implements it. A malformed line stops the generator with
its line number and the reason, and nothing is written.

To add an operand method or type: add it to METHODS or TYPES below (each entry says what it
means) and handle it in engine/core/decode.cpp (type_bits() and immediate_bytes() for a type,
fill_operand() for a method). To add an attribute: add it to ATTRIBUTES; to add a filter of the
ENCODING column: add it to FILTERS and test its kFilter bit in decode.cpp's row_matches().
"""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PUBLIC_HEADER = os.path.join(ROOT, "engine", "vorlane.h")
SOURCE = os.path.join(HERE, "instructions.txt")

# ---- Vocabulary ---------------------------------------------------------------------------

# Operand methods: the letter of the manual's opcode-map notation, and the methods of the fixed
# operands, which the parser gives from the operand's name (see parse_operand).
METHODS = [
    ("A", "far pointer in the instruction (ptr16:16/32)"),
    ("C", "control register from ModRM.reg"),
    ("D", "debug register from ModRM.reg"),
    ("E", "general register or memory from ModRM.rm"),
    ("F", "the flags register"),
    ("G", "general register from ModRM.reg"),
    ("I", "immediate"),
    ("J", "relative branch distance"),
    ("K", "the stack slot at SS:rSP that a push writes or a pop reads (not shown)"),
    ("M", "memory only, from ModRM.rm"),
    ("N", "MMX register from ModRM.rm (mod = 3)"),
    ("O", "memory at an offset of the address size in the instruction (moffs)"),
    ("P", "MMX register from ModRM.reg"),
    ("Q", "MMX register or memory from ModRM.rm"),
    ("R", "general register from ModRM.rm (mod = 3)"),
    ("S", "segment register from ModRM.reg"),
    ("T", "test register from ModRM.reg"),
    ("U", "XMM register from ModRM.rm (mod = 3)"),
    ("V", "XMM register from ModRM.reg"),
    ("W", "XMM register or memory from ModRM.rm"),
    ("X", "memory at DS:rSI (segment override allowed)"),
    ("Y", "memory at ES:rDI"),
    ("Z", "general register from the opcode's low three bits and REX.B"),
    # VEX operands. The register class of V, U, W and H follows the type: a mask type (kb kw kd
    # kq) names k0-k7, t a tile tmm0-7, a 256-bit size a ymm register, any other an xmm one.
    ("H", "vector, mask or tile register from VEX.vvvv (inverted; three bits outside 64-bit "
          "mode)"),
    ("B", "general register from VEX.vvvv, sized by the type (andn, bextr, shlx)"),
    ("L", "vector register from the top four bits of an immediate byte (is4; three bits outside "
          "64-bit mode), sized by the type"),
    ("Gpr", "a fixed general register: `number` (16 + n: ah ch dh bh), sized by the type"),
    ("GprPair", "a fixed register pair high:low (dx:ax, ah:al), `number` the low one, "
                "`number2` the high one"),
    ("GprAddress", "a fixed general register as wide as the address size (aBX, aCX)"),
    ("GprSet", "the eight general registers from `number` on at the type's size (pusha)"),
    ("Segment", "a fixed segment register, `number` 0-5 (es cs ss ds fs gs)"),
    ("X87", "x87 register st(`number`)"),
    ("X87Low", "x87 register st(i) from the ModRM byte's low three bits (+i)"),
    ("One", "the constant 1 of the shifts by one"),
    # Implicit operands of the system and x87 rows, as the first interface records them.
    ("GprMask", "fixed general registers recorded as one operand (cpuid: eax+ecx+edx+ebx), "
                "register bits 0-7 in `number`, 8-15 in `number2`, sized by the type"),
    ("Control", "a fixed control register cr`number` (cr0 of clts, smsw, lmsw)"),
    ("SystemTable", "a descriptor-table register: `number` 0 gdtr, 1 idtr, 2 ldtr, 3 tr"),
    ("Mxcsr", "the SIMD control and status register (ldmxcsr, stmxcsr)"),
    ("X87Status", "the x87 status word (fstsw m16)"),
    ("X87Constant", "the constant a load-constant instruction pushes (fld1 ... fldz)"),
    ("SimdState", "the x87, MMX and XMM state as one operand (fxsave, xsave)"),
]
METHOD_NAMES = [m for m, _ in METHODS]

# Operand types: size of the operand. Sizes in bits, or a rule decode.cpp applies.
TYPES = [
    ("b", "byte"), ("w", "word"), ("d", "dword"), ("q", "qword"), ("dq", "128 bits"),
    ("v", "16, 32 or 64 by the operand size"),
    ("z", "16 or 32 by the operand size (32 at operand size 64)"),
    ("y", "32 or 64 (64 at operand size 64)"),
    ("bs", "byte immediate sign-extended to the operand size"),
    ("zs", "as z, and a dword taken as signed at operand size 32 too (the accumulator forms "
           "05-3D and A9, as the first interface records their immediate)"),
    ("p", "far pointer: 32 or 48 bits by the operand size, 80 at operand size 64"),
    ("s", "descriptor table register image: 48 bits, 80 in 64-bit mode"),
    ("a", "bound's pair of words or dwords: 32 or 64 bits by the operand size"),
    ("ps", "128 bits, packed single"), ("pd", "128 bits, packed double"),
    ("ss", "32 bits, scalar single"), ("sd", "64 bits, scalar double"), ("x", "128 bits"),
    ("pi", "64-bit MMX"),
    ("fs", "x87 single (32)"), ("fd", "x87 double (64)"), ("ft", "x87 extended (80)"),
    ("wi", "x87 word integer"), ("di", "x87 dword integer"), ("qi", "x87 qword integer"),
    ("bcd", "x87 packed BCD (80)"),
    ("0", "memory of no size (lea, the state-save forms)"),
    ("bit", "one bit (a flag of the flags register)"),
    ("dv", "32 bits, its register form a register of the operand size (bound's second operand "
           "as the first interface has it)"),
    ("fw", "48 bits: the descriptor-table image of sgdt and lgdt, and the far pointer of "
           "FF /3 and FF /5, as the first interface sizes them at every operand size and mode"),
    ("fpstate", "864 bits: the x87 state image of fsave and frstor"),
    ("fxstate", "512: the saved state of fxsave and xsave, as the first interface sizes it"),
    # VEX: ps, pd and x are 128 bits, or 256 under VEX.L = 1; dq stays 128 bits.
    ("qq", "256 bits"),
    ("x2", "half the vector length: 64 or 128 bits by VEX.L (vcvtps2pd's source)"),
    ("x4", "a quarter of the vector length: 32 or 64 bits by VEX.L (vpmovzxbd)"),
    ("x8", "an eighth of the vector length: 16 or 32 bits by VEX.L (vpmovzxbq)"),
    ("kb", "mask register of 8 bits, or memory byte"), ("kw", "mask register, 16 bits"),
    ("kd", "mask register, 32 bits"), ("kq", "mask register, 64 bits"),
    ("t", "tile register (8192 bits)"),
    # EVEX: ps, pd and x are 128, 256 or 512 bits by EVEX.L'L; a register of 512 bits is a zmm
    # register. The memory operand's size is the N of disp8*N, or the broadcast element's.
    ("zz", "512 bits"),
    ("m2z", "I only: the low four bits of the is4 byte that the L operand before it reads, "
            "taking no byte of its own (vpermil2ps)"),
    ("vld", "VSIB memory (M only): the index an xmm or ymm register by VEX.L, dword elements; "
            "the operand is sized as one element"),
    ("vlq", "VSIB memory: the index an xmm or ymm register by VEX.L, qword elements"),
    ("vxq", "VSIB memory: the index half the vector length (xmm below 512 bits, ymm at 512), "
            "qword elements"),
]
TYPE_NAMES = [t for t, _ in TYPES]

# Attributes: the name in the ATTRIBUTES column, and what the bit means. Attributes that take
# a value (branch=, implicit=) are parsed in parse_attributes and have no bit.
ATTRIBUTES = [
    ("lock", "accepts a lock prefix (on a memory destination)"),
    ("rep", "a string instruction that takes rep"),
    ("repe", "a comparing string instruction: rep is repe, and repne applies"),
    ("i64", "invalid in 64-bit mode (the row does not match there)"),
    ("o64", "valid only in 64-bit mode (the row matches only there)"),
    ("d64", "operand size 64 by default in 64-bit mode; a 66 prefix makes it 16"),
    ("f64", "operand size 64 in 64-bit mode whatever a 66 prefix says"),
    ("loads-segment", "the segment register operand is written: cs is refused"),
    ("implicit-operand", "the first interface marks the implicit registers with the register "
                         "operand kind (the pushes and pops of a value)"),
    ("second", "the first interface records the row's first operand as its operand 2 and "
               "leaves operand 1 empty (setcc, the hint nops, invlpg, prefetch, sysret)"),
    ("mod-ignored", "the r/m field names a register whatever mod says, and no address bytes "
                    "follow (mov to and from control and debug registers)"),
    ("hex8-immediate", "the immediate is written in eight hex digits (the double shifts' "
                       "count)"),
    ("assume-modrm", "with the ModRM byte past the limit the row is taken all the same, as if "
                     "that byte were 00 (C6 /0 and C7 /0, as the first interface has them)"),
    ("group-category", "with the ModRM byte past the limit, the row's category stands for its "
                       "opcode's whole group (0F 00 and 0F 01: SYSTEM, as the first interface "
                       "records them)"),
    ("modrm-first", "with the ModRM byte past the limit the opcode has no row yet: mod chooses "
                    "it (the SIMD rows 0F 12, 0F 16, 0F 2B, 0F E7); other rows "
                    "without a reg field to match are taken as for mod 0"),
    ("distinct", "the processor refuses the instruction when two of its register operands, a "
                 "VSIB index among them, are the same register (the gathers, the tile dot "
                 "products)"),
    ("att-size", "AT&T writes the memory operand's size after the mnemonic: x or y for 128 or "
                 "256 bits, l or q for 32 or 64 (vcvtpd2psx, vcvtsi2ssl), which its register "
                 "operands leave open"),
    ("wide-target", "the branch target keeps the mode's width under a 16-bit operand size "
                    "(loop, loope, loopne, as the first interface has them)"),
    ("notrack", "a near indirect branch: a 3E prefix (the ds override that counts) is the "
                "notrack prefix, not an override of its memory operand"),
    ("xrelease", "a store that an F3 prefix marks xrelease on a memory destination without a "
                 "lock (mov); the lock rows take F2 and F3 as xacquire and xrelease when locked"),
]
ATTRIBUTE_NAMES = [a for a, _ in ATTRIBUTES]

# Fixed general registers by name: (number, bits). Numbers 16-19 are ah ch dh bh.
GPR_NAMES = {}
for i, names in enumerate([
        ("al", "ax", "eax", "rax"), ("cl", "cx", "ecx", "rcx"), ("dl", "dx", "edx", "rdx"),
        ("bl", "bx", "ebx", "rbx"), ("spl", "sp", "esp", "rsp"), ("bpl", "bp", "ebp", "rbp"),
        ("sil", "si", "esi", "rsi"), ("dil", "di", "edi", "rdi")]):
    for name, bits in zip(names, (8, 16, 32, 64)):
        GPR_NAMES[name] = (i, bits)
for i, name in enumerate(("ah", "ch", "dh", "bh")):
    GPR_NAMES[name] = (16 + i, 8)
GPR_TYPES = {8: "b", 16: "w", 32: "d", 64: "q"}
# eAX: 16 or 32 by the operand size (type z); rAX: 16, 32 or 64 (type v); aBX: by address size.
SIZED_GPR = {"AX": 0, "CX": 1, "DX": 2, "BX": 3, "SP": 4, "BP": 5, "SI": 6, "DI": 7}
SEGMENTS = ["es", "cs", "ss", "ds", "fs", "gs"]
# The 32- and 64-bit general registers by name, r8-r15 included, for register sets (rcx+r11).
GPR_BY_NAME = {name: bits_number for name, bits_number in
               ((n, (i, b)) for n, (i, b) in GPR_NAMES.items() if i < 16 and b >= 32)}
for i in range(8, 16):
    GPR_BY_NAME["r%dd" % i] = (i, 32)
    GPR_BY_NAME["r%d" % i] = (i, 64)
# Fixed operands of the system and x87 rows: (method, type, number).
SYSTEM_FIXED = {
    "gdtr": ("SystemTable", "fw", 0), "idtr": ("SystemTable", "fw", 1),
    "ldtr": ("SystemTable", "w", 2), "tr": ("SystemTable", "w", 3),
    "msw": ("Control", "w", 0),  # the machine status word: cr0's low 16 bits
    "cr0.ts": ("Control", "bit", 0),  # the task-switched bit that clts clears
    "mxcsr": ("Mxcsr", "d", 0),
    "fxstate": ("SimdState", "fxstate", 0),
    "x87state": ("X87", "fpstate", 0),  # recorded as st0 of 864 bits
    "fpsw": ("X87Status", "w", 0),
    "fpconst": ("X87Constant", "ft", 0),
}
FLAG_ORDER = ["OF", "SF", "ZF", "AF", "PF", "CF", "TF", "IF", "DF", "NT", "RF"]
FLAG_LETTERS = {"t": "TESTED", "m": "MODIFIED", "0": "RESET", "1": "SET", "u": "UNDEFINED",
                "r": "RESTORED"}

# Mandatory prefix codes, as tables.inc stores them.
PREFIXES = {None: 0, "NP": 1, "66": 2, "F3": 3, "F2": 4}
# Map 4 holds the 3DNow! rows of 0F 0F, keyed by the byte after the ModRM operand ("0F 0F /r
# 0D"), which the decoder reads once the operand's bytes are known.
MAPS = {(): 0, ("0F",): 1, ("0F", "38"): 2, ("0F", "3A"): 3, ("0F", "0F"): 4}
MAP_NAMES = ["OneByte", "Map0F", "Map0F38", "Map0F3A", "Suffix0F0F", "Vex0F", "Vex0F38",
             "Vex0F3A", "Xop8", "Xop9", "XopA", "Evex0F", "Evex0F38", "Evex0F3A", "EvexMap5",
             "EvexMap6"]
SUFFIX_MAP = 4
# A line whose ENCODING starts with VEX is an encoding of the VEX prefix: its map is one of
# these (VEX.mmmmm 1-3), its mandatory prefix VEX.pp, and W0/W1 test VEX.W.
VEX_MAP_BASE = 5
# A line whose ENCODING starts with XOP is an encoding of AMD's XOP prefix (8F): its map is
# XOP.mmmmm 08, 09 or 0A, kept as maps 8-10, and the rest as for VEX.
XOP_MAPS = {"08": 8, "09": 9, "0A": 10}
# A line whose ENCODING starts with EVEX is an encoding of the EVEX prefix: its map is one of
# 0F, 0F 38, 0F 3A, MAP5 and MAP6 (EVEX.mmm 1, 2, 3, 5, 6), kept as maps 11-15, its mandatory
# prefix EVEX.pp, W0 and W1 test EVEX.W, and L0, L1, L2 name the vector lengths it takes (none:
# all three).
EVEX_MAP_BASE = 11
EVEX_MAPS = {("0F",): 0, ("0F", "38"): 1, ("0F", "3A"): 2, ("MAP5",): 3, ("MAP6",): 4}
MAP_LABELS = ["", "0F ", "0F 38 ", "0F 3A ", "0F 0F /r ", "VEX 0F ", "VEX 0F 38 ", "VEX 0F 3A ",
              "XOP 08 ", "XOP 09 ", "XOP 0A ", "EVEX 0F ", "EVEX 0F 38 ", "EVEX 0F 3A ",
              "EVEX MAP5 ", "EVEX MAP6 "]

# Match filters of a row, as bits of EncodingRow::filters.
# Refinements of the ENCODING column: norexb and rexb (REX.B clear, set: 90 is nop without REX.B
# and xchg with r8 with it); f3 (an F3 byte is present and keeps its legacy meaning, not a
# mandatory prefix: pause, vmxon, as the first interface records them); m16 (16-bit mode only:
# jcxz). i64 and o64mode come
# from the attributes of the same names.
FILTERS = [
    ("mem", "mod != 3 only"), ("reg", "mod = 3 only"),
    ("o16", "effective operand size 16"), ("o32", "32"), ("o64", "64"),
    ("a16", "effective address size 16"), ("a32", "32"), ("a64", "64"),
    ("W0", "REX.W clear"), ("W1", "REX.W set"),
    ("i64", "not in 64-bit mode (attribute i64)"),
    ("o64mode", "only in 64-bit mode (attribute o64)"),
    ("norexb", "REX.B clear"), ("rexb", "REX.B set"),
    ("f3", "an F3 byte is present, not as a mandatory prefix"),
    ("m16", "only in 16-bit mode"),
    ("L0", "VEX.L clear (128 bits)"), ("L1", "VEX.L set (256 bits)"),
    ("V0", "VEX.vvvv unused: it must be 1111 (set for VEX rows without an H or B operand)"),
    ("L2", "EVEX.L'L = 2 (512 bits)"),
    # EVEX masks, given in the ATTRIBUTES column.
    ("nozero", "EVEX.z is refused (a store to memory, a mask-register destination)"),
    ("nomask", "EVEX.aaa must be 0: the instruction takes no write mask"),
    ("needmask", "EVEX.aaa must not be 0 (the gathers and scatters)"),
]
EVEX_MASK_FILTERS = ("nozero", "nomask", "needmask")
# What EVEX.b means on an EVEX row, and the N of its disp8*N where that is not the memory
# operand's size, given in the ATTRIBUTES column and kept in EncodingRow::evex: the broadcast
# element (bits 0-2), the rounding control (bits 3-4), the fixed N (bits 5-7).
EVEX_BROADCASTS = {
    "bcst": (1, "EVEX.b on the memory form broadcasts one element: 32 bits under W0, 64 under W1"),
    "b16": (2, "a 16-bit element (FP16)"),
    "b32": (3, "a 32-bit element whatever W says"),
    "b64": (4, "a 64-bit element whatever W says")}
EVEX_ROUNDINGS = {
    "er": (1, "EVEX.b on the register form is embedded rounding, L'L its mode ({rn-sae} ...)"),
    "sae": (2, "EVEX.b on the register form suppresses exceptions ({sae})")}
EVEX_SCALES = {"n1": (1, "disp8 scaled by 1 (compress and expand: the element's size)"),
               "n2": (2, "by 2"), "n4": (3, "by 4"), "n8": (4, "by 8")}
FILTER_NAMES = [f for f, _ in FILTERS]
# ib, iw, id after the opcode (and ModRM): bytes of the encoding that no operand shows, stepped
# over (aam and aad's base, as the first interface has them).
SKIPPED_BYTES = {"ib": 1, "iw": 2, "id": 4}


class LineError(Exception):
    pass


def read_defines(prefix):
    """The #define PREFIX... values of the public header, by name without the prefix."""
    values = {}
    with open(PUBLIC_HEADER) as f:
        for line in f:
            m = re.match(r"#define %s(\w+) (-?(?:0x)?[0-9A-Fa-f]+)u?\b" % prefix, line)
            if m:
                values[m.group(1)] = int(m.group(2), 0)
    return values


SETS = read_defines("SET_")
KINDS = read_defines("KIND_")
BRANCHES = read_defines("BRANCH_")
FLAG_CODES = read_defines("FLAG_")


# ---- Parsing --------------------------------------------------------------------------------

class Operand:
    def __init__(self, method, type_, access, implicit, number=0, number2=0):
        self.method, self.type, self.access, self.implicit = method, type_, access, implicit
        self.number, self.number2 = number, number2


class Row:
    pass


def parse_operand(text, position):
    """One operand: METHOD TYPE or a fixed name, with :r/:w/:rw, in braces when implicit."""
    if text == "-":  # an empty slot: the next operand stands in the record's next operand
        return Operand("None", None, 0, True)
    implicit = text.startswith("{")
    if implicit:
        if not text.endswith("}"):
            raise LineError("operand %r: unbalanced braces" % text)
        text = text[1:-1]
    access = "w" if position == 0 else "r"
    parts = text.split(":")
    if parts[-1] in ("r", "w", "rw"):
        access = parts.pop()
    access_bits = {"r": 1, "w": 2, "rw": 3}[access]
    if len(parts) == 2:  # a register pair, high:low
        high, low = (parse_fixed(p) for p in parts)
        if high is None or low is None or high[0] != "Gpr" or low[0] != "Gpr":
            raise LineError("operand %r: a pair is two general registers" % text)
        return Operand("GprPair", low[1], access_bits, implicit, low[2], high[2])
    if len(parts) != 1:
        raise LineError("operand %r: too many ':'" % text)
    name = parts[0]
    fixed = parse_fixed(name)
    if fixed is not None:
        method, type_, number = fixed
        if method == "GprMask":
            return Operand(method, type_, access_bits, implicit, number & 0xFF, number >> 8)
        return Operand(method, type_, access_bits, implicit, number)
    m = re.fullmatch(r"([A-Z])(\w+)", name)
    if not m or m.group(1) not in METHOD_NAMES or m.group(2) not in TYPE_NAMES:
        raise LineError("operand %r: unknown method or type" % name)
    return Operand(m.group(1), m.group(2), access_bits, implicit)


def parse_fixed(name):
    """A fixed operand (method, type, number), or None when the name is METHOD TYPE."""
    if name in GPR_NAMES:
        number, bits = GPR_NAMES[name]
        return ("Gpr", GPR_TYPES[bits], number)
    if len(name) == 3 and name[1:] in SIZED_GPR and name[0] in "era":
        method = "GprAddress" if name[0] == "a" else "Gpr"
        return (method, {"e": "z", "r": "v", "a": "v"}[name[0]], SIZED_GPR[name[1:]])
    if name == "eAX..eDI":  # the eight registers of pusha and popa, at 16 or 32 bits
        return ("GprSet", "z", 0)
    if name in SEGMENTS:
        return ("Segment", "w", SEGMENTS.index(name))
    m = re.fullmatch(r"st([0-7])", name)
    if m:
        return ("X87", "ft", int(m.group(1)))
    if name == "sti":
        return ("X87Low", "ft", 0)
    if name == "1":
        return ("One", "b", 0)
    if name in SYSTEM_FIXED:
        return SYSTEM_FIXED[name]
    if "+" in name:  # a set of general registers of one width
        mask, widths = 0, set()
        for reg in name.split("+"):
            if reg not in GPR_BY_NAME:
                return None
            number, bits = GPR_BY_NAME[reg]
            mask |= 1 << number
            widths.add(bits)
        if len(widths) != 1:
            raise LineError("register set %r: registers of one width" % name)
        return ("GprMask", GPR_TYPES[widths.pop()], mask)
    return None


def split_alternatives(column, count, what):
    """A column's alternatives: `count` of them, or one that holds for all."""
    parts = [p.strip() for p in column.split("/")] if count > 1 else [column.strip()]
    if len(parts) == 1:
        return parts * count
    if len(parts) != count:
        raise LineError("%s: %d alternatives for %d mandatory prefixes" % (what, len(parts), count))
    return parts


def parse_encoding(text):
    """ENCODING -> list of (prefix, map, opcode, modrm_mask, modrm_value, has_modrm, plus_r,
    filters), one per mandatory prefix alternative."""
    words = text.split()
    vex = bool(words) and words[0] in ("VEX", "XOP", "EVEX")
    evex = vex and words[0] == "EVEX"
    xop_map = None
    if vex:
        kind = words.pop(0)
        if not words or not re.fullmatch(r"(NP|66|F2|F3)(/(NP|66|F2|F3))*", words[0]):
            raise LineError("a %s encoding names its pp: NP, 66, F2 or F3" % kind)
        if kind == "XOP":
            if not words[1:] or words[1] not in XOP_MAPS:
                raise LineError("an XOP encoding has the map 08, 09 or 0A")
            xop_map = XOP_MAPS[words.pop(1)]
        elif not words[1:] or words[1] not in (("0F", "MAP5", "MAP6") if evex else ("0F",)):
            raise LineError("a VEX encoding has the map 0F, 0F 38 or 0F 3A")
    prefixes = [None]
    if words and re.fullmatch(r"(NP|66|F2|F3)(/(NP|66|F2|F3))*", words[0]):
        prefixes = words.pop(0).split("/")
    escape = []
    if words and words[0] == "0F":
        escape.append(words.pop(0))
        # 0F 38 and 0F 3A are escapes when an opcode byte follows them.
        if len(words) > 1 and words[0] in ("38", "3A") and re.fullmatch(
                r"[0-9A-F]{2}(\+r)?", words[1]):
            escape.append(words.pop(0))
        elif len(words) > 2 and words[0] == "0F" and words[1] == "/r":
            # 0F 0F /r XX: the suffix byte XX is the row's opcode, stepped over after the
            # operand's bytes.
            escape.append(words.pop(0))
            words[0], words[1] = words[1], words[0]
    elif evex and words and words[0] in ("MAP5", "MAP6"):
        escape.append(words.pop(0))
    if evex and tuple(escape) not in EVEX_MAPS:
        raise LineError("an EVEX encoding has the map 0F, 0F 38, 0F 3A, MAP5 or MAP6")
    if not evex and tuple(escape) not in MAPS:
        raise LineError("unknown opcode map %r" % " ".join(escape))
    if not words:
        raise LineError("no opcode byte")
    m = re.fullmatch(r"([0-9A-F]{2})(\+r)?", words.pop(0))
    if not m:
        raise LineError("opcode byte: two upper-case hex digits, optionally +r")
    opcode, plus_r = int(m.group(1), 16), m.group(2) is not None
    if MAPS.get(tuple(escape)) == SUFFIX_MAP:
        if vex or not words or words.pop(0) != "/r":
            raise LineError("0F 0F /r XX: the ModRM byte before the suffix")
        words.insert(0, "/r")
    if not vex and (MAPS.get(tuple(escape)), opcode) in ((0, 0x0F), (1, 0x38), (1, 0x3A)):
        raise LineError("%s is an escape: it needs an opcode byte after it" % " ".join(
            escape + ["%02X" % opcode]))
    mask = value = skip = 0
    has_modrm = False
    filters = set()
    for w in words:
        if w == "/r":
            has_modrm = True
        elif re.fullmatch(r"/[0-7]", w):
            has_modrm, mask, value = True, 0x38, int(w[1]) << 3
        elif re.fullmatch(r"[0-9A-F]{2}\+i", w):
            has_modrm, mask, value = True, 0xF8, int(w[:2], 16)
        elif re.fullmatch(r"[0-9A-F]{2}", w):
            has_modrm, mask, value = True, 0xFF, int(w, 16)
        elif w in FILTER_NAMES and w not in ("i64", "o64mode", "V0"):
            filters.add(w)
        elif w in SKIPPED_BYTES:
            skip += SKIPPED_BYTES[w]
        else:
            raise LineError("encoding word %r not understood" % w)
    if plus_r and opcode & 7:
        raise LineError("+r needs an opcode with its low three bits clear")
    if mask in (0xF8, 0xFF) and value >= 0xC0:
        filters.add("reg")
    if "L2" in filters and not evex:
        raise LineError("L2 is for EVEX rows")
    if MAPS.get(tuple(escape)) == SUFFIX_MAP:
        skip += 1
    if evex:
        map_ = EVEX_MAP_BASE + EVEX_MAPS[tuple(escape)]
    else:
        map_ = MAPS[tuple(escape)] + (VEX_MAP_BASE - 1 if vex else 0)
    if xop_map is not None:
        map_ = xop_map
    return [(p, map_, opcode, mask, value, has_modrm, plus_r, set(filters), skip)
            for p in prefixes]


def parse_category(text):
    value = 0
    for word in text.split():
        if word in SETS:
            value |= SETS[word]
        elif word in KINDS:
            value |= KINDS[word]
        else:
            raise LineError("category word %r is no SET_ or KIND_ name" % word)
    return value


def parse_attributes(text, row):
    row.attributes, row.branch_kind, row.implicit, row.evex = [], 0, 0, 0
    for word in text.split():
        if word.startswith("branch="):
            kind = word[len("branch="):]
            negate = kind.startswith("-")
            kind = kind.lstrip("-")
            if kind not in BRANCHES:
                raise LineError("branch kind %r is no BRANCH_ name" % kind)
            row.branch_kind = -BRANCHES[kind] if negate else BRANCHES[kind]
        elif word.startswith("implicit="):
            for reg in word[len("implicit="):].split(","):
                if reg not in GPR_NAMES or GPR_NAMES[reg][0] >= 16:
                    raise LineError("implicit register %r is no general register" % reg)
                row.implicit |= 1 << GPR_NAMES[reg][0]
        elif word in ATTRIBUTE_NAMES:
            row.attributes.append(word)
        elif word in EVEX_MASK_FILTERS and row.map >= EVEX_MAP_BASE:
            row.filters.add(word)
        elif word in EVEX_BROADCASTS and row.map >= EVEX_MAP_BASE:
            row.evex |= EVEX_BROADCASTS[word][0]
        elif word in EVEX_ROUNDINGS and row.map >= EVEX_MAP_BASE:
            row.evex |= EVEX_ROUNDINGS[word][0] << 3
        elif word in EVEX_SCALES and row.map >= EVEX_MAP_BASE:
            row.evex |= EVEX_SCALES[word][0] << 5
        else:
            raise LineError("unknown attribute %r" % word)


def mnemonic_identifier(name):
    return "".join(w[:1].upper() + w[1:] for w in re.split(r"[ ]+", name))


class Table:
    def __init__(self):
        self.isa = {}  # name -> display name, in declaration order
        self.isa_level = {}  # name -> x86-64 micro-architecture level 1-4, 0 for none
        self.flag_rows = {"-": [0] * 11}
        self.mnemonics = {}  # name -> identifier, in order of first use
        self.rows = []

    def parse(self, path):
        with open(path) as f:
            lines = f.read().split("\n")
        errors = []
        # Declarations first, so that a line may use an extension or flag row declared further
        # down (each section declares what only it uses).
        for declarations in (True, False):
            for number, line in enumerate(lines, 1):
                text = line.split("#", 1)[0].strip()
                if not text or (text.split()[0] in ("isa", "flags")) != declarations:
                    continue
                self.line = number
                try:
                    self.parse_line(text)
                except LineError as e:
                    errors.append("%s:%d: %s" % (os.path.basename(path), number, e))
        return errors

    def parse_line(self, text):
        words = text.split()
        if words[0] == "isa":
            m = re.fullmatch(r'isa (\w+) "([^"]+)"(?: level=(\S+))?', text)
            if not m:
                raise LineError('isa NAME "display name" [level=v1..v4]')
            if m.group(1) in self.isa:
                raise LineError("isa %s declared twice" % m.group(1))
            level = m.group(3)
            if level is not None and level not in ("v1", "v2", "v3", "v4"):
                raise LineError("level %r: expected v1, v2, v3 or v4" % level)
            self.isa[m.group(1)] = m.group(2)
            self.isa_level[m.group(1)] = int(level[1]) if level else 0
            return
        if words[0] == "flags":
            self.parse_flags(words)
            return
        self.parse_instruction(text)

    def parse_flags(self, words):
        if len(words) < 2 or not re.fullmatch(r"[\w-]+", words[1]):
            raise LineError("flags NAME FLAG=CODES...")
        if words[1] in self.flag_rows:
            raise LineError("flag row %s declared twice" % words[1])
        effects = [0] * 11
        for effect in words[2:]:
            m = re.fullmatch(r"([A-Z]{2})=([tm01ur]+)", effect)
            if not m or m.group(1) not in FLAG_ORDER:
                raise LineError("flag effect %r: FLAG=CODES with codes from tm01ur" % effect)
            code = 0
            for letter in m.group(2):
                code |= FLAG_CODES[FLAG_LETTERS[letter]]
            effects[FLAG_ORDER.index(m.group(1))] = code
        self.flag_rows[words[1]] = effects

    def parse_instruction(self, text):
        columns = [c.strip() for c in text.split("|")]
        if len(columns) < 4 or len(columns) > 7:
            raise LineError("an instruction line has 4 to 7 columns, this one %d" % len(columns))
        columns += [""] * (7 - len(columns))
        encodings = parse_encoding(columns[0])
        n = len(encodings)
        names = split_alternatives(columns[1], n, "mnemonic")
        operand_lists = split_alternatives(columns[2], n, "operands")
        isas = split_alternatives(columns[3], n, "isa")
        categories = split_alternatives(columns[4], n, "category")
        flags = split_alternatives(columns[5] or "-", n, "flags")
        attributes = split_alternatives(columns[6], n, "attributes")
        for i, (prefix, map_, opcode, mask, value, has_modrm, plus_r, filters,
                skip) in enumerate(encodings):
            row = Row()
            row.skip = skip
            row.line = self.line
            row.prefix, row.map, row.opcode, row.plus_r = prefix, map_, opcode, plus_r
            row.modrm_mask, row.modrm_value = mask, value
            row.filters = filters
            name = names[i]
            # Upper case and "_" only where the record's names have them (prefetchNTA, hint_nop).
            if not re.fullmatch(r"[a-z][a-zA-Z0-9_]*( [a-z]+)?", name):
                raise LineError("mnemonic %r: letters, digits and _" % name)
            self.mnemonics.setdefault(name, mnemonic_identifier(name))
            row.mnemonic = name
            row.operands = []
            ops = operand_lists[i]
            # Under second the record writer and the formatters place the operands from the
            # record's second slot on; the default access follows that slot.
            second = "second" in attributes[i].split()
            if ops and ops != "-":
                for position, op in enumerate(o.strip() for o in ops.split(",")):
                    row.operands.append(parse_operand(op, position + second))
            if len(row.operands) > 5:
                raise LineError("at most five operands")
            modrm_methods = {"C", "D", "E", "G", "M", "N", "P", "Q", "R", "S", "T", "U", "V",
                             "W"}
            uses_modrm = any(o.method in modrm_methods for o in row.operands)
            if uses_modrm and not has_modrm:
                raise LineError("operands read a ModRM byte that the encoding does not have")
            if any(o.method in ("M",) for o in row.operands):
                row.filters.add("mem")
            if any(o.method in ("R", "N", "U") for o in row.operands) and (
                    "mod-ignored" not in attributes[i].split()):
                row.filters.add("reg")
            if map_ >= VEX_MAP_BASE and not any(o.method in ("H", "B") for o in row.operands):
                row.filters.add("V0")
            if any(o.type in ("vld", "vlq", "vxq") for o in row.operands):
                row.filters.add("mem")
            if "mem" in row.filters and "reg" in row.filters:
                raise LineError("mem and reg together")
            row.has_modrm = has_modrm
            row.category = parse_category(categories[i])
            if flags[i] not in self.flag_rows:
                raise LineError("flag row %r is not declared" % flags[i])
            row.flags = flags[i]
            parse_attributes(attributes[i], row)
            if "i64" in row.attributes:
                row.filters.add("i64")
            if "o64" in row.attributes:
                row.filters.add("o64mode")
            # "AVX L1=AVX2": a VEX row for each VEX.L, the 256-bit one of the second extension.
            by_length = re.fullmatch(r"(\w+) L1=(\w+)", isas[i])
            if by_length:
                if map_ < VEX_MAP_BASE or row.filters & {"L0", "L1"}:
                    raise LineError("L1= is for VEX rows that leave VEX.L open")
                wide = Row()
                wide.__dict__.update(row.__dict__)
                wide.filters = row.filters | {"L1"}
                row.filters.add("L0")
                variants = [(row, by_length.group(1)), (wide, by_length.group(2))]
            else:
                variants = [(row, isas[i])]
            for variant, isa in variants:
                if isa not in self.isa:
                    raise LineError("isa %r is not declared" % isa)
                variant.isa = isa
                self.rows.append(variant)

    def check(self, path):
        """Rows of one opcode byte agree on whether a ModRM byte follows, and no row repeats
        an earlier one's conditions (it could never match)."""
        errors = []
        earlier = {}  # (map, opcode) -> the rows before
        name = os.path.basename(path)
        for row in self.rows:
            for opcode in self.opcodes_of(row):
                rows = earlier.setdefault((row.map, opcode), [])
                if rows and rows[0].has_modrm != row.has_modrm:
                    errors.append("%s:%d: rows of %s %02X disagree on the ModRM byte (line %d)" % (
                        name, row.line, MAP_NAMES[row.map], opcode, rows[0].line))
                for first in rows:
                    if first.line != row.line and self.covers(first, row):
                        errors.append("%s:%d: never matches: line %d takes the same bytes "
                                      "first" % (name, row.line, first.line))
                        break
                rows.append(row)
        return errors

    @staticmethod
    def covers(first, later):
        """True when every encoding that `later` matches is matched by `first` already: the
        same mandatory prefix, and conditions of `first` that `later` has too."""
        lengths = {"L0", "L1", "L2"}
        if first.map >= EVEX_MAP_BASE and first.filters & lengths:
            # EVEX's L0, L1 and L2 are the lengths a row takes: it covers only lengths it has.
            if not later.filters & lengths or not later.filters & lengths <= first.filters:
                return False
            return (first.prefix == later.prefix and
                    first.filters - lengths <= later.filters - lengths and
                    first.modrm_mask & later.modrm_mask == first.modrm_mask and
                    later.modrm_value & first.modrm_mask == first.modrm_value)
        return (first.prefix == later.prefix and first.filters <= later.filters and
                first.modrm_mask & later.modrm_mask == first.modrm_mask and
                later.modrm_value & first.modrm_mask == first.modrm_value)

    @staticmethod
    def opcodes_of(row):
        return range(row.opcode, row.opcode + 8) if row.plus_r else [row.opcode]


# ---- Output -----------------------------------------------------------------------------------

HEADER_NOTE = ("// Generated by engine/data/generate.py from engine/data/instructions.txt: "
               "do not edit.\n")


def enum_block(name, base, members, comment):
    out = ["// %s" % comment, "enum class %s : %s {" % (name, base)]
    out += ["    %s," % m for m in members]
    out.append("};")
    return out


def write_ids(table):
    mnemonic_ids = ["Invalid"] + list(table.mnemonics.values())
    isa_ids = ["None"] + list(table.isa)
    out = [HEADER_NOTE.rstrip(), "#pragma once", "", "#include <cstdint>", "",
           "namespace vorlane::core {", ""]
    out += enum_block("Mnemonic", "uint16_t", mnemonic_ids, "Instruction names, in order of "
                      "first use in the table.")
    out += ["", "inline constexpr int kMnemonicCount = %d;" % len(mnemonic_ids), ""]
    out += ["// The name as the text shows it (\"\" for Invalid).",
            "inline constexpr const char* kMnemonicNames[kMnemonicCount] = {", '    "",']
    out += ['    "%s",' % n for n in table.mnemonics]
    out += ["};", "inline constexpr const char* mnemonic_name(Mnemonic m) {",
            "    auto i = static_cast<uint16_t>(m);",
            '    return i < kMnemonicCount ? kMnemonicNames[i] : "";', "}", ""]
    out += enum_block("IsaExtension", "uint16_t", isa_ids, "ISA extensions, as declared.")
    out += ["", "inline constexpr int kIsaExtensionCount = %d;" % len(isa_ids), "",
            "inline constexpr const char* kIsaExtensionNames[kIsaExtensionCount] = {", '    "",']
    out += ['    "%s",' % d for d in table.isa.values()]
    out += ["};", "inline constexpr const char* isa_extension_name(IsaExtension e) {",
            "    auto i = static_cast<uint16_t>(e);",
            '    return i < kIsaExtensionCount ? kIsaExtensionNames[i] : "";', "}", ""]
    out += ["// The x86-64 micro-architecture level of each extension (level= on its isa line):",
            "// 1 to 4 for x86-64-v1 (the baseline) to v4, 0 for an extension outside the levels.",
            "inline constexpr uint8_t kIsaExtensionLevels[kIsaExtensionCount] = {",
            "    0,"]
    out += ["    %d,  // %s" % (table.isa_level[n], n) for n in table.isa]
    out += ["};", "inline constexpr int isa_extension_level(IsaExtension e) {",
            "    auto i = static_cast<uint16_t>(e);",
            "    return i < kIsaExtensionCount ? kIsaExtensionLevels[i] : 0;", "}", ""]
    out.append("// Match filters of an encoding row (EncodingRow::filters), named as in the "
               "ENCODING column.")
    for i, (name, meaning) in enumerate(FILTERS):
        out.append("inline constexpr uint32_t kFilter%s = 1u << %d;  // %s" % (name, i, meaning))
    out.append("")
    out.append("// EncodingRow::evex: what EVEX.b means and the fixed N of disp8*N (generate.py).")
    for words, shift, mask, name in ((EVEX_BROADCASTS, 0, 0x07, "Broadcast"),
                                     (EVEX_ROUNDINGS, 3, 0x18, "Rounding"),
                                     (EVEX_SCALES, 5, 0xE0, "Scale")):
        out.append("inline constexpr uint8_t kEvex%sMask = 0x%02X;" % (name, mask))
        for word, (value, meaning) in words.items():
            out.append("inline constexpr uint8_t kEvex%s%s = 0x%02X;  // %s" % (
                name, word.capitalize(), value << shift, meaning))
    out.append("")
    out.append("// Attribute bits of an encoding row (DecodedInstruction::attributes).")
    for i, (name, meaning) in enumerate(ATTRIBUTES):
        out.append("inline constexpr uint32_t kAttribute%s = 1u << %d;  // %s" % (
            mnemonic_identifier(name.replace("-", " ")), i, meaning))
    out.append("")
    out += enum_block("OperandMethod", "uint8_t", ["None"] + METHOD_NAMES,
                      "How an operand is found (generate.py's METHODS).")
    out.append("")
    out += enum_block("OperandType", "uint8_t",
                      ["None"] + ["T" + (t if t != "0" else "None0") for t in TYPE_NAMES],
                      "The size of an operand (generate.py's TYPES; T0 is TNone0).")
    out.append("inline constexpr int kOperandTypeCount = %d;" % (len(TYPE_NAMES) + 1))
    out.append("")
    out.append("// Flag-effect rows in the first interface's codes (FLAG_TESTED ... of vorlane.h), "
               "effect")
    out.append("// per flag in the order OF SF ZF AF PF CF TF IF DF NT RF. Row 0: no effects.")
    names = list(table.flag_rows)
    out.append("inline constexpr int kFlagRowCount = %d;" % len(names))
    out.append("inline constexpr uint8_t kFlagRows[kFlagRowCount][11] = {")
    for name in names:
        out.append("    {%s},  // %s" % (", ".join("0x%02X" % e for e in table.flag_rows[name]),
                                          name if name != "-" else "none"))
    out.append("};")
    out += ["", "}  // namespace vorlane::core", ""]
    return "\n".join(out)


def type_identifier(type_):
    if type_ is None:
        return "None"
    return "T" + (type_ if type_ != "0" else "None0")


def filter_bits(row):
    return " | ".join("kFilter%s" % f for f in FILTER_NAMES if f in row.filters) or "0"


def write_tables(table):
    flag_index = {name: i for i, name in enumerate(table.flag_rows)}
    attribute_bit = {name: 1 << i for i, name in enumerate(ATTRIBUTE_NAMES)}
    out = [HEADER_NOTE.rstrip(),
           "// Included by engine/core/decode.cpp, which defines EncodingRow, OperandSpec, "
           "OpcodeSlot and",
           "// the kFilter bits (engine/core/tables.h).", ""]
    # Rows sorted by map and opcode, keeping the file's order within one opcode: the first row
    # whose filters match wins.
    slots = {}
    for row in table.rows:
        for opcode in Table.opcodes_of(row):
            slots.setdefault((row.map, opcode), []).append(row)
    ordered = []
    slot_ranges = {}
    for key in sorted(slots):
        slot_ranges[key] = (len(ordered), len(slots[key]))
        ordered += [(key[1], r) for r in slots[key]]
    # The distinct operand specs, numbered in the order they first come: each spec of a row
    # carries its number, by which decode.cpp finds the operand's start state worked out for it.
    def spec_text(o):
        return "OperandMethod::%s, OperandType::%s, %d, %s, %d, %d" % (
            o.method, type_identifier(o.type), o.access, "true" if o.implicit else "false",
            o.number, o.number2)
    distinct = {}
    for _, row in ordered:
        for o in row.operands:
            distinct.setdefault(spec_text(o), len(distinct))
    out.append("// The distinct operand specs of kEncodingRows, each with its number.")
    out.append("inline constexpr OperandSpec kDistinctSpecs[] = {")
    for text, number in distinct.items():
        out.append("    {%s, %d}," % (text, number))
    out.append("};")
    out.append("")
    out.append("inline constexpr EncodingRow kEncodingRows[] = {")
    out.append("    {},  // 0: no instruction")
    for i, (opcode, row) in enumerate(ordered, 1):
        operands = ", ".join(
            "{%s, %d}" % (spec_text(o), distinct[spec_text(o)]) for o in row.operands)
        attributes = sum(attribute_bit[a] for a in row.attributes)
        out.append(
            "    {Mnemonic::%s, IsaExtension::%s, 0x%08Xu, 0x%04Xu, %d, %d, 0x%04X, %d, 0x%02X, "
            "0x%02X, 0x%02X, %s, %d, %d, {%s}},  // %s%02X" % (
                table.mnemonics[row.mnemonic], row.isa, row.category, attributes,
                flag_index[row.flags], row.branch_kind, row.implicit, PREFIXES[row.prefix],
                row.modrm_mask, row.modrm_value, row.evex, filter_bits(row), row.skip,
                len(row.operands),
                operands,
                MAP_LABELS[row.map],
                opcode))
    out.append("};")
    out.append("")
    out.append("// Per opcode map and byte: the first row (1 on; 0: none), the row count and "
               "whether a ModRM byte")
    out.append("// follows the opcode.")
    out.append("inline constexpr OpcodeSlot kOpcodeSlots[%d][256] = {" % len(MAP_NAMES))
    for map_ in range(len(MAP_NAMES)):
        out.append("    {  // %s" % MAP_NAMES[map_])
        for opcode in range(256):
            first, count = slot_ranges.get((map_, opcode), (-1, 0))
            modrm = slots[(map_, opcode)][0].has_modrm if count else False
            out.append("        {%d, %d, %s},  // %02X" % (first + 1 if count else 0, count,
                                                          "true" if modrm else "false", opcode))
        out.append("    },")
    out.append("};")
    out.append("")
    # 0F 0F: one of its rows stands for all until the suffix byte chooses (the operands and the
    # length are the same for each).
    suffix_rows = [slot_ranges[k][0] for k in sorted(slot_ranges) if k[0] == SUFFIX_MAP]
    out.append("// The row that 0F 0F is decoded by until the byte after its operand names the "
               "operation.")
    out.append("inline constexpr OpcodeSlot kSuffixTemplate = {%d, %d, true};" % (
        suffix_rows[0] + 1 if suffix_rows else 0, 1 if suffix_rows else 0))
    out.append("")
    return "\n".join(out)


def main(argv):
    args = argv[1:]
    source = SOURCE
    if args[:1] == ["--source"] and len(args) >= 2:
        source, args = args[1], args[2:]
    out_dir = args[0] if args else os.path.join(ROOT, "engine", "generated")
    table = Table()
    errors = table.parse(source)
    if not errors:
        errors = table.check(source)
    if errors:
        for e in errors:
            print(e, file=sys.stderr)
        return 1
    os.makedirs(out_dir, exist_ok=True)
    for name, text in (("ids.h", write_ids(table)), ("tables.inc", write_tables(table))):
        with open(os.path.join(out_dir, name), "w") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
