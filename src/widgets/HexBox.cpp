#include "widgets/HexBox.h"

#include "text/Utf8.h"
#include "rtl/Exceptions.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QRawFont>
#include <QScrollBar>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <new>
#include <optional>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace widgets {

namespace {

constexpr int kLeftMargin = 2;
constexpr int kRightMargin = 2;
constexpr int kTopMargin = 1;
constexpr int kCaretWidth = 1;
constexpr char32_t kReplacement = text::kReplacementCharacter;
constexpr std::size_t kRetireLater = std::size_t(1) << 20;

// Widths are kept in 1/64 pixel, the unit the font engine measures in, so that sums of
// advances are exact and wrapping never depends on rounding.
int toUnits(qreal pixels)
{
    return std::max(0, int(std::lround(pixels * 64)));
}

constexpr bool isHexDigit(unsigned char c)
{
    return static_cast<unsigned char>(c - '0') < 10 || static_cast<unsigned char>((c | 0x20) - 'a') < 6;
}

constexpr bool isBreak(unsigned char c)
{
    return c == '\r' || c == '\n';
}

// The two searches run over the whole text when it is set, so they look at 16 bytes at a
// time: a 150-million-digit dump is scanned in about 10 ms.
std::size_t findNonHexDigit(const unsigned char* p, std::size_t from, std::size_t to)
{
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i bias = _mm_set1_epi8(char(0x80));
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i lowerA = _mm_set1_epi8('a');
    const __m128i caseBit = _mm_set1_epi8(0x20);
    const __m128i ten = _mm_set1_epi8(char(0x80 + 10));
    const __m128i six = _mm_set1_epi8(char(0x80 + 6));
    while (to - i >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i digit = _mm_cmplt_epi8(_mm_xor_si128(_mm_sub_epi8(v, zero), bias), ten);
        const __m128i letter =
            _mm_cmplt_epi8(_mm_xor_si128(_mm_sub_epi8(_mm_or_si128(v, caseBit), lowerA), bias), six);
        if (_mm_movemask_epi8(_mm_or_si128(digit, letter)) != 0xFFFF)
            break;
        i += 16;
    }
#endif
    for (; i < to; ++i) {
        if (!isHexDigit(p[i]))
            return i;
    }
    return to;
}

std::size_t findLineBreak(const unsigned char* p, std::size_t from, std::size_t to)
{
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    while (to - i >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))) != 0)
            break;
        i += 16;
    }
#endif
    for (; i < to; ++i) {
        if (isBreak(p[i]))
            return i;
    }
    return to;
}

struct Decoded {
    char32_t code;
    unsigned length;
    bool valid;
};

// Strict UTF-8; every byte that does not start a well-formed sequence is a character of its own.
Decoded decode(const unsigned char* p, std::size_t available)
{
    char32_t code = 0;
    const std::size_t length = text::DecodeUtf8(p, available, code);
    if (length == 0) return {kReplacement, 1, false};
    return {code, unsigned(length), true};
}

std::string withCrLf(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

// Keys that bring text bring printable text; Tab, Escape and the like bring control characters.
bool isTypedText(const QKeyEvent* event)
{
    const QString typed = event->text();
    if (typed.isEmpty() || (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)))
        return false;
    const QChar first = typed.at(0);
    if (first.isHighSurrogate() && typed.size() > 1)
        return QChar::isPrint(QChar::surrogateToUcs4(first, typed.at(1)));
    return first.isPrint();
}

// Events have no one to report a failure to: the edit is not made, and the user hears it.
template <class Action>
void orBeep(Action&& action)
{
    try {
        action();
    } catch (const rtl::EOutOfMemory&) {
        QApplication::beep();
    } catch (const std::bad_alloc&) {
        QApplication::beep();
    }
}

}  // namespace

// Advance widths of the box's font. Bytes below 0x80 come from a table; other code points
// are measured once, with the font's fallback, and remembered.
class CharMetrics {
public:
    explicit CharMetrics(const QFont& font) : font_(font), metrics_(font)
    {
        replacement_ = toUnits(metrics_.horizontalAdvance(QChar(kReplacement)));
        qreal widestDigit = 0;
        for (int b = 0; b < 128; ++b) {
            natural_[b] = metrics_.horizontalAdvance(QLatin1Char(char(b)));
            if (isHexDigit(static_cast<unsigned char>(b)))
                widestDigit = std::max(widestDigit, natural_[b]);
        }
        cellPixels_ = std::max<qreal>(1, std::round(widestDigit));
        cell_ = toUnits(cellPixels_);
        const int space = toUnits(natural_[' ']);
        for (int b = 0; b < 128; ++b) {
            const auto c = static_cast<unsigned char>(b);
            if (isHexDigit(c))
                ascii_[b] = cell_;
            else if (c == '\t')
                ascii_[b] = 4 * space;
            else if (c < 0x20 || c == 0x7F)
                ascii_[b] = replacement_;
            else
                ascii_[b] = toUnits(natural_[b]);
        }

        glyphs_.fill(0);
        raw_ = QRawFont::fromFont(font);
        if (raw_.isValid()) {
            QString printable;
            for (int b = 0x21; b < 0x7F; ++b)
                printable += QLatin1Char(char(b));
            const QList<quint32> indexes = raw_.glyphIndexesForString(printable);
            for (qsizetype i = 0; i < indexes.size() && i < printable.size(); ++i)
                glyphs_[0x21 + i] = indexes[i];
        }

        const QFontMetrics whole(font);
        ascent_ = whole.ascent();
        lineHeight_ = std::max(1, whole.lineSpacing());
    }

