#include "ui/kit/CodeBlockView.h"

#include "render/SyntaxHighlighter.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/SymbolView.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextFrame>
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

class Divider : public QWidget {
public:
    Divider(QWidget* parent, std::function<QColor()> color) : QWidget(parent), m_color(std::move(color)) {
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_color()); }

private:
    std::function<QColor()> m_color;
};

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
    m_languageLabel->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(withOpacity(s.plain, 0.7))));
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
    m_copyWord->setFont(interFont(AppFonts::Weight::medium, 11));
    m_copyWord->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_copyIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    buttonRow->addWidget(m_copyIcon);
    buttonRow->addWidget(m_copyWord);
    connect(button, &QAbstractButton::clicked, this, &CodeBlockView::copyCode);
    m_copyButton = button;
    header->addWidget(button);
    column->addLayout(header);
    column->addWidget(new Divider(this, [this] { return borderColor(); }));

    m_text = new QTextEdit(this);
    m_text->setObjectName("codeText");
    m_text->setReadOnly(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setLineWrapMode(QTextEdit::NoWrap);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_text->viewport()->setAutoFillBackground(false);
    m_text->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }") + thinScrollBarStyle(s.plain));
    m_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Read-only: a streamed block set again and again keeps no undo steps.
    m_text->setUndoRedoEnabled(false);
    // The side padding sits outside the scrolling text, so a long line is cut 12 points from the edge
    // at any scroll position; the document keeps only its top and bottom margins.
    auto* textBox = new QHBoxLayout;
    textBox->setContentsMargins(12, 0, 12, 0);
    textBox->addWidget(m_text);
    column->addLayout(textBox);

    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    applyCopied();
    setCode(std::move(language), code);
}

void CodeBlockView::setCode(std::optional<QString> language, const QString& code) {
    if (language == m_language && code == m_code && !m_text->document()->isEmpty())
        return;
    m_language = std::move(language);
    m_code = code;
    const SyntaxPalette& s = ThemeManager::currentPalette().syntax;
    const auto name = SyntaxHighlighter::displayName(m_language);
    m_languageLabel->setText(name.value_or(QString()));
    m_languageLabel->setVisible(name.has_value());

    const StyledText styled = SyntaxHighlighter::highlight(m_code, m_language, s, 14);
    QTextDocument* doc = m_text->document();
    doc->clear();
    doc->setDefaultFont(SyntaxHighlighter::codeFont(14));
    QTextFrameFormat frame = doc->rootFrame()->frameFormat();
    frame.setMargin(0);
    frame.setTopMargin(12);
    frame.setBottomMargin(12);
    doc->rootFrame()->setFrameFormat(frame);
    QTextCursor cursor(doc);
    // One layout of the document for the whole code, not one per coloured piece.
    cursor.beginEditBlock();
    QTextBlockFormat block;
    block.setLineHeight(3, QTextBlockFormat::LineDistanceHeight);
    cursor.setBlockFormat(block);
    for (const auto& range : styled.formats) {
        const QString piece = styled.text.mid(range.start, range.length);
        // Line feeds become new blocks so each line keeps the 3-point spacing.
        const QStringList lines = piece.split(u'\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0)
                cursor.insertBlock(block);
            cursor.insertText(lines[i], range.format);
        }
    }
    cursor.endEditBlock();
    m_text->moveCursor(QTextCursor::Start);
    updateCodeHeight();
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
    m_copyWord->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(color)));
    m_copyButton->setAccessibleName(m_isCopied ? tr("Code copied") : tr("Copy code"));
}

QColor CodeBlockView::borderColor() const {
    const SyntaxPalette& s = ThemeManager::currentPalette().syntax;
    if (s.borderOverride)
        return *s.borderOverride;
    return s.isDarkBackground ? QColor(255, 255, 255, 20) : QColor(0, 0, 0, 20);
}

void CodeBlockView::updateCodeHeight() {
    // Lines times the line height (3 points of spacing each), the 12-point margins, and room for the
    // slim scroll bar that long lines bring. Fixed from the code alone, so the height never waits for
    // the width to be known.
    const QFontMetricsF metrics(SyntaxHighlighter::codeFont(14));
    const int lines = int(m_code.count(u'\n')) + 1;
    const int lineHeight = qCeil(metrics.lineSpacing()) + 3;
    m_text->setFixedHeight(lines * lineHeight + 24 + 8);
    updateGeometry();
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
