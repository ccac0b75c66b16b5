/* A C11 program that includes the public header and decodes through the shared library, by
 * both interfaces. */
#include <stdio.h>
#include <string.h>

#include "vorlane.h"

static int failures = 0;

static void check(int condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "c_abi_test: %s\n", what);
        ++failures;
    }
}

static void first_interface(void) {
    static const unsigned char code[] = {0x0F, 0x04};
    InstructionRecord record;
    memset(&record, 0xA5, sizeof record);
    record.code_address = (uint64_t)(uintptr_t)code;
    record.virtual_address = 0x401000;
    record.byte_limit = (int32_t)sizeof code;
    record.architecture = ARCH_32;
    record.options = SYNTAX_MASM;
    int32_t length = decode_instruction(&record);
    if (length != -1 || strcmp(record.text, "??? ") != 0 || record.instruction.opcode != 0x0F04) {
        fprintf(stderr, "unexpected decode: %d \"%s\" %x\n", (int)length, record.text,
                (unsigned)record.instruction.opcode);
        ++failures;
    }
}

/* addps xmm0, xmm1: status, ids and their names, the text, then a cut-off, a run of prefixes
 * past 15 bytes and a caller's size that is too small. */
static void second_interface(void) {
    static const unsigned char addps[] = {0x0F, 0x58, 0xC1};
    vorlane_instruction insn;
    memset(&insn, 0xA5, sizeof insn);
    insn.size = sizeof insn;
    int32_t status = vorlane_decode(addps, sizeof addps, 0x401000, VORLANE_MODE_32, &insn);
    check(status == VORLANE_STATUS_OK && insn.status == VORLANE_STATUS_OK, "addps: status");
    check(insn.length == 3 && insn.map == VORLANE_MAP_0F && insn.opcode == 0x58, "addps: opcode");
    check(insn.size == sizeof insn, "addps: the size field is the caller's");
    check(strcmp(vorlane_mnemonic_name(insn.mnemonic), "addps") == 0, "addps: mnemonic name");
    check(vorlane_isa_name(insn.isa)[0] != '\0', "addps: ISA extension name");
    check(vorlane_isa_level(insn.isa) == 1, "addps: SSE, of the x86-64 baseline");
    check(insn.operands[0].kind == VORLANE_OPERAND_REGISTER &&
              insn.operands[0].reg == VORLANE_REGISTER(VORLANE_REGCLASS_XMM, 0) &&
              insn.operands[1].reg == VORLANE_REGISTER(VORLANE_REGCLASS_XMM, 1),
          "addps: operands");
    check(strcmp(vorlane_register_name(insn.operands[1].reg), "xmm1") == 0, "xmm1: its name");
    char text[VORLANE_MAX_TEXT];
    size_t length = vorlane_format(&insn, SYNTAX_MASM, text, sizeof text);
    check(length == strlen(text) && strcmp(text, "addps xmm0 , xmm1") == 0, "addps: MASM text");
    length = vorlane_format(&insn, SYNTAX_ATT, text, sizeof text);
    check(strcmp(text, "addps %xmm1 , %xmm0") == 0, "addps: AT&T text");
    char small[8];
    check(vorlane_format(&insn, SYNTAX_MASM, small, sizeof small) == 17 && small[0] == '\0',
          "a text that does not fit is not cut but left out");

    check(vorlane_decode(addps, 2, 0x401000, VORLANE_MODE_32, &insn) ==
              VORLANE_STATUS_NEED_MORE,
          "addps without its ModRM byte: needs more");
    unsigned char prefixes[16];
    memset(prefixes, 0x66, sizeof prefixes);
    check(vorlane_decode(prefixes, sizeof prefixes, 0, VORLANE_MODE_64, &insn) ==
              VORLANE_STATUS_TOO_LONG,
          "sixteen prefixes: too long");
    insn.size = 8;
    check(vorlane_decode(addps, sizeof addps, 0, VORLANE_MODE_32, &insn) ==
              VORLANE_STATUS_BAD_ARGUMENT,
          "a size field too small: refused");
    check(strcmp(vorlane_mnemonic_name(0xFFFF), "") == 0 &&
              strcmp(vorlane_register_name(0xFFFF), "") == 0 &&
              strcmp(vorlane_isa_name(0xFFFF), "") == 0 && vorlane_isa_level(0xFFFF) == 0 &&
              vorlane_isa_level(0) == 0,
          "unknown ids: empty names, no level");
}

int main(void) {
    first_interface();
    second_interface();
    return failures == 0 ? 0 : 1;
}
