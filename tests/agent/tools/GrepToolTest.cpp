/*
 * Runs the grep tool over small project folders and compares its answers, summaries and failure
 * sentences with exact text. A test writes its files through the project fixture, then calls
 * search when an answer is expected or failure when an error is. Answers that span files are
 * sorted before they are compared, because the order of the walk is not part of what is promised.
 * The later tests check the shortcuts of a fast search: a plain line-by-line search and ICU's own
 * case folding serve as references for what it must find.
 */
#include "agent/tools/GrepTool.h"

#include "ToolTestSupport.h"
#include "base/IcuRegex.h"

#include <QStringDecoder>
#include <algorithm>
#include <sys/stat.h>
#include <unicode/stringoptions.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

using namespace quorlai;
using quorlai::test::ProjectFixture;

namespace {

class GrepToolTest : public ProjectFixture {
protected:
    GrepTool grep{QStringLiteral("grep"), QStringLiteral("Grep.")};

    // Takes the arguments by value and moves them into the JSON value, so callers can pass a
    // braced list.
    ToolOutput search(JSONValue::Object arguments) { return run(grep, JSONValue(std::move(arguments))); }
};

TEST_F(GrepToolTest, ReportsMatchingLinesWithPathsAndNumbers) {
    write(QStringLiteral("src/app.ts"), "a\nb\n    let fetchUser = 1;\nd\ne\nf\nfetchUser()\n");
    // The leading tab and the CR must both be gone from the reported line.
    write(QStringLiteral("lib/b.ts"), "\tfetchUser\r\nnothing\r\n");
    write(QStringLiteral("node_modules/x/fetch.ts"), "fetchUser");
    write(QStringLiteral(".env"), "fetchUser");
    // The explicit length of 15 is one stray byte, "PNG ", the nine letters and the last stray
    // byte, without the terminating zero.
    write(QStringLiteral("image.png"), QByteArray("\x89PNG fetchUser\xff", 15));
    write(QStringLiteral("big.txt"), "fetchUser\n" + QByteArray(600 * 1024, 'x'));
    const ToolOutput output = search({{QStringLiteral("pattern"), QStringLiteral("fetchuser")}});
    QStringList lines = output.content.split(QLatin1Char('\n'));
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (QStringList{QStringLiteral("lib/b.ts:1: fetchUser"),
                                  QStringLiteral("src/app.ts:3: let fetchUser = 1;"),
                                  QStringLiteral("src/app.ts:7: fetchUser()")}));
    EXPECT_EQ(output.summary, QStringLiteral("grep 'fetchuser' — 3 matches in 2 files"));

    // The flag arrives as the text "yes" and must count as true. With case respected, "fetchuser"
    // no longer finds "fetchUser". The 2 files searched are app.ts and b.ts: files passed over are
    // not counted.
    const ToolOutput strict = search({{QStringLiteral("pattern"), QStringLiteral("fetchuser")},
                                      {QStringLiteral("case_sensitive"), QStringLiteral("yes")}});
    EXPECT_EQ(strict.content, QStringLiteral("No matches for /fetchuser/ in 2 files searched."));
    EXPECT_EQ(strict.summary, QStringLiteral("grep 'fetchuser' — no matches"));
    // A CR LF file has one line per line break, and "$" matches at the end of each line.
    EXPECT_EQ(search({{QStringLiteral("pattern"), QStringLiteral("^nothing$")}}).content,
              QStringLiteral("lib/b.ts:2: nothing"));
}

TEST_F(GrepToolTest, IncludeFiltersByNameOrPath) {
    write(QStringLiteral("a.ts"), "hit");
    write(QStringLiteral("src/b.ts"), "hit");
    write(QStringLiteral("README.md"), "hit");
    const auto matches = [&](const QString& include) {
        const ToolOutput output = search(
            {{QStringLiteral("pattern"), QStringLiteral("hit")}, {QStringLiteral("include"), include}});
        QStringList lines = output.content.split(QLatin1Char('\n'));
        std::sort(lines.begin(), lines.end());
        return lines.join(QLatin1Char(','));
    };
    // A pattern without a slash is tested against the file name, so it also finds b.ts inside src.
    // With a slash it is tested against the path, which leaves a.ts out.
    EXPECT_EQ(matches(QStringLiteral("*.ts")), QStringLiteral("a.ts:1: hit,src/b.ts:1: hit"));
    EXPECT_EQ(matches(QStringLiteral("src/*.ts")), QStringLiteral("src/b.ts:1: hit"));
    EXPECT_EQ(matches(QString()), QStringLiteral("No matches for /hit/ in 0 files searched."));
}

