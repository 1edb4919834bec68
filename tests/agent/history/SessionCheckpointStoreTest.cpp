/*
 * These tests play an agent that edits files and a user who then reverts or keeps those edits. The
 * fixture's write() puts the new text on disk and adds a matching PendingEdit, so disk and store
 * agree until a test disturbs one of them on purpose. The store holds a list of single edits,
 * which consolidatedEdits() folds into one per file. Revert and keepHunks work on that folded
 * change and refuse when the disk no longer fits it. After a refusal the tests look for an
 * untouched file, and in several cases for edits still tracked.
 */
#include "agent/history/SessionCheckpointStore.h"

#include "agent/history/HistoryTestSupport.h"

using namespace quorlai;
using quorlai::test::readFile;
using quorlai::test::writeFile;

namespace {

class SessionCheckpointStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Edits are keyed by the path relative to the root; this gives the place on disk that belongs
    // to such a name.
    QString file(const QString& name) const { return m_root + QLatin1Char('/') + name; }

    // What a file tool does: write the file, then record the edit.
    PendingEdit write(const QString& name, std::optional<QString> before, const QString& after,
                      const QString& toolCall = QStringLiteral("call")) {
        // The file has to hold exactly `after`, since revert and keep compare the disk with the
        // recorded text and refuse on a difference.
        writeFile(file(name), after.toUtf8());
        PendingEdit edit;
        edit.id = QUuid::createUuid();
        edit.path = name;
        edit.absolutePath = file(name);
        // An empty optional means there was no file before, so a revert deletes it. An optional
        // holding an empty string means an existing file without text.
        edit.before = before;
        edit.after = after;
        edit.hunks = SessionCheckpointStore::hunksBetween(before, after);
        edit.toolCallId = toolCall;
        edit.createdAt = QDateTime::currentDateTimeUtc();
        m_store.add(edit);
        return edit;
    }

    QTemporaryDir m_dir;
    // Members are initialised in the order they are declared: the store needs m_root, which needs
    // m_dir. The canonical path also removes links in the temporary folder's own path, so that the
    // root itself contains none.
    QString m_root = QFileInfo(m_dir.path()).canonicalFilePath();
    SessionCheckpointStore m_store{m_root};
};

} // namespace

TEST_F(SessionCheckpointStoreTest, ConsolidatesEditsPerFile) {
    const PendingEdit first = write(QStringLiteral("a.txt"), QStringLiteral("one\n"), QStringLiteral("two\n"),
                                    QStringLiteral("c1"));
    write(QStringLiteral("b.txt"), QStringLiteral("b\n"), QStringLiteral("B\n"));
    // Added after the edit of b.txt, so the edits of a.txt are not neighbours and the folding must
    // go by path.
    const PendingEdit second = write(QStringLiteral("a.txt"), QStringLiteral("two\n"),
                                     QStringLiteral("three\n"), QStringLiteral("c2"));
    // A write that puts the old text back leaves nothing to review.
    write(QStringLiteral("c.txt"), QStringLiteral("c\n"), QStringLiteral("C\n"));
    write(QStringLiteral("c.txt"), QStringLiteral("C\n"), QStringLiteral("c\n"));

    // Five edits over three files give two entries. c.txt went from "c" to "C" and back, so its
    // first before equals its last after and it drops out.
    const QList<PendingEdit> list = m_store.consolidatedEdits();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].path, QStringLiteral("a.txt"));
    EXPECT_EQ(list[0].before, QStringLiteral("one\n"));
    EXPECT_EQ(list[0].after, QStringLiteral("three\n"));
    // The folded edit mixes both ends: id, tool call and after come from the latest edit, before
    // and creation time from the first.
    EXPECT_EQ(list[0].id, second.id);
    EXPECT_EQ(list[0].toolCallId, QStringLiteral("c2"));
    EXPECT_EQ(list[0].createdAt, first.createdAt);
    // The hunks are those of one diff from "one" to "three"; the step through "two" leaves no
    // trace.
    EXPECT_EQ(list[0].hunks, DiffEngine::hunks(QStringLiteral("one\n"), QStringLiteral("three\n")));
    // Files are listed by their first edit, so a.txt stays ahead although it was also edited after
    // b.txt.
    EXPECT_EQ(list[1].path, QStringLiteral("b.txt"));
}