    const QFont& font() const { return font_; }
    int cell() const { return cell_; }
    int replacement() const { return replacement_; }
    int ascii(unsigned char b) const { return ascii_[b]; }
    int ascent() const { return ascent_; }
    int lineHeight() const { return lineHeight_; }
    const QRawFont& rawFont() const { return raw_; }
    // 0 when the byte is drawn as text (a blank, a control character, a glyph the raw font lacks).
    quint32 glyph(unsigned char b) const { return glyphs_[b]; }
    // Digits sit in the middle of their cell.
    qreal inset(unsigned char b) const
    {
        return isHexDigit(b) ? (cellPixels_ - natural_[b]) / 2 : 0;
    }

    int width(char32_t code) const
    {
        if (code < 0x10000) {
            if (bmp_.empty())
                bmp_.assign(0x10000, -1);
            int& w = bmp_[code];
            if (w < 0)
                w = measure(code);
            return w;
        }
        const auto found = astral_.find(code);
        if (found != astral_.end())
            return found->second;
        return astral_.emplace(code, measure(code)).first->second;
    }

    int advance(const Decoded& d) const
    {
        if (d.code < 0x80)
            return ascii_[d.code];
        return d.valid ? width(d.code) : replacement_;
    }

private:
    int measure(char32_t code) const
    {
        return toUnits(metrics_.horizontalAdvance(QString::fromUcs4(&code, 1)));
    }

    QFont font_;
    QFontMetricsF metrics_;
    QRawFont raw_;
    std::array<qreal, 128> natural_{};
    std::array<int, 128> ascii_{};
    std::array<quint32, 128> glyphs_{};
    qreal cellPixels_ = 1;
    int cell_ = 64;
    int replacement_ = 64;
    int ascent_ = 0;
    int lineHeight_ = 1;
    mutable std::vector<int> bmp_;
    mutable std::unordered_map<char32_t, int> astral_;
};

// Paragraphs (the text between line breaks) and their visual lines.
//
// A full line holds perLine_ digits, so in a paragraph of hexadecimal digits alone line k
// starts at k * perLine_ and nothing needs to be stored. A paragraph with any other byte
// keeps only the lines whose start leaves that progression; a dump with a stray character
// in it still needs a handful of entries, not one per line. A paragraph costs 24 bytes, so
// a text of millions of short lines stays small (fresh memory is slow to touch).
class WrapIndex {
public:
    struct Line {
        std::size_t start;
        std::size_t end;  // the break excluded
        bool lastInPara;
        bool hasBreak;
    };

    WrapIndex(std::string& text, const CharMetrics& metrics) : text_(text), metrics_(metrics)
    {
        paras_.emplace_back();
    }

    // Lays out the whole text; when that fails, the index stays as it was.
    void rebuild()
    {
        std::vector<Para> fresh;
        const std::size_t lines = scan(0, text_.size(), 0, true, fresh);
        paras_.swap(fresh);
        totalLines_ = lines;
    }

    void setWidth(int width)
    {
        width_ = std::max(1, width);
        perLine_ = std::size_t(std::max(1, width_ / metrics_.cell()));
        std::size_t line = 0;
        for (std::size_t i = 0; i < paras_.size(); ++i) {
            paras_[i].firstLine = line;
            line += layOut(paras_[i], length(i));
        }
        totalLines_ = line;
    }

    // Replaces [from, to) of the text with bytes and brings the index up to date. Both ends
    // lie on character boundaries. The text is changed before anything else, so a failure
    // to grow it leaves text and index as they were.
    void replace(std::size_t from, std::size_t to, std::string_view bytes)
    {
        const auto* old = reinterpret_cast<const unsigned char*>(text_.data());
        const auto* added = reinterpret_cast<const unsigned char*>(bytes.data());
        std::size_t first = paraIndexOf(from);
        const std::size_t last = paraIndexOf(to);
        const std::size_t removed = to - from;
        const std::size_t byteDelta = bytes.size() - removed;  // modulo 2^64, as the shifts use it

        const std::size_t oldLength = length(first);
        if (first == last && to <= paras_[first].start + oldLength &&
            findLineBreak(added, 0, bytes.size()) == bytes.size()) {
            Para& q = paras_[first];
            const std::size_t newLength = oldLength - removed + bytes.size();
            // Emptying the paragraph between a lone CR and an LF makes the two one CR LF break.
            const bool joinsBreaks = newLength == 0 && first > 0 && endsInLoneCr(first - 1) &&
                                     breakLength(first) == 1 && old[q.start + oldLength] == '\n';
            if (!joinsBreaks) {
                const bool removedOther = q.wrap && findNonHexDigit(old, from, to) != to;
                const bool addedOther = findNonHexDigit(added, 0, bytes.size()) != bytes.size();
                const std::size_t oldLines = lines(first);
                text_.replace(from, removed, bytes);
                std::size_t newLines;
                if (!q.wrap && !addedOther) {
                    newLines = digitLines(newLength);
                } else if (!q.wrap) {
                    q.wrap = std::make_unique<std::vector<Group>>();
                    newLines = layOut(q, newLength);
                } else if (removedOther && !addedOther && isAllDigits(q.start, newLength)) {
                    q.wrap.reset();
                    newLines = digitLines(newLength);
                } else {
                    newLines = rewrap(q, newLength, oldLines, from - q.start, removed, bytes.size());
                }
                shift(first + 1, byteDelta, newLines - oldLines);
                return;
            }
        }

        // A lone CR before the changed paragraphs may meet an LF at their new start.
        if (first > 0 && endsInLoneCr(first - 1))
            --first;
        const bool toTheEnd = last + 1 == paras_.size();
        const std::size_t regionStart = paras_[first].start;
        const std::size_t regionEnd = toTheEnd ? text_.size() : paras_[last + 1].start;
        const std::size_t firstLine = paras_[first].firstLine;
        const std::size_t oldLines = (toTheEnd ? totalLines_ : paras_[last + 1].firstLine) - firstLine;

        text_.replace(from, removed, bytes);
        std::vector<Para> fresh;
        const std::size_t newLines = scan(regionStart, regionEnd + byteDelta, firstLine, toTheEnd, fresh) - firstLine;
        const std::size_t count = last - first + 1;
        const auto at = paras_.begin() + std::ptrdiff_t(first);
        const std::size_t common = std::min(count, fresh.size());
        std::move(fresh.begin(), fresh.begin() + std::ptrdiff_t(common), at);
        if (fresh.size() > count)
            paras_.insert(at + std::ptrdiff_t(count), std::make_move_iterator(fresh.begin() + std::ptrdiff_t(count)),
                          std::make_move_iterator(fresh.end()));
        else if (fresh.size() < count)
            paras_.erase(at + std::ptrdiff_t(common), at + std::ptrdiff_t(count));
        shift(first + fresh.size(), byteDelta, newLines - oldLines);
    }

