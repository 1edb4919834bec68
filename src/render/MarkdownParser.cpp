#include "render/MarkdownParser.h"

#include "render/MarkdownText.h"
#include "render/MathSegment.h"

namespace quorlai {

using namespace markdowntext;

std::vector<MarkdownNode> MarkdownParser::parse(const QString& text) {
    // CR LF and lone CR end lines as LF does.
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalized.replace(u'\r', u'\n');
    const auto blocks = parseBlocks(normalized.split(u'\n'));
    std::vector<MarkdownNode> nodes;
    nodes.reserve(blocks.size());
    qint64 id = 0;
    for (const auto& block : blocks)
        nodes.push_back({id++, block});
    return nodes;
}

std::vector<MarkdownBlock> MarkdownParser::parseBlocks(const QStringList& lines) {
    std::vector<MarkdownBlock> blocks;
    qsizetype i = 0;
    const qsizetype n = lines.size();
    while (i < n) {
        const QString t = trimHorizontal(lines[i]);
        if (t.isEmpty()) {
            ++i;
            continue;
        }
        if (const auto fence = openingFence(t)) {
            const QString code = collectFencedCode(lines, i + 1, fence->character, fence->length, &i);
            blocks.push_back(MarkdownBlock::codeBlock(fence->language, code));
        } else if (const auto math = DisplayMath::parse(lines, i)) {
            blocks.push_back(MarkdownBlock::math(math->first.latex, math->first.source));
            i = math->second;
        } else if (const auto level = headingLevel(t)) {
            blocks.push_back(MarkdownBlock::heading(*level, headingText(t, *level)));
            ++i;
        } else if (isThematicBreak(t)) {
            blocks.push_back(MarkdownBlock::thematicBreak());
            ++i;
        } else if (t.startsWith(u'>')) {
            const QStringList quoted = collectQuote(lines, i, &i);
            blocks.push_back(MarkdownBlock::quote(parseBlocks(quoted)));
        } else if (t.contains(u'|') && i + 1 < n && isTableSeparator(lines[i + 1])) {
            blocks.push_back(MarkdownBlock::makeTable(parseTable(lines, i, &i)));
        } else if (listItem(lines[i])) {
            blocks.push_back(MarkdownBlock::list(collectList(lines, i, &i)));
        } else {
            blocks.push_back(MarkdownBlock::paragraph(collectParagraph(lines, i, &i)));
        }
    }
    return blocks;
}

std::optional<MarkdownParser::Fence> MarkdownParser::openingFence(const QString& t) {
    auto runOf = [&](QChar c) {
        qsizetype k = 0;
        while (k < t.size() && t[k] == c)
            ++k;
        return k;
    };
    QChar character = u'`';
    qsizetype run = runOf(character);
    if (run < 3) {
        character = u'~';
        run = runOf(character);
        if (run < 3)
            return std::nullopt;
    }
    const QString info = trimHorizontal(QStringView(t).mid(run));
    std::optional<QString> language;
    const QStringList words = info.split(u' ', Qt::SkipEmptyParts);
    if (!words.isEmpty())
        language = words.first();
    return Fence{character, run, language};
}

std::optional<int> MarkdownParser::headingLevel(const QString& t) {
    int n = 0;
    while (n < t.size() && t[n] == u'#')
        ++n;
    if (n < 1 || n > 6)
        return std::nullopt;
    if (n < t.size() && t[n] != u' ' && t[n] != u'\t')
        return std::nullopt;
    return n;
}

// A closing run of "#" is dropped only when white space stands before it (or it is all that is left),
// so "# Learn C#" keeps its "#".
QString MarkdownParser::headingText(const QString& t, int level) {
    QString text = trimHorizontal(QStringView(t).mid(level));
    qsizetype k = text.size();
    while (k > 0 && text[k - 1] == u'#')
        --k;
    if (k < text.size() && (k == 0 || isHorizontalSpace(text[k - 1])))
        text = trimHorizontal(QStringView(text).left(k));
    return text;
}

bool MarkdownParser::isThematicBreak(const QString& t) {
    QString s;
    for (QChar c : t)
        if (!isWhiteSpace(c))
            s += c;
    if (s.size() < 3)
        return false;
    const QChar first = s[0];
    if (first != u'-' && first != u'*' && first != u'_')
        return false;
    for (QChar c : s)
        if (c != first)
            return false;
    return true;
}

QStringList MarkdownParser::splitCells(const QString& line) {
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
    cells << current;
    if (trimHorizontal(cells.first()).isEmpty())
        cells.removeFirst();
    if (!cells.isEmpty() && trimHorizontal(cells.last()).isEmpty())
        cells.removeLast();
    return cells;
}

bool MarkdownParser::isSeparatorCell(const QString& cell) {
    QString s = trimHorizontal(cell);
    if (s.isEmpty())
        return false;
    if (s.startsWith(u':')) {
        s.remove(0, 1);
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

bool MarkdownParser::isTableSeparator(const QString& line) {
    const QString t = trimHorizontal(line);
    if (!t.contains(u'-'))
        return false;
    const QStringList cells = splitCells(t);
    if (cells.isEmpty())
        return false;
    for (const auto& cell : cells)
        if (!isSeparatorCell(cell))
            return false;
    return true;
}

MarkdownTable MarkdownParser::parseTable(const QStringList& lines, qsizetype i, qsizetype* next) {
    MarkdownTable table;
    for (const auto& cell : splitCells(trimHorizontal(lines[i])))
        table.headers << trimHorizontal(cell);
    for (const auto& raw : splitCells(trimHorizontal(lines[i + 1]))) {
        const QString cell = trimHorizontal(raw);
        if (cell.endsWith(u':'))
            table.columns.push_back(cell.startsWith(u':') ? MarkdownTable::Column::center
                                                          : MarkdownTable::Column::trailing);
        else
            table.columns.push_back(MarkdownTable::Column::leading);
    }
    qsizetype k = i + 2;
    for (; k < lines.size(); ++k) {
        const QString t = trimHorizontal(lines[k]);
        if (t.isEmpty() || !t.contains(u'|'))
            break;
        QStringList row;
        for (const auto& cell : splitCells(t))
            row << trimHorizontal(cell);
        while (row.size() < table.headers.size())
            row << QString();
        row = row.mid(0, table.headers.size());
        table.rows.push_back(row);
    }
    if (qsizetype(table.columns.size()) != table.headers.size())
        table.columns.assign(table.headers.size(), MarkdownTable::Column::leading);
    *next = k;
    return table;
}

int MarkdownParser::indentWidth(const QString& line) {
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

std::optional<MarkdownParser::ListMarker> MarkdownParser::listItem(const QString& line) {
    if (line.isEmpty())
        return std::nullopt;
    qsizetype p = 0;
    while (p < line.size() && (line[p] == u' ' || line[p] == u'\t'))
        ++p;
    if (p == line.size())
        return std::nullopt;
    const int indent = indentWidth(line);
    const QChar c = line[p];
    if (c == u'-' || c == u'*' || c == u'+') {
        if (p + 1 < line.size() && line[p + 1] == u' ')
            return ListMarker{indent, false, 0, p + 2};
        return std::nullopt;
    }
    qsizetype e = p;
    while (e < line.size() && line[e].isNumber())
        ++e;
    if (e == p || e >= line.size())
        return std::nullopt;
    bool ok = false;
    qint64 number = 0;
    const QStringView digits = QStringView(line).mid(p, e - p);
    for (QChar d : digits)
        if (d < u'0' || d > u'9')
            return std::nullopt;
    number = digits.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    if (line[e] != u'.' && line[e] != u')')
        return std::nullopt;
    if (e + 1 >= line.size() || line[e + 1] != u' ')
        return std::nullopt;
    return ListMarker{indent, true, number, e + 2};
}

QString MarkdownParser::collectFencedCode(const QStringList& lines, qsizetype start, QChar fence,
                                          qsizetype length, qsizetype* next) {
    QStringList code;
    for (qsizetype k = start; k < lines.size(); ++k) {
        const QString t = trimHorizontal(lines[k]);
        qsizetype run = 0;
        while (run < t.size() && t[run] == fence)
            ++run;
        if (run >= length && isBlank(QStringView(t).mid(run))) {
            *next = k + 1;
            return code.join(u'\n');
        }
        code << lines[k];
    }
    *next = lines.size();
    return code.join(u'\n');
}

QStringList MarkdownParser::collectQuote(const QStringList& lines, qsizetype start, qsizetype* next) {
    QStringList quoted;
    for (qsizetype k = start; k < lines.size(); ++k) {
        const QString t = trimHorizontal(lines[k]);
        if (t.startsWith(u'>')) {
            QString rest = t.mid(1);
            if (rest.startsWith(u' '))
                rest.remove(0, 1);
            quoted << rest;
        } else if (t.isEmpty()) {
            *next = k;
            return quoted;
        } else {
            quoted << t;
        }
    }
    *next = lines.size();
    return quoted;
}

std::vector<MarkdownListItem> MarkdownParser::collectList(const QStringList& lines, qsizetype start,
                                                          qsizetype* next) {
    std::vector<MarkdownListItem> items;
    qint64 counter = 0;
    for (qsizetype k = start; k < lines.size(); ++k) {
        const QString& line = lines[k];
        if (const auto marker = listItem(line)) {
            MarkdownListItem item;
            item.id = counter++;
            item.level = marker->indentWidth < 10 ? marker->indentWidth / 2 : 4;
            item.ordered = marker->ordered;
            item.number = marker->number;
            item.text = trimHorizontal(QStringView(line).mid(marker->contentStart));
            items.push_back(item);
        } else if (isBlank(line)) {
            if (k + 1 < lines.size() && listItem(lines[k + 1]))
                continue;
            *next = k;
            return items;
        } else if (!items.empty() && indentWidth(line) >= 2) {
            items.back().text += u' ' + trimHorizontal(line);
        } else {
            *next = k;
            return items;
        }
    }
    *next = lines.size();
    return items;
}

QString MarkdownParser::collectParagraph(const QStringList& lines, qsizetype start, qsizetype* next) {
    QStringList taken{trimHorizontal(lines[start])};
    qsizetype k = start + 1;
    for (; k < lines.size(); ++k) {
        const QString& line = lines[k];
        const QString t = trimHorizontal(line);
        if (t.isEmpty() || openingFence(t) || headingLevel(t) || isThematicBreak(t) || t.startsWith(u'>') ||
            listItem(line) || DisplayMath::opensBlock(line))
            break;
        taken << t;
    }
    *next = k;
    return taken.join(u' ');
}

} // namespace quorlai
