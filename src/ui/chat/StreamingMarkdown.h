#pragma once

#include "render/MarkdownNode.h"

#include <QString>
#include <vector>

namespace quorlai {

// The parsed blocks of a reply that grows at its end. Blocks before the last one are settled once a
// later block has begun, so an appended piece parses only the last block again; any other change
// parses the whole text. The result always equals MarkdownParser::parse of the whole text.
class StreamingMarkdown {
public:
    // Returns how many leading nodes kept their value from the previous call.
    std::size_t update(const QString& text);

    const std::vector<MarkdownNode>& nodes() const { return m_nodes; }
    const QString& text() const { return m_text; }

    // The line where each top-level block of `lines` starts, in the parser's own order.
    static std::vector<qsizetype> blockStarts(const std::vector<QStringView>& lines);

private:
    void reparseFrom(std::size_t node);
    static bool looksAppended(const QString& before, const QString& after);

    QString m_text;
    // Offsets of the start of every line of m_text.
    std::vector<qsizetype> m_lineStarts;
    std::vector<MarkdownNode> m_nodes;
    // The first line of each node.
    std::vector<qsizetype> m_nodeLines;
};

} // namespace quorlai
