@ The escape loop of two neighbouring pixels (pair_escape.hpp), for the Cortex-M7, unrolled and
@ scheduled by hand. Per iteration and pixel, the operations of render.cpp in their order:
@     a = zr*zr   t = zr*zi   b = zi*zi   s = zr+zi   t = t+t   a = a-b   zi = ci+t   zr = a+cr
@ (t+t is t*2 exactly; GCC writes it so too.) The core issues one floating-point operation a
@ cycle and, beside it, a transfer to the integer registers or a branch, but not an integer
@ operation: the 16 operations of an iteration of both pixels and the two compares that test
@ their sums take 18 cycles when every operand is ready in time. So the loop is software-
@ pipelined: an iteration's sums are moved out and tested while the next iteration's products
@ start, and its new z is written after the test of the sums before it.
@
@ Registers: r0 the PairEscape record, r1 the count at the exit, r2/r3 the left/right sums,
@ r12 the escape bound; s0/s1 cr of the left/right pixel, s2 ci, s3 zero, s4/s5 the left z, s6/s7 the
@ right z, s8-s11 the left a, t, b, s, s12-s15 the right ones. Only caller-saved registers.
@ The escape test of a sum's bits is (s << 1) > (0x41880001 << 1) - 1, as past_escape_bound.

    .syntax unified
    .thumb
    .section .text.app_pair_escape, "ax", %progbits

    .equ ESCAPE_BOUND_LOW, 0x0001     @ (0x41880001 << 1) - 1 = 0x83100001
    .equ ESCAPE_BOUND_HIGH, 0x8310

@ The start of an iteration: the products and the sum of the left z, the first right product.
.macro HEAD_LEFT
    vmul.f32    s9, s4, s5          @ left t = zr*zi
    vmul.f32    s8, s4, s4          @ left a = zr*zr
    vmul.f32    s10, s5, s5         @ left b = zi*zi
    vadd.f32    s11, s4, s5         @ left s = zr+zi
    vmul.f32    s13, s6, s7         @ right t = zr*zi
.endm

@ The right products and sum, the left doubling and difference, the right doubling.
.macro HEAD_RIGHT
    vmul.f32    s12, s6, s6         @ right a = zr*zr
    vmul.f32    s14, s7, s7         @ right b = zi*zi
    vadd.f32    s15, s6, s7         @ right s = zr+zi
    vadd.f32    s9, s9, s9          @ left t = t+t
    vsub.f32    s8, s8, s10         @ left a = a-b
    vadd.f32    s13, s13, s13       @ right t = t+t
.endm

@ The end of an iteration: the new z of both pixels, their sums moved out for the test.
.macro TAIL
    vsub.f32    s12, s12, s14       @ right a = a-b
    vadd.f32    s5, s2, s9          @ left zi = ci+t
    vmov        r2, s11             @ left sum
    vadd.f32    s4, s8, s0          @ left zr = a+cr
    vadd.f32    s7, s2, s13         @ right zi = ci+t
    vmov        r3, s15             @ right sum
    vadd.f32    s6, s12, s1         @ right zr = a+cr
.endm

@ Tests the sums of iteration k while iteration k + 1 starts; an exit leaves z as iteration
@ k + 2 produced it (what iteration k + 1 has done by then writes only the scratch registers).
.macro ROUND k
    TAIL
    cmp.w       r12, r2, lsl #1
    HEAD_LEFT
    blo         .Lout_\k
    cmp.w       r12, r3, lsl #1
    HEAD_RIGHT
    blo         .Lout_\k
.endm

.macro OUT k
.Lout_\k:
    movs        r1, #\k
    b           .Lstore
.endm

@ int32_t app_pair_escape(PairEscape* out, float cr_left, float cr_right, float ci)
    .global app_pair_escape
    .type app_pair_escape, %function
    .p2align 2
app_pair_escape:
    movw        r12, #ESCAPE_BOUND_LOW
    movt        r12, #ESCAPE_BOUND_HIGH
    @ The first iteration, from z = 0: every product, sum and difference is +0 exactly, so
    @ zi = ci + 0 and zr = 0 + cr are all it leaves, as GCC folds it in the one-pixel loop (its
    @ sum, 0, is never past the bound). Then the second iteration.
    movs        r1, #0
    vmov        s3, r1
    vadd.f32    s5, s2, s3
    vadd.f32    s4, s3, s0
    vadd.f32    s7, s2, s3
    vadd.f32    s6, s3, s1
    HEAD_LEFT
    HEAD_RIGHT
    .irp k, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39,40,41,42,43
    ROUND \k
    .endr
    @ The sums of iteration 44, then those of the z that the last iteration produced.
    TAIL
    cmp.w       r12, r2, lsl #1
    blo         .Lout_44
    cmp.w       r12, r3, lsl #1
    blo         .Lout_44
    vadd.f32    s11, s4, s5
    vadd.f32    s15, s6, s7
    vmov        r2, s11
    vmov        r3, s15
    movs        r1, #45
.Lstore:
    vstmia      r0, {s4-s7}
    strd        r2, r3, [r0, #16]
    mov         r0, r1
    bx          lr

    .irp k, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39,40,41,42,43,44
    OUT \k
    .endr
    .size app_pair_escape, . - app_pair_escape
