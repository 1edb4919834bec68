#include "base/DiffEngine.h"

#include "agent/history/HistoryTestSupport.h"
#include "base/LineDiff.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace quorlai;

namespace {

QString lines(int count, const QString& prefix = QStringLiteral("line ")) {
    QStringList list;
    for (int i = 1; i <= count; ++i)
        list.append(prefix + QString::number(i));
    return list.join(QLatin1Char('\n'));
}

// The hunk's lines as "+x", "-x" and " x", to compare whole hunks at a glance.
QStringList render(const DiffHunk& hunk) {
    QStringList out;
    for (const DiffLine& line : hunk.lines) {
        const char* prefix = line.kind == DiffLine::Kind::context    ? " "
                             : line.kind == DiffLine::Kind::addition ? "+"
                                                                     : "-";
        out.append(QString::fromLatin1(prefix) + line.text);
    }
    return out;
}

struct HunkCase {
    const char* name;
    QString oldText;
    QString newText;
    QStringList headers;
    QStringList firstHunk;
};

} // namespace

TEST(DiffEngineTest, HunksForEdgeCases) {
    const QString twenty = lines(20);
    QString sevenApart = twenty;
    sevenApart.replace(QStringLiteral("line 5\n"), QStringLiteral("five\n"))
        .replace(QStringLiteral("line 12\n"), QStringLiteral("twelve\n"));
    QString eightApart = twenty;
    eightApart.replace(QStringLiteral("line 5\n"), QStringLiteral("five\n"))
        .replace(QStringLiteral("line 13\n"), QStringLiteral("thirteen\n"));
    QString firstChanged = twenty;
    firstChanged.replace(0, 6, QStringLiteral("first"));

    const std::vector<HunkCase> cases = {
        {"equal", twenty, twenty, {}, {}},
        // The last line without its line break differs from the same line with one.
        {"final line break added",
         QStringLiteral("a"),
         QStringLiteral("a\n"),
         {QStringLiteral("@@ -1,1 +1,1 @@")},
         {QStringLiteral("-a"), QStringLiteral("+a")}},
        // No phantom empty line: the empty text has no lines, a final line break starts none.
        {"empty against one line",
         QString(),
         QStringLiteral("x"),
         {QStringLiteral("@@ -0,0 +1,1 @@")},
         {QStringLiteral("+x")}},
        {"lines ending with line breaks",
         QStringLiteral("a\nb\nc\n"),
         QStringLiteral("a\nB\nc\n"),
         {QStringLiteral("@@ -1,3 +1,3 @@")},
         {QStringLiteral(" a"), QStringLiteral("-b"), QStringLiteral("+B"), QStringLiteral(" c")}},
        {"swap removes first",
         QStringLiteral("a\nb\n"),
         QStringLiteral("b\na\n"),
         {QStringLiteral("@@ -1,2 +1,2 @@")},
         {QStringLiteral("-a"), QStringLiteral(" b"), QStringLiteral("+a")}},
        {"changes 7 apart share a hunk", twenty, sevenApart, {QStringLiteral("@@ -2,14 +2,14 @@")}, {}},
        {"changes 8 apart make two",
         twenty,
         eightApart,
         {QStringLiteral("@@ -2,7 +2,7 @@"), QStringLiteral("@@ -10,7 +10,7 @@")},
         {}},
        {"change in the first line", twenty, firstChanged, {QStringLiteral("@@ -1,4 +1,4 @@")}, {}},
        {"canonically equal lines", QStringLiteral("caf\u00e9\nx"), QStringLiteral("cafe\u0301\nx"), {}, {}},
        // CR LF files diff line by line: one changed line is one small hunk, and the CR stays in the text.
        {"CR LF",
         QStringLiteral("a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng\r\nh\r\n"),
         QStringLiteral("a\r\nb\r\nc\r\nd\r\nE\r\nf\r\ng\r\nh\r\n"),
         {QStringLiteral("@@ -2,7 +2,7 @@")},
         {}},
    };
    for (const HunkCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<DiffHunk> hunks = DiffEngine::hunks(c.oldText, c.newText);
        QStringList headers;
        for (const DiffHunk& hunk : hunks)
            headers.append(hunk.header());
        EXPECT_EQ(headers, c.headers);
        if (!c.firstHunk.isEmpty() && !hunks.isEmpty()) {
            EXPECT_EQ(render(hunks.first()), c.firstHunk);
        }
        for (int i = 0; i < hunks.size(); ++i)
            EXPECT_EQ(hunks[i].id, i);
        EXPECT_EQ(DiffEngine::apply(hunks, c.oldText), hunks.isEmpty() ? c.oldText : c.newText);
    }
}

