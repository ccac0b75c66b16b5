/* The target of the register pane's patched conditional jump. It runs inside the host's line
 * routine, with that routine's frame and registers. marlowick_features_row_step reads the frame
 * (its layout is described there), prints a panel line and stores its length over the saved EBX,
 * and returns where the host goes on: slot 7 after a written line, with EBX = the length, or
 * slot 6, with every register and the flags as they were at the jump. ESP, EBP, ESI and EDI are
 * always as they were. */
    .text
    .globl _marlowick_features_row_hook
_marlowick_features_row_hook:
    subl $4, %esp                 /* room for the resume address */
    pushfl
    pushal                        /* EDI ESI EBP ESP EBX EDX ECX EAX, from ESP up */
    leal 16(%esp), %eax           /* the saved EBX */
    pushl %eax
    pushl %ebp                    /* the host routine's frame */
    call _marlowick_features_row_step
    addl $8, %esp
    movl %eax, 36(%esp)           /* above the 32 bytes of PUSHAD and the 4 of PUSHFD */
    popal
    popfl
    ret                           /* to the resume address, leaving ESP as at the jump */
