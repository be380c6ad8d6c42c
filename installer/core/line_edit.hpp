// Line editing of the host's page and script: anchored insertion and marked
// block removal on a file's text held as lines. No interpreter in here: the
// binding hands in UTF-8 text with the file's own line ends, which every
// line keeps; anchors and markers see each line end as one "\n", as text
// mode reads it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace line_edit {

using Lines = std::vector<std::string_view>;

// Splits after each line end ("\r\n", a lone "\r" or "\n"); every line keeps
// its own, the last one lacks it when the text does not end with a line
// break. An empty text has no lines.
inline Lines split_lines(std::string_view text) {
    Lines lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t at = text.find_first_of("\r\n", start);
        std::size_t end = text.size();
        if (at != std::string_view::npos) {
            end = at + 1;
            if (text[at] == '\r' && end < text.size() && text[end] == '\n') ++end;
        }
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// The line without its line end.
inline std::string_view body(std::string_view line) {
    if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") return line.substr(0, line.size() - 2);
    if (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

inline bool contains(std::string_view line, std::string_view needle) {
    return line.find(needle) != std::string_view::npos;
}

// Whether `needle` is in the line as text mode reads it: its line end, of
// whatever kind, as one "\n".
inline bool contains_as_read(std::string_view line, std::string_view needle) {
    const std::string_view text = body(line);
    if (contains(text, needle)) return true;
    if (text.size() == line.size() || needle.empty() || needle.back() != '\n') return false;
    needle.remove_suffix(1);
    return text.size() >= needle.size() && text.substr(text.size() - needle.size()) == needle;
}

// Non-overlapping occurrences, as str.count counts them.
inline long long count(std::string_view line, std::string_view token) {
    if (token.empty()) return static_cast<long long>(line.size()) + 1;
    long long n = 0;
    for (std::size_t pos = line.find(token); pos != std::string_view::npos;
         pos = line.find(token, pos + token.size())) {
        ++n;
    }
    return n;
}

// Where the inserted text goes relative to the anchor line.
enum class Placement {
    after_line,         // the anchor line loses its line break, the text follows it
    after_two_lines,    // a copy of the next line goes before the text
    after_three_lines,  // copies of up to three following lines go before the text
};

// The number of the first line that contains `target`, if any.
inline std::optional<std::size_t> first_line_with(const Lines& lines, std::string_view target) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (contains_as_read(lines[i], target)) return i;
    }
    return std::nullopt;
}

// The new content with `code` inserted after line `anchor`. Later lines that
// also hold the anchor text are copied unchanged: one insertion per call.
// Copied lines keep their own line ends; `code` comes with the line ends it
// is to have.
inline std::string insert_at(const Lines& lines, std::size_t anchor, std::string_view code,
                             Placement placement) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (i != anchor) {
            out.append(line);
            continue;
        }
        switch (placement) {
            case Placement::after_line:
                out.append(body(line));
                break;
            case Placement::after_two_lines:
                out.append(line);
                if (i + 1 < lines.size()) out.append(lines[i + 1]);
                break;
            case Placement::after_three_lines:
                // Near the end of the file only the lines that exist are copied.
                out.append(line);
                for (std::size_t k = i + 1; k < lines.size() && k <= i + 3; ++k) out.append(lines[k]);
                break;
        }
        out.append(code);
    }
    return out;
}

// The tokens whose balance ends a block.
struct Tokens {
    std::string_view open;
    std::string_view close;
};
inline constexpr Tokens html_divs{"<div", "</div>"};
inline constexpr Tokens js_braces{"{", "}"};

// The content without the blocks that start at a line holding any marker and
// run until the tokens opened from that line on are balanced again. A marker
// inside a block restarts the count; an unbalanced block runs to the end.
template <class Markers>
std::string remove_blocks(const Lines& lines, const Markers& markers, Tokens tokens) {
    std::string out;
    bool in_block = false;
    long long open_count = 0;
    for (std::string_view line : lines) {
        for (const auto& marker : markers) {
            if (contains_as_read(line, marker)) {
                in_block = true;
                open_count = 0;
                break;
            }
        }
        if (in_block) {
            open_count += count(line, tokens.open);
            open_count -= count(line, tokens.close);
            if (open_count <= 0) in_block = false;
        } else {
            out.append(line);
        }
    }
    return out;
}

}  // namespace line_edit
