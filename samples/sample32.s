# A small piece of ordinary 32-bit integer code, used as the sample input of scripts/run.sh.
# Build it with:  as --32 -o sample32.o sample32.s && objcopy -O binary -j .text sample32.o sample32.bin

        .intel_syntax noprefix
        .code32
        .text

# int sum_pair(int a, int b): adds the two arguments, counts a call when they differ.
sum_pair:
        push    ebp
        mov     ebp, esp
        sub     esp, 0x10
        mov     eax, [ebp+8]
        add     eax, [ebp+0xc]
        cmp     eax, [ebp+8]
        jne     1f
        call    clear_table
1:      mov     [ebp-4], eax
        leave
        ret

# void clear_table(int *table /* ebx */, int count /* ecx */): zeroes table[0..count).
clear_table:
        push    esi
        push    edi
        xor     eax, eax
        xor     esi, esi
        test    ecx, ecx
        je      3f
2:      mov     dword ptr [ebx+esi*4], 0
        inc     esi
        dec     ecx
        jnz     2b
3:      lea     edi, [ebx+esi*4+0x20]
        mov     edx, 0x12345678
        mov     byte ptr [edi-1], 0x7f
        movzx   eax, word ptr [ebx+ecx*2]
        and     eax, 0xff
        or      edx, eax
        sar     edx, 3
        imul    eax, edx, 12
        pop     edi
        pop     esi
        ret     8
