#include "ui/kit/MarkdownInlineText.h"

#include "platform/UrlOpener.h"
#include "start/ThemeManager.h"
#include "ui/kit/TextAccessible.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

namespace quorlai {

MarkdownInlineText::MarkdownInlineText(const QString& markdown, qreal fontSize, AppFonts::Family family,
                                       AppFonts::Weight weight, QWidget* parent)
    : QWidget(parent), m_markdown(markdown) {
    TextAccessible<MarkdownInlineText, &MarkdownInlineText::accessibleText>::install();
    const ThemePalette& palette = ThemeManager::currentPalette();
    m_options.family = family;
    m_options.weight = weight;
    m_options.fontSize = fontSize;
    m_options.palette = palette;
    m_options.formulaColor = palette.textPrimary;
    m_options.requester = this;
    m_textColor = palette.textPrimary;
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    rebuild();
}

void MarkdownInlineText::rebuild() {
    m_layout.setContent(m_markdown, m_options);
    // Listens only while a formula is on its way: a streamed reply makes many texts, few with formulas.
    if (m_layout.hasPendingFormulas() && !m_listening) {
        m_listening = true;
        connect(MathRenderer::notifier(), &MathRenderer::formulaReady, this, [this] {
            if (m_layout.hasPendingFormulas() && m_layout.refreshFormulas()) {
                updateGeometry();
                update();
            }
        });
    }
    m_selection.clear();
    updateGeometry();
    update();
}

void MarkdownInlineText::setMarkdown(const QString& markdown) {
    if (markdown == m_markdown)
        return;
    m_markdown = markdown;
    rebuild();
}

void MarkdownInlineText::setLineSpacing(qreal spacing) {
    if (m_options.lineSpacing == spacing)
        return;
    m_options.lineSpacing = spacing;
    rebuild();
}

void MarkdownInlineText::setAlignment(Qt::Alignment alignment) {
    if (m_options.alignment == alignment)
        return;
    m_options.alignment = alignment;
    rebuild();
}

void MarkdownInlineText::setTextColor(const QColor& color) {
    m_textColor = color;
    // Formulas are drawn in the colour of the text around them (a quote's, a table's).
    if (m_options.formulaColor != color) {
        m_options.formulaColor = color;
        rebuild();
        return;
    }
    update();
}

bool MarkdownInlineText::isOpenableLink(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https" || scheme == u"mailto");
}

namespace {
constexpr const char* webLinksOnlyProperty = "quorlaiWebLinksOnly";
} // namespace

void MarkdownInlineText::setWebLinksOnly(QWidget* root) {
    root->setProperty(webLinksOnlyProperty, true);
}

bool MarkdownInlineText::opensLink(const QWidget* widget, const QUrl& url) {
    if (!isOpenableLink(url))
        return false;
    if (url.scheme().toLower() != u"mailto")
        return true;
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (w->property(webLinksOnlyProperty).toBool())
            return false;
    return true;
}

// The contents margins pad the text: a table cell needs no box of its own around it.
int MarkdownInlineText::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    return qCeil(m_layout.heightForWidth(qMax(1, width - m.left() - m.right()))) + m.top() + m.bottom();
}

QSize MarkdownInlineText::sizeHint() const {
    const QMargins m = contentsMargins();
    const int width = qCeil(m_layout.preferredWidth()) + 1 + m.left() + m.right();
    return {width, heightForWidth(width)};
}

void MarkdownInlineText::layOutShown() const {
    m_layout.layout(qMax(1, contentsRect().width()));
    // Measured without shaping and found otherwise now: the view above measures this text again.
    if (m_layout.takeHeightCorrection())
        const_cast<MarkdownInlineText*>(this)->updateGeometry();
}

QPointF MarkdownInlineText::textPoint(const QPointF& point) const { return point - contentsRect().topLeft(); }

QSize MarkdownInlineText::minimumSizeHint() const { return {qMin(40, sizeHint().width()), 0}; }

void MarkdownInlineText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Mostly the lines the height at this width was measured with; a resize alone lays out nothing.
    layOutShown();
    p.setPen(m_textColor);
    m_layout.draw(&p, contentsRect().topLeft(), m_selection.start().column, m_selection.end().column,
                  withOpacity(ThemeManager::currentPalette().accent, 0.3));
}

