#pragma once

#include "render/MarkdownNode.h"

#include <QColor>
#include <QFont>
#include <QWidget>
#include <vector>

namespace quorlai {

class MarkdownInlineText;

// The items of a list, each a marker and its text; nested items stand right of their parent's text.
// The markers are drawn and the rows placed here rather than by labels and box layouts: a streamed
// list adds rows often, and a growing list keeps its rows and updates only the items that changed.
class MarkdownListView : public QWidget {
    Q_OBJECT

public:
    MarkdownListView(const std::vector<MarkdownListItem>& items, qreal baseFontSize, const QColor& textColor,
                     QWidget* parent = nullptr);

    void setItems(const std::vector<MarkdownListItem>& items);

    struct Marker {
        QString text;
        QRect rect; // in this view
    };
    std::vector<Marker> markers() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Row {
        MarkdownInlineText* text;
        MarkdownListItem item;
        QString marker;
        int indent = 0;
        int markerWidth = 0;
    };
    static constexpr int rowSpacing = 4;
    static constexpr int markerSpacing = 8;

    int textLeft(const Row& row) const { return row.indent + row.markerWidth + markerSpacing; }
    int rowHeight(const Row& row, int width) const;
    void placeRows();

    qreal m_baseFontSize;
    QColor m_textColor;
    QFont m_markerFont;
    int m_markerHeight;
    std::vector<Row> m_rows;
};

} // namespace quorlai
