"""The Python module against the vorlane command: the same bytes and options must give the same
instructions as the command's --json output. Run with PYTHONPATH pointing at the built module,
VORLANE_TOOL at the command and VORLANE_SOURCE_DIR at the source tree."""

import itertools
import json
import os
import pathlib
import subprocess

import pytest

import vorlane
from vorlane import (Access, BranchKind, EFlag, Encoding, FlagEffect, InstructionSet, Kind,
                     OpcodeMap, OperandKind, Status)

TOOL = os.environ["VORLANE_TOOL"]
SOURCE_DIR = pathlib.Path(os.environ["VORLANE_SOURCE_DIR"])
FIXTURES = sorted((SOURCE_DIR / "tests" / "fixtures").glob("*_[36][24].s"))


def assemble(source: pathlib.Path, tmp: pathlib.Path) -> bytes:
    """The .text section of an assembly fixture, assembled by GNU as."""
    obj, raw = tmp / (source.stem + ".o"), tmp / (source.stem + ".bin")
    flag = "--64" if source.stem.endswith("_64") else "--32"
    subprocess.run(["as", flag, "-o", str(obj), str(source)], check=True)
    subprocess.run(["objcopy", "-O", "binary", "-j", ".text", str(obj), str(raw)], check=True)
    return raw.read_bytes()


@pytest.fixture(scope="module")
def real_code(tmp_path_factory):
    """(name, mode, bytes) for every assembly fixture."""
    tmp = tmp_path_factory.mktemp("code")
    out = [(s.stem, 64 if s.stem.endswith("_64") else 32, assemble(s, tmp)) for s in FIXTURES]
    assert out, "no assembly fixtures found"
    return out


def command_json(code: bytes, mode: int, syntax: str, options: dict) -> list:
    args = [TOOL, "--json", "-m", str(mode), "-s", syntax]
    flags = {"prefixed_numbers": "--prefixed-numbers", "show_segments": "--show-segments",
             "tabulate": "--tabulate", "uppercase": "--uppercase"}
    for name, value in options.items():
        if name in flags and value:
            args.append(flags[name])
        elif name == "limit":
            args += ["-l", str(value)]
        elif name == "count":
            args += ["-n", str(value)]
        elif name == "address":
            args += ["-a", f"{value:x}"]
    args += ["-x", code.hex()]
    run = subprocess.run(args, check=True, capture_output=True, text=True)
    return [json.loads(line) for line in run.stdout.splitlines()]


def lower(name):
    return name.lower() if isinstance(name, str) else name


def check_operand(op: vorlane.Operand, expected: dict) -> None:
    assert op.text == expected["text"].rstrip(" ")
    assert op.kind == expected["kind"] and isinstance(op.kind, OperandKind)
    assert op.size == expected["size"]
    assert op.access == expected["access"] and isinstance(op.access, Access)
    memory = expected["memory"]
    is_memory = bool(op.kind & OperandKind.MEMORY)
    assert op.scale == memory["scale"]
    assert op.displacement == memory["displacement"]
    assert (op.segment or 0) == (expected["segment"] if is_memory else 0)
    # Register names are the engine's (the command's are not upper-cased).
    assert [lower(r) for r in op.registers] == [r.lower() for r in expected.get("registers", [])]
    assert lower(op.register) == lower(expected.get("register"))
    assert op.rip_relative == expected.get("rip_relative", False)
    assert op.address == expected.get("address")
    described = "rip_relative" in expected  # a memory operand of a whole instruction
    for name in ("base", "index"):
        register = getattr(op, name)
        if described:
            assert lower(register) == lower(expected.get(name)), name
        else:
            assert (register is None) == (not is_memory or memory[name] == 0), name


# The command's names of the opcode maps, in the order of OpcodeMap.
MAPS = ["one-byte", "0F", "0F38", "0F3A", "map5", "map6", "xop8", "xop9", "xopA"]


