#include "Rtf.h"

#include "CodePages.h"
#include "Scan.h"
#include "Utf8.h"
#include "rtl/Exceptions.h"
#include "rtl/LargeBuffer.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

namespace text {

namespace {

// Bound on the group stack; deeper nesting makes read() give up with std::nullopt, both in normal
// parsing and inside skipped groups.
constexpr size_t kMaxDepth = 1000;
// Pending code-page bytes are converted in pieces so that a long run of
// 8-bit text does not need a conversion buffer of its own size.
constexpr size_t kPendingLimit = 64 * 1024;

// The control words the reader acts on.
enum class Word : uint8_t {
    Other, Bin, U, Break, Tab, Uc, F, Plain, Deff, AnsiCodePage, Mac, Pc, Pca, FontTable, Charset, CodePage,
    Skipped, Named
};

struct WordInfo {
    Word word = Word::Other;
    uint32_t character = 0;  // for Word::Named
};

// Maps a control word's letters to what the reader does with it; any name not in the table gives
// Word::Other, which controlWord ignores apart from counting it as one fallback character. The
// table is built once, on the first call.
WordInfo LookUp(std::string_view name)
{
    static const std::unordered_map<std::string_view, WordInfo> table = [] {
        std::unordered_map<std::string_view, WordInfo> words;
        // Destinations whose text is not part of the document's visible text.
        for (std::string_view skipped : {"annotation", "atnauthor", "atndate", "atnid", "atnref", "atntime",
                 "bkmkend", "bkmkstart", "colortbl", "comment", "datafield", "datastore", "do", "doccomm", "falt",
                 "field_inst", "filetbl", "fldinst", "footer", "footerf", "footerl", "footerr", "footnote",
                 "formfield", "ftncn", "ftnsep", "ftnsepc", "generator", "header", "headerf", "headerl", "headerr",
                 "info", "keywords", "latentstyles", "listoverridetable", "listtable", "nonshppict", "objclass",
                 "objdata", "objname", "operator", "panose", "pgdsctbl", "pict", "pn", "private", "revtbl",
                 "rsidtbl", "shpinst", "shppict", "shptxt", "sp", "stylesheet", "subject", "tc", "template",
                 "themedata", "title", "txe", "userprops", "xe", "xmlnstbl"})
            words[skipped] = {Word::Skipped};
        // Each of these gives CR LF in the output.
        for (std::string_view lineBreak : {"par", "line", "row", "nestrow", "sect", "page"})
            words[lineBreak] = {Word::Break};
        // Table cells come out as tab-separated text.
        for (std::string_view tab : {"tab", "cell", "nestcell"})
            words[tab] = {Word::Tab};
        const std::pair<std::string_view, uint32_t> named[] = {{"emdash", 0x2014}, {"endash", 0x2013},
            {"emspace", 0x2003}, {"enspace", 0x2002}, {"qmspace", 0x2005}, {"bullet", 0x2022},
            {"lquote", 0x2018}, {"rquote", 0x2019}, {"ldblquote", 0x201C}, {"rdblquote", 0x201D},
            {"zwj", 0x200D}, {"zwnj", 0x200C}, {"ltrmark", 0x200E}, {"rtlmark", 0x200F}};
        for (const auto& [word, character] : named)
            words[word] = {Word::Named, character};
        const std::pair<std::string_view, Word> single[] = {{"bin", Word::Bin}, {"u", Word::U}, {"uc", Word::Uc},
            {"f", Word::F}, {"plain", Word::Plain}, {"deff", Word::Deff}, {"ansicpg", Word::AnsiCodePage},
            {"mac", Word::Mac}, {"pc", Word::Pc}, {"pca", Word::Pca}, {"fonttbl", Word::FontTable},
            {"fcharset", Word::Charset}, {"cpg", Word::CodePage}};
        for (const auto& [word, meaning] : single)
            words[word] = {meaning};
        return words;
    }();
    const auto it = table.find(name);
    return it == table.end() ? WordInfo{} : it->second;
}

// Single-use: all parsing state lives in the members, so read() is meant to be called once per
// instance.
class RtfReader {
public:
    explicit RtfReader(std::span<const uint8_t> in) : p_(in.data()), n_(in.size()) {}

