/* Vorlane disassembler engine: the instruction record and the single entry point.
 *
 * The caller fills code_address, virtual_address, byte_limit, architecture and options,
 * calls decode_instruction and reads back the text and the structured description.
 * Every other field is rebuilt by each call, so a record can be reused freely.
 * The layout is a fixed little-endian binary contract with 4-byte packing (380 bytes).
 * This header compiles as C11 and as C++. */
#ifndef VORLANE_H
#define VORLANE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 4)

/* Effect codes per flag, in the order OF SF ZF AF PF CF TF IF DF NT RF; byte 11 is always 0. */
typedef struct FlagEffects {
    uint8_t effect[12];
} FlagEffects;

typedef struct InstructionInfo {
    uint32_t category;   /* instruction set (high 16 bits) | kind (low 16 bits) */
    uint32_t opcode;     /* byte of the last map lookup; 0x0F00+b, 0x0F3800+b, 0x0F3A00+b */
    char mnemonic[16];   /* zero-terminated, ends in one blank ("add ") */
    int32_t branch_kind; /* 0 or a BRANCH_* value, negated for the opposite condition */
    FlagEffects flags;
    uint64_t target_address; /* absolute target of a relative transfer (32 bits outside 64-bit
                                mode), else 0 */
    int64_t immediate;       /* sign-extended where the processor extends it */
    uint32_t implicit_regs;  /* register class | register bits */
} InstructionInfo;

typedef struct MemoryAddress {
    uint32_t base;        /* REGn bit of the base register, 0 for none */
    uint32_t index;       /* REGn bit of the index register, 0 for none */
    uint32_t scale;       /* 1, 2, 4 or 8 with a scale-index byte, else 0 */
    int64_t displacement; /* sign-extended */
} MemoryAddress;

typedef struct OperandRecord {
    char text[32];   /* register name, address expression or number */
    uint32_t kind;   /* OPERAND_* | class | register bit */
    uint32_t size;   /* bits */
    uint32_t access; /* ACCESS_READ or ACCESS_WRITE */
    MemoryAddress memory;
    uint32_t segment; /* SEG_* code of a memory operand */
} OperandRecord;

typedef struct PrefixRecord {
    uint32_t count;    /* legacy prefix and REX bytes consumed */
    uint32_t reserved; /* always 0 */
    uint8_t lock;
    uint8_t operand_size;
    uint8_t address_size;
    uint8_t repne;
    uint8_t rep;
    uint8_t fs;
    uint8_t ss;
    uint8_t gs;
    uint8_t es;
    uint8_t cs;
    uint8_t ds;
    uint8_t rex_w;
    uint8_t rex_r;
    uint8_t rex_x;
    uint8_t rex_b;
    uint8_t rex_state;
} PrefixRecord;

typedef struct InstructionRecord {
    uint64_t code_address;    /* caller: where the bytes are in the caller's memory */
    uint64_t virtual_address; /* caller: address of the first byte in the examined program; 0:
                                 code_address */
    int32_t byte_limit;       /* caller: bytes that may be read; 0: no limit */
    char text[64];            /* engine: the whole instruction text */
    uint32_t architecture;    /* caller: ARCH_64 selects 64-bit mode, ARCH_16 16-bit mode,
                                 anything else 32-bit mode */
    uint32_t options;         /* caller: OPTION_* and SYNTAX_* values */
    InstructionInfo instruction;
    OperandRecord operand1;
    OperandRecord operand2;
    OperandRecord operand3;
    PrefixRecord prefixes;
} InstructionRecord;

#pragma pack(pop)

/* Only a shared-library build of the engine exports decode_instruction from a Windows DLL. */
#if defined(_WIN32)
#if defined(VORLANE_BUILD_SHARED)
#define VORLANE_API __declspec(dllexport)
#else
#define VORLANE_API
#endif
#elif defined(__GNUC__)
#define VORLANE_API __attribute__((visibility("default")))
#else
#define VORLANE_API
#endif

