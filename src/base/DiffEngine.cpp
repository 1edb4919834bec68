/*
 * Compares two texts line by line and turns the changes into hunk objects or unified-diff text,
 * and rebuilds a text from an old one and a chosen set of hunks. hunks() and unifiedDiff() both go
 * through compareTexts(), then group its changes into spans and walk those. The line views made on
 * the way point into the caller's strings, which must outlive them. apply() runs no comparison: it
 * needs only the old text and the hunks' own lines.
 */
#include "base/DiffEngine.h"

#include "base/LineDiff.h"

#include <algorithm>

namespace quorlai {
namespace {

using namespace linediff;

View<char16_t> viewOf(QStringView text) {
    return {reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size())};
}

QStringView qtView(View<char16_t> text) {
    return QStringView(text.data(), qsizetype(text.size()));
}

// The lines of a text as views into it; nothing is copied until a line ends up in a hunk.
Lines<char16_t> lineViews(const QString& text) {
    const QStringView all(text);
    return splitLines(viewOf(all), [all](std::size_t from) {
        const qsizetype at = all.indexOf(u'\n', qsizetype(from));
        return at < 0 ? View<char16_t>::npos : std::size_t(at);
    });
}

// Gives the comparison a key under which canonically equivalent lines match: "e" followed by
// U+0301 and the single U+00E9 both become U+00E9. The key is an owning copy because nfc ends with
// this call.
std::u16string normalizedNfc(View<char16_t> line) {
    const QString nfc = qtView(line).toString().normalized(QString::NormalizationForm_C);
    return std::u16string(viewOf(nfc));
}

struct LineDiff {
    Lines<char16_t> oldLines;
    Lines<char16_t> newLines;
    Changes changes;
};

LineDiff compareTexts(const QString& oldText, const QString& newText) {
    LineDiff diff{lineViews(oldText), lineViews(newText), {}};
    diff.changes = compare(diff.oldLines, diff.newLines, normalizedNfc);
    return diff;
}

QString hunkHeader(int oldStart, int oldCount, int newStart, int newCount) {
    return QStringLiteral("@@ -%1,%2 +%3,%4 @@").arg(oldStart).arg(oldCount).arg(newStart).arg(newCount);
}

} // namespace

QString DiffHunk::header() const {
    return hunkHeader(oldStart, oldCount, newStart, newCount);
}

int DiffHunk::addedLineCount() const {
    return int(std::count_if(lines.cbegin(), lines.cend(),
                             [](const DiffLine& line) { return line.kind == DiffLine::Kind::addition; }));
}

int DiffHunk::removedLineCount() const {
    return int(std::count_if(lines.cbegin(), lines.cend(),
                             [](const DiffLine& line) { return line.kind == DiffLine::Kind::removal; }));
}

QStringList DiffEngine::splitLines(const QString& text) {
    return text.split(QLatin1Char('\n'));
}

// "a\nb\n" splits into "a", "b" and an empty piece, which is dropped; "a\nb" keeps both pieces and
// sets the flag instead. An empty text has no lines at all, where split() would have given one
// empty line.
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

namespace {

DiffLine::Kind kindOf(LineKind kind) {
    return kind == LineKind::addition  ? DiffLine::Kind::addition
           : kind == LineKind::removal ? DiffLine::Kind::removal
                                       : DiffLine::Kind::context;
}

} // namespace

QList<DiffHunk> DiffEngine::hunks(const QString& oldText, const QString& newText) {
    const LineDiff diff = compareTexts(oldText, newText);
    QList<DiffHunk> result;
    if (diff.changes.equal)
        return result;
    const std::vector<HunkSpan> spans = hunkSpans(diff.changes);
    result.reserve(qsizetype(spans.size()));
    for (const HunkSpan& span : spans) {
        DiffHunk hunk;
        hunk.id = int(result.size());
        hunk.oldStart = startOf(span.oldIndex, span.oldCount);
        hunk.oldCount = span.oldCount;
        hunk.newStart = startOf(span.newIndex, span.newCount);
        hunk.newCount = span.newCount;
        hunk.lines.reserve(span.count);
        forEachLine(diff.changes, span, [&](LineKind kind, int i, int j, int position) {
            // Context and removals take their text from the old side, so a context line whose two
            // versions differ only in Unicode form shows the old form.
            const bool old = kind != LineKind::addition;
            const View<char16_t> text = old ? diff.oldLines.lines[size_t(i)] : diff.newLines.lines[size_t(j)];
            // i and j count from 0 and are negative where the line has no place on that side; the
            // stored line numbers count from 1.
            hunk.lines.append({position, kindOf(kind), qtView(text).toString(),
                               i >= 0 ? std::optional<int>(i + 1) : std::nullopt,
                               j >= 0 ? std::optional<int>(j + 1) : std::nullopt,
                               old ? diff.oldLines.lacksNewline(i) : diff.newLines.lacksNewline(j)});
        });
        result.append(std::move(hunk));
    }
    return result;
}

