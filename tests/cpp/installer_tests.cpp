// Tests of the installer's plain C++ line editing, without the interpreter.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "line_edit.hpp"
#include "text_form.hpp"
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
    // Each line keeps its own line end, of whichever kind.
    lines = line_edit::split_lines("a\r\nb\rc\n\r\r\nd");
    CHECK(lines.size() == 6);
    CHECK(lines[0] == "a\r\n" && lines[1] == "b\r" && lines[2] == "c\n" && lines[3] == "\r" &&
          lines[4] == "\r\n" && lines[5] == "d");
    CHECK(line_edit::body("a\r\n") == "a" && line_edit::body("a\r") == "a" &&
          line_edit::body("a") == "a" && line_edit::body("\n") == "");
    // Anchors see a line end as one "\n", as text mode reads it.
    CHECK(line_edit::contains_as_read("ab\r\n", "b\n") && line_edit::contains_as_read("ab\r", "\n"));
    CHECK(!line_edit::contains_as_read("ab\r\n", "\r") && !line_edit::contains_as_read("ab", "b\n"));
    CHECK(!line_edit::contains_as_read("ab\n", "a\n") && line_edit::contains_as_read("ab\n", ""));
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
    // Mixed line ends: untouched and copied lines keep theirs; the anchor
    // line loses its own, whichever it is.
    CHECK(insert("A\nB\r\nC\rD\n", "x\n", "B", Placement::after_line) == "A\nBx\nC\rD\n");
    CHECK(insert("A\nB\r\nC\rD\n", "x\n", "B", Placement::after_two_lines) ==
          "A\nB\r\nC\rx\nC\rD\n");
    CHECK(insert("A\r\nB\nC\r\nD\rE\n", "x\r\n", "A", Placement::after_three_lines) ==
          "A\r\nB\nC\r\nD\rx\r\nB\nC\r\nD\rE\n");
    CHECK(insert("A\r\nB\r\n", "x", "A\n", Placement::after_line) == "AxB\r\n");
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
    CHECK(remove("a\r\n<div M>\r</div>\nb\rc\r\n", {"M"}, divs) == "a\r\nb\rc\r\n");
    CHECK(remove("a\r\nM\r\nb\n", {"M\n"}, divs) == "a\r\nb\n");
}

static void text_forms() {
    using text_form::bom_of;
    using text_form::declared_charset;
    using text_form::line_end_of;
    CHECK(bom_of("\xEF\xBB\xBF" "a")->encoding == "utf-8" && bom_of("\xEF\xBB\xBF")->size == 3);
    CHECK(bom_of(std::string_view("\xFF\xFE\x00\x00", 4))->encoding == "utf-32-le");
    CHECK(bom_of("\xFF\xFE" "a")->encoding == "utf-16-le" && bom_of("\xFE\xFF")->size == 2);
    CHECK(!bom_of("<html>") && !bom_of("\xEF\xBB"));
    CHECK(declared_charset("<head>\n<meta charset=\"UTF-8\">") == "utf-8");
    CHECK(declared_charset("<META CharSet = 'windows-1252' />") == "windows-1252");
    CHECK(declared_charset("<meta charset=iso-8859-5>") == "iso-8859-5");
    CHECK(declared_charset("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\">") ==
          "koi8-r");
    // The first <meta> that declares one; others and the text around do not count.
    CHECK(declared_charset("<meta name=x><p>charset=latin-1</p><meta charset=cp1251>") == "cp1251");
    CHECK(!declared_charset("<p>charset=utf-8</p>"));
    CHECK(!declared_charset("<meta charset=\"\">"));
    CHECK(!declared_charset("<meta charset=utf-16le>"));
    CHECK(!declared_charset(std::string(1024, ' ') + "<meta charset=utf-8>"));
    CHECK(declared_charset(std::string(1000, ' ') + "<meta charset=utf-8>") == "utf-8");
    CHECK(line_end_of("a\r\nb\n") == "\r\n" && line_end_of("a\nb\r\n") == "\n");
    CHECK(line_end_of("a\rb") == "\r" && line_end_of("a") == "\n" && line_end_of("a\r") == "\r");
    CHECK(text_form::from_lf("a\nb\n", "\r\n") == "a\r\nb\r\n");
    CHECK(text_form::from_lf("a\nb", "\n") == "a\nb");
}

static void labels() {
    using text_form::codec_for_label;
    CHECK(codec_for_label("utf-8") == "utf-8" && codec_for_label("unicode-1-1-utf-8") == "utf-8");
    CHECK(codec_for_label("x-unicode20utf8") == "utf-8");
    // Browsers read Latin-1 and ASCII as windows-1252.
    CHECK(codec_for_label("iso-8859-1") == "cp1252" && codec_for_label("us-ascii") == "cp1252");
    CHECK(codec_for_label("ansi_x3.4-1968") == "cp1252" && codec_for_label("x-user-defined") == "cp1252");
    CHECK(codec_for_label("iso_8859-2:1987") == "iso8859-2" && codec_for_label("latin2") == "iso8859-2");
    CHECK(codec_for_label("logical") == "iso8859-8" && codec_for_label("koi8-ru") == "koi8-u");
    CHECK(codec_for_label("shift_jis") == "cp932" && codec_for_label("euc-kr") == "cp949");
    CHECK(codec_for_label("windows-874") == "cp874" && codec_for_label("big5") == "big5hkscs");
    // What only one codec library knows is no label; nor are the UTF-16
    // names or the replacement encoding's.
    for (const char* other : {"unicode_escape", "raw_unicode_escape", "utf-7", "rot13", "latin-1",
                              "utf_8", "utf-16", "utf-16le", "ucs-2", "iso-2022-kr", "replacement",
                              "", " utf-8", "utf-8 ", "utf", "8859-1", "cp437"}) {
        CHECK(!codec_for_label(other));
    }
}

int main() {
    splitting();
    insertion();
    removal();
    text_forms();
    labels();
    return verdict("installer core tests");
}
