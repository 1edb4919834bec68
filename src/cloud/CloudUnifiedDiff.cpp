/*
 * Turns a unified diff into one row per line, each with a kind and, inside a hunk, its line
 * numbers. A hunk header sets the next numbers and how many lines each side still has; the lines
 * after it use these up. While lines are left, the first character decides the kind. Outside a
 * hunk, known header prefixes are tried first.
 */
#include "cloud/CloudUnifiedDiff.h"

#include "base/NumberText.h"

#include <array>
#include <limits>

namespace quorlai {
namespace {

// The count defaults to 1 because the format leaves it out for a single line, as in "@@ -3 +3 @@".
struct Range {
    qint64 start = 0;
    qint64 count = 1;
};

struct HunkHeader {
    Range old;
    Range fresh;
};

// "12,5" gives start 12 and count 5, and "12" gives count 1. A second comma or an unreadable
// number rejects the range.
std::optional<Range> readRange(QStringView piece) {
    const auto parts = piece.split(u',');
    if (parts.size() > 2 || parts[0].isEmpty())
        return std::nullopt;
    Range range;
    const auto start = number::parseInt64(parts[0]);
    if (!start)
        return std::nullopt;
    range.start = *start;
    if (parts.size() == 2) {
        const auto count = number::parseInt64(parts[1]);
        if (!count)
            return std::nullopt;
        range.count = *count;
    }
    return range;
}

// From "@@ -10,2 +12,3 @@ void f()" it takes the text between "@@ -" and the next " @@", splits it
// into "10,2" and "+12,3", and ignores the rest. If either range fails, the line is not a header.
std::optional<HunkHeader> readHunkHeader(QStringView line) {
    if (!line.startsWith(u"@@ -"))
        return std::nullopt;
    const QStringView rest = line.mid(4);
    const qsizetype end = rest.indexOf(u" @@");
    if (end < 0)
        return std::nullopt;
    const auto pieces = rest.left(end).split(u' ', Qt::SkipEmptyParts);
    if (pieces.size() != 2 || !pieces[1].startsWith(u'+'))
        return std::nullopt;
    const auto old = readRange(pieces[0]);
    const auto fresh = readRange(pieces[1].mid(1));
    if (!old || !fresh)
        return std::nullopt;
    return HunkHeader{*old, *fresh};
}

constexpr std::array fileHeaderPrefixes{
    u"diff --git ",   u"index ",     u"--- ",           u"+++ ",          u"new file mode",
    u"deleted file mode", u"old mode", u"new mode",     u"similarity index", u"dissimilarity index",
    u"rename from",   u"rename to",  u"copy from",      u"copy to",       u"Binary files",
};

// For lines outside a hunk. File headers are tested before the single markers, or "--- a/x" would
// be a deletion and "+++ b/x" an addition.
CloudDiffLineKind kindByPrefix(QStringView line) {
    for (const char16_t* prefix : fileHeaderPrefixes)
        if (line.startsWith(QStringView(prefix)))
            return CloudDiffLineKind::fileHeader;
    if (line.startsWith(u"@@"))
        return CloudDiffLineKind::hunkHeader;
    if (line.startsWith(u'\\'))
        return CloudDiffLineKind::noNewline;
    if (line.startsWith(u'+'))
        return CloudDiffLineKind::addition;
    if (line.startsWith(u'-'))
        return CloudDiffLineKind::deletion;
    return CloudDiffLineKind::context;
}

// Counting saturates at the ends of the 64-bit range instead of overflowing.
qint64 step(qint64 value, int delta) {
    if (delta > 0 && value == std::numeric_limits<qint64>::max())
        return value;
    if (delta < 0 && value == std::numeric_limits<qint64>::min())
        return value;
    return value + delta;
}

} // namespace

std::vector<CloudDiffLine> parseCloudUnifiedDiff(const QString& patch) {
    if (patch.isEmpty())
        return {};
    QString text = patch;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines = text.split(u'\n');
    // A final line break leaves one empty piece after the split, which is not a line of the patch.
    // Only that one is removed, so blank lines before it keep their rows.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();

    std::vector<CloudDiffLine> rows;
    rows.reserve(lines.size());
    qint64 nextOld = 0, nextNew = 0, oldLeft = 0, newLeft = 0;
    bool inHunk = false;
    for (const QString& line : lines) {
        CloudDiffLine row{qint64(rows.size()), CloudDiffLineKind::context, line, std::nullopt, std::nullopt};
        // Tested even while lines are left, so a new header restarts the numbering when the hunk
        // before it was shorter than announced.
        if (auto header = readHunkHeader(line)) {
            row.kind = CloudDiffLineKind::hunkHeader;
            nextOld = header->old.start;
            nextNew = header->fresh.start;
            oldLeft = header->old.count;
            newLeft = header->fresh.count;
            inHunk = true;
        } else if (line.startsWith(u'\\')) {
            // Uses up no count and gets no number. It may follow the last line of a hunk, when
            // both counts are already zero.
            row.kind = CloudDiffLineKind::noNewline;
        } else if (inHunk && (oldLeft > 0 || newLeft > 0)) {
            // Inside a hunk the counts outrank the header prefixes: a removed line "-- x" appears
            // as "--- x" and is still a deletion.
            if (line.startsWith(u'+')) {
                row.kind = CloudDiffLineKind::addition;
                row.newLine = nextNew;
                nextNew = step(nextNew, 1);
                newLeft = step(newLeft, -1);
            } else if (line.startsWith(u'-')) {
                row.kind = CloudDiffLineKind::deletion;
                row.oldLine = nextOld;
                nextOld = step(nextOld, 1);
                oldLeft = step(oldLeft, -1);
            } else {
                // Any other line, even an empty one, is context and counts on both sides. After
                // "@@ -10,2 +12,3 @@", context, addition and context are numbered 10/12, new 13
                // and 11/14, which brings both counts to zero.
                row.oldLine = nextOld;
                row.newLine = nextNew;
                nextOld = step(nextOld, 1);
                nextNew = step(nextNew, 1);
                oldLeft = step(oldLeft, -1);
                newLeft = step(newLeft, -1);
            }
            // One side can drop below zero when the lines do not match the header, so the test is
            // for more than zero.
            inHunk = oldLeft > 0 || newLeft > 0;
        } else {
            row.kind = kindByPrefix(line);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace quorlai
