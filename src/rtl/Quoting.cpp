#include "Quoting.h"

#include <cstdint>
#include <cstdio>

namespace rtl {

namespace {

// The length of the printable UTF-8 character at the start of `text`, or 0
// when its first byte has to be escaped: a control character (C0, DEL, C1),
// a byte that starts no valid sequence (overlong forms and surrogates
// included), or a mark that reverses or hides the text around it.
size_t PrintableLength(std::string_view text)
{
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(0);
    if (lead < 0x80) return lead >= 0x20 && lead != 0x7F ? 1 : 0;
    size_t length = 0;
    uint32_t code = 0, least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1Fu, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0Fu, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07u, least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(i) & 0x3Fu);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    if (code <= 0x9F) return 0;  // C1 controls: some terminals act on them
    // Line and paragraph separators, and the marks that reorder or hide text.
    if (code == 0x2028 || code == 0x2029 || (code >= 0x200B && code <= 0x200F) || (code >= 0x202A && code <= 0x202E) ||
        (code >= 0x2066 && code <= 0x2069))
        return 0;
    return length;
}

std::string Escape(uint8_t byte)
{
    switch (byte) {
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\v': return "\\v";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: break;
    }
    char octal[8];
    std::snprintf(octal, sizeof octal, "\\%03o", byte);
    return octal;
}

// Needs quotes in a shell: blanks, the shell's own characters, and "#" and
// "~" at the start of a word.
bool ShellSpecial(char c, bool first)
{
    if (c == '#' || c == '~') return first;
    return std::string_view(" !\"$&'()*;<=>?[\\]^`{|}").find(c) != std::string_view::npos;
}

}  // namespace

std::string ShellQuoted(std::string_view name)
{
    bool plain = !name.empty();
    for (size_t i = 0, length = 0; i < name.size() && plain; i += length) {
        length = PrintableLength(name.substr(i));
        plain = length > 0 && !ShellSpecial(name[i], i == 0);
    }
    if (plain) return std::string(name);

    std::string quoted;
    enum class Open { None, Quote, Dollar } open = Open::None;
    const auto enter = [&](Open want, const char* start) {
        if (open == want) return;
        if (open != Open::None) quoted += '\'';
        quoted += start;
        open = want;
    };
    for (size_t i = 0; i < name.size();) {
        const size_t length = PrintableLength(name.substr(i));
        if (length == 0) {
            enter(Open::Dollar, "$'");
            quoted += Escape(static_cast<uint8_t>(name[i++]));
        } else if (name[i] == '\'') {
            enter(Open::None, "");
            quoted += "\\'";
            ++i;
        } else {
            enter(Open::Quote, "'");
            quoted.append(name.substr(i, length));
            i += length;
        }
    }
    enter(Open::None, "");
    return quoted.empty() ? "''" : quoted;
}

std::string EscapedControls(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t length = PrintableLength(text.substr(i));
        if (length == 0) {
            escaped += Escape(static_cast<uint8_t>(text[i++]));
        } else {
            escaped.append(text.substr(i, length));
            i += length;
        }
    }
    return escaped;
}

}  // namespace rtl
