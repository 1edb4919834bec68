/*
 * Turns Markdown text into blocks in one forward pass over its lines. The lines are views, so the
 * text behind them must stay alive and unchanged until parsing ends; the finished blocks own their
 * strings. At each line that is not blank, parseInto tries the kinds of block in a fixed order and
 * hands the line index to a collector, which moves it past the lines it took. A quote's lines,
 * stripped of their marker, go through the same loop again. Inline markup is left in the text as
 * it stands.
 */
#include "render/MarkdownParser.h"

#include "render/MarkdownText.h"
#include "render/MathSegment.h"

namespace quorlai {

namespace {

// The shared tests with a shortcut for ASCII, where almost every character of a reply lies.
bool isHorizontalSpace(QChar c) {
    const char16_t u = c.unicode();
    if (u < 0x80)
        return u == u' ' || u == u'\t';
    return markdowntext::isHorizontalSpace(c);
}

// Wider than the horizontal test: the range 0x09 to 0x0D also takes in the line breaks, vertical
// tab and form feed.
bool isMarkdownWhiteSpace(QChar c) {
    const char16_t u = c.unicode();
    if (u < 0x80)
        return u == u' ' || (u >= 0x09 && u <= 0x0D);
    return markdowntext::isWhiteSpace(c);
}

// Returns a view into the same characters, without a copy; a blank line gives an empty view.
QStringView trimmed(QStringView s) {
    qsizetype a = 0;
    qsizetype b = s.size();
    while (a < b && isHorizontalSpace(s[a]))
        ++a;
    while (b > a && isHorizontalSpace(s[b - 1]))
        --b;
    return s.mid(a, b - a);
}

bool isBlank(QStringView s) {
    for (QChar c : s)
        if (!isHorizontalSpace(c))
            return false;
    return true;
}

// Only lines that begin with "$$" or "\[" can open display math; the others skip its line copies.
bool mayOpenDisplayMath(QStringView t) {
    return t.size() >= 2 && ((t[0] == u'$' && t[1] == u'$') || (t[0] == u'\\' && t[1] == u'['));
}

// The length of the run of `c` at the very start, 0 when the text begins with something else.
qsizetype runOf(QStringView t, QChar c) {
    qsizetype k = 0;
    while (k < t.size() && t[k] == c)
        ++k;
    return k;
}

} // namespace

std::vector<MarkdownNode> MarkdownParser::parse(const QString& text) {
    // CR LF and lone CR end lines as LF does.
    QString normalized;
    // The text is copied only when it holds a CR; otherwise the lines point straight into the
    // caller's string.
    const bool returns = text.contains(u'\r');
    if (returns) {
        normalized = text;
        // CR LF must go first: with the lone CR replaced before it, "a\r\nb" would become "a", an
        // empty line and "b", which splits a paragraph in two.
        normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        normalized.replace(u'\r', u'\n');
    }
    const QStringView all = returns ? QStringView(normalized) : QStringView(text);
    Lines lines;
    lines.reserve(size_t(all.size() / 32) + 8);
    // The piece after the last line feed is pushed even when empty: "a\n" gives the lines "a" and
    // "". An empty text gives one empty line and so no blocks.
    for (qsizetype start = 0;;) {
        const qsizetype end = all.indexOf(u'\n', start);
        if (end < 0) {
            lines.push_back(all.mid(start));
            break;
        }
        lines.push_back(all.mid(start, end - start));
        start = end + 1;
    }
    // Blocks are large: made in place, in one allocation of at most one per line.
    std::vector<MarkdownNode> nodes;
    nodes.reserve(lines.size());
    qint64 id = 0;
    // Ids count the top-level blocks from 0 in text order; blocks inside a quote get none.
    parseInto(lines, [&](MarkdownBlock&& block) {
        MarkdownNode& node = nodes.emplace_back();
        node.id = id++;
        node.block = std::move(block);
    });
    return nodes;
}

std::vector<MarkdownBlock> MarkdownParser::parseBlocks(const Lines& lines) {
    std::vector<MarkdownBlock> blocks;
    parseInto(lines, [&](MarkdownBlock&& block) { blocks.push_back(std::move(block)); });
    return blocks;
}

// `starts` runs parallel to the result: starts[k] is the index of the line where block k begins.
// This holds because parseInto calls begin() once before each block it delivers. Blocks nested in
// a quote are not recorded.
std::vector<MarkdownBlock> MarkdownParser::parseBlocks(const Lines& lines, std::vector<qsizetype>& starts) {
    struct Sink {
        std::vector<MarkdownBlock>& blocks;
        std::vector<qsizetype>& starts;
        void begin(qsizetype line) { starts.push_back(line); }
        void operator()(MarkdownBlock&& block) { blocks.push_back(std::move(block)); }
    };
    std::vector<MarkdownBlock> blocks;
    starts.clear();
    parseInto(lines, Sink{blocks, starts});
    return blocks;
}

// The order of the tests decides what an ambiguous line becomes. Each branch has to move `i`
// forward, or the loop would not end; the paragraph branch comes last and takes its first line
// without a test, so any line left over is consumed.
template <typename Sink>
void MarkdownParser::parseInto(const Lines& lines, Sink&& sink) {
    qsizetype i = 0;
    const qsizetype n = qsizetype(lines.size());
    while (i < n) {
        const QStringView t = trimmed(lines[size_t(i)]);
        if (t.isEmpty()) {
            ++i;
            continue;
        }
        // Compiled in only for a sink that has begin(); the plain lambdas go without it.
        if constexpr (requires { sink.begin(i); })
            sink.begin(i);
        if (auto fence = openingFence(t)) {
            QString code = collectFencedCode(lines, i + 1, fence->character, fence->length, &i);
            sink(MarkdownBlock::codeBlock(std::move(fence->language), std::move(code)));
            continue;
        }
        if (mayOpenDisplayMath(t)) {
            // When no formula can be read here, the line goes on to the tests below instead of
            // being lost.
            if (auto math = DisplayMath::parse(lines, i)) {
                sink(MarkdownBlock::math(std::move(math->first.latex), std::move(math->first.source)));
                i = math->second;
                continue;
            }
        }
        if (const auto level = headingLevel(t)) {
            sink(MarkdownBlock::heading(*level, headingText(t, *level)));
            ++i;
        } else if (isThematicBreak(t)) {
            // Tested before lists, because "- - -" also starts with a valid list marker.
            sink(MarkdownBlock::thematicBreak());
            ++i;
        } else if (t.startsWith(u'>')) {
            const Lines quoted = collectQuote(lines, i, &i);
            // The recursion ends because each level removes at least one ">" from the lines it
            // passes on.
            sink(MarkdownBlock::quote(parseBlocks(quoted)));
        } else if (t.contains(u'|') && i + 1 < n && isTableSeparator(lines[i + 1])) {
            // Tested before lists too, so "- a | b" above a separator line is a table header and
            // not an item.
            sink(MarkdownBlock::makeTable(parseTable(lines, i, &i)));
        } else if (listItem(lines[i])) {
            // The line goes in untrimmed, since its indentation sets the item's level.
            sink(MarkdownBlock::list(collectList(lines, i, &i)));
        } else {
            sink(MarkdownBlock::paragraph(collectParagraph(lines, i, &i)));
        }
    }
}

std::optional<MarkdownParser::Fence> MarkdownParser::openingFence(QStringView t) {
    if (t.isEmpty() || (t[0] != u'`' && t[0] != u'~'))
        return std::nullopt;
    QChar character = u'`';
    // Backticks are tried first, then tildes; a run shorter than three of either is no fence. The
    // run's length is kept because the closing fence must be at least as long.
    qsizetype run = runOf(t, character);
    if (run < 3) {
        character = u'~';
        run = runOf(t, character);
        if (run < 3)
            return std::nullopt;
    }
    // The language is the info's first word between plain spaces; the trimmed info starts with none.
    const QStringView info = trimmed(t.mid(run));
    std::optional<QString> language;
    if (!info.isEmpty()) {
        // For "```cpp numbered" the info is "cpp numbered" and the language "cpp". With no info
        // the language stays unset.
        const qsizetype space = info.indexOf(u' ');
        language = (space < 0 ? info : info.left(space)).toString();
    }
    return Fence{character, run, std::move(language)};
}

// Expects a trimmed line. "### a" gives 3 and a lone "#" gives 1, while "#a" and a run of seven
// give nothing.
std::optional<int> MarkdownParser::headingLevel(QStringView t) {
    if (t.isEmpty() || t[0] != u'#')
        return std::nullopt;
    int n = 0;
    while (n < t.size() && t[n] == u'#')
        ++n;
    if (n > 6)
        return std::nullopt;
    if (n < t.size() && t[n] != u' ' && t[n] != u'\t')
        return std::nullopt;
    return n;
}

// A closing run of "#" is dropped only when white space stands before it (or it is all that is left),
// so "# Learn C#" keeps its "#".
QString MarkdownParser::headingText(QStringView t, int level) {
    QStringView text = trimmed(t.mid(level));
    qsizetype k = text.size();
    // For "## Title ##" the text is "Title ##" and k stops at 6, just after the space, so "Title"
    // remains. For "## ##" k reaches 0 and the heading is empty.
    while (k > 0 && text[k - 1] == u'#')
        --k;
    if (k < text.size() && (k == 0 || isHorizontalSpace(text[k - 1])))
        text = trimmed(text.left(k));
    return text.toString();
}

// Needs three or more of one of the three characters, with white space allowed anywhere between:
// "* * *" passes, "--" and "-*-" do not.
bool MarkdownParser::isThematicBreak(QStringView t) {
    QChar first;
    qsizetype count = 0;
    for (QChar c : t) {
        if (isMarkdownWhiteSpace(c))
            continue;
        if (count == 0) {
            if (c != u'-' && c != u'*' && c != u'_')
                return false;
            first = c;
        } else if (c != first) {
            return false;
        }
        ++count;
    }
    return count >= 3;
}

// The cells come back untrimmed: "| a | b |" gives " a " and " b ".
QStringList MarkdownParser::splitCells(QStringView line) {
    QStringList cells;
    QString current;
    // Only "\|" is the cell's own escape; other backslashes belong to the cell's text ("$\Delta t$").
    for (qsizetype k = 0; k < line.size(); ++k) {
        const QChar c = line[k];
        if (c == u'\\' && k + 1 < line.size() && line[k + 1] == u'|') {
            current += u'|';
            ++k;
        } else if (c == u'|') {
            cells << current;
            current.clear();
        } else {
            current += c;
        }
    }
    // Pushed even when empty, so the list has a first cell to look at below.
    cells << current;
    // One blank cell is dropped at each end, for the outer pipes; further blank cells are real
    // ones. "||a|" gives "" and "a".
    if (trimmed(cells.first()).isEmpty())
        cells.removeFirst();
    if (!cells.isEmpty() && trimmed(cells.last()).isEmpty())
        cells.removeLast();
    return cells;
}

namespace {

// The cells of a table line as views: into the line itself, or into `unescaped` where a "\|" had to
// lose its backslash.
const std::vector<QStringView>& cellViews(QStringView line, QStringList& unescaped) {
    // Reused: a table asks for one line's cells at a time.
    thread_local std::vector<QStringView> cells;
    // The returned reference holds until the next call on the same thread, and the views in it
    // only while the line's text and `unescaped` stay unchanged.
    cells.clear();
    qsizetype start = 0;
    for (qsizetype k = 0; k < line.size(); ++k) {
        if (line[k] == u'\\' && k + 1 < line.size() && line[k + 1] == u'|') {
            // The first escape hands the whole line to splitCells, and assign() replaces the views
            // gathered so far. Refilling `unescaped` ends the views of an earlier line, so a
            // caller must be done with those.
            unescaped = MarkdownParser::splitCells(line);
            cells.assign(unescaped.cbegin(), unescaped.cend());
            return cells;
        }
        if (line[k] == u'|') {
            cells.push_back(line.mid(start, k - start));
            start = k + 1;
        }
    }
    cells.push_back(line.mid(start));
    if (trimmed(cells.front()).isEmpty())
        cells.erase(cells.begin());
    if (!cells.empty() && trimmed(cells.back()).isEmpty())
        cells.pop_back();
    return cells;
}

} // namespace

// One dash is enough, with an optional colon at either end: "-", ":--" and ":-:" pass. The
// emptiness checks after each colon reject ":" and "::".
bool MarkdownParser::isSeparatorCell(QStringView cell) {
    QStringView s = trimmed(cell);
    if (s.isEmpty())
        return false;
    if (s.startsWith(u':')) {
        s = s.mid(1);
        if (s.isEmpty())
            return false;
    }
    if (s.endsWith(u':')) {
        s.chop(1);
        if (s.isEmpty())
            return false;
    }
    for (QChar c : s)
        if (c != u'-')
            return false;
    return true;
}

// A line without pipes counts as a single cell, so "---" passes; the pipe that makes a table is
// required of the header line by parseInto.
bool MarkdownParser::isTableSeparator(QStringView line) {
    const QStringView t = trimmed(line);
    if (!t.contains(u'-'))
        return false;
    QStringList unescaped;
    const auto& cells = cellViews(t, unescaped);
    if (cells.empty())
        return false;
    for (const auto& cell : cells)
        if (!isSeparatorCell(cell))
            return false;
    return true;
}

// The caller has already checked that line i + 1 exists and is a separator.
MarkdownTable MarkdownParser::parseTable(const Lines& lines, qsizetype i, qsizetype* next) {
    MarkdownTable table;
    QStringList unescaped;
    for (const auto& cell : cellViews(trimmed(lines[size_t(i)]), unescaped))
        table.headers << trimmed(cell).toString();
    for (const auto& raw : cellViews(trimmed(lines[size_t(i) + 1]), unescaped)) {
        const QStringView cell = trimmed(raw);
        // "--:" is trailing and ":-:" center; ":--" and "---" are both leading.
        if (cell.endsWith(u':'))
            table.columns.push_back(cell.startsWith(u':') ? MarkdownTable::Column::center
                                                          : MarkdownTable::Column::trailing);
        else
            table.columns.push_back(MarkdownTable::Column::leading);
    }
    // The header sets the width, and rows are cut or padded to it. Under two headers, "a|b|c"
    // keeps "a" and "b", and "a|" becomes "a" and an empty cell.
    const qsizetype width = table.headers.size();
    qsizetype k = i + 2;
    for (; k < qsizetype(lines.size()); ++k) {
        const QStringView t = trimmed(lines[size_t(k)]);
        if (t.isEmpty() || !t.contains(u'|'))
            break;
        QStringList row;
        row.reserve(width);
        for (const auto& cell : cellViews(t, unescaped)) {
            if (row.size() == width)
                break;
            row << trimmed(cell).toString();
        }
        while (row.size() < width)
            row << QString();
        table.rows.push_back(std::move(row));
    }
    // A separator with another number of cells loses all its alignments, so that `columns` matches
    // the headers in length.
    if (qsizetype(table.columns.size()) != width)
        table.columns.assign(size_t(width), MarkdownTable::Column::leading);
    *next = k;
    return table;
}

// A tab counts as four columns wherever it stands, so a space and a tab make 5. listItem counts
// the same way; the two must agree for items and their continuation lines to be measured alike.
int MarkdownParser::indentWidth(QStringView line) {
    int width = 0;
    for (QChar c : line) {
        if (c == u' ')
            width += 1;
        else if (c == u'\t')
            width += 4;
        else
            break;
    }
    return width;
}

// Needs the untrimmed line. For "  3. a" the indent is 2, the number 3 and contentStart 5, the
// index of "a".
std::optional<MarkdownParser::ListMarker> MarkdownParser::listItem(QStringView line) {
    qsizetype p = 0;
    int indent = 0;
    while (p < line.size() && (line[p] == u' ' || line[p] == u'\t')) {
        indent += line[p] == u' ' ? 1 : 4;
        ++p;
    }
    if (p == line.size())
        return std::nullopt;
    const QChar c = line[p];
    if (c == u'-' || c == u'*' || c == u'+') {
        // The marker must be followed by a plain space, so "-5", "**bold**" and a lone "-" are no
        // items.
        if (p + 1 < line.size() && line[p + 1] == u' ')
            return ListMarker{indent, false, 0, p + 2};
        return std::nullopt;
    }
    qsizetype e = p;
    while (e < line.size() && line[e].isNumber())
        ++e;
    if (e == p || e >= line.size())
        return std::nullopt;
    const QStringView digits = line.mid(p, e - p);
    // isNumber() also accepts digits and number signs of other scripts; one of these in the run
    // rejects the whole line.
    for (QChar d : digits)
        if (d < u'0' || d > u'9')
            return std::nullopt;
    bool ok = false;
    const qint64 number = digits.toLongLong(&ok);
    // A number too large for qint64 makes the line ordinary text.
    if (!ok)
        return std::nullopt;
    if (line[e] != u'.' && line[e] != u')')
        return std::nullopt;
    if (e + 1 >= line.size() || line[e + 1] != u' ')
        return std::nullopt;
    return ListMarker{indent, true, number, e + 2};
}

QString MarkdownParser::collectFencedCode(const Lines& lines, qsizetype start, QChar fence, qsizetype length,
                                          qsizetype* next) {
    // The first loop finds the closing fence and adds up the size, so that the second can append
    // without growing the string.
    qsizetype end = start;
    qsizetype size = 0;
    *next = qsizetype(lines.size());
    for (; end < qsizetype(lines.size()); ++end) {
        const QStringView t = trimmed(lines[size_t(end)]);
        const qsizetype run = runOf(t, fence);
        // A closing fence has the opening character, at least the opening length and nothing after
        // it, so "```" inside a block opened with four backticks stays code. If none is found,
        // `next` keeps the end of the text and the rest is all code.
        if (run >= length && isBlank(t.mid(run))) {
            *next = end + 1;
            break;
        }
        size += lines[size_t(end)].size() + 1;
    }
    QString code;
    code.reserve(size);
    for (qsizetype k = start; k < end; ++k) {
        if (k > start)
            code += u'\n';
        // The line is added untrimmed, which keeps the code's indentation.
        code += lines[size_t(k)];
    }
    return code;
}

MarkdownParser::Lines MarkdownParser::collectQuote(const Lines& lines, qsizetype start, qsizetype* next) {
    // Only a blank line or the end of the text closes a quote. A bare ">" yields an empty line
    // inside it, which separates blocks without ending the quote.
    Lines quoted;
    for (qsizetype k = start; k < qsizetype(lines.size()); ++k) {
        const QStringView t = trimmed(lines[k]);
        if (t.startsWith(u'>')) {
            QStringView rest = t.mid(1);
            // One space at most is removed, so deeper indentation survives for nested lists and
            // code.
            if (rest.startsWith(u' '))
                rest = rest.mid(1);
            quoted.push_back(rest);
        } else if (t.isEmpty()) {
            *next = k;
            return quoted;
        } else {
            // A line without ">" still belongs to the quote, trimmed.
            quoted.push_back(t);
        }
    }
    *next = qsizetype(lines.size());
    return quoted;
}

std::vector<MarkdownListItem> MarkdownParser::collectList(const Lines& lines, qsizetype start,
                                                          qsizetype* next) {
    std::vector<MarkdownListItem> items;
    items.reserve(4);
    qint64 counter = 0;
    for (qsizetype k = start; k < qsizetype(lines.size()); ++k) {
        const QStringView line = lines[k];
        if (const auto marker = listItem(line)) {
            MarkdownListItem item;
            item.id = counter++;
            // Two columns make a level, rounded down and capped at 4: an indent of 3 gives level
            // 1, and 10 or more gives 4. The level comes from the indent alone, not from the items
            // before.
            item.level = marker->indentWidth < 10 ? marker->indentWidth / 2 : 4;
            item.ordered = marker->ordered;
            item.number = marker->number;
            item.text = trimmed(line.mid(marker->contentStart)).toString();
            items.push_back(std::move(item));
        } else if (isBlank(line)) {
            // A single blank line between items keeps the list together; a blank line followed by
            // anything else ends it.
            if (k + 1 < qsizetype(lines.size()) && listItem(lines[k + 1]))
                continue;
            *next = k;
            return items;
        } else if (!items.empty() && indentWidth(line) >= 2) {
            // A line indented by two columns or more continues the last item, joined by one space;
            // one with less indentation ends the list and is left for parseInto.
            QString& text = items.back().text;
            text += u' ';
            text += trimmed(line);
        } else {
            *next = k;
            return items;
        }
    }
    *next = qsizetype(lines.size());
    return items;
}

QString MarkdownParser::collectParagraph(const Lines& lines, qsizetype start, qsizetype* next) {
    const QStringView first = trimmed(lines[size_t(start)]);
    qsizetype size = first.size();
    qsizetype k = start + 1;
    for (; k < qsizetype(lines.size()); ++k) {
        const QStringView line = lines[size_t(k)];
        const QStringView t = trimmed(line);
        // The stops are tested on the lines after the first, so the paragraph takes at least one
        // line. listItem and opensBlock get the line untrimmed.
        if (t.isEmpty() || openingFence(t) || headingLevel(t) || isThematicBreak(t) || t.startsWith(u'>') ||
            listItem(line) || (mayOpenDisplayMath(t) && DisplayMath::opensBlock(line)))
            break;
        // The 1 is for the joining space, which makes the reserved size exact.
        size += 1 + t.size();
    }
    *next = k;
    QString text;
    text.reserve(size);
    text += first;
    for (qsizetype taken = start + 1; taken < k; ++taken) {
        // Line breaks inside a paragraph become single spaces: "a" above "  b" gives "a b".
        text += u' ';
        text += trimmed(lines[size_t(taken)]);
    }
    return text;
}

} // namespace quorlai