namespace {

// Unified-diff text into one string, sized up front: a diff of large files is large, and growing it
// would copy it again and again.
struct StringSink {
    static constexpr QLatin1StringView noNewline{"\\ No newline at end of file\n"};
    QString out;
    qsizetype size = 0;
    bool measuring = true;

    void hunk(int oldStart, int oldCount, int newStart, int newCount) {
        // A fixed allowance for the header: its signs and line break take 12 characters, which
        // leaves 36 for the four numbers, or nine digits each.
        if (measuring)
            size += 48;
        else
            out += hunkHeader(oldStart, oldCount, newStart, newCount) + QLatin1Char('\n');
    }
    void line(char prefix, View<char16_t> text, bool lacksNewline) {
        if (measuring) {
            // The 2 stands for the prefix and the line break.
            size += qsizetype(text.size()) + 2 + (lacksNewline ? noNewline.size() : 0);
            return;
        }
        out += QLatin1Char(prefix);
        out += qtView(text);
        out += QLatin1Char('\n');
        if (lacksNewline)
            out += noNewline;
    }
};

} // namespace

QString DiffEngine::unifiedDiff(const QString& path, const QString& oldText, const QString& newText) {
    const LineDiff diff = compareTexts(oldText, newText);
    if (diff.changes.equal)
        return {};
    const std::vector<HunkSpan> spans = hunkSpans(diff.changes);
    if (spans.empty())
        return {};
    // The same sink takes two passes over the same spans: the first only adds up sizes, the second
    // writes. Both must see the same hunks, or the reserved room no longer fits the text.
    StringSink sink;
    writeHunks(diff.oldLines, diff.newLines, diff.changes, spans, sink);
    sink.measuring = false;
    // The path appears twice, and the fixed parts of the two file lines take 14 characters, so 16
    // covers them.
    sink.out.reserve(sink.size + 2 * path.size() + 16);
    sink.out += QStringLiteral("--- a/") + path + QStringLiteral("\n+++ b/") + path + QLatin1Char('\n');
    writeHunks(diff.oldLines, diff.newLines, diff.changes, spans, sink);
    return sink.out;
}

QString DiffEngine::apply(QList<DiffHunk> hunks, const QString& oldText) {
    if (hunks.isEmpty())
        return oldText;
    const Lines<char16_t> old = lineViews(oldText);
    // The copying below moves through the old text only forwards, so hunks chosen in another order
    // are sorted first. The list was passed by value, so the caller's order stays.
    std::stable_sort(hunks.begin(), hunks.end(),
                     [](const DiffHunk& a, const DiffHunk& b) { return a.oldStart < b.oldStart; });
    QString result;
    result.reserve(oldText.size());
    bool lastLacksNewline = false;
    // Each line gets a line break, even one marked as lacking it, because another line may still
    // follow. The flag is overwritten each time, so at the end it speaks for the last line
    // written.
    auto append = [&](QStringView text, bool lacksNewline) {
        result += text;
        result += QLatin1Char('\n');
        lastLacksNewline = lacksNewline;
    };
    int cursor = 1;
    const int lastOld = old.size();
    for (const DiffHunk& hunk : std::as_const(hunks)) {
        // A hunk against an empty old text can start at 0, while the cursor counts from 1.
        const int start = std::max(hunk.oldStart, 1);
        for (; cursor < start && cursor <= lastOld; ++cursor)
            append(qtView(old.lines[size_t(cursor - 1)]), old.lacksNewline(cursor - 1));
        int oldSpan = 0;
        for (const DiffLine& line : hunk.lines) {
            if (line.kind != DiffLine::Kind::removal)
                append(line.text, line.missingNewline);
            if (line.kind != DiffLine::Kind::addition)
                ++oldSpan;
        }
        // Never moves back, so an old line already passed is not copied a second time.
        cursor = std::max(cursor, start + oldSpan);
    }
    for (; cursor <= lastOld; ++cursor)
        append(qtView(old.lines[size_t(cursor - 1)]), old.lacksNewline(cursor - 1));
    // Only the text's very last line can go without its line break.
    if (lastLacksNewline && !result.isEmpty())
        result.chop(1);
    return result;
}

} // namespace quorlai