/* Decodes one instruction. Returns its length in bytes, -1 for an unknown opcode, or what was
 * consumed when the byte limit cut the instruction off (0 when nothing could be consumed). The
 * result never passes byte_limit (when it is 1-15) nor 15 bytes, so a caller may step by it: a
 * cut-off instruction returns at most the limit, and an encoding whose length runs past 15
 * bytes is invalid, as the processor makes it: -1, the record as for an unknown opcode. */
VORLANE_API int32_t decode_instruction(InstructionRecord* record);

/* Index of each flag in FlagEffects.effect. */
#define EFLAG_OF 0
#define EFLAG_SF 1
#define EFLAG_ZF 2
#define EFLAG_AF 3
#define EFLAG_PF 4
#define EFLAG_CF 5
#define EFLAG_TF 6
#define EFLAG_IF 7
#define EFLAG_DF 8
#define EFLAG_NT 9
#define EFLAG_RF 10

/* Version of this header and of the library built from it. */
#define VORLANE_VERSION_MAJOR 0
#define VORLANE_VERSION_MINOR 1
#define VORLANE_VERSION_PATCH 0
#define VORLANE_VERSION_STRING "0.1.0"
/* One number that compares in release order: major * 10000 + minor * 100 + patch. */
#define VORLANE_VERSION \
    (VORLANE_VERSION_MAJOR * 10000 + VORLANE_VERSION_MINOR * 100 + VORLANE_VERSION_PATCH)

/* Processor modes for InstructionRecord.architecture. ARCH_16 (real mode, and 16-bit protected
 * mode: operand and address sizes 16, 66 and 67 switch them to 32) is decoded by the same pass
 * as vorlane_decode in VORLANE_MODE_16, and the record written from it. */
#define ARCH_16 16u
#define ARCH_32 32u
#define ARCH_64 64u

/* Options: one setting per byte. */
#define OPTION_TABULATION 0x1u
#define SYNTAX_MASM 0x0u
#define SYNTAX_GOASM 0x100u
#define SYNTAX_NASM 0x200u
#define SYNTAX_ATT 0x400u
#define OPTION_PREFIXED_NUMBERS 0x10000u
#define OPTION_SHOW_SEGMENTS 0x1000000u

/* Operand kinds. */
#define OPERAND_REGISTER 0x20000000u
#define OPERAND_MEMORY 0x40000000u
#define OPERAND_CONSTANT 0x80000000u
#define CONSTANT_RELATIVE 0x04000000u
#define CONSTANT_ABSOLUTE 0x08000000u

/* Register classes. The record has no class for the ymm, mask (k0-k7) and tile (tmm0-7)
 * registers of VEX instructions: their operand's kind is OPERAND_REGISTER alone, the register
 * named by the operand's text (and by the second interface's operand list). Nor has it a bit
 * for a VSIB operand's vector index: MemoryAddress.index is 0 there. A VEX instruction's fourth
 * and fifth operands are in the record's text only, and in `immediate` when the last of them
 * is an immediate (vcmpps, vinsertf128, vpermil2ps). */
#define REGCLASS_MMX 0x10000u
#define REGCLASS_GENERAL 0x20000u
#define REGCLASS_FPU 0x40000u
#define REGCLASS_XMM 0x80000u
#define REGCLASS_CONTROL 0x100000u
#define REGCLASS_DEBUG 0x200000u
#define REGCLASS_SPECIAL 0x400000u
#define REGCLASS_SYSTEM_TABLE 0x800000u
#define REGCLASS_SEGMENT 0x1000000u

/* Register bits: register n carries 1 << n. */
#define REG0 0x1u
#define REG1 0x2u
#define REG2 0x4u
#define REG3 0x8u
#define REG4 0x10u
#define REG5 0x20u
#define REG6 0x40u
#define REG7 0x80u
#define REG8 0x100u
#define REG9 0x200u
#define REG10 0x400u
#define REG11 0x800u
#define REG12 0x1000u
#define REG13 0x2000u
#define REG14 0x4000u
#define REG15 0x8000u

/* Operand access. */
#define ACCESS_READ 1u
#define ACCESS_WRITE 2u

/* Segment codes. */
#define SEG_ES 1u
#define SEG_DS 2u
#define SEG_FS 3u
#define SEG_GS 4u
#define SEG_CS 5u
#define SEG_SS 6u

