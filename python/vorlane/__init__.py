"""IA-32 and x86-64 disassembler.

    >>> import vorlane
    >>> for ins in vorlane.disasm(b"\\x55\\x89\\xe5\\xc3"):
    ...     print(hex(ins.address), ins.text)
    0x401000 push ebp
    0x401001 mov ebp , esp
    0x401003 ret
"""

from __future__ import annotations

import enum
from typing import Iterator, NamedTuple, Optional, Union

from . import _vorlane
from ._vorlane import Instruction, Operand, Prefixes

__all__ = [
    "disasm",
    "Instruction",
    "Operand",
    "Prefixes",
    "Category",
    "OperandKind",
    "Access",
    "Segment",
    "BranchKind",
    "PrefixState",
    "FlagEffect",
    "EFlag",
    "InstructionSet",
    "Kind",
    "Status",
    "Encoding",
    "OpcodeMap",
    "__version__",
]

__version__ = "0.1.0"

Buffer = Union[bytes, bytearray, memoryview]


class OperandKind(enum.IntFlag):
    """An operand's kind bits, register class and register bits (register n is REGn)."""

    REGISTER = 0x20000000
    MEMORY = 0x40000000
    CONSTANT = 0x80000000
    RELATIVE = 0x04000000
    ABSOLUTE = 0x08000000
    MMX = 0x10000
    GENERAL = 0x20000
    FPU = 0x40000
    XMM = 0x80000
    CONTROL = 0x100000
    DEBUG = 0x200000
    SPECIAL = 0x400000
    SYSTEM_TABLE = 0x800000
    SEGMENT = 0x1000000
    REG0 = 0x1
    REG1 = 0x2
    REG2 = 0x4
    REG3 = 0x8
    REG4 = 0x10
    REG5 = 0x20
    REG6 = 0x40
    REG7 = 0x80
    REG8 = 0x100
    REG9 = 0x200
    REG10 = 0x400
    REG11 = 0x800
    REG12 = 0x1000
    REG13 = 0x2000
    REG14 = 0x4000
    REG15 = 0x8000


class Access(enum.IntFlag):
    READ = 1
    WRITE = 2


class Segment(enum.IntEnum):
    ES = 1
    DS = 2
    FS = 3
    GS = 4
    CS = 5
    SS = 6


class BranchKind(enum.IntEnum):
    """The kind of a control transfer; a J... condition's opposite is its negative (JNE = -JE)."""

    NONE = 0
    JO = 1
    JC = 2
    JE = 3
    JA = 4
    JS = 5
    JP = 6
    JL = 7
    JG = 8
    JBE = 9
    JECXZ = 10
    JMP = 11
    CALL = 12
    RET = 13
    JNO = -1
    JNC = -2
    JNE = -3
    JNA = -4
    JNS = -5
    JNP = -6
    JNL = -7
    JNG = -8
    JNBE = -9
    JNECXZ = -10


class PrefixState(enum.IntFlag):
    ABSENT = 0
    IN_USE = 1
    PENDING = 2
    NOT_USED = 4
    MANDATORY = 8


class FlagEffect(enum.IntFlag):
    TESTED = 0x01
    MODIFIED = 0x02
    RESET = 0x04
    SET = 0x08
    UNDEFINED = 0x10
    RESTORED = 0x20


class EFlag(enum.IntEnum):
    OF = 0
    SF = 1
    ZF = 2
    AF = 3
    PF = 4
    CF = 5
    TF = 6
    IF = 7
    DF = 8
    NT = 9
    RF = 10


class InstructionSet(enum.IntFlag):
    GENERAL = 0x10000
    FPU = 0x20000
    MMX = 0x40000
    SSE = 0x80000
    SSE2 = 0x100000
    SSE3 = 0x200000
    SSSE3 = 0x400000
    SSE41 = 0x800000
    SSE42 = 0x1000000
    SYSTEM = 0x2000000
    VM = 0x4000000
    UNDOCUMENTED = 0x8000000
    AMD = 0x10000000


class Kind(enum.IntEnum):
    NONE = 0x0
    DATA_TRANSFER = 0x1
    ARITHMETIC = 0x2
    LOGICAL = 0x3
    SHIFT_ROTATE = 0x4
    BIT_BYTE = 0x5
    CONTROL_TRANSFER = 0x6
    STRING = 0x7
    IO = 0x8
    FLAG_CONTROL = 0xA
    SEGMENT_REGISTER = 0xB
    MISC = 0xC
    COMPARISON = 0xD
    FPU_LOGARITHMIC = 0xE
    FPU_TRIGONOMETRIC = 0xF
    FPU_LEGACY = 0x10
    FPU_LOAD_CONSTANT = 0x11
    FPU_CONTROL = 0x12
    STATE_MANAGEMENT = 0x13
    CONVERSION = 0x14
    SHUFFLE_UNPACK = 0x15
    SIMD128_INTEGER = 0x17
    SIMD_INTEGER = 0x18
    CACHEABILITY = 0x19
    SPECIAL_LOAD = 0x1B
    PACKED_ADDSUB = 0x1C
    HORIZONTAL_ADDSUB = 0x1D
    SYNCHRONIZATION = 0x1E
    PACKED_SIGN = 0x20
    BLEND = 0x21
    PACKED_TEST = 0x22
    PACKED_MINMAX = 0x23
    HORIZONTAL_SEARCH = 0x24
    PACKED_QWORD_EQUALITY = 0x25
    STREAMING_LOAD = 0x26
    INSERT_EXTRACT = 0x27
    DOT_PRODUCT = 0x28
    SAD = 0x29
    STRING_TEXT = 0x2A
    ROUNDING = 0x2B


