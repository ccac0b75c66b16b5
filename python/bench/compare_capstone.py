"""Iteration speed of the vorlane module against Debian's python3-capstone on the same bytes.

    /usr/bin/python3 python/bench/compare_capstone.py [--mode 32|64] [--bytes N] [FILE]

FILE is an ELF file whose .text is swept (default: the interpreter itself, in 64-bit mode) or,
with --raw, raw code. Both sides read the text and every operand's kind, size, access, register
and memory fields; capstone steps over bytes it cannot decode (skipdata), as vorlane does.
Run with PYTHONPATH=build/python to measure the build tree's module.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

import capstone
from capstone import x86

import vorlane


def text_section(path: str) -> bytes:
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "text.bin")
        subprocess.run(["objcopy", "-O", "binary", "-j", ".text", path, raw], check=True)
        with open(raw, "rb") as f:
            return f.read()


def run_vorlane(code: bytes, mode: int) -> int:
    n = acc = 0
    for ins in vorlane.disasm(code, mode=mode):
        n += 1
        text = ins.text
        for op in ins.operands:
            acc += op.kind + op.size + op.access + op.scale + op.displacement
            registers = op.registers
    return n


def run_capstone(code: bytes, mode: int) -> int:
    md = capstone.Cs(capstone.CS_ARCH_X86, capstone.CS_MODE_64 if mode == 64 else capstone.CS_MODE_32)
    md.detail = True
    md.skipdata = True
    n = acc = 0
    for ins in md.disasm(code, 0x401000):
        n += 1
        text = ins.mnemonic + " " + ins.op_str
        if ins.id == 0:
            continue
        for op in ins.operands:
            acc += op.type + op.size + op.access
            if op.type == x86.X86_OP_MEM:
                acc += op.mem.scale + op.mem.disp
                registers = (ins.reg_name(op.mem.base), ins.reg_name(op.mem.index))
            elif op.type == x86.X86_OP_REG:
                registers = (ins.reg_name(op.reg),)
    return n


def measure(run, code: bytes, mode: int) -> float:
    best = 0.0
    for _ in range(3):
        start = time.perf_counter()
        n = run(code, mode)
        best = max(best, n / (time.perf_counter() - start))
    return best


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("file", nargs="?", default=sys.executable)
    parser.add_argument("--raw", action="store_true", help="FILE is raw code, not ELF")
    parser.add_argument("--mode", type=int, default=64, choices=(32, 64))
    parser.add_argument("--bytes", type=int, default=256 * 1024, help="bytes to sweep")
    args = parser.parse_args()
    code = open(args.file, "rb").read() if args.raw else text_section(os.path.realpath(args.file))
    code = code[: args.bytes]
    ours = measure(run_vorlane, code, args.mode)
    theirs = measure(run_capstone, code, args.mode)
    print(f"{len(code)} bytes, {args.mode}-bit: vorlane {ours:,.0f} instructions/s, "
          f"capstone {theirs:,.0f} instructions/s, {ours / theirs:.1f}x")


if __name__ == "__main__":
    main()
