// What both solvers of the session's distributions share: the results, the
// bounds of their work, and the largest stake's elimination. Plain C++: no
// Python here.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "session_chain.hpp"

namespace trekline {

struct SessionEnding {
    Outcome label;
    double balance;  // the final balance
    double chance;   // 0 to 1
};

struct StakeChance {
    double stake;  // 0: no stake placed
    double chance;
};

struct SessionDistribution {
    ChainStatus status = ChainStatus::solved;
    std::size_t refused_spin = 0;
    std::vector<SessionEnding> endings;  // in the order found
    std::vector<StakeChance> largest;    // by stake
    std::vector<double> lasting;         // item k: the chance of more than k spins
    std::size_t states = 0;
    std::size_t passes = 0;  // spins the chance was passed on for, each over every state
};

namespace distribution_detail {

// Below this a chance is dropped: subnormal numbers are slow and such
// chances change no figure.
inline constexpr double kNegligible = 1e-250;
// The passes go on until less than this is still playing.
inline constexpr double kDrained = 1e-13;
// The lasting curve ends at its first item below this (1e-9 percent).
inline constexpr double kLastingEnd = 1e-11;
// The work of the passes and of the largest stake's solve (a unit is half
// a state's pass or a multiply-add or a term scanned, about a nanosecond),
// per state the limit budgets for (budget_states()): at the default limit
// a call is answered or refused within some 20 s.
inline constexpr double kWorkPerState = 500;
// The largest stake's figures kept at once, per state budgeted for:
// 8 bytes each, beside the chain's 100 or so a state.
inline constexpr std::size_t kKeptPerState = 4;

// The chance at or below which a state's is dropped in the passes on the
// levels, for a work budget of that many units (two a state's pass): all
// they can drop together is a thousandth of kDrained, less than their own
// stop leaves out. A level whose chances are all dropped is passed no more
// until chance enters it again.
inline double negligible_within(double work) {
    return std::max(kNegligible, 1e-3 * kDrained / std::max(work / 2, 1.0));
}

// The lasting curve's next item from what still plays after a pass; false
// once the curve has ended. Summed in another order, a step where nothing
// stops may come out an ulp above the one before.
inline bool extend_lasting(std::vector<double>& lasting, double alive) {
    lasting.push_back(lasting.empty() ? alive : std::min(alive, lasting.back()));
    return alive >= kLastingEnd;
}

// The largest stake's chances from at_least[r], the chance of a stake of
// rank r or more (ranks 0 .. top, by stake).
template <class Stakes, class AtLeast>  // vectors of doubles, counted or not
inline void stake_chances(const Stakes& stakes, AtLeast at_least,
                          std::uint32_t top, std::vector<StakeChance>& out) {
    at_least.resize(std::max<std::size_t>(at_least.size(), top + 2), 0.0);
    for (std::uint32_t r = 0; r <= top; ++r) {
        const double c = std::clamp(at_least[r], 0.0, 1.0) - std::clamp(at_least[r + 1], 0.0, 1.0);
        if (c > 0) out.push_back({stakes[r], c});
    }
}

// One cyclic component's largest-stake system: for each rank of width
// ranks above the component's smallest, x_i = 1 where row i's own stake has
// that rank or more, else its right side plus its terms' x. The rows come
// by rank, smallest first: a row is only needed for the ranks above its
// own, where every row before it is unknown too, so one elimination
// serves all ranks. Its steps are recorded: the same rows with other right
// sides (a level below holding the same states) replay them.
class RankSystem {
public:
    struct Term {
        std::int32_t col;
        double coef;
    };

    // m rows, each 1 at its first `own` columns (set_own), right sides zero.
    void reset(std::size_t m, std::size_t width) {
        m_ = m;
        width_ = width;
        rhs_.assign(m * width, 0.0);
        if (rows_.size() < m) rows_.resize(m), users_.resize(m);
        for (std::size_t i = 0; i < m; ++i) rows_[i].clear(), users_[i].clear();
        own_.assign(m, 0);
    }
    // The same rows again, right sides zero, over width ranks.
    void again(std::size_t width) {
        width_ = width;
        rhs_.assign(m_ * width, 0.0);
        own_.assign(m_, 0);
    }
    void set_own(std::size_t i, std::size_t own) { own_[i] = std::min(own, width_); }
    // A term of row i; false where the column was there already.
    bool add(std::size_t i, std::int32_t col, double coef) { return add_term(rows_[i], col, coef); }
    double* rhs(std::size_t i) { return rhs_.data() + i * width_; }
    const double* x(std::size_t i) const { return x_.data() + i * width_; }

    // spend(work) false is over_work, tick(work) false stopped; a state
    // that never leaves itself is never_ends.
    template <class Spend, class Tick>
    ChainStatus solve(Spend&& spend, Tick&& tick) {
        ops_.clear();
        for (std::size_t i = 0; i < m_; ++i) {
            for (const Term& t : rows_[i]) users_[static_cast<std::size_t>(t.col)].push_back(static_cast<std::int32_t>(i));
        }
        gone_.assign(m_, 0);
        for (std::size_t i = 0; i < m_; ++i) {
            const ChainStatus s = eliminate(i, spend, tick);
            if (s != ChainStatus::solved) return s;
        }
        return back(spend, tick);
    }

