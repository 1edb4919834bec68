#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace quorlai {

struct DiffLine {
    enum class Kind { context, addition, removal };

    int id = 0;
    Kind kind = Kind::context;
    // The line without its LF; a line that ended in CR LF keeps its CR here so that nothing is lost.
    QString text;
    std::optional<int> oldLine;
    std::optional<int> newLine;
    // The last line of a text that does not end with a line break.
    bool missingNewline = false;

    bool operator==(const DiffLine&) const = default;
};

struct DiffHunk {
    int id = 0;
    int oldStart = 0;
    int oldCount = 0;
    int newStart = 0;
    int newCount = 0;
    QList<DiffLine> lines;

    QString header() const;
    int addedLineCount() const;
    int removedLineCount() const;
    bool operator==(const DiffHunk&) const = default;
};

// Line diffs: hunks between two texts, unified-diff text, and applying a chosen subset of hunks.
// Lines end at every LF (so CR LF files diff line by line); lines equal under canonical equivalence
// count as unchanged. A text ending with a line break has no empty line after it, and a last line
// without one differs from the same line with one, as in diff and git. Pure functions, safe from
// any thread.
//
// The comparison finds a longest common subsequence of lines in time and memory that grow with the
// size of the texts and the number of changes, never with their product, so large files get small
// hunks. Where several equally short diffs exist, an unchanged line is kept as early as possible and
// otherwise a removal comes before an addition.
class DiffEngine {
public:
    // The lines of a text as the diff sees them.
    struct TextLines {
        QStringList lines;
        bool lastLacksNewline = false;

        bool lacksNewline(qsizetype index) const { return lastLacksNewline && index == lines.size() - 1; }
    };

    static constexpr int contextLines = 3;

    // Every piece between LFs, the empty one after a final LF included (what the read tools number).
    static QStringList splitLines(const QString& text);
    static TextLines textLines(const QString& text);
    static QList<DiffHunk> hunks(const QString& oldText, const QString& newText);
    static QString unifiedDiff(const QString& path, const QString& oldText, const QString& newText);
    static QString apply(QList<DiffHunk> hunks, const QString& oldText);
};

} // namespace quorlai
