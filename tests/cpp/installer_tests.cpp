// Tests of the installer's plain C++ line editing, without the interpreter.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "line_edit.hpp"
#include "check.hpp"


using line_edit::Placement;

// The content with `code` inserted after the first line containing
// `target`, as the installer does it, or nothing when no line contains it.
static std::optional<std::string> insert(std::string_view text, std::string_view code,
                                         std::string_view target, Placement p) {
    const auto lines = line_edit::split_lines(text);
    const auto anchor = line_edit::first_line_with(lines, target);
    if (!anchor) return std::nullopt;
    return line_edit::insert_at(lines, *anchor, code, p);
}

static std::string remove(std::string_view text, std::vector<std::string> markers,
                          line_edit::Tokens tokens) {
    return line_edit::remove_blocks(line_edit::split_lines(text), markers, tokens);
}

static void splitting() {
    CHECK(line_edit::split_lines("").empty());
    auto lines = line_edit::split_lines("a\n\nb");
    CHECK(lines.size() == 3);
    CHECK(lines[0] == "a\n" && lines[1] == "\n" && lines[2] == "b");
    CHECK(line_edit::split_lines("a\n").size() == 1);
    CHECK(line_edit::count("<div><div></div>", "<div") == 2);
    CHECK(line_edit::count("}}}", "}") == 3);
    CHECK(line_edit::count("</div >", "</div>") == 0);
}

static void insertion() {
    const std::string_view abc = "A\nB\nC\nD\nE\nF\n";
    CHECK(insert(abc, "x\n", "B", Placement::after_line) == "A\nBx\nC\nD\nE\nF\n");
    CHECK(insert(abc, "x\n", "B", Placement::after_two_lines) == "A\nB\nC\nx\nC\nD\nE\nF\n");
    CHECK(insert(abc, "x\n", "B", Placement::after_three_lines) ==
          "A\nB\nC\nD\nE\nx\nC\nD\nE\nF\n");
    // Only the first anchor line gets the text.
    CHECK(insert("k1\nk2\n", "+", "k", Placement::after_line) == "k1+k2\n");
    CHECK(!insert("", "x", "", Placement::after_line));
    CHECK(!insert("a\nb\n", "x", "c", Placement::after_two_lines));
    // An empty anchor is in every line: the first one.
    CHECK(insert("a\nb\n", "x", "", Placement::after_two_lines) == "a\nb\nxb\n");
    // An empty text joins the anchor line with the next one.
    CHECK(insert("a\nb\n", "", "a", Placement::after_line) == "ab\n");
    // Last line without a line break: nothing is removed or copied.
    CHECK(insert("a\nb", "x", "b", Placement::after_line) == "a\nbx");
    CHECK(insert("a\nb", "x", "b", Placement::after_two_lines) == "a\nbx");
    CHECK(insert("a\nb", "x", "b", Placement::after_three_lines) == "a\nbx");
    // Fewer than three lines after the anchor: those that exist are copied.
    CHECK(insert("a\nb\nc", "x", "a", Placement::after_three_lines) == "a\nb\ncxb\nc");
    CHECK(insert("a\nb\n", "x", "a", Placement::after_three_lines) == "a\nb\nxb\n");
    // A trailing blank in the anchor must be there in the line.
    CHECK(!insert("opt</option>\n", "x", "</option> ", Placement::after_line));
    CHECK(insert("opt</option> \n", "x", "</option> ", Placement::after_line) == "opt</option> x");
}

static void removal() {
    const auto divs = line_edit::html_divs;
    const auto braces = line_edit::js_braces;
    CHECK(remove("a\nM\nb\n", {"M"}, divs) == "a\nb\n");
    CHECK(remove("a\n<div M>\nin\n</div>\nb\n", {"M"}, divs) == "a\nb\n");
    CHECK(remove("<div M></div>\nb\n", {"M"}, divs) == "b\n");
    CHECK(remove("<div M>\n<div>\n</div>\nin\n</div>\nb\n", {"M"}, divs) == "b\n");
    CHECK(remove("a\n<div M>\n<div>\n</div>\n", {"M"}, divs) == "a\n");
    // More closing than opening tokens ends the block at once.
    CHECK(remove("f M {\n}}\nstay\n", {"M"}, braces) == "stay\n");
    // A marker inside a block restarts the count on its own line.
    CHECK(remove("<div M>\n<div N>\n</div>\nouter\n</div>\n", {"M", "N"}, divs) ==
          "outer\n</div>\n");
    CHECK(remove("a\nb\n", {}, divs) == "a\nb\n");
    CHECK(remove("a\nb\n", {""}, divs).empty());
    CHECK(remove("x { y\n}\nz", {"x"}, braces) == "z");
}

int main() {
    splitting();
    insertion();
    removal();
    return verdict("installer core tests");
}
