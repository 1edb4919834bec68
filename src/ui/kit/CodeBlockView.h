#pragma once

#include "render/StyledText.h"

#include <QWidget>
#include <optional>
#include <utility>
#include <vector>

class QLayout;
class QTextEdit;
class QLabel;

namespace quorlai {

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
    // One line of code: its coloured pieces.
    using Line = std::vector<std::pair<QString, QTextCharFormat>>;
    static std::vector<Line> styledLines(const StyledText& styled);
    void applyCopied();
    void updateCodeHeight();
    QColor borderColor() const;

    std::optional<QString> m_language;
    QString m_code;
    bool m_isCopied = false;
    QLabel* m_languageLabel;
    QWidget* m_copyButton;
    SymbolView* m_copyIcon;
    QLabel* m_copyWord;
    QTextEdit* m_text;
    QLayout* m_textBox;
    // The lines the document shows; none before the first code is set.
    std::optional<std::vector<Line>> m_lines;
};

} // namespace quorlai
