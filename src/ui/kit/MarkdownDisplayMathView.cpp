/*
 * Shows one formula in a sideways-scrolling area, either as a typeset image or as its source text.
 * Construction, a changed formula and MathRenderer's ready signal all lead to refresh, which looks
 * the formula up and swaps the content widget to match the state. The size hints are computed from
 * that content, so each swap has to announce a new geometry.
 */
#include "ui/kit/MarkdownDisplayMathView.h"

#include "render/SyntaxHighlighter.h"
#include "start/ThemeManager.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/SlimScrollBar.h"

#include <QLabel>
#include <QPainter>
#include <QScrollBar>

namespace quorlai {

namespace {

class FormulaImage : public QWidget {
public:
    FormulaImage(const MathRenderer::Rendered& rendered, const QString& latex, QWidget* parent)
        : QWidget(parent), m_rendered(rendered) {
        setAccessibleName(latex);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const QSizeF s = m_rendered.logicalSize();
        return {qCeil(s.width()), qCeil(s.height())};
    }
    // A resizable scroll area never shrinks its content below this minimum, so a formula wider
    // than the view scrolls instead of being squeezed.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSizeF s = m_rendered.logicalSize();
        // Centres the image: 100 wide in 400 starts at 150. The floor of 0 keeps the left edge in
        // view when space is short.
        p.drawImage(QRectF(qMax<qreal>(0, (width() - s.width()) / 2), 0, s.width(), s.height()), m_rendered.image);
    }

private:
    MathRenderer::Rendered m_rendered;
};

} // namespace

MarkdownDisplayMathView::MarkdownDisplayMathView(const QString& latex, const QString& source, qreal baseFontSize,
                                                 QWidget* parent)
    : QScrollArea(parent), m_latex(latex), m_source(source), m_baseFontSize(baseFontSize) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Palettes and the shared bar rather than a style sheet, which restyles all it holds: a streamed
    // reply adds formulas often.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    useSlimScrollBar(horizontalScrollBar());
    // These 4 pixels above and below are the 8 that sizeHint adds.
    setViewportMargins(0, 4, 0, 4);
    connect(MathRenderer::notifier(), &MathRenderer::formulaReady, this, [this] {
        // Views already settled ignore the signal, so they do no new lookup.
        if (m_state == MathRenderer::State::pending)
            refresh();
    });
    refresh();
}

void MarkdownDisplayMathView::setFormula(const QString& latex, const QString& source) {
    if (latex == m_latex && source == m_source)
        return;
    m_latex = latex;
    m_source = source;
    // Without this reset, going from one ready formula to another would look like no change to
    // refresh, and the old image would stay.
    m_state = MathRenderer::State::pending;
    refresh();
}

void MarkdownDisplayMathView::refresh() {
    const ThemePalette& palette = ThemeManager::currentPalette();
    m_color = palette.textPrimary;
    const auto lookup = MathRenderer::lookup(m_latex, m_color, true, m_baseFontSize * 1.1, this);
    // The widget() test lets the first call through: the state starts as pending, yet nothing is
    // shown.
    if (lookup.state == m_state && widget())
        return;
    m_state = lookup.state;
    QWidget* content = nullptr;
    if (lookup.state == MathRenderer::State::ready) {
        // The lookup's value is dereferenced in the ready state only.
        content = new FormulaImage(*lookup.value, m_latex, this);
    } else {
        auto* label = new QLabel(this);
        // The model's own text: never read as markup.
        label->setTextFormat(Qt::PlainText);
        label->setText(m_source);
        label->setFont(SyntaxHighlighter::codeFont(m_baseFontSize * 0.92));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(palette.textPrimary.name()));
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        content = label;
    }
    content->setObjectName(lookup.state == MathRenderer::State::ready ? "displayMathImage" : "displayMathSource");
    // The scroll area takes ownership and deletes the content it held before.
    setWidget(content);
    content->setAutoFillBackground(false); // setWidget turns it on

    updateGeometry();
}

QSize MarkdownDisplayMathView::sizeHint() const {
    const QSize content = widget() ? widget()->sizeHint() : QSize(0, 0);
    // A zero-width viewport has not been laid out yet and counts as not scrolling. Content 600 by
    // 40 in a 400-wide viewport gives a height of 48 plus the bar.
    const bool scrolls = widget() && content.width() > viewport()->width() && viewport()->width() > 0;
    const int bar = scrolls ? horizontalScrollBar()->sizeHint().height() : 0;
    return {content.width(), content.height() + 8 + bar};
}

// Zero width lets a layout make the view narrower than its formula, while the full height is still
// demanded.
QSize MarkdownDisplayMathView::minimumSizeHint() const { return {0, sizeHint().height()}; }

} // namespace quorlai
