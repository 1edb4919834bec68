#pragma once

#include "render/StyledText.h"
#include "ui/kit/TextSelection.h"

#include <QWidget>
#include <memory>
#include <vector>

class QScrollBar;

namespace quorlai {

// Highlighted code drawn line by line, without wrapping: selectable with the mouse and the keyboard,
// scrolling sideways when a line is wider than the area. Setting code only splits it into lines;
// a line is shaped when it is first painted or hit, and kept until it changes.
class CodeTextView : public QWidget {
    Q_OBJECT

public:
    // One line of code and its coloured runs (offsets within the line).
    struct Line {
        QString text;
        QList<QTextLayout::FormatRange> formats;
        bool operator==(const Line& other) const { return text == other.text && formats == other.formats; }
    };
    // A place between two characters: the line and the UTF-16 offset in it.
    using Position = TextSelection::Position;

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

    QString selectedText() const;
    bool hasSelection() const { return !m_selection.isEmpty(); }
    void selectAll();
    void select(Position from, Position to);

    // The horizontal bar; null until a line first outgrows the area.
    QScrollBar* horizontalScrollBar() const { return m_bar; }
    // Where a place is drawn, in this widget's coordinates at the current scroll position.
    QPointF pointOf(Position position) const;
    Position positionAt(const QPointF& point) const;

    int lineHeight() const { return m_lineHeight; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QTextLayout& layoutOf(int index) const;
    qreal widestLine() const;
    // Sets the bar's range from the widest line, showing it only when a line is wider than the area.
    void updateScrollRange();
    void copySelection() const;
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
    TextSelection m_selection;
};

} // namespace quorlai