TEST_F(SessionCheckpointStoreTest, RecordReplacesAFilesEditsInPlace) {
    write(QStringLiteral("a"), QString(), QStringLiteral("1"));
    write(QStringLiteral("b"), QString(), QStringLiteral("1"));
    write(QStringLiteral("a"), QStringLiteral("1"), QStringLiteral("2"));
    write(QStringLiteral("c"), QString(), QStringLiteral("1"));
    // A copy of the first edit of "a". With a fresh id it can be told apart from the entry it
    // replaces.
    PendingEdit replacement = m_store.edits().first();
    replacement.id = QUuid::createUuid();
    m_store.record(QStringLiteral("a"), replacement);
    QStringList order;
    for (const PendingEdit& edit : m_store.edits())
        order.append(edit.path);
    // The list was a, b, a, c. Recording "a" removes both of its entries and puts the replacement
    // where the first one stood, so the order of the files does not shift.
    EXPECT_EQ(order, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_EQ(m_store.edits().first().id, replacement.id);
}

TEST_F(SessionCheckpointStoreTest, RevertRestoresTheFirstBeforeAndDeletesCreatedFiles) {
    writeFile(file(QStringLiteral("edited.txt")), "original\n");
    write(QStringLiteral("edited.txt"), QStringLiteral("original\n"), QStringLiteral("agent 1\n"));
    write(QStringLiteral("edited.txt"), QStringLiteral("agent 1\n"), QStringLiteral("agent 2\n"));
    write(QStringLiteral("created.txt"), std::nullopt, QStringLiteral("new\n"));
    write(QStringLiteral("created.txt"), QStringLiteral("new\n"), QStringLiteral("newer\n"));

    const QList<PendingEdit> list = m_store.consolidatedEdits();
    ASSERT_EQ(list.size(), 2);
    // The second edit of created.txt has a before text, but the first one decides: the file did
    // not exist, so its revert is a deletion.
    EXPECT_FALSE(list[1].before.has_value());
    EXPECT_EQ(list[1].addedLineCount(), 1); // "newer"; the empty last line is shared with the empty text

    quorlai::test::run(m_store.revert(QStringLiteral("edited.txt")));
    // Back to the text before the first edit, not to "agent 1", which was merely the state between
    // the two edits.
    EXPECT_EQ(readFile(file(QStringLiteral("edited.txt"))), QByteArray("original\n"));
    quorlai::test::run(m_store.revert(QStringLiteral("created.txt")));
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("created.txt"))));
    // A revert drops all edits of its file, so after both reverts nothing is tracked.
    EXPECT_TRUE(m_store.edits().isEmpty());

    try {
        // With no edit left for this path there is no text to restore, and the call fails instead
        // of quietly doing nothing.
        quorlai::test::run(m_store.revert(QStringLiteral("edited.txt")));
        FAIL() << "a second revert must fail";
    } catch (const CheckpointError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("That change is no longer tracked."));
    }
}

TEST_F(SessionCheckpointStoreTest, RevertOfACreatedFileThatIsGoneSucceeds) {
    write(QStringLiteral("gone.txt"), std::nullopt, QStringLiteral("x"));
    QFile::remove(file(QStringLiteral("gone.txt")));
    // The aim of reverting a creation is that the file is absent. That already holds here, so a
    // missing file counts as success and the edit is cleared.
    quorlai::test::run(m_store.revert(QStringLiteral("gone.txt")));
    EXPECT_TRUE(m_store.edits().isEmpty());
}

