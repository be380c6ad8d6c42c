// The module's method table, and a call's arguments parsed by their records (operations.hpp).
#include "operations.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace trekline_py {

namespace {

// A double as repr() writes it: the shortest text that reads back the same,
// an integral value with ".0".
std::string repr(double v) {
    char buf[32];
    const bool integral = std::fabs(v) < 1e16 && v == std::floor(v);
    auto written = integral ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 0)
                            : std::to_chars(buf, buf + sizeof buf, v);
    std::string text(buf, written.ptr);
    return integral ? text + ".0" : text;
}

// What the parser and the method table need of a record, made from it once.
struct Prepared {
    std::string format;          // "OOOO|O:name"
    std::vector<char*> keywords;  // the names, then nullptr
    std::string doc;             // "name(a, b, c=0.5)\n--\n\n" and the record's text
};

Prepared prepare(const Operation& op) {
    Prepared p;
    std::string signature = std::string(op.name) + "(";
    bool optional = false, by_name = false;
    for (std::size_t i = 0; i < op.size(); ++i) {
        const Keyword& k = op.keywords[i];
        if (k.fallback.kind != Default::Kind::none && !optional) {
            p.format += '|';
            optional = true;
        }
        if (k.keyword_only && !by_name) {
            p.format += '$';
            by_name = true;
            signature += i ? ", *" : "*, ";
        }
        p.format += 'O';
        // The parser reads the names and never writes them.
        p.keywords.push_back(const_cast<char*>(k.name));
        if (i) signature += ", ";
        signature += k.name;
        switch (k.fallback.kind) {
            case Default::Kind::none:
                break;
            case Default::Kind::text:
                signature += std::string("=") + k.fallback.text;
                break;
            case Default::Kind::number:
                signature += "=" + repr(k.fallback.number);
                break;
        }
    }
    p.format += std::string(":") + op.name;
    p.keywords.push_back(nullptr);
    p.doc = signature + ")\n--\n\n" + op.doc;
    return p;
}

// Made once for every interpreter: plain text, no Python object in it.
const std::array<Prepared, kOperationCount>& prepared() {
    static const auto all = [] {
        std::array<Prepared, kOperationCount> made;
        for (std::size_t i = 0; i < kOperationCount; ++i) made[i] = prepare(kOperations[i]);
        return made;
    }();
    return all;
}

template <std::size_t... I>
bool parse_into(PyObject* args, PyObject* kwargs, const Prepared& p, PyObject** slots,
                std::index_sequence<I...>) {
    // Every slot is passed; the format takes as many as the record names.
    return PyArg_ParseTupleAndKeywords(args, kwargs, p.format.c_str(),
                                       const_cast<char**>(p.keywords.data()), &slots[I]...) != 0;
}

template <std::size_t... I>
std::array<PyMethodDef, kOperationCount + 1> make_methods(std::index_sequence<I...>) {
    return {{{kOperations[I].name,
              reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry<I>)),
              METH_VARARGS | METH_KEYWORDS, prepared()[I].doc.c_str()}...,
             {nullptr, nullptr, 0, nullptr}}};
}

}  // namespace

Arguments parse(const Operation& op, PyObject* args, PyObject* kwargs) {
    Arguments a;
    const Prepared& p = prepared()[static_cast<std::size_t>(&op - kOperations)];
    if (!parse_into(args, kwargs, p, a.slots(), std::make_index_sequence<kMostKeywords>{})) {
        throw pyobj::Error{};
    }
    // The parser takes every keyword-only argument after an optional one as
    // optional; one without a default is required all the same.
    bool by_name = false;
    for (std::size_t i = 0; i < op.size(); ++i) {
        const Keyword& k = op.keywords[i];
        by_name = by_name || k.keyword_only;
        if (by_name && k.fallback.kind == Default::Kind::none && !a[i]) {
            PyErr_Format(PyExc_TypeError, "%s() missing required keyword-only argument: '%s'",
                         op.name, k.name);
            throw pyobj::Error{};
        }
    }
    return a;
}

PyMethodDef* method_table() {
    static auto methods = make_methods(std::make_index_sequence<kOperationCount>{});
    return methods.data();
}

}  // namespace trekline_py
