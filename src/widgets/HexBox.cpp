/*
 * A scrolling text box over a byte string of UTF-8, which treats CRLF as one character and draws
 * hex digits in fixed cells. The bytes live in text_, and WrapIndex breaks them into display lines
 * using the CharMetrics widths and maps offsets to lines, so every edit goes through replaceRange
 * or rebuild to keep the two in step. The caret and anchor are byte offsets kept on character
 * boundaries by snap, nextChar and previousChar. Moves end in moveCaret and edits in afterEdit,
 * which scroll, restart the blink and repaint.
 */
#include "HexBox.h"

#include "CharMetrics.h"
#include "WrapIndex.h"
#include "text/Scan.h"
#include "text/Utf8.h"

#include <QApplication>
#include <QClipboard>
#include <QGlyphRun>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

namespace widgets {

namespace {

constexpr int kLeftMargin = 2;
constexpr int kRightMargin = 2;
constexpr int kTopMargin = 1;
constexpr int kCaretWidth = 1;
constexpr char32_t kReplacement = text::kReplacementCharacter;
// Old buffers with at least this capacity (1 MiB) are freed later, from the event loop.
constexpr std::size_t kRetireLater = std::size_t(1) << 20;

}  // namespace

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
    // The index was built over text_, and rebuild lays out the starting CRLF.
    layout_->rebuild();
    relayout();
}

HexBox::~HexBox() = default;