namespace {

class DiffEngineToolsTest : public quorlai::test::GitTestCase {};

} // namespace

// Every diff the engine writes is one that patch and git apply accept and apply to the new text,
// including hunks that reach the end of a text without a final line break.
TEST_F(DiffEngineToolsTest, PatchAndGitApplyAcceptEveryDiff) {
    const QString ten = lines(10);
    QString tenNinth = ten;
    tenNinth.replace(QStringLiteral("line 9"), QStringLiteral("nine"));
    QString tenLast = ten;
    tenLast.replace(QStringLiteral("line 10"), QStringLiteral("ten"));
    const QString forty = lines(40);
    QString fortyBothEnds = forty;
    fortyBothEnds.replace(QStringLiteral("line 2\n"), QStringLiteral("two\n"))
        .append(QStringLiteral("\nline 41"));

    const std::vector<std::tuple<const char*, QString, QString>> cases = {
        {"middle line", QStringLiteral("a\nb\nc\n"), QStringLiteral("a\nB\nc\n")},
        {"final line break added", QStringLiteral("a\nb"), QStringLiteral("a\nb\n")},
        {"final line break removed", QStringLiteral("a\nb\n"), QStringLiteral("a\nb")},
        {"into an empty file", QString(), QStringLiteral("x\ny\n")},
        {"into an empty file without line break", QString(), QStringLiteral("x")},
        {"everything removed", QStringLiteral("x\ny\n"), QString()},
        {"near the end without line break", ten, tenNinth},
        {"last line without line break", ten, tenLast},
        {"lines added after a last line without line break", QStringLiteral("a\nb"),
         QStringLiteral("a\nb\nc")},
        {"two hunks, the second at the end", forty, fortyBothEnds},
        {"blank lines", QStringLiteral("a\n\n\nb\n"), QStringLiteral("a\n\nb\n\n")},
        {"CR LF", QStringLiteral("a\r\nb\r\nc\r\n"), QStringLiteral("a\r\nB\r\nc\r\n")},
        {"only a line break", QStringLiteral("\n"), QStringLiteral("\n\n")},
    };
    for (const auto& [name, oldText, newText] : cases) {
        SCOPED_TRACE(name);
        const QString diff = DiffEngine::unifiedDiff(QStringLiteral("f.txt"), oldText, newText);
        ASSERT_FALSE(diff.isEmpty());
        EXPECT_EQ(DiffEngine::apply(DiffEngine::hunks(oldText, newText), oldText), newText);
        EXPECT_EQ(diff.contains(QStringLiteral("\\ No newline at end of file\n")),
                  (!oldText.isEmpty() && !oldText.endsWith(QLatin1Char('\n'))) ||
                      (!newText.isEmpty() && !newText.endsWith(QLatin1Char('\n'))))
            << diff.toStdString();
        for (const char* command :
             {"patch -p1 -s -f --no-backup-if-mismatch < ../change.patch", "git apply ../change.patch"}) {
            SCOPED_TRACE(command);
            const QString folder = path(QStringLiteral("work"));
            QDir(folder).removeRecursively();
            quorlai::test::writeFile(folder + QStringLiteral("/f.txt"), oldText.toUtf8());
            quorlai::test::writeFile(path(QStringLiteral("change.patch")), diff.toUtf8());
            quorlai::test::sh(QString::fromLatin1(command), folder);
            EXPECT_EQ(quorlai::test::readFile(folder + QStringLiteral("/f.txt")), newText.toUtf8())
                << diff.toStdString();
        }
    }
}