/* Memory size codes; + MEMSIZE_SECOND_OPERAND when operand2 is the memory operand. */
#define MEMSIZE_BYTE 1u
#define MEMSIZE_WORD 2u
#define MEMSIZE_DWORD 3u
#define MEMSIZE_QWORD 4u
#define MEMSIZE_NONE 5u
#define MEMSIZE_TBYTE 6u
#define MEMSIZE_FWORD 7u
#define MEMSIZE_DQWORD 8u
#define MEMSIZE_SECOND_OPERAND 100u

/* Branch kinds; the negated value names the opposite condition. */
#define BRANCH_JO 1
#define BRANCH_JC 2
#define BRANCH_JE 3
#define BRANCH_JA 4
#define BRANCH_JS 5
#define BRANCH_JP 6
#define BRANCH_JL 7
#define BRANCH_JG 8
#define BRANCH_JBE 9
#define BRANCH_JECXZ 10
#define BRANCH_JMP 11
#define BRANCH_CALL 12
#define BRANCH_RET 13

/* Prefix states. */
#define PREFIX_ABSENT 0u
#define PREFIX_IN_USE 1u
#define PREFIX_PENDING 2u
#define PREFIX_NOT_USED 4u
#define PREFIX_MANDATORY 8u

/* Flag-effect codes. */
#define FLAG_TESTED 0x01u
#define FLAG_MODIFIED 0x02u
#define FLAG_RESET 0x04u
#define FLAG_SET 0x08u
#define FLAG_UNDEFINED 0x10u
#define FLAG_RESTORED 0x20u

/* Instruction sets (high 16 bits of category). */
#define SET_GENERAL 0x10000u
#define SET_FPU 0x20000u
#define SET_MMX 0x40000u
#define SET_SSE 0x80000u
#define SET_SSE2 0x100000u
#define SET_SSE3 0x200000u
#define SET_SSSE3 0x400000u
#define SET_SSE41 0x800000u
#define SET_SSE42 0x1000000u
#define SET_SYSTEM 0x2000000u
#define SET_VM 0x4000000u
#define SET_UNDOCUMENTED 0x8000000u
#define SET_AMD 0x10000000u

/* Kinds (low 16 bits of category). */
#define KIND_DATA_TRANSFER 0x1u
#define KIND_ARITHMETIC 0x2u
#define KIND_LOGICAL 0x3u
#define KIND_SHIFT_ROTATE 0x4u
#define KIND_BIT_BYTE 0x5u
#define KIND_CONTROL_TRANSFER 0x6u
#define KIND_STRING 0x7u
#define KIND_IO 0x8u
#define KIND_FLAG_CONTROL 0xAu
#define KIND_SEGMENT_REGISTER 0xBu
#define KIND_MISC 0xCu
#define KIND_COMPARISON 0xDu
#define KIND_FPU_LOGARITHMIC 0xEu
#define KIND_FPU_TRIGONOMETRIC 0xFu
#define KIND_FPU_LEGACY 0x10u
#define KIND_FPU_LOAD_CONSTANT 0x11u
#define KIND_FPU_CONTROL 0x12u
#define KIND_STATE_MANAGEMENT 0x13u
#define KIND_CONVERSION 0x14u
#define KIND_SHUFFLE_UNPACK 0x15u
#define KIND_SIMD128_INTEGER 0x17u
#define KIND_SIMD_INTEGER 0x18u
#define KIND_CACHEABILITY 0x19u
#define KIND_SPECIAL_LOAD 0x1Bu
#define KIND_PACKED_ADDSUB 0x1Cu
#define KIND_HORIZONTAL_ADDSUB 0x1Du
#define KIND_SYNCHRONIZATION 0x1Eu
#define KIND_PACKED_SIGN 0x20u
#define KIND_BLEND 0x21u
#define KIND_PACKED_TEST 0x22u
#define KIND_PACKED_MINMAX 0x23u
#define KIND_HORIZONTAL_SEARCH 0x24u
#define KIND_PACKED_QWORD_EQUALITY 0x25u
#define KIND_STREAMING_LOAD 0x26u
#define KIND_INSERT_EXTRACT 0x27u
#define KIND_DOT_PRODUCT 0x28u
#define KIND_SAD 0x29u
#define KIND_STRING_TEXT 0x2Au
#define KIND_ROUNDING 0x2Bu

