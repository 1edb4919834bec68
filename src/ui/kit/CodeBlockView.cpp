#include "ui/kit/CodeBlockView.h"

#include "render/SyntaxHighlighter.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/SlimScrollBar.h"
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
    QPalette textColors = m_text->palette();
    textColors.setColor(QPalette::Base, Qt::transparent);
    m_text->setPalette(textColors);
    useSlimScrollBar(m_text->horizontalScrollBar());
    m_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Read-only: a streamed block set again and again keeps no undo steps.
    m_text->setUndoRedoEnabled(false);
    // The side padding sits outside the scrolling text, so a long line is cut 12 points from the edge
    // at any scroll position; the document keeps only its top and bottom margins.
    m_textBox = new QHBoxLayout;
    m_textBox->setContentsMargins(12, 0, 12, 0);
    m_textBox->addWidget(m_text);
    column->addLayout(m_textBox);

    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    applyCopied();
    setCode(std::move(language), code);
}

void CodeBlockView::setCode(std::optional<QString> language, const QString& code) {
    if (language == m_language && code == m_code && m_lines)
        return;
    const bool sameLanguage = language == m_language && m_lines;
    m_language = std::move(language);
    m_code = code;
    const SyntaxPalette& s = ThemeManager::currentPalette().syntax;
    if (!sameLanguage) {
        const auto name = SyntaxHighlighter::displayName(m_language);
        m_languageLabel->setText(name.value_or(QString()));
        m_languageLabel->setVisible(name.has_value());
    }

    std::vector<Line> lines = styledLines(SyntaxHighlighter::highlight(m_code, m_language, s, 14));
    QTextDocument* doc = m_text->document();
    QTextBlockFormat block;
    block.setLineHeight(3, QTextBlockFormat::LineDistanceHeight);
    // A block that grows while a reply streams keeps the lines whose colours did not change; only
    // the lines from the first changed one are set again.
    std::size_t keep = 0;
    if (sameLanguage) {
        while (keep < lines.size() && keep < m_lines->size() && lines[keep] == (*m_lines)[keep])
            ++keep;
        // The last line is always set again: a shorter code must not leave an empty line behind.
        keep = std::min(keep, lines.size() - 1);
    }
    if (!sameLanguage) {
        doc->clear();
        doc->setDefaultFont(SyntaxHighlighter::codeFont(14));
        QTextFrameFormat frame = doc->rootFrame()->frameFormat();
        frame.setMargin(0);
        frame.setTopMargin(12);
        frame.setBottomMargin(12);
        doc->rootFrame()->setFrameFormat(frame);
    }
    QTextCursor cursor(doc);
    // One layout of the document for the whole change, not one per coloured piece.
    cursor.beginEditBlock();
    if (!sameLanguage) {
        cursor.setBlockFormat(block);
    } else if (keep < m_lines->size()) {
        cursor.setPosition(doc->findBlockByNumber(int(keep)).position());
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    } else {
        cursor.movePosition(QTextCursor::End);
    }
    // Each line its own block so each keeps the 3-point spacing.
    const bool intoEmptyBlock = !sameLanguage || keep < m_lines->size();
    for (std::size_t i = keep; i < lines.size(); ++i) {
        if (i > keep || !intoEmptyBlock)
            cursor.insertBlock(block);
        for (const auto& [text, format] : lines[i])
            cursor.insertText(text, format);
    }
    cursor.endEditBlock();
    m_lines = std::move(lines);
    if (!sameLanguage)
        m_text->moveCursor(QTextCursor::Start);
    updateCodeHeight();
}

std::vector<CodeBlockView::Line> CodeBlockView::styledLines(const StyledText& styled) {
    std::vector<Line> lines(1);
    for (const auto& range : styled.formats) {
        const QString piece = styled.text.mid(range.start, range.length);
        const QStringList parts = piece.split(u'\n');
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (i > 0)
                lines.emplace_back();
            if (!parts[i].isEmpty())
                lines.back().emplace_back(parts[i], range.format);
        }
    }
    return lines;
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

void CodeBlockView::updateCodeHeight() {
    // Lines times the line height (3 points of spacing each), the 12-point margins, and room for the
    // slim scroll bar that long lines bring. Fixed from the code alone, so the height never waits for
    // the width to be known.
    const QFontMetricsF metrics(SyntaxHighlighter::codeFont(14));
    const int lines = int(m_code.count(u'\n')) + 1;
    const int lineHeight = qCeil(metrics.lineSpacing()) + 3;
    const int height = lines * lineHeight + 24 + 8;
    if (m_text->minimumHeight() == height && m_text->maximumHeight() == height)
        return;
    m_text->setFixedHeight(height);
    // Asked before the layouts next lay out, the block's height is that of the new lines: the
    // text's own row keeps its old height until told.
    m_textBox->invalidate();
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
