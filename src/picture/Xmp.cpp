#include "Xmp.h"

#include <cstring>
#include <string>
#include <string_view>

namespace picture {

namespace {

constexpr std::string_view kXmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kExifNamespace = "http://ns.adobe.com/exif/1.0/";

bool IsNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':';
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The prefixes bound to the EXIF namespace by xmlns:PREFIX="...".
std::vector<std::string> ExifPrefixes(std::string_view xml)
{
    std::vector<std::string> prefixes;
    for (size_t at = xml.find(kExifNamespace); at != std::string_view::npos;
         at = xml.find(kExifNamespace, at + 1)) {
        // xmlns:PREFIX=" before the namespace, quotes either way.
        if (at < 2 || (xml[at - 1] != '"' && xml[at - 1] != '\'') || xml[at - 2] != '=') continue;
        size_t start = at - 2;
        while (start > 0 && IsNameChar(xml[start - 1]) && xml[start - 1] != ':') --start;
        if (start < 6 || xml.substr(start - 6, 6) != "xmlns:") continue;
        prefixes.emplace_back(xml.substr(start, at - 2 - start));
    }
    if (prefixes.empty()) prefixes.emplace_back("exif");
    return prefixes;
}

// Where the property whose name starts at `name` (after "PREFIX:GPS") ends,
// as an attribute (name="value") or as an element (<name .../> or
// <name ...>...</name>); npos when it is neither, or not closed.
size_t PropertyEnd(std::string_view xml, size_t name, bool element)
{
    size_t end = name;
    while (end < xml.size() && IsNameChar(xml[end])) ++end;
    const std::string_view qualified = xml.substr(name, end - name);
    if (!element) {
        // XML allows blanks around the equals sign.
        size_t at = end;
        while (at < xml.size() && IsBlank(xml[at])) ++at;
        if (at >= xml.size() || xml[at] != '=') return std::string_view::npos;
        ++at;
        while (at < xml.size() && IsBlank(xml[at])) ++at;
        if (at >= xml.size() || (xml[at] != '"' && xml[at] != '\'')) return std::string_view::npos;
        const size_t close = xml.find(xml[at], at + 1);
        return close == std::string_view::npos ? close : close + 1;
    }
    const size_t tagEnd = xml.find('>', end);
    if (tagEnd == std::string_view::npos) return tagEnd;
    if (xml[tagEnd - 1] == '/') return tagEnd + 1;
    const std::string closing = "</" + std::string(qualified) + ">";
    const size_t close = xml.find(closing, tagEnd);
    return close == std::string_view::npos ? close : close + closing.size();
}

// Removes the first GPS property under `prefix` from `from` on, with the
// blanks before it, and returns where it was; npos when none is left. Text
// before that position is never searched again.
size_t RemoveNext(std::string& xml, const std::string& prefix, size_t from)
{
    const std::string gps = prefix + ":GPS";
    for (size_t at = xml.find(gps, from); at != std::string::npos; at = xml.find(gps, at + 1)) {
        if (at == 0) continue;
        const bool element = xml[at - 1] == '<';
        if (!element && !IsBlank(xml[at - 1])) continue;  // part of a longer name, or a closing tag
        const size_t end = PropertyEnd(xml, at, element);
        if (end == std::string::npos) continue;
        size_t start = element ? at - 1 : at;
        while (start > 0 && IsBlank(xml[start - 1])) --start;
        // An attribute keeps a blank before whatever follows it.
        if (!element && end < xml.size() && !IsBlank(xml[end]) && xml[end] != '/' && xml[end] != '>') ++start;
        xml.erase(start, end - start);
        return start;
    }
    return std::string::npos;
}

}  // namespace

bool IsXmpPayload(std::span<const uint8_t> payload)
{
    return payload.size() >= kXmpSignature.size() &&
           std::memcmp(payload.data(), kXmpSignature.data(), kXmpSignature.size()) == 0;
}

bool StripXmpGps(std::vector<uint8_t>& payload)
{
    if (!IsXmpPayload(payload)) return false;
    std::string xml(payload.begin() + ptrdiff_t(kXmpSignature.size()), payload.end());
    bool stripped = false;
    for (const std::string& prefix : ExifPrefixes(xml)) {
        for (size_t at = RemoveNext(xml, prefix, 0); at != std::string::npos; at = RemoveNext(xml, prefix, at))
            stripped = true;
    }
    if (!stripped) return false;
    payload.resize(kXmpSignature.size());
    payload.insert(payload.end(), xml.begin(), xml.end());
    return true;
}

bool StripBareXmpGps(std::vector<uint8_t>& packet)
{
    std::vector<uint8_t> payload(kXmpSignature.begin(), kXmpSignature.end());
    payload.insert(payload.end(), packet.begin(), packet.end());
    if (!StripXmpGps(payload)) return false;
    packet.assign(payload.begin() + ptrdiff_t(kXmpSignature.size()), payload.end());
    return true;
}

}  // namespace picture