/* The layout is a binary contract: check it at compile time. */
#ifdef __cplusplus
#define VORLANE_STATIC_ASSERT static_assert
#else
#define VORLANE_STATIC_ASSERT _Static_assert
#endif
#include <stddef.h>
VORLANE_STATIC_ASSERT(sizeof(FlagEffects) == 12, "FlagEffects size");
VORLANE_STATIC_ASSERT(sizeof(InstructionInfo) == 60, "InstructionInfo size");
VORLANE_STATIC_ASSERT(offsetof(InstructionInfo, category) == 0, "category");
VORLANE_STATIC_ASSERT(offsetof(InstructionInfo, opcode) == 4, "opcode");
VORLANE_STATIC_ASSERT(offsetof(InstructionInfo, mnemonic) == 8, "mnemonic");
VORLANE_STATIC_ASSERT(offsetof(InstructionInfo, branch_kind) == 24, "branch_kind");
VORLANE_STATIC_ASSERT(offsetof(InstructionInfo, flags) == 28, "flags");
VORLANE_STATIC_ASSERT(offsetof(InstructionInfo, target_address) == 40, "target_address");
VORLANE_STATIC_ASSERT(offsetof(InstructionInfo, immediate) == 48, "immediate");
VORLANE_STATIC_ASSERT(offsetof(InstructionInfo, implicit_regs) == 56, "implicit_regs");
VORLANE_STATIC_ASSERT(sizeof(OperandRecord) == 68, "OperandRecord size");
VORLANE_STATIC_ASSERT(offsetof(OperandRecord, kind) == 32, "kind");
VORLANE_STATIC_ASSERT(offsetof(OperandRecord, size) == 36, "size");
VORLANE_STATIC_ASSERT(offsetof(OperandRecord, access) == 40, "access");
VORLANE_STATIC_ASSERT(offsetof(OperandRecord, memory) == 44, "memory");
VORLANE_STATIC_ASSERT(offsetof(OperandRecord, memory.index) == 48, "index");
VORLANE_STATIC_ASSERT(offsetof(OperandRecord, memory.scale) == 52, "scale");
VORLANE_STATIC_ASSERT(offsetof(OperandRecord, memory.displacement) == 56, "displacement");
VORLANE_STATIC_ASSERT(offsetof(OperandRecord, segment) == 64, "segment");
VORLANE_STATIC_ASSERT(sizeof(PrefixRecord) == 24, "PrefixRecord size");
VORLANE_STATIC_ASSERT(offsetof(PrefixRecord, reserved) == 4, "reserved");
VORLANE_STATIC_ASSERT(offsetof(PrefixRecord, lock) == 8, "lock");
VORLANE_STATIC_ASSERT(offsetof(PrefixRecord, ds) == 18, "ds");
VORLANE_STATIC_ASSERT(offsetof(PrefixRecord, rex_state) == 23, "rex_state");
VORLANE_STATIC_ASSERT(sizeof(InstructionRecord) == 380, "InstructionRecord size");
VORLANE_STATIC_ASSERT(offsetof(InstructionRecord, virtual_address) == 8, "virtual_address");
VORLANE_STATIC_ASSERT(offsetof(InstructionRecord, byte_limit) == 16, "byte_limit");
VORLANE_STATIC_ASSERT(offsetof(InstructionRecord, text) == 20, "text");
VORLANE_STATIC_ASSERT(offsetof(InstructionRecord, architecture) == 84, "architecture");
VORLANE_STATIC_ASSERT(offsetof(InstructionRecord, options) == 88, "options");
VORLANE_STATIC_ASSERT(offsetof(InstructionRecord, instruction) == 92, "instruction");
VORLANE_STATIC_ASSERT(offsetof(InstructionRecord, operand1) == 152, "operand1");
VORLANE_STATIC_ASSERT(offsetof(InstructionRecord, operand2) == 220, "operand2");
VORLANE_STATIC_ASSERT(offsetof(InstructionRecord, operand3) == 288, "operand3");
VORLANE_STATIC_ASSERT(offsetof(InstructionRecord, prefixes) == 356, "prefixes");

