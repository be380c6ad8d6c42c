// The seeded wheel the C++ core tests share.
#pragma once

#include <cstdint>

// A fixed, seeded wheel of 37 pockets (1 to 12 win), the same on every platform.
class SeededWheel {
public:
    explicit SeededWheel(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    bool operator()() {
        for (;;) {
            state_ ^= state_ << 13;
            state_ ^= state_ >> 7;
            state_ ^= state_ << 17;
            const std::uint64_t draw = state_ >> 58;  // 0..63, redrawn above 36
            if (draw <= 36) return 1 <= draw && draw <= 12;
        }
    }

private:
    std::uint64_t state_;
};
