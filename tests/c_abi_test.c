/* A C11 program that includes the public header and decodes through the shared library. */
#include <stdio.h>
#include <string.h>

#include "vorlane.h"

/* Decodes one unsupported two-byte opcode and exits with 0 only if the result, text and opcode
   field all match. */
int main(void) {
    static const unsigned char code[] = {0x0F, 0xFF};
    InstructionRecord record;
    /* Nonzero filler: the checks below can pass only if the decoder itself writes the text and
       opcode. */
    memset(&record, 0xA5, sizeof record);
    record.code_address = (uint64_t)(uintptr_t)code;
    record.virtual_address = 0x401000;
    record.byte_limit = (int32_t)sizeof code;
    record.architecture = ARCH_32;
    record.options = SYNTAX_MASM;
    int32_t length = decode_instruction(&record);
    /* A failed decode still fills the record: bytes 0F FF give opcode 0x0FFF. */
    if (length != -1 || strcmp(record.text, "??? ") != 0 || record.instruction.opcode != 0x0FFF) {
        fprintf(stderr, "unexpected decode: %d \"%s\" %x\n", (int)length, record.text,
                (unsigned)record.instruction.opcode);
        return 1;
    }
    return 0;
}
