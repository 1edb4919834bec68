#include "ui/chat/StreamingMarkdown.h"

#include "render/MarkdownParser.h"
#include "render/MarkdownText.h"
#include "render/MathSegment.h"

namespace quorlai {

namespace {

QStringView trimmedLine(QStringView s) {
    qsizetype a = 0;
    qsizetype b = s.size();
    while (a < b && markdowntext::isHorizontalSpace(s[a]))
        ++a;
    while (b > a && markdowntext::isHorizontalSpace(s[b - 1]))
        --b;
    return s.mid(a, b - a);
}

// How far a display formula opened at lines[i] reaches, when it is one.
std::optional<qsizetype> displayMathEnd(const MarkdownParser::Lines& lines, qsizetype i, QStringView t) {
    if (t.size() < 2 || !((t[0] == u'$' && t[1] == u'$') || (t[0] == u'\\' && t[1] == u'[')))
        return std::nullopt;
    const QStringView closer = t[0] == u'$' ? QStringView(u"$$") : QStringView(u"\\]");
    QStringList part{lines[size_t(i)].toString()};
    for (size_t k = size_t(i) + 1; k < lines.size(); ++k) {
        part << lines[k].toString();
        if (trimmedLine(lines[k]).endsWith(closer))
            break;
    }
    const auto math = DisplayMath::parse(part, 0);
    if (!math)
        return std::nullopt;
    return i + math->second;
}

} // namespace

// Walks the lines exactly as the parser does, keeping only where each block begins.
std::vector<qsizetype> StreamingMarkdown::blockStarts(const MarkdownParser::Lines& lines) {
    std::vector<qsizetype> starts;
    qsizetype i = 0;
    const qsizetype n = qsizetype(lines.size());
    while (i < n) {
        const QStringView t = trimmedLine(lines[size_t(i)]);
        if (t.isEmpty()) {
            ++i;
            continue;
        }
        starts.push_back(i);
        if (auto fence = MarkdownParser::openingFence(t)) {
            MarkdownParser::collectFencedCode(lines, i + 1, fence->character, fence->length, &i);
            continue;
        }
        if (const auto end = displayMathEnd(lines, i, t)) {
            i = *end;
            continue;
        }
        if (MarkdownParser::headingLevel(t) || MarkdownParser::isThematicBreak(t))
            ++i;
        else if (t.startsWith(u'>'))
            MarkdownParser::collectQuote(lines, i, &i);
        else if (t.contains(u'|') && i + 1 < n && MarkdownParser::isTableSeparator(lines[size_t(i) + 1]))
            MarkdownParser::parseTable(lines, i, &i);
        else if (MarkdownParser::listItem(lines[size_t(i)]))
            MarkdownParser::collectList(lines, i, &i);
        else
            MarkdownParser::collectParagraph(lines, i, &i);
    }
    return starts;
}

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

std::size_t StreamingMarkdown::update(const QString& text) {
    if (text.size() == m_text.size() && text.isSharedWith(m_text))
        return m_nodes.size();
    // Carriage returns end lines too; the parser itself handles such text as a whole.
    if (text.contains(u'\r') || !looksAppended(m_text, text)) {
        m_text = text;
        m_lineStarts.clear();
        m_nodeLines.clear();
        if (m_text.contains(u'\r')) {
            m_nodes = MarkdownParser::parse(m_text);
            m_lineStarts.clear();
            m_text.clear(); // the next update parses again from scratch
            return 0;
        }
        m_lineStarts.push_back(0);
        for (qsizetype k = m_text.indexOf(u'\n'); k >= 0; k = m_text.indexOf(u'\n', k + 1))
            m_lineStarts.push_back(k + 1);
        m_nodes.clear();
        reparseFrom(0);
        return 0;
    }
    const qsizetype oldSize = m_text.size();
    m_text = text;
    if (m_lineStarts.empty())
        m_lineStarts.push_back(0);
    for (qsizetype k = m_text.indexOf(u'\n', oldSize); k >= 0; k = m_text.indexOf(u'\n', k + 1))
        m_lineStarts.push_back(k + 1);
    const std::size_t settled = m_nodes.empty() ? 0 : m_nodes.size() - 1;
    reparseFrom(settled);
    return settled;
}

void StreamingMarkdown::reparseFrom(std::size_t node) {
    const qsizetype firstLine = node < m_nodeLines.size() ? m_nodeLines[node] : 0;
    MarkdownParser::Lines lines;
    lines.reserve(m_lineStarts.size() - size_t(firstLine));
    const QStringView all(m_text);
    for (size_t k = size_t(firstLine); k < m_lineStarts.size(); ++k) {
        const qsizetype start = m_lineStarts[k];
        const qsizetype end = k + 1 < m_lineStarts.size() ? m_lineStarts[k + 1] - 1 : all.size();
        lines.push_back(all.mid(start, end - start));
    }
    std::vector<MarkdownBlock> blocks = MarkdownParser::parseBlocks(lines);
    const std::vector<qsizetype> starts = blockStarts(lines);
    m_nodes.resize(node);
    m_nodeLines.resize(node);
    for (size_t b = 0; b < blocks.size(); ++b) {
        m_nodes.push_back(MarkdownNode{qint64(m_nodes.size()), std::move(blocks[b])});
        m_nodeLines.push_back(firstLine + (b < starts.size() ? starts[b] : starts.empty() ? 0 : starts.back()));
    }
}

} // namespace quorlai