def check_instruction(ins: vorlane.Instruction, expected: dict) -> None:
    """Compares the line (bytes, cut-off and over-long marks) and the decode's record."""
    info = expected["instruction"]
    assert ins.address == expected["address"]
    assert ins.bytes.hex().upper() == expected["bytes"]
    assert ins.result == expected["result"]
    assert ins.cut_off == ("cut_off" in expected)
    assert ins.too_long == expected.get("too_long", False)
    if ins.cut_off:
        assert ins.needed == expected["cut_off"].get("needed")
        assert ins.text == ins.mnemonic
    elif ins.too_long:
        assert ins.text == "???"
    else:
        assert ins.needed is None
        assert ins.size == len(ins.bytes)
        assert ins.text == expected["text"].rstrip(" ")
    assert ins.mnemonic == info["mnemonic"].rstrip(" ")
    assert ins.category.instruction_set | ins.category.kind == info["category"]
    assert ins.opcode == info["opcode"]
    assert ins.branch_kind == info["branch_kind"]
    assert (ins.target or 0) == info["target_address"]
    assert ins.immediate % 2**64 == info["immediate"] % 2**64
    assert [ins.flags.get(EFlag(i), 0) for i in range(11)] == info["flags"][:11]
    assert ins.isa == info.get("isa")
    assert ins.length == info["length"]
    assert ins.status.name.lower() == info["status"]
    assert ins.encoding.name.lower() == info["encoding"]
    assert ins.map == MAPS.index(info["map"])
    # Absent operands have kind 0; the command may leave them out.
    operands = [expected.get(f"operand{n}") for n in (1, 2, 3)]
    operands = [op for op in operands if op and op["kind"] != 0]
    assert len(ins.operands) == len(operands)
    for op, want in zip(ins.operands, operands):
        check_operand(op, want)
    for name, value in expected["prefixes"].items():
        # The command also writes readable "..._name" members next to the coded ones.
        if name != "reserved" and not name.endswith("_name"):
            assert getattr(ins.prefixes, name) == value, name


def check_against_command(code: bytes, mode: int, syntax: str, options: dict) -> None:
    """The same instructions as the command, line for line: both step by one rule, also over
    cut-off and over-long instructions."""
    expected = command_json(code, mode, syntax, options)
    got = list(vorlane.disasm(code, mode=mode, syntax=syntax, **options))
    assert [ins.address for ins in got] == [want["address"] for want in expected]
    for ins, want in zip(got, expected):
        check_instruction(ins, want)
    for ins, after in zip(got, got[1:]):
        assert after.address == ins.address + ins.size


OPTION_CASES = [
    ("masm", {}),
    ("goasm", {}),
    ("nasm", {}),
    ("att", {}),
    ("masm", {"prefixed_numbers": True}),
    ("masm", {"show_segments": True}),
    ("nasm", {"tabulate": True}),
    ("masm", {"uppercase": True}),
    ("att", {"prefixed_numbers": True, "show_segments": True, "uppercase": True}),
    ("masm", {"limit": 3}),
    ("masm", {"count": 5, "address": 0x7FFF0000}),
]


@pytest.mark.parametrize("syntax,options", OPTION_CASES, ids=lambda v: str(v))
def test_real_code_matches_the_command(real_code, syntax, options):
    for name, mode, code in real_code:
        check_against_command(code, mode, syntax, options)


# Bytes that decode to nothing, cut-off and over-long instructions and prefixes, next to
# ordinary ones.
ODD_BYTES = [
    ("escape at the end", 32, "90 0F", {}),
    ("unknown opcode", 32, "0F 04 0F 0B", {}),
    ("cut-off ModRM", 32, "8B 44", {}),
    ("cut-off immediate", 32, "B8 01 02", {}),
    ("limit inside a moffs", 32, "64 A1 18 00 00 00 00", {"limit": 3}),
    ("limit inside a moffs, 64-bit", 64, "64 A1 18 00 00 00 00 00 00 00 00 90", {"limit": 3}),
    ("prefixes", 32, "F0 66 67 F3 A5 2E 8B 00 F2 0F 38 F0 C1", {}),
    ("16 prefixes", 32, "66 66 66 66 66 66 66 66 66 66 66 66 66 66 66 66 90", {}),
    ("over 15 bytes", 32, "66 66 66 66 66 66 66 66 66 66 66 66 81 C0 01 00 00 00", {}),
    ("over 15 bytes, limit", 32, "66 66 66 66 66 66 66 66 66 66 66 66 81 C0 01 00 00 00",
     {"limit": 4}),
    ("over 15 bytes at the end", 32, "66 66 66 66 66 66 66 66 66 66 66 66 81 C0", {}),
    ("limit, then the end inside the instruction", 32, "90 F7 C6 00 00", {"limit": 1}),
    ("REX and RIP-relative", 64, "48 8B 05 10 00 00 00 41 8A 00 67 8B 04 24 40 88 F0", {}),
    ("branches", 32, "75 FE E8 00 00 00 00 E9 00 00 00 80 C3 0F 84 FA FF FF FF", {}),
]


@pytest.mark.parametrize("name,mode,hex_bytes,options", ODD_BYTES,
                         ids=[c[0] for c in ODD_BYTES])
def test_odd_bytes_match_the_command(name, mode, hex_bytes, options):
    check_against_command(bytes.fromhex(hex_bytes), mode, "masm", options)


