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

// The codec that reads what a browser reads for a charset label of the
// Encoding Standard (its labels, as declared_charset gives them). None for
// a name that is no such label, though a codec may know it (unicode_escape,
// utf-7): a page's declaration must not pick what no browser would. None
// also for the UTF-16 labels, which an ASCII-readable declaration cannot
// mean, and for the replacement encoding, which reads no text.
inline std::optional<std::string_view> codec_for_label(std::string_view label) {
    struct Entry {
        std::string_view codec;
        std::string_view labels;  // separated by single blanks
    };
    // The Encoding Standard's encodings, each with the codec closest to it.
    // Browsers read Latin-1 and ASCII as windows-1252, and so they read a
    // page that says x-user-defined.
    static constexpr Entry table[] = {
        {"utf-8",
         "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 "
         "x-unicode20utf8"},
        {"cp866",
         "866 cp866 csibm866 ibm866"},
        {"iso8859-2",
         "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 "
         "iso_8859-2:1987 l2 latin2"},
        {"iso8859-3",
         "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 "
         "iso_8859-3:1988 l3 latin3"},
        {"iso8859-4",
         "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 "
         "iso_8859-4:1988 l4 latin4"},
        {"iso8859-5",
         "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 iso88595 "
         "iso_8859-5 iso_8859-5:1988"},
        {"iso8859-6",
         "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 "
         "iso-8859-6 iso-8859-6-e iso-8859-6-i iso-ir-127 iso8859-6 iso88596 "
         "iso_8859-6 iso_8859-6:1987"},
        {"iso8859-7",
         "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 "
         "iso8859-7 iso88597 iso_8859-7 iso_8859-7:1987 sun_eu_greek"},
        {"iso8859-8",
         "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 "
         "iso8859-8 iso88598 iso_8859-8 iso_8859-8:1988 visual csiso88598i "
         "iso-8859-8-i logical"},
        {"iso8859-10",
         "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6"},
        {"iso8859-13",
         "iso-8859-13 iso8859-13 iso885913"},
        {"iso8859-14",
         "iso-8859-14 iso8859-14 iso885914"},
        {"iso8859-15",
         "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9"},
        {"iso8859-16",
         "iso-8859-16"},
        {"koi8-r",
         "cskoi8r koi koi8 koi8-r koi8_r"},
        {"koi8-u",
         "koi8-ru koi8-u"},
        {"mac-roman",
         "csmacintosh mac macintosh x-mac-roman"},
        {"cp874",
         "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874"},
        {"cp1250",
         "cp1250 windows-1250 x-cp1250"},
        {"cp1251",
         "cp1251 windows-1251 x-cp1251"},
        {"cp1252",
         "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 "
         "iso-ir-100 iso8859-1 iso88591 iso_8859-1 iso_8859-1:1987 l1 latin1 "
         "us-ascii windows-1252 x-cp1252 x-user-defined"},
        {"cp1253",
         "cp1253 windows-1253 x-cp1253"},
        {"cp1254",
         "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 "
         "iso_8859-9:1989 l5 latin5 windows-1254 x-cp1254"},
        {"cp1255",
         "cp1255 windows-1255 x-cp1255"},
        {"cp1256",
         "cp1256 windows-1256 x-cp1256"},
        {"cp1257",
         "cp1257 windows-1257 x-cp1257"},
        {"cp1258",
         "cp1258 windows-1258 x-cp1258"},
        {"mac-cyrillic",
         "x-mac-cyrillic x-mac-ukrainian"},
        {"gbk",
         "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk "
         "iso-ir-58 x-gbk"},
        {"gb18030",
         "gb18030"},
        {"big5hkscs",
         "big5 big5-hkscs cn-big5 csbig5 x-x-big5"},
        {"euc-jp",
         "cseucpkdfmtjapanese euc-jp x-euc-jp"},
        {"iso2022-jp",
         "csiso2022jp iso-2022-jp"},
        {"cp932",
         "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis"},
        {"cp949",
         "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 "
         "ks_c_5601-1989 ksc5601 ksc_5601 windows-949"},
    };
    if (label.empty()) return std::nullopt;
    for (const Entry& entry : table) {
        for (std::size_t at = 0; at <= entry.labels.size();) {
            std::size_t end = entry.labels.find(' ', at);
            if (end == std::string_view::npos) end = entry.labels.size();
            if (entry.labels.substr(at, end - at) == label) return entry.codec;
            at = end + 1;
        }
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