    std::size_t lineCount() const { return totalLines_; }

    Line line(std::size_t index) const
    {
        index = std::min(index, totalLines_ - 1);
        const std::size_t i = paraIndexOfLine(index);
        const Para& q = paras_[i];
        const std::size_t k = index - q.firstLine;
        const std::size_t size = length(i);
        const bool last = k + 1 >= lines(i);
        const std::size_t end = last ? size : std::min(size, lineStartIn(q, k + 1));
        return {q.start + std::min(lineStartIn(q, k), end), q.start + end, last,
                last && i + 1 < paras_.size()};
    }

    std::size_t lineOf(std::size_t offset, bool atLineEnd) const
    {
        const std::size_t i = paraIndexOf(offset);
        const Para& q = paras_[i];
        const std::size_t rel = std::min(offset - q.start, length(i));
        std::size_t k = lineIn(q, rel, lines(i));
        if (atLineEnd && k > 0 && rel == lineStartIn(q, k))
            --k;
        return q.firstLine + k;
    }

private:
    // From its line on, a paragraph's lines start perLine_ bytes apart, up to the next group.
    struct Group {
        std::size_t line;
        std::size_t start;  // relative to the paragraph
    };

    struct Para {
        std::size_t start = 0;
        std::size_t firstLine = 0;
        // Absent while the paragraph holds hexadecimal digits alone.
        std::unique_ptr<std::vector<Group>> wrap;
    };

    // Collects line starts as a paragraph is wrapped, keeping those that leave the progression.
    struct GroupSink {
        std::vector<Group>& groups;
        std::size_t perLine;
        std::size_t lines;    // lines so far; the next start begins line number `lines`
        std::size_t current;  // start of the latest line

        void add(std::size_t start, std::size_t count)
        {
            if (start != current + perLine)
                groups.push_back({lines, start});
            lines += count;
            current = start + (count - 1) * perLine;
        }
    };

    std::size_t breakLength(std::size_t i) const
    {
        if (i + 1 == paras_.size())
            return 0;
        const std::size_t next = paras_[i + 1].start;
        return text_[next - 1] == '\n' && next >= paras_[i].start + 2 && text_[next - 2] == '\r' ? 2 : 1;
    }

    bool endsInLoneCr(std::size_t i) const
    {
        return i + 1 < paras_.size() && text_[paras_[i + 1].start - 1] == '\r';
    }

    std::size_t length(std::size_t i) const
    {
        const std::size_t end = i + 1 < paras_.size() ? paras_[i + 1].start - breakLength(i) : text_.size();
        return end - paras_[i].start;
    }

    std::size_t lines(std::size_t i) const
    {
        return (i + 1 < paras_.size() ? paras_[i + 1].firstLine : totalLines_) - paras_[i].firstLine;
    }

    std::size_t digitLines(std::size_t length) const { return length == 0 ? 1 : (length - 1) / perLine_ + 1; }

    std::size_t paraIndexOf(std::size_t offset) const
    {
        const auto after = std::upper_bound(paras_.begin(), paras_.end(), offset,
                                            [](std::size_t o, const Para& q) { return o < q.start; });
        return after == paras_.begin() ? 0 : std::size_t(after - paras_.begin()) - 1;
    }

    std::size_t paraIndexOfLine(std::size_t line) const
    {
        const auto after = std::upper_bound(paras_.begin(), paras_.end(), line,
                                            [](std::size_t l, const Para& q) { return l < q.firstLine; });
        return after == paras_.begin() ? 0 : std::size_t(after - paras_.begin()) - 1;
    }

    std::size_t lineStartIn(const Para& q, std::size_t k) const
    {
        if (!q.wrap)
            return k * perLine_;
        const auto after = std::upper_bound(q.wrap->begin(), q.wrap->end(), k,
                                            [](std::size_t l, const Group& g) { return l < g.line; });
        if (after == q.wrap->begin())
            return k * perLine_;
        const Group& g = *(after - 1);
        return g.start + (k - g.line) * perLine_;
    }

    // The line of a paragraph that holds the byte at rel.
    std::size_t lineIn(const Para& q, std::size_t rel, std::size_t lineCount) const
    {
        std::size_t baseLine = 0;
        std::size_t baseStart = 0;
        std::size_t limit = lineCount;
        if (q.wrap) {
            const auto after = std::upper_bound(q.wrap->begin(), q.wrap->end(), rel,
                                                [](std::size_t r, const Group& g) { return r < g.start; });
            if (after != q.wrap->begin()) {
                baseLine = (after - 1)->line;
                baseStart = (after - 1)->start;
            }
            if (after != q.wrap->end())
                limit = after->line;
        }
        return std::min(baseLine + (rel - baseStart) / perLine_, limit - 1);
    }

