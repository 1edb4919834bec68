#pragma once

#include <QWidget>

namespace quorlai {

// The updater's icon: an app tile with a downward arrow, in the accent colour. Decorative only.
class UpdateIconView : public QWidget {
public:
    explicit UpdateIconView(QWidget* parent = nullptr, int size = 52);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace quorlai
