#include "ui/kit/ComposerTextView.h"

#include "ui/kit/KitStyle.h"
#include "ui/kit/SlimScrollBar.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QTimer>
#include <cmath>

namespace quorlai {

ComposerTextView::ComposerTextView(QWidget* parent) : QPlainTextEdit(parent) {
    setFont(interFont(AppFonts::Weight::regular, 17));
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab walks the focus like everywhere else; Ctrl+Tab types a tab (keyPressEvent).
    setTabChangesFocus(true);
    document()->setDocumentMargin(0);
    setViewportMargins(0, 7, 0, 7);
    viewport()->setAutoFillBackground(false);
    // A slim bar without arrows, like the app's other scrolling areas; it shows only when the text outgrows
    // the editor.
    useSlimScrollBar(verticalScrollBar());
    applyStyle();
    // Before textChanged, which reads the text.
    connect(document(), &QTextDocument::contentsChange, this, &ComposerTextView::followChange);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        Q_EMIT textChanged();
        recalculateHeight();
    });
    QTimer::singleShot(0, this, [this] {
        if (window() && isVisible())
            setFocus(Qt::OtherFocusReason);
        recalculateHeight();
    });
}

void ComposerTextView::applyStyle() {
    QPalette colours = palette();
    colours.setColor(QPalette::Text, ThemeManager::currentPalette().textPrimary);
    // Setting the same colours again would announce a palette change for nothing.
    if (colours != palette() || !palette().isBrushSet(QPalette::Active, QPalette::Text))
        setPalette(colours);
}

void ComposerTextView::changeEvent(QEvent* event) {
    QPlainTextEdit::changeEvent(event);
    // The theme changed while the editor was shown: its text keeps the old colour.
    if (event->type() == QEvent::PaletteChange)
        applyStyle();
}

void ComposerTextView::followChange(int from, int removed, int added) {
    // The document ends with its last block's separator, which plain text leaves out; an edit that
    // reaches the end counts it.
    const qsizetype length = document()->characterCount() - 1;
    const qsizetype removedChars = qMin<qsizetype>(removed, m_text.size() - from);
    const qsizetype addedChars = qMin<qsizetype>(added, length - from);
    if (from < 0 || removedChars < 0 || addedChars < 0 ||
        m_text.size() - removedChars + addedChars != length) {
        m_text = toPlainText();
        return;
    }
    QTextCursor cursor(document());
    cursor.setPosition(from);
    cursor.setPosition(int(from + addedChars), QTextCursor::KeepAnchor);
    QString inserted = cursor.selectedText();
    // The separators and spaces as toPlainText() gives them.
    for (QChar& c : inserted) {
        switch (c.unicode()) {
        case 0xfdd0: // frame start and end
        case 0xfdd1:
        case QChar::ParagraphSeparator:
        case QChar::LineSeparator:
            c = u'\n';
            break;
        case QChar::Nbsp:
            c = u' ';
            break;
        default:
            break;
        }
    }
    m_text.replace(from, removedChars, inserted);
}

void ComposerTextView::setText(const QString& text) {
    if (text == m_text)
        return;
    QTextCursor cursor = textCursor();
    const int anchor = cursor.anchor(), position = cursor.position();
    setPlainText(text);
    cursor = textCursor();
    if (text.isEmpty()) {
        cursor.setPosition(0);
    } else {
        const int end = int(text.size());
        cursor.setPosition(qMin(anchor, end));
        cursor.setPosition(qMin(position, end), QTextCursor::KeepAnchor);
    }
    setTextCursor(cursor);
}

void ComposerTextView::setEditingEnabled(bool enabled) {
    // Called at every change of the composer: a read-only change restyles the editor, which lays the
    // whole text out again, so only a real change gets one.
    if (enabled == m_enabled && isReadOnly() == !enabled)
        return;
    m_enabled = enabled;
    setReadOnly(!enabled);
    setTextInteractionFlags(enabled ? Qt::TextEditorInteraction
                                    : Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    viewport()->update();
}

void ComposerTextView::setHeightLimits(qreal minHeight, qreal maxHeight) {
    m_minHeight = minHeight;
    m_maxHeight = maxHeight;
    recalculateHeight();
}

void ComposerTextView::setFocusRequest(qint64 request) {
    if (request == m_lastFocusRequest)
        return;
    m_lastFocusRequest = request;
    QTimer::singleShot(0, this, [this] {
        if (window() && isVisible())
            setFocus(Qt::OtherFocusReason);
    });
}

void ComposerTextView::inputMethodEvent(QInputMethodEvent* event) {
    QPlainTextEdit::inputMethodEvent(event);
    m_preedit = event->preeditString();
    m_composing = !m_preedit.isEmpty();
}

void ComposerTextView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Tab && event->modifiers() == Qt::ControlModifier) {
        if (m_enabled)
            insertPlainText(QStringLiteral("\t"));
        return;
    }
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!isReturn)
        return QPlainTextEdit::keyPressEvent(event);
    if (!m_enabled)
        return; // not editable: neither a new line nor a send
    if (m_composing) {
        // Return belongs to the input method: it commits the composition and sends nothing.
        QGuiApplication::inputMethod()->commit();
        if (m_composing) { // no platform input method answered: commit the text ourselves
            QInputMethodEvent commit;
            commit.setCommitString(m_preedit);
            inputMethodEvent(&commit);
        }
        return;
    }
    if (event->modifiers() & (Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier)) {
        insertPlainText(QStringLiteral("\n")); // the same new line whichever modifier was held
        return;
    }
    if (onSubmit)
        onSubmit();
}

bool ComposerTextView::canInsertFromMimeData(const QMimeData* source) const {
    return m_enabled && (source->hasText() || source->hasUrls() || source->hasImage());
}

void ComposerTextView::insertFromMimeData(const QMimeData* source) {
    if (onPasteAttachments && onPasteAttachments(source))
        return;
    if (source->hasText())
        insertPlainText(source->text());
}

void ComposerTextView::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    recalculateHeight();
}

void ComposerTextView::paintEvent(QPaintEvent* event) {
    if (m_enabled)
        return QPlainTextEdit::paintEvent(event);
    // Half opacity while disabled: paint into a layer and blend it.
    QImage layer(viewport()->size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(devicePixelRatioF());
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette.setColor(QPalette::Text, ThemeManager::currentPalette().textPrimary);
        p.translate(contentOffset());
        document()->documentLayout()->draw(&p, context);
    }
    QPainter p(viewport());
    p.setOpacity(0.5);
    p.drawImage(0, 0, layer);
}

qreal ComposerTextView::fittingHeight() const {
    // Plain text layouts measure in lines; the document keeps their sum as blocks are laid out (a block not
    // laid out yet counts as one line), so a key costs the same however long the text is.
    const QFontMetricsF fm(font());
    qreal height = document()->lineCount() * fm.lineSpacing();
    // The margins, and one pixel more: the editor counts a line as hidden (and shows its scroll bar)
    // unless the viewport is taller than the line.
    height = std::ceil(height) + 14 + 1;
    height = qMax(height, m_minHeight);
    return qMin(height, m_maxHeight);
}

void ComposerTextView::recalculateHeight() {
    const qreal height = fittingHeight();
    if (qAbs(height - m_measuredHeight) > 0.5) {
        QTimer::singleShot(0, this, [this, height] {
            m_measuredHeight = height;
            Q_EMIT measuredHeightChanged();
        });
    }
}

} // namespace quorlai