# (bytes, limit, [(result, bytes read, bytes stepped over, needed, text)]): unknown opcodes,
# cut-off and over-long decodes (the result never passes the bytes read). A cut-off decode
# shows its mnemonic alone (the engine's text of it is unfinished) and steps over its whole
# encoding when its bytes are there; one longer than 15 bytes is "???" over its first 15.
STEPS = [
    ("0F 04", None, [(-1, "0F", 1, None, "???"), (0, "04", 1, 2, "add")]),
    # mod 1 with its scale-index byte missing: one byte of displacement follows it.
    ("8B 44", None, [(2, "8B 44", 2, 4, "mov")]),
    # mod 0: the scale-index byte's base decides whether a displacement follows.
    ("8B 04", None, [(2, "8B 04", 2, None, "mov")]),
    # -l reads one byte; the bytes behind give the length, and belong to no other instruction.
    ("F7 C6", 1, [(0, "F7", 2, 6, "")]),
    ("B8 01 02", None, [(0, "B8 01 02", 3, 5, "mov")]),
    ("8B 44 24 08 90", 3, [(3, "8B 44 24", 4, 4, "mov"), (1, "90", 1, None, "nop")]),
    ("8B 44 24 08 90", 4, [(4, "8B 44 24 08", 4, None, "mov eax , dword ptr [esp+08h]"),
                           (1, "90", 1, None, "nop")]),
    ("64 A1 18 00 00 00 00", 3, [(1, "64 A1 18", 6, 6, "mov"), (1, "00", 1, None, "add")]),
    ("0F", 1, [(0, "0F", 1, None, "")]),
    ("66 " * 16 + "90", None, [(14, "66 " * 14 + "66", 15, None, "???"),
                               (2, "66 90", 2, None, "nop")]),
]


@pytest.mark.parametrize("hex_bytes,limit,steps", STEPS, ids=lambda v: str(v))
def test_steps_over_unknown_cut_off_and_over_long_bytes(hex_bytes, limit, steps):
    got = [(i.result, i.bytes.hex(" ").upper(), i.size, i.needed, i.text)
           for i in vorlane.disasm(bytes.fromhex(hex_bytes), limit=limit)]
    assert got == steps


def test_values_are_named():
    jne, add, ret = vorlane.disasm(bytes.fromhex("75 02 01 C8 C3"))
    assert jne.branch_kind is BranchKind.JNE and jne.target == 0x401004
    assert add.category == (InstructionSet.GENERAL, Kind.ARITHMETIC)
    assert add.flags[EFlag.ZF] is FlagEffect.MODIFIED
    dest, source = add.operands
    assert OperandKind.REGISTER in dest.kind and OperandKind.GENERAL in dest.kind
    assert (dest.registers, source.registers) == (("eax",), ("ecx",))
    assert dest.access is Access.WRITE
    assert ret.branch_kind is BranchKind.RET and ret.target is None
    assert repr(add) == "Instruction(address=0x401002, bytes=b'\\x01\\xc8', text='add eax , ecx')"
    assert repr(dest) == "Operand(text='eax', kind=REGISTER|GENERAL|REG0, size=32, access=WRITE)"
    (lock,) = vorlane.disasm(bytes.fromhex("F0 01 03"))
    assert repr(lock.prefixes) == "Prefixes(count=1, lock=IN_USE)"


def test_second_interface_fields():
    lea, mov_ah, mov_r8l, crc32, absolute = vorlane.disasm(
        bytes.fromhex("48 8D 05 10 00 00 00 8A E0 44 8A C0 F2 0F 38 F1 C3 8B 04 25 78 56 34 12"),
        mode=64)
    # lea rax, [rip+10h]: the next instruction is at 140001007h.
    target = lea.operands[1]
    assert (target.rip_relative, target.address, target.base, target.index) == (
        True, 0x140001017, "rip", None)
    assert target.registers == ()
    assert lea.operands[0].register == "rax" and lea.operands[0].address is None
    assert (lea.length, lea.status, lea.encoding, lea.map) == (
        7, Status.OK, Encoding.LEGACY, OpcodeMap.ONE_BYTE)
    assert mov_ah.operands[0].register == "ah" and mov_ah.operands[0].registers == ("ah",)
    assert mov_r8l.operands[0].register == "r8L"
    assert (crc32.isa, crc32.map) == ("SSE4.2", OpcodeMap.MAP_0F38)
    # In 64-bit mode a scale-index byte without base or index is an absolute address.
    assert (absolute.operands[1].rip_relative, absolute.operands[1].address) == (False, 0x12345678)
    (cut,) = vorlane.disasm(b"\xb8\x01\x02")
    assert (cut.status, cut.length, cut.operands[0].register) == (Status.NEED_MORE, 3, None)
    (upper,) = vorlane.disasm(b"\x8a\xe0", uppercase=True)
    assert upper.operands[0].register == "AH"
    (unknown,) = vorlane.disasm(b"\x0f\x04", count=1)
    assert (unknown.status, unknown.isa) == (Status.INVALID, None)