/* ---- The second interface ------------------------------------------------------------------
 *
 * vorlane_decode fills a vorlane_instruction from the bytes: what the instruction is, without
 * any text; vorlane_format writes its text in a syntax. The structures have a fixed layout
 * with natural alignment, checked below. The caller sets vorlane_instruction.size to
 * sizeof(vorlane_instruction) of the header it was built with: a later version of the library
 * fills only what such a caller knows, and fields added later go at the end.
 *
 * Numbers that name something (mnemonic, register, ISA extension) are ids of this version of
 * the library; vorlane_mnemonic_name, vorlane_register_name and vorlane_isa_name give their
 * names. */

/* Results of vorlane_decode (also vorlane_instruction.status). */
#define VORLANE_STATUS_OK 0
#define VORLANE_STATUS_INVALID 1      /* no instruction has these bytes */
#define VORLANE_STATUS_NEED_MORE 2    /* the bytes end inside the instruction: see needed */
#define VORLANE_STATUS_TOO_LONG 3     /* the encoding runs past 15 bytes */
#define VORLANE_STATUS_BAD_ARGUMENT 4 /* a null pointer, an unknown mode or a size too small */

/* Processor modes of vorlane_decode. */
#define VORLANE_MODE_16 16u
#define VORLANE_MODE_32 32u
#define VORLANE_MODE_64 64u

/* Register ids: class << 8 | number within the class; 0 is no register. */
#define VORLANE_REGISTER(regclass, number) ((uint16_t)(((regclass) << 8) | (number)))
#define VORLANE_REGCLASS_NONE 0u
#define VORLANE_REGCLASS_GPR8 1u      /* al cl dl bl spl bpl sil dil r8L-r15L */
#define VORLANE_REGCLASS_GPR8_HIGH 2u /* ah ch dh bh: numbers 4-7 */
#define VORLANE_REGCLASS_GPR16 3u
#define VORLANE_REGCLASS_GPR32 4u
#define VORLANE_REGCLASS_GPR64 5u
#define VORLANE_REGCLASS_SEGMENT 6u /* es cs ss ds fs gs */
#define VORLANE_REGCLASS_X87 7u     /* st(0)-st(7) */
#define VORLANE_REGCLASS_MMX 8u
#define VORLANE_REGCLASS_XMM 9u
#define VORLANE_REGCLASS_YMM 10u
#define VORLANE_REGCLASS_ZMM 11u
#define VORLANE_REGCLASS_MASK 12u /* k0-k7 */
#define VORLANE_REGCLASS_CONTROL 13u
#define VORLANE_REGCLASS_DEBUG 14u
#define VORLANE_REGCLASS_TEST 15u
#define VORLANE_REGCLASS_TILE 16u
#define VORLANE_REGCLASS_BOUND 17u
#define VORLANE_REGCLASS_IP 18u           /* 0: the instruction pointer */
#define VORLANE_REGCLASS_FLAGS 19u        /* 0: the flags register */
#define VORLANE_REGCLASS_SYSTEM_TABLE 20u /* 0 gdtr, 1 idtr, 2 ldtr, 3 tr */
#define VORLANE_REGCLASS_MXCSR 21u        /* 0: the SIMD control and status register */
#define VORLANE_REGCLASS_X87_STATUS 22u   /* 0: the x87 status word */
#define VORLANE_REGCLASS_SIMD_STATE 23u   /* 0: the x87, MMX and XMM state of fxsave */

/* Operand kinds. */
#define VORLANE_OPERAND_NONE 0u
#define VORLANE_OPERAND_REGISTER 1u
#define VORLANE_OPERAND_MEMORY 2u
#define VORLANE_OPERAND_IMMEDIATE 3u
#define VORLANE_OPERAND_RELATIVE 4u     /* a branch distance; the target is in `target` */
#define VORLANE_OPERAND_FAR_POINTER 5u  /* selector:offset in `selector` and `immediate` */
#define VORLANE_OPERAND_REGISTER_SET 6u /* general registers of reg's class: bit n of
                                           `immediate` for register n (pusha: 0xFF) */

