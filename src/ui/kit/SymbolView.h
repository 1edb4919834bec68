#pragma once

#include <QColor>
#include <QWidget>

namespace quorlai {

// A named symbol drawn at a fixed size in one colour.
class SymbolView : public QWidget {
    Q_OBJECT

public:
    SymbolView(const QString& name, qreal size, const QColor& color, QWidget* parent = nullptr);
    void setSymbol(const QString& name);
    void setColor(const QColor& color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    qreal m_size;
    QColor m_color;
};

} // namespace quorlai
