// The tests' reference, frozen: trekline/core/money.hpp as the hash-based session
// chain solver had it, in namespace chain_reference; it does not follow the engine.
//
// Money arithmetic shared by the live session and the simulator.
// Plain C++: no Python here.
#pragma once

#include <cfloat>
#include <charconv>
#include <cmath>

// The rounding below needs every double operation rounded to double, as on
// x86-64 (SSE2) and ARM64; x87 excess precision would break it.
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD != 0
#error "Trekline needs double arithmetic without excess precision (FLT_EVAL_METHOD 0)"
#endif

namespace chain_reference {

// Exact fallback for magnitudes the fast path does not cover: printing with
// two fixed decimals rounds the exact binary value half to even, and parsing
// gives back the nearest double, which is how the interpreter's round(x, 2)
// is defined.
inline double round2_exact(double x) {
    char buf[400];  // 309 integer digits at most, a sign, a point, 2 decimals
    auto printed = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 2);
    double out = x;
    std::from_chars(buf, printed.ptr, out);
    return out;
}

// p rounded to an integer, ties to even, for |p| < 2^51: adding 1.5 * 2^52
// leaves no bits below the units, so the sum is rounded there in the
// default mode, and the subtraction is exact. Inline, where nearbyint is a
// library call. Needs the compiler to keep both operations, as it must
// without fast-math (-ffp-contract=off -fno-fast-math, MSVC /fp:precise).
inline double round_to_integer(double p) {
    constexpr double kShift = 0x1.8p52;
    return (p + kShift) - kShift;
}

// round(x, 2) of the interpreter, bit for bit: the exact value of x is
// rounded to the nearest hundredth, a true tie going to the even hundredth
// (2.675 is stored just below 2.675 and gives 2.67), and the result is the
// double nearest to that hundredth.
inline double round2(double x) {
    const double ax = std::fabs(x);
    if (!(ax < 0x1p40)) {
        return std::isfinite(x) ? round2_exact(x) : x;  // inf and nan stay
    }
    if (ax < 0x1p-10) {
        return std::copysign(0.0, x);  // far below half a cent
    }
    const double p = x * 100.0;
    double r = round_to_integer(p);  // |p| < 2^47; ties to even on p itself
    const double frac = p - r;     // exact: |frac| <= 0.5
    // Only when p sits on a half can the exact product fall on the other
    // side; then p + err is exactly 100 * x (Dekker's product, 100 needs no
    // split).
    if (frac == 0.5 || frac == -0.5) {
        const double c = 134217729.0 * x;  // 2^27 + 1
        const double hi = c - (c - x);
        const double lo = x - hi;
        const double err = (hi * 100.0 - p) + lo * 100.0;
        if (frac == 0.5 && err > 0.0) {
            r += 1.0;
        } else if (frac == -0.5 && err < 0.0) {
            r -= 1.0;
        }
    }
    const double out = r / 100.0;  // correctly rounded quotient of two exact values
    return out == 0.0 ? std::copysign(0.0, x) : out;
}

}  // namespace chain_reference
