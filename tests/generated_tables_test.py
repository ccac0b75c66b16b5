#!/usr/bin/env python3
"""The generated tables: engine/generated/ matches what engine/data/generate.py makes of
engine/data/instructions.txt, and malformed table lines stop the generator with their line
number and the reason.

    generated_tables_test.py SOURCE_DIR
"""

import filecmp
import os
import subprocess
import sys
import tempfile

SOURCE_DIR = sys.argv[1]
GENERATOR = os.path.join(SOURCE_DIR, "engine", "data", "generate.py")
GENERATED = os.path.join(SOURCE_DIR, "engine", "generated")

# A table line that parses, and malformed lines with the message each must give.
GOOD = ['isa I86 "8086"', "flags arith OF=m CF=m",
        "00 /r | add | Eb:rw, Gb | I86 | GENERAL ARITHMETIC | arith"]
MALFORMED = [
    ("00 /r | add | Eb, Gb", "4 to 7 columns"),
    ("00 /r | add | Eb, Gb | I87", "isa 'I87' is not declared"),
    ("0G /r | add | Eb, Gb | I86", "opcode byte"),
    ("00 /9 | add | Eb, Gb | I86", "encoding word '/9'"),
    ("00 | add | Eb, Gb | I86", "ModRM byte that the encoding does not have"),
    ("00 /r | add | Eq:rx, Gb | I86", "a pair is two general registers"),
    ("00 /r | add | Eyy, Gb | I86", "unknown method or type"),
    ("00 /r | Add | Eb, Gb | I86", "mnemonic 'Add'"),
    ("00 /r | add | Eb, Gb | I86 | GENERAL SUMS", "category word 'SUMS'"),
    ("00 /r | add | Eb, Gb | I86 | GENERAL | sums", "flag row 'sums' is not declared"),
    ("00 /r | add | Eb, Gb | I86 | GENERAL | - | lockable", "unknown attribute 'lockable'"),
    ("00 /r | add | Eb, Gb | I86 | GENERAL | - | branch=JX", "branch kind 'JX'"),
    ("NP/66 0F 58 /r | addps/addpd/addss | Vx, Wx | I86", "3 alternatives for 2"),
    ("flags bad OF=x", "flag effect 'OF=x'"),
    ('isa I86 "again"', "isa I86 declared twice"),
    ('isa AVX "AVX" level=v5', "level 'v5': expected v1, v2, v3 or v4"),
    ('isa AVX "AVX" v3', 'isa NAME "display name" [level=v1..v4]'),
    ("51+r | push | Zv | I86", "+r needs an opcode with its low three bits clear"),
    ("VEX 0F 58 /r | vaddps | Vx,Hx,Wx | I86", "a VEX encoding names its pp"),
    ("VEX NP 58 /r | vaddps | Vx,Hx,Wx | I86", "a VEX encoding has the map 0F, 0F 38 or 0F 3A"),
    ("XOP NP 0B A2 /r | vpcmov | Vx,Hx,Wx,Lx | I86", "an XOP encoding has the map 08, 09 or 0A"),
    ("NP 0F 58 /r | addps | Vx,Wx | I86 L1=I86", "L1= is for VEX rows that leave VEX.L open"),
    ("VEX NP 0F 58 /r L0 | vaddps | Vx,Hx,Wx | I86 L1=I86", "L1= is for VEX rows"),
    ("0F 38 | add | - | I86", "0F 38 is an escape: it needs an opcode byte after it"),
    ("62 /r mem reg | bound | Gv, Ma | I86", "mem and reg together"),
    ("63 /r | arpl | {Ew, Gw | I86", "unbalanced braces"),
    ("01 | add | rAX, Iz | I86\n01 /r | add | Ev, Gv | I86", "rows of OneByte 01 disagree"),
    ("00 /r mem | sub | Eb, Gb | I86", "never matches: line 3 takes the same bytes first"),
]

failures = []
with tempfile.TemporaryDirectory() as tmp:
    out = os.path.join(tmp, "generated")
    run = subprocess.run([sys.executable, GENERATOR, out], capture_output=True, text=True)
    if run.returncode != 0:
        failures.append("the generator failed on the table:\n" + run.stderr)
    else:
        for name in sorted(os.listdir(out)):
            checked_in = os.path.join(GENERATED, name)
            if not os.path.exists(checked_in) or not filecmp.cmp(os.path.join(out, name),
                                                                 checked_in, shallow=False):
                failures.append("engine/generated/%s differs from the table: run %s" % (
                    name, "engine/data/generate.py"))

    for number, (line, message) in enumerate(MALFORMED):
        table = os.path.join(tmp, "table.txt")
        bad = os.path.join(tmp, "bad%d" % number)
        with open(table, "w") as f:
            f.write("\n".join(GOOD + [line]) + "\n")
        run = subprocess.run([sys.executable, GENERATOR, "--source", table, bad],
                             capture_output=True, text=True)
        expected = "table.txt:%d: " % (len(GOOD) + line.count("\n") + 1)
        if run.returncode == 0 or expected not in run.stderr or message not in run.stderr:
            failures.append("%r: expected %r and %r, got rc %d: %s" % (
                line, expected, message, run.returncode, run.stderr.strip()))
        if os.path.exists(bad):
            failures.append("%r: output written despite the error" % line)

for f in failures:
    print(f, file=sys.stderr)
sys.exit(1 if failures else 0)
