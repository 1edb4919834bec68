/*
 * Compares two texts line by line, groups the changes into hunks with context, prints them as a
 * unified diff and builds a new text from chosen hunks. Lines are first turned into integers,
 * equal lines at both ends are skipped, and a longest common subsequence over the rest yields the
 * edit script. The resulting flat list of lines is cut into windows around the changes. Texts over
 * the line limit skip all this and become one hunk that replaces everything. Line numbers in hunks
 * count from 1, while indexes into the line lists count from 0.
 */
#include "agent/history/DiffEngine.h"

#include <QHash>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace quorlai {
namespace {

// Gives each distinct line (in NFC) a number so the table compares integers, not strings. A last
// line without its line break gets a number of its own.
class LineIds {
public:
    // Numbers are handed out from 0 in order of first appearance. Both texts must go through the
    // same object, or equal lines would get unrelated numbers.
    std::vector<int> idsOf(const DiffEngine::TextLines& text) {
        std::vector<int> ids;
        ids.reserve(size_t(text.lines.size()));
        for (qsizetype k = 0; k < text.lines.size(); ++k) {
            QString key = text.lines[k].normalized(QString::NormalizationForm_C);
            if (text.lacksNewline(k))
                key += QLatin1Char('\n'); // never part of a line's text

            auto it = m_ids.constFind(key);
            if (it == m_ids.cend())
                it = m_ids.insert(key, int(m_ids.size()));
            ids.push_back(*it);
        }
        return ids;
    }

private:
    QHash<QString, int> m_ids;
};

struct ScriptEntry {
    DiffLine::Kind kind;
    int oldIndex; // -1 for an addition
    int newIndex; // -1 for a removal
};

// Longest common subsequence of old[o0, o0+n) and new[n0, n0+m). The table holds 16-bit cells:
// a common length never exceeds maxLinesForLCS.
std::vector<ScriptEntry> editScript(const std::vector<int>& oldIds, int o0, int n,
                                    const std::vector<int>& newIds, int n0, int m) {
    std::vector<ScriptEntry> script;
    // With one side empty there is nothing to match, so at most one of these loops runs and no
    // table is needed.
    if (n == 0 || m == 0) {
        for (int j = 0; j < m; ++j)
            script.push_back({DiffLine::Kind::addition, -1, n0 + j});
        for (int i = 0; i < n; ++i)
            script.push_back({DiffLine::Kind::removal, o0 + i, -1});
        return script;
    }
    const size_t width = size_t(m) + 1;
    std::vector<std::uint16_t> table((size_t(n) + 1) * width, 0);
    // Cell (i, j) holds the common length of the old lines from i on and the new lines from j on.
    // The extra last row and column stay 0 and stand for an exhausted side.
    auto at = [&](int i, int j) -> std::uint16_t& { return table[size_t(i) * width + size_t(j)]; };
    // Filled from the end backwards, since each cell needs its neighbours below and to the right.
    for (int i = n - 1; i >= 0; --i) {
        const int oldId = oldIds[size_t(o0 + i)];
        for (int j = m - 1; j >= 0; --j) {
            if (oldId == newIds[size_t(n0 + j)])
                at(i, j) = std::uint16_t(at(i + 1, j + 1) + 1);
            else
                at(i, j) = std::max(at(i + 1, j), at(i, j + 1));
        }
    }
    // Walks forward from the start, following the larger remaining length; on a tie the removal
    // comes first, so replaced lines show old before new. Old ids 0,1 against new ids 1,2: cell
    // (1,0) is 1 and (0,1) is 0, so 0 is removed, 1 is kept and 2 is added.
    int i = 0;
    int j = 0;
    while (i < n && j < m) {
        if (oldIds[size_t(o0 + i)] == newIds[size_t(n0 + j)]) {
            script.push_back({DiffLine::Kind::context, o0 + i, n0 + j});
            ++i;
            ++j;
        } else if (at(i + 1, j) < at(i, j + 1)) {
            script.push_back({DiffLine::Kind::addition, -1, n0 + j});
            ++j;
        } else {
            script.push_back({DiffLine::Kind::removal, o0 + i, -1});
            ++i;
        }
    }
    for (; i < n; ++i)
        script.push_back({DiffLine::Kind::removal, o0 + i, -1});
    for (; j < m; ++j)
        script.push_back({DiffLine::Kind::addition, -1, n0 + j});
    return script;
}

} // namespace

QString DiffHunk::header() const {
    return QStringLiteral("@@ -%1,%2 +%3,%4 @@").arg(oldStart).arg(oldCount).arg(newStart).arg(newCount);
}

int DiffHunk::addedLineCount() const {
    return int(std::count_if(lines.cbegin(), lines.cend(),
                             [](const DiffLine& line) { return line.kind == DiffLine::Kind::addition; }));
}

int DiffHunk::removedLineCount() const {
    return int(std::count_if(lines.cbegin(), lines.cend(),
                             [](const DiffLine& line) { return line.kind == DiffLine::Kind::removal; }));
}

