@ One row of the picture, two pixels at a time (escape_row.hpp), for the Cortex-M7: the escape
@ loop of a pair unrolled and scheduled by hand. Per iteration and pixel, the operations of the
@ one-pixel loop in render.cpp, in their order:
@     a = zr*zr   t = zr*zi   b = zi*zi   s = zr+zi   t = t+t   a = a-b   zi = ci+t   zr = a+cr
@ (t+t is t*2 exactly; GCC writes it so too.) The core issues one floating-point operation a
@ cycle and, beside it, a transfer to the integer registers, a multiply, halfword arithmetic or a
@ branch, but not another integer operation: the 16 operations of an iteration of both pixels
@ take 16 cycles when every operand is ready in time and the test of their sums issues beside
@ them. So the loop is software-pipelined: an iteration's sums are moved out and tested while the
@ next iteration's products start, and its new z is written after the test of the sums before it.
@
@ Registers: r0 the next pixel, r1 the next pair of columns, r2/r3 the left/right sums, r4 the
@ colours, r5 the end of the columns, r6 the k at which the loop stopped (in the loop, the test of
@ the sums, with r7), r7 a count, r8 and r11 the test of a sum past the bound and no NaN, r9 2,
@ r10 0x830FFFFF (the loop's test), r12 the escape bound; s2 ci, s3 the zi that the first
@ iteration leaves, s4/s5 the left z, s6/s7 the right z, s8-s11 the left a, t, b, s, s12-s15
@ the right ones, s16/s17 cr of the left/right pixel, s18-s21 the rest of the pair's
@ PairColumns, s22 the square of s3, s23 zero.
@ The escape test of a sum's bits is (s << 1) > (0x41880001 << 1) - 1, as past_escape_bound;
@ a sum is a NaN when (s << 1) > 0x7F800000 << 1, as sum_is_nan.

    .syntax unified
    .thumb
    .section .text.app_escape_row, "ax", %progbits

    .equ ESCAPE_BOUND_LOW, 0x0001     @ (0x41880001 << 1) - 1 = 0x83100001
    .equ ESCAPE_BOUND_HIGH, 0x8310
    .equ NAN_ABOVE, 0xFF000000        @ 0x7F800000 << 1
    @ (s << 1) - (0x41880001 << 1) is at most 0x7BEFFFFE just when s is past the bound and no NaN.
    .equ MINUS_BOUND_LOW, 0xFFFE      @ -(0x41880001 << 1) = 0x7CEFFFFE
    .equ MINUS_BOUND_HIGH, 0x7CEF
    .equ PAST_RANGE_LOW, 0xFFFE       @ 0xFF000000 - (0x41880001 << 1) = 0x7BEFFFFE
    .equ PAST_RANGE_HIGH, 0x7BEF
    .equ SUPERSET_LOW, 0xFFFF         @ 0x830FFFFF: the loop's test, (u >> 16) > 0x830F
    .equ SUPERSET_HIGH, 0x830F
    .equ ITERATION_CAP, 46
    .equ LAST_TEST, 45
    .equ PAIRS_BYTES, 160 * 24        @ FRAME_COLUMNS / 2 PairColumns

@ The end of an iteration: the new z of both pixels, their sums moved out for the test.
.macro TAIL
    vsub.f32    s12, s12, s14       @ right a = a-b
    vadd.f32    s5, s2, s9          @ left zi = ci+t
    vmov        r2, s11             @ left sum
    vadd.f32    s4, s8, s16         @ left zr = a+cr
    vadd.f32    s7, s2, s13         @ right zi = ci+t
    vmov        r3, s15             @ right sum
    vadd.f32    s6, s12, s17        @ right zr = a+cr
.endm

@ Iteration k + 1 up to the right doubling, and beside it the test of the sums of iteration k:
@ out to .Lout with r6 = k when either may be past the bound, z as iteration k + 2 produced it
@ (what iteration k + 1 has done by then writes only the scratch registers). The test is of
@ operations the core issues beside floating-point ones (a multiply, halfword saturating
@ arithmetic, CBZ), where a compare would take a cycle of its own: u = s * 2 drops the sign,
@ and (u >> 16) > 0x830F, for either sum, holds for every sum past the bound and for |s| = 17.0
@ exactly besides; .Lout tells them apart.
.macro TESTS_AND_HEADS k
    vmul.f32    s9, s4, s5          @ left t = zr*zi
    vmul.f32    s8, s4, s4          @ left a = zr*zr
    mul         r6, r2, r9          @ left u = s * 2
    vmul.f32    s10, s5, s5         @ left b = zi*zi
    mul         r7, r3, r9          @ right u = s * 2
    vadd.f32    s11, s4, s5         @ left s = zr+zi
    uqsub16     r6, r6, r10         @ left: (u >> 16) - 0x830F, at least 0; the low half 0
    vmul.f32    s13, s6, s7         @ right t = zr*zi
    uqsub16     r7, r7, r10         @ right: the same
    vmul.f32    s12, s6, s6         @ right a = zr*zr
    vmul.f32    s14, s7, s7         @ right b = zi*zi
    uqadd16     r6, r6, r7          @ not 0 when either is not
    vadd.f32    s15, s6, s7         @ right s = zr+zi
    vadd.f32    s9, s9, s9          @ left t = t+t
    vsub.f32    s8, s8, s10         @ left a = a-b
    cbz         r6, .Lon_\k
    movs        r6, #\k
    b.w         .Lout
.Lon_\k:
    vadd.f32    s13, s13, s13       @ right t = t+t
.endm

.macro ROUND k
    TAIL
    TESTS_AND_HEADS \k
.endm

@ One pixel's count after the loop stopped at k (r6): out with k, or the cap for a NaN, when its
@ sum is past the bound; otherwise the cap at the end, or on alone from its z (.Lalive_lane).
.macro RESOLVE sum, lane, offset
    cmp.w       r12, \sum, lsl #1
    bhs         .Lalive_\lane
    lsls        r7, \sum, #1
    cmp         r7, #NAN_ABOVE
    ite         hi
    movhi       r7, #ITERATION_CAP
    movls       r7, r6
.Lcount_\lane:
    ldrh        r7, [r4, r7, lsl #1]
    strh        r7, [r0, #\offset]
.endm

@ A pixel that has not escaped when the loop stopped: app_count_from(zr, zi, cr, ci, k + 1)
@ (the caller-saved registers the row still needs kept around the call).
.macro ALIVE lane, zr, zi, cr
.Lalive_\lane:
    movs        r7, #ITERATION_CAP
    cmp         r6, #LAST_TEST
    beq         .Lcount_\lane
    push        {r0, r1, r2, r3, r12, lr}
    vpush       {s0-s7}
    vmov.f32    s3, s2
    vmov.f32    s2, \cr
    vmov.f32    s0, \zr
    vmov.f32    s1, \zi
    adds        r0, r6, #1
    bl          app_count_from
    mov         r7, r0
    vpop        {s0-s7}
    pop         {r0, r1, r2, r3, r12, lr}
    b           .Lcount_\lane
.endm

@ void app_escape_row(uint16_t* pixels, const float* columns, const uint16_t* colours, float ci)
    .global app_escape_row
    .type app_escape_row, %function
    .p2align 2
app_escape_row:
    push        {r3, r4, r5, r6, r7, r8, r9, r10, r11, lr}
    vpush       {s16-s23}
    mov         r4, r2
    add.w       r5, r1, #PAIRS_BYTES
    movw        r12, #ESCAPE_BOUND_LOW
    movt        r12, #ESCAPE_BOUND_HIGH
    movw        r8, #PAST_RANGE_LOW
    movt        r8, #PAST_RANGE_HIGH
    movw        r11, #MINUS_BOUND_LOW
    movt        r11, #MINUS_BOUND_HIGH
    movs        r9, #2
    movw        r10, #SUPERSET_LOW
    movt        r10, #SUPERSET_HIGH
    vmov.f32    s2, s0                @ ci, the only float argument
    @ The first iteration from z = 0 leaves zi = ci + 0 in every pixel of the row (every
    @ product, sum and difference of it is +0 exactly); the second squares it.
    movs        r7, #0
    vmov        s23, r7
    vadd.f32    s3, s2, s23
    vmul.f32    s22, s3, s3
.Lpair:
    @ cr, the first iteration's zr and its square, of both columns (PairColumns).
    vldmia      r1!, {s16-s21}
    @ The second iteration, with zr * zr of the columns and zi * zi of the row.
    vmul.f32    s9, s18, s3         @ left t = zr*zi
    vmul.f32    s13, s19, s3        @ right t = zr*zi
    vadd.f32    s11, s18, s3        @ left s = zr+zi
    vadd.f32    s15, s19, s3        @ right s = zr+zi
    vsub.f32    s8, s20, s22        @ left a = a-b
    vsub.f32    s12, s21, s22       @ right a = a-b
    vadd.f32    s9, s9, s9          @ left t = t+t
    vadd.f32    s13, s13, s13       @ right t = t+t
    vadd.f32    s4, s8, s16         @ left zr = a+cr
    vadd.f32    s6, s12, s17        @ right zr = a+cr
    vadd.f32    s5, s2, s9          @ left zi = ci+t
    vmov        r2, s11             @ left sum
    vadd.f32    s7, s2, s13         @ right zi = ci+t
    vmov        r3, s15             @ right sum
    TESTS_AND_HEADS 0
    .irp k, 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39,40,41,42,43
    ROUND \k
    .endr
    @ The sums of iteration 44, then those of the z that the last iteration produced.
    TAIL
    movs        r6, #44
    cmp.w       r12, r2, lsl #1
    blo         .Lout
    cmp.w       r12, r3, lsl #1
    blo         .Lout
    vadd.f32    s11, s4, s5
    vadd.f32    s15, s6, s7
    vmov        r2, s11
    vmov        r3, s15
    movs        r6, #LAST_TEST
    @ Neither escaped, as in most of the set: both at the cap.
    cmp.w       r12, r2, lsl #1
    blo         .Lresolve
    cmp.w       r12, r3, lsl #1
    blo         .Lresolve
    ldrh        r7, [r4, #ITERATION_CAP * 2]
    strh        r7, [r0], #2
    strh        r7, [r0], #2
    b           .Lnext
    @ Stopped at k: when both sums are past the bound and neither is a NaN, as for most pairs,
    @ both have the count k.
.Lout:
    add.w       r7, r11, r2, lsl #1   @ (s << 1) - (0x41880001 << 1): past and no NaN when at most r8
    cmp         r7, r8
    bhi         .Lresolve
    add.w       r7, r11, r3, lsl #1
    cmp         r7, r8
    bhi         .Lresolve
    ldrh        r7, [r4, r6, lsl #1]
    strh        r7, [r0], #2
    strh        r7, [r0], #2
    b           .Lnext
.Lresolve:
    RESOLVE     r2, left, 0
    RESOLVE     r3, right, 2
    adds        r0, #4
.Lnext:
    cmp         r1, r5
    bne.w       .Lpair
    vpop        {s16-s23}
    pop         {r3, r4, r5, r6, r7, r8, r9, r10, r11, pc}

    ALIVE       left, s4, s5, s16
    ALIVE       right, s6, s7, s17
    .size app_escape_row, . - app_escape_row
