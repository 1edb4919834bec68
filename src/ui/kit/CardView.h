#pragma once

#include <QWidget>

namespace quorlai {

// A padded, rounded container, optionally outlined and shadowed.
class CardView : public QWidget {
    Q_OBJECT

public:
    CardView(QWidget* content, qreal padding = 16, qreal cornerRadius = 12, bool showBorder = true,
             bool showShadow = false, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_cornerRadius;
    bool m_showBorder;
    bool m_showShadow;
};

} // namespace quorlai
