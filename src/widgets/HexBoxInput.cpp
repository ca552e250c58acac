// The hex box's input: keys, the mouse, the context menu, the input method,
// focus and its timers.
#include "HexBox.h"

#include "Failures.h"
#include "WrapIndex.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>

namespace widgets {

namespace {

// Keys that bring text bring printable text; Tab, Escape and the like bring control characters.
bool isTypedText(const QKeyEvent* event)
{
    // Empty text, or text that comes with Control or Meta held, is a shortcut rather than typing,
    // so it is refused before any character is checked.
    const QString typed = event->text();
    if (typed.isEmpty() || (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)))
        return false;
    const QChar first = typed.at(0);
    // A character beyond the Basic Multilingual Plane arrives as a surrogate pair. The two halves
    // are joined so that isPrint judges the real code point, since a lone high surrogate never
    // counts as printable.
    if (first.isHighSurrogate() && typed.size() > 1)
        return QChar::isPrint(QChar::surrogateToUcs4(first, typed.at(1)));
    return first.isPrint();
}

}  // namespace

bool HexBox::event(QEvent* event)
{
    // Accepting ShortcutOverride for the keys the box edits with makes Qt deliver them as key
    // presses. Otherwise a window or menu shortcut bound to the same keys would take them first.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (isEditingKey(key)) {
            key->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

// The keys listed here and in motionFor must stay the same set that handleKey acts on. A key added
// in one place but not the other would be kept from shortcuts without being handled.
bool HexBox::isEditingKey(QKeyEvent* event) const
{
    static constexpr QKeySequence::StandardKey kEdits[] = {QKeySequence::SelectAll, QKeySequence::Copy,
                                                           QKeySequence::Cut, QKeySequence::Paste,
                                                           QKeySequence::Delete};
    for (const QKeySequence::StandardKey key : kEdits) {
        if (event->matches(key))
            return true;
    }
    const int key = event->key();
    return motionFor(event) != nullptr || key == Qt::Key_Backspace || key == Qt::Key_Return ||
           key == Qt::Key_Enter || isTypedText(event);
}

const HexBox::Motion* HexBox::motionFor(QKeyEvent* event)
{
    // The first entry whose plain or selecting key matches wins. The caller tells moving from
    // selecting apart by matching motion->select again.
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
    for (const Motion& motion : kMotions) {
        if (event->matches(motion.plain) || event->matches(motion.select))
            return &motion;
    }
    return nullptr;
}

// Clipboard and select-all commands are checked before motions, deletions and typed text. A false
// return means the key was not for the box, and keyPressEvent then ignores it so it travels on to
// the parent widget.
bool HexBox::handleKey(QKeyEvent* event)
{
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
    if (const Motion* motion = motionFor(event)) {
        move(motion->how, event->matches(motion->select));
        return true;
    }
    if (event->matches(QKeySequence::Delete) || event->key() == Qt::Key_Backspace) {
        // With nothing selected, Backspace and Delete first select the one character behind or
        // ahead of the caret, so both then go through deleteSelection.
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
    // The event is accepted before handleKey runs and is ignored only when handleKey returns
    // false.
    event->accept();
    BeepOnFailure([&] {
        if (!handleKey(event))
            event->ignore();
    });
}

void HexBox::move(Move how, bool select)
{
    // With a selection and no Shift, Left and Right do not step from the caret: they drop the
    // selection and put the caret at its start or end.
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
    // Horizontal moves clear goalX_ and vertical moves keep it, so the first Up or Down records
    // the caret's x and later ones aim at it. With the caret at x 120 and the next line ending at
    // x 40, Down lands at 40, and a second Down aims at 120 again.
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
        // On a line that wraps, its end offset is also the next line's start. atLineEnd is
        // therefore set unless this is the paragraph's last line, so the caret is drawn at the end
        // of this line.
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
    // While the pointer is above or below the viewport, a 50 ms timer keeps scrolling through
    // scrollForDrag even if the mouse stops. Coming back inside the viewport stops it.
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
    // Each tick scrolls one scroll-bar step toward the pointer. The stored point is then hit
    // again, because different text now lies under it.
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
    // Each action's enabled state is fixed when the menu opens. exec blocks until the menu closes,
    // so the menu on the stack outlives every action it runs.
    QMenu menu(this);
    menu.addAction(tr("Cu&t"), this, [this] { BeepOnFailure([this] { cut(); }); })->setEnabled(hasSelection());
    menu.addAction(tr("&Copy"), this, [this] { BeepOnFailure([this] { copy(); }); })->setEnabled(hasSelection());
    menu.addAction(tr("&Paste"), this, [this] { BeepOnFailure([this] { paste(); }); })
        ->setEnabled(!QGuiApplication::clipboard()->text().isEmpty());
    menu.addAction(tr("&Delete"), this, [this] { BeepOnFailure([this] { deleteSelection(); }); })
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
    BeepOnFailure([&] {
        // Only committed text is inserted; preedit text is not shown. The event is accepted
        // whether or not the insert goes through.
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
        // caretRect is in viewport coordinates. Adding the viewport's position gives the widget
        // coordinates that input methods use to place their candidate window.
        return QRect(caretRect().translated(viewport()->pos()));
    case Qt::ImFont:
        return font();
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

}  // namespace widgets