    // The line that started at rel before an edit, if one did; rel > 0.
    std::optional<std::size_t> lineStartingAt(const std::vector<Group>& groups, std::size_t rel,
                                              std::size_t lineCount) const
    {
        const auto after = std::upper_bound(groups.begin(), groups.end(), rel,
                                            [](std::size_t r, const Group& g) { return r < g.start; });
        const std::size_t baseLine = after == groups.begin() ? 0 : (after - 1)->line;
        const std::size_t baseStart = after == groups.begin() ? 0 : (after - 1)->start;
        const std::size_t limit = after == groups.end() ? lineCount : after->line;
        if ((rel - baseStart) % perLine_ != 0)
            return std::nullopt;
        const std::size_t line = baseLine + (rel - baseStart) / perLine_;
        return line < limit ? std::optional<std::size_t>(line) : std::nullopt;
    }

    bool isAllDigits(std::size_t start, std::size_t size) const
    {
        const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
        return findNonHexDigit(p, start, start + size) == start + size;
    }

    void shift(std::size_t from, std::size_t byteDelta, std::size_t lineDelta)
    {
        for (std::size_t i = from; i < paras_.size(); ++i) {
            paras_[i].start += byteDelta;
            paras_[i].firstLine += lineDelta;
        }
        totalLines_ += lineDelta;
    }

    // Splits [from, to) into paragraphs and returns the line after them. The region starts
    // a paragraph and ends after a break or at the end of the text; when it takes in the
    // last paragraph, a break at its end is followed by an empty last paragraph.
    std::size_t scan(std::size_t from, std::size_t to, std::size_t line, bool last, std::vector<Para>& out) const
    {
        const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
        std::size_t pos = from;
        for (;;) {
            if (out.size() == 1024 && to - pos > 64 * (pos - from)) {
                // A text of many lines: room for all of them at once, rather than copying
                // a growing array of millions of paragraphs time and again.
                const double share = double(to - from) / double(pos - from);
                out.reserve(std::size_t(double(out.size()) * share * 1.05) + 16);
            }
            Para q;
            q.start = pos;
            std::size_t brk = findNonHexDigit(p, pos, to);
            const bool digits = brk == to || isBreak(p[brk]);
            if (!digits)
                brk = findLineBreak(p, brk, to);
            const std::size_t size = brk - pos;
            if (!digits)
                q.wrap = std::make_unique<std::vector<Group>>();
            q.firstLine = line;
            line += layOut(q, size);
            std::size_t breakLength = 0;
            if (brk < to)
                breakLength = p[brk] == '\r' && brk + 1 < to && p[brk + 1] == '\n' ? 2 : 1;
            pos = brk + breakLength;
            out.push_back(std::move(q));
            if (breakLength == 0 || (pos == to && !last))
                return line;
            if (pos == to) {
                Para tail;
                tail.start = pos;
                tail.firstLine = line;
                out.push_back(std::move(tail));
                return line + 1;
            }
        }
    }

    // Lays out a whole paragraph of the given length and returns its number of lines.
    std::size_t layOut(Para& q, std::size_t size) const
    {
        if (!q.wrap)
            return digitLines(size);
        std::vector<Group> groups;
        GroupSink sink{groups, perLine_, 1, 0};
        wrap(q.start, size, 0, [&](std::size_t start, std::size_t count) {
            sink.add(start, count);
            return false;
        });
        *q.wrap = std::move(groups);
        return sink.lines;
    }

    // Re-wraps a paragraph in which [edit, edit + removed) became `inserted` bytes. The lines
    // before the edit stay; a few bytes of look-behind cover a UTF-8 sequence that the edit
    // completed. Once a new line starts where an old one did, past the edit, the rest is as
    // it was, only moved. Returns the new number of lines.
    std::size_t rewrap(Para& q, std::size_t size, std::size_t oldLines, std::size_t edit, std::size_t removed,
                       std::size_t inserted) const
    {
        const std::size_t restartLine = lineIn(q, edit > 3 ? edit - 3 : 0, oldLines);
        const std::size_t restart = lineStartIn(q, restartLine);
        const std::vector<Group> old = std::move(*q.wrap);
        std::vector<Group> groups;
        for (const Group& g : old) {
            if (g.line > restartLine)
                break;
            groups.push_back(g);
        }
        GroupSink sink{groups, perLine_, restartLine + 1, restart};
        std::optional<std::size_t> metLine;
        std::size_t metAt = 0;
        wrap(q.start, size, restart, [&](std::size_t start, std::size_t count) {
            if (start >= edit + inserted) {
                metLine = lineStartingAt(old, start - inserted + removed, oldLines);
                if (metLine) {
                    metAt = start;
                    return true;
                }
            }
            sink.add(start, count);
            return false;
        });
        if (!metLine) {
            *q.wrap = std::move(groups);
            return sink.lines;
        }
        const std::size_t newLine = sink.lines;
        sink.add(metAt, 1);
        const std::size_t before = metAt - inserted + removed;
        for (const Group& g : old) {
            if (g.start > before)
                groups.push_back({g.line - *metLine + newLine, g.start - removed + inserted});
        }
        *q.wrap = std::move(groups);
        return oldLines - *metLine + newLine;
    }

