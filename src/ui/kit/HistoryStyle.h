#pragma once

#include "render/Symbols.h"
#include "ui/kit/KitStyle.h"

#include <QFont>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QString>

namespace quorlai {

// `name` when the bundled icon set has it, else the nearest one it has.
inline QString availableSymbol(const QString& name, const QString& fallback) {
    return Symbols::resourcePath(name).isEmpty() ? fallback : name;
}

// One line of plain text that ends in "…" when it does not fit; the full text is its `text()`.
class ClippedLabel : public QLabel {
public:
    ClippedLabel(const QString& text, const QFont& font, QWidget* parent = nullptr) : QLabel(text, parent) {
        setTextFormat(Qt::PlainText);
        setFont(font);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setMinimumWidth(0);
    }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(font());
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
        painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shown);
    }
};

} // namespace quorlai
