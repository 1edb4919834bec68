#pragma once

#include "chat/UsageSummary.h"

#include <QWidget>
#include <vector>

namespace quorlai {

// The usage page's bars of tokens per period: the last `maxBars` buckets side by side, each as high as
// its share of the largest one, with the first and last key under them.
class UsageBarChart : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal chartHeight = 100;
    static constexpr qreal minimumBarHeight = 2;
    static constexpr qreal barSpacing = 4;

    UsageBarChart(std::vector<UsageSummary::Bucket> data, int maxBars, QWidget* parent = nullptr);

    // The buckets drawn: the last `maxBars` (none for 0 or less).
    static std::vector<UsageSummary::Bucket> visibleBuckets(const std::vector<UsageSummary::Bucket>& data,
                                                            int maxBars);
    // Each visible bar's height in points; a count that is not finite draws the minimum bar.
    static std::vector<qreal> barHeights(const std::vector<UsageSummary::Bucket>& visible);
    // "<key>: <tokens> tokens".
    static QString helpText(const UsageSummary::Bucket& bucket);

    const std::vector<UsageSummary::Bucket>& visible() const { return m_visible; }
    QString firstLabel() const;
    QString lastLabel() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QRectF barRect(std::size_t index) const;
    qreal labelHeight() const;

    std::vector<UsageSummary::Bucket> m_visible;
    std::vector<qreal> m_heights;
};

} // namespace quorlai
