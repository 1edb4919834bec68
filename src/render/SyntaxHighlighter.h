#pragma once

#include "render/StyledText.h"
#include "start/ThemePalette.h"

#include <QSet>
#include <QStringList>
#include <optional>

namespace quorlai {

// Colours fenced code with a small single-pass lexer per language; never drops or reorders a
// character.
class SyntaxHighlighter {
public:
    SyntaxHighlighter() = delete;

    struct Grammar {
        QStringList lineComments;
        std::optional<std::pair<QString, QString>> blockComment;
        QSet<QChar> stringDelimiters;
        bool backtickStrings = false;
        const QSet<QString>* keywords = nullptr;
        QSet<QString> literals;
        bool capitalizedIdentifiersAreTypes = false;
    };

    static StyledText highlight(const QString& code, const std::optional<QString>& language,
                                const SyntaxPalette& palette, qreal fontSize);
    static Grammar grammar(const std::optional<QString>& language);
    static std::optional<QString> displayName(const std::optional<QString>& language);
    // The monospaced font code is set in.
    static QFont codeFont(qreal pixelSize);
};

} // namespace quorlai
