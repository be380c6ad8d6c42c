// How a host file's bytes say they are written: a byte order mark, a
// charset declared in the page's first kilobyte, and the line ends. No
// interpreter in here: the binding decodes and encodes with the names found.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace text_form {

struct Bom {
    std::string_view encoding;  // a codec that neither reads nor writes a mark
    std::size_t size;
};

// UTF-32's marks begin with UTF-16's, so they are tried first.
inline std::optional<Bom> bom_of(std::string_view bytes) {
    struct Mark {
        std::string_view bytes;
        std::string_view encoding;
    };
    static constexpr Mark marks[] = {
        {std::string_view("\xEF\xBB\xBF", 3), "utf-8"},
        {std::string_view("\xFF\xFE\x00\x00", 4), "utf-32-le"},
        {std::string_view("\x00\x00\xFE\xFF", 4), "utf-32-be"},
        {std::string_view("\xFF\xFE", 2), "utf-16-le"},
        {std::string_view("\xFE\xFF", 2), "utf-16-be"},
    };
    for (const Mark& m : marks) {
        if (bytes.substr(0, m.bytes.size()) == m.bytes) return Bom{m.encoding, m.bytes.size()};
    }
    return std::nullopt;
}

inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Where `word` starts in `text` at or after `from`, ignoring ASCII case.
inline std::size_t find_word(std::string_view text, std::string_view word, std::size_t from) {
    for (std::size_t i = from; i + word.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < word.size() && lower(text[i + k]) == word[k]) ++k;
        if (k == word.size()) return i;
    }
    return std::string_view::npos;
}

// As much of the page as a browser looks at for a declaration.
inline constexpr std::size_t declaration_window = 1024;

// The charset of the first <meta> tag in the page's first kilobyte that
// declares one, as <meta charset="..."> or in a content type
// (content="text/html; charset=..."): the label as written, lower-cased.
// None for a UTF-16 or UTF-32 label.
inline std::optional<std::string> declared_charset(std::string_view bytes) {
    const std::string_view head = bytes.substr(0, declaration_window);
    for (std::size_t at = find_word(head, "<meta", 0); at != std::string_view::npos;
         at = find_word(head, "<meta", at + 5)) {
        std::size_t end = head.find('>', at);
        const std::string_view tag = head.substr(at, end == std::string_view::npos ? end : end - at);
        std::size_t pos = find_word(tag, "charset", 5);
        if (pos == std::string_view::npos) continue;
        pos += 7;
        while (pos < tag.size() && space(tag[pos])) ++pos;
        if (pos >= tag.size() || tag[pos] != '=') continue;
        ++pos;
        while (pos < tag.size() && space(tag[pos])) ++pos;
        if (pos < tag.size() && (tag[pos] == '"' || tag[pos] == '\'')) ++pos;
        std::string label;
        for (; pos < tag.size(); ++pos) {
            const char c = lower(tag[pos]);
            const bool name_char = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                                   c == '_' || c == '.' || c == ':';
            if (!name_char) break;
            label += c;
        }
        // Bytes read as ASCII to find it cannot be UTF-16 or UTF-32: a
        // browser then reads UTF-8, and so does the fallback.
        if (label.rfind("utf-16", 0) == 0 || label.rfind("utf-32", 0) == 0) return std::nullopt;
        if (!label.empty()) return label;
    }
    return std::nullopt;
}

// The file's line end: that of its first line break ("\r\n", "\r" or "\n"),
// "\n" when it has none.
inline std::string_view line_end_of(std::string_view text) {
    const std::size_t at = text.find_first_of("\r\n");
    if (at == std::string_view::npos || text[at] == '\n') return "\n";
    return at + 1 < text.size() && text[at + 1] == '\n' ? "\r\n" : "\r";
}

// Every CRLF and lone CR as "\n", as the interpreter's universal newlines
// read them.
inline std::string to_lf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

// Every "\n" as `line_end`.
inline std::string from_lf(std::string_view text, std::string_view line_end) {
    if (line_end == "\n") return std::string(text);
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') {
            out.append(line_end);
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace text_form
