/*
 * Drives the write and edit tools through their whole path on a real folder: arguments are
 * checked, the user is asked, the file is changed and the edit is recorded. The tests compare the
 * bytes on disk, the approval requests and the checkpoints, since a refusal has to show in all of
 * them. Later tests change the ground under the tools with swapped links, git folders under other
 * names, a FIFO and an oversized original. The last one calls BeneathRoot directly and races it
 * against another thread. Requests and edits pile up within a test, so the indexes and counts
 * depend on the order of the calls.
 */
#include "ToolTestSupport.h"
#include "agent/tools/CommitFileWrite.h"
#include "agent/tools/EditFileTool.h"
#include "agent/tools/WriteFileTool.h"
#include "agent/workspace/BeneathRoot.h"
#include "agent/workspace/LinkWalk.h"

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace quorlai;
using quorlai::test::ProjectFixture;

namespace {

class WriteAndEditTest : public ProjectFixture {
protected:
    WriteFileTool writeTool{QStringLiteral("write_file"), QStringLiteral("Write.")};
    EditFileTool editTool{QStringLiteral("edit_file"), QStringLiteral("Edit.")};

    // The call id travels with the arguments and has to come out again as the recorded edit's
    // toolCallId.
    ToolOutput writeFile(const QString& path, const QString& content) {
        return run(writeTool,
                   JSONValue::object({{"path", path}, {"content", content}, {"__tool_call_id", "call-1"}}));
    }
    // replaceAll is a JSON value and not a bool, so that a test can pass text such as "YES"; when
    // it is unset the key is left out altogether.
    ToolOutput edit(const QString& path, const QString& oldString, const QString& newString,
                    std::optional<JSONValue> replaceAll = {}) {
        JSONValue::Object arguments{{QStringLiteral("path"), path},
                                    {QStringLiteral("old_string"), oldString},
                                    {QStringLiteral("new_string"), newString}};
        if (replaceAll)
            arguments.emplace(QStringLiteral("replace_all"), *replaceAll);
        return run(editTool, JSONValue(arguments));
    }
};

TEST_F(WriteAndEditTest, CreatesFileAndFolders) {
    // Neither a nor a/b exists yet, so the write has to make both folders.
    const ToolOutput output = writeFile(QStringLiteral("a/b/c.txt"), QStringLiteral("one\ntwo\n"));
    EXPECT_EQ(read(QStringLiteral("a/b/c.txt")), QByteArray("one\ntwo\n"));
    ASSERT_EQ(approvals->requests.size(), 1u);
    EXPECT_EQ(approvals->requests[0].kind, ApprovalRequest::Kind::writeFile);
    EXPECT_EQ(approvals->requests[0].path, QStringLiteral("a/b/c.txt"));
    // A new file's approval shows its content, as an edit's shows its change.
    EXPECT_EQ(
        approvals->requests[0].detail,
        QStringLiteral(
            "Create a/b/c.txt (2 lines)\n\n--- a/a/b/c.txt\n+++ b/a/b/c.txt\n@@ -0,0 +1,2 @@\n+one\n+two\n"));
    EXPECT_TRUE(output.content.startsWith(QStringLiteral("Created a/b/c.txt. +")));
    EXPECT_TRUE(output.content.contains(QStringLiteral("+++ b/a/b/c.txt")));
    ASSERT_EQ(checkpoints->edits.size(), 1u);
    const PendingEdit& edit = checkpoints->edits[0];
    EXPECT_TRUE(edit.isCreation());
    EXPECT_EQ(edit.path, QStringLiteral("a/b/c.txt"));
    // The recorded path is absolute and canonical, while the path shown to the user stays relative
    // to the project.
    EXPECT_EQ(edit.absolutePath, pathOf(QStringLiteral("a/b/c.txt")));
    EXPECT_EQ(edit.toolCallId, QStringLiteral("call-1"));
    // The summary's count is held against the recorded edit, so the two cannot drift apart.
    EXPECT_EQ(output.summary, QStringLiteral("Created a/b/c.txt (+%1 -0)").arg(edit.addedLineCount()));

    // A bidirectional control in a name is shown escaped, in the path and in the detail.
    run(writeTool, JSONValue::object({{"path", QStringLiteral("notes-") + QChar(0x202E) + QStringLiteral("txt.sh")},
                                      {"content", "x"}}));
    // U+202E turns the text after it right to left: unescaped, this name would be displayed as
    // notes-hs.txt and hide that it is a shell script.
    EXPECT_EQ(approvals->requests.back().path, QStringLiteral("notes-<U+202E>txt.sh"));
    EXPECT_TRUE(approvals->requests.back().detail.startsWith(
        QStringLiteral("Create notes-<U+202E>txt.sh (1 line)\n\n")));
    EXPECT_FALSE(approvals->requests.back().detail.contains(QChar(0x202E)));
}

TEST_F(WriteAndEditTest, EmptyFileAndUnchangedContent) {
    const ToolOutput empty = writeFile(QStringLiteral("empty.txt"), QString());
    // With no lines there is no diff to append, so the detail is the headline alone.
    EXPECT_EQ(approvals->requests.back().detail, QStringLiteral("Create empty.txt (0 lines)"));
    EXPECT_TRUE(empty.content.endsWith(QStringLiteral("(no textual diff)")));
    EXPECT_EQ(empty.summary, QStringLiteral("Created empty.txt (+0 -0)"));

    // The bytes c3 a9 are the single character U+00E9; the write below spells it as e followed by
    // U+0301.
    write(QStringLiteral("same.txt"), "caf\xc3\xa9\n");
    // Creating empty.txt has already asked once, so the count is compared with this value and not
    // with zero.
    const size_t asked = approvals->requests.size();
    // The decomposed form is canonically equal: nothing is asked or written.
    const ToolOutput same = writeFile(QStringLiteral("same.txt"), QStringLiteral("cafe\u0301\n"));
    EXPECT_EQ(same.content, QStringLiteral("same.txt already has that exact content; nothing was written."));
    EXPECT_EQ(same.summary, QStringLiteral("No change to same.txt"));
    EXPECT_FALSE(same.pendingEdit);
    EXPECT_EQ(approvals->requests.size(), asked);
    // The file keeps its composed bytes, which shows that it was not rewritten in the other form.
    EXPECT_EQ(read(QStringLiteral("same.txt")), QByteArray("caf\xc3\xa9\n"));
    // Equal old and new strings are reported as no change, even though the old string is found.
    EXPECT_EQ(edit(QStringLiteral("same.txt"), QStringLiteral("caf"), QStringLiteral("caf")).summary,
              QStringLiteral("No change to same.txt"));
}

TEST_F(WriteAndEditTest, RewritingUnreadableFileIsAReplacementNotACreation) {
    // The length is given because the data holds a NUL; without it the array would end after six
    // bytes. 0x89 cannot start a UTF-8 character, so the content does not decode as text.
    const QByteArray binary("\x89PNG\xff\xfe\x00\x01", 8);
    write(QStringLiteral("logo.png"), binary);
    const ToolOutput output = writeFile(QStringLiteral("logo.png"), QStringLiteral("text now"));
    EXPECT_TRUE(approvals->requests.back().detail.startsWith(QStringLiteral("Replace logo.png (1 line).")));
    EXPECT_TRUE(output.summary.startsWith(QStringLiteral("Rewrote logo.png")));
    ASSERT_TRUE(output.pendingEdit);
    // There is no old text to show, so before is empty and the raw bytes are kept instead. An
    // empty before alone must therefore not count as a creation, or a revert would delete the file
    // instead of restoring it.
    EXPECT_FALSE(output.pendingEdit->before);
    EXPECT_EQ(output.pendingEdit->replacedBytes, binary);
    EXPECT_FALSE(output.pendingEdit->isCreation());
    EXPECT_EQ(read(QStringLiteral("logo.png")), QByteArray("text now"));
}

TEST_F(WriteAndEditTest, DeniedWriteLeavesFileAlone) {
    write(QStringLiteral("a.txt"), "old\n");
    // Set before the tool runs, because the recorder reads the decision at the moment it is asked.
    approvals->decision = ApprovalDecision::deny;
    EXPECT_EQ(failure(editTool,
                      JSONValue::object({{"path", "a.txt"}, {"old_string", "old"}, {"new_string", "new"}})),
              QStringLiteral("The user declined: writing a.txt"));
    EXPECT_EQ(read(QStringLiteral("a.txt")), QByteArray("old\n"));
    // A declined edit must leave no checkpoint, as there is nothing to revert.
    EXPECT_TRUE(checkpoints->edits.empty());
}

TEST_F(WriteAndEditTest, EditReplacesOnceOrEverywhere) {
    write(QStringLiteral("a.txt"), "aaa\nfoo foo\n");
    // "aa" fits "aaa" at offsets 0 and 1, but the two overlap and count as one match. The first is
    // replaced, which gives "b" plus the remaining "a".
    const ToolOutput once = edit(QStringLiteral("a.txt"), QStringLiteral("aa"), QStringLiteral("b"));
    EXPECT_EQ(read(QStringLiteral("a.txt")), QByteArray("ba\nfoo foo\n"));
    EXPECT_EQ(once.summary, QStringLiteral("Edited a.txt (+1 -1)"));
    // The untouched second line appears as context, so both sides of the hunk span two lines.
    EXPECT_EQ(approvals->requests.back().detail,
              QStringLiteral("--- a/a.txt\n+++ b/a.txt\n@@ -1,2 +1,2 @@\n-aaa\n+ba\n foo foo\n"));
    // The text "YES" is accepted as true, so both occurrences of foo change in a single edit.
    edit(QStringLiteral("a.txt"), QStringLiteral("foo"), QStringLiteral("bar"), QStringLiteral("YES"));
    EXPECT_EQ(read(QStringLiteral("a.txt")), QByteArray("ba\nbar bar\n"));
    ASSERT_EQ(checkpoints->edits.size(), 2u);
    // The second checkpoint holds the text left by the first edit, not the file's first content.
    EXPECT_EQ(checkpoints->edits[1].before, QStringLiteral("ba\nfoo foo\n"));
    // "maybe" does not count as true, so the two occurrences of bar make the request ambiguous and
    // it is refused.
    EXPECT_EQ(
        failure(
            editTool,
            JSONValue::object(
                {{"path", "a.txt"}, {"old_string", "bar"}, {"new_string", "x"}, {"replace_all", "maybe"}})),
        QStringLiteral("old_string appears 2 times in a.txt. Include more surrounding context so it matches "
                       "exactly once, or set replace_all to true."));
}

TEST_F(WriteAndEditTest, EditFailures) {
    // Line endings are not normalised: "one\ntwo" does not match here because the file has a CR
    // before the LF. Even replace_all does not turn that into a silent success.
    write(QStringLiteral("crlf.txt"), "one\r\ntwo\r\n");
    mkdir(QStringLiteral("dir"));
    struct Case {
        JSONValue arguments;
        QString sentence;
    };
    // The third case has an empty old_string and no new_string, and expects the missing argument
    // to be reported: presence is checked before content.
    const std::vector<Case> cases{
        {JSONValue::object({{"old_string", "a"}, {"new_string", "b"}}),
         QStringLiteral("Required argument 'path' was not provided.")},
        {JSONValue::object({{"path", "crlf.txt"}, {"new_string", "b"}}),
         QStringLiteral("Required argument 'old_string' was not provided.")},
        {JSONValue::object({{"path", "crlf.txt"}, {"old_string", ""}}),
         QStringLiteral("Required argument 'new_string' was not provided.")},
        {JSONValue::object({{"path", "crlf.txt"}, {"old_string", ""}, {"new_string", "b"}}),
         QStringLiteral(
             "Argument 'old_string' is invalid: must not be empty. Use write_file to create a file.")},
        {JSONValue::object(
             {{"path", "crlf.txt"}, {"old_string", "one\ntwo"}, {"new_string", "b"}, {"replace_all", true}}),
         QStringLiteral(
             "old_string was not found in crlf.txt. Read the file and copy the exact text, including "
             "indentation.")},
        {JSONValue::object({{"path", "missing.txt"}, {"old_string", "a"}, {"new_string", "b"}}),
         QStringLiteral("No such file or directory: 'missing.txt'.")},
        {JSONValue::object({{"path", "dir"}, {"old_string", "a"}, {"new_string", "b"}}),
         QStringLiteral("'dir' is not a regular file.")},
        {JSONValue::object({{"path", "../x"}, {"old_string", "a"}, {"new_string", "b"}}),
         QStringLiteral("Path '../x' is outside the open project folder and cannot be accessed.")},
    };
    for (const Case& c : cases) {
        // Adds the arguments to a failure message, since the cases share one assertion.
        SCOPED_TRACE(c.arguments.jsonString().toStdString());
        EXPECT_EQ(failure(editTool, c.arguments), c.sentence);
    }
    // "." stays inside the project but names its root folder, which cannot be written as a file.
    EXPECT_EQ(failure(writeTool, JSONValue::object({{"path", "."}, {"content", "x"}})),
              QStringLiteral("'.' is not a regular file."));
    // An empty path is treated as missing, whereas an empty old_string has a sentence of its own.
    EXPECT_EQ(failure(writeTool, JSONValue::object({{"path", ""}, {"content", "x"}})),
              QStringLiteral("Required argument 'path' was not provided."));
    EXPECT_EQ(failure(writeTool, JSONValue::object({{"path", "x"}})),
              QStringLiteral("Required argument 'content' was not provided."));
    // The CR LF pairs given exactly do match.
    edit(QStringLiteral("crlf.txt"), QStringLiteral("one\r\ntwo"), QStringLiteral("1\r\n2"));
    // None of the failed edits above may have touched the file, or this exact result would not
    // come out.
    EXPECT_EQ(read(QStringLiteral("crlf.txt")), QByteArray("1\r\n2\r\n"));
}

// An approval that swaps a folder of the checked path for a link to outside before answering: the
// write must not follow it.
class SwappingApprovals : public ApprovalRequesting {
public:
    QString folder;
    QString outside;
    QCoro::Task<ApprovalDecision> requestApproval(ApprovalRequest) override {
        // The folder has to go first, because a link cannot be created under a name that is still
        // taken.
        QDir(folder).removeRecursively();
        QFile::link(outside, folder);
        co_return ApprovalDecision::allowOnce;
    }
};

TEST_F(WriteAndEditTest, LinkSwappedInAfterTheCheckIsNotFollowed) {
    for (const test::LinkWalk walk : {test::LinkWalk::openat2, test::LinkWalk::plain}) {
        SCOPED_TRACE(test::linkWalkName(walk));
        // Lives until the end of the loop body, so the chosen walk covers the whole write.
        const test::ScopedLinkWalk scoped(walk);
        QTemporaryDir outside;
        // Each walk gets its own folder, because the approval leaves a link behind under the name
        // it used.
        const QString folder = QString::fromStdString("sub" + test::linkWalkName(walk));
        mkdir(folder);
        auto swapping = std::make_shared<SwappingApprovals>();
        swapping->folder = pathOf(folder);
        swapping->outside = outside.path();
        // Only this copy gets the swapping approvals; the fixture's own recorder stays as it was.
        // The checkpoints are still shared, so the check below sees an edit from either walk.
        ToolContext swapped = context();
        swapped.approvals = swapping;
        try {
            // At this point the folder is real and inside the project, so the path passes the
            // first check. It becomes a link only while the approval is being answered.
            test::run(writeTool.execute(
                JSONValue::object({{"path", folder + QStringLiteral("/evil.txt")}, {"content", "x"}}),
                swapped));
            ADD_FAILURE() << "the write went through";
        } catch (const Error& error) {
            // Refused when the file is read again after the approval, or else by the write's own walk.
            EXPECT_TRUE(error.message().startsWith(QStringLiteral("Could not")) ||
                        error.message().contains(QStringLiteral("outside the open project folder")))
                << error.message().toStdString();
        }
        EXPECT_FALSE(QFileInfo::exists(outside.path() + QStringLiteral("/evil.txt")));
        EXPECT_TRUE(checkpoints->edits.empty());
    }
}

TEST_F(WriteAndEditTest, NothingIsWrittenInsideAGitFolderOrOverAFifo) {
    write(QStringLiteral(".git/config"), "[core]\n");
    // A git folder below the project root is protected in the same way as the one at the top.
    write(QStringLiteral("sub/.git/config"), "[core]\n");
    const QString refused = QStringLiteral("is inside a git folder");
    EXPECT_TRUE(
        failure(writeTool, JSONValue::object({{"path", ".git/hooks/post-checkout"}, {"content", "x"}}))
            .contains(refused));
    EXPECT_TRUE(failure(editTool, JSONValue::object({{"path", ".git/config"},
                                                     {"old_string", "[core]"},
                                                     {"new_string", "[core]\n\tfsmonitor = ./x"}}))
                    .contains(refused));
    EXPECT_TRUE(failure(writeTool, JSONValue::object({{"path", "sub/.git/config"}, {"content", "x"}}))
                    .contains(refused));
    EXPECT_FALSE(exists(QStringLiteral(".git/hooks/post-checkout")));
    EXPECT_EQ(read(QStringLiteral(".git/config")), QByteArray("[core]\n"));
    // The refusal comes before the user is asked, so an approval cannot override it.
    EXPECT_TRUE(approvals->requests.empty());

    // Opening a FIFO for reading normally blocks until a writer appears, so a tool that took it
    // for a plain file could hang here instead of failing.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pathOf(QStringLiteral("pipe"))).constData(), 0600), 0);
    EXPECT_EQ(failure(writeTool, JSONValue::object({{"path", "pipe"}, {"content", "x"}})),
              QStringLiteral("'pipe' is not a regular file."));
    EXPECT_EQ(
        failure(editTool, JSONValue::object({{"path", "pipe"}, {"old_string", "a"}, {"new_string", "b"}})),
        QStringLiteral("'pipe' is not a regular file."));
}

// A git folder by another name: ".git" a link to it or a file naming it, or a bare repository
// anywhere in the project. git runs what its config and hooks name, so none of them is written.
TEST_F(WriteAndEditTest, NothingIsWrittenInAGitFolderWhateverItIsCalled) {
    // HEAD, objects and refs are what git looks for when it decides whether a folder is a
    // repository, so the folder's name does not matter.
    const auto makeGitFolder = [&](const QString& folder) {
        write(folder + QStringLiteral("/HEAD"), "ref: refs/heads/main\n");
        write(folder + QStringLiteral("/config"), "[core]\n");
        mkdir(folder + QStringLiteral("/objects"));
        mkdir(folder + QStringLiteral("/refs"));
    };
    // The first folder is reached through the .git link made below; nothing points to the second,
    // so only its contents can give it away.
    makeGitFolder(QStringLiteral(".repo/projects/app.git"));
    makeGitFolder(QStringLiteral("vendor/lib-store"));
    ASSERT_TRUE(QFile::link(pathOf(QStringLiteral(".repo/projects/app.git")), pathOf(QStringLiteral(".git"))));
    const QString refused = QStringLiteral("is inside a git folder");
    // The hook does not exist yet: creating a file in such a folder is refused just like changing
    // one.
    for (const char* path : {".repo/projects/app.git/config", ".repo/projects/app.git/hooks/post-checkout",
                             "vendor/lib-store/config"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(failure(writeTool, JSONValue::object({{"path", path}, {"content", "[core]\n\tfsmonitor = ./x\n"}}))
                        .contains(refused));
    }
    EXPECT_EQ(read(QStringLiteral(".repo/projects/app.git/config")), QByteArray("[core]\n"));

    // Removes the link and not the folder it points to. It has to go before .git can be written as
    // a plain file.
    QFile::remove(pathOf(QStringLiteral(".git")));
    makeGitFolder(QStringLiteral(".gitdata"));
    write(QStringLiteral(".git"), "gitdir: .gitdata\n");
    // Creates the info folder, so the refused write further down would land in an existing
    // subfolder of the repository.
    write(QStringLiteral(".gitdata/info/exclude"), "");
    EXPECT_TRUE(failure(editTool, JSONValue::object({{"path", ".gitdata/config"},
                                                     {"old_string", "[core]"},
                                                     {"new_string", "[core]\n\tfsmonitor = ./x"}}))
                    .contains(refused));
    EXPECT_TRUE(failure(writeTool, JSONValue::object({{"path", ".gitdata/info/attributes"}, {"content", "x"}}))
                    .contains(refused));
    EXPECT_EQ(read(QStringLiteral(".gitdata/config")), QByteArray("[core]\n"));
    // Covers both layouts above: not one of the refused writes reached the user.
    EXPECT_TRUE(approvals->requests.empty());
}

// A repository made one write at a time, whichever of its HEAD, objects and refs comes last, in a folder
// of the project or in the project folder itself: the write that would complete it is refused, also when
// it lands in a folder below the repository's, and the user's git finds no repository there to obey.
TEST_F(WriteAndEditTest, NoWriteCompletesARepository) {
    // This file appears only if git runs plant.sh, so its absence shows that the planted config
    // was not obeyed.
    const QString marker = pathOf(QStringLiteral("planted-ran"));
    write(QStringLiteral("plant.sh"), QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(marker).toUtf8());
    QFile::setPermissions(pathOf(QStringLiteral("plant.sh")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Git stops its upward search below this folder, so a repository above the temporary folder
    // cannot affect the result.
    const QString ceiling = QFileInfo(root()).path();
    // The second and third entries are files inside objects and refs, so writing them creates
    // those folders on the way.
    const std::pair<QString, QString> parts[] = {
        {QStringLiteral("HEAD"), QStringLiteral("ref: refs/heads/main\n")},
        {QStringLiteral("objects/info/packs"), QStringLiteral("\n")},
        {QStringLiteral("refs/stash"), QStringLiteral("\n")}};
    // The empty name stands for the project folder itself. Two folders times three possible last
    // parts give six cases.
    for (const QString& folder : {QStringLiteral("store"), QString()}) {
        for (const auto& [last, lastContent] : parts) {
            SCOPED_TRACE((folder + QStringLiteral(" with ") + last + QStringLiteral(" last")).toStdString());
            const QString prefix = folder.isEmpty() ? QString() : folder + QLatin1Char('/');
            const QString workTree = folder.isEmpty() ? root() : pathOf(folder);
            // A config alone does not make a repository, so this write has to succeed. Its
            // fsmonitor entry names a program that git status would run.
            writeFile(prefix + QStringLiteral("config"),
                      QStringLiteral("[core]\n\tbare = false\n\tworktree = %1\n\tfsmonitor = %2\n")
                          .arg(workTree, pathOf(QStringLiteral("plant.sh"))));
            // With refs/stash last, for example, HEAD and objects/info/packs are written here and
            // refs/stash is tried afterwards. An error from one of these earlier writes would fail
            // the test.
            for (const auto& [part, content] : parts) {
                if (part != last)
                    writeFile(prefix + part, content);
            }
            EXPECT_TRUE(
                failure(writeTool, JSONValue::object({{"path", prefix + last}, {"content", lastContent}}))
                    .contains(QStringLiteral("is inside a git folder")));
            EXPECT_FALSE(exists(prefix + last));
            // The exit status is ignored, since git is expected to fail where it finds no
            // repository; the marker decides.
            std::system(QStringLiteral("cd '%1' && GIT_CEILING_DIRECTORIES='%2' git status >/dev/null 2>&1")
                            .arg(workTree, ceiling)
                            .toLocal8Bit()
                            .constData());
            EXPECT_FALSE(QFileInfo::exists(marker));
            // The next case starts from no repository parts at all.
            for (const QString& part : {QStringLiteral("HEAD"), QStringLiteral("config")})
                QFile::remove(pathOf(prefix + part));
            // These are folders with files in them, so a plain remove would not do.
            for (const QString& part : {QStringLiteral("objects"), QStringLiteral("refs")})
                QDir(pathOf(prefix + part)).removeRecursively();
        }
    }
}

// Old content too large to hold for a revert is not read into memory; the approval says revert
// cannot restore it, and the edit is not taken for a new file (a revert must not delete it).
TEST_F(WriteAndEditTest, HugeOriginalIsNotHeldForRevert) {
    {
        // The inner scope closes the file before the tool replaces it.
        QFile huge(pathOf(QStringLiteral("huge.bin")));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        // One byte over the limit is the smallest size that is not kept. Resizing sets the length
        // without building the content in memory.
        ASSERT_TRUE(huge.resize(keptOriginalLimit + 1));
    }
    writeFile(QStringLiteral("huge.bin"), QStringLiteral("small\n"));
    ASSERT_EQ(approvals->requests.size(), 1u);
    EXPECT_TRUE(
        approvals->requests[0].detail.contains(QStringLiteral("Revert will not be able to restore it")))
        << approvals->requests[0].detail.toStdString();
    ASSERT_EQ(checkpoints->edits.size(), 1u);
    // No bytes are held, so originalNotKept is what sets this edit apart from the creation of a
    // file.
    EXPECT_FALSE(checkpoints->edits[0].replacedBytes);
    EXPECT_TRUE(checkpoints->edits[0].originalNotKept);
    EXPECT_FALSE(checkpoints->edits[0].isCreation());
    EXPECT_EQ(read(QStringLiteral("huge.bin")), QByteArray("small\n"));
}

// Writing a new file reads the umask without changing it: a file another thread creates meanwhile
// keeps the umask's protection.
TEST_F(WriteAndEditTest, WritingLeavesTheProcessUmaskAlone) {
    // 022 takes the write permission from group and others: a file opened with 0666 ends up as
    // 0644.
    const mode_t saved = ::umask(022);
    std::atomic<bool> done{false};
    std::atomic<int> unprotected{0};
    std::thread creator([&] {
        const QByteArray base = QFile::encodeName(pathOf(QStringLiteral("other-")));
        for (int index = 0; !done; ++index) {
            // The 64 names are used in turn. Each is unlinked first, so that O_EXCL makes a new
            // file that takes the umask of that moment.
            const QByteArray name = base + QByteArray::number(index % 64);
            ::unlink(name.constData());
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            struct stat info {};
            // These bits can be set only if the umask was lifted while the file was created; with
            // a umask of 0 the mode would be 0666.
            if (fd >= 0 && ::fstat(fd, &info) == 0 && (info.st_mode & 0022))
                ++unprotected;
            if (fd >= 0)
                ::close(fd);
        }
    });
    // Every name is new, so each round takes the path that needs the umask. The many rounds give
    // the other thread chances to fall in between.
    for (int index = 0; index < 3000; ++index)
        BeneathRoot::writeFile(root(), QStringLiteral("new-%1").arg(index), "x");
    done = true;
    // The thread has to end before the old umask is restored, or it could create files under that
    // one and count them.
    creator.join();
    ::umask(saved);
    EXPECT_EQ(unprotected, 0);
    EXPECT_EQ(QFileInfo(pathOf(QStringLiteral("new-1"))).permissions() & QFileDevice::WriteOther, 0);
}

} // namespace
