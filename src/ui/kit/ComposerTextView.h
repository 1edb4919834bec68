#pragma once

#include <QPlainTextEdit>
#include <functional>

class QMimeData;

namespace quorlai {

// The auto-growing prompt editor. Return or keypad Enter without Shift, Alt or Control submits;
// with one of them the key adds a line. Tab moves the focus and Ctrl+Tab types a tab. While an input
// method is composing, Return only commits the composition. Every paste is first offered to the owner
// (attachments); plain text otherwise.
class ComposerTextView : public QPlainTextEdit {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(qreal measuredHeight READ measuredHeight NOTIFY measuredHeightChanged)
    Q_PROPERTY(bool isEnabled READ isEditingEnabled WRITE setEditingEnabled)

public:
    explicit ComposerTextView(QWidget* parent = nullptr);

    // The plain text, as toPlainText() has it, without reading the whole document.
    QString text() const { return m_text; }
    void setText(const QString& text);
    qreal measuredHeight() const { return m_measuredHeight; }
    // The height its text needs now, within the limits; measuredHeight follows it a turn later.
    qreal fittingHeight() const;
    bool isEditingEnabled() const { return m_enabled; }
    void setEditingEnabled(bool enabled);
    void setHeightLimits(qreal minHeight, qreal maxHeight);
    // A value different from the last one takes the keyboard focus.
    void setFocusRequest(qint64 request);

    std::function<void()> onSubmit;
    std::function<bool(const QMimeData*)> onPasteAttachments;

Q_SIGNALS:
    void textChanged();
    void measuredHeightChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void recalculateHeight();
    void followChange(int from, int removed, int added);
    void applyStyle();

    qreal m_minHeight = 36;
    qreal m_maxHeight = 200;
    qreal m_measuredHeight = 0;
    bool m_enabled = true;
    bool m_composing = false;
    // Kept edit by edit: reading the document at each key would cost more the longer the text is.
    QString m_text;
    QString m_preedit;
    qint64 m_lastFocusRequest = 0;
};

} // namespace quorlai
