/* Uninitialised data that makes the host image larger than the plug-in's search window, as the
 * debugger's own image is. */
    .bss
    .balign 4096
    .globl _host_padding
_host_padding:
    .space 0x100000