TEST(DiffEngineTest, LineNumbersAndIds) {
    const QList<DiffHunk> hunks = DiffEngine::hunks(QStringLiteral("a\nb\nc"), QStringLiteral("a\nB\nc"));
    ASSERT_EQ(hunks.size(), 1);
    const QList<DiffLine>& l = hunks[0].lines;
    ASSERT_EQ(l.size(), 4);
    EXPECT_EQ(l[0], (DiffLine{0, DiffLine::Kind::context, QStringLiteral("a"), 1, 1}));
    EXPECT_EQ(l[1], (DiffLine{1, DiffLine::Kind::removal, QStringLiteral("b"), 2, std::nullopt}));
    EXPECT_EQ(l[2], (DiffLine{2, DiffLine::Kind::addition, QStringLiteral("B"), std::nullopt, 2}));
    EXPECT_EQ(l[3], (DiffLine{3, DiffLine::Kind::context, QStringLiteral("c"), 3, 3, true}));
    EXPECT_EQ(hunks[0].addedLineCount(), 1);
    EXPECT_EQ(hunks[0].removedLineCount(), 1);
}

TEST(DiffEngineTest, LargeTextsGetSmallHunks) {
    const QString big = lines(20000);
    QString changed = big;
    changed.replace(QStringLiteral("line 2\n"), QStringLiteral("two\n"));
    const QList<DiffHunk> hunks = DiffEngine::hunks(big, changed);
    ASSERT_EQ(hunks.size(), 1);
    EXPECT_EQ(hunks[0].id, 0);
    EXPECT_EQ(hunks[0].header(), QStringLiteral("@@ -1,5 +1,5 @@"));
    EXPECT_EQ(hunks[0].lines[1].id, 1);
    EXPECT_EQ(DiffEngine::apply(hunks, big), changed);
    EXPECT_TRUE(DiffEngine::hunks(big, big).isEmpty());
}

TEST(DiffEngineTest, FiveThousandLinesAreComparedLineByLine) {
    const QString old = lines(5000);
    QString changed = old;
    changed.replace(QStringLiteral("line 2500\n"), QStringLiteral("middle\n"));
    const QList<DiffHunk> hunks = DiffEngine::hunks(old, changed);
    ASSERT_EQ(hunks.size(), 1);
    EXPECT_EQ(hunks[0].header(), QStringLiteral("@@ -2497,7 +2497,7 @@"));
}

TEST(DiffEngineTest, ApplyingSubsetsKeepsExactlyTheChosenChanges) {
    QStringList oldLines = lines(60).split(QLatin1Char('\n'));
    QStringList newLines = oldLines;
    newLines[5] = QStringLiteral("changed 6");
    newLines.insert(30, QStringLiteral("inserted"));
    newLines.removeAt(50);
    const QString oldText = oldLines.join(QLatin1Char('\n'));
    const QString newText = newLines.join(QLatin1Char('\n'));
    const QList<DiffHunk> hunks = DiffEngine::hunks(oldText, newText);
    ASSERT_EQ(hunks.size(), 3);

    EXPECT_EQ(DiffEngine::apply({}, oldText), oldText);
    EXPECT_EQ(DiffEngine::apply({hunks[2], hunks[0], hunks[1]}, oldText), newText);
    const QString middleOnly = DiffEngine::apply({hunks[1]}, oldText);
    EXPECT_TRUE(middleOnly.contains(QStringLiteral("inserted")));
    EXPECT_FALSE(middleOnly.contains(QStringLiteral("changed 6")));
    EXPECT_TRUE(middleOnly.contains(QStringLiteral("line 50\n")));
}