def test_vex_instructions():
    gather, blend, andn = vorlane.disasm(
        bytes.fromhex("C4 E2 6D 90 04 88 C4 E3 71 4A C2 30 C4 E2 F0 F2 C2"), mode=64)
    assert (gather.isa, gather.encoding, gather.map) == ("AVX2", Encoding.VEX, OpcodeMap.MAP_0F38)
    assert gather.text == "vpgatherdd ymm0 , dword ptr [rax+ymm1*4] , ymm2"
    assert gather.operands[0].register == "ymm0" and gather.operands[0].size == 256
    assert (gather.operands[1].base, gather.operands[1].index) == ("rax", "ymm1")
    # The fourth operand is in the text; the record's three operands are the first three.
    assert (blend.isa, blend.text) == ("AVX", "vblendvps xmm0 , xmm1 , xmm2 , xmm3")
    assert [o.register for o in blend.operands] == ["xmm0", "xmm1", "xmm2"]
    assert (andn.isa, andn.mnemonic, andn.operands[1].register) == ("BMI1", "andn", "rcx")


def test_memory_operand_registers_follow_the_address_size():
    wide, narrow, sixteen = vorlane.disasm(bytes.fromhex("8B 04 88 67 8B 04 88 67 8B 00"), mode=64)
    assert (wide.operands[1].base, wide.operands[1].index) == ("rax", "rcx")
    assert (narrow.operands[1].base, narrow.operands[1].index) == ("eax", "ecx")
    (si,) = vorlane.disasm(bytes.fromhex("67 8B 04"))
    assert si.operands[1].registers == ("si",)


BAD_ARGUMENTS = [
    ({"mode": 8}, ValueError),
    ({"mode": "32"}, ValueError),
    ({"mode": True}, ValueError),
    ({"syntax": "intel"}, ValueError),
    ({"syntax": "MASM"}, ValueError),
    ({"address": 0}, ValueError),
    ({"address": -1}, ValueError),
    ({"address": 2**32}, ValueError),
    ({"address": 2**64, "mode": 64}, ValueError),
    ({"address": 0xFFFFFFFF}, ValueError),  # two bytes run past the top
    ({"limit": 0}, ValueError),
    ({"count": -1}, ValueError),
    ({"address": "401000"}, TypeError),
    ({"count": 1.5}, TypeError),
]


@pytest.mark.parametrize("kwargs,error", BAD_ARGUMENTS, ids=lambda v: str(v))
def test_bad_arguments(kwargs, error):
    with pytest.raises(error):
        vorlane.disasm(b"\x90\x90", **kwargs)


@pytest.mark.parametrize("code", ["9090", [0x90], 0x90, None])
def test_code_must_be_a_buffer(code):
    with pytest.raises(TypeError):
        vorlane.disasm(code)


def test_memoryview_is_read_in_place():
    data = bytearray(b"\xcc\x90\x90\x90")
    view = memoryview(data)[1:]
    sweep = vorlane.disasm(view, address=0x1000)
    first = next(sweep)
    assert (first.address, first.text) == (0x1000, "nop")
    data[2] = 0xC3  # a change after the sweep started is seen: the bytes were not copied
    assert next(sweep).text == "ret"
    with pytest.raises(BufferError):
        data.append(0)  # held while the sweep runs
    assert [i.text for i in sweep] == ["nop"]
    view.release()
    data.append(0)  # released at the end
    with pytest.raises(BufferError):
        vorlane.disasm(memoryview(bytearray(8))[::2])  # not contiguous


def test_the_sweep_is_lazy():
    huge = bytes(64 * 1024 * 1024)
    first = list(itertools.islice(vorlane.disasm(huge), 3))
    assert [i.address for i in first] == [0x401000, 0x401002, 0x401004]


def test_sixteen_bit_mode():
    # mov bx, [bp+di+10h]; inc ax; a call that wraps at 16 bits to 0001; jmp far 0000:7E00
    move, inc, call, far = vorlane.disasm(bytes.fromhex("8B 5B 10 40 E8 FA 83 EA 00 7E 00 00"),
                                          mode=16)
    assert move.address == 0x7C00
    assert (move.operands[1].base, move.operands[1].index) == ("bp", "di")
    assert move.operands[1].segment == vorlane.Segment.SS
    assert (inc.mnemonic, inc.operands[0].register) == ("inc", "ax")
    assert call.target == 0x0001
    assert (far.length, far.text) == (5, "jmp far 0000h : 7E00h")