/* Operand access bits and roles. */
#define VORLANE_ACCESS_READ 1u
#define VORLANE_ACCESS_WRITE 2u
#define VORLANE_ROLE_EXPLICIT 0u /* shown in the text */
#define VORLANE_ROLE_IMPLICIT 1u /* part of the instruction, not shown (the stack slot of push) */

/* Encodings and opcode maps. */
#define VORLANE_ENCODING_LEGACY 0u
#define VORLANE_ENCODING_VEX 1u
#define VORLANE_ENCODING_EVEX 2u
#define VORLANE_ENCODING_XOP 3u
#define VORLANE_MAP_ONE_BYTE 0u
#define VORLANE_MAP_0F 1u
#define VORLANE_MAP_0F38 2u
#define VORLANE_MAP_0F3A 3u
#define VORLANE_MAP_5 4u
#define VORLANE_MAP_6 5u
#define VORLANE_MAP_XOP8 6u
#define VORLANE_MAP_XOP9 7u
#define VORLANE_MAP_XOPA 8u

/* What became of a prefix byte. */
#define VORLANE_PREFIX_USED 0u       /* it changed the instruction (a size, a segment, lock, rep) */
#define VORLANE_PREFIX_MANDATORY 1u  /* it selected the instruction (66/F2/F3 of a SIMD form) */
#define VORLANE_PREFIX_IGNORED 2u    /* no effect on this instruction */
#define VORLANE_PREFIX_SUPERSEDED 3u /* a later prefix of its group took its place */

/* Rounding of an EVEX instruction. */
#define VORLANE_ROUNDING_NONE 0u
#define VORLANE_ROUNDING_RN_SAE 1u
#define VORLANE_ROUNDING_RD_SAE 2u
#define VORLANE_ROUNDING_RU_SAE 3u
#define VORLANE_ROUNDING_RZ_SAE 4u
#define VORLANE_ROUNDING_SAE 5u

/* The size vorlane_format's buffer needs for any instruction, its terminating zero included. */
#define VORLANE_MAX_TEXT 320u

#define VORLANE_MAX_OPERANDS 5
#define VORLANE_MAX_PREFIXES 15

typedef struct vorlane_memory {
    uint16_t segment;           /* register id of the segment used (override or default) */
    uint16_t base;              /* register id, 0 for none (the instruction pointer when RIP-relative) */
    uint16_t index;             /* register id, 0 for none */
    uint8_t scale;              /* 1, 2, 4 or 8 with an index, else 0 */
    uint8_t displacement_size;  /* bytes of the encoded displacement */
    uint8_t rip_relative;       /* 1 when the address is relative to the next instruction */
    uint8_t segment_overridden; /* 1 when a prefix chose the segment */
    uint8_t reserved[6];
    int64_t displacement; /* sign-extended */
    uint64_t address;     /* the absolute address reached when it is known from the instruction
                             alone (RIP-relative, or neither base nor index), else 0 */
} vorlane_memory;

typedef struct vorlane_operand {
    uint8_t kind;           /* VORLANE_OPERAND_* */
    uint8_t access;         /* VORLANE_ACCESS_* bits */
    uint8_t role;           /* VORLANE_ROLE_* */
    uint8_t immediate_size; /* bytes of an encoded immediate or branch distance */
    uint16_t size;          /* bits of the operand */
    uint16_t element_size;  /* bits of one element of a vector or broadcast operand, 0: whole */
    uint16_t reg;           /* register id of a register operand (the low one of a pair) */
    uint16_t reg_high;      /* the high register of a pair (edx of edx:eax), else 0 */
    uint16_t selector;      /* the selector of a far pointer */
    uint8_t immediate_signed; /* 1 when the processor sign-extends the immediate */
    uint8_t cut;              /* NEED_MORE, TOO_LONG: 1 when the operand's bytes lie past the
                                 limit (its kind, size and access are known, its value not) */
    uint64_t immediate;       /* as encoded, zero-extended (a far pointer's offset) */
    int64_t immediate_value;  /* the value the instruction uses: sign-extended when the
                                 processor extends it, else as encoded */
    vorlane_memory memory;    /* a memory operand's address */
} vorlane_operand;

