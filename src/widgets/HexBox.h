// The multi-line box that holds a picture's bytes as hexadecimal text.
//
// It is not a QTextEdit or QPlainTextEdit on purpose: those lay out a paragraph as a
// whole through QTextLayout, and a dump is one unbroken paragraph of up to hundreds of
// millions of digits, far too long for them (bench/README.md has the figures). This
// box keeps the text as the 8-bit bytes that the rest of the program reads and writes,
// wraps at any character, puts hexadecimal digits into cells of one width so that a
// paragraph of digits is wrapped by arithmetic alone, re-wraps only what an edit touched,
// and draws only the lines in view.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QKeySequence>
#include <QPointF>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

class QPainter;

namespace widgets {

class CharMetrics;
class WrapIndex;

class HexBox : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit HexBox(QWidget* parent = nullptr);
    ~HexBox() override;

    // Replaces the whole content in one piece and puts the caret at the start. A text
    // equal to the current one changes nothing, not even the caret, and emits nothing.
    // Edits that run out of memory (std::bad_alloc) leave the text as it was.
    void setText(std::string text);
    const std::string& text() const noexcept { return text_; }

    void setPlainFont(const QFont& font);

    // The caret and the selection are byte offsets into text(); the selection runs
    // between the anchor and the caret.
    std::size_t cursorPosition() const noexcept { return caret_; }
    std::size_t selectionStart() const noexcept;
    std::size_t selectionEnd() const noexcept;
    bool hasSelection() const noexcept { return caret_ != anchor_; }
    void setCursorPosition(std::size_t offset, bool keepAnchor = false);
    std::string selectedText() const;
    void selectAll();

    // Replaces the selection with utf8, every line break in it made CR LF, and puts the
    // caret after it.
    void insertText(std::string_view utf8);
    void copy() const;
    void cut();
    void paste();

    // Visual lines, after wrapping at the box's width.
    std::size_t lineCount() const;
    std::size_t lineStart(std::size_t line) const;
    std::size_t firstVisibleLine() const;

signals:
    void textChanged();

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

private:
    enum class Move { NextChar, PreviousChar, NextLine, PreviousLine, LineStart, LineEnd,
                      NextPage, PreviousPage, DocumentStart, DocumentEnd };
    // A caret motion and the two keys that make it, moving or selecting.
    struct Motion {
        QKeySequence::StandardKey plain;
        QKeySequence::StandardKey select;
        Move how;
    };
    struct Hit {
        std::size_t offset;
        bool atLineEnd;
    };

    bool handleKey(QKeyEvent* event);
    bool isEditingKey(QKeyEvent* event) const;
    static const Motion* motionFor(QKeyEvent* event);
    void move(Move how, bool select);
    void moveCaret(std::size_t offset, bool keepAnchor, bool atLineEnd = false);
    void replaceRange(std::size_t from, std::size_t to, std::string_view bytes);
    void deleteSelection();
    void afterEdit(std::size_t caret);

    std::size_t snap(std::size_t offset) const;
    std::size_t nextChar(std::size_t offset) const;
    std::size_t previousChar(std::size_t offset) const;
    int advanceAt(std::size_t offset, unsigned& length) const;

    std::size_t caretLine() const;
    int visibleLines() const;
    qreal xOf(std::size_t line, std::size_t offset) const;
    Hit hitInLine(std::size_t line, qreal x) const;
    Hit hit(QPointF point) const;
    QRect caretRect() const;
    qreal drawRun(QPainter& painter, std::size_t from, std::size_t to, qreal x, int y,
                  const QColor& color, const QBrush* background) const;

    void relayout();
    void updateScrollBar();
    void ensureCaretVisible();
    void restartBlink();
    void scrollForDrag();

    std::string text_;
    std::string retired_;  // the text before the last setText, until the box has painted
    std::unique_ptr<CharMetrics> metrics_;
    std::unique_ptr<WrapIndex> layout_;
    std::size_t caret_ = 0;
    std::size_t anchor_ = 0;
    bool caretAtLineEnd_ = false;  // a caret on a wrap point shows at the end of the upper line
    qreal goalX_ = -1;             // where Up and Down aim, kept while they repeat
    bool caretShown_ = false;
    bool dragging_ = false;
    QPointF dragPoint_;
    QBasicTimer blink_;
    QBasicTimer dragScroll_;
};

}  // namespace widgets
