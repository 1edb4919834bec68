#pragma once

#include "render/InlineTextLayout.h"
#include "render/MarkdownNode.h"
#include "ui/kit/TextSelection.h"

#include <QColor>
#include <QWidget>
#include <vector>

class QScrollBar;

namespace quorlai {

// A Markdown table drawn as one widget: header row semibold and shaded, every second body row shaded,
// thin dividers and a rounded outline. Each cell is a laid-out text of its own; a table that grows
// while a reply streams lays out again only the cells whose text changed. Wider than the view, it
// scrolls sideways with a slim bar below it. Text in a cell is selectable and copied with its
// formulas as their source; web and mail links open.
class MarkdownTableView : public QWidget {
    Q_OBJECT

public:
    // Around the table, and inside each cell.
    static constexpr int spaceAbove = 4;
    static constexpr int spaceBelow = 4;
    static constexpr int cellPaddingX = 12;
    static constexpr int cellPaddingY = 8;
    static constexpr int minimumCellWidth = 80;

    MarkdownTableView(const MarkdownTable& table, qreal baseFontSize, const QColor& textColor,
                      QWidget* parent = nullptr);
    ~MarkdownTableView() override;

    void setTable(const MarkdownTable& table);

    // Rows with the header as row 0.
    int rowCount() const { return int(m_rows.size()); }
    int columnCount() const { return int(m_columnWidths.size()); }
    int cellCount(int row) const { return int(m_rows[size_t(row)].size()); }
    // The cell's plain text with each formula's LaTeX in its place.
    QString cellText(int row, int column) const;
    // Where the cell is drawn in this widget, as scrolled now.
    QRect cellRect(int row, int column) const;
    int columnWidth(int column) const { return m_columnWidths[size_t(column)]; }
    QSize tableSize() const { return {m_tableWidth, m_tableHeight}; }
    // How many cells the last setTable laid out again (the rest were kept).
    int lastUpdatedCells() const { return m_lastUpdated; }
    QString selectedText() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    struct Cell {
        QString markdown;
        Qt::Alignment alignment;
        InlineTextLayout text;
        // What the cell asks for, padding included: kept until its text changes.
        int width = 0;
        int height = 0;
        bool measured = false;
    };
    struct Hit {
        int row = -1;
        int column = -1;
        QPointF point; // in the cell's text
        bool valid() const { return row >= 0; }
    };

    InlineTextLayout::Options options(bool header, size_t column) const;
    void setRow(size_t row, const QStringList& texts);
    void measure(Cell& cell);
    // Column widths, row heights and the bar from the cells' measures.
    void arrange();
    void updateBar();
    void formulasArrived();
    int textWidth(size_t column) const;
    // Lays the cell's text out at the width it is drawn at, for drawing and hit tests.
    InlineTextLayout& shownText(int row, int column) const;
    Hit hitAt(const QPointF& point, int row = -1, int column = -1) const;
    void copySelection() const;
    void clearSelection();

    qreal m_fontSize;
    QColor m_textColor;
    ThemePalette m_palette;
    std::vector<MarkdownTable::Column> m_columns;
    // The header first; cells the row has, which may be fewer than the columns.
    mutable std::vector<std::vector<Cell>> m_rows;
    std::vector<int> m_columnWidths;
    std::vector<int> m_rowHeights;
    std::vector<int> m_columnLefts;
    std::vector<int> m_rowTops;
    int m_tableWidth = 0;
    int m_tableHeight = 0;
    int m_lastUpdated = 0;
    QScrollBar* m_bar;
    int m_barHeight = 0;
    bool m_listening = false;
    // The selection lies in one cell.
    int m_selectionRow = -1;
    int m_selectionColumn = -1;
    TextSelection m_selection;
    QString m_pressedLink;
};

} // namespace quorlai
