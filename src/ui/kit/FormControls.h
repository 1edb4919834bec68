#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

class QLabel;

namespace quorlai {

// A one-line text field, plain or secure, on a rounded tertiary background.
class FormTextField : public QLineEdit {
    Q_OBJECT

public:
    FormTextField(const QString& placeholder, bool isSecure = false, QWidget* parent = nullptr);
    void setShowError(bool showError) { m_showError = showError; }
    void setFieldDisabled(bool disabled);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_showError = false;
};

// A multi-line editor with a placeholder shown while the text is empty; outlined in `error` when
// showing an error.
class FormTextEditor : public QWidget {
    Q_OBJECT

public:
    FormTextEditor(const QString& placeholder, qreal minHeight, qreal maxHeight, QWidget* parent = nullptr);
    QPlainTextEdit* editor() const { return m_editor; }
    QString text() const { return m_editor->toPlainText(); }
    void setText(const QString& text) { m_editor->setPlainText(text); }
    void setShowError(bool showError);
    bool placeholderVisible() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPlainTextEdit* m_editor;
    QLabel* m_placeholder;
    bool m_showError = false;
};

// A pull-down over a list of options, showing the current selection.
class FormDropdown : public QComboBox {
    Q_OBJECT

public:
    FormDropdown(const QStringList& options, const QString& placeholder, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A field label with an optional red "*".
class FormLabel : public QWidget {
    Q_OBJECT

public:
    FormLabel(const QString& text, bool isRequired = false, QWidget* parent = nullptr);
};

// One-line notices: error and success with a symbol, validation error as text alone.
class FormMessage : public QWidget {
    Q_OBJECT

public:
    enum class Kind { error, success, validation };
    FormMessage(Kind kind, const QString& message, QWidget* parent = nullptr);
};

class FormErrorMessage : public FormMessage {
    Q_OBJECT
public:
    explicit FormErrorMessage(const QString& message, QWidget* parent = nullptr)
        : FormMessage(Kind::error, message, parent) {}
};

class FormSuccessMessage : public FormMessage {
    Q_OBJECT
public:
    explicit FormSuccessMessage(const QString& message, QWidget* parent = nullptr)
        : FormMessage(Kind::success, message, parent) {}
};

class FormValidationError : public FormMessage {
    Q_OBJECT
public:
    explicit FormValidationError(const QString& message, QWidget* parent = nullptr)
        : FormMessage(Kind::validation, message, parent) {}
};

// A round close button; Escape in its window triggers it too.
class CloseButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit CloseButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {22, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace quorlai
