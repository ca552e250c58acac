#include "Rtf.h"

#include "Scan.h"
#include "Utf8.h"
#include "rtl/Exceptions.h"
#include "rtl/LargeBuffer.h"

#include <algorithm>

namespace text {

namespace {

// Source lines are broken between tokens so that editors and line-based
// tools cope with a box of millions of digits; RTF readers ignore CR and LF.
constexpr size_t kSourceLineWidth = 240;

class RtfWriter {
public:
    explicit RtfWriter(std::string& out) : out_(out) {}

    void append(std::string_view text)
    {
        const auto* p = reinterpret_cast<const uint8_t*>(text.data());
        const size_t n = text.size();
        size_t i = 0;
        while (i < n) {
            // Printable ASCII other than the RTF delimiters goes out as it is.
            size_t run = AsciiRunWithout<true, '\\', '{', '}'>(p + i, n - i);
            while (run > 0) {
                const size_t take = std::min(run, kSourceLineWidth - column_);
                out_.append(text.data() + i, take);
                i += take;
                run -= take;
                column_ += take;
                if (column_ >= kSourceLineWidth)
                    newLine();
            }
            if (i < n)
                i += token(p + i, n - i);
        }
    }

private:
    // Writes the escape for the character at p and returns how many bytes it took.
    size_t token(const uint8_t* p, size_t n)
    {
        const uint8_t c = p[0];
        size_t used = 1;
        const size_t before = out_.size();
        if (c == '\\' || c == '{' || c == '}') {
            out_.push_back('\\');
            out_.push_back(static_cast<char>(c));
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && n > 1 && p[1] == '\n')
                used = 2;
            out_ += "\\par\r\n";
            column_ = 0;
            return used;
        } else if (c == '\t') {
            out_ += "\\tab ";
        } else if (c < 0x80) {
            static constexpr char kHex[] = "0123456789abcdef";
            const char escape[4] = {'\\', '\'', kHex[c >> 4], kHex[c & 15]};
            out_.append(escape, 4);
        } else {
            char32_t cp = kReplacementCharacter;
            used = DecodeUtf8(p, n, cp);
            if (used == 0) {
                used = 1;
                cp = kReplacementCharacter;
            }
            if (cp >= 0x10000) {
                unicode(0xD800 + ((cp - 0x10000) >> 10));
                unicode(0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                unicode(cp);
            }
        }
        column_ += out_.size() - before;
        if (column_ >= kSourceLineWidth)
            newLine();
        return used;
    }

    // \uN takes a signed 16-bit number; the "?" is what readers without
    // Unicode support show instead (\uc1).
    void unicode(uint32_t unit)
    {
        out_ += "\\u";
        out_ += std::to_string(unit >= 0x8000 ? static_cast<int>(unit) - 0x10000 : static_cast<int>(unit));
        out_.push_back('?');
    }

    void newLine()
    {
        out_ += "\r\n";
        column_ = 0;
    }

    std::string& out_;
    size_t column_ = 0;
};

}  // namespace

std::string WriteRtf(std::string_view text, std::string_view fontName, int pointSize)
{
    return rtl::TranslateOutOfMemory([&] {
        std::string out;
        rtl::ReserveLarge(out, text.size() + text.size() / kSourceLineWidth * 2 + 256);
        // Code page 936 and character set 134 (GB2312) are the box's; the
        // text itself is all ASCII or \uN, so any reader gets it right.
        out += "{\\rtf1\\ansi\\ansicpg936\\deff0\\uc1{\\fonttbl{\\f0\\fnil\\fcharset134 ";
        RtfWriter writer(out);
        std::string name(fontName);
        std::erase(name, ';');  // the font table ends a name at ";"
        writer.append(name);
        out += ";}}\r\n\\pard\\plain\\f0\\fs";
        out += std::to_string(std::clamp(pointSize, 1, 1638) * 2);
        out += " \r\n";
        RtfWriter(out).append(text);
        out += "}\r\n";
        return out;
    });
}

}  // namespace text