// Keeps the empty piece after a final line break, unlike textLines(): "a\n" gives "a" and "".
QStringList DiffEngine::splitLines(const QString& text) {
    return text.split(QLatin1Char('\n'));
}

// "a\nb\n" and "a\nb" both give the lines a and b; only the flag tells them apart. Empty text has
// no lines at all, whereas "\n" has one empty line.
DiffEngine::TextLines DiffEngine::textLines(const QString& text) {
    TextLines result;
    if (text.isEmpty())
        return result;
    result.lines = text.split(QLatin1Char('\n'));
    if (text.endsWith(QLatin1Char('\n')))
        result.lines.removeLast();
    else
        result.lastLacksNewline = true;
    return result;
}

QList<DiffHunk> DiffEngine::hunks(const QString& oldText, const QString& newText) {
    const TextLines oldLines = textLines(oldText);
    const TextLines newLines = textLines(newText);
    // The table grows with the product of both line counts, and its cells are 16 bits wide, so the
    // limit guards memory as well as the range of the counts. The flags are compared too, so a
    // change in only the final line break still yields a hunk.
    if (oldLines.lines.size() > maxLinesForLCS || newLines.lines.size() > maxLinesForLCS) {
        if (oldLines.lines == newLines.lines && oldLines.lastLacksNewline == newLines.lastLacksNewline)
            return {};
        return {wholeFileHunk(oldLines, newLines)};
    }
    return buildHunks(diffLines(oldLines, newLines));
}

QList<DiffLine> DiffEngine::diffLines(const TextLines& oldText, const TextLines& newText) {
    LineIds interning;
    const std::vector<int> oldIds = interning.idsOf(oldText);
    const std::vector<int> newIds = interning.idsOf(newText);
    const QStringList& oldLines = oldText.lines;
    const QStringList& newLines = newText.lines;
    const int n = int(oldLines.size());
    const int m = int(newLines.size());
    int prefix = 0;
    while (prefix < n && prefix < m && oldIds[size_t(prefix)] == newIds[size_t(prefix)])
        ++prefix;
    // Stops where the prefix ends, so no line is counted twice. Old "a" against new "a", "a" has a
    // prefix of 1 and a suffix of 0, and the second "a" is an addition.
    int suffix = 0;
    while (suffix < n - prefix && suffix < m - prefix &&
           oldIds[size_t(n - 1 - suffix)] == newIds[size_t(m - 1 - suffix)])
        ++suffix;

    QList<DiffLine> lines;
    if (prefix == n && prefix == m)
        return lines; // equal texts
    // The exact upper bound: shared lines at both ends count once, and the middle has at most one
    // entry per old and new line.
    lines.reserve(n + m - prefix - suffix);
    for (int k = 0; k < prefix; ++k)
        lines.append({k, DiffLine::Kind::context, oldLines[k], k + 1, k + 1, oldText.lacksNewline(k)});
    const auto script = editScript(oldIds, prefix, n - prefix - suffix, newIds, prefix, m - prefix - suffix);
    // Ids run on through prefix, script and suffix, so each line's id equals its position in the
    // list.
    int id = prefix;
    for (const ScriptEntry& step : script) {
        switch (step.kind) {
        case DiffLine::Kind::context:
            // Context takes the old text's wording. Lines equal only after NFC normalization may
            // differ in their characters, and the old ones are shown and kept.
            lines.append({id, step.kind, oldLines[step.oldIndex], step.oldIndex + 1, step.newIndex + 1,
                          oldText.lacksNewline(step.oldIndex)});
            break;
        case DiffLine::Kind::addition:
            lines.append({id, step.kind, newLines[step.newIndex], std::nullopt, step.newIndex + 1,
                          newText.lacksNewline(step.newIndex)});
            break;
        case DiffLine::Kind::removal:
            lines.append({id, step.kind, oldLines[step.oldIndex], step.oldIndex + 1, std::nullopt,
                          oldText.lacksNewline(step.oldIndex)});
            break;
        }
        ++id;
    }
    for (int k = 0; k < suffix; ++k) {
        const int oldIndex = n - suffix + k;
        lines.append({id + k, DiffLine::Kind::context, oldLines[oldIndex], oldIndex + 1, m - suffix + k + 1,
                      oldText.lacksNewline(oldIndex)});
    }
    return lines;
}

// Expects the full list from diffLines(), context included; a list without changes gives no hunks.
QList<DiffHunk> DiffEngine::buildHunks(const QList<DiffLine>& lines) {
    const int count = int(lines.size());
    QList<std::pair<int, int>> windows;
    for (int x = 0; x < count; ++x) {
        if (lines[x].kind == DiffLine::Kind::context)
            continue;
        const int first = std::max(x - contextLines, 0);
        const int last = std::min(x + contextLines, count - 1);
        // Windows that overlap or touch are joined, so no line lands in two hunks. With three
        // context lines, changes at 5 and 12 give 2 to 8 and 9 to 15, which become 2 to 15.
        if (!windows.isEmpty() && windows.last().second + 1 >= first)
            windows.last().second = std::max(windows.last().second, last);
        else
            windows.append({first, last});
    }
    QList<DiffHunk> result;
    for (int k = 0; k < windows.size(); ++k)
        result.append(makeHunk(k, windows[k].first, windows[k].second, lines));
    return result;
}