    // Lays out the paragraph at start from pos, which begins a line, and reports the
    // following line starts as (start, count): count lines starting perLine_ bytes apart.
    // onBreaks returns true to stop. A line takes characters while they fit, and at least
    // one; runs of digits are cut by arithmetic.
    template <class OnBreaks>
    void wrap(std::size_t start, std::size_t size, std::size_t pos, OnBreaks onBreaks) const
    {
        const auto* p = reinterpret_cast<const unsigned char*>(text_.data()) + start;
        const int cell = metrics_.cell();
        int x = 0;
        while (pos < size) {
            if (isHexDigit(p[pos])) {
                std::size_t run = findNonHexDigit(p, pos, size) - pos;
                const std::size_t room = x == 0 ? perLine_ : std::size_t((width_ - std::min(width_, x)) / cell);
                if (run <= room) {
                    x += int(run) * cell;
                    pos += run;
                    continue;
                }
                pos += room;
                run -= room;
                const std::size_t full = (run - 1) / perLine_;
                if (onBreaks(pos, full + 1))
                    return;
                pos += full * perLine_;
                run -= full * perLine_;
                x = int(run) * cell;
                pos += run;
                continue;
            }
            const Decoded d = decode(p + pos, size - pos);
            const int w = metrics_.advance(d);
            if (x > 0 && x + w > width_) {
                if (onBreaks(pos, 1))
                    return;
                x = 0;
            }
            x += w;
            pos += d.length;
        }
    }

    std::string& text_;
    const CharMetrics& metrics_;
    int width_ = 64;
    std::size_t perLine_ = 1;
    std::vector<Para> paras_;  // never empty
    std::size_t totalLines_ = 1;
};

HexBox::HexBox(QWidget* parent)
    : QAbstractScrollArea(parent), metrics_(std::make_unique<CharMetrics>(font())),
      layout_(std::make_unique<WrapIndex>(text_, *metrics_))
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    verticalScrollBar()->setSingleStep(1);
    text_ = "\r\n";
    layout_->rebuild();
    relayout();
}

HexBox::~HexBox() = default;

void HexBox::setText(std::string text)
{
    if (text.size() == text_.size() && text == text_)
        return;
    text_.swap(text);
    try {
        layout_->rebuild();
    } catch (const std::bad_alloc&) {
        text_.swap(text);
        throw rtl::EOutOfMemory(rtl::kOutOfMemory);
    }
    // Handing a buffer of a hundred megabytes back to the system takes longer than laying
    // out the new text; the old one goes once the new one has been painted.
    retired_ = std::move(text);
    if (retired_.capacity() >= kRetireLater)
        QMetaObject::invokeMethod(this, [this] { std::string().swap(retired_); }, Qt::QueuedConnection);
    else
        std::string().swap(retired_);
    caret_ = anchor_ = 0;
    caretAtLineEnd_ = false;
    goalX_ = -1;
    updateScrollBar();
    verticalScrollBar()->setValue(0);
    restartBlink();
    viewport()->update();
    emit textChanged();
}

void HexBox::setPlainFont(const QFont& font)
{
    setFont(font);
}

std::size_t HexBox::selectionStart() const noexcept
{
    return std::min(caret_, anchor_);
}

std::size_t HexBox::selectionEnd() const noexcept
{
    return std::max(caret_, anchor_);
}

void HexBox::setCursorPosition(std::size_t offset, bool keepAnchor)
{
    goalX_ = -1;
    moveCaret(snap(offset), keepAnchor);
}

std::string HexBox::selectedText() const
{
    return text_.substr(selectionStart(), selectionEnd() - selectionStart());
}

void HexBox::selectAll()
{
    anchor_ = 0;
    caret_ = text_.size();
    caretAtLineEnd_ = false;
    goalX_ = -1;
    ensureCaretVisible();
    restartBlink();
    viewport()->update();
}

void HexBox::insertText(std::string_view utf8)
{
    std::string bytes;
    try {
        bytes = withCrLf(utf8);
    } catch (const std::bad_alloc&) {
        throw rtl::EOutOfMemory(rtl::kOutOfMemory);
    }
    const std::size_t start = selectionStart();
    replaceRange(start, selectionEnd(), bytes);
    afterEdit(start + bytes.size());
}

void HexBox::copy() const
{
    if (hasSelection())
        QGuiApplication::clipboard()->setText(QString::fromStdString(selectedText()));
}

void HexBox::cut()
{
    if (!hasSelection())
        return;
    copy();
    deleteSelection();
}

void HexBox::paste()
{
    const QString pasted = QGuiApplication::clipboard()->text();
    if (!pasted.isEmpty())
        insertText(pasted.toStdString());
}

std::size_t HexBox::lineCount() const
{
    return layout_->lineCount();
}

std::size_t HexBox::lineStart(std::size_t line) const
{
    return layout_->line(line).start;
}

std::size_t HexBox::firstVisibleLine() const
{
    return std::size_t(verticalScrollBar()->value());
}

bool HexBox::event(QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (isEditingKey(key)) {
            key->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void HexBox::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        *metrics_ = CharMetrics(font());
        relayout();
    }
}

qreal HexBox::drawRun(QPainter& painter, std::size_t from, std::size_t to, qreal x, int y,
                      const QColor& color, const QBrush* background) const
{
    struct Other {
        qreal x;
        char32_t code;
    };
    const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
    const CharMetrics& m = *metrics_;
    const qreal baseline = y + m.ascent();
    QList<quint32> glyphs;
    QList<QPointF> positions;
    std::vector<Other> others;
    std::int64_t units = 0;
    for (std::size_t i = from; i < to;) {
        const qreal at = x + qreal(units) / 64;
        const Decoded d = decode(p + i, to - i);
        if (d.code < 0x80) {
            const auto b = static_cast<unsigned char>(d.code);
            if (const quint32 g = m.glyph(b)) {
                glyphs.append(g);
                positions.append(QPointF(at + m.inset(b), baseline));
            } else if (b > 0x20 && b < 0x7F) {
                others.push_back({at, d.code});
            } else if ((b < 0x20 && b != '\t') || b == 0x7F) {
                others.push_back({at, kReplacement});
            }
        } else {
            others.push_back({at, d.valid ? d.code : kReplacement});
        }
        units += m.advance(d);
        i += d.length;
    }
    const qreal end = x + qreal(units) / 64;
    if (background)
        painter.fillRect(QRectF(x, y, end - x, m.lineHeight()), *background);
    painter.setPen(color);
    if (!glyphs.isEmpty()) {
        QGlyphRun run;
        run.setRawFont(m.rawFont());
        run.setGlyphIndexes(glyphs);
        run.setPositions(positions);
        painter.drawGlyphRun(QPointF(0, 0), run);
    }
    for (const Other& o : others)
        painter.drawText(QPointF(o.x, baseline), QString::fromUcs4(&o.code, 1));
    return end;
}