TEST(DiffEngineTest, UnifiedDiffText) {
    EXPECT_EQ(DiffEngine::unifiedDiff(QStringLiteral("f.txt"), QStringLiteral("a"), QStringLiteral("a")),
              QString());
    EXPECT_EQ(
        DiffEngine::unifiedDiff(QStringLiteral("f.txt"), QStringLiteral("a\nb\n"), QStringLiteral("a\nc\n")),
        QStringLiteral("--- a/f.txt\n+++ b/f.txt\n@@ -1,2 +1,2 @@\n a\n-b\n+c\n"));
    EXPECT_EQ(
        DiffEngine::unifiedDiff(QStringLiteral("f.txt"), QStringLiteral("a\nb"), QStringLiteral("a\nc")),
        QStringLiteral("--- a/f.txt\n+++ b/f.txt\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+c\n"
                       "\\ No newline at end of file\n"));
}

// Where several shortest diffs exist, an unchanged line stays as early as possible and otherwise a
// removal comes first, also around lines that only one side has.
TEST(DiffEngineTest, ChoiceAmongEqualDiffs) {
    const std::vector<std::tuple<QString, QString, QStringList>> cases = {
        {QStringLiteral("x\nx\n"), QStringLiteral("U\nx\n"), {QStringLiteral("-x"), QStringLiteral("+U"), QStringLiteral(" x")}},
        {QStringLiteral("a\nx\nb\n"),
         QStringLiteral("b\nU\nx\n"),
         {QStringLiteral("-a"), QStringLiteral("-x"), QStringLiteral(" b"), QStringLiteral("+U"), QStringLiteral("+x")}},
        {QStringLiteral("}\n}\n}\n"),
         QStringLiteral("}\nnew\n}\n"),
         {QStringLiteral(" }"), QStringLiteral("-}"), QStringLiteral("+new"), QStringLiteral(" }")}},
        {QStringLiteral("a\nb\nc\n"),
         QStringLiteral("c\nb\na\n"),
         {QStringLiteral("-a"), QStringLiteral("-b"), QStringLiteral(" c"), QStringLiteral("+b"), QStringLiteral("+a")}},
    };
    for (const auto& [oldText, newText, expected] : cases) {
        SCOPED_TRACE(oldText.toStdString());
        const QList<DiffHunk> hunks = DiffEngine::hunks(oldText, newText);
        ASSERT_EQ(hunks.size(), 1);
        EXPECT_EQ(render(hunks[0]), expected);
    }
}

