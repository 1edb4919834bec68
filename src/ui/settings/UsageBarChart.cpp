/*
 * Draws a row of token bars with the first and last key beneath, and shows a bucket's figure as a
 * tooltip. The constructor cuts the data down to the newest buckets and turns them into bar
 * heights once; the two lists share their indexes from then on. Widths are worked out from the
 * current widget width on demand, so resizing needs no new data. Painting and tooltip lookup share
 * the same bar geometry, which keeps the pointer's target in line with what is drawn.
 */
#include "ui/settings/UsageBarChart.h"

#include "ui/kit/KitStyle.h"
#include "ui/settings/UsageFormat.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <cmath>

namespace quorlai {
namespace {

QFont labelFont() {
    return interFont(AppFontWeights::regular, 11);
}

} // namespace

// The heights are computed from m_visible, not from data, so m_visible must stay declared before
// m_heights: members are initialised in declaration order.
UsageBarChart::UsageBarChart(std::vector<UsageSummary::Bucket> data, int maxBars, QWidget* parent)
    : QWidget(parent), m_visible(visibleBuckets(data, maxBars)), m_heights(barHeights(m_visible)) {
    setObjectName(QStringLiteral("usageChart"));
    setAccessibleName(QStringLiteral("Tokens per day"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMouseTracking(true);
}

std::vector<UsageSummary::Bucket> UsageBarChart::visibleBuckets(const std::vector<UsageSummary::Bucket>& data,
                                                                int maxBars) {
    if (maxBars <= 0)
        return {};
    // Takes from the end of the list: 40 buckets with a limit of 30 drop the first 10, while 5
    // buckets are all kept. The check above keeps a negative limit from turning into a huge
    // unsigned number.
    const std::size_t count = std::min<std::size_t>(data.size(), std::size_t(maxBars));
    return std::vector<UsageSummary::Bucket>(data.end() - std::ptrdiff_t(count), data.end());
}

std::vector<qreal> UsageBarChart::barHeights(const std::vector<UsageSummary::Bucket>& visible) {
    double peak = 0;
    bool any = false;
    for (const auto& bucket : visible) {
        if (!std::isfinite(bucket.tokens))
            continue;
        // The first finite count replaces the starting 0, so a list of negative counts yields a
        // negative peak, which then fails the test for scaling.
        peak = any ? std::max(peak, bucket.tokens) : bucket.tokens;
        any = true;
    }
    if (!any)
        peak = 1;
    // Without a positive peak there is nothing to scale by: every bar stays at the minimum.
    const bool scalable = peak > 0;
    std::vector<qreal> heights;
    heights.reserve(visible.size());
    for (const auto& bucket : visible) {
        // With counts 50 and 200 the peak is 200, giving heights 25 and 100. A count of 1 would
        // give 0.5 and is raised to the minimum of 2, so it stays visible.
        const double share = scalable ? chartHeight * bucket.tokens / peak : 0.0;
        // NaN (a zero peak), negative and non-finite shares all fall back to the minimum bar.
        heights.push_back(std::isfinite(share) && share > minimumBarHeight ? std::min<qreal>(share, chartHeight)
                                                                           : minimumBarHeight);
    }
    return heights;
}

QString UsageBarChart::helpText(const UsageSummary::Bucket& bucket) {
    return bucket.key + QStringLiteral(": ") + usage::formatTokenCount(bucket.tokens) + QStringLiteral(" tokens");
}

QString UsageBarChart::firstLabel() const {
    return m_visible.empty() ? QString() : m_visible.front().key;
}

QString UsageBarChart::lastLabel() const {
    return m_visible.empty() ? QString() : m_visible.back().key;
}

qreal UsageBarChart::labelHeight() const {
    // Includes the gap between bars and labels. An empty chart reserves no label space, in line
    // with paintEvent, which then draws no labels.
    return m_visible.empty() ? 0 : barSpacing + QFontMetricsF(labelFont()).height();
}

QSize UsageBarChart::sizeHint() const {
    return {320, int(std::ceil(chartHeight + labelHeight()))};
}

QSize UsageBarChart::minimumSizeHint() const {
    // The width may shrink to 40, but the height stays that of the hint, as bar heights do not
    // scale with the widget.
    return {40, sizeHint().height()};
}

QRectF UsageBarChart::barRect(std::size_t index) const {
    const auto count = qreal(m_visible.size());
    // Shares out the width left after the gaps. At 320 wide with 7 bars: (320 - 6 * 4) / 7, about
    // 42.3 each, with a new bar every 46.3. The index must be valid, so callers loop over
    // m_visible and never get here with a count of 0.
    const qreal width = std::max<qreal>(1, (qreal(this->width()) - barSpacing * (count - 1)) / count);
    const qreal height = m_heights[index];
    // Y grows downwards, so a short bar starts lower and all bars end on the line at chartHeight.
    return {qreal(index) * (width + barSpacing), chartHeight - height, width, height};
}

void UsageBarChart::paintEvent(QPaintEvent*) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(palette.accent);
    for (std::size_t i = 0; i < m_visible.size(); ++i) {
        const QRectF bar = barRect(i);
        // At most half the shorter side: a bar at the minimum height of 2 gets a radius of 1
        // instead of 4.
        const qreal radius = std::min<qreal>(4, std::min(bar.width(), bar.height()) / 2);
        p.drawRoundedRect(bar, radius, radius);
    }
    if (m_visible.empty())
        return;
    p.setFont(labelFont());
    p.setPen(palette.textSecondary);
    const QRectF labels(0, chartHeight + barSpacing, width(), QFontMetricsF(labelFont()).height());
    // Keys come from the service: drawn as plain text, elided so the two never overlap.
    const QFontMetricsF metrics(labelFont());
    // Each label gets half the width less 4, which leaves at least 8 between them.
    const qreal half = labels.width() / 2 - 4;
    p.drawText(labels, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(firstLabel(), Qt::ElideRight, half));
    p.drawText(labels, Qt::AlignRight | Qt::AlignVCenter, metrics.elidedText(lastLabel(), Qt::ElideRight, half));
}

bool UsageBarChart::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        for (std::size_t i = 0; i < m_visible.size(); ++i) {
            QRectF column = barRect(i);
            // Stretches the target up to the top of the chart, so that a bar only 2 high can still
            // be hit by pointing above it.
            column.setTop(0);
            if (column.contains(help->pos())) {
                // Escaped and marked as rich text, so a key that looks like markup is shown as written.
                QToolTip::showText(help->globalPos(),
                                   QStringLiteral("<p style='white-space:pre'>%1</p>")
                                       .arg(helpText(m_visible[i]).toHtmlEscaped()),
                                   this, column.toAlignedRect());
                return true;
            }
        }
        // The pointer is over a gap or the label line, so a tooltip left from another bar is
        // removed.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}

} // namespace quorlai
