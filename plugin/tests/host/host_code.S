/* The test host's own code that the plug-in finds by signature: the debuggee read, the selection
 * check, the pane's line loop with its call to the host disassembler, the option test, the
 * register pane's line routine with its print routine, the text-drawing call and the pane's
 * creation. Every routine runs as part of the host; the plug-in patches three of its branches.
 *
 * HOST_MISSING_SLOT (default -1) names a slot whose signature this build lacks: the routine is
 * the same but one instruction has an equivalent, longer encoding. */
#ifndef HOST_MISSING_SLOT
#define HOST_MISSING_SLOT -1
#endif

    .intel_syntax noprefix

    .data
    .balign 4
    .globl _host_missing_slot
_host_missing_slot:     .long HOST_MISSING_SLOT
    .globl _host_process_handle, _host_selection_upper, _host_selection_lower
    .globl _host_selection_cursor, _host_selection_inside, _host_option, _host_pane_window
    .globl _host_paint_address, _host_paint_remaining, _host_paint_finished, _host_line_address
    .globl _host_line_size, _host_disasm_mode, _host_draw_style, _host_draw_marked
_host_process_handle:   .long 0
_host_selection_upper:  .long 0
_host_selection_lower:  .long 0
_host_selection_cursor: .long 0
_host_selection_inside: .long 0
_host_selection_past:   .long 0
_host_option:           .long 0
_host_pane_window:      .long 0
_host_paint_address:    .long 0
_host_paint_remaining:  .long 0
_host_line_address:     .long 0
_host_line_size:        .long 16
_host_disasm_mode:      .long 4
_host_draw_style:       .long 0
_host_draw_marked:      .long 0
_host_paint_finished:   .byte 0
    .balign 4
    .globl _host_line_code, _host_line_result
_host_line_code:        .space 16
_host_line_result:      .space 1024

    .text
    .globl _host_code_begin, _host_code_end
_host_code_begin:

/* int host_read_code(uint8_t* buffer, uint32_t address, uint32_t size): reads debuggee memory
 * through the process handle; nonzero on success. (slot 0) */
    .globl _host_read_code
_host_read_code:
    push ebp
    mov ebp, esp
    push esi
    push edi
    mov esi, [ebp + 12]
    mov edi, [ebp + 16]
    .globl _host_site_process_handle
_host_site_process_handle:
    push 0
    push edi
    mov ecx, [ebp + 8]
    mov eax, [_host_process_handle]
    push ecx
    push esi
    push eax
    call _ReadProcessMemory@20
    pop edi
    pop esi
    pop ebp
    ret

/* void host_check_selection(void): whether the cursor lies inside [lower, upper), and for a
 * cursor at or past the upper bound whether the selection is empty. (slots 1, 2) */
    .globl _host_check_selection
_host_check_selection:
    mov edx, [_host_selection_upper]
    cmp edx, [_host_selection_cursor]
    .byte 0x0F, 0x87
    .long 1f - (. + 4)                  /* ja: the cursor lies below the upper bound */
#if HOST_MISSING_SLOT == 1 || HOST_MISSING_SLOT == 2
    .byte 0x68
    .long 1                             /* push 1, as a 32-bit immediate */
#else
    push 1
#endif
    mov ecx, [_host_selection_lower]
    pop eax
    cmp ecx, edx
    jne 2f
    xor eax, eax
2:
    mov [_host_selection_past], eax
    xor eax, eax
    jmp 3f
1:
    mov ecx, [_host_selection_lower]
    xor eax, eax
    cmp ecx, [_host_selection_cursor]
    ja 3f
    inc eax
3:
    mov [_host_selection_inside], eax
    ret

/* void host_paint_lines(uint32_t address, int count): disassembles `count` pane lines from
 * `address`, one host_store_line call per line. (slot 3) */
    .globl _host_paint_lines
_host_paint_lines:
    push ebp
    mov ebp, esp
    mov eax, [ebp + 8]
    mov [_host_paint_address], eax
    mov eax, [ebp + 12]
    mov [_host_paint_remaining], eax
    mov byte ptr [_host_paint_finished], 0
paint_next:
    cmp dword ptr [_host_paint_remaining], 0
    je paint_done
    dec dword ptr [_host_paint_remaining]
    push 16
    push dword ptr [_host_paint_address]
    push offset _host_line_code
    call _host_read_code
    add esp, 12
    mov eax, [_host_paint_address]
    mov [_host_line_address], eax
    push 0                                  /* thread */
    push dword ptr [_host_disasm_mode]
    push offset _host_line_result
    push 0                                  /* passed through */
    push dword ptr [_host_paint_address]
    push dword ptr [_host_line_size]
    push offset _host_line_code
    .globl _host_site_disasm_call
_host_site_disasm_call:
    call _Disasm
#if HOST_MISSING_SLOT == 3
    .byte 0x81, 0xC4
    .long 0x1C                              /* add esp, 0x1C with a 32-bit immediate */
#else
    add esp, 0x1C
#endif
    add [_host_paint_address], eax
    .byte 0xE9
    .long paint_store - (. + 4)
paint_done:
    mov byte ptr [_host_paint_finished], 1
    pop ebp
    ret
paint_store:
    push eax
    push dword ptr [_host_line_address]
    call _host_store_line
    add esp, 8
    jmp paint_next

/* uint32_t host_option_flags(int by_value): 1 when the host option is set; with by_value,
 * the option itself. (slot 4) */
    .globl _host_option_flags
