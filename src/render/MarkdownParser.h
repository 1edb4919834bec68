#pragma once

#include "render/MarkdownNode.h"

#include <QStringList>
#include <QStringView>
#include <optional>
#include <vector>

namespace quorlai {

// The app's own line-based Markdown dialect: block structure only; inline syntax stays in the texts.
// Pure functions; never fails, also on a half-streamed reply. Lines are looked at through views and
// copied only into the blocks' texts, so a long reply parses again quickly on every streamed token.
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

    // The lines of a text, as views into it.
    using Lines = std::vector<QStringView>;

    static std::vector<MarkdownNode> parse(const QString& text);
    static std::vector<MarkdownBlock> parseBlocks(const Lines& lines);
    // The same, with the index of the line where each block starts.
    static std::vector<MarkdownBlock> parseBlocks(const Lines& lines, std::vector<qsizetype>& starts);

    static std::optional<Fence> openingFence(QStringView trimmedLine);
    static std::optional<int> headingLevel(QStringView trimmedLine);
    static QString headingText(QStringView trimmedLine, int level);
    static bool isThematicBreak(QStringView trimmedLine);
    static bool isTableSeparator(QStringView line);
    static bool isSeparatorCell(QStringView cell);
    static std::optional<ListMarker> listItem(QStringView line);
    static int indentWidth(QStringView line);
    static QStringList splitCells(QStringView line);

    static QString collectFencedCode(const Lines& lines, qsizetype start, QChar fence, qsizetype length,
                                     qsizetype* next);
    static Lines collectQuote(const Lines& lines, qsizetype start, qsizetype* next);
    static MarkdownTable parseTable(const Lines& lines, qsizetype start, qsizetype* next);
    static std::vector<MarkdownListItem> collectList(const Lines& lines, qsizetype start, qsizetype* next);
    static QString collectParagraph(const Lines& lines, qsizetype start, qsizetype* next);

private:
    // Hands each block of the lines, in order, to sink(MarkdownBlock&&).
    template <typename Sink>
    static void parseInto(const Lines& lines, Sink&& sink);
};

} // namespace quorlai
