/*
 * Turns mouse, key and focus events into changes of one shared TextSelection and repaints after
 * them. Subclasses supply the line count, each line's text and the position under a point, so the
 * selection works in line and character positions and never in pixels. A press starts the
 * selection, moves extend it while it is dragging, and the release ends the drag.
 */
#include "ui/kit/SelectableLines.h"

#include "ui/kit/MarkdownInlineText.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>

namespace quorlai {

SelectableLines::SelectableLines(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::IBeamCursor);
    setFocusPolicy(Qt::ClickFocus);
}

// The text and font must be set on the layout beforehand. An empty layout may give no valid line,
// in which case only the begin and end calls run.
void SelectableLines::shapeAsOneLine(QTextLayout& layout, bool includeLeading) {
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        line.setLeadingIncluded(includeLeading);
        // Wide enough for any line: lines never wrap, this only bounds the layout.
        line.setLineWidth(1e6);
        line.setPosition({0, 0});
    }
    layout.endLayout();
}

QString SelectableLines::selectedText() const {
    return m_selection.text([this](int line) { return selectableLine(line); });
}

void SelectableLines::select(Position from, Position to) {
    m_selection.select(from, to);
    update();
}

void SelectableLines::selectAll() {
    const int count = selectableLineCount();
    // Without lines there is no last position: the line index below would be -1.
    if (count == 0)
        return;
    m_selection.selectAll({count - 1, int(selectableLine(count - 1).size())});
    update();
}

void SelectableLines::copySelection() const {
    const QString text = selectedText();
    // An empty selection leaves the clipboard as it was.
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void SelectableLines::mousePressEvent(QMouseEvent* event) {
    // Subclasses are asked for a position only when there is at least one line for it to fall on.
    if (event->button() != Qt::LeftButton || selectableLineCount() == 0)
        return QWidget::mousePressEvent(event);
    m_selection.press(selectablePositionAt(event->position()),
                      event->modifiers().testFlag(Qt::ShiftModifier));
    update();
}

// Repaints only when the drag reports a change.
void SelectableLines::mouseMoveEvent(QMouseEvent* event) {
    if (m_selection.isDragging() && m_selection.drag(selectablePositionAt(event->position())))
        update();
}

void SelectableLines::mouseReleaseEvent(QMouseEvent*) {
    m_selection.release();
}

void SelectableLines::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || selectableLineCount() == 0)
        return;
    const Position at = selectablePositionAt(event->position());
    if (m_selection.selectWord(at, selectableLine(at.line)))
        update();
}

bool SelectableLines::event(QEvent* event) {
    // Copy and Select All reach the text before any window shortcut on the same keys, as in an editor.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Accepting the override makes Qt deliver the keys as an ordinary key press, which
        // keyPressEvent then handles.
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void SelectableLines::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy))
        return copySelection();
    if (event->matches(QKeySequence::SelectAll))
        return selectAll();
    // Other keys go to the base class, which ignores them so that the parent can have them.
    QWidget::keyPressEvent(event);
}

void SelectableLines::contextMenuEvent(QContextMenuEvent* event) {
    MarkdownInlineText::showTextMenu(
        this, event->globalPos(), hasSelection(), [this] { copySelection(); }, {}, [this] { selectAll(); });
}

void SelectableLines::focusOutEvent(QFocusEvent* event) {
    // A context menu takes the focus for a moment; keep the selection for its Copy.
    if (event->reason() != Qt::PopupFocusReason && hasSelection()) {
        m_selection.collapse();
        update();
    }
    QWidget::focusOutEvent(event);
}

} // namespace quorlai
