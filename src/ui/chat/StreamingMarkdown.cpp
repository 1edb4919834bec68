#include "ui/chat/StreamingMarkdown.h"

#include "render/MarkdownParser.h"
#include "render/MarkdownText.h"

namespace quorlai {

// A streamed reply only grows; the ends of the old text are compared instead of all of it, so
// each piece costs the same however long the reply already is.
bool StreamingMarkdown::looksAppended(const QString& before, const QString& after) {
    if (before.isEmpty())
        return true;
    if (after.size() < before.size())
        return false;
    constexpr qsizetype probe = 64;
    const QStringView a(before);
    const QStringView b(after);
    const qsizetype head = std::min(probe, a.size());
    return a.left(head) == b.left(head) && a.right(head) == b.mid(a.size() - head, head);
}

qsizetype StreamingMarkdown::lineEnd(std::size_t line) const {
    return line + 1 < m_lineStarts.size() ? m_lineStarts[line + 1] - 1 : m_text.size();
}

bool StreamingMarkdown::isBlankLine(std::size_t line) const {
    for (qsizetype k = m_lineStarts[line]; k < lineEnd(line); ++k)
        if (!markdowntext::isHorizontalSpace(m_text[k]))
            return false;
    return true;
}

std::size_t StreamingMarkdown::update(const QString& text) {
    if (text.size() == m_text.size() && text.isSharedWith(m_text))
        return m_nodes.size();
    // Carriage returns end lines too; the parser handles such text as a whole, and so does the next
    // update. Of an appended text only the new part is searched for them.
    const bool appended = !m_wholeText && looksAppended(m_text, text) &&
                          !QStringView(text).mid(m_text.size()).contains(u'\r');
    if (!appended) {
        m_text = text;
        m_lineStarts.clear();
        m_nodeLines.clear();
        m_settledBlank = -1;
        m_lastBlank = -1;
        m_wholeText = m_text.contains(u'\r');
        if (m_wholeText) {
            m_nodes = MarkdownParser::parse(m_text);
            return 0;
        }
        m_lineStarts.push_back(0);
        for (qsizetype k = m_text.indexOf(u'\n'); k >= 0; k = m_text.indexOf(u'\n', k + 1))
            m_lineStarts.push_back(k + 1);
        noteFinishedLines(0);
        m_nodes.clear();
        reparseFrom(0);
        return 0;
    }
    const qsizetype oldSize = m_text.size();
    const std::size_t oldLines = m_lineStarts.empty() ? 1 : m_lineStarts.size();
    m_text = text;
    if (m_lineStarts.empty())
        m_lineStarts.push_back(0);
    for (qsizetype k = m_text.indexOf(u'\n', oldSize); k >= 0; k = m_text.indexOf(u'\n', k + 1))
        m_lineStarts.push_back(k + 1);
    // Which blocks are settled is judged by what the text held when they were parsed.
    const std::size_t open = firstOpenNode();
    noteFinishedLines(oldLines - 1);
    reparseFrom(open);
    return open;
}

// Lines from `first` on that now end with a line break, each looked at once.
void StreamingMarkdown::noteFinishedLines(std::size_t first) {
    for (std::size_t line = first; line + 1 < m_lineStarts.size(); ++line) {
        if (isBlankLine(line))
            m_lastBlank = qsizetype(line);
        else
            m_settledBlank = m_lastBlank;
    }
}

std::size_t StreamingMarkdown::firstOpenNode() const {
    if (m_nodes.empty())
        return 0;
    // A node is settled when the last line with text before the next node's start (its own last line)
    // lies before the settled blank line. The last node never is.
    std::size_t node = m_nodes.size() - 1;
    while (node > 0) {
        qsizetype end = m_nodeLines[node] - 1;
        while (end > m_nodeLines[node - 1] && isBlankLine(std::size_t(end)))
            --end;
        if (end < m_settledBlank)
            break;
        --node;
    }
    return node;
}

void StreamingMarkdown::reparseFrom(std::size_t node) {
    const qsizetype firstLine = node < m_nodeLines.size() ? m_nodeLines[node] : 0;
    MarkdownParser::Lines lines;
    lines.reserve(m_lineStarts.size() - size_t(firstLine));
    const QStringView all(m_text);
    for (size_t k = size_t(firstLine); k < m_lineStarts.size(); ++k)
        lines.push_back(all.mid(m_lineStarts[k], lineEnd(k) - m_lineStarts[k]));
    std::vector<qsizetype> starts;
    std::vector<MarkdownBlock> blocks = MarkdownParser::parseBlocks(lines, starts);
    m_nodes.resize(node);
    m_nodeLines.resize(node);
    for (size_t b = 0; b < blocks.size(); ++b) {
        m_nodes.push_back(MarkdownNode{qint64(m_nodes.size()), std::move(blocks[b])});
        m_nodeLines.push_back(firstLine + starts[b]);
    }
}

} // namespace quorlai