TEST_F(GrepToolTest, LongLinesAreCutAndSearchStopsAt200) {
    // The line has 600 characters. The answer keeps the first 500, the x and 499 of the y's, and
    // marks the cut with an ellipsis.
    write(QStringLiteral("long.txt"), "x" + QByteArray(599, 'y'));
    const ToolOutput longLine = search({{QStringLiteral("pattern"), QStringLiteral("^x")}});
    EXPECT_EQ(longLine.content,
              QStringLiteral("long.txt:1: x") + QString(499, QLatin1Char('y')) + QStringLiteral("…"));

    write(QStringLiteral("many.txt"), QByteArray("m\n").repeated(300));
    const ToolOutput many = search({{QStringLiteral("pattern"), QStringLiteral("^m$")}});
    const QStringList lines = many.content.split(QLatin1Char('\n'));
    // 200 matches and the closing notice make 201 lines, though the file has 300 that match. The
    // summary gives 200 as well, since the search stopped there.
    ASSERT_EQ(lines.size(), 201);
    EXPECT_EQ(lines[199], QStringLiteral("many.txt:200: m"));
    EXPECT_EQ(lines[200], QStringLiteral("... stopped at 200 matches. Narrow the pattern or pass include."));
    EXPECT_EQ(many.summary, QStringLiteral("grep '^m$' — 200 matches in 1 file"));
}

TEST_F(GrepToolTest, BadPatterns) {
    // The closing "!" stops the patterns below from matching up to the end of the line, so a
    // backtracking engine goes on to try the many ways of splitting 30000 letters between the
    // inner and the outer repeat.
    write(QStringLiteral("a.txt"), QByteArray(30000, 'a') + "!");
    EXPECT_EQ(failure(grep, JSONValue::object({})),
              QStringLiteral("Required argument 'pattern' was not provided."));
    const QString unbalanced = failure(grep, JSONValue::object({{"pattern", "("}}));
    // Only the start and the closing bracket are compared, because the text between them is the
    // regex engine's own message.
    EXPECT_TRUE(unbalanced.startsWith(
        QStringLiteral("Argument 'pattern' is invalid: not a valid regular expression (")))
        << unbalanced.toStdString();
    EXPECT_TRUE(unbalanced.endsWith(QLatin1Char(')')));
    // Catastrophic backtracking ends with an error that says where, instead of hanging the search;
    // with either engine (a property escape is left to ICU).
    for (const char* pattern : {"^(a+)+$", "^(\\p{L}+)+$"}) {
        SCOPED_TRACE(pattern);
        EXPECT_EQ(failure(grep, JSONValue::object({{"pattern", pattern}})),
                  QStringLiteral("Argument 'pattern' is invalid: takes too long to match (it backtracks too much on "
                                 "line 1 of a.txt). Simplify the expression."));
    }
}

// A pattern whose only plain text is common, over long lines that hold it: every match is found.
TEST_F(GrepToolTest, WeakLiteralPatternFindsEveryMatch) {
    // Every filler line is a near miss for the pattern used below: after the 4000 letters, "_1"
    // has one digit where six are needed, and "user_Resize" has none. The underscores still draw
    // the search to these lines, so they cost time without giving a match.
    const QByteArray letters(4000, 'q');
    QByteArray filler;
    for (int line = 0; line < 20; ++line)
        filler += letters + "_1 user_Resize " + QByteArray::number(line) + "\n";
    QStringList expected;
    for (int file = 0; file < 12; ++file) {
        // Padding to two digits makes data02 sort before data10, so the expected list is built in
        // sorted order already.
        const QString name = QStringLiteral("data%1.txt").arg(file, 2, 10, QLatin1Char('0'));
        // The filler is 20 lines long, which puts the order line at 21 and, after 20 more, the
        // last line at 42. On that last line only ORDER_123456 matches, as case is ignored: the é
        // of café lies outside [a-z], x_12345 is a digit short, and a letter follows the digits of
        // a_1234567b.
        write(name, filler + "  let order_" + QByteArray::number(2026100 + file) + " = load();\n" + filler +
                        "ORDER_123456 and café_123456 and x_12345 and a_1234567b\n");
        expected << QStringLiteral("%1:21: let order_%2 = load();").arg(name).arg(2026100 + file)
                 << QStringLiteral("%1:42: ORDER_123456 and café_123456 and x_12345 and a_1234567b").arg(name);
    }
    const ToolOutput output = search({{QStringLiteral("pattern"), QStringLiteral("\\b[a-z]+_[0-9]{6,}\\b")}});
    QStringList found = output.content.split(QLatin1Char('\n')); // in the walk's order
    found.sort();
    EXPECT_EQ(found, expected);
    EXPECT_EQ(output.summary, QStringLiteral("grep '\\b[a-z]+_[0-9]{6,}\\b' — 24 matches in 12 files"));
}

