#pragma once

#include "render/MathRenderer.h"

#include <QScrollArea>

namespace quorlai {

// A display formula: centred when it fits, scrolling sideways when it is wider. Until it is typeset,
// and when MathJax rejects it, it shows its source as selectable monospaced text.
class MarkdownDisplayMathView : public QScrollArea {
    Q_OBJECT

public:
    MarkdownDisplayMathView(const QString& latex, const QString& source, qreal baseFontSize,
                            QWidget* parent = nullptr);

    void setFormula(const QString& latex, const QString& source);
    MathRenderer::State state() const { return m_state; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    void refresh();

    QString m_latex;
    QString m_source;
    qreal m_baseFontSize;
    QColor m_color;
    MathRenderer::State m_state = MathRenderer::State::pending;
};

} // namespace quorlai
