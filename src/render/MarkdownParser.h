#pragma once

#include "render/MarkdownNode.h"

#include <QStringList>
#include <optional>

namespace quorlai {

// The app's own line-based Markdown dialect: block structure only; inline syntax stays in the texts.
// Pure functions; never fails, also on a half-streamed reply.
class MarkdownParser {
public:
    MarkdownParser() = delete;

    struct Fence {
        QChar character;
        qsizetype length = 0;
        std::optional<QString> language;
    };
    struct ListMarker {
        int indentWidth = 0;
        bool ordered = false;
        qint64 number = 0;
        qsizetype contentStart = 0;
    };

    static std::vector<MarkdownNode> parse(const QString& text);
    static std::vector<MarkdownBlock> parseBlocks(const QStringList& lines);

    static std::optional<Fence> openingFence(const QString& trimmedLine);
    static std::optional<int> headingLevel(const QString& trimmedLine);
    static QString headingText(const QString& trimmedLine, int level);
    static bool isThematicBreak(const QString& trimmedLine);
    static bool isTableSeparator(const QString& line);
    static bool isSeparatorCell(const QString& cell);
    static std::optional<ListMarker> listItem(const QString& line);
    static int indentWidth(const QString& line);
    static QStringList splitCells(const QString& line);

    static QString collectFencedCode(const QStringList& lines, qsizetype start, QChar fence, qsizetype length,
                                     qsizetype* next);
    static QStringList collectQuote(const QStringList& lines, qsizetype start, qsizetype* next);
    static MarkdownTable parseTable(const QStringList& lines, qsizetype start, qsizetype* next);
    static std::vector<MarkdownListItem> collectList(const QStringList& lines, qsizetype start, qsizetype* next);
    static QString collectParagraph(const QStringList& lines, qsizetype start, qsizetype* next);
};

} // namespace quorlai