// Each line stays under the per-line budget, but together they would take minutes: the whole call
// has a limit, and Stop ends it.
TEST_F(GrepToolTest, TimeLimitCoversTheWholeCallAndStopEndsIt) {
    // 26 letters can be split into ones and twos in 196418 ways, and the "!" makes each of them
    // fail. One line is soon done, but 4000 of them come to about 786 million splits.
    QByteArray lines;
    for (int index = 0; index < 4000; ++index)
        lines += QByteArray(26, 'a') + "!\n";
    write(QStringLiteral("slow.txt"), lines);
    write(QStringLiteral("pipe-neighbour.txt"), "aaa\n");
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here. It is made
    // before the first search, so every call in this test walks past it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pathOf(QStringLiteral("pipe"))).constData(), 0600), 0);

    const QString slow = failure(grep, JSONValue::object({{"pattern", "^(a|aa)+$"}}));
    EXPECT_EQ(slow, QStringLiteral("Argument 'pattern' is invalid: takes too long to match (matching took over 5 s "
                                   "in all: it backtracks on many lines). Simplify the expression or pass include."));

    CancellationSource stop;
    // Cancelled before the call starts, so the outcome does not depend on timing.
    stop.cancel();
    ToolContext call = context();
    call.cancellation = stop.token();
    EXPECT_THROW(test::run(grep.execute(JSONValue::object({{"pattern", "aaa"}}), call)), CancelledError);

    // The FIFO is passed over without blocking.
    const ToolOutput found = search({{QStringLiteral("pattern"), QStringLiteral("^aaa$")}});
    EXPECT_EQ(found.content, QStringLiteral("pipe-neighbour.txt:1: aaa"));
}

// The lines the tool must report for one file, found the plain way: the whole text decoded, split at
// line feeds, and every line tested.
QStringList plainSearch(const QByteArray& bytes, const QString& pattern, bool caseSensitive) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    IcuRegex regex(pattern, IcuRegex::Options{!caseSensitive, GrepTool::matchTimeLimit});
    QStringList entries;
    // A text ending in a line feed would give one more, empty, line here, which "^$" would match.
    // The text used below ends without one.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!regex.search(lines[i]))
            continue;
        // The regex has seen the line with its CR and its blanks. They are taken off for the
        // report only, so they must not be removed before the search.
        QString line = lines[i];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // Only spaces and tabs are removed. QString::trimmed would also take other white space,
        // such as a no-break space.
        while (!line.isEmpty() && (line.front() == QLatin1Char(' ') || line.front() == QLatin1Char('\t')))
            line.remove(0, 1);
        while (!line.isEmpty() && (line.back() == QLatin1Char(' ') || line.back() == QLatin1Char('\t')))
            line.chop(1);
        entries.append(QStringLiteral("f.txt:%1: %2").arg(i + 1).arg(line));
    }
    return entries;
}

