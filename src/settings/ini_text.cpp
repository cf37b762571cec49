// SPDX-License-Identifier: MIT
#include "settings/ini_text.h"

#include <climits>
#include <vector>

namespace tevla::ini {

namespace {

// Finds and sets keys in INI text held in memory, touching no file. FindValue and SetValue both
// cut the text into Line records with SplitLines, then narrow to a section with FindSection and to
// a key with FindKey, so reading and writing agree on which line counts. The records hold offsets
// and views into the caller's text, which must outlive them. SetValue copies the text around those
// offsets into a new string, and needs names and values that CheckWritable accepts.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
    a = Trim(a);
    b = Trim(b);
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

enum class LineKind { kOther, kSection, kKey };

// One line of the text: [begin, content_end) is its content, [content_end,
// end) its line end ("\n", "\r\n" or nothing on a last line without one).
struct Line {
    std::size_t begin = 0;
    std::size_t content_end = 0;
    std::size_t end = 0;
    LineKind kind = LineKind::kOther;
    std::string_view name;   // section or key name, trimmed
    std::size_t equals = 0;  // offset of the "=" of a key line
};

// A UTF-8 byte-order mark some editors put before the first line: not part
// of that line, and kept as it is when the text is rewritten.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::size_t ContentStart(std::string_view text) {
    return text.substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0;
}

std::vector<Line> SplitLines(std::string_view text) {
    std::vector<Line> lines;
    std::size_t pos = ContentStart(text);
    while (pos < text.size()) {
        Line line;
        line.begin = pos;
        const std::size_t nl = text.find('\n', pos);
        line.end = nl == std::string_view::npos ? text.size() : nl + 1;
        line.content_end = nl == std::string_view::npos ? text.size() : nl;
        // A CR belongs to the line end only when an LF follows. Trim does not remove a CR, so on a
        // last line without LF it stays in the value.
        if (nl != std::string_view::npos && line.content_end > line.begin &&
            text[line.content_end - 1] == '\r') {
            --line.content_end;
        }
        const std::string_view content = text.substr(line.begin, line.content_end - line.begin);
        const std::string_view body = Trim(content);
        if (!body.empty() && body.front() == '[') {
            line.kind = LineKind::kSection;
            std::string_view name = body.substr(1);
            // Without a "]" find gives npos and the rest of the line is the name: "[dos" and
            // "[dos] x" both name "dos".
            name = name.substr(0, name.find(']'));
            line.name = Trim(name);
        } else if (!body.empty() && body.front() != ';') {
            const std::size_t eq = content.find('=');
            if (eq != std::string_view::npos) {
                line.kind = LineKind::kKey;
                line.name = Trim(content.substr(0, eq));
                // Counted from the start of the whole text, not of the line, since ValueOf and
                // SetValue cut the text itself here.
                line.equals = line.begin + eq;
            }
        }
        lines.push_back(line);
        pos = line.end;
    }
    return lines;
}

std::string ValueOf(std::string_view text, const Line& line) {
    std::string_view value = Trim(text.substr(line.equals + 1, line.content_end - line.equals - 1));
    // The size test keeps a lone quote from matching itself as both ends. Blanks inside the quotes
    // survive, as trimming came first.
    if (value.size() >= 2 && value.front() == value.back() &&
        (value.front() == '"' || value.front() == '\'')) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

// Where a section's lines are: the index of its header and one past its last line.
struct SectionSpan {
    std::size_t header;
    std::size_t end;
};

std::optional<SectionSpan> FindSection(const std::vector<Line>& lines, std::string_view section) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind != LineKind::kSection || !SameName(lines[i].name, section)) continue;
        // The span ends at the next header of whatever name, so a repeated section's keys stay out
        // of it.
        std::size_t end = i + 1;
        while (end < lines.size() && lines[end].kind != LineKind::kSection) ++end;
        return SectionSpan{i, end};
    }
    return std::nullopt;
}

// The pointer leads into `lines` and holds only while that vector lives unchanged.
const Line* FindKey(const std::vector<Line>& lines, SectionSpan span, std::string_view key) {
    for (std::size_t i = span.header + 1; i < span.end; ++i) {
        if (lines[i].kind == LineKind::kKey && SameName(lines[i].name, key)) return &lines[i];
    }
    return nullptr;
}