_host_option_flags:
    cmp dword ptr [esp + 4], 0
    jne option_value
    .globl _host_site_option
_host_site_option:
    cmp dword ptr [_host_option], 0
    .byte 0x74, 0x19                        /* je option_clear */
    .byte 0xEB, 0x12                        /* jmp option_set */
option_value:
    mov edx, [_host_option]
    mov eax, edx
    ret
    .org _host_site_option + 29, 0xCC
option_set:
    xor eax, eax
    inc eax
    ret
    int3
option_clear:
    xor eax, eax
    ret

/* uint32_t host_register_line(char* text, uint32_t* attribute, int line): the register pane's
 * line routine, for lines 0 to 60. Lines below 40 have a text of the host's own, dimmed
 * (attribute 2) from line 25 and marked (attribute 3) from line 32. The conditional jump is
 * taken for lines 40 and above, which get a spare text at attribute 4 unless something writes
 * them before the jump's target. The frame is what the features hook works with: [ebp-4] the
 * line number, [ebp+8] the text buffer, [ebp+12] the attribute word, EBX the text length; ESI
 * and EDI hold the attribute and text pointers across the jump. (slots 5, 6, 7) */
    .globl _host_register_line
_host_register_line:
    push ebp
    mov ebp, esp
    sub esp, 4
    push ebx
    push esi
    push edi
    mov eax, [ebp + 16]
    mov [ebp - 4], eax
    mov esi, [ebp + 12]
    mov dword ptr [esi], 0
    mov edi, [ebp + 8]
    mov byte ptr [edi], 0
    xor ebx, ebx
    cmp dword ptr [ebp - 4], 40
    setge al
    test al, al
    .globl _host_site_features_jump
_host_site_features_jump:
    .byte 0x0F, 0x85
    .long register_resume - (. + 4)         /* jnz: lines 40 and above */
    cmp dword ptr [ebp - 4], 0x19
    .byte 0x0F, 0x8C
    .long register_own - (. + 4)            /* jl: lines below 25 */
    mov dword ptr [esi], 2
register_own:
    push dword ptr [ebp - 4]
    push offset register_format
    push edi
    call _host_print
    add esp, 12
    mov ebx, eax
    .globl _host_site_row_unhandled
_host_site_row_unhandled:
register_resume:
    test ebx, ebx
    .byte 0x0F, 0x84
    .long register_spare - (. + 4)          /* jz: nothing written yet */
    cmp dword ptr [ebp - 4], 0x20
    jl register_length
    or dword ptr [esi], 1
    .globl _host_site_row_written
_host_site_row_written:
register_length:
    cmp ebx, 0xFF
    .byte 0x7C, 0x05                        /* jl: short enough */
    mov ebx, 0xFE
    mov byte ptr [edi + ebx], 0             /* the text ends at its length */
    mov eax, ebx
    pop edi
    pop esi
    pop ebx
    leave
    ret
register_spare:
    mov dword ptr [esi], 4
    push dword ptr [ebp - 4]
    push offset register_spare_format
    push edi
    call _host_print
    add esp, 12
    mov ebx, eax
    jmp register_length
register_format:
    .asciz "host register line %d"
register_spare_format:
    .asciz "host spare line %d"

/* int host_print(char* text, const char* format, ...): the host's formatted print; returns the
 * length. (slot 8) */
    .globl _host_print
_host_print:
    push ebp
    .byte 0x8B, 0xEC                        /* mov ebp, esp */
    mov eax, [ebp + 8]
    lea ecx, [ebp + 8]
    mov byte ptr [eax], 0
    lea eax, [ebp + 16]
    push eax
    push dword ptr [ebp + 12]
    push dword ptr [ecx]
    call _host_vformat
    add esp, 12
    pop ebp
    ret

/* BOOL host_draw_line(HDC device, int x, int y, const char* text, int count): draws one pane
 * line and counts the lines drawn in the marked style. (slot 9) */
    .globl _host_draw_line
_host_draw_line:
    push ebp
    mov ebp, esp
    push esi
    mov esi, [_host_draw_style]
    push 0                                  /* spacing */
    push dword ptr [ebp + 24]
    push dword ptr [ebp + 20]
    push 0                                  /* rectangle */
    push 0                                  /* options */
    push dword ptr [ebp + 16]
    push dword ptr [ebp + 12]
    push dword ptr [ebp + 8]
    .globl _host_site_draw_call
_host_site_draw_call:
    call _ExtTextOutA@32
    and esi, 0x84
#if HOST_MISSING_SLOT == 9
    .byte 0x81, 0xFE
    .long 4                                 /* cmp esi, 4 with a 32-bit immediate */
#else
    cmp esi, 4
#endif
    jne 1f
    inc dword ptr [_host_draw_marked]
1:
    pop esi
    pop ebp
    ret

/* void host_create_pane(HINSTANCE instance, int unused, int show): creates the disassembly
 * pane and keeps its window handle. (slot 10) */
    .globl _host_create_pane
_host_create_pane:
    push ebp
    mov ebp, esp
    push dword ptr [ebp + 8]
    push offset _host_pane_window
    call _host_make_window
    add esp, 8
    mov eax, [ebp + 16]
    push eax
    push dword ptr [_host_pane_window]
    call _ShowWindow@8
    pop ebp
    ret

_host_code_end:
