#include "text/Rtf.h"

#include "text/Utf8.h"
#include "rtl/Exceptions.h"
#include "rtl/LargeBuffer.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace text {

namespace {

// ---------------------------------------------------------------------------
// Scanning helpers: the hex box can hold hundreds of megabytes of digits, so
// runs of ordinary characters are found 16 bytes at a time.

#if defined(__SSE2__)
inline __m128i Eq(__m128i v, char c)
{
    return _mm_cmpeq_epi8(v, _mm_set1_epi8(c));
}
#endif

// Length of the run at `p` of bytes that are neither special nor above 0x7F.
// `special` marks the ASCII bytes that end a run; `vectorSpecial` computes
// the same for 16 bytes (the high bytes are added here).
template <class Vector>
size_t AsciiRun(const uint8_t* p, size_t n, const std::array<bool, 128>& special, [[maybe_unused]] Vector vectorSpecial)
{
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // OR-ing in the bytes themselves adds their top bits, so any byte above 0x7F ends the run
        // too; the lowest set mask bit marks the first byte that ends it.
        const int mask = _mm_movemask_epi8(_mm_or_si128(vectorSpecial(v), v));
        if (mask != 0)
            return i + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    }
#endif
    // Finishes the fewer than 16 bytes left over, or the whole run when SSE2 is absent.
    while (i < n && p[i] < 0x80 && !special[p[i]])
        ++i;
    return i;
}

constexpr std::array<bool, 128> MakeSpecial(std::string_view chars, bool controls)
{
    std::array<bool, 128> table{};
    for (char c : chars)
        table[static_cast<unsigned char>(c)] = true;
    if (controls) {
        for (int c = 0; c < 0x20; ++c)
            table[c] = true;
        table[0x7F] = true;
    }
    return table;
}

// Bytes that an RTF reader must look at: everything else is literal text.
constexpr auto kRtfSpecial = MakeSpecial("\\{}\r\n", false);
size_t RtfTextRun(const uint8_t* p, size_t n)
{
#if defined(__SSE2__)
    return AsciiRun(p, n, kRtfSpecial, [](__m128i v) {
        return _mm_or_si128(_mm_or_si128(Eq(v, '\\'), Eq(v, '{')), _mm_or_si128(_mm_or_si128(Eq(v, '}'), Eq(v, '\r')), Eq(v, '\n')));
    });
#else
    // Without SSE2 the vector function is never called, so 0 is passed as an unused argument.
    return AsciiRun(p, n, kRtfSpecial, 0);
#endif
}

// Characters the writer copies as they are: printable ASCII but the RTF
// delimiters.
constexpr auto kWriterSpecial = MakeSpecial("\\{}", true);
size_t WriterSafeRun(const uint8_t* p, size_t n)
{
#if defined(__SSE2__)
    return AsciiRun(p, n, kWriterSpecial, [](__m128i v) {
        // A signed compare: bytes above 0x7F count as negative and are flagged here as well as by
        // the top-bit OR in AsciiRun.
        const __m128i control = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
        return _mm_or_si128(_mm_or_si128(control, Eq(v, 0x7F)), _mm_or_si128(_mm_or_si128(Eq(v, '\\'), Eq(v, '{')), Eq(v, '}')));
    });
#else
    return AsciiRun(p, n, kWriterSpecial, 0);
#endif
}

// Position of the next CR or LF at or after `from`, or n.
size_t NextLineBreak(const uint8_t* p, size_t n, size_t from)
{
    size_t i = from;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const int mask = _mm_movemask_epi8(_mm_or_si128(Eq(v, '\r'), Eq(v, '\n')));
        if (mask != 0)
            return i + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    }
#endif
    while (i < n && p[i] != '\r' && p[i] != '\n')
        ++i;
    return i;
}

// Position of the next "{", "}" or "\" at or after `from`, or n.
size_t NextRtfDelimiter(const uint8_t* p, size_t n, size_t from)
{
    size_t i = from;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(Eq(v, '{'), Eq(v, '}')), Eq(v, '\\')));
        if (mask != 0)
            return i + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    }
#endif
    while (i < n && p[i] != '{' && p[i] != '}' && p[i] != '\\')
        ++i;
    return i;
}

constexpr uint32_t kReplacement = kReplacementCharacter;

// ---------------------------------------------------------------------------
// Writer

// Source lines are broken between tokens so that editors and line-based
// tools cope with a box of millions of digits; RTF readers ignore CR and LF.
constexpr size_t kSourceLineWidth = 240;

// Appends RTF source for UTF-8 text to a caller's string. column_ counts bytes on the current
// source line; runs of safe ASCII are copied in slices that fill the line to kSourceLineWidth, and
// every other byte goes through token, which may overrun the width by one escape before the line
// is broken.
class RtfWriter {
public:
    explicit RtfWriter(std::string& out) : out_(out) {}

    void text(std::string_view text)
    {
        const auto* p = reinterpret_cast<const uint8_t*>(text.data());
        const size_t n = text.size();
        size_t i = 0;
        while (i < n) {
            size_t run = WriterSafeRun(p + i, n - i);
            while (run > 0) {
                // column_ is below the width here, since reaching it breaks the line: with column_
                // at 230 and a run of 20, 10 bytes go, then a break, then the other 10.
                const size_t take = std::min(run, kSourceLineWidth - column_);
                out_.append(text.data() + i, take);
                i += take;
                run -= take;
                column_ += take;
                if (column_ >= kSourceLineWidth)
                    newLine();
            }
            // The run stopped at a byte that needs an escape.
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
            // CR LF together is one paragraph; a lone CR or LF is one as well.
            if (c == '\r' && n > 1 && p[1] == '\n')
                used = 2;
            // The CRLF after \par starts a new source line, so the column restarts without a
            // further break.
            out_ += "\\par\r\n";
            column_ = 0;
            return used;
        } else if (c == '\t') {
            out_ += "\\tab ";
        } else if (c < 0x80) {
            // Other control characters and DEL become \'hh with lower-case digits, e.g. ESC gives
            // \'1b.
            static constexpr char kHex[] = "0123456789abcdef";
            const char escape[4] = {'\\', '\'', kHex[c >> 4], kHex[c & 15]};
            out_.append(escape, 4);
        } else {
            char32_t cp = kReplacement;
            used = DecodeUtf8(p, n, cp);
            // A byte that DecodeUtf8 reports as starting no character is written as U+FFFD and
            // consumed alone.
            if (used == 0) {
                used = 1;
                cp = kReplacement;
            }
            if (cp >= 0x10000) {
                unicode(0xD800 + ((cp - 0x10000) >> 10));
                unicode(0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                unicode(cp);
            }
        }
        // Escapes are never split across source lines, so a line can end a few bytes past the
        // width.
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

// ---------------------------------------------------------------------------
// Reader

constexpr size_t kMaxDepth = 1000;
// Pending code-page bytes are converted in pieces so that a long run of
// 8-bit text does not need a conversion buffer of its own size.
constexpr size_t kPendingLimit = 64 * 1024;

// In the reader, a 0 result leaves the font without a code page of its own, so codePage() uses the
// document's.
int CodePageOfCharset(int charset)
{
    switch (charset) {
    case 0: return 1252;
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 254: return 437;
    case 255: return 850;
    default: return 0;  // the document's code page
    }
}

std::string IconvName(int codePage)
{
    switch (codePage) {
    case 10000: return "MACINTOSH";
    case 20127: return "ASCII";
    case 65001: return "UTF-8";
    default: break;
    }
    if (codePage >= 28591 && codePage <= 28606)
        return "ISO-8859-" + std::to_string(codePage - 28590);
    // For example 1252 becomes "CP1252"; whether iconv knows the name decides whether Converters
    // falls back to 1252.
    return "CP" + std::to_string(codePage);
}

// Converters from the document's code pages to UTF-8, opened on first use.
class Converters {
public:
    Converters() = default;
    Converters(const Converters&) = delete;
    Converters& operator=(const Converters&) = delete;
    ~Converters()
    {
        for (auto& [cp, cd] : open_)
            if (cd != invalid())
                iconv_close(cd);
    }

    // A code page the system cannot convert is read as 1252; when even that
    // is missing, Convert keeps ASCII and replaces the rest.
    iconv_t get(int codePage)
    {
        // Failed opens are kept as invalid() entries so iconv_open is tried once per code page;
        // the recursion stops at 1252, which returns its own entry.
        for (auto& [cp, cd] : open_)
            if (cp == codePage)
                return cd == invalid() && codePage != 1252 ? get(1252) : cd;
        iconv_t cd = iconv_open("UTF-8", IconvName(codePage).c_str());
        open_.emplace_back(codePage, cd);
        return cd == invalid() && codePage != 1252 ? get(1252) : cd;
    }

    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }

private:
    std::vector<std::pair<int, iconv_t>> open_;
};

// Converts bytes of a code page, appending UTF-8 to `out`; undecodable bytes
// become U+FFFD. Returns how many bytes at the end form an incomplete
// character that was left for the next call (only when !final).
size_t Convert(iconv_t cd, std::string_view bytes, std::string& out, bool final)
{
    if (cd == Converters::invalid()) {
        for (char c : bytes)
            AppendUtf8(out, static_cast<unsigned char>(c) < 0x80 ? static_cast<unsigned char>(c) : kReplacement);
        return 0;
    }
    // The descriptor is shared by every flush of this code page, so its shift state is reset
    // before each use.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    while (inLeft > 0) {
        const size_t start = out.size();
        // An E2BIG result regrows this buffer on the next pass; the unused part is trimmed right
        // after iconv.
        out.resize(start + 4 * inLeft + 8);
        char* to = out.data() + start;
        size_t toLeft = out.size() - start;
        const size_t result = iconv(cd, &in, &inLeft, &to, &toLeft);
        out.resize(out.size() - toLeft);
        if (result != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG)
            continue;
        // A character cut short at the end while more input may follow: its bytes are left for the
        // caller.
        if (errno == EINVAL && !final)
            return inLeft;
        // A byte the code page does not define, or a character cut short.
        AppendUtf8(out, kReplacement);
        ++in;
        --inLeft;
        // After a bad byte the state is reset so conversion resumes cleanly at the next one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return 0;
}

// The control words the reader acts on.
enum class Word : uint8_t {
    // Other is what LookUp gives for every word not in its table; such words are read and then
    // ignored.
    Other, Bin, U, Break, Tab, Uc, F, Plain, Deff, AnsiCodePage, Mac, Pc, Pca, FontTable, Charset, CodePage,
    Skipped, Named
};

struct WordInfo {
    Word word = Word::Other;
    uint32_t character = 0;  // for Word::Named
};

WordInfo LookUp(std::string_view name)
{
    // Built once, on the first call; its string_view keys point at string literals, which last as
    // long as the program.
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
        for (std::string_view lineBreak : {"par", "line", "row", "nestrow", "sect", "page"})
            words[lineBreak] = {Word::Break};
        for (std::string_view tab : {"tab", "cell", "nestcell"})
            words[tab] = {Word::Tab};
        const std::pair<std::string_view, uint32_t> named[] = {{"emdash", 0x2014}, {"endash", 0x2013},
            {"emspace", 0x2003}, {"enspace", 0x2002}, {"qmspace", 0x2005}, {"bullet", 0x2022},
            {"lquote", 0x2018}, {"rquote", 0x2019}, {"ldblquote", 0x201C}, {"rdblquote", 0x201D},
            {"zwj", 0x200D}, {"zwnj", 0x200C}, {"ltrmark", 0x200E}, {"rtlmark", 0x200F}};
        for (const auto& [word, character] : named)
            words[word] = {Word::Named, character};
        words["bin"] = {Word::Bin};
        words["u"] = {Word::U};
        words["uc"] = {Word::Uc};
        words["f"] = {Word::F};
        words["plain"] = {Word::Plain};
        words["deff"] = {Word::Deff};
        words["ansicpg"] = {Word::AnsiCodePage};
        words["mac"] = {Word::Mac};
        words["pc"] = {Word::Pc};
        words["pca"] = {Word::Pca};
        words["fonttbl"] = {Word::FontTable};
        words["fcharset"] = {Word::Charset};
        words["cpg"] = {Word::CodePage};
        return words;
    }();
    const auto it = table.find(name);
    // Unknown words give Word::Other.
    return it == table.end() ? WordInfo{} : it->second;
}

class RtfReader {
public:
    explicit RtfReader(std::span<const uint8_t> in) : p_(in.data()), n_(in.size()) {}

    std::optional<std::string> read()
    {
        // Without the RTF header the result is empty, and ReadTextFile then reads the bytes as
        // plain text.
        if (n_ < 5 || std::memcmp(p_, "{\\rtf", 5) != 0)
            return std::nullopt;
        rtl::ReserveLarge(out_, n_);
        groups_.reserve(64);
        while (pos_ < n_) {
            // started_ separates the state before the first brace from the state after the last
            // one closes.
            if (groups_.empty() && started_)
                break;  // whatever follows the document's closing brace is not part of it
            // A group marked Skip by \* or by a destination word is consumed up to its closing
            // brace, which skipGroup also pops.
            if (!groups_.empty() && groups_.back().dest == Dest::Skip) {
                if (!skipGroup())
                    return std::nullopt;
                continue;
            }
            const uint8_t c = p_[pos_];
            if (c == '{') {
                flush(true);
                skipChars_ = 0;
                // Deeper nesting makes the whole input unreadable as RTF.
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
                // Raw CR and LF in RTF source carry no text.
                ++pos_;
            } else {
                textRun();
            }
        }
        // The last pending bytes are converted with final set, so a cut-off character becomes
        // U+FFFD.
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
        const size_t run = RtfTextRun(p_ + pos_, n_ - pos_);
        // A zero-length run means the byte at pos_ is above 0x7F, since read handles the
        // delimiters and CR/LF itself.
        if (run == 0) {
            // Bytes above 0x7F are characters of the document's code page.
            size_t end = pos_;
            while (end < n_ && p_[end] >= 0x80)
                ++end;
            size_t from = pos_;
            pos_ = end;
            if (skipChars_ > 0) {
                const size_t skip = std::min<size_t>(skipChars_, end - from);
                skipChars_ -= static_cast<int>(skip);
                from += skip;
            }
            if (inText())
                addCodePageBytes(reinterpret_cast<const char*>(p_ + from), end - from);
            return;
        }
        size_t from = pos_;
        pos_ += run;
        if (skipChars_ > 0) {
            const size_t skip = std::min<size_t>(skipChars_, run);
            skipChars_ -= static_cast<int>(skip);
            from += skip;
        }
        if (from < pos_ && inText())
            addAscii(reinterpret_cast<const char*>(p_ + from), pos_ - from);
    }

    void addAscii(const char* s, size_t len)
    {
        if (!pending_.empty()) {
            // The first byte may be the trail byte of a double-byte character.
            pending_.push_back(s[0]);
            // The ASCII byte is converted together with the pending bytes, so a lead byte above
            // 0x7F and a following ASCII trail byte form one double-byte character.
            flush(true);
            ++s;
            --len;
        }
        out_.append(s, len);
    }

    void addCodePageBytes(const char* s, size_t len)
    {
        pending_.append(s, len);
        // Not final: an incomplete character at the end of the piece stays in pending_ for the
        // next bytes.
        if (pending_.size() >= kPendingLimit)
            flush(false);
    }

    int codePage() const
    {
        // \plain (font -1) and groups without \f use the \deff font; a font missing from the
        // table, or mapped to 0, uses the \ansicpg code page.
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
        const size_t left = Convert(converters_.get(codePage()), pending_, out_, final);
        // Only the converted prefix is removed; the `left` bytes at the end wait for more input.
        pending_.erase(0, pending_.size() - left);
    }

    void emit(uint32_t cp)
    {
        if (skipChars_ > 0) {
            --skipChars_;
            return;
        }
        if (!inText())
            return;
        // Flushing first keeps converted 8-bit text ahead of this character in the output.
        flush(true);
        AppendUtf8(out_, cp);
    }

    void emitLineBreak()
    {
        if (skipChars_ > 0) {
            --skipChars_;
            return;
        }
        if (!inText())
            return;
        flush(true);
        out_ += "\r\n";
    }

    static bool IsLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
    static int HexValue(uint8_t c)
    {
        if (IsDigit(c))
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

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
        // A "-" counts only when a digit follows it.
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
        if (pos_ < n_ && p_[pos_] == ' ')
            ++pos_;
        return word;
    }

    void skipBinary(bool hasParam, long length)
    {
        // A missing, zero or negative length skips nothing; a length past the end stops at the
        // end.
        if (hasParam && length > 0)
            pos_ += std::min<size_t>(static_cast<size_t>(length), n_ - pos_);
    }

    void controlWord()
    {
        ++pos_;  // the backslash
        // A lone backslash at the end of the input is ignored.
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
        // Flushed before any word, since \f, \plain or \ansicpg may change the code page of what
        // follows.
        flush(true);
        // groups_ is not empty here: the input starts with "{", and read stops once that group
        // closes.
        Group& group = groups_.back();

        // \bin data is skipped in every destination and inside a fallback, so its bytes are never
        // read as text or delimiters.
        if (info.word == Word::Bin) {
            skipBinary(hasParam, param);
            return;
        }
        // In the font table \f selects the entry; \cpg always sets its code page, while \fcharset
        // sets it only when the entry has none, so "\f1\cpg1251\fcharset0" keeps 1251 in either
        // order.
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
        if (skipChars_ > 0) {
            // A control word in the fallback of \uN counts as one character.
            --skipChars_;
            return;
        }
        switch (info.word) {
        case Word::Break: emitLineBreak(); break;
        case Word::Tab: emit('\t'); break;
        case Word::Named: emit(info.character); break;
        // The count is clamped to 0..1000 and applies to this group and the groups it opens.
        case Word::Uc: group.ucSkip = static_cast<int>(std::clamp(param, 0L, 1000L)); break;
        case Word::F: group.font = static_cast<int>(param); break;
        case Word::Plain: group.font = -1; break;
        case Word::Deff: defaultFont_ = static_cast<int>(param); break;
        // A missing or out-of-range \ansicpg parameter gives 1252.
        case Word::AnsiCodePage: ansiCodePage_ = param > 0 && param < 100000 ? static_cast<int>(param) : 1252; break;
        case Word::Mac: ansiCodePage_ = 10000; break;
        case Word::Pc: ansiCodePage_ = 437; break;
        case Word::Pca: ansiCodePage_ = 850; break;
        case Word::FontTable:
            group.dest = Dest::FontTable;
            // A \fcharset before the first \f of the table is ignored.
            tableFont_ = -1;
            break;
        case Word::Skipped: group.dest = Dest::Skip; break;
        default: break;
        }
    }

    void unicode(long value)
    {
        // Negative parameters wrap to 16 bits, e.g. -3 becomes 65533; values outside -32768..65535
        // become U+FFFD.
        uint32_t unit = static_cast<uint32_t>(value < 0 ? value + 65536 : value) & 0xFFFF;
        if (value < -32768 || value > 65535)
            unit = kReplacement;
        // Cleared first so the emits below are not swallowed by an earlier fallback.
        skipChars_ = 0;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            highSurrogate_ = unit;
        } else {
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                const uint32_t high = std::exchange(highSurrogate_, 0);
                unit = high ? 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00) : kReplacement;
            } else if (std::exchange(highSurrogate_, 0) != 0) {
                emit(kReplacement);
            }
            emit(unit);
        }
        // Set after emitting in both branches, so the fallback after a high surrogate is skipped
        // too.
        skipChars_ = groups_.back().ucSkip;
    }

    void controlSymbol(uint8_t c)
    {
        // In the font table, \* turns the group into a skipped one and \'hh is stepped over.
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
            if (skipChars_ > 0) {
                --skipChars_;
            } else if (inText()) {
                const char ch = static_cast<char>(c);
                addAscii(&ch, 1);
            }
            break;
        case '\'': {
            // Without two hex digits, \' is ignored and the bytes after it are read normally.
            int value = -1;
            if (pos_ + 1 < n_) {
                const int high = HexValue(p_[pos_]);
                const int low = HexValue(p_[pos_ + 1]);
                if (high >= 0 && low >= 0) {
                    value = high * 16 + low;
                    pos_ += 2;
                }
            }
            if (value < 0)
                break;
            if (skipChars_ > 0) {
                --skipChars_;
            } else if (inText()) {
                const char byte = static_cast<char>(value);
                // Each \'hh byte joins pending_, so two \'hh bytes of a double-byte code page
                // decode as one character.
                addCodePageBytes(&byte, 1);
            }
            break;
        }
        case '*':
            groups_.back().dest = Dest::Skip;
            break;
        case '~':
            emit(0x00A0);
            break;
        case '_':
            emit(0x2011);
            break;
        case '\r':
        case '\n':
            // A backslash before a raw CR or LF is a paragraph break.
            emitLineBreak();
            break;
        default:
            // \- (optional hyphen), \| and \: (formula and index marks) show nothing.
            if (skipChars_ > 0)
                --skipChars_;
            break;
        }
    }

    // Skips the rest of the current group, honouring escapes and \bin data.
    // Returns false when the nesting inside it is too deep.
    bool skipGroup()
    {
        // depth counts the braces open inside the skipped group, its own brace being 1.
        size_t depth = 1;
        while (pos_ < n_) {
            pos_ = NextRtfDelimiter(p_, n_, pos_);
            if (pos_ >= n_)
                break;
            const uint8_t c = p_[pos_++];
            if (c == '{') {
                // The same kMaxDepth limit as in read applies, counting the groups open outside
                // this one.
                if (groups_.size() + depth > kMaxDepth)
                    return false;
                ++depth;
            } else if (c == '}') {
                if (--depth == 0) {
                    groups_.pop_back();
                    return true;
                }
            } else if (pos_ < n_) {
                // A control symbol such as \{ or \} takes its next byte, so escaped braces do not
                // change depth.
                if (!IsLetter(p_[pos_])) {
                    ++pos_;
                    continue;
                }
                bool hasParam;
                long param;
                // Only \bin matters here, so that its data cannot be taken for braces.
                if (LookUp(readWord(hasParam, param)).word == Word::Bin)
                    skipBinary(hasParam, param);
            }
        }
        // The input ended inside the group; with pos_ at n_ the loop in read stops.
        return true;
    }

    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
    // Set at the first "{", so an empty groups_ afterwards means the document has closed.
    bool started_ = false;
    std::string out_;
    // Code-page bytes not yet converted, read under the current group's code page.
    std::string pending_;
    std::vector<Group> groups_;
    std::unordered_map<int, int> fontCodePages_;
    int tableFont_ = -1;
    int defaultFont_ = 0;
    int ansiCodePage_ = 1252;
    int skipChars_ = 0;
    // A high surrogate waiting for its low half; 0 when there is none.
    uint32_t highSurrogate_ = 0;
    Converters converters_;
};

}  // namespace

std::string WriteRtf(std::string_view text, std::string_view fontName, int pointSize)
{
    return rtl::TranslateOutOfMemory([&] {
        std::string out;
        // Room for the text, two bytes per source-line break and the header.
        rtl::ReserveLarge(out, text.size() + text.size() / kSourceLineWidth * 2 + 256);
        // Code page 936 and character set 134 (GB2312) are the box's; the
        // text itself is all ASCII or \uN, so any reader gets it right.
        out += "{\\rtf1\\ansi\\ansicpg936\\deff0\\uc1{\\fonttbl{\\f0\\fnil\\fcharset134 ";
        RtfWriter writer(out);
        std::string name(fontName);
        std::erase(name, ';');  // the font table ends a name at ";"
        writer.text(name);
        out += ";}}\r\n\\pard\\plain\\f0\\fs";
        // \fs takes half-points: the size is clamped to 1..1638 points, e.g. 12 points gives
        // \fs24.
        out += std::to_string(std::clamp(pointSize, 1, 1638) * 2);
        out += " \r\n";
        // A fresh writer, so the body's line width counts from the new line started just above.
        RtfWriter(out).text(text);
        out += "}\r\n";
        return out;
    });
}

std::optional<std::string> ReadRtf(std::span<const uint8_t> bytes)
{
    return rtl::TranslateOutOfMemory([&] { return RtfReader(bytes).read(); });
}

// CR, LF and CRLF each become CRLF: "a\r\rb" gives two breaks and "a\r\nb" one; other bytes are
// copied without checking their encoding.
std::string ReadPlainText(std::span<const uint8_t> bytes)
{
    return rtl::TranslateOutOfMemory([&] {
        std::string out;
        rtl::ReserveLarge(out, bytes.size() + 64);
        const uint8_t* p = bytes.data();
        const size_t n = bytes.size();
        size_t i = 0;
        while (i < n) {
            const size_t end = NextLineBreak(p, n, i);
            out.append(reinterpret_cast<const char*>(p + i), end - i);
            if (end == n)
                break;
            out += "\r\n";
            i = end + ((p[end] == '\r' && end + 1 < n && p[end + 1] == '\n') ? 2 : 1);
        }
        return out;
    });
}

std::string ReadTextFile(std::span<const uint8_t> bytes, size_t maxLength)
{
    // The RTF result is used only when the header matched, parsing succeeded and the text fits
    // maxLength; otherwise the raw bytes are read as plain text, which must fit as well.
    if (auto text = ReadRtf(bytes); text && text->size() <= maxLength)
        return std::move(*text);
    std::string text = ReadPlainText(bytes);
    if (text.size() > maxLength)
        throw rtl::EReadError("Failed to Load Stream");
    return text;
}

}  // namespace text