namespace {

QString numbered(int i) {
    return QStringLiteral("    value_%1 = compute(%1);\n").arg(i);
}

struct ScaleCase {
    const char* name;
    QString oldText;
    QString newText;
    int removed; // lines a shortest diff removes (and as many added, unless stated)
    int added;
    qsizetype maxHunks;
};

std::vector<ScaleCase> scaleCases() {
    std::vector<ScaleCase> cases;
    {
        // 2,000 lines with 50 edits: changed, removed and inserted lines.
        QString a;
        QString b;
        for (int i = 0; i < 2000; ++i) {
            a += numbered(i);
            const int edit = i % 40 == 20 ? (i / 40) % 3 : -1;
            if (edit == 0)
                b += QStringLiteral("    changed_%1();\n").arg(i);
            else if (edit == 2)
                b += numbered(i) + QStringLiteral("    inserted_%1();\n").arg(i);
            else if (edit != 1)
                b += numbered(i);
        }
        cases.push_back({"2,000 lines, 50 edits", a, b, 34, 33, 50});
    }
    {
        QString a;
        QString b;
        for (int i = 0; i < 100000; ++i) {
            a += numbered(i);
            b += i % 100 == 50 ? QStringLiteral("    changed_%1();\n").arg(i) : numbered(i);
        }
        cases.push_back({"100,000 lines, 1% changed", a, b, 1000, 1000, 1000});
    }
    {
        QString a;
        QString b;
        for (int i = 0; i < 20000; ++i) {
            a += numbered(i);
            b += QStringLiteral("    other_%1();\n").arg(i);
        }
        cases.push_back({"20,000 lines each, nothing in common", a, b, 20000, 20000, 1});
    }
    {
        QString a;
        QString b;
        for (int i = 0; i < 4000; ++i) {
            a += QStringLiteral("    }\n");
            b += i % 80 == 40 ? QStringLiteral("    // change %1\n").arg(i) : QStringLiteral("    }\n");
        }
        cases.push_back({"4,000 equal lines, 50 changes", a, b, 50, 50, 50});
    }
    {
        // Large and dense: many small regions that each need the search.
        QString a;
        QString b;
        for (int i = 0; i < 30000; ++i) {
            a += numbered(i % 700);
            if (i % 7 == 3)
                b += QStringLiteral("    other_%1();\n").arg(i);
            else if (i % 11 != 5)
                b += numbered(i % 700);
        }
        cases.push_back({"30,000 repeating lines, dense edits", a, b, -1, -1, 30000});
    }
    const QString small = lines(30);
    cases.push_back({"empty against text", QString(), small, 0, 30, 1});
    cases.push_back({"text against empty", small, QString(), 30, 0, 1});
    cases.push_back({"no final line break", small + QStringLiteral("\nlast"), small + QStringLiteral("\nLAST"), 1, 1, 1});
    QString crlf = small;
    crlf.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    QString crlfChanged = crlf;
    crlfChanged.replace(QStringLiteral("line 15\r\n"), QStringLiteral("fifteen\r\n"));
    cases.push_back({"CR LF", crlf, crlfChanged, 1, 1, 1});
    return cases;
}

} // namespace

// Applying the hunks of a diff to its old text gives the new text, at every size; large inputs get
// hunks around their changes, not one of the whole file.
TEST(DiffEngineTest, DiffsApplyAtScale) {
    for (const ScaleCase& c : scaleCases()) {
        SCOPED_TRACE(c.name);
        const QList<DiffHunk> hunks = DiffEngine::hunks(c.oldText, c.newText);
        EXPECT_EQ(DiffEngine::apply(hunks, c.oldText), c.newText);
        ASSERT_FALSE(hunks.isEmpty());
        EXPECT_LE(hunks.size(), c.maxHunks);
        int removed = 0;
        int added = 0;
        for (int k = 0; k < hunks.size(); ++k) {
            const DiffHunk& hunk = hunks[k];
            EXPECT_EQ(hunk.id, k);
            removed += hunk.removedLineCount();
            added += hunk.addedLineCount();
            // At most the context on each side and between changes that share the hunk.
            EXPECT_LE(hunk.lines.size() - hunk.removedLineCount() - hunk.addedLineCount(),
                      2 * DiffEngine::contextLines * (hunk.removedLineCount() + hunk.addedLineCount()));
        }
        if (c.removed >= 0) {
            EXPECT_EQ(removed, c.removed);
            EXPECT_EQ(added, c.added);
        }
        // The text form holds the same hunks.
        const QString diff = DiffEngine::unifiedDiff(QStringLiteral("f"), c.oldText, c.newText);
        EXPECT_EQ(diff.count(QStringLiteral("\n@@ ")), hunks.size());
    }
}

TEST(DiffEngineTest, RandomEditsRoundTrip) {
    QRandomGenerator random(7);
    for (int round = 0; round < 30; ++round) {
        QStringList a;
        QStringList b;
        for (int i = 0; i < 40; ++i) {
            const QString line = QString::number(random.bounded(6));
            a.append(line);
            if (random.bounded(4) != 0)
                b.append(random.bounded(5) == 0 ? QStringLiteral("x") : line);
        }
        const QString oldText = a.join(QLatin1Char('\n'));
        const QString newText = b.join(QLatin1Char('\n'));
        EXPECT_EQ(DiffEngine::apply(DiffEngine::hunks(oldText, newText), oldText), newText);
    }
}

