// One trampoline per FFmpeg function the stand-ins call (FfmpegFunctions.h),
// under the function's own name, so the code calls FFmpeg as if linked to
// it. Each jumps through its slot; a slot starts at a stub that loads the
// libraries (sonomill_ffmpeg_load, which fills every slot or reports and
// exits) with the caller's argument registers kept, then jumps again.
#if defined(__x86_64__) && defined(__ELF__)

#define SONOMILL_FFMPEG_FUNCTION(library, name)                         \
    .text; .globl name; .hidden name; .type name, @function;            \
    name: jmp *sonomill_slot_##name(%rip); .size name, . - name;        \
    sonomill_lazy_##name: lea sonomill_slot_##name(%rip), %r11;         \
    jmp sonomill_ffmpeg_lazy;                                           \
    .data; .balign 8; .globl sonomill_slot_##name;                      \
    .hidden sonomill_slot_##name; sonomill_slot_##name:                 \
    .quad sonomill_lazy_##name;

#include "FfmpegFunctions.h"

    .text
    .type sonomill_ffmpeg_lazy, @function
sonomill_ffmpeg_lazy:
    // Entered by jump from the caller's call: keep every register that can
    // carry an argument (al counts the vector ones for variadic calls) and
    // the slot address, with the stack 16-byte aligned for the call.
    push %rdi
    push %rsi
    push %rdx
    push %rcx
    push %r8
    push %r9
    push %rax
    push %r11
    sub $136, %rsp
    movdqu %xmm0, 0(%rsp)
    movdqu %xmm1, 16(%rsp)
    movdqu %xmm2, 32(%rsp)
    movdqu %xmm3, 48(%rsp)
    movdqu %xmm4, 64(%rsp)
    movdqu %xmm5, 80(%rsp)
    movdqu %xmm6, 96(%rsp)
    movdqu %xmm7, 112(%rsp)
    call sonomill_ffmpeg_load
    movdqu 0(%rsp), %xmm0
    movdqu 16(%rsp), %xmm1
    movdqu 32(%rsp), %xmm2
    movdqu 48(%rsp), %xmm3
    movdqu 64(%rsp), %xmm4
    movdqu 80(%rsp), %xmm5
    movdqu 96(%rsp), %xmm6
    movdqu 112(%rsp), %xmm7
    add $136, %rsp
    pop %r11
    pop %rax
    pop %r9
    pop %r8
    pop %rcx
    pop %rdx
    pop %rsi
    pop %rdi
    jmp *(%r11)
    .size sonomill_ffmpeg_lazy, . - sonomill_ffmpeg_lazy

#endif

    .section .note.GNU-stack, "", @progbits
