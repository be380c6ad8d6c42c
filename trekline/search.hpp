// The base unit search, one loop for every rating: the host's candidates
// for a casino, table and currency, each rated, the best one returned.
#pragma once

#include <vector>

#include "amounts.hpp"
#include "host.hpp"

namespace trekline_py {

// How the loop treats a type of rating: the list the ratings are collected
// in, the rating of a candidate that is not rated, max()'s comparison and
// .index()'s, and the rating returned.
template <class Rating>
struct RatingRules;

// Python objects, compared as max() and .index() compare them.
template <>
struct RatingRules<Ref> {
    using List = pyobj::Refs;
    static Ref unrated() { return pyobj::check(PyFloat_FromDouble(0.0)); }
    static bool greater(PyObject* a, PyObject* b) {
        return pyobj::check_int(PyObject_RichCompareBool(a, b, Py_GT)) != 0;
    }
    static bool same(PyObject* a, PyObject* b) { return pyobj::equal(a, b); }
    static Ref object(PyObject* r) { return Ref::borrow(r); }
};

// Doubles, compared as the same floats would be.
template <>
struct RatingRules<double> {
    using List = std::vector<double>;
    static double unrated() { return 0.0; }
    static bool greater(double a, double b) { return a > b; }
    static bool same(double a, double b) { return a == b; }
    static Ref object(double r) { return pyobj::check(PyFloat_FromDouble(r)); }
};

// (candidate, rating) of the best of get_base_units(casino, table, currency):
// one call on the host, the candidates in its order, each tested in turn to
// fit within the goal, the starting balance and the loss limit and to round
// to a stake; one that does not is not rated (0.0), so that one bad value
// does not end the search. The first of equal best ratings wins, and the
// host's own element is returned.
//
// rate(base_unit) rates a fitting candidate and returns Ref or double; a
// new search is this call with its own rating (and a RatingRules for a new
// type of rating).
template <class Rate>
Ref search_base_unit(PyObject* module, PyObject* casino, PyObject* table, PyObject* currency,
                     PyObject* initial_balance, PyObject* goal, PyObject* max_loss, Rate&& rate) {
    using Rating = decltype(rate(static_cast<PyObject*>(nullptr)));
    using Rules = RatingRules<Rating>;
    Ref base_units = rotamat(module, "get_base_units", {casino, table, currency});
    Ref candidates = pyobj::check(PyObject_GetIter(base_units.get()));
    typename Rules::List ratings;
    while (Ref base_unit = Ref::steal(PyIter_Next(candidates.get()))) {
        // A sequence written in C never enters the eval loop: without this,
        // an endless one of unfitting candidates could not be stopped.
        pyobj::check_int(PyErr_CheckSignals());
        if (fits(base_unit.get(), initial_balance, goal, max_loss) &&
            trekline::playable_base_unit(amount(base_unit.get()))) {
            ratings.push_back(rate(base_unit.get()));
        } else {
            ratings.push_back(Rules::unrated());
        }
    }
    if (PyErr_Occurred()) throw pyobj::Error{};
    if (ratings.empty()) {
        PyErr_SetString(PyExc_ValueError,
                        "get_base_units gave no candidate base unit for this casino, table and "
                        "currency");
        throw pyobj::Error{};
    }
    // max() then .index(): the first of equal largest values wins.
    std::size_t best = 0;
    for (std::size_t i = 1; i < ratings.size(); ++i) {
        if (Rules::greater(ratings[i], ratings[best])) best = i;
    }
    std::size_t index = 0;
    while (!Rules::same(ratings[index], ratings[best])) ++index;

    Ref position = pyobj::integer(static_cast<long long>(index));
    Ref chosen = pyobj::check(PyObject_GetItem(base_units.get(), position.get()));
    Ref rating = Rules::object(ratings[best]);
    // A rating of the host's may run code as it goes: before the answer is made.
    ratings.clear();
    return pyobj::check(PyTuple_Pack(2, chosen.get(), rating.get()));
}

}  // namespace trekline_py
