#include "ui/kit/CodeBlockView.h"

#include "render/SyntaxHighlighter.h"
#include "ui/kit/CodeTextView.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/SymbolView.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace quorlai {

namespace {

// The copy button: symbol and word on a faint rounded fill; the whole rectangle is clickable.
class CopyButton : public QAbstractButton {
public:
    explicit CopyButton(QWidget* parent) : QAbstractButton(parent) { setCursor(Qt::PointingHandCursor); }
    QColor fill;
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(60, 20); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(roundedPath(QRectF(rect()), 4), fill);
    }
};

class CodeDivider : public QWidget {
public:
    CodeDivider(QWidget* parent, std::function<QColor()> color) : QWidget(parent), m_color(std::move(color)) {
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_color()); }

private:
    std::function<QColor()> m_color;
};

void setTextColor(QLabel* label, const QColor& color) {
    QPalette colors = label->palette();
    colors.setColor(QPalette::WindowText, color);
    label->setPalette(colors);
}

} // namespace

CodeBlockView::CodeBlockView(std::optional<QString> language, const QString& code, QWidget* parent)
    : QWidget(parent) {
    const SyntaxPalette& s = ThemeManager::currentPalette().syntax;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 8, 12, 8);
    header->setSpacing(8);
    m_languageLabel = new QLabel(this);
    m_languageLabel->setObjectName("codeLanguage");
    m_languageLabel->setFont(interFont(AppFonts::Weight::medium, 11));
    // Palettes, not style sheets: a streamed reply makes code blocks often, and a style sheet costs
    // each widget a style of its own.
    setTextColor(m_languageLabel, withOpacity(s.plain, 0.7));
    header->addWidget(m_languageLabel);
    header->addStretch(1);

    auto* button = new CopyButton(this);
    button->setObjectName("copyCodeButton");
    button->setToolTip(tr("Copy code"));
    button->fill = s.isDarkBackground ? QColor(255, 255, 255, 26) : QColor(0, 0, 0, 15);
    auto* buttonRow = new QHBoxLayout(button);
    buttonRow->setContentsMargins(8, 4, 8, 4);
    buttonRow->setSpacing(4);
    m_copyIcon = new SymbolView("doc.on.doc", 11, withOpacity(s.plain, 0.75), button);
    m_copyWord = new QLabel(button);
    // Inside a button a label draws with the button's text role, which is not the code block's.
    m_copyWord->setForegroundRole(QPalette::WindowText);
    m_copyWord->setFont(interFont(AppFonts::Weight::medium, 11));
    m_copyWord->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_copyIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    buttonRow->addWidget(m_copyIcon);
    buttonRow->addWidget(m_copyWord);
    connect(button, &QAbstractButton::clicked, this, &CodeBlockView::copyCode);
    m_copyButton = button;
    header->addWidget(button);
    column->addLayout(header);
    column->addWidget(new CodeDivider(this, [this] { return borderColor(); }));

    m_text = new CodeTextView(this);
    m_text->setObjectName("codeText");
    // The side padding sits outside the drawn text, so a long line is cut 12 points from the edge
    // at any scroll position; the text keeps only its top and bottom margins.
    m_textBox = new QHBoxLayout;
    m_textBox->setContentsMargins(12, 0, 12, 0);
    m_textBox->addWidget(m_text);
    column->addLayout(m_textBox);

    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    applyCopied();
    setCode(std::move(language), code);
}

void CodeBlockView::setCode(std::optional<QString> language, const QString& code) {
    if (language == m_language && code == m_code && m_hasCode)
        return;
    if (language != m_language || !m_hasCode) {
        const auto name = SyntaxHighlighter::displayName(language);
        m_languageLabel->setText(name.value_or(QString()));
        m_languageLabel->setVisible(name.has_value());
    }
    m_hasCode = true;
    m_language = std::move(language);
    m_code = code;
    // The text keeps the lines that did not change: a block growing while a reply streams shapes
    // only its new lines, and only when they are shown.
    const SyntaxPalette& s = ThemeManager::currentPalette().syntax;
    if (m_text->setText(SyntaxHighlighter::highlight(m_code, m_language, s, 14))) {
        // Asked before the layouts next lay out, the block's height is that of the new lines: the
        // text's own row keeps its old height until told.
        m_textBox->invalidate();
        updateGeometry();
    }
}

void CodeBlockView::copyCode() {
    QGuiApplication::clipboard()->setText(m_code);
    m_isCopied = true;
    applyCopied();
    Q_EMIT isCopiedChanged();
    // Each press schedules its own reset; a later press does not postpone an earlier one.
    QTimer::singleShot(2000, this, [this] {
        m_isCopied = false;
        applyCopied();
        Q_EMIT isCopiedChanged();
    });
}

void CodeBlockView::applyCopied() {
    const SyntaxPalette& s = ThemeManager::currentPalette().syntax;
    const QColor color = m_isCopied ? s.string : withOpacity(s.plain, 0.75);
    m_copyIcon->setSymbol(m_isCopied ? "checkmark" : "doc.on.doc");
    m_copyIcon->setColor(color);
    m_copyWord->setText(m_isCopied ? tr("Copied") : tr("Copy"));
    setTextColor(m_copyWord, color);
    m_copyButton->setAccessibleName(m_isCopied ? tr("Code copied") : tr("Copy code"));
}

QColor CodeBlockView::borderColor() const {
    const SyntaxPalette& s = ThemeManager::currentPalette().syntax;
    if (s.borderOverride)
        return *s.borderOverride;
    return s.isDarkBackground ? QColor(255, 255, 255, 20) : QColor(0, 0, 0, 20);
}

QSize CodeBlockView::sizeHint() const { return {400, layout()->sizeHint().height()}; }

void CodeBlockView::paintEvent(QPaintEvent*) {
    const SyntaxPalette& s = ThemeManager::currentPalette().syntax;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12);
    p.fillPath(shape, s.background);
    p.setPen(QPen(borderColor(), 1));
    p.drawPath(shape);
}

} // namespace quorlai
