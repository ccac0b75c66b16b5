/* The target of the register pane's patched conditional jump. It runs inside the host's line
 * routine, with that routine's frame and registers, and goes on where the jump led before. */
    .text
    .globl _marlowick_features_row_hook
_marlowick_features_row_hook:
    jmp *_marlowick_features_row_resume
