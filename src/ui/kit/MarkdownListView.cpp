/*
 * Shows Markdown list items as rows, each a MarkdownInlineText child with its marker painted
 * beside it. setItems reuses rows by position and works out indents from the items before, then
 * placeRows gives the children their geometry. rowHeight serves both placeRows and heightForWidth,
 * so the height reported to a parent layout matches the rows as placed. paintEvent takes the
 * markers' places from the children's positions, so rows must be placed before the markers are
 * right.
 */
#include "ui/kit/MarkdownListView.h"

#include "start/ThemeManager.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/MarkdownInlineText.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

namespace quorlai {

MarkdownListView::MarkdownListView(const std::vector<MarkdownListItem>& items, qreal baseFontSize,
                                   const QColor& textColor, QWidget* parent)
    : QWidget(parent), m_baseFontSize(baseFontSize), m_textColor(textColor),
      m_markerFont(interFont(AppFonts::Weight::regular, baseFontSize)),
      m_markerHeight(QFontMetrics(m_markerFont).height()) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setItems(items);
}

void MarkdownListView::setItems(const std::vector<MarkdownListItem>& items) {
    const QFontMetrics metrics(m_markerFont);
    // Where the text of the last item of each level starts: a nested item's marker stands right of it.
    std::vector<int> textStarts;
    for (size_t i = 0; i < items.size(); ++i) {
        const MarkdownListItem& item = items[i];
        const int level = std::max(0, item.level);
        // A level 0 bullet with a marker 10 wide puts its text at 0 + 10 + 8 = 18. A level 1 item
        // after it gets indent 18 and, with a like marker, its text at 36.
        const int indent = level == 0 || textStarts.empty()
                               ? 0
                               : textStarts[std::min<size_t>(size_t(level), textStarts.size()) - 1];
        const bool fresh = i == m_rows.size();
        if (fresh) {
            // Styled before its text is set: each style set on a text lays it out again.
            auto* text = new MarkdownInlineText(QString(), m_baseFontSize, AppFonts::Family::inter,
                                                AppFonts::Weight::regular, this);
            text->setLineSpacing(4);
            text->setTextColor(m_textColor);
            m_rows.push_back({text, {}, {}, 0, 0});
        }
        Row& row = m_rows[i];
        // Compares with the row's previous item, so row.item may be replaced only after this.
        if (fresh || row.item.ordered != item.ordered || row.item.number != item.number) {
            row.marker = item.ordered ? QString::number(item.number) + u'.' : QStringLiteral("•");
            row.markerWidth = std::max(item.ordered ? 20 : 10, metrics.horizontalAdvance(row.marker));
        }
        row.indent = indent;
        row.text->setMarkdown(item.text);
        row.item = item;
        // A child added to a parent already on screen stays hidden until it is shown.
        if (fresh)
            row.text->show();
        // Cuts off the starts of deeper levels, so a later nested item can't line up with a branch
        // that has ended.
        textStarts.resize(size_t(level));
        textStarts.push_back(textLeft(row));
    }
    // Rows left from a longer list go from the end. Row holds a plain pointer, so the widget is
    // deleted by hand.
    while (m_rows.size() > items.size()) {
        delete m_rows.back().text;
        m_rows.pop_back();
    }
    placeRows();
    updateGeometry();
    update();
}

std::vector<MarkdownListView::Marker> MarkdownListView::markers() const {
    std::vector<Marker> out;
    out.reserve(m_rows.size());
    for (const Row& row : m_rows)
        out.push_back({row.marker, QRect(row.indent, row.text->y(), row.markerWidth, m_markerHeight)});
    return out;
}

int MarkdownListView::rowHeight(const Row& row, int width) const {
    return std::max(m_markerHeight, row.text->heightForWidth(std::max(1, width - textLeft(row))));
}

int MarkdownListView::heightForWidth(int width) const {
    int y = 0;
    for (const Row& row : m_rows)
        y += rowHeight(row, width) + rowSpacing;
    // Takes off the spacing after the last row: heights 20 and 40 give 24 + 44 - 4 = 64.
    return y > 0 ? y - rowSpacing : 0;
}

QSize MarkdownListView::sizeHint() const {
    int widest = 0;
    for (const Row& row : m_rows)
        widest = std::max(widest, textLeft(row) + row.text->sizeHint().width());
    return {widest, heightForWidth(widest)};
}

QSize MarkdownListView::minimumSizeHint() const { return {0, 0}; }

void MarkdownListView::placeRows() {
    if (width() <= 0)
        return;
    int y = 0;
    for (const Row& row : m_rows) {
        const int height = rowHeight(row, width());
        const int left = textLeft(row);
        // The text gets its own height, which is less than the row's when the marker is taller.
        const QRect slot(left, y, std::max(1, width() - left), row.text->heightForWidth(std::max(1, width() - left)));
        if (row.text->geometry() != slot)
            row.text->setGeometry(slot);
        y += height + rowSpacing;
    }
}

bool MarkdownListView::event(QEvent* event) {
    // An item's text changed its size on its own (a formula typeset): place the rows again.
    if (event->type() == QEvent::LayoutRequest) {
        placeRows();
        update();
        return true;
    }
    return QWidget::event(event);
}

void MarkdownListView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeRows();
}

void MarkdownListView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(m_markerFont);
    p.setPen(ThemeManager::currentPalette().textSecondary);
    // Right alignment puts the dots of "9." and "10." under each other when both rows have the
    // same indent and marker width.
    for (const Marker& marker : markers())
        p.drawText(marker.rect, Qt::AlignRight | Qt::AlignTop, marker.text);
}

} // namespace quorlai