// Files are passed over on the literal text a pattern requires; every kind of pattern must still
// find exactly the lines that a line-by-line search finds.
TEST_F(GrepToolTest, FindsWhatALineByLineSearchFinds) {
    // Some literals are split after an escape because a hex escape takes in every hex digit that
    // follows: "\xBF" directly before "bom" would swallow the b. The lines mix what a shortcut
    // could get wrong: characters that fold to ASCII letters, such as the long s, or to several
    // characters, such as the ß, marks and joiners beside digits, CR LF endings, an empty line and
    // a last line without a break.
    const QByteArray text = QByteArray("\xEF\xBB\xBF") + "fetchUser first\n"
                            "  color and colour\r\n"
                            "colr\n"
                            "barbaz foo\n"
                            "\xEF\xBB\xBF" "bom in the middle\n"
                            "STRAẞE straße strasse\n"
                            "FETCHUſER with a long s\n"
                            "\xE2\x84\xAA" "elvin sign\n"
                            "o\xEF\xAC\x81le ligature\n"
                            "emoji 😀 here\n"
                            "path a/b.c and a]b\n"
                            "tabs\tand (parens) [brackets] {braces}\n"
                            "x = a{0}b; ab ; aab\n"
                            "Ünïcödé ÜNÏCÖDÉ\n"
                            "order_2026123 café_123456 ORDER_654321 x_12345 ²_123456\n"
                            "a\xCC\x81_123456 \xD8\x80_123456 (\xCC\x81) 4\xE2\x80\x8D" "2 \xC2\xA0x\n"
                            "\n"
                            "end without break";
    write(QStringLiteral("f.txt"), text);
    // Several patterns contain words that a match can do without: "(colour)?and" also matches a
    // line with no "colour", and "a{0}b" matches a b with no a before it. Treating such a word as
    // required would lose lines.
    const QStringList patterns{
        QStringLiteral("fetchuser"),        QStringLiteral("^fetch"),          QStringLiteral("colou?r"),
        QStringLiteral("(colour)?and"),     QStringLiteral("col(o|ou)r"),      QStringLiteral("foo|baz"),
        QStringLiteral("bar(baz|)"),        QStringLiteral("^\\x{FEFF}bom"),   QStringLiteral("^bom"),
        QStringLiteral("strasse"),          QStringLiteral("STRASSE"),         QStringLiteral("kelvin"),
        QStringLiteral("file"),             QStringLiteral("😀"),              QStringLiteral("a/b\\.c"),
        QStringLiteral("a]b"),              QStringLiteral("\\(parens\\)"),    QStringLiteral("[[]brackets"),
        QStringLiteral("\\{braces}"),       QStringLiteral("a{0}b"),           QStringLiteral("a{2}b"),
        QStringLiteral("a+b"),              QStringLiteral("(?i)UNI"),         QStringLiteral("ünïcödé"),
        QStringLiteral("\\x{DC}n"),         QStringLiteral("\\p{Lu}N"),        QStringLiteral("^$"),
        QStringLiteral("break$"),           QStringLiteral("sign$"),           QStringLiteral("\\tand"),
        QStringLiteral("(?:first|second)"), QStringLiteral("[^a-z]elvin"),     QStringLiteral("\\bwith\\b"),
        QStringLiteral("fetch\\w+ first"),  QStringLiteral("o\\Qfi\\Ele"),     QStringLiteral("(u)\\1ser"),
        // Read by the compiled engine where it answers as ICU does: word classes beyond ASCII, case
        // folding into several characters, marks and joiners next to ASCII, sets with spaces.
        QStringLiteral("\\b[a-z]+_[0-9]{6,}\\b"), QStringLiteral("\\w_\\d+"),     QStringLiteral("[0-9]{6,}"),
        QStringLiteral("\\W_"),             QStringLiteral("\\d\\D\\d"),       QStringLiteral("_\\d{6}\\s"),
        QStringLiteral("^.{5}$"),           QStringLiteral("caf._"),           QStringLiteral("\\(.\\)"),
        QStringLiteral("[^\\x{00}-\\x{7F}]_"), QStringLiteral("[ \\t]and"),     QStringLiteral("\\x41"),
        QStringLiteral("(?i)order"),        QStringLiteral("(?-i:ORDER)"),     QStringLiteral("order_(?=2)"),
        QStringLiteral("(?<!x)_1234"),      QStringLiteral("(?<n>o)rder"),     QStringLiteral("[[:alpha:]]elvin"),
        QStringLiteral("[:alpha:]"),        QStringLiteral("[a-z&&[^b]]ar"),   QStringLiteral("\\s\\S"),
        QStringLiteral("se\\b"),           QStringLiteral("\\Bse"),           QStringLiteral("\\u00DCn"),
        QStringLiteral("ss"),               QStringLiteral("fi"),              QStringLiteral("k"),
        QStringLiteral("a++_"),             QStringLiteral("(?s).$"),          QStringLiteral("(?m)^x$"),
        QStringLiteral("(?i)^strasse"),     QStringLiteral("(?i)^ofile"),      QStringLiteral("(?i:\u00fc)n"),
    };
    for (const QString& pattern : patterns) {
        if (!IcuRegex(pattern).isValid()) // a few of these are read differently by ICU: fine either way
            continue;
        for (const bool caseSensitive : {false, true}) {
            SCOPED_TRACE((pattern + (caseSensitive ? QStringLiteral(" (case)") : QString())).toStdString());
            const ToolOutput output = search(
                {{QStringLiteral("pattern"), pattern}, {QStringLiteral("case_sensitive"), caseSensitive}});
            // The reference is worked out from the same bytes for each pattern and case setting,
            // so a new pattern needs no expected lines written by hand.
            const QStringList expected = plainSearch(text, pattern, caseSensitive);
            // With nothing found, the tool answers with a sentence, not an empty text, so the two
            // cases are compared differently.
            if (expected.isEmpty())
                EXPECT_TRUE(output.content.startsWith(QStringLiteral("No matches"))) << output.content.toStdString();
            else
                EXPECT_EQ(output.content, expected.join(QLatin1Char('\n')));
        }
    }
}