// The comparison also runs on UTF-8 bytes as read from a file, and gives the same diff as on the
// decoded text: line breaks, lines without one, CR LF, canonically equal lines and random edits.
TEST(DiffEngineTest, Utf8TextGivesTheSameDiff) {
    using namespace linediff;
    struct Sink {
        QByteArray out;
        void hunk(int oldStart, int oldCount, int newStart, int newCount) {
            out += QStringLiteral("@@ -%1,%2 +%3,%4 @@\n").arg(oldStart).arg(oldCount).arg(newStart).arg(newCount).toUtf8();
        }
        void line(char prefix, View<char> text, bool lacksNewline) {
            out += prefix;
            out += QByteArrayView(text.data(), qsizetype(text.size()));
            out += '\n';
            if (lacksNewline)
                out += "\\ No newline at end of file\n";
        }
    };
    auto utf8Diff = [](const QByteArray& oldBytes, const QByteArray& newBytes) {
        auto split = [](View<char> text) {
            return splitLines(text, [text](std::size_t from) { return text.find('\n', from); });
        };
        const View<char> oldView(oldBytes.constData(), std::size_t(oldBytes.size()));
        const View<char> newView(newBytes.constData(), std::size_t(newBytes.size()));
        const Lines<char> oldLines = split(oldView);
        const Lines<char> newLines = split(newView);
        int normalized = 0;
        auto nfc = [&normalized](View<char> line) {
            ++normalized;
            return QString::fromUtf8(line.data(), qsizetype(line.size()))
                .normalized(QString::NormalizationForm_C)
                .toUtf8()
                .toStdString();
        };
        const Changes changes = compare(oldLines, newLines, nfc);
        Sink sink;
        if (!changes.equal) {
            sink.out = "--- a/f\n+++ b/f\n";
            writeHunks(oldLines, newLines, changes, hunkSpans(changes), sink);
        }
        return std::pair(sink.out, normalized);
    };
    std::vector<std::pair<QString, QString>> texts = {
        {QStringLiteral("a\nb\nc\n"), QStringLiteral("a\nB\nc\n")},
        {QStringLiteral("a"), QStringLiteral("a\n")},
        {QString(), QStringLiteral("x")},
        {QStringLiteral("a\r\nb\r\nc\r\n"), QStringLiteral("a\r\nB\r\nc")},
        {QStringLiteral("caf\u00e9\nx\n\u00fcber"), QStringLiteral("cafe\u0301\ny\nu\u0308ber")},
        {lines(30), lines(30).replace(QStringLiteral("line 7\n"), QString())},
    };
    QRandomGenerator random(11);
    for (int round = 0; round < 20; ++round) {
        QStringList a;
        QStringList b;
        for (int i = 0; i < 40; ++i) {
            const QString line = random.bounded(8) == 0 ? QStringLiteral("\u00e9t\u00e9 %1").arg(random.bounded(3))
                                                        : QString::number(random.bounded(6));
            a.append(line);
            if (random.bounded(4) != 0)
                b.append(random.bounded(5) == 0 ? QStringLiteral("x") : line);
        }
        texts.emplace_back(a.join(QLatin1Char('\n')), b.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    }
    for (const auto& [oldText, newText] : texts) {
        SCOPED_TRACE(oldText.toStdString());
        const auto [bytes, normalized] = utf8Diff(oldText.toUtf8(), newText.toUtf8());
        EXPECT_EQ(bytes, DiffEngine::unifiedDiff(QStringLiteral("f"), oldText, newText).toUtf8());
        // Only lines at or above U+0300 are normalized; é and ü (below it) pass as they are.
        if (newText.contains(u'\u0301')) {
            EXPECT_GT(normalized, 0);
        }
    }
    // Plain text and Latin letters never ask for normalization.
    EXPECT_EQ(utf8Diff(QStringLiteral("\u00e9\u00fc\nb").toUtf8(), QStringLiteral("x\n").toUtf8()).second, 0);
}
