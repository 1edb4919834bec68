#pragma once

#include "ui/kit/StackedColumn.h"

#include <QMargins>
#include <QWidget>

namespace quorlai {

// Rows stacked top to bottom in a column of bounded width, centred in the widget. Each row's height
// is kept for the current width: a row whose size changes is measured again alone and only the rows
// after it move, so a growing row costs the same however many rows stand before it. Hidden rows take
// no room. A space holds the place of a row not built. Give it to a resizable scroll area; it reports its
// height for the scroll area's width.
class TranscriptColumn : public QWidget {
    Q_OBJECT

public:
    TranscriptColumn(QMargins margins, int spacing, int maxWidth, QWidget* parent = nullptr);

    // Takes the row (it becomes a child) and places it before the row now at index.
    void insertRow(int index, QWidget* row);
    // Puts `row` in the place of `old`, which stays the caller's to hide or delete.
    void replaceRow(QWidget* old, QWidget* row);
    void insertSpace(int index, int height);
    // Puts a row or a space at index; a row there before stays the caller's to hide or delete.
    void setRowAt(int index, QWidget* row);
    void setSpaceAt(int index, int height);
    // Takes the row or space at index out; a row stays the caller's.
    void removeAt(int index);
    int count() const { return int(m_rows.size()); }
    // Where the last pass put the row or space at index, in the widget's coordinates.
    int rowTop(int index) const { return m_margins.top() + m_rows.placedTop(std::size_t(index)); }
    // The row at index, or null past the last or for a space.
    QWidget* rowAt(int index) const {
        return index >= 0 && index < count() ? m_rows.at(std::size_t(index)) : nullptr;
    }
    // The rows' horizontal extent inside the widget.
    QRect columnRect() const;
    // Places what changed since the last pass now rather than at the event loop's next pass.
    void layoutNow();
    // How many rows the last pass measured (the rest kept their heights).
    int lastMeasuredCount() const { return m_rows.lastMeasuredCount(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

Q_SIGNALS:
    // The rows were measured and placed.
    void placed();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void schedule();
    void adopt(QWidget* row);
    void letGo(std::size_t index);
    int rowsWidth(int width) const;

    QMargins m_margins;
    int m_maxWidth;
    StackedColumn m_rows;
    int m_placedWidth = -1;
    int m_contentHeight = 0;
    bool m_scheduled = false;
};

} // namespace quorlai