TEST_F(SessionCheckpointStoreTest, RevertAndKeepRefuseWhenTheUserChangedTheFileSince) {
    writeFile(file(QStringLiteral("f.txt")), "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\n");
    write(QStringLiteral("f.txt"), QStringLiteral("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\n"),
          QStringLiteral("A\nb\nc\nd\ne\nf\ng\nh\ni\nJ\n"));
    // Written past the store, so the disk no longer matches the recorded after text. Reverting or
    // rebuilding from hunks would now destroy the user's work.
    writeFile(file(QStringLiteral("f.txt")), "the user's own text\n");

    // The first pass tries revert, the second keepHunks. The edit must survive the first refusal,
    // or the second pass would meet a different error.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            if (attempt == 0)
                quorlai::test::run(m_store.revert(QStringLiteral("f.txt")));
            else
                quorlai::test::run(m_store.keepHunks(QStringLiteral("f.txt"), {0}));
            FAIL() << "must refuse";
        } catch (const CheckpointError& error) {
            EXPECT_TRUE(error.message().contains(QStringLiteral("changed after the agent's edit")))
                << error.message().toStdString();
        }
    }
    EXPECT_EQ(readFile(file(QStringLiteral("f.txt"))), QByteArray("the user's own text\n"));
    // A refusal also keeps the edit, so the change remains listed.
    EXPECT_EQ(m_store.edits().size(), 1);
}

TEST_F(SessionCheckpointStoreTest, KeepingSomeHunksRewritesTheFileAndTheEdit) {
    const QString before = QStringLiteral("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\n");
    writeFile(file(QStringLiteral("f.txt")), before.toUtf8());
    const PendingEdit edit =
        write(QStringLiteral("f.txt"), before, QStringLiteral("A\nb\nc\nd\ne\nf\ng\nh\ni\nJ\n"));
    // The changed first and last lines have eight unchanged lines between them, enough to make two
    // hunks: 0 is a to A, 1 is j to J.
    ASSERT_EQ(edit.hunks.size(), 2);

    // The list names the hunks to keep, counted from 0. Keeping only 1 undoes hunk 0, so the file
    // starts with "a" again and still ends with "J".
    quorlai::test::run(m_store.keepHunks(QStringLiteral("f.txt"), {1}));
    EXPECT_EQ(readFile(file(QStringLiteral("f.txt"))), QByteArray("a\nb\nc\nd\ne\nf\ng\nh\ni\nJ\n"));
    const QList<PendingEdit> list = m_store.consolidatedEdits();
    ASSERT_EQ(list.size(), 1);
    // The edit keeps its id and its before text; just the after text and the hunks shrink to what
    // was kept.
    EXPECT_EQ(list[0].id, edit.id);
    EXPECT_EQ(list[0].before, before);
    EXPECT_EQ(list[0].after, QStringLiteral("a\nb\nc\nd\ne\nf\ng\nh\ni\nJ\n"));
    EXPECT_EQ(list[0].hunks.size(), 1);

    // Keeping nothing reverts the file.
    quorlai::test::run(m_store.keepHunks(QStringLiteral("f.txt"), {}));
    EXPECT_EQ(readFile(file(QStringLiteral("f.txt"))), before.toUtf8());
    EXPECT_TRUE(m_store.consolidatedEdits().isEmpty());
}

