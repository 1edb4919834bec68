#pragma once

#include <QColor>
#include <QStringList>
#include <QWidget>
#include <optional>

class QLineEdit;

namespace quorlai {

// Six single-digit boxes for a one-time code; typing moves the focus on and a pasted code spreads
// over the boxes. The digits and the focused box belong to the embedding screen (signals/setters).
class OTPDigitFields : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QStringList digits READ digits WRITE setDigits NOTIFY digitsChanged)

public:
    static constexpr int count = 6;

    struct Style {
        qreal spacing, boxWidth, boxHeight, fontSize, cornerRadius;
        QColor background, border;
        qreal borderWidth;
        QColor foreground;

        static const Style& authScreen();
        static const Style& verificationSheet();
    };

    explicit OTPDigitFields(const Style& style, QWidget* parent = nullptr);

    QStringList digits() const { return m_digits; }
    // A change of the whole list (a reset by the screen) is taken as is.
    void setDigits(const QStringList& digits);
    std::optional<int> focusedIndex() const;
    void setFocusedIndex(std::optional<int> index);
    QLineEdit* box(int index) const { return m_boxes.value(index); }

Q_SIGNALS:
    void digitsChanged();
    void focusedIndexChanged();

private:
    void boxEdited(int index, const QString& text);

    Style m_style;
    QList<QLineEdit*> m_boxes;
    QStringList m_digits;
    bool m_writing = false;
};

} // namespace quorlai
