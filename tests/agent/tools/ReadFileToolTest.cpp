/*
 * Checks how file text is turned into numbered lines, how line ranges are clamped and described,
 * and which paths or contents are refused. Files are written into the fixture's project folder,
 * read through the small read() helper, and compared with the exact content and summary. Size
 * decides much of the behaviour: a whole read is bounded by readLimit, while a range may be taken
 * from a larger file. Refusals go through failure() instead, which gives the sentence.
 */
#include "agent/tools/ReadFileTool.h"

#include "ToolTestSupport.h"

#include <sys/stat.h>

using namespace quorlai;
using quorlai::test::ProjectFixture;

namespace {

class ReadFileToolTest : public ProjectFixture {
protected:
    ReadFileTool tool{QStringLiteral("read_file"), QStringLiteral("Read.")};

    // Bounds that are not given are left out of the object instead of being sent as null, so the
    // tool sees a truly absent argument. They are JSON values, not integers, so that a test can
    // pass a string.
    ToolOutput read(const QString& path, std::optional<JSONValue> start = {},
                    std::optional<JSONValue> end = {}) {
        JSONValue::Object arguments{{QStringLiteral("path"), path}};
        if (start)
            arguments.emplace(QStringLiteral("start_line"), *start);
        if (end)
            arguments.emplace(QStringLiteral("end_line"), *end);
        return run(tool, JSONValue(arguments));
    }
};

TEST_F(ReadFileToolTest, NumbersLinesAndRanges) {
    write(QStringLiteral("src/a.txt"), "alpha\nbeta\ngamma\n");
    ToolOutput whole = read(QStringLiteral("src/a.txt"));
    // The newline after "gamma" opens a fourth, empty line, which is numbered and counted; this is
    // why three words give "4 lines".
    EXPECT_EQ(whole.content, QStringLiteral("1\talpha\n2\tbeta\n3\tgamma\n4\t"));
    EXPECT_EQ(whole.summary, QStringLiteral("Read src/a.txt (4 lines)"));
    EXPECT_FALSE(whole.pendingEdit);

    ToolOutput range = read(QStringLiteral("src/a.txt"), 2, 3);
    EXPECT_EQ(range.content, QStringLiteral("Showing lines 2-3 of 4 in src/a.txt\n\n2\tbeta\n3\tgamma"));
    EXPECT_EQ(range.summary, QStringLiteral("Read src/a.txt (2 lines)"));

    // Bounds outside the file are clamped, here from 0-99 to 1-4. As that covers everything, the
    // result is the same as a read without a range, with no "Showing lines" header.
    EXPECT_EQ(read(QStringLiteral("src/a.txt"), 0, 99).content, whole.content);
    // A number sent as a string is accepted, and a missing end means the last line.
    EXPECT_EQ(read(QStringLiteral("src/a.txt"), QStringLiteral("2")).content,
              QStringLiteral("Showing lines 2-4 of 4 in src/a.txt\n\n2\tbeta\n3\tgamma\n4\t"));
    EXPECT_EQ(read(QStringLiteral("src/a.txt"), 4, 4).summary, QStringLiteral("Read src/a.txt (1 line)"));

    // A start past the end is not an error: the call succeeds and its text states the real line
    // count, from which a valid range can be chosen.
    ToolOutput past = read(QStringLiteral("src/a.txt"), 9);
    EXPECT_EQ(past.content, QStringLiteral("src/a.txt has 4 lines; start_line 9 is past the end."));
    EXPECT_EQ(past.summary, QStringLiteral("Read src/a.txt (out of range)"));
}

TEST_F(ReadFileToolTest, CrLfFileHasOneLinePerLineBreak) {
    // Each "\r\n" is one break, so the file has three lines and not five. The "\r" stays in the
    // returned text, so the content still shows which line endings the file uses.
    write(QStringLiteral("win.txt"), "one\r\ntwo\r\nthree");
    const ToolOutput output = read(QStringLiteral("win.txt"));
    EXPECT_EQ(output.summary, QStringLiteral("Read win.txt (3 lines)"));
    EXPECT_TRUE(output.content.startsWith(QStringLiteral("1\tone\r\n2\ttwo\r\n3\tthree")));
}

TEST_F(ReadFileToolTest, EmptyFileReadsAsOneLine) {
    // An empty file has no break, so it is one empty line rather than zero lines.
    write(QStringLiteral("empty"), "");
    EXPECT_EQ(read(QStringLiteral("empty")).content, QStringLiteral("1\t"));
}

TEST_F(ReadFileToolTest, RangeOfAFileBeyondTheReadLimitIsStreamedUpToItsEnd) {
    QByteArray big;
    // Grows the file past three times the limit, so reading it whole is out of the question. Each
    // line holds its own number, which lets the checks see that numbering and text agree.
    for (int line = 1; big.size() <= ReadFileTool::readLimit * 3; ++line)
        big += "line " + QByteArray::number(line) + "\n";
    write(QStringLiteral("big.log"), big);
    // Streaming ends at the last requested line, so the total is not known and the header says "at
    // least 5".
    const ToolOutput range = read(QStringLiteral("big.log"), JSONValue(3), JSONValue(5));
    EXPECT_EQ(
        range.content,
        QStringLiteral("Showing lines 3-5 of at least 5 in big.log\n\n3\tline 3\n4\tline 4\n5\tline 5"));
    EXPECT_EQ(range.summary, QStringLiteral("Read big.log (3 lines)"));

    // A range reaching past the end stops there, and the output keeps its usual cap.
    const qint64 total = big.count('\n') + 1;
    // The total includes the empty line after the final break. This range runs ten lines past it,
    // so the end of the file is reached and the header can give an exact total; "%2" appears twice
    // because the last line shown is also that total.
    const ToolOutput tail = read(QStringLiteral("big.log"), JSONValue(total - 1), JSONValue(total + 10));
    EXPECT_TRUE(tail.content.startsWith(
        QStringLiteral("Showing lines %1-%2 of %2 in big.log").arg(total - 1).arg(total)))
        << tail.content.left(200).toStdString();
    const ToolOutput capped = read(QStringLiteral("big.log"), JSONValue(1), JSONValue(total));
    EXPECT_TRUE(
        capped.content.endsWith(QStringLiteral("... output truncated at 512KB. Read a smaller range.")));
    // Twice the limit leaves room for the line numbers and the closing notice on top of the capped
    // text.
    EXPECT_LT(capped.content.size(), ReadFileTool::readLimit * 2);
}

// A FIFO would block open() for good; it is refused like any other non-regular file.
TEST_F(ReadFileToolTest, FifoIsRefusedWithoutBlocking) {
    // Asserted, not expected: without the pipe the calls below would report a missing file instead
    // of testing the refusal.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pathOf(QStringLiteral("pipe"))).constData(), 0600), 0);
    EXPECT_EQ(failure(tool, JSONValue::object({{"path", "pipe"}})),
              QStringLiteral("'pipe' is not a regular file."));
    // A range is checked too, because giving one lifts the size refusal and must not lift this
    // one.
    EXPECT_EQ(failure(tool, JSONValue::object({{"path", "pipe"}, {"start_line", 1}, {"end_line", 2}})),
              QStringLiteral("'pipe' is not a regular file."));
}

TEST_F(ReadFileToolTest, Failures) {
    write(QStringLiteral("a.txt"), "x\ny\nz\n");
    // The limit is inclusive: a file of exactly readLimit bytes is read, and one byte more is
    // refused.
    write(QStringLiteral("exact"), QByteArray(ReadFileTool::readLimit, 'a'));
    write(QStringLiteral("big"), QByteArray(ReadFileTool::readLimit + 1, 'a'));
    // The length is passed explicitly and covers all ten bytes. The first, 0x89, cannot start a
    // UTF-8 sequence, so the content is refused whatever the file's extension.
    write(QStringLiteral("image.png"), QByteArray("\x89PNG\r\n\x1a\n\xff\xfe", 10));
    mkdir(QStringLiteral("dir"));
    EXPECT_NO_THROW(read(QStringLiteral("exact")));

    struct Case {
        JSONValue arguments;
        QString sentence;
    };
    // Arguments that are not an object, and an empty path, count as a missing path. A path of
    // spaces is trimmed and then names the project folder itself, hence '.'. Sentences use the
    // tidied path, so "./big" is reported as 'big', but a path leaving the project is quoted as it
    // was sent.
    const std::vector<Case> cases{
        {JSONValue::object({}), QStringLiteral("Required argument 'path' was not provided.")},
        {JSONValue::array({"a.txt"}), QStringLiteral("Required argument 'path' was not provided.")},
        {JSONValue("a.txt"), QStringLiteral("Required argument 'path' was not provided.")},
        {JSONValue::object({{"path", ""}}), QStringLiteral("Required argument 'path' was not provided.")},
        {JSONValue::object({{"path", "  "}}), QStringLiteral("'.' is not a regular file.")},
        {JSONValue::object({{"path", "."}}), QStringLiteral("'.' is not a regular file.")},
        {JSONValue::object({{"path", "dir"}}), QStringLiteral("'dir' is not a regular file.")},
        {JSONValue::object({{"path", "nope/x.txt"}}),
         QStringLiteral("No such file or directory: 'nope/x.txt'.")},
        {JSONValue::object({{"path", "./big"}}),
         QStringLiteral("'big' is larger than the 512KB read limit. Read a specific line range instead.")},
        {JSONValue::object({{"path", "image.png"}}),
         QStringLiteral("'image.png' is not valid UTF-8 text and cannot be read as source.")},
        {JSONValue::object({{"path", "../x"}}),
         QStringLiteral("Path '../x' is outside the open project folder and cannot be accessed.")},
        {JSONValue::object({{"path", "a.txt"}, {"start_line", 3}, {"end_line", 2}}),
         QStringLiteral("Argument 'start_line' is invalid: start_line (3) is after end_line (2).")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.jsonString().toStdString());
        EXPECT_EQ(failure(tool, c.arguments), c.sentence);
    }
}

TEST_F(ReadFileToolTest, ReadableRootFilesAreNamedByAbsolutePath) {
    QTemporaryDir other;
    // The canonical form is used for the root, the request and the expected text alike, so a
    // symbolic link in the temporary path cannot make them differ.
    const QString config = QFileInfo(other.path()).canonicalFilePath();
    QFile file(config + QStringLiteral("/rules.md"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("be kind\n");
    file.close();
    // Has to be set before the read: the folder lies outside the project, and a path out there is
    // otherwise refused, as "../x" is in the failure cases.
    readableRoots = {config};
    const ToolOutput output = read(config + QStringLiteral("/rules.md"), 1, 1);
    EXPECT_EQ(output.content,
              QStringLiteral("Showing lines 1-1 of 2 in %1/rules.md\n\n1\tbe kind").arg(config));
    EXPECT_EQ(output.summary, QStringLiteral("Read %1/rules.md (1 line)").arg(config));
}

} // namespace
