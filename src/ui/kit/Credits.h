#pragma once

#include <QString>
#include <QWidget>

namespace quorlai {

// A credit amount with at most two fraction digits, no trailing zeros and no grouping, in the C locale:
// "12.5", "100", "0.25". An amount that is not finite is "—".
QString formatCreditAmount(double amount);

// A thin bar, 6 high, whose fill covers `fraction` (clamped to 0...1) of the width. Billing draws the
// fill as an accent gradient over a grey track; usage as plain accent over the tertiary background.
class CreditsBar : public QWidget {
public:
    enum class Look { gradient, accent };

    CreditsBar(double fraction, Look look, QWidget* parent = nullptr);
    double fraction() const { return m_fraction; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_fraction;
    Look m_look;
};

} // namespace quorlai
