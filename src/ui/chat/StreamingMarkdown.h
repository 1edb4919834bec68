#pragma once

#include "render/MarkdownNode.h"

#include <QString>
#include <vector>

namespace quorlai {

// The parsed blocks of a reply that grows at its end. An appended piece parses again only the blocks
// that text still to come could change: those the parser may not have seen the end of yet, which in a
// streamed reply is the unfinished last block or two. Any other change parses the whole text. The
// result always equals MarkdownParser::parse of the whole text.
class StreamingMarkdown {
public:
    // Returns how many leading nodes kept their value from the previous call.
    std::size_t update(const QString& text);

    const std::vector<MarkdownNode>& nodes() const { return m_nodes; }
    const QString& text() const { return m_text; }

private:
    void reparseFrom(std::size_t node);
    // The first node that appended text could still change.
    std::size_t firstOpenNode() const;
    void noteFinishedLines(std::size_t first);
    qsizetype lineEnd(std::size_t line) const;
    bool isBlankLine(std::size_t line) const;
    static bool looksAppended(const QString& before, const QString& after);

    QString m_text;
    // Offsets of the start of every line of m_text.
    std::vector<qsizetype> m_lineStarts;
    std::vector<MarkdownNode> m_nodes;
    // The first line of each node, as the parser reports it.
    std::vector<qsizetype> m_nodeLines;
    // The last blank line that is followed by a finished line with text, or -1. The parser decided every
    // block that ended at or before it without looking at text still to come: no block looks past a
    // blank line and the line after it unless it takes them in.
    qsizetype m_settledBlank = -1;
    // The text has carriage returns: it is parsed as a whole.
    bool m_wholeText = false;
    // The last finished blank line, or -1.
    qsizetype m_lastBlank = -1;
};

} // namespace quorlai
