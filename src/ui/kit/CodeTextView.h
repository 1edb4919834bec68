#pragma once

#include "render/StyledText.h"
#include "ui/kit/SelectableLines.h"

#include <memory>
#include <vector>

class QScrollBar;

namespace quorlai {

// Highlighted code drawn line by line, without wrapping: selectable with the mouse and the keyboard,
// scrolling sideways when a line is wider than the area. Setting code only splits it into lines;
// a line is shaped when it is first painted or hit, and kept until it changes.
class CodeTextView : public SelectableLines {
    Q_OBJECT

public:
    // One line of code and its coloured runs (offsets within the line).
    struct Line {
        QString text;
        QList<QTextLayout::FormatRange> formats;
        bool operator==(const Line& other) const { return text == other.text && formats == other.formats; }
    };
    static constexpr int margin = 12;  // above the first line and below the last
    static constexpr int lineGap = 3;  // below each line
    static constexpr int barRoom = 8;  // kept free for the slim bar long lines bring

    explicit CodeTextView(QWidget* parent = nullptr);
    ~CodeTextView() override;

    // The code as highlighted; the lines that did not change keep their shaped layouts. Returns
    // whether the height changed.
    bool setText(const StyledText& styled);
    QString text() const;
    int lineCount() const { return int(m_lines.size()); }
    Line line(int index) const;
    // Whether a line has been shaped since it last changed.
    bool isLaidOut(int index) const;

    // The horizontal bar; null until a line first outgrows the area.
    QScrollBar* horizontalScrollBar() const { return m_bar; }
    // Where a place is drawn, in this widget's coordinates at the current scroll position.
    QPointF pointOf(Position position) const;
    Position positionAt(const QPointF& point) const;

    int lineHeight() const { return m_lineHeight; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    int selectableLineCount() const override { return lineCount(); }
    QString selectableLine(int line) const override { return m_lines[std::size_t(line)].text; }
    Position selectablePositionAt(const QPointF& point) const override { return positionAt(point); }
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QTextLayout& layoutOf(int index) const;
    qreal widestLine() const;
    // Sets the bar's range from the widest line, showing it only when a line is wider than the area.
    void updateScrollRange();
    int scrollX() const;
    int heightFor(int lines) const;

    std::vector<Line> m_lines;
    // The shaped layouts, one per line, made on demand.
    mutable std::vector<std::unique_ptr<QTextLayout>> m_layouts;
    // The widest line known; below zero when it must be measured again.
    mutable qreal m_widest = 0;
    QFont m_font;
    int m_lineHeight = 0;
    QScrollBar* m_bar = nullptr;
};

} // namespace quorlai
