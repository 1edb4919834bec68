#pragma once

#include <QAbstractButton>

class QVariantAnimation;

namespace quorlai {

// The app's own buttons: primary (accent fill), secondary (control fill with an outline) and
// destructive. Pressing dims the fill to 80 % and shrinks the button to 98 %, easing over 0.15 s.
// Colours come from the current palette each time the button is drawn.
class StyledButton : public QAbstractButton {
    Q_OBJECT

public:
    enum class Style { primary, secondary, destructive };

    explicit StyledButton(const QString& title, Style style = Style::primary, QWidget* parent = nullptr);

    Style style() const { return m_style; }
    void setStyle(Style style);
    // Room at the leading edge for a spinner (FormButton); 0 for none.
    void setLeadingSpace(int width);
    // Stretches to the available width instead of following its label.
    void setFullWidth(bool fullWidth);
    qreal pressProgress() const { return m_press; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    Style m_style;
    int m_leadingSpace = 0;
    bool m_fullWidth = false;
    qreal m_press = 0; // 0 released, 1 pressed
    QVariantAnimation* m_animation;
};

} // namespace quorlai