// Only valid UTF-8 is searched and counted, whatever the pattern.
TEST_F(GrepToolTest, OnlyValidUtf8FilesAreSearched) {
    struct File {
        const char* name;
        QByteArray bytes;
        bool text;
    };
    // Every file holds "needle" in plain ASCII, so a file that is left out can only be left out
    // for its malformed bytes. A noncharacter and zero bytes are valid UTF-8 and stay in. The
    // explicit length 8 for nul.bin keeps its two zero bytes, which would otherwise end the
    // string.
    const std::vector<File> files{
        {"ascii.txt", "needle\n", true},
        {"accents.txt", "caf\xC3\xA9 needle\n", true},
        {"nonchar.txt", "needle \xEF\xBF\xBF\n", true},
        {"bom.txt", "\xEF\xBB\xBF" "needle\n", true},
        {"overlong.txt", "needle \xC0\xAF\n", false},
        {"surrogate.txt", "needle \xED\xA0\x80\n", false},
        {"truncated.txt", "needle \xE2\x82", false},
        {"beyond.txt", "needle \xF4\x90\x80\x80\n", false},
        {"latin1.txt", "caf\xE9 needle\n", false},
        {"nul.bin", QByteArray("needle\0\0", 8), true},
    };
    for (const File& file : files)
        write(QString::fromLatin1(file.name), file.bytes);
    const auto searched = [&](const QString& pattern) {
        const ToolOutput output = search({{QStringLiteral("pattern"), pattern}});
        QStringList names;
        // The name is whatever stands before the first colon. Each file has one matching line, so
        // no name comes up twice.
        for (const QString& line : output.content.split(QLatin1Char('\n')))
            names.append(line.section(QLatin1Char(':'), 0, 0));
        names.sort();
        return names.join(QLatin1Char(','));
    };
    EXPECT_EQ(searched(QStringLiteral("needle")), QStringLiteral("accents.txt,ascii.txt,bom.txt,nonchar.txt,nul.bin"));
    // The same files must be found when the pattern is not one fixed word.
    EXPECT_EQ(searched(QStringLiteral("ne+dle")), QStringLiteral("accents.txt,ascii.txt,bom.txt,nonchar.txt,nul.bin"));
    // Ten files are written and five are counted: files with malformed bytes are left out of the
    // total too.
    EXPECT_EQ(search({{QStringLiteral("pattern"), QStringLiteral("absent")}}).content,
              QStringLiteral("No matches for /absent/ in 5 files searched."));
}

// The search without case relies on these being the only characters beyond ASCII whose case folding
// holds ASCII; ICU's own folding says which they are.
TEST(GrepToolFolding, KnowsEveryCodePointThatFoldsToAscii) {
    for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
        // Surrogates are halves of UTF-16 pairs, not characters, so they have no folding of their
        // own.
        if (U_IS_SURROGATE(c))
            continue;
        UChar units[2];
        int32_t length = 0;
        [[maybe_unused]] UBool error = false;
        U16_APPEND(units, length, 2, c, error);
        // Full case folding turns one character into three at most, so eight units are enough.
        UChar folded[8];
        UErrorCode status = U_ZERO_ERROR;
        const int32_t size = u_strFoldCase(folded, 8, units, length, U_FOLD_CASE_DEFAULT, &status);
        // Only the first size units have been written, so the scan must end there. For example, ß
        // folds to "ss" and counts as holding ASCII, while É folds to é and does not.
        const bool holdsAscii = std::any_of(folded, folded + std::max(size, 0), [](UChar u) { return u < 0x80; });
        // Differences in either direction are reported, and the loop goes on, so one run lists
        // every code point that disagrees.
        if (holdsAscii != GrepTool::mayFoldToAscii(char32_t(c)))
            ADD_FAILURE() << "U+" << std::hex << c;
    }
}

} // namespace
