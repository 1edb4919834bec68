#pragma once

#include <QLabel>
#include <QMargins>
#include <array>
#include <utility>

namespace quorlai {

// A label whose height for a width is measured once. Long lists measure all their rows again whenever one
// of them grows, and Qt keeps no minimum height of a label, so each wrapped label would lay its text out
// again every time; this one remembers the heights for the last two widths until its text, font, style,
// margins or wrapping change.
class WrappedLabel : public QLabel {
public:
    using QLabel::QLabel;

    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    mutable QString m_measuredText;
    mutable QMargins m_measuredMargins;
    mutable bool m_measuredWrap = false;
    mutable std::array<std::pair<int, int>, 2> m_heights{};
};

} // namespace quorlai
