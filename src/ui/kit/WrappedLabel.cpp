/*
 * Text, margins and wrapping are compared on each query, while font and style changes arrive as
 * events that empty the stored heights.
 */
#include "ui/kit/WrappedLabel.h"

#include <QEvent>

namespace quorlai {

int WrappedLabel::heightForWidth(int width) const {
    const QString now = text();
    // Compares the string's buffer, not its characters; the copy kept here holds that buffer, so
    // another text cannot take its address.
    if (!now.isSharedWith(m_measuredText) || contentsMargins() != m_measuredMargins ||
        wordWrap() != m_measuredWrap) {
        m_measuredText = now;
        m_measuredMargins = contentsMargins();
        m_measuredWrap = wordWrap();
        m_heights = {};
    }
    // Widths are never 0 here, so an empty slot never matches.
    for (const auto& [w, h] : m_heights)
        if (w == width && w != 0)
            return h;
    const int height = QLabel::heightForWidth(width);
    // After widths 300 and 200, a query for 250 drops 300 and keeps 200 and 250.
    m_heights = {m_heights[1], {width, height}};
    return height;
}

void WrappedLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        m_heights = {};
    QLabel::changeEvent(event);
}

} // namespace quorlai
