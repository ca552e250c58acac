/*
 * Expands the braces of a watermark text into values from each picture, and checks such a text
 * before any picture is read. Both paths share Walk, which copies the literals and hands each
 * field, parsed by Split, to a callback. CheckFields's callback only validates names and formats.
 * FillFields's callback asks Value for the picture's text and otherwise uses the field's fallback.
 * Value takes name, width and height from PictureFacts and every other name from the EXIF block,
 * and only DateTimeOriginal is reparsed by ReadDate and rewritten through strftime.
 */
#include "TextFields.h"

#include "picture/ExifFields.h"
#include "rtl/Exceptions.h"

#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

namespace watermark {

namespace {

// The conversions of strftime that a date without a time zone fills; %E and
// %O may stand before those that take them.
constexpr std::string_view kConversions = "aAbBcCdDeFgGhHIjmMnprRStTuUVwWxXyY%";
constexpr std::string_view kDateField = "DateTimeOriginal";
// As a date is written where no format is given.
constexpr const char* kDateFormat = "%Y-%m-%d %H:%M:%S";

struct Field {
    std::string_view name, format, fallback;
    bool hasFormat = false, hasFallback = false;
};

// "Name[:format][|fallback]", the braces taken off.
Field Split(std::string_view inside)
{
    Field field;
    // The bar is split off first, so a fallback may hold colons but a format may not hold a bar:
    // "DateTimeOriginal:%H:%M|never" gives the format "%H:%M" and the fallback "never".
    if (const size_t bar = inside.find('|'); bar != std::string_view::npos) {
        field.fallback = inside.substr(bar + 1);
        field.hasFallback = true;
        inside = inside.substr(0, bar);
    }
    if (const size_t colon = inside.find(':'); colon != std::string_view::npos) {
        field.format = inside.substr(colon + 1);
        field.hasFormat = true;
        inside = inside.substr(0, colon);
    }
    field.name = inside;
    return field;
}

// Copies the text's literals to `out` ("{{" as one brace) and hands each
// field to `fill`, whose result follows them.
template <typename Fill>
void Walk(std::string_view text, std::string& out, const Fill& fill)
{
    size_t at = 0;
    while (at < text.size()) {
        const size_t open = text.find('{', at);
        // With no brace left, open is npos and substr clamps the count, so the rest of the text is
        // copied before returning.
        out.append(text.substr(at, open - at));
        if (open == std::string_view::npos) return;
        if (open + 1 < text.size() && text[open + 1] == '{') {
            out.push_back('{');
            at = open + 2;
            continue;
        }
        // A field ends at the next brace of either kind, and an opening one there means the field
        // is unclosed. A "}" outside a field is copied as it stands, so "a{{b}" gives "a{b}".
        const size_t close = text.find_first_of("{}", open + 1);
        if (close == std::string_view::npos || text[close] == '{')
            throw rtl::Exception("a brace is left open in the text (write {{ for a brace)");
        out.append(fill(Split(text.substr(open + 1, close - open - 1))));
        at = close + 1;
    }
}

void CheckFormat(std::string_view format)
{
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        // An E or O modifier is stepped over before the letter is looked up. "%%" is consumed
        // whole, so its second '%' starts nothing, while a '%' at the very end throws, as "%q"
        // does.
        size_t letter = i + 1;
        if (letter < format.size() && (format[letter] == 'E' || format[letter] == 'O')) ++letter;
        if (letter >= format.size() || kConversions.find(format[letter]) == std::string_view::npos)
            throw rtl::Exception("{" + std::string(kDateField) + ":" + std::string(format) + "}: '" +
                                 std::string(format.substr(i, letter + 1 - i)) + "' is no date conversion");
        i = letter;
    }
}

// Reads exactly `digits` unsigned decimal digits at `at`, and fails when the text is too short or
// the value falls outside [low, high].
bool IsNumber(std::string_view text, size_t at, size_t digits, int low, int high, int& value)
{
    if (at + digits > text.size()) return false;
    value = 0;
    for (size_t i = at; i < at + digits; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return value >= low && value <= high;
}

// EXIF's "YYYY:MM:DD HH:MM:SS"; nullopt for the zeros and blanks of a date
// not known. Throws for anything else, which only damage writes.
std::optional<std::tm> ReadDate(const std::string& text)
{
    // A text made only of zeros, colons, blanks and dashes, the empty text included, is a date not
    // known.
    if (text.find_first_not_of("0: -") == std::string::npos) return std::nullopt;
    std::tm date{};
    int year = 0, month = 0;
    // Only the digits are checked, at fixed positions, so the separators may be any byte. Seconds
    // may reach 60 for a leap second.
    const bool read = text.size() >= 19 && IsNumber(text, 0, 4, 1, 9999, year) && IsNumber(text, 5, 2, 1, 12, month) &&
                      IsNumber(text, 8, 2, 1, 31, date.tm_mday) && IsNumber(text, 11, 2, 0, 23, date.tm_hour) &&
                      IsNumber(text, 14, 2, 0, 59, date.tm_min) && IsNumber(text, 17, 2, 0, 60, date.tm_sec);
    if (!read) throw rtl::Exception("Damaged EXIF: DateTimeOriginal is no date ('" + text + "')");
    date.tm_year = year - 1900;
    date.tm_mon = month - 1;
    // The day of the week and of the year, for %a and %j.
    std::tm full = date;
    const std::time_t seconds = timegm(&full);
    if (seconds != std::time_t(-1)) {
        date.tm_wday = full.tm_wday;
        date.tm_yday = full.tm_yday;
    }
    return date;
}

std::string FormatDate(const std::tm& date, std::string_view format)
{
    const std::string pattern(format.empty() ? std::string_view(kDateFormat) : format);
    // Every conversion is checked, and none writes more than a few dozen bytes.
    std::vector<char> buffer(64 * (pattern.size() + 1));
    // strftime returns 0 both for an empty result and for one that does not fit, and either gives
    // an empty string.
    const size_t written = std::strftime(buffer.data(), buffer.size(), pattern.c_str(), &date);
    return std::string(buffer.data(), written);
}

std::optional<std::string> Value(const Field& field, const PictureFacts& facts)
{
    // An empty name gives nullopt so the fallback, or the error, applies; width and height are
    // always present.
    if (field.name == "name") return facts.name.empty() ? std::nullopt : std::optional(facts.name);
    if (field.name == "width") return std::to_string(facts.width);
    if (field.name == "height") return std::to_string(facts.height);
    const std::optional<std::string> text = picture::ExifFieldText(facts.exif, field.name);
    // Other EXIF text is returned as the reader gives it; the date is reformatted even with no
    // format given.
    if (!text || field.name != kDateField) return text;
    const std::optional<std::tm> date = ReadDate(*text);
    if (!date) return std::nullopt;
    return FormatDate(*date, field.hasFormat ? field.format : std::string_view());
}

}  // namespace

bool HasFields(std::string_view text)
{
    return text.find('{') != std::string_view::npos;
}

void CheckFields(std::string_view text)
{
    std::string ignored;
    // The output is discarded, and the callback returns an empty string only to satisfy Walk. EXIF
    // names are judged by picture::IsExifFieldName, not by the list in the message.
    Walk(text, ignored, [](const Field& field) {
        const bool own = field.name == "name" || field.name == "width" || field.name == "height";
        if (!own && !picture::IsExifFieldName(field.name))
            throw rtl::Exception("{" + std::string(field.name) +
                                 "} is no field; the fields are {DateTimeOriginal:FORMAT}, {Make}, {Model}, {Artist}, "
                                 "{Copyright}, {LensModel}, {ISO}, {FNumber}, {ExposureTime}, {name}, {width} and "
                                 "{height} (write {{ for a brace)");
        if (field.hasFormat && field.name != kDateField)
            throw rtl::Exception("{" + std::string(field.name) + "} takes no format; only {" + std::string(kDateField) +
                                 ":FORMAT} does");
        if (field.hasFormat) CheckFormat(field.format);
        return std::string();
    });
}

std::string FillFields(std::string_view text, const PictureFacts& facts)
{
    std::string filled;
    Walk(text, filled, [&](const Field& field) {
        // The fallback replaces only a missing value; an exception thrown by Value, such as for a
        // damaged date, passes through.
        if (std::optional<std::string> value = Value(field, facts)) return std::move(*value);
        if (field.hasFallback) return std::string(field.fallback);
        const bool own = field.name == "name";
        throw rtl::Exception(own ? "no name to fill {name} with (standard input)"
                                 : "no " + std::string(field.name) + " in its EXIF");
    });
    return filled;
}

}  // namespace watermark