    std::optional<std::string> read()
    {
        // Anything not starting with the RTF header is refused before any allocation.
        if (n_ < 5 || std::memcmp(p_, "{\\rtf", 5) != 0)
            return std::nullopt;
        rtl::ReserveLarge(out_, n_);
        groups_.reserve(64);
        while (pos_ < n_) {
            // started_ keeps this from stopping before the first brace; once the outermost group
            // closes, parsing ends.
            if (groups_.empty() && started_)
                break;  // whatever follows the document's closing brace is not part of it
            // The top group was marked to be skipped by \* or a listed destination, so the rest of
            // it is jumped over.
            if (!groups_.empty() && groups_.back().dest == Dest::Skip) {
                if (!skipGroup())
                    return std::nullopt;
                continue;
            }
            const uint8_t c = p_[pos_];
            if (c == '{') {
                flush(true);
                skipChars_ = 0;
                if (groups_.size() >= kMaxDepth)
                    return std::nullopt;
                groups_.push_back(groups_.empty() ? Group{} : groups_.back());
                started_ = true;
                ++pos_;
            } else if (c == '}') {
                flush(true);
                skipChars_ = 0;
                if (!groups_.empty())
                    groups_.pop_back();
                ++pos_;
            } else if (c == '\\') {
                controlWord();
            } else if (c == '\r' || c == '\n') {
                // Raw line breaks in the RTF source are not text; only \par and the like make
                // breaks.
                ++pos_;
            } else {
                textRun();
            }
        }
        flush(true);
        return std::move(out_);
    }

private:
    enum class Dest : uint8_t { Text, Skip, FontTable };
    struct Group {
        int ucSkip = 1;
        int font = -1;  // -1: the document's default font
        Dest dest = Dest::Text;
    };

    bool inText() const { return !groups_.empty() && groups_.back().dest == Dest::Text; }

    void textRun()
    {
        // Only these bytes, and those above 0x7F, are anything but literal text.
        const size_t run = AsciiRunWithout<false, '\\', '{', '}', '\r', '\n'>(p_ + pos_, n_ - pos_);
        // read() routes only non-special bytes here, so an empty run means the byte at pos_ is
        // above 0x7F.
        if (run == 0) {
            // Bytes above 0x7F are characters of the document's code page.
            size_t end = pos_;
            while (end < n_ && p_[end] >= 0x80)
                ++end;
            // Each byte counts as one fallback character: with two characters still to skip and
            // four high bytes, only the last two are kept.
            const size_t from = pos_ + skipFallback(end - pos_);
            pos_ = end;
            if (inText())
                addCodePageBytes(reinterpret_cast<const char*>(p_ + from), end - from);
            return;
        }
        const size_t from = pos_ + skipFallback(run);
        pos_ += run;
        // The fallback can consume the whole run, leaving nothing to append.
        if (from < pos_ && inText())
            addAscii(reinterpret_cast<const char*>(p_ + from), pos_ - from);
    }

    // Expects len of at least 1, since the first byte is read unconditionally when bytes are
    // pending.
    void addAscii(const char* s, size_t len)
    {
        if (!pending_.empty()) {
            // The first byte may be the trail byte of a double-byte character.
            pending_.push_back(s[0]);
            flush(true);
            ++s;
            --len;
        }
        out_.append(s, len);
    }

    // Once the limit is reached, a non-final flush converts what it can and keeps an incomplete
    // trailing sequence for the next bytes.
    void addCodePageBytes(const char* s, size_t len)
    {
        pending_.append(s, len);
        if (pending_.size() >= kPendingLimit)
            flush(false);
    }

    // Font -1 means the \deff font; a font whose table entry is missing or not positive falls back
    // to \ansicpg, 1252 when that is absent.
    int codePage() const
    {
        int font = groups_.empty() ? -1 : groups_.back().font;
        if (font < 0)
            font = defaultFont_;
        if (const auto it = fontCodePages_.find(font); it != fontCodePages_.end() && it->second > 0)
            return it->second;
        return ansiCodePage_;
    }

    void flush(bool final)
    {
        if (pending_.empty())
            return;
        // left is how many trailing bytes the converter did not take; only the converted prefix is
        // erased.
        const size_t left = converter_.convert(codePage(), pending_, out_, final);
        pending_.erase(0, pending_.size() - left);
    }

    // How many of the next `count` characters stand in the fallback of \uN,
    // which are skipped; they count as taken.
    size_t skipFallback(size_t count)
    {
        const size_t skip = std::min<size_t>(static_cast<size_t>(skipChars_), count);
        skipChars_ -= static_cast<int>(skip);
        return skip;
    }

    // Whether a character met now goes into the text: one standing in the
    // fallback of \uN is skipped, and other destinations than text drop theirs.
    bool takesCharacter()
    {
        // The flush puts earlier code-page bytes ahead of the character about to be appended.
        if (skipFallback(1) > 0 || !inText())
            return false;
        flush(true);
        return true;
    }

    void appendCharacter(uint32_t cp)
    {
        if (takesCharacter())
            AppendUtf8(out_, cp);
    }