class Status(enum.IntEnum):
    """The second interface's result for the bytes a decode read."""

    OK = 0
    INVALID = 1  # no instruction has these bytes
    NEED_MORE = 2  # the bytes end inside the instruction
    TOO_LONG = 3  # the encoding runs past 15 bytes


class Encoding(enum.IntEnum):
    LEGACY = 0
    VEX = 1
    EVEX = 2
    XOP = 3


class OpcodeMap(enum.IntEnum):
    """The map of the opcode byte: after no escape, 0F, 0F 38, 0F 3A, or the VEX/EVEX/XOP maps."""

    ONE_BYTE = 0
    MAP_0F = 1
    MAP_0F38 = 2
    MAP_0F3A = 3
    MAP_5 = 4
    MAP_6 = 5
    XOP8 = 6
    XOP9 = 7
    XOPA = 8


class Category(NamedTuple):
    """The instruction set and the kind of an instruction."""

    instruction_set: InstructionSet
    kind: Kind


_vorlane._register_enums(
    {
        "OperandKind": OperandKind,
        "Access": Access,
        "Segment": Segment,
        "BranchKind": BranchKind,
        "PrefixState": PrefixState,
        "FlagEffect": FlagEffect,
        "EFlag": EFlag,
        "InstructionSet": InstructionSet,
        "Kind": Kind,
        "Category": Category,
        "Status": Status,
        "Encoding": Encoding,
        "OpcodeMap": OpcodeMap,
    }
)

_SYNTAXES = {"masm": 0x0, "goasm": 0x100, "nasm": 0x200, "att": 0x400}
_DEFAULT_ADDRESS = {16: 0x7C00, 32: 0x401000, 64: 0x140001000}
_TOP_ADDRESS = {16: 0xFFFFFFFF, 32: 0xFFFFFFFF, 64: 0xFFFFFFFFFFFFFFFF}
_OPTION_TABULATION = 0x1
_OPTION_PREFIXED_NUMBERS = 0x10000
_OPTION_SHOW_SEGMENTS = 0x1000000


def _positive(name: str, value: Optional[int]) -> int:
    if value is None:
        return 0
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int or None, not {type(value).__name__}")
    if value < 1:
        raise ValueError(f"{name} must be at least 1, not {value}")
    return value


def disasm(
    code: Buffer,
    address: Optional[int] = None,
    mode: int = 32,
    syntax: str = "masm",
    *,
    prefixed_numbers: bool = False,
    show_segments: bool = False,
    tabulate: bool = False,
    uppercase: bool = False,
    limit: Optional[int] = None,
    count: Optional[int] = None,
) -> Iterator[Instruction]:
    """Disassemble `code` by linear sweep, lazily: each decode starts where the previous ended.

    code: bytes, bytearray, memoryview or any contiguous buffer; it is read in place, not
        copied, and held (a bytearray cannot be resized) until the sweep ends.
    address: address of the first byte; default 0x7C00 (where a boot sector runs) in 16-bit
        mode, 0x401000 in 32-bit mode, 0x140001000 in 64-bit mode. 0 is refused, and so is
        code that would run past the top of the mode's address space (32 bits in 16-bit mode).
    mode: 16, 32 or 64. syntax: "masm", "goasm", "nasm" or "att".
    prefixed_numbers: hex numbers as 0x1F instead of 1Fh. show_segments: the segment of every
        memory operand. tabulate: pad the mnemonic so that the operands line up.
    uppercase: upper-case the texts (instruction, mnemonic, operands, register names).
    limit: read at most this many bytes per instruction. count: stop after this many.

    The sweep steps as the vorlane command does (one shared rule): a byte that starts no
    instruction (result -1, text "???") is stepped over alone. A decode cut off by the end of
    the code or by `limit` has cut_off set, shows its mnemonic alone and has `needed`, the
    length of its whole encoding when that can be known; the sweep steps over the whole
    encoding when its bytes are there, else over all there are. An encoding longer than 15
    bytes has too_long set and text "???", and the sweep goes on after its first 15 bytes.
    """
    if mode not in (16, 32, 64) or isinstance(mode, bool):
        raise ValueError(f"mode must be 16, 32 or 64, not {mode!r}")
    if not isinstance(syntax, str) or syntax not in _SYNTAXES:
        raise ValueError(f"syntax must be one of {', '.join(_SYNTAXES)}, not {syntax!r}")
    if address is None:
        address = _DEFAULT_ADDRESS[mode]
    if isinstance(address, bool) or not isinstance(address, int):
        raise TypeError(f"address must be an int, not {type(address).__name__}")
    if not 0 < address <= _TOP_ADDRESS[mode]:
        raise ValueError(f"address {address:#x} is outside the {mode}-bit address space or 0")
    size = memoryview(code).nbytes
    if size > 0 and size - 1 > _TOP_ADDRESS[mode] - address:
        raise ValueError(
            f"{size} bytes at {address:#x} run past the end of the {mode}-bit address space"
        )
    options = _SYNTAXES[syntax]
    if prefixed_numbers:
        options |= _OPTION_PREFIXED_NUMBERS
    if show_segments:
        options |= _OPTION_SHOW_SEGMENTS
    if tabulate:
        options |= _OPTION_TABULATION
    byte_limit = _positive("limit", limit)
    instructions = _positive("count", count) or -1
    return _vorlane._sweep(code, address, mode, options, byte_limit, instructions, bool(uppercase))