QString MarkdownInlineText::selectedText() const {
    return m_layout.copyText(m_selection.start().column, m_selection.end().column);
}

void MarkdownInlineText::selectAll() {
    m_selection.selectAll({0, m_layout.length()});
    update();
}

void MarkdownInlineText::copySelection() const {
    const QString text = selectedText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void MarkdownInlineText::mousePressEvent(QMouseEvent* event) {
    layOutShown(); // hit tests need the lines as drawn, not those of a size query
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_pressedLink = m_layout.anchorAt(textPoint(event->position()));
    if (m_selectable) {
        m_selection.press({0, m_layout.cursorAt(textPoint(event->position()))});
        update();
    }
}

void MarkdownInlineText::mouseMoveEvent(QMouseEvent* event) {
    layOutShown(); // hit tests need the lines as drawn, not those of a size query
    const bool overLink = !m_layout.anchorAt(textPoint(event->position())).isEmpty();
    setCursor(overLink ? Qt::PointingHandCursor : (m_selectable ? Qt::IBeamCursor : Qt::ArrowCursor));
    if (m_selection.isDragging() && m_selection.drag({0, m_layout.cursorAt(textPoint(event->position()))}))
        update();
}

void MarkdownInlineText::mouseReleaseEvent(QMouseEvent* event) {
    layOutShown(); // hit tests need the lines as drawn, not those of a size query
    m_selection.release();
    if (event->button() == Qt::LeftButton && m_selection.isEmpty() && !m_pressedLink.isEmpty() &&
        m_layout.anchorAt(textPoint(event->position())) == m_pressedLink) {
        const QUrl url(m_pressedLink);
        if (opensLink(this, url))
            UrlOpener::open(url);
    }
    m_pressedLink.clear();
}

void MarkdownInlineText::mouseDoubleClickEvent(QMouseEvent* event) {
    layOutShown(); // hit tests need the lines as drawn, not those of a size query
    if (!m_selectable)
        return;
    // Select the word under the pointer.
    const int at = m_layout.cursorAt(textPoint(event->position()));
    if (m_selection.selectWord({0, at}, m_layout.copyText(0, m_layout.length())))
        update();
}

void MarkdownInlineText::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    if (event->matches(QKeySequence::SelectAll) && m_selectable) {
        selectAll();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MarkdownInlineText::contextMenuEvent(QContextMenuEvent* event) {
    layOutShown(); // hit tests need the lines as drawn, not those of a size query
    showTextMenu(
        this, event->globalPos(), !m_selection.isEmpty(), [this] { copySelection(); },
        m_layout.anchorAt(textPoint(event->pos())));
}

void MarkdownInlineText::showTextMenu(QWidget* owner, const QPoint& globalPos, bool hasSelection,
                                      const std::function<void()>& copy, const QString& link,
                                      const std::function<void()>& selectAll) {
    // Shown, not run in a loop of its own: a streaming reply or a new theme can delete the owner meanwhile.
    auto* menu = new QMenu(owner);
    menu->setObjectName(QStringLiteral("textMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* copyText = menu->addAction(tr("Copy"));
    copyText->setEnabled(hasSelection);
    QObject::connect(copyText, &QAction::triggered, owner, copy);
    if (selectAll)
        QObject::connect(menu->addAction(tr("Select All")), &QAction::triggered, owner, selectAll);
    if (!link.isEmpty() && isOpenableLink(QUrl(link))) {
        QAction* copyLink = menu->addAction(tr("Copy Link"));
        QObject::connect(copyLink, &QAction::triggered, owner, [link] { QApplication::clipboard()->setText(link); });
    }
    menu->popup(globalPos);
}

void MarkdownInlineText::focusOutEvent(QFocusEvent* event) {
    // A context menu takes the focus for a moment; keep the selection for its Copy.
    if (event->reason() != Qt::PopupFocusReason) {
        m_selection.collapse();
        update();
    }
    QWidget::focusOutEvent(event);
}

} // namespace quorlai
