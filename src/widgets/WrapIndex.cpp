/*
 * Maps the box's text to wrapped visual lines and back. The text is split into paragraphs at CR,
 * LF or CR LF, and each Para keeps its start byte and its first line. A paragraph made only of hex
 * digits wraps by arithmetic at perLine_ digits a line. Any other paragraph keeps a list of
 * Groups, each a line and an offset from which lines again run perLine_ digits apart. replace
 * edits the shared string itself, lays out again only the paragraphs it touched, and shifts the
 * starts and line numbers of the paragraphs after them.
 */
#include "WrapIndex.h"

#include "text/Scan.h"

#include <algorithm>

namespace widgets {

WrapIndex::WrapIndex(std::string& text, const CharWidths& widths) : text_(text), widths_(widths)
{
    paras_.emplace_back();
}

void WrapIndex::rebuild()
{
    // The new paragraphs are built aside and swapped in only once the scan has finished, so a scan
    // that throws leaves the old index in place.
    std::vector<Para> fresh;
    const std::size_t lines = scan(0, text_.size(), 0, true, fresh);
    paras_.swap(fresh);
    totalLines_ = lines;
}

void WrapIndex::setWidth(int width)
{
    // perLine_ is the number of digits that fit on one line, and it is at least one even when the
    // box is narrower than a cell: a width of 100 and a cell of 8 give 12. Every paragraph is then
    // laid out again and renumbered.
    width_ = std::max(1, width);
    perLine_ = std::size_t(std::max(1, width_ / widths_.cell()));
    std::size_t line = 0;
    for (std::size_t i = 0; i < paras_.size(); ++i) {
        paras_[i].firstLine = line;
        line += layOut(paras_[i], length(i));
    }
    totalLines_ = line;
}

void WrapIndex::replace(std::size_t from, std::size_t to, std::string_view bytes)
{
    const auto* old = reinterpret_cast<const unsigned char*>(text_.data());
    const auto* added = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t first = paraIndexOf(from);
    const std::size_t last = paraIndexOf(to);
    const std::size_t removed = to - from;
    const std::size_t byteDelta = bytes.size() - removed;  // modulo 2^64, as the shifts use it

    const std::size_t oldLength = length(first);
    // The quick path takes an edit that stays inside one paragraph, does not reach that
    // paragraph's line break and adds no break of its own, so the number of paragraphs cannot
    // change.
    if (first == last && to <= paras_[first].start + oldLength &&
        text::FindLineBreak(added, 0, bytes.size()) == bytes.size()) {
        Para& para = paras_[first];
        const std::size_t newLength = oldLength - removed + bytes.size();
        // Emptying the paragraph between a lone CR and an LF makes the two one CR LF break.
        const bool joinsBreaks = newLength == 0 && first > 0 && endsInLoneCr(first - 1) &&
                                 breakLength(first) == 1 && old[para.start + oldLength] == '\n';
        if (!joinsBreaks) {
            // Both checks read the old bytes before text_.replace runs. A paragraph with groups
            // that loses non-digits and gains none may have become digits only.
            const bool removedOther = para.wrap && text::FindNonHexDigit(old, from, to) != to;
            const bool addedOther = text::FindNonHexDigit(added, 0, bytes.size()) != bytes.size();
            const std::size_t oldLines = lines(first);
            text_.replace(from, removed, bytes);
            std::size_t newLines;
            // There are four cases. Digits that stay digits are counted by arithmetic. Digits that
            // gain another character get groups and a full layout. A paragraph left with only
            // digits drops its groups. Anything else is wrapped again from near the edit.
            if (!para.wrap && !addedOther) {
                newLines = digitLines(newLength);
            } else if (!para.wrap) {
                para.wrap = std::make_unique<std::vector<Group>>();
                newLines = layOut(para, newLength);
            } else if (removedOther && !addedOther && isAllDigits(para.start, newLength)) {
                para.wrap.reset();
                newLines = digitLines(newLength);
            } else {
                newLines = rewrap(para, newLength, oldLines, from - para.start, removed, bytes.size());
            }
            // Later paragraphs move by the byte and line differences. Both differences wrap modulo
            // 2^64, so adding them subtracts when the edit made the text or the line count shrink.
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
    // The old region runs from the first touched paragraph to the start of the paragraph after the
    // last one, or to the end of the text. Its line count is read before anything changes.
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

WrapIndex::Line WrapIndex::line(std::size_t index) const
{
    // An index past the end gives the last line. A line ends where the next line starts, capped at
    // the paragraph's length, so a paragraph's last line stops before its break.
    index = std::min(index, totalLines_ - 1);
    const std::size_t i = paraIndexOfLine(index);
    const Para& para = paras_[i];
    const std::size_t k = index - para.firstLine;
    const std::size_t size = length(i);
    const bool last = k + 1 >= lines(i);
    const std::size_t end = last ? size : std::min(size, lineStartIn(para, k + 1));
    return {para.start + std::min(lineStartIn(para, k), end), para.start + end, last,
            last && i + 1 < paras_.size()};
}

std::size_t WrapIndex::lineOf(std::size_t offset, bool atLineEnd) const
{
    const std::size_t i = paraIndexOf(offset);
    const Para& para = paras_[i];
    const std::size_t rel = std::min(offset - para.start, length(i));
    std::size_t k = lineIn(para, rel, lines(i));
    if (atLineEnd && k > 0 && rel == lineStartIn(para, k))
        --k;
    return para.firstLine + k;
}

std::size_t WrapIndex::breakLength(std::size_t i) const
{
    if (i + 1 == paras_.size())
        return 0;
    const std::size_t next = paras_[i + 1].start;
    // CR LF counts as two bytes only when the CR lies inside this paragraph's own span. The start
    // check keeps a CR that belongs to an earlier break from being counted here.
    return text_[next - 1] == '\n' && next >= paras_[i].start + 2 && text_[next - 2] == '\r' ? 2 : 1;
}

bool WrapIndex::endsInLoneCr(std::size_t i) const
{
    return i + 1 < paras_.size() && text_[paras_[i + 1].start - 1] == '\r';
}

std::size_t WrapIndex::length(std::size_t i) const
{
    const std::size_t end = i + 1 < paras_.size() ? paras_[i + 1].start - breakLength(i) : text_.size();
    return end - paras_[i].start;
}

std::size_t WrapIndex::lines(std::size_t i) const
{
    return (i + 1 < paras_.size() ? paras_[i + 1].firstLine : totalLines_) - paras_[i].firstLine;
}

std::size_t WrapIndex::paraIndexOf(std::size_t offset) const
{
    const auto after = std::upper_bound(paras_.begin(), paras_.end(), offset,
                                        [](std::size_t o, const Para& para) { return o < para.start; });
    return after == paras_.begin() ? 0 : std::size_t(after - paras_.begin()) - 1;
}

std::size_t WrapIndex::paraIndexOfLine(std::size_t line) const
{
    const auto after = std::upper_bound(paras_.begin(), paras_.end(), line,
                                        [](std::size_t l, const Para& para) { return l < para.firstLine; });
    return after == paras_.begin() ? 0 : std::size_t(after - paras_.begin()) - 1;
}

std::size_t WrapIndex::lineStartIn(const Para& para, std::size_t k) const
{
    if (!para.wrap)
        return k * perLine_;
    const auto after = std::upper_bound(para.wrap->begin(), para.wrap->end(), k,
                                        [](std::size_t l, const Group& g) { return l < g.line; });
    if (after == para.wrap->begin())
        return k * perLine_;
    const Group& g = *(after - 1);
    return g.start + (k - g.line) * perLine_;
}

std::size_t WrapIndex::lineIn(const Para& para, std::size_t rel, std::size_t lineCount) const
{
    std::size_t baseLine = 0;
    std::size_t baseStart = 0;
    std::size_t limit = lineCount;
    if (para.wrap) {
        const auto after = std::upper_bound(para.wrap->begin(), para.wrap->end(), rel,
                                            [](std::size_t r, const Group& g) { return r < g.start; });
        if (after != para.wrap->begin()) {
            baseLine = (after - 1)->line;
            baseStart = (after - 1)->start;
        }
        if (after != para.wrap->end())
            limit = after->line;
    }
    return std::min(baseLine + (rel - baseStart) / perLine_, limit - 1);
}

std::optional<std::size_t> WrapIndex::lineStartingAt(const std::vector<Group>& groups, std::size_t rel,
                                                     std::size_t lineCount) const
{
    // Gives the old line that starts exactly at rel, or nothing when rel falls inside a line.
    // rewrap uses this to tell whether the new wrapping has come back into step with the old one.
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

bool WrapIndex::isAllDigits(std::size_t start, std::size_t size) const
{
    const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
    return text::FindNonHexDigit(p, start, start + size) == start + size;
}

void WrapIndex::shift(std::size_t from, std::size_t byteDelta, std::size_t lineDelta)
{
    for (std::size_t i = from; i < paras_.size(); ++i) {
        paras_[i].start += byteDelta;
        paras_[i].firstLine += lineDelta;
    }
    totalLines_ += lineDelta;
}

std::size_t WrapIndex::scan(std::size_t from, std::size_t to, std::size_t line, bool last,
                            std::vector<Para>& out) const
{
    const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
    std::size_t pos = from;
    for (;;) {
        // After the first 1024 paragraphs, if more than 64 times the bytes already scanned are
        // still left, capacity is reserved from the bytes per paragraph so far, plus 5%. For
        // example, 1024 paragraphs in the first 10,000 of 1,000,000 bytes reserve room for
        // 107,536.
        if (out.size() == 1024 && to - pos > 64 * (pos - from)) {
            // A text of many lines: room for all of them at once, rather than copying
            // a growing array of millions of paragraphs time and again.
            const double share = double(to - from) / double(pos - from);
            out.reserve(std::size_t(double(out.size()) * share * 1.05) + 16);
        }
        Para para;
        para.start = pos;
        std::size_t brk = text::FindNonHexDigit(p, pos, to);
        const bool digits = brk == to || text::IsLineBreak(p[brk]);
        if (!digits)
            brk = text::FindLineBreak(p, brk, to);
        const std::size_t size = brk - pos;
        if (!digits)
            para.wrap = std::make_unique<std::vector<Group>>();
        para.firstLine = line;
        line += layOut(para, size);
        std::size_t breakLength = 0;
        if (brk < to)
            breakLength = p[brk] == '\r' && brk + 1 < to && p[brk + 1] == '\n' ? 2 : 1;
        pos = brk + breakLength;
        out.push_back(std::move(para));
        // With no break left, the region is done. When the region ends exactly on a break, a
        // region that is not last stops there because the next paragraph already starts at that
        // point. The last region instead adds an empty paragraph for the line after the break.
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

template <class OnBreaks>
void WrapIndex::wrap(std::size_t start, std::size_t size, std::size_t pos, OnBreaks onBreaks) const
{
    // The walk goes from pos to size with x as the pen's position. It reports breaks as
    // onBreaks(first offset, count), with each later break perLine_ apart, and a true return stops
    // it. A digit run fills the current line and then whole lines in one step: with perLine_ 10
    // and x at 0, a run of 25 reports 2 breaks from offset 10 and leaves x at 5 cells.
    const auto* p = reinterpret_cast<const unsigned char*>(text_.data()) + start;
    const int cell = widths_.cell();
    int x = 0;
    while (pos < size) {
        if (text::IsHexDigit(p[pos])) {
            std::size_t run = text::FindNonHexDigit(p, pos, size) - pos;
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
        const text::Utf8Char d = text::NextChar(p + pos, size - pos);
        const int w = widths_.advance(d);
        // Other characters are measured one at a time. One moves to a new line only when it
        // overflows and is not first on its line, so a character too wide for the box still takes
        // a line of its own.
        if (x > 0 && x + w > width_) {
            if (onBreaks(pos, 1))
                return;
            x = 0;
        }
        x += w;
        pos += d.length;
    }
}

std::size_t WrapIndex::layOut(Para& para, std::size_t size) const
{
    if (!para.wrap)
        return digitLines(size);
    std::vector<Group> groups;
    GroupSink sink{groups, perLine_, 1, 0};
    wrap(para.start, size, 0, [&](std::size_t start, std::size_t count) {
        sink.add(start, count);
        return false;
    });
    *para.wrap = std::move(groups);
    return sink.lines;
}

std::size_t WrapIndex::rewrap(Para& para, std::size_t size, std::size_t oldLines, std::size_t edit,
                              std::size_t removed, std::size_t inserted) const
{
    // Wrapping starts again at the start of the line that holds the byte three before the edit.
    // The groups up to that line are kept as they were.
    const std::size_t restartLine = lineIn(para, edit > 3 ? edit - 3 : 0, oldLines);
    const std::size_t restart = lineStartIn(para, restartLine);
    const std::vector<Group> old = std::move(*para.wrap);
    std::vector<Group> groups;
    for (const Group& g : old) {
        if (g.line > restartLine)
            break;
        groups.push_back(g);
    }
    GroupSink sink{groups, perLine_, restartLine + 1, restart};
    std::optional<std::size_t> metLine;
    std::size_t metAt = 0;
    wrap(para.start, size, restart, [&](std::size_t start, std::size_t count) {
        // A break at or past the end of the edit is compared with the old layout at the matching
        // old offset. Once a break falls on an old line start, the rest of the old layout holds
        // again and the walk stops.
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
        *para.wrap = std::move(groups);
        return sink.lines;
    }
    const std::size_t newLine = sink.lines;
    sink.add(metAt, 1);
    const std::size_t before = metAt - inserted + removed;
    for (const Group& g : old) {
        if (g.start > before)
            groups.push_back({g.line - *metLine + newLine, g.start - removed + inserted});
    }
    *para.wrap = std::move(groups);
    return oldLines - *metLine + newLine;
}

}  // namespace widgets