// The line end that closes a last line that has none. A CR that ends such a
// line is part of its value, and only a CRLF after it keeps it so.
std::string_view ClosingLineEnd(std::string_view text, std::string_view eol) {
    return !text.empty() && text.back() == '\r' ? "\r\n" : eol;
}

// Judged by the first LF alone; a text without one gets "\n".
std::string_view LineEndOf(std::string_view text) {
    const std::size_t nl = text.find('\n');
    if (nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r') return "\r\n";
    return "\n";
}

}  // namespace

std::optional<std::string> FindValue(std::string_view text, std::string_view section,
                                     std::string_view key) {
    const std::vector<Line> lines = SplitLines(text);
    const auto span = FindSection(lines, section);
    if (!span) return std::nullopt;
    const Line* line = FindKey(lines, *span, key);
    if (!line) return std::nullopt;
    // A key with nothing after its "=" gives an empty string, not nullopt. ProfileString relies on
    // the difference to tell an empty value from a missing key.
    return ValueOf(text, *line);
}

int ParseInt(std::string_view value) {
    std::size_t i = 0;
    while (i < value.size() && IsBlank(value[i])) ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
    long long n = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        n = n * 10 + (value[i] - '0');
        // Capping at each digit keeps n from overflowing however long the number is. The cap is
        // one above INT_MAX because that is the magnitude of INT_MIN: "-9999999999" stops at the
        // cap and negates to INT_MIN, while a positive number is cut to INT_MAX below.
        if (n > static_cast<long long>(INT_MAX) + 1) n = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) return static_cast<int>(-n);
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

std::string CheckWritable(std::string_view section, std::string_view key, std::string_view value) {
    const auto has_line_end = [](std::string_view s) {
        return s.find_first_of("\r\n") != std::string_view::npos;
    };
    if (has_line_end(section) || has_line_end(key) || has_line_end(value)) {
        return "a name or value holds a line end";
    }
    if (Trim(section).empty() || Trim(key).empty()) return "a section or key name is empty";
    if (section.find(']') != std::string_view::npos) return "a section name holds ']'";
    if (key.find('=') != std::string_view::npos) return "a key name holds '='";
    const char first = Trim(key).front();
    // SplitLines would take such a line for a header or a comment, so the key could not be found
    // again. front() is valid because empty names were refused above.
    if (first == '[' || first == ';') return "a key name starts with '[' or ';'";
    return {};
}

std::optional<std::string> SetValue(std::string_view text, std::string_view section,
                                    std::string_view key, std::string_view value) {
    const std::vector<Line> lines = SplitLines(text);
    const std::string_view eol = LineEndOf(text);
    std::string out;
    out.reserve(text.size() + section.size() + key.size() + value.size() + 8);

    const auto span = FindSection(lines, section);
    if (!span) {
        out.append(text);
        // An empty text, or one holding just the byte-order mark, has no line to close, so the
        // header comes first without a blank line before it.
        if (text.size() > ContentStart(text) && text.back() != '\n') {
            out.append(ClosingLineEnd(text, eol));
        }
        out.append("[").append(Trim(section)).append("]").append(eol);
        out.append(Trim(key)).append("=").append(value).append(eol);
        return out;
    }

    if (const Line* line = FindKey(lines, *span, key)) {
        // Compared as read, without blanks and quotes: setting 1 over `port = "1"` changes nothing
        // and the quotes stay.
        if (ValueOf(text, *line) == value) return std::nullopt;
        // Everything between "=" and the line end is replaced, blanks and quotes included: `Port =
        // "1"` set to 2 becomes `Port =2`, with its line end kept.
        out.append(text.substr(0, line->equals + 1));
        out.append(value);
        out.append(text.substr(line->content_end));
        return out;
    }

    // Starting at the header puts the first key of an empty section right below it. Otherwise the
    // last key is the anchor, so blank lines and comments before the next header stay after the
    // new key.
    std::size_t after = span->header;
    for (std::size_t i = span->header + 1; i < span->end; ++i) {
        if (lines[i].kind == LineKind::kKey) after = i;
    }
    const Line& anchor = lines[after];
    out.append(text.substr(0, anchor.end));
    if (anchor.end == anchor.content_end) {  // the text's last line had no end
        out.append(ClosingLineEnd(text.substr(0, anchor.end), eol));
    }
    out.append(Trim(key)).append("=").append(value).append(eol);
    out.append(text.substr(anchor.end));
    return out;
}

}  // namespace tevla::ini