    // The recorded steps on new right sides (after again()): the same
    // figures as solve() on them, bit for bit, for the work of the steps
    // alone (their right sides), not of the rows' elimination.
    template <class Spend, class Tick>
    ChainStatus replay(Spend&& spend, Tick&& tick) {
        for (const Op& op : ops_) {
            double* to = rhs_.data() + static_cast<std::size_t>(op.to) * width_;
            const double* from = rhs_.data() + static_cast<std::size_t>(op.from) * width_;
            const std::size_t own = own_[static_cast<std::size_t>(op.to)];
            const double work = static_cast<double>(width_ - own) + 1;
            if (!spend(work)) return ChainStatus::over_work;
            if (!tick(work)) return ChainStatus::stopped;
            if (op.to == op.from) {
                for (std::size_t k = own; k < width_; ++k) to[k] *= op.coef;
            } else {
                for (std::size_t k = own; k < width_; ++k) to[k] += op.coef * from[k];
            }
        }
        return back(spend, tick);
    }

    std::size_t bytes() const {
        std::size_t n = (rhs_.capacity() + x_.capacity()) * sizeof(double) + ops_.capacity() * sizeof(Op) +
                        gone_.capacity() + own_.capacity() * sizeof(std::size_t);
        for (const auto& r : rows_) n += r.capacity() * sizeof(Term);
        for (const auto& u : users_) n += u.capacity() * sizeof(std::int32_t);
        return n;
    }

private:
    // Row i taken out of its own column and into its users'.
    template <class Spend, class Tick>
    ChainStatus eliminate(std::size_t i, Spend& spend, Tick& tick) {
        chain_parts::Array<Term>& row = rows_[i];
        const double self = take(row, static_cast<std::int32_t>(i));
        if (self != 0) {
            if (!chain_parts::escapes(self)) return ChainStatus::never_ends;
            const double scale = 1 / (1 - self);
            ops_.push_back({static_cast<std::int32_t>(i), static_cast<std::int32_t>(i), scale});
            for (std::size_t k = own_[i]; k < width_; ++k) rhs_[i * width_ + k] *= scale;
            for (Term& t : row) t.coef *= scale;
        }
        gone_[i] = 1;
        for (std::int32_t u : users_[i]) {
            const auto uu = static_cast<std::size_t>(u);
            if (gone_[uu]) continue;
            chain_parts::Array<Term>& urow = rows_[uu];
            // Each term added scans the user's row: long rows cost their
            // length squared, which is what a long round's fill-in does.
            const double work = static_cast<double>(width_) +
                                static_cast<double>(row.size() + 1) * static_cast<double>(urow.size() + 1);
            if (!spend(work)) return ChainStatus::over_work;
            if (!tick(work)) return ChainStatus::stopped;
            const double a = take(urow, static_cast<std::int32_t>(i));
            if (a == 0) continue;  // a user listed twice
            ops_.push_back({u, static_cast<std::int32_t>(i), a});
            // Below its own rank a row is 1, whatever its right side.
            for (std::size_t k = own_[uu]; k < width_; ++k) rhs_[uu * width_ + k] += a * rhs_[i * width_ + k];
            for (const Term& t : row) {
                if (add_term(urow, t.col, a * t.coef)) users_[static_cast<std::size_t>(t.col)].push_back(u);
            }
        }
        users_[i].clear();
        return ChainStatus::solved;
    }

    // Back: x_i is 1 for the ranks up to row i's own.
    template <class Spend, class Tick>
    ChainStatus back(Spend& spend, Tick& tick) {
        x_.assign(m_ * width_, 0.0);
        for (std::size_t i = m_; i-- > 0;) {
            const double work = static_cast<double>(width_) * (static_cast<double>(rows_[i].size()) + 1);
            if (!spend(work)) return ChainStatus::over_work;
            if (!tick(work)) return ChainStatus::stopped;
            double* xi = x_.data() + i * width_;
            const double* ri = rhs_.data() + i * width_;
            const std::size_t own = own_[i];
            for (std::size_t k = 0; k < own; ++k) xi[k] = 1;
            for (std::size_t k = own; k < width_; ++k) xi[k] = ri[k];
            for (const Term& t : rows_[i]) {
                const double* xc = x_.data() + static_cast<std::size_t>(t.col) * width_;
                for (std::size_t k = own; k < width_; ++k) xi[k] += t.coef * xc[k];
            }
        }
        return ChainStatus::solved;
    }

    // The coefficient of col in row, taken out of it (0 where none).
    static double take(chain_parts::Array<Term>& row, std::int32_t col) {
        for (std::size_t k = 0; k < row.size(); ++k) {
            if (row[k].col != col) continue;
            const double c = row[k].coef;
            row[k] = row.back();
            row.pop_back();
            return c;
        }
        return 0;
    }

    static bool add_term(chain_parts::Array<Term>& row, std::int32_t col, double c) {
        for (Term& t : row) {
            if (t.col == col) {
                t.coef += c;
                return false;
            }
        }
        row.push_back({col, c});
        return true;
    }

    struct Op {
        std::int32_t to, from;  // to == from: a scale
        double coef;
    };

    std::size_t m_ = 0, width_ = 0;
    chain_parts::Array<Op> ops_;
    chain_parts::Array<double> rhs_, x_;
    chain_parts::Array<chain_parts::Array<Term>> rows_;
    chain_parts::Array<chain_parts::Array<std::int32_t>> users_;
    chain_parts::Array<unsigned char> gone_;
    chain_parts::Array<std::size_t> own_;
};

}  // namespace distribution_detail
}  // namespace trekline