    void appendLineBreak()
    {
        if (takesCharacter())
            out_ += "\r\n";
    }

    static bool IsLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

    // Reads the letters and the optional parameter of a control word at pos_
    // (just after the backslash), and the space that may end it.
    std::string_view readWord(bool& hasParam, long& param)
    {
        const size_t start = pos_;
        while (pos_ < n_ && IsLetter(p_[pos_]))
            ++pos_;
        const std::string_view word(reinterpret_cast<const char*>(p_ + start), pos_ - start);
        hasParam = false;
        param = 0;
        bool negative = false;
        // A minus sign counts only when a digit follows it; otherwise it stays as text.
        if (pos_ + 1 < n_ && p_[pos_] == '-' && IsDigit(p_[pos_ + 1])) {
            negative = true;
            ++pos_;
        }
        while (pos_ < n_ && IsDigit(p_[pos_])) {
            hasParam = true;
            // Saturate: no meaningful parameter comes near this bound.
            if (param < 1'000'000'000L)
                param = param * 10 + (p_[pos_] - '0');
            ++pos_;
        }
        if (negative)
            param = -param;
        // A single space ends a control word and belongs to it, so "\par x" leaves just "x" as
        // text.
        if (pos_ < n_ && p_[pos_] == ' ')
            ++pos_;
        return word;
    }

    // \binN is followed by N raw bytes, clamped to the end of input; without a positive parameter
    // nothing is skipped.
    void skipBinary(bool hasParam, long length)
    {
        if (hasParam && length > 0)
            pos_ += std::min<size_t>(static_cast<size_t>(length), n_ - pos_);
    }

    void controlWord()
    {
        ++pos_;  // the backslash
        // A backslash as the last byte is dropped.
        if (pos_ >= n_)
            return;
        const uint8_t c = p_[pos_];
        if (!IsLetter(c)) {
            ++pos_;
            controlSymbol(c);
            return;
        }
        bool hasParam;
        long param;
        const WordInfo info = LookUp(readWord(hasParam, param));
        // Flushed before the word can change the font or code page, so earlier bytes convert under
        // the code page they were written in.
        flush(true);
        Group& group = groups_.back();

        // \bin is handled first in every destination so its data is never read as RTF.
        if (info.word == Word::Bin) {
            skipBinary(hasParam, param);
            return;
        }
        // In the font table only font numbers, charsets and code pages matter: the first \fcharset
        // of a font is kept, while \cpg always overrides it.
        if (group.dest == Dest::FontTable) {
            if (info.word == Word::F)
                tableFont_ = static_cast<int>(param);
            else if (info.word == Word::Charset && tableFont_ >= 0 && !fontCodePages_.contains(tableFont_))
                fontCodePages_[tableFont_] = CodePageOfCharset(static_cast<int>(param));
            else if (info.word == Word::CodePage && tableFont_ >= 0)
                fontCodePages_[tableFont_] = static_cast<int>(param);
            else if (info.word == Word::Skipped)
                group.dest = Dest::Skip;
            return;
        }
        if (info.word == Word::U) {
            if (hasParam)
                unicode(param);
            return;
        }
        // A control word in the fallback of \uN counts as one character.
        if (skipFallback(1) > 0)
            return;
        switch (info.word) {
        case Word::Break: appendLineBreak(); break;
        case Word::Tab: appendCharacter('\t'); break;
        case Word::Named: appendCharacter(info.character); break;
        case Word::Uc: group.ucSkip = static_cast<int>(std::clamp(param, 0L, 1000L)); break;
        case Word::F: group.font = static_cast<int>(param); break;
        case Word::Plain: group.font = -1; break;
        case Word::Deff: defaultFont_ = static_cast<int>(param); break;
        // A missing or out-of-range \ansicpg parameter leaves the default 1252.
        case Word::AnsiCodePage: ansiCodePage_ = param > 0 && param < 100000 ? static_cast<int>(param) : 1252; break;
        case Word::Mac: ansiCodePage_ = 10000; break;
        case Word::Pc: ansiCodePage_ = 437; break;
        case Word::Pca: ansiCodePage_ = 850; break;
        case Word::FontTable:
            group.dest = Dest::FontTable;
            tableFont_ = -1;
            break;
        case Word::Skipped: group.dest = Dest::Skip; break;
        default: break;
        }
    }

    void unicode(long value)
    {
        // RTF writes units above 32767 as negatives: -3913 becomes 61623; values outside
        // -32768..65535 become U+FFFD.
        uint32_t unit = static_cast<uint32_t>(value < 0 ? value + 65536 : value) & 0xFFFF;
        if (value < -32768 || value > 65535)
            unit = kReplacementCharacter;
        skipChars_ = 0;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            highSurrogate_ = unit;
        } else {
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                const uint32_t high = std::exchange(highSurrogate_, 0);
                // Pairs with a stored high surrogate: D83D then DE00 gives 0x10000 + (0x3D << 10)
                // + 0x200 = U+1F600; a low surrogate alone gives U+FFFD.
                unit = high ? 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00) : kReplacementCharacter;
            } else if (std::exchange(highSurrogate_, 0) != 0) {
                // A high surrogate not followed by a low one becomes U+FFFD before this character.
                appendCharacter(kReplacementCharacter);
            }
            appendCharacter(unit);
        }
        skipChars_ = groups_.back().ucSkip;
    }