void HexBox::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const QPalette& pal = palette();
    painter.fillRect(event->rect(), pal.base());
    painter.setFont(metrics_->font());

    const int lineHeight = metrics_->lineHeight();
    const std::size_t total = layout_->lineCount();
    const std::size_t selFrom = selectionStart();
    const std::size_t selTo = selectionEnd();
    const QBrush highlight = pal.highlight();
    const QColor textColor = pal.color(QPalette::Text);
    const QColor selectedColor = pal.color(QPalette::HighlightedText);
    const int bottom = event->rect().bottom();
    int y = kTopMargin;
    for (std::size_t index = firstVisibleLine(); index < total && y <= bottom; ++index, y += lineHeight) {
        if (y + lineHeight <= event->rect().top())
            continue;
        const WrapIndex::Line line = layout_->line(index);
        const std::size_t a = std::clamp(selFrom, line.start, line.end);
        const std::size_t b = std::clamp(selTo, line.start, line.end);
        qreal x = kLeftMargin;
        x = drawRun(painter, line.start, a, x, y, textColor, nullptr);
        x = drawRun(painter, a, b, x, y, selectedColor, &highlight);
        x = drawRun(painter, b, line.end, x, y, textColor, nullptr);
        if (line.hasBreak && selFrom <= line.end && line.end < selTo)
            painter.fillRect(QRectF(x, y, metrics_->ascii(' ') / 64.0 + 1, lineHeight), highlight);
    }

    if (caretShown_ && hasFocus())
        painter.fillRect(caretRect(), textColor);
}

void HexBox::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void HexBox::scrollContentsBy(int, int)
{
    viewport()->update();
}

bool HexBox::isEditingKey(QKeyEvent* event) const
{
    static constexpr QKeySequence::StandardKey kKeys[] = {
        QKeySequence::SelectAll, QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Paste,
        QKeySequence::Delete, QKeySequence::MoveToNextChar, QKeySequence::MoveToPreviousChar,
        QKeySequence::MoveToNextLine, QKeySequence::MoveToPreviousLine, QKeySequence::MoveToStartOfLine,
        QKeySequence::MoveToEndOfLine, QKeySequence::MoveToNextPage, QKeySequence::MoveToPreviousPage,
        QKeySequence::MoveToStartOfDocument, QKeySequence::MoveToEndOfDocument,
        QKeySequence::SelectNextChar, QKeySequence::SelectPreviousChar, QKeySequence::SelectNextLine,
        QKeySequence::SelectPreviousLine, QKeySequence::SelectStartOfLine, QKeySequence::SelectEndOfLine,
        QKeySequence::SelectNextPage, QKeySequence::SelectPreviousPage,
        QKeySequence::SelectStartOfDocument, QKeySequence::SelectEndOfDocument};
    for (const QKeySequence::StandardKey key : kKeys) {
        if (event->matches(key))
            return true;
    }
    const int key = event->key();
    return key == Qt::Key_Backspace || key == Qt::Key_Return || key == Qt::Key_Enter || isTypedText(event);
}

bool HexBox::handleKey(QKeyEvent* event)
{
    struct Motion {
        QKeySequence::StandardKey plain;
        QKeySequence::StandardKey select;
        Move how;
    };
    static constexpr Motion kMotions[] = {
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, Move::NextChar},
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, Move::PreviousChar},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, Move::NextLine},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, Move::PreviousLine},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, Move::LineStart},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, Move::LineEnd},
        {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, Move::NextPage},
        {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, Move::PreviousPage},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, Move::DocumentStart},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, Move::DocumentEnd},
    };

    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return true;
    }
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return true;
    }
    if (event->matches(QKeySequence::Cut)) {
        cut();
        return true;
    }
    if (event->matches(QKeySequence::Paste)) {
        paste();
        return true;
    }
    for (const Motion& motion : kMotions) {
        if (event->matches(motion.plain) || event->matches(motion.select)) {
            move(motion.how, event->matches(motion.select));
            return true;
        }
    }
    if (event->matches(QKeySequence::Delete) || event->key() == Qt::Key_Backspace) {
        if (!hasSelection()) {
            if (event->key() == Qt::Key_Backspace)
                anchor_ = previousChar(caret_);
            else
                anchor_ = nextChar(caret_);
        }
        deleteSelection();
        return true;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        insertText("\r\n");
        return true;
    }
    if (isTypedText(event)) {
        insertText(event->text().toStdString());
        return true;
    }
    return false;
}

void HexBox::keyPressEvent(QKeyEvent* event)
{
    event->accept();
    orBeep([&] {
        if (!handleKey(event))
            event->ignore();
    });
}

