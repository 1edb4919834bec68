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
// count as unchanged. Pure functions, safe from any thread.
class DiffEngine {
public:
    static constexpr int contextLines = 3;
    // Larger texts are not compared line by line (the table grows with the product of the sides).
    static constexpr int maxLinesForLCS = 5000;

    static QStringList splitLines(const QString& text);
    static QList<DiffHunk> hunks(const QString& oldText, const QString& newText);
    static QString unifiedDiff(const QString& path, const QString& oldText, const QString& newText);
    static QString apply(QList<DiffHunk> hunks, const QString& oldText);

private:
    static QList<DiffLine> diffLines(const QStringList& oldLines, const QStringList& newLines);
    static QList<DiffHunk> buildHunks(const QList<DiffLine>& lines);
    static DiffHunk makeHunk(int id, int first, int last, const QList<DiffLine>& lines);
    static DiffHunk wholeFileHunk(const QStringList& oldLines, const QStringList& newLines);
};

} // namespace quorlai