void HexBox::setText(std::string text)
{
    // Sizes are compared first so that most different texts skip the byte comparison.
    if (text.size() == text_.size() && text == text_)
        return;
    text_.swap(text);
    // If rebuilding fails, the old text is swapped back so text_ and the index still match, and
    // the exception goes on.
    try {
        layout_->rebuild();
    } catch (...) {
        text_.swap(text);
        throw;
    }
    // Handing a buffer of a hundred megabytes back to the system takes longer than laying
    // out the new text; the old one goes once the new one has been painted.
    retired_ = std::move(text);
    // The queued lambda empties retired_ after the current event has been handled.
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
    const std::string bytes = text::WithCrLf(utf8);
    const std::size_t start = selectionStart();
    replaceRange(start, selectionEnd(), bytes);
    // The caret lands after the inserted bytes as converted, which is why bytes.size() and not
    // utf8.size() is added.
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
    // Advances are summed as integer 1/64 units and each x is derived from the sum, so rounding
    // never adds up along a line.
    std::int64_t units = 0;
    for (std::size_t i = from; i < to;) {
        const qreal at = x + qreal(units) / 64;
        const text::Utf8Char d = text::NextChar(p + i, to - i);
        if (d.code < 0x80) {
            const auto b = static_cast<unsigned char>(d.code);
            // Printable ASCII with a raw glyph goes into one glyph run at its position plus its
            // inset. Printable ASCII the raw font lacks, and every non-ASCII character, is drawn
            // with drawText, so the font may fall back. Other control bytes and DEL show the
            // replacement character, while space and tab draw nothing but still advance.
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
    // The background covers exactly the run's width, and the returned end is the next run's x, so
    // the three runs of a line meet without gaps.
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
    // Lines above the dirty rectangle still advance y, so each line keeps its row.
    for (std::size_t index = firstVisibleLine(); index < total && y <= bottom; ++index, y += lineHeight) {
        if (y + lineHeight <= event->rect().top())
            continue;
        const WrapIndex::Line line = layout_->line(index);
        // Clamping the selection into the line gives three runs, any of which may be empty:
        // before, inside and after the selection.
        const std::size_t a = std::clamp(selFrom, line.start, line.end);
        const std::size_t b = std::clamp(selTo, line.start, line.end);
        qreal x = kLeftMargin;
        x = drawRun(painter, line.start, a, x, y, textColor, nullptr);
        x = drawRun(painter, a, b, x, y, selectedColor, &highlight);
        x = drawRun(painter, b, line.end, x, y, textColor, nullptr);
        // A selected line break shows as a block one space wide plus a pixel past the line's text.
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

void HexBox::moveCaret(std::size_t offset, bool keepAnchor, bool atLineEnd)
{
    // Without keepAnchor the selection collapses onto the caret.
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
    // Both ends are snapped so an edit never splits a CRLF or a valid UTF-8 sequence, and an empty
    // replacement of an empty range does nothing.
    from = snap(from);
    to = snap(to);
    if (from == to && bytes.empty())
        return;
    try {
        layout_->replace(from, to, bytes);
    } catch (...) {
        // The text is grown first; should the index fail after it, it is built again
        // from the text, which is the one thing that must not be lost.
        layout_->rebuild();
        throw;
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
    // The selection collapses at the new caret, and textChanged is emitted after the view is
    // brought up to date.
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
    // An offset between \r and \n moves back onto \r, and an offset on the A9 of "é" (C3 A9) moves
    // back to C3. A continuation byte whose lead does not decode to a sequence covering it stays
    // put, so stray bytes can be reached one by one.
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
            const text::Utf8Char d = text::NextChar(p + lead, text_.size() - lead);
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
    // A CRLF is stepped over as one; any other character is stepped over by its decoded length.
    if (p[offset] == '\r' && offset + 1 < text_.size() && p[offset + 1] == '\n')
        return offset + 2;
    return offset + text::NextChar(p + offset, text_.size() - offset).length;
}

std::size_t HexBox::previousChar(std::size_t offset) const
{
    if (offset == 0)
        return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
    if (offset >= 2 && p[offset - 1] == '\n' && p[offset - 2] == '\r')
        return offset - 2;
    // Looks back up to four bytes for a lead byte and uses it only if its sequence is valid and
    // ends exactly at offset; otherwise a single byte is stepped over. After "é", offset 2 goes to
    // 0.
    for (std::size_t back = 1; back <= 4 && back <= offset; ++back) {
        const std::size_t lead = offset - back;
        if ((p[lead] & 0xC0) != 0x80) {
            const text::Utf8Char d = text::NextChar(p + lead, text_.size() - lead);
            return d.valid && lead + d.length == offset ? lead : offset - 1;
        }
    }
    return offset - 1;
}

int HexBox::advanceAt(std::size_t offset, unsigned& length) const
{
    const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
    const text::Utf8Char d = text::NextChar(p + offset, text_.size() - offset);
    length = d.length;
    return metrics_->advance(d);
}

std::size_t HexBox::caretLine() const
{
    return layout_->lineOf(caret_, caretAtLineEnd_);
}

int HexBox::visibleLines() const
{
    // The whole lines that fit below the top margin, at least 1.
    return std::max(1, (viewport()->height() - kTopMargin) / metrics_->lineHeight());
}

qreal HexBox::xOf(std::size_t line, std::size_t offset) const
{
    const WrapIndex::Line l = layout_->line(line);
    // Sums the advances from the line's start up to offset, with offset clamped into the line.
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
    // The caret goes before the first character whose midpoint lies right of x. With 10-pixel
    // characters (640 units), a click 4 pixels in gives target 256, which is below 320, so the
    // result is l.start.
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
    // Past the end of a wrapped line the flag is set, so the caret stays at the end of this line
    // rather than at the next line's start.
    return {l.end, !l.lastInPara};
}

HexBox::Hit HexBox::hit(QPointF point) const
{
    const std::size_t total = layout_->lineCount();
    // floor gives row -1 for points above the top margin, and the line is then clamped to the
    // first or last.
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
    // The text width leaves out both margins and the caret and is given to the index in 1/64
    // units.
    const int width = viewport()->width() - kLeftMargin - kRightMargin - kCaretWidth;
    layout_->setWidth(width * 64);
    updateScrollBar();
    // Scrolls to whichever line now holds the old top offset.
    verticalScrollBar()->setValue(int(std::min<std::size_t>(layout_->lineOf(topOffset, false), INT_MAX)));
    viewport()->update();
}

void HexBox::updateScrollBar()
{
    QScrollBar* bar = verticalScrollBar();
    const std::size_t total = layout_->lineCount();
    const auto page = std::size_t(visibleLines());
    // The range ends where the last line sits at the bottom: 100 lines with a page of 20 gives 0
    // to 80, capped at INT_MAX.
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
    // The caret shows at once after every move or edit. The timer runs at half the flash time, and
    // without focus or with a flash time of 0 or less it stops, leaving the caret shown.
    caretShown_ = true;
    const int flash = QApplication::cursorFlashTime();
    if (hasFocus() && flash > 0)
        blink_.start(flash / 2, this);
    else
        blink_.stop();
}

}  // namespace widgets
