#pragma once

#include <QString>
#include <algorithm>
#include <compare>
#include <functional>
#include <utility>

namespace quorlai {

// What is selected in a text view, and how the mouse and the keys change it: an anchor where the
// selection began and a cursor where it ends, in lines and UTF-16 columns. The views hit-test, draw
// and copy through it, so a drag, a double click and Select All behave alike in all of them. A text
// of one line uses line 0.
class TextSelection {
public:
    struct Position {
        int line = 0;
        int column = 0;
        auto operator<=>(const Position&) const = default;
    };

    Position anchor() const { return m_anchor; }
    Position cursor() const { return m_cursor; }
    Position start() const { return std::min(m_anchor, m_cursor); }
    Position end() const { return std::max(m_anchor, m_cursor); }
    bool isEmpty() const { return m_anchor == m_cursor; }
    bool isDragging() const { return m_dragging; }

    void select(Position from, Position to);
    // From the text's start to `last`, the end of its last line.
    void selectAll(Position last) { select({}, last); }
    // The primary button went down at `at`: a drag starts there, or with `extend` (Shift) from the
    // anchor as it was.
    void press(Position at, bool extend = false);
    // The pointer moved to `at`; false when no drag is going on.
    bool drag(Position at);
    void release() { m_dragging = false; }
    // A double click at `at` on a line of `lineText`: the word there, if there is one.
    bool selectWord(Position at, const QString& lineText);
    // Leaves nothing selected, at the cursor (the view lost the focus).
    void collapse() { m_anchor = m_cursor; }
    void clear() { *this = TextSelection(); }
    // Keeps what still exists of the selection in a text of `lineCount` lines as long as `lineLength` says.
    void clamp(int lineCount, const std::function<int(int line)>& lineLength);

    // The columns [first, second) selected on `line`, `length` long; an empty range when none are.
    std::pair<int, int> columnsOn(int line, int length) const;
    // Whether the break after `line` is selected: the selection goes on to a later line.
    bool selectsBreakAfter(int line) const { return !isEmpty() && line >= start().line && line < end().line; }
    // The selected text, from the lines `lineText` gives, joined by line feeds.
    QString text(const std::function<QString(int line)>& lineText) const;

private:
    Position m_anchor;
    Position m_cursor;
    bool m_dragging = false;
};

} // namespace quorlai
