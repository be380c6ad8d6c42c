// Tests of the plain C++ core, without the interpreter.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "money.hpp"
#include "progression.hpp"
#include "simulator.hpp"

static int failures = 0;
#define CHECK(cond)                                                        \
    do {                                                                   \
        if (!(cond)) {                                                     \
            std::printf("%s:%d: CHECK failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                    \
        }                                                                  \
    } while (0)

using trekline::round2;

static void rounding() {
    CHECK(round2(2.675) == 2.67);
    CHECK(round2(0.125) == 0.12);
    CHECK(round2(0.135) == 0.14);
    CHECK(round2(0.335) == 0.34);
    CHECK(round2(-0.125) == -0.12);
    CHECK(std::signbit(round2(-0.001)));
    CHECK(round2(1e300) == 1e300);
    CHECK(std::isinf(round2(INFINITY)));
    CHECK(std::isnan(round2(NAN)));
    CHECK(round2(123456789.015) == trekline::round2_exact(123456789.015));
}

int main() {
    rounding();
    if (failures) {
        std::printf("%d failed\n", failures);
        return 1;
    }
    std::printf("core tests passed\n");
    return 0;
}
