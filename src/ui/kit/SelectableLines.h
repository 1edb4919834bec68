#pragma once

#include "ui/kit/TextSelection.h"

#include <QTextLayout>
#include <QWidget>

namespace quorlai {

// A drawn text of lines that the mouse and the keys select alike in every view: a press and a drag,
// Shift with a click, a double click for a word, Select All, Copy, the text menu, and the selection
// let go when the focus leaves. A view draws its lines and says where a point falls.
class SelectableLines : public QWidget {
    Q_OBJECT

public:
    using Position = TextSelection::Position;

    QString selectedText() const;
    bool hasSelection() const { return !m_selection.isEmpty(); }
    void select(Position from, Position to);
    void selectAll();

protected:
    explicit SelectableLines(QWidget* parent = nullptr);

    virtual int selectableLineCount() const = 0;
    // What a line copies, without its line break.
    virtual QString selectableLine(int line) const = 0;
    virtual Position selectablePositionAt(const QPointF& point) const = 0;

    // Lays `layout` out as one line that never wraps.
    static void shapeAsOneLine(QTextLayout& layout, bool includeLeading);

    const TextSelection& selection() const { return m_selection; }
    TextSelection& selection() { return m_selection; }

    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void copySelection() const;

    TextSelection m_selection;
};

} // namespace quorlai