void HexBox::move(Move how, bool select)
{
    if (!select && hasSelection()) {
        if (how == Move::PreviousChar) {
            goalX_ = -1;
            moveCaret(selectionStart(), false);
            return;
        }
        if (how == Move::NextChar) {
            goalX_ = -1;
            moveCaret(selectionEnd(), false);
            return;
        }
    }

    const std::size_t line = caretLine();
    const std::size_t last = layout_->lineCount() - 1;
    const auto vertical = [&](std::size_t target) {
        if (goalX_ < 0)
            goalX_ = xOf(line, caret_);
        const Hit h = hitInLine(target, goalX_);
        moveCaret(h.offset, select, h.atLineEnd);
    };
    const std::size_t page = std::size_t(visibleLines());

    switch (how) {
    case Move::NextChar:
        goalX_ = -1;
        moveCaret(nextChar(caret_), select);
        break;
    case Move::PreviousChar:
        goalX_ = -1;
        moveCaret(previousChar(caret_), select);
        break;
    case Move::NextLine:
        vertical(std::min(line + 1, last));
        break;
    case Move::PreviousLine:
        vertical(line == 0 ? 0 : line - 1);
        break;
    case Move::NextPage: {
        QScrollBar* bar = verticalScrollBar();
        bar->setValue(int(std::min<std::size_t>(std::size_t(bar->value()) + page, std::size_t(bar->maximum()))));
        vertical(std::min(line + page, last));
        break;
    }
    case Move::PreviousPage: {
        QScrollBar* bar = verticalScrollBar();
        bar->setValue(std::max(0, bar->value() - int(page)));
        vertical(line > page ? line - page : 0);
        break;
    }
    case Move::LineStart:
        goalX_ = -1;
        moveCaret(layout_->line(line).start, select);
        break;
    case Move::LineEnd: {
        goalX_ = -1;
        const WrapIndex::Line l = layout_->line(line);
        moveCaret(l.end, select, !l.lastInPara);
        break;
    }
    case Move::DocumentStart:
        goalX_ = -1;
        moveCaret(0, select);
        break;
    case Move::DocumentEnd:
        goalX_ = -1;
        moveCaret(text_.size(), select);
        break;
    }
}

void HexBox::moveCaret(std::size_t offset, bool keepAnchor, bool atLineEnd)
{
    caret_ = std::min(offset, text_.size());
    if (!keepAnchor)
        anchor_ = caret_;
    caretAtLineEnd_ = atLineEnd;
    ensureCaretVisible();
    restartBlink();
    viewport()->update();
}

void HexBox::replaceRange(std::size_t from, std::size_t to, std::string_view bytes)
{
    from = snap(from);
    to = snap(to);
    if (from == to && bytes.empty())
        return;
    try {
        layout_->replace(from, to, bytes);
    } catch (const std::bad_alloc&) {
        // The text is grown first; should the index fail after it, it is built again
        // from the text, which is the one thing that must not be lost.
        layout_->rebuild();
        throw rtl::EOutOfMemory(rtl::kOutOfMemory);
    }
}

void HexBox::deleteSelection()
{
    if (!hasSelection())
        return;
    const std::size_t start = selectionStart();
    replaceRange(start, selectionEnd(), {});
    afterEdit(start);
}

void HexBox::afterEdit(std::size_t caret)
{
    caret_ = anchor_ = std::min(caret, text_.size());
    caretAtLineEnd_ = false;
    goalX_ = -1;
    updateScrollBar();
    ensureCaretVisible();
    restartBlink();
    viewport()->update();
    emit textChanged();
}

std::size_t HexBox::snap(std::size_t offset) const
{
    offset = std::min(offset, text_.size());
    if (offset == 0 || offset == text_.size())
        return offset;
    const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
    if (p[offset] == '\n' && p[offset - 1] == '\r')
        return offset - 1;
    if ((p[offset] & 0xC0) != 0x80)
        return offset;
    for (std::size_t back = 1; back <= 3 && back <= offset; ++back) {
        const std::size_t lead = offset - back;
        if ((p[lead] & 0xC0) != 0x80) {
            const Decoded d = decode(p + lead, text_.size() - lead);
            return d.valid && lead + d.length > offset ? lead : offset;
        }
    }
    return offset;
}

std::size_t HexBox::nextChar(std::size_t offset) const
{
    if (offset >= text_.size())
        return text_.size();
    const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
    if (p[offset] == '\r' && offset + 1 < text_.size() && p[offset + 1] == '\n')
        return offset + 2;
    return offset + decode(p + offset, text_.size() - offset).length;
}

std::size_t HexBox::previousChar(std::size_t offset) const
{
    if (offset == 0)
        return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
    if (offset >= 2 && p[offset - 1] == '\n' && p[offset - 2] == '\r')
        return offset - 2;
    for (std::size_t back = 1; back <= 4 && back <= offset; ++back) {
        const std::size_t lead = offset - back;
        if ((p[lead] & 0xC0) != 0x80) {
            const Decoded d = decode(p + lead, text_.size() - lead);
            return d.valid && lead + d.length == offset ? lead : offset - 1;
        }
    }
    return offset - 1;
}

int HexBox::advanceAt(std::size_t offset, unsigned& length) const
{
    const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
    const Decoded d = decode(p + offset, text_.size() - offset);
    length = d.length;
    return metrics_->advance(d);
}

std::size_t HexBox::caretLine() const
{
    return layout_->lineOf(caret_, caretAtLineEnd_);
}

int HexBox::visibleLines() const
{
    return std::max(1, (viewport()->height() - kTopMargin) / metrics_->lineHeight());
}

qreal HexBox::xOf(std::size_t line, std::size_t offset) const
{
    const WrapIndex::Line l = layout_->line(line);
    const std::size_t end = std::clamp(offset, l.start, l.end);
    std::int64_t units = 0;
    for (std::size_t i = l.start; i < end;) {
        unsigned length = 1;
        units += advanceAt(i, length);
        i += length;
    }
    return kLeftMargin + qreal(units) / 64;
}