typedef struct vorlane_prefix {
    uint8_t byte; /* 66, F2, F3, F0, a segment override, 67 or a REX byte */
    uint8_t fate; /* VORLANE_PREFIX_* */
} vorlane_prefix;

typedef struct vorlane_decorations {
    uint16_t mask;         /* register id of the write mask k1-k7, 0 for none */
    uint8_t zeroing;       /* 1: {z} */
    uint8_t broadcast;     /* the N of {1toN}, 0 for none */
    uint8_t rounding;      /* VORLANE_ROUNDING_* */
    uint8_t vector_length; /* 0 none, 1 128 bits, 2 256 bits, 3 512 bits */
    uint8_t reserved[2];
} vorlane_decorations;

typedef struct vorlane_instruction {
    uint32_t size;    /* caller: sizeof(vorlane_instruction) */
    uint32_t status;  /* VORLANE_STATUS_*, as vorlane_decode returns it */
    uint64_t address; /* virtual address of the first byte */
    uint64_t target;  /* absolute target of a relative branch, else 0 */
    uint16_t mnemonic;
    uint16_t isa;        /* ISA extension id */
    uint32_t category;   /* SET_* | KIND_* of the first interface */
    uint32_t attributes; /* details of the encoding row, for vorlane_format */
    int32_t branch_kind; /* 0 or a BRANCH_* value, negated for the opposite condition */
    uint8_t flags[12];   /* FLAG_* effect per flag, indexed by EFLAG_*; byte 11 is 0 */
    uint16_t implicit_registers; /* general registers used implicitly: bit n, register n */
    uint8_t length;  /* bytes of the instruction; NEED_MORE: the bytes there were */
    uint8_t needed;  /* NEED_MORE: bytes the whole instruction needs, 0 when not known */
    uint8_t encoding; /* VORLANE_ENCODING_* */
    uint8_t map;      /* VORLANE_MAP_* of the opcode byte */
    uint8_t opcode;
    uint8_t modrm;
    uint8_t sib;
    uint8_t has_modrm;
    uint8_t has_sib;
    uint8_t mode;          /* 16, 32 or 64 */
    uint8_t operand_size;  /* effective operand size in bits */
    uint8_t address_size;  /* effective address size in bits */
    uint8_t operand_count; /* operands in use, explicit and implicit */
    uint8_t prefix_count;  /* legacy prefixes and REX bytes, in the order they came */
    uint8_t rex;           /* the REX byte that counts, 0 for none */
    uint8_t modrm_cut;     /* NEED_MORE: 1 when the opcode is known and its ModRM byte lies
                              past the limit */
    uint8_t reserved[2];
    vorlane_prefix prefixes[VORLANE_MAX_PREFIXES];
    uint8_t reserved2[2];
    vorlane_decorations decorations;
    vorlane_operand operands[VORLANE_MAX_OPERANDS]; /* in the order of the Intel text */
} vorlane_instruction;

/* Decodes one instruction from the `size` bytes at `code` (at most 15 are read), in `mode`
 * (VORLANE_MODE_*), the first byte at virtual address `address`. out->size must be set
 * first. Returns a VORLANE_STATUS_* value, also stored in out->status. */
VORLANE_API int32_t vorlane_decode(const void* code, size_t size, uint64_t address, uint32_t mode,
                                   vorlane_instruction* out);

/* Writes the text of a decoded instruction with its terminating zero into `buffer`, in the
 * syntax and with the options of the first interface's options word (SYNTAX_* | OPTION_*).
 * The text is never cut: when it does not fit `size` nothing is written but an empty text
 * (size > 0). A buffer of VORLANE_MAX_TEXT bytes always suffices. Returns the text's length. */
VORLANE_API size_t vorlane_format(const vorlane_instruction* instruction, uint32_t options,
                                  char* buffer, size_t size);

/* Names of the ids, "" for an id that names nothing. The register names are the MASM
 * syntax's. */
