/*
 * Provides eight-lane float and int arithmetic under a single set of function names, with the lane
 * types defined in one of two ways depending on the build. Comparisons yield m8 masks, which both
 * and either combine and select turns back into a choice between two f8 values, so kernels decide
 * per lane without branching. Everything after the two variants, from zero to flush, is written
 * once on top of those shared names, so a helper added to one variant and used there has to exist
 * in the other too. Values enter through load, splat or indices and leave through store, lane,
 * total or largest.
 */
#pragma once

// Eight floats at a time for the Live engine's kernels: one AVX register where the file
// including this is built for AVX, else a pair of 16-byte vectors (SSE2, AdvSIMD), with GCC's
// and Clang's vector types. The kernels use +, -, *, / on lanes and these helpers for the rest.
// Everything here has internal linkage, so a kernel file built with other instruction sets
// shares none of it with the rest of the program. Each lane rounds as the scalar operation
// would: the same bits on every instruction set.
#include <cstdint>

#if defined(__SSE2__)
 #include <immintrin.h>
#elif defined(__aarch64__)
 #include <arm_neon.h>
#endif

namespace
{
namespace lanes
{
// Forced inlining keeps these tiny helpers from becoming calls that pass vectors by value. The
// macro is undefined again at the end so that it does not leak into the including file.
#define LIVE_LANES_INLINE inline __attribute__ ((always_inline))

#if defined(__AVX__)
typedef float f8 __attribute__ ((vector_size (32)));
typedef int32_t m8 __attribute__ ((vector_size (32)));  // ints, and masks: -1 where true, 0 where false

// Adding a scalar to a zero vector spreads it over the lanes. Since 0 + -0.0 is +0.0, the sign of
// a negative zero is lost here.
LIVE_LANES_INLINE f8 splat (float x) noexcept          { return f8 {} + x; }
LIVE_LANES_INLINE m8 splatInt (int32_t x) noexcept     { return m8 {} + x; }
// A comparison with a NaN is false, so that lane's mask is 0; le behaves the same way.
LIVE_LANES_INLINE m8 lt (f8 a, f8 b) noexcept          { return a < b; }
LIVE_LANES_INLINE m8 le (f8 a, f8 b) noexcept          { return a <= b; }
LIVE_LANES_INLINE m8 ltInt (m8 a, m8 b) noexcept       { return a < b; }
LIVE_LANES_INLINE m8 both (m8 a, m8 b) noexcept        { return a & b; }
LIVE_LANES_INLINE m8 either (m8 a, m8 b) noexcept      { return a | b; }
LIVE_LANES_INLINE m8 addInt (m8 a, m8 b) noexcept      { return a + b; }
LIVE_LANES_INLINE m8 bits (m8 a, int32_t b) noexcept   { return a & b; }
// Turns the result of bits into a proper mask: 5 & 4 leaves 4, which becomes -1 here, so it can go
// through both and either, which work on raw bits.
LIVE_LANES_INLINE m8 nonZero (m8 a) noexcept           { return a != 0; }
LIVE_LANES_INLINE f8 select (m8 m, f8 a, f8 b) noexcept { return m ? a : b; }
// Rounds toward zero, so 2.7 gives 2 and -2.7 gives -2. The value must fit in an int32_t, as for a
// scalar cast.
LIVE_LANES_INLINE m8 truncate (f8 x) noexcept          { return __builtin_convertvector (x, m8); }
LIVE_LANES_INLINE f8 toFloat (m8 x) noexcept           { return __builtin_convertvector (x, f8); }
LIVE_LANES_INLINE int32_t lane (m8 x, int i) noexcept  { return x[i]; }
LIVE_LANES_INLINE float lane (f8 x, int i) noexcept    { return x[i]; }
// Reinterprets the bits without converting the number: 0x3f800000 becomes 1.0f, whereas toFloat
// would give about 1.07e9.
LIVE_LANES_INLINE f8 fromBits (m8 x) noexcept          { return (f8) x; }
LIVE_LANES_INLINE m8 toBits (f8 x) noexcept            { return (m8) x; }

// The lanes in reverse order.
LIVE_LANES_INLINE f8 reverse (f8 x) noexcept           { return __builtin_shufflevector (x, x, 7, 6, 5, 4, 3, 2, 1, 0); }

// rows[i] lane j becomes rows[j] lane i.
LIVE_LANES_INLINE void transpose (f8 (&r)[8]) noexcept
{
    // All of r is read into t before any of it is overwritten, so the transpose can work in place.
    f8 t[8], u[8];
    for (int i = 0; i < 8; i += 2)
    {
        // Interleaves neighbouring rows within each 128-bit half: t[0] is r0[0] r1[0] r0[1] r1[1],
        // then r0[4] r1[4] r0[5] r1[5].
        t[i] = __builtin_shufflevector (r[i], r[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[i + 1] = __builtin_shufflevector (r[i], r[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int i = 0; i < 8; i += 4)
    {
        // Joins pairs into fours: u[0] now holds lane 0 of rows 0 to 3 in its low half and lane 4
        // of the same rows in its high half.
        u[i] = __builtin_shufflevector (t[i], t[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 1] = __builtin_shufflevector (t[i], t[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[i + 2] = __builtin_shufflevector (t[i + 1], t[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 3] = __builtin_shufflevector (t[i + 1], t[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int i = 0; i < 4; ++i)
    {
        // Only here do lanes cross between halves: the low halves of u[0] and u[4] make up lane 0
        // of all eight rows, the high halves lane 4.
        r[i] = __builtin_shufflevector (u[i], u[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        r[i + 4] = __builtin_shufflevector (u[i], u[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

LIVE_LANES_INLINE f8 sqrt (f8 x) noexcept
{
    // The copies only change the type for the intrinsic, not the bits. IEEE square root is
    // correctly rounded, so it matches the scalar one; a lane below zero gives NaN.
    __m256 v;
    __builtin_memcpy (&v, &x, sizeof v);
    v = _mm256_sqrt_ps (v);
    __builtin_memcpy (&x, &v, sizeof v);
    return x;
}
#else
typedef float f4 __attribute__ ((vector_size (16)));
typedef int32_t m4 __attribute__ ((vector_size (16)));

// v[0] holds lanes 0 to 3 and v[1] lanes 4 to 7, in memory order, which load, store and indices
// rely on when they copy all 32 bytes at once. A struct has no built-in arithmetic, hence the
// operators below.
struct f8 { f4 v[2]; };
struct m8 { m4 v[2]; };

LIVE_LANES_INLINE f8 operator+ (f8 a, f8 b) noexcept   { return { { a.v[0] + b.v[0], a.v[1] + b.v[1] } }; }
LIVE_LANES_INLINE f8 operator- (f8 a, f8 b) noexcept   { return { { a.v[0] - b.v[0], a.v[1] - b.v[1] } }; }
LIVE_LANES_INLINE f8 operator* (f8 a, f8 b) noexcept   { return { { a.v[0] * b.v[0], a.v[1] * b.v[1] } }; }
LIVE_LANES_INLINE f8 operator/ (f8 a, f8 b) noexcept   { return { { a.v[0] / b.v[0], a.v[1] / b.v[1] } }; }
// Flips the sign, so +0 becomes -0, which subtracting from zero would not do.
LIVE_LANES_INLINE f8 operator- (f8 a) noexcept         { return { { -a.v[0], -a.v[1] } }; }
LIVE_LANES_INLINE f8& operator+= (f8& a, f8 b) noexcept { a = a + b; return a; }

LIVE_LANES_INLINE f8 splat (float x) noexcept          { return { { f4 {} + x, f4 {} + x } }; }
LIVE_LANES_INLINE m8 splatInt (int32_t x) noexcept     { return { { m4 {} + x, m4 {} + x } }; }
LIVE_LANES_INLINE m8 lt (f8 a, f8 b) noexcept          { return { { a.v[0] < b.v[0], a.v[1] < b.v[1] } }; }
LIVE_LANES_INLINE m8 le (f8 a, f8 b) noexcept          { return { { a.v[0] <= b.v[0], a.v[1] <= b.v[1] } }; }
LIVE_LANES_INLINE m8 ltInt (m8 a, m8 b) noexcept       { return { { a.v[0] < b.v[0], a.v[1] < b.v[1] } }; }
LIVE_LANES_INLINE m8 both (m8 a, m8 b) noexcept        { return { { a.v[0] & b.v[0], a.v[1] & b.v[1] } }; }
LIVE_LANES_INLINE m8 either (m8 a, m8 b) noexcept      { return { { a.v[0] | b.v[0], a.v[1] | b.v[1] } }; }
LIVE_LANES_INLINE m8 addInt (m8 a, m8 b) noexcept      { return { { a.v[0] + b.v[0], a.v[1] + b.v[1] } }; }
LIVE_LANES_INLINE m8 bits (m8 a, int32_t b) noexcept   { return { { a.v[0] & b, a.v[1] & b } }; }
LIVE_LANES_INLINE m8 nonZero (m8 a) noexcept           { return { { a.v[0] != 0, a.v[1] != 0 } }; }
LIVE_LANES_INLINE f8 select (m8 m, f8 a, f8 b) noexcept { return { { m.v[0] ? a.v[0] : b.v[0], m.v[1] ? a.v[1] : b.v[1] } }; }
LIVE_LANES_INLINE m8 truncate (f8 x) noexcept          { return { { __builtin_convertvector (x.v[0], m4), __builtin_convertvector (x.v[1], m4) } }; }
LIVE_LANES_INLINE f8 toFloat (m8 x) noexcept           { return { { __builtin_convertvector (x.v[0], f4), __builtin_convertvector (x.v[1], f4) } }; }
// i must be 0 to 7. Lane 6 is v[1][2], as 6 >> 2 is 1 and 6 & 3 is 2.
LIVE_LANES_INLINE int32_t lane (m8 x, int i) noexcept  { return x.v[i >> 2][i & 3]; }
LIVE_LANES_INLINE float lane (f8 x, int i) noexcept    { return x.v[i >> 2][i & 3]; }
LIVE_LANES_INLINE f8 fromBits (m8 x) noexcept          { return { { (f4) x.v[0], (f4) x.v[1] } }; }
LIVE_LANES_INLINE m8 toBits (f8 x) noexcept            { return { { (m4) x.v[0], (m4) x.v[1] } }; }

LIVE_LANES_INLINE f8 reverse (f8 x) noexcept
{
    // The halves trade places as well as being reversed inside.
    return { { __builtin_shufflevector (x.v[1], x.v[1], 3, 2, 1, 0), __builtin_shufflevector (x.v[0], x.v[0], 3, 2, 1, 0) } };
}

LIVE_LANES_INLINE void transpose4 (f4& a, f4& b, f4& c, f4& d) noexcept
{
    // t0 is a0 b0 a1 b1 and t2 is c0 d0 c1 d1, so their first pairs make the new a. All four
    // inputs are read before the references are written.
    const f4 t0 = __builtin_shufflevector (a, b, 0, 4, 1, 5), t1 = __builtin_shufflevector (a, b, 2, 6, 3, 7);
    const f4 t2 = __builtin_shufflevector (c, d, 0, 4, 1, 5), t3 = __builtin_shufflevector (c, d, 2, 6, 3, 7);
    a = __builtin_shufflevector (t0, t2, 0, 1, 4, 5);
    b = __builtin_shufflevector (t0, t2, 2, 3, 6, 7);
    c = __builtin_shufflevector (t1, t3, 0, 1, 4, 5);
    d = __builtin_shufflevector (t1, t3, 2, 3, 6, 7);
}

// rows[i] lane j becomes rows[j] lane i: the four 4 x 4 blocks transposed, the two off the
// diagonal swapped.
LIVE_LANES_INLINE void transpose (f8 (&r)[8]) noexcept
{
    transpose4 (r[0].v[0], r[1].v[0], r[2].v[0], r[3].v[0]);
    transpose4 (r[0].v[1], r[1].v[1], r[2].v[1], r[3].v[1]);
    transpose4 (r[4].v[0], r[5].v[0], r[6].v[0], r[7].v[0]);
    transpose4 (r[4].v[1], r[5].v[1], r[6].v[1], r[7].v[1]);
    for (int i = 0; i < 4; ++i)
    {
        // For example, row 1 lane 6 was moved to row 2 lane 5 by its block's transpose, and this
        // swap takes it to row 6 lane 1.
        const f4 upper = r[i].v[1];
        r[i].v[1] = r[i + 4].v[0];
        r[i + 4].v[0] = upper;
    }
}

LIVE_LANES_INLINE f8 sqrt (f8 x) noexcept
{
   #if defined(__SSE2__)
    __m128 a, b;
    __builtin_memcpy (&a, &x.v[0], sizeof a);
    __builtin_memcpy (&b, &x.v[1], sizeof b);
    a = _mm_sqrt_ps (a);
    b = _mm_sqrt_ps (b);
    __builtin_memcpy (&x.v[0], &a, sizeof a);
    __builtin_memcpy (&x.v[1], &b, sizeof b);
   #elif defined(__aarch64__)
    float32x4_t a, b;
    __builtin_memcpy (&a, &x.v[0], sizeof a);
    __builtin_memcpy (&b, &x.v[1], sizeof b);
    a = vsqrtq_f32 (a);
    b = vsqrtq_f32 (b);
    __builtin_memcpy (&x.v[0], &a, sizeof a);
    __builtin_memcpy (&x.v[1], &b, sizeof b);
   #else
    for (int h = 0; h < 2; ++h)
        for (int i = 0; i < 4; ++i)
            x.v[h][i] = __builtin_sqrtf (x.v[h][i]);
   #endif
    return x;
}
#endif

LIVE_LANES_INLINE f8 zero() noexcept                     { return splat (0.0f); }
// Swaps the operands instead of negating le, which would make a NaN lane true.
LIVE_LANES_INLINE m8 gt (f8 a, f8 b) noexcept            { return lt (b, a); }
LIVE_LANES_INLINE m8 ge (f8 a, f8 b) noexcept            { return le (b, a); }

// Copying bytes means p needs no alignment, but eight floats must be readable there; store
// likewise writes all eight.
LIVE_LANES_INLINE f8 load (const float* p) noexcept
{
    f8 v;
    __builtin_memcpy (&v, p, sizeof v);
    return v;
}

LIVE_LANES_INLINE void store (float* p, f8 v) noexcept
{
    __builtin_memcpy (p, &v, sizeof v);
}

// Counts up by one per lane, so indices (8) is 8 to 15; first + 7 must not overflow.
LIVE_LANES_INLINE m8 indices (int32_t first) noexcept
{
    const int32_t i[8] = { first, first + 1, first + 2, first + 3, first + 4, first + 5, first + 6, first + 7 };
    m8 v;
    __builtin_memcpy (&v, i, sizeof v);
    return v;
}

// When either operand is NaN the comparison fails and a is returned, so operand order matters, in
// max as well.
LIVE_LANES_INLINE f8 min (f8 a, f8 b) noexcept          { return select (lt (b, a), b, a); }
LIVE_LANES_INLINE f8 max (f8 a, f8 b) noexcept          { return select (lt (a, b), b, a); }
// x is the first operand of both steps, so a NaN stays NaN. If low exceeds high, high wins.
LIVE_LANES_INLINE f8 clamp (f8 x, float low, float high) noexcept { return min (max (x, splat (low)), splat (high)); }

LIVE_LANES_INLINE f8 abs (f8 x) noexcept
{
    return fromBits (bits (toBits (x), 0x7fffffff));
}

// The magnitude of a with the sign of b.
LIVE_LANES_INLINE f8 copysign (f8 a, f8 b) noexcept
{
    // Takes the sign bit itself, so a of 2 and b of -0.0 give -2.
    return fromBits (either (bits (toBits (a), 0x7fffffff), bits (toBits (b), (int32_t) 0x80000000)));
}

// The lanes added in a fixed order.
LIVE_LANES_INLINE float total (f8 v) noexcept
{
    // Float addition depends on its order, so changing this pairing could change the result's last
    // bits.
    return ((lane (v, 0) + lane (v, 1)) + (lane (v, 2) + lane (v, 3))) + ((lane (v, 4) + lane (v, 5)) + (lane (v, 6) + lane (v, 7)));
}

// Compares signed values, not magnitudes. A NaN in lanes 1 to 7 is passed over, but one in lane 0
// stays to the end.
LIVE_LANES_INLINE float largest (f8 v) noexcept
{
    float best = lane (v, 0);
    for (int i = 1; i < 8; ++i)
        best = best < lane (v, i) ? lane (v, i) : best;
    return best;
}

// Flushes values below floor in magnitude to zero.
LIVE_LANES_INLINE f8 flush (f8 x, float floor) noexcept
{
    // The comparison is strict: with a floor of 0.5, -0.25 becomes +0 and -0.5 stays. NaN passes
    // through.
    return select (lt (abs (x), splat (floor)), zero(), x);
}

#undef LIVE_LANES_INLINE
} // namespace lanes
} // namespace
