#pragma once

#include <QWidget>
#include <optional>

class QLayout;
class QLabel;

namespace quorlai {

class CodeTextView;
class SymbolView;

// A highlighted fenced code block with its language label and a copy button. Long lines scroll
// sideways inside the block; the block grows with its lines.
class CodeBlockView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool isCopied READ isCopied NOTIFY isCopiedChanged)

public:
    CodeBlockView(std::optional<QString> language, const QString& code, QWidget* parent = nullptr);

    void setCode(std::optional<QString> language, const QString& code);
    const QString& code() const { return m_code; }
    bool isCopied() const { return m_isCopied; }
    void copyCode();

    QSize sizeHint() const override;

Q_SIGNALS:
    void isCopiedChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyCopied();
    QColor borderColor() const;

    std::optional<QString> m_language;
    QString m_code;
    bool m_isCopied = false;
    QLabel* m_languageLabel;
    QWidget* m_copyButton;
    SymbolView* m_copyIcon;
    QLabel* m_copyWord;
    CodeTextView* m_text;
    QLayout* m_textBox;
    bool m_hasCode = false;
};

} // namespace quorlai