// The model rewrites a project file with the text of a file outside, then a command swaps the file (or
// a folder above it) for a link to that outside file: neither revert nor keep may write through it.
TEST_F(SessionCheckpointStoreTest, RevertAndKeepNeverWriteThroughALink) {
    // A second temporary folder, so the link's target lies outside the project root.
    QTemporaryDir home;
    const QString bashrc = home.path() + QStringLiteral("/.bashrc");
    const QString outsideText = QStringLiteral("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\n");
    writeFile(bashrc, outsideText.toUtf8());
    const QString agentsFirst = QStringLiteral("A\nb\nc\nd\ne\nf\ng\nh\ni\nJ\n");

    struct Case {
        const char* name;
        QString edited;     // the project file the agent wrote
        QString swapped;    // what the command replaced by a link
        QString linkTarget; // where that link points
    };
    const std::vector<Case> cases = {
        {"the file is a link", QStringLiteral("x.sh"), QStringLiteral("x.sh"), bashrc},
        {"a folder above it is a link", QStringLiteral("d/.bashrc"), QStringLiteral("d"), home.path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file(c.edited), agentsFirst.toUtf8());
        // The recorded after text equals the outside file's content. Read through the link, the
        // text therefore matches, and comparing contents alone would let the write go ahead; the
        // link itself has to be noticed.
        write(c.edited, agentsFirst, outsideText);
        QFile::remove(file(c.edited));
        // Clears the folder in the second case. In the first the path is already gone, and this
        // has nothing to remove.
        QDir(file(c.swapped)).removeRecursively();
        ASSERT_TRUE(QFile::link(c.linkTarget, file(c.swapped)));

        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                if (attempt == 0)
                    quorlai::test::run(m_store.revert(c.edited));
                else
                    quorlai::test::run(m_store.keepHunks(c.edited, {0}));
                // Unlike FAIL, this does not leave the test, so the remaining attempts and the
                // second case still run.
                ADD_FAILURE() << "must refuse";
            } catch (const CheckpointError& error) {
                EXPECT_TRUE(error.message().contains(QStringLiteral("changed after the agent's edit")))
                    << error.message().toStdString();
            }
        }
        EXPECT_EQ(readFile(bashrc), outsideText.toUtf8());
        // The link must still be there as well: replacing it with a regular file would not count
        // as a refusal.
        EXPECT_TRUE(QFileInfo(file(c.swapped)).isSymLink());
    }
}

// A file the agent created whose folder became a link outside: revert must not delete the outside file.
TEST_F(SessionCheckpointStoreTest, RevertOfACreatedFileNeverRemovesThroughALink) {
    QTemporaryDir home;
    writeFile(home.path() + QStringLiteral("/.profile"), "outside\n");
    // The created text is again the same as that of the outside file, so through the linked folder
    // the file looks just like the agent's own. Only the link in its path speaks against deleting
    // it.
    write(QStringLiteral("d/.profile"), std::nullopt, QStringLiteral("outside\n"));
    QDir(file(QStringLiteral("d"))).removeRecursively();
    ASSERT_TRUE(QFile::link(home.path(), file(QStringLiteral("d"))));
    EXPECT_THROW(quorlai::test::run(m_store.revert(QStringLiteral("d/.profile"))), CheckpointError);
    EXPECT_EQ(readFile(home.path() + QStringLiteral("/.profile")), QByteArray("outside\n"));
}

// A file whose first content was too large to hold is never deleted by a revert (keeping no hunk is one).
TEST_F(SessionCheckpointStoreTest, RevertAndKeepRefuseWhenTheOriginalWasNotKept) {
    PendingEdit edit = write(QStringLiteral("big.bin"), std::nullopt, QStringLiteral("new\ntext\n"));
    // With this flag the empty before no longer means that the file was created, so it must not
    // lead to a deletion. The store holds its own copy of the edit, hence the record() call that
    // follows.
    edit.originalNotKept = true;
    m_store.record(edit.path, edit);
    // A later edit with a before text and without the flag. The refusal must still follow from the
    // first edit, since "new" is not the file's original text either.
    write(QStringLiteral("big.bin"), QStringLiteral("new\ntext\n"), QStringLiteral("newer\ntext\n"));

    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            if (attempt == 0)
                quorlai::test::run(m_store.revert(QStringLiteral("big.bin")));
            else
                quorlai::test::run(m_store.keepHunks(QStringLiteral("big.bin"), {}));
            FAIL() << "must refuse";
        } catch (const CheckpointError& error) {
            EXPECT_TRUE(error.message().contains(QStringLiteral("was not kept"))) << error.message().toStdString();
        }
    }
    EXPECT_EQ(readFile(file(QStringLiteral("big.bin"))), QByteArray("newer\ntext\n"));
    // Both edits remain and the file keeps the agent's latest text.
    EXPECT_EQ(m_store.edits().size(), 2);
}
