#pragma once

#include <QWidget>
#include <optional>

namespace quorlai {

// An indeterminate spinner of a given diameter. It turns only while shown: hidden, or in a minimised
// window, its frames stop.
class Spinner : public QWidget {
    Q_OBJECT

public:
    Spinner(int diameter, QWidget* parent = nullptr);
    void setColor(const QColor& color);
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }
    bool isAnimating() const { return m_timer != 0; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_diameter;
    int m_angle = 0;
    int m_timer = 0;
    QColor m_color;
};

// A spinner with an optional message under it.
class LoadingView : public QWidget {
    Q_OBJECT

public:
    enum class LoadingSize { small, medium, large };

    explicit LoadingView(std::optional<QString> message = std::nullopt, LoadingSize size = LoadingSize::medium,
                         QWidget* parent = nullptr);

    static int spinnerDiameter(LoadingSize size);
};

} // namespace quorlai