VORLANE_API const char* vorlane_mnemonic_name(uint32_t mnemonic);
VORLANE_API const char* vorlane_register_name(uint32_t reg);
VORLANE_API const char* vorlane_isa_name(uint32_t isa);
/* The x86-64 micro-architecture level (psABI) that includes an ISA extension: 1 to 4 for
 * x86-64-v1 (the baseline) to x86-64-v4; 0 for an extension outside the levels (VMX, SVM,
 * 3DNow!, ...) and for an id that names nothing. lahf and sahf are 8086 instructions, which
 * 64-bit mode has only from x86-64-v2 on. */
VORLANE_API uint32_t vorlane_isa_level(uint32_t isa);
/* Ids run from 1 to the count less one. */
VORLANE_API uint32_t vorlane_mnemonic_count(void);
VORLANE_API uint32_t vorlane_isa_count(void);

VORLANE_STATIC_ASSERT(sizeof(vorlane_memory) == 32, "vorlane_memory size");
VORLANE_STATIC_ASSERT(offsetof(vorlane_memory, scale) == 6, "scale");
VORLANE_STATIC_ASSERT(offsetof(vorlane_memory, displacement) == 16, "displacement");
VORLANE_STATIC_ASSERT(offsetof(vorlane_memory, address) == 24, "address");
VORLANE_STATIC_ASSERT(sizeof(vorlane_operand) == 64, "vorlane_operand size");
VORLANE_STATIC_ASSERT(offsetof(vorlane_operand, size) == 4, "size");
VORLANE_STATIC_ASSERT(offsetof(vorlane_operand, reg) == 8, "reg");
VORLANE_STATIC_ASSERT(offsetof(vorlane_operand, selector) == 12, "selector");
VORLANE_STATIC_ASSERT(offsetof(vorlane_operand, immediate) == 16, "immediate");
VORLANE_STATIC_ASSERT(offsetof(vorlane_operand, immediate_value) == 24, "immediate_value");
VORLANE_STATIC_ASSERT(offsetof(vorlane_operand, memory) == 32, "memory");
VORLANE_STATIC_ASSERT(sizeof(vorlane_prefix) == 2, "vorlane_prefix size");
VORLANE_STATIC_ASSERT(sizeof(vorlane_decorations) == 8, "vorlane_decorations size");
VORLANE_STATIC_ASSERT(offsetof(vorlane_instruction, status) == 4, "status");
VORLANE_STATIC_ASSERT(offsetof(vorlane_instruction, address) == 8, "address");
VORLANE_STATIC_ASSERT(offsetof(vorlane_instruction, target) == 16, "target");
VORLANE_STATIC_ASSERT(offsetof(vorlane_instruction, mnemonic) == 24, "mnemonic");
VORLANE_STATIC_ASSERT(offsetof(vorlane_instruction, category) == 28, "category");
VORLANE_STATIC_ASSERT(offsetof(vorlane_instruction, branch_kind) == 36, "branch_kind");
VORLANE_STATIC_ASSERT(offsetof(vorlane_instruction, flags) == 40, "flags");
VORLANE_STATIC_ASSERT(offsetof(vorlane_instruction, implicit_registers) == 52, "implicit");
VORLANE_STATIC_ASSERT(offsetof(vorlane_instruction, length) == 54, "length");
VORLANE_STATIC_ASSERT(offsetof(vorlane_instruction, mode) == 63, "mode");
VORLANE_STATIC_ASSERT(offsetof(vorlane_instruction, rex) == 68, "rex");
VORLANE_STATIC_ASSERT(offsetof(vorlane_instruction, prefixes) == 72, "prefixes");
VORLANE_STATIC_ASSERT(offsetof(vorlane_instruction, decorations) == 104, "decorations");
VORLANE_STATIC_ASSERT(offsetof(vorlane_instruction, operands) == 112, "operands");
VORLANE_STATIC_ASSERT(sizeof(vorlane_instruction) == 432, "vorlane_instruction size");
#undef VORLANE_STATIC_ASSERT

#ifdef __cplusplus
}
#endif

#endif /* VORLANE_H */
