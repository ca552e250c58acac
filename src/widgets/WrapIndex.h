// The hex box's layout: its text cut into paragraphs at the line breaks, and
// each paragraph into the visual lines that fit the box's width. It knows
// nothing of widgets; the character widths come through CharWidths.
//
// A full line holds perLine_ digits, so in a paragraph of hexadecimal digits alone line k
// starts at k * perLine_ and nothing needs to be stored. A paragraph with any other byte
// keeps only the lines whose start leaves that progression; a dump with a stray character
// in it still needs a handful of entries, not one per line. A paragraph costs 24 bytes, so
// a text of millions of short lines stays small (fresh memory is slow to touch).
#pragma once

#include "text/Utf8.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace widgets {

// The widths a layout needs, in 1/64 pixel.
class CharWidths {
public:
    // The width of every hexadecimal digit: digits sit in cells of one width,
    // so that a paragraph of them is wrapped by arithmetic alone.
    virtual int cell() const = 0;
    // The width of any character (a digit included: its cell).
    virtual int advance(const text::Utf8Char& character) const = 0;

protected:
    ~CharWidths() = default;
};

class WrapIndex {
public:
    struct Line {
        std::size_t start;
        std::size_t end;  // the break excluded
        bool lastInPara;
        bool hasBreak;
    };

    // Lays out `text`, which the index changes only through replace(); both
    // objects must outlive it. Starts with one empty paragraph until rebuilt.
    WrapIndex(std::string& text, const CharWidths& widths);

    // Lays out the whole text; when that fails, the index stays as it was.
    void rebuild();

    // Lays out again for lines of `width` (1/64 pixel), also after the widths changed.
    void setWidth(int width);

    // Replaces [from, to) of the text with bytes and brings the index up to date. Both ends
    // lie on character boundaries. The text is changed before anything else, so a failure
    // to grow it leaves text and index as they were.
    void replace(std::size_t from, std::size_t to, std::string_view bytes);

    std::size_t lineCount() const { return totalLines_; }
    // Line `index`, or the last line for an index past it.
    Line line(std::size_t index) const;
    // The line that holds the byte at `offset`; a caret at a wrap point is on
    // the upper line when `atLineEnd`.
    std::size_t lineOf(std::size_t offset, bool atLineEnd) const;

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

    std::size_t breakLength(std::size_t i) const;
    bool endsInLoneCr(std::size_t i) const;
    std::size_t length(std::size_t i) const;
    std::size_t lines(std::size_t i) const;
    std::size_t digitLines(std::size_t length) const { return length == 0 ? 1 : (length - 1) / perLine_ + 1; }
    std::size_t paraIndexOf(std::size_t offset) const;
    std::size_t paraIndexOfLine(std::size_t line) const;
    std::size_t lineStartIn(const Para& para, std::size_t k) const;

    // The line of a paragraph that holds the byte at rel.
    std::size_t lineIn(const Para& para, std::size_t rel, std::size_t lineCount) const;

    // The line that started at rel before an edit, if one did; rel > 0.
    std::optional<std::size_t> lineStartingAt(const std::vector<Group>& groups, std::size_t rel,
                                              std::size_t lineCount) const;

    bool isAllDigits(std::size_t start, std::size_t size) const;
    void shift(std::size_t from, std::size_t byteDelta, std::size_t lineDelta);

    // Splits [from, to) into paragraphs and returns the line after them. The region starts
    // a paragraph and ends after a break or at the end of the text; when it takes in the
    // last paragraph, a break at its end is followed by an empty last paragraph.
    std::size_t scan(std::size_t from, std::size_t to, std::size_t line, bool last, std::vector<Para>& out) const;

    // Lays out a whole paragraph of the given length and returns its number of lines.
    std::size_t layOut(Para& para, std::size_t size) const;

    // Re-wraps a paragraph in which [edit, edit + removed) became `inserted` bytes. The lines
    // before the edit stay; a few bytes of look-behind cover a UTF-8 sequence that the edit
    // completed. Once a new line starts where an old one did, past the edit, the rest is as
    // it was, only moved. Returns the new number of lines.
    std::size_t rewrap(Para& para, std::size_t size, std::size_t oldLines, std::size_t edit, std::size_t removed,
                       std::size_t inserted) const;

    // Lays out the paragraph at start from pos, which begins a line, and reports the
    // following line starts as (start, count): count lines starting perLine_ bytes apart.
    // onBreaks returns true to stop. A line takes characters while they fit, and at least
    // one; runs of digits are cut by arithmetic.
    template <class OnBreaks>
    void wrap(std::size_t start, std::size_t size, std::size_t pos, OnBreaks onBreaks) const;

    std::string& text_;
    const CharWidths& widths_;
    int width_ = 64;
    std::size_t perLine_ = 1;
    std::vector<Para> paras_;  // never empty
    std::size_t totalLines_ = 1;
};

}  // namespace widgets