DiffHunk DiffEngine::makeHunk(int id, int first, int last, const QList<DiffLine>& lines) {
    DiffHunk hunk;
    hunk.id = id;
    hunk.lines = lines.mid(first, last - first + 1);
    // The first line that has a number on a side sets that side's start; additions have no old
    // number and removals no new one.
    for (const DiffLine& line : std::as_const(hunk.lines)) {
        if (line.oldLine) {
            if (hunk.oldCount++ == 0)
                hunk.oldStart = *line.oldLine;
        }
        if (line.newLine) {
            if (hunk.newCount++ == 0)
                hunk.newStart = *line.newLine;
        }
    }
    return hunk;
}

DiffHunk DiffEngine::wholeFileHunk(const TextLines& oldLines, const TextLines& newLines) {
    DiffHunk hunk;
    const int n = int(oldLines.lines.size());
    const int m = int(newLines.lines.size());
    hunk.lines.reserve(n + m);
    for (int k = 0; k < n; ++k)
        hunk.lines.append(
            {k, DiffLine::Kind::removal, oldLines.lines[k], k + 1, std::nullopt, oldLines.lacksNewline(k)});
    // Ids continue after the removals, so they stay unique within the hunk.
    for (int k = 0; k < m; ++k)
        hunk.lines.append({n + k, DiffLine::Kind::addition, newLines.lines[k], std::nullopt, k + 1,
                           newLines.lacksNewline(k)});
    // An empty side starts at 0: an empty old text and two new lines give "@@ -0,0 +1,2 @@".
    hunk.oldStart = n > 0 ? 1 : 0;
    hunk.oldCount = n;
    hunk.newStart = m > 0 ? 1 : 0;
    hunk.newCount = m;
    return hunk;
}

QString DiffEngine::unifiedDiff(const QString& path, const QString& oldText, const QString& newText) {
    const QList<DiffHunk> list = hunks(oldText, newText);
    if (list.isEmpty())
        return {};
    QString out = QStringLiteral("--- a/") + path + QStringLiteral("\n+++ b/") + path + QLatin1Char('\n');
    for (const DiffHunk& hunk : list) {
        out += hunk.header() + QLatin1Char('\n');
        for (const DiffLine& line : hunk.lines) {
            const QChar prefix = line.kind == DiffLine::Kind::context    ? QLatin1Char(' ')
                                 : line.kind == DiffLine::Kind::addition ? QLatin1Char('+')
                                                                         : QLatin1Char('-');
            out += prefix + line.text + QLatin1Char('\n');
            if (line.missingNewline)
                out += QStringLiteral("\\ No newline at end of file\n");
        }
    }
    return out;
}

// Hunks left out keep their old lines, which allows applying only a selection. Hunk text is not
// compared with oldText, so the hunks must have been made from this same text.
QString DiffEngine::apply(QList<DiffHunk> hunks, const QString& oldText) {
    if (hunks.isEmpty())
        return oldText;
    const TextLines old = textLines(oldText);
    const QStringList& oldLines = old.lines;
    // The cursor only moves forward, so hunks must come in order of their old start. The list is
    // passed by value, and sorting leaves the caller's order alone.
    std::stable_sort(hunks.begin(), hunks.end(),
                     [](const DiffHunk& a, const DiffHunk& b) { return a.oldStart < b.oldStart; });
    QStringList out;
    bool lastLacksNewline = false;
    auto append = [&](const QString& text, bool lacksNewline) {
        out.append(text);
        lastLacksNewline = lacksNewline;
    };
    int cursor = 1;
    const int lastOld = int(oldLines.size());
    for (const DiffHunk& hunk : std::as_const(hunks)) {
        // A hunk for an empty old text may start at 0, while the cursor counts from 1.
        const int start = std::max(hunk.oldStart, 1);
        for (; cursor < start && cursor <= lastOld; ++cursor)
            append(oldLines[cursor - 1], old.lacksNewline(cursor - 1));
        int oldSpan = 0;
        for (const DiffLine& line : hunk.lines) {
            if (line.kind != DiffLine::Kind::removal)
                append(line.text, line.missingNewline);
            if (line.kind != DiffLine::Kind::addition)
                ++oldSpan;
        }
        cursor = std::max(cursor, start + oldSpan);
    }
    for (; cursor <= lastOld; ++cursor)
        append(oldLines[cursor - 1], old.lacksNewline(cursor - 1));
    // Only the text's very last line can go without its line break.
    QString result;
    // Every line gets a break and the last one is taken off again if the final appended line
    // lacked it, whether that line came from the old text or from a hunk.
    for (const QString& line : std::as_const(out))
        result += line + QLatin1Char('\n');
    if (lastLacksNewline && !result.isEmpty())
        result.chop(1);
    return result;
}

} // namespace quorlai