HexBox::Hit HexBox::hitInLine(std::size_t line, qreal x) const
{
    const WrapIndex::Line l = layout_->line(line);
    const std::int64_t target = std::llround((x - kLeftMargin) * 64);
    std::int64_t units = 0;
    for (std::size_t i = l.start; i < l.end;) {
        unsigned length = 1;
        const int w = advanceAt(i, length);
        if (target < units + w / 2)
            return {i, false};
        units += w;
        i += length;
    }
    return {l.end, !l.lastInPara};
}

HexBox::Hit HexBox::hit(QPointF point) const
{
    const std::size_t total = layout_->lineCount();
    const auto row = std::int64_t(std::floor((point.y() - kTopMargin) / metrics_->lineHeight()));
    const std::int64_t line = std::int64_t(firstVisibleLine()) + row;
    const std::size_t clamped = line < 0 ? 0 : std::min(std::size_t(line), total - 1);
    return hitInLine(clamped, point.x());
}

QRect HexBox::caretRect() const
{
    const std::size_t line = caretLine();
    const std::size_t top = firstVisibleLine();
    // A caret outside the view gets a rectangle just outside it.
    const int row = line < top ? -1 : int(std::min(line - top, std::size_t(visibleLines()) + 1));
    const int y = kTopMargin + row * metrics_->lineHeight();
    const int x = int(std::floor(xOf(line, caret_)));
    return QRect(x, y, kCaretWidth, metrics_->lineHeight());
}

void HexBox::relayout()
{
    // The line at the top stays at the top when the lines are broken anew.
    const std::size_t topOffset = layout_->line(firstVisibleLine()).start;
    const int width = viewport()->width() - kLeftMargin - kRightMargin - kCaretWidth;
    layout_->setWidth(width * 64);
    updateScrollBar();
    verticalScrollBar()->setValue(int(std::min<std::size_t>(layout_->lineOf(topOffset, false), INT_MAX)));
    viewport()->update();
}

void HexBox::updateScrollBar()
{
    QScrollBar* bar = verticalScrollBar();
    const std::size_t total = layout_->lineCount();
    const auto page = std::size_t(visibleLines());
    const std::size_t maximum = total > page ? total - page : 0;
    bar->setRange(0, int(std::min<std::size_t>(maximum, INT_MAX)));
    bar->setPageStep(int(page));
}

void HexBox::ensureCaretVisible()
{
    const std::size_t line = caretLine();
    const std::size_t top = firstVisibleLine();
    const auto page = std::size_t(visibleLines());
    QScrollBar* bar = verticalScrollBar();
    if (line < top)
        bar->setValue(int(std::min<std::size_t>(line, INT_MAX)));
    else if (line >= top + page)
        bar->setValue(int(std::min<std::size_t>(line - page + 1, INT_MAX)));
}

void HexBox::restartBlink()
{
    caretShown_ = true;
    const int flash = QApplication::cursorFlashTime();
    if (hasFocus() && flash > 0)
        blink_.start(flash / 2, this);
    else
        blink_.stop();
}

void HexBox::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const Hit h = hit(event->position());
    goalX_ = -1;
    moveCaret(h.offset, event->modifiers() & Qt::ShiftModifier, h.atLineEnd);
    dragging_ = true;
    dragPoint_ = event->position();
}

void HexBox::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_ || !(event->buttons() & Qt::LeftButton))
        return;
    dragPoint_ = event->position();
    const Hit h = hit(dragPoint_);
    moveCaret(h.offset, true, h.atLineEnd);
    const bool outside = dragPoint_.y() < 0 || dragPoint_.y() >= viewport()->height();
    if (outside && !dragScroll_.isActive())
        dragScroll_.start(50, this);
    else if (!outside)
        dragScroll_.stop();
}

void HexBox::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        dragging_ = false;
        dragScroll_.stop();
    }
}

void HexBox::scrollForDrag()
{
    QScrollBar* bar = verticalScrollBar();
    if (dragPoint_.y() < 0)
        bar->setValue(bar->value() - 1);
    else if (dragPoint_.y() >= viewport()->height())
        bar->setValue(bar->value() + 1);
    const Hit h = hit(dragPoint_);
    moveCaret(h.offset, true, h.atLineEnd);
}

void HexBox::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    menu.addAction(tr("Cu&t"), this, [this] { orBeep([this] { cut(); }); })->setEnabled(hasSelection());
    menu.addAction(tr("&Copy"), this, [this] { orBeep([this] { copy(); }); })->setEnabled(hasSelection());
    menu.addAction(tr("&Paste"), this, [this] { orBeep([this] { paste(); }); })
        ->setEnabled(!QGuiApplication::clipboard()->text().isEmpty());
    menu.addAction(tr("&Delete"), this, [this] { orBeep([this] { deleteSelection(); }); })
        ->setEnabled(hasSelection());
    menu.addSeparator();
    menu.addAction(tr("Select &All"), this, &HexBox::selectAll);
    menu.exec(event->globalPos());
}

void HexBox::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    restartBlink();
    viewport()->update();
}

void HexBox::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    blink_.stop();
    dragging_ = false;
    dragScroll_.stop();
    viewport()->update();
}

void HexBox::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == blink_.timerId()) {
        caretShown_ = !caretShown_;
        viewport()->update(caretRect());
    } else if (event->timerId() == dragScroll_.timerId()) {
        scrollForDrag();
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
}

void HexBox::inputMethodEvent(QInputMethodEvent* event)
{
    orBeep([&] {
        if (!event->commitString().isEmpty())
            insertText(event->commitString().toStdString());
    });
    event->accept();
}

QVariant HexBox::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
        return QRect(caretRect().translated(viewport()->pos()));
    case Qt::ImFont:
        return font();
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

}  // namespace widgets
