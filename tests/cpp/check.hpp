// The few lines of test harness the C++ core tests share.
#pragma once

#include <cstdio>

inline int failures = 0;

#define CHECK(cond)                                                              \
    do {                                                                         \
        if (!(cond)) {                                                           \
            std::printf("%s:%d: CHECK failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                          \
        }                                                                        \
    } while (0)

// The exit status of a test program, with its one-line verdict.
inline int verdict(const char* what) {
    if (failures) {
        std::printf("%s: %d failed\n", what, failures);
        return 1;
    }
    std::printf("%s passed\n", what);
    return 0;
}