    void controlSymbol(uint8_t c)
    {
        // In the font table, \'hh bytes in font names are stepped over and \* hides the rest of
        // the group.
        if (groups_.back().dest == Dest::FontTable) {
            if (c == '*')
                groups_.back().dest = Dest::Skip;
            else if (c == '\'')
                pos_ += std::min<size_t>(2, n_ - pos_);
            return;
        }
        switch (c) {
        case '\\':
        case '{':
        case '}':
            // Escaped braces and backslashes go through addAscii so a pending trail-byte case is
            // handled like any ASCII byte.
            if (skipFallback(1) == 0 && inText()) {
                const char ch = static_cast<char>(c);
                addAscii(&ch, 1);
            }
            break;
        case '\'': {
            int value = -1;
            if (pos_ + 1 < n_) {
                const int high = rtl::HexDigitValue(p_[pos_]);
                const int low = rtl::HexDigitValue(p_[pos_ + 1]);
                if (high >= 0 && low >= 0) {
                    value = high * 16 + low;
                    pos_ += 2;
                }
            }
            // Without two hex digits the symbol is dropped and the following bytes are read as
            // text.
            if (value < 0)
                break;
            // A hex byte counts as one fallback character.
            if (skipFallback(1) == 0 && inText()) {
                const char byte = static_cast<char>(value);
                addCodePageBytes(&byte, 1);
            }
            break;
        }
        case '*':
            groups_.back().dest = Dest::Skip;
            break;
        case '~':
            appendCharacter(0x00A0);
            break;
        case '_':
            appendCharacter(0x2011);
            break;
        // A backslash before a raw line break acts like \par.
        case '\r':
        case '\n':
            appendLineBreak();
            break;
        default:
            // \- (optional hyphen), \| and \: (formula and index marks) show nothing.
            skipFallback(1);
            break;
        }
    }

    // Skips the rest of the current group, honouring escapes and \bin data.
    // Returns false when the nesting inside it is too deep.
    bool skipGroup()
    {
        // depth counts the skipped group itself; its closing brace pops the group that was marked
        // Skip.
        size_t depth = 1;
        while (pos_ < n_) {
            pos_ = FindFirstOf<'{', '}', '\\'>(p_, pos_, n_);
            if (pos_ >= n_)
                break;
            const uint8_t c = p_[pos_++];
            if (c == '{') {
                // Nesting inside the skipped group is checked against the bound together with the
                // groups already on the stack.
                if (groups_.size() + depth > kMaxDepth)
                    return false;
                ++depth;
            } else if (c == '}') {
                if (--depth == 0) {
                    groups_.pop_back();
                    return true;
                }
            } else if (pos_ < n_) {
                if (!IsLetter(p_[pos_])) {
                    ++pos_;
                    continue;
                }
                bool hasParam;
                long param;
                if (LookUp(readWord(hasParam, param)).word == Word::Bin)
                    skipBinary(hasParam, param);
            }
        }
        // Input ended inside the skipped group; read() then stops with what it has.
        return true;
    }

    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
    // Set by the first open brace.
    bool started_ = false;
    std::string out_;
    // Code-page bytes not yet converted to UTF-8.
    std::string pending_;
    std::vector<Group> groups_;
    std::unordered_map<int, int> fontCodePages_;
    // Font number of the font-table entry being read; -1 until an \f appears in the table.
    int tableFont_ = -1;
    // Font used when a group has no \f of its own or after \plain.
    int defaultFont_ = 0;
    int ansiCodePage_ = 1252;
    int skipChars_ = 0;
    uint32_t highSurrogate_ = 0;
    CodePageConverter converter_;
};

}  // namespace

// Each call uses a fresh reader, so no state carries over between documents.
std::optional<std::string> ReadRtf(std::span<const uint8_t> bytes)
{
    return rtl::TranslateOutOfMemory([&] { return RtfReader(bytes).read(); });
}

}  // namespace text
