/*
 * Checks the store that keeps snapshots of a project folder as a chain of commits in a private git
 * repository, from the first snapshot through listing, pruning and restoring. A test changes files
 * in the project folder, drives a store operation to its result with run, then inspects the folder
 * itself or queries the private repository with plain git. The chain and the folder carry state
 * from one call to the next, so the order of edits, snapshots and restores decides what each check
 * sees. The last tests cover which folders qualify and how paths map to stores.
 */
#include "agent/history/SnapshotStore.h"

#include "agent/history/HistoryTestSupport.h"
#include "agent/history/SnapshotStoreRegistry.h"

#include <atomic>
#include <fcntl.h>
#include <thread>

using namespace quorlai;
using namespace quorlai::test;

namespace {

// Gives a test one project folder and a separate data folder, so a check can tell what the store
// writes into the project from what it keeps for itself.
class SnapshotStoreTest : public GitTestCase {
protected:
    void SetUp() override {
        GitTestCase::SetUp();
        // Only the project folder is created here. The data folder is just named, so the store has
        // to cope with its absence on first use.
        m_project = path(QStringLiteral("project"));
        m_data = path(QStringLiteral("data"));
        QDir().mkpath(m_project);
        writeFile(m_project + QStringLiteral("/a.txt"), "alpha\n");
    }

    // Every call goes through the registry, so a test and gitDirRun work on the same repository as
    // long as the registry maps equal paths to one store.
    std::shared_ptr<SnapshotStore> store() { return m_stores.store(m_project, m_data); }
    // Runs in the project folder, which lets a command pass --work-tree=. to mean the project. The
    // command goes to the shell unquoted, so it may contain its own quotes and pipes.
    QString gitDirRun(const QString& command) {
        return sh(QStringLiteral("git --git-dir=") + store()->gitDir() + QLatin1Char(' ') + command,
                  m_project);
    }

    // GoogleTest builds a new fixture object for each test, so no store is handed on from one test
    // to the next.
    SnapshotStoreRegistry m_stores;
    QString m_project;
    QString m_data;
};

} // namespace

TEST_F(SnapshotStoreTest, FirstSnapshotAndUnchangedFolder) {
    auto s = store();
    // The line break and the runs of blanks in this label each shrink to one space, giving "Run
    // one two" below.
    const QString id = run(s->snapshot(QStringLiteral("Run\n  one   two")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{12}$")).match(id).hasMatch());
    // An unchanged folder yields the existing id and no new commit. The label "again" is dropped,
    // which is why the list still has one entry with the first label.
    EXPECT_EQ(run(s->snapshot(QStringLiteral("again"))), id);

    const QList<ProjectSnapshot> list = run(s->snapshots());
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].id, id);
    EXPECT_EQ(list[0].label, QStringLiteral("Run one two"));
    // Reads message, author and parents straight from the commit, split by NUL because the message
    // itself has line breaks. Nothing follows the last NUL: the first snapshot has no parent. The
    // id is stored as a trailer in the message, not derived from the commit hash.
    EXPECT_EQ(gitDirRun(QStringLiteral("log -1 --format=%B%x00%an%x00%P ") +
                        QString::fromLatin1(SnapshotStore::snapshotRef)),
              QStringLiteral("Run one two\n\nVaveruror-Snapshot: ") + id + QStringLiteral("\n") + QChar(0) +
                  QStringLiteral("VaverUror") + QChar(0));
    // The project itself gets no repository, and the private one is set up as specified.
    EXPECT_FALSE(QFile::exists(m_project + QStringLiteral("/.git")));
    EXPECT_TRUE(s->gitDir().startsWith(m_data + QStringLiteral("/checkpoints/")));
    // With quotePath off, git prints non-ASCII path names as they are instead of as quoted octal
    // escapes.
    EXPECT_EQ(gitDirRun(QStringLiteral("config core.quotePath")), QStringLiteral("false"));
    EXPECT_TRUE(readFile(s->gitDir() + QStringLiteral("/info/exclude"))
                    .startsWith("# Written by VaverUror\n.svn/\n"));
}

// A sandboxed command flips project files between plain files and links to a key outside while the app
// takes snapshots. Git checks a name before it opens it, and what it opened would be kept (and written into
// the project by a restore); no snapshot ever holds the key.
TEST_F(SnapshotStoreTest, SnapshotsRacingFlippedLinksNeverTakeInWhatTheyLeadTo) {
    const QString key = path(QStringLiteral("outside/id_rsa"));
    writeFile(key, "SECRET-KEY-" + QByteArray(64, 'x') + "\n");
    // The names are encoded before the thread starts, so its loop does nothing but swap and hits
    // as many moments of a snapshot as it can.
    std::vector<std::pair<QByteArray, QByteArray>> pairs;
    for (int i = 0; i < 8; ++i) {
        const QString file = m_project + QStringLiteral("/e") + QString::number(i);
        const QString link = m_project + QStringLiteral("/.l") + QString::number(i);
        writeFile(file, "harmless KEY\n");
        ASSERT_TRUE(QFile::link(key, link));
        pairs.emplace_back(QFile::encodeName(file), QFile::encodeName(link));
    }
    // Atomic because this thread sets it while the flipper reads it.
    std::atomic<bool> stop{false};
    // RENAME_EXCHANGE swaps two names in one step, so neither name is ever missing: at each moment
    // e0 is either the plain file or the link, and a snapshot can meet the change between any two
    // of its system calls.
    std::thread flipper([&] {
        while (!stop.load()) {
            for (const auto& [file, link] : pairs)
                ::renameat2(AT_FDCWD, file.constData(), AT_FDCWD, link.constData(), RENAME_EXCHANGE);
        }
    });
    auto s = store();
    for (int round = 0; round < 40; ++round)
        run(s->snapshot(QStringLiteral("round")));
    // The flipper uses the flag and the name list by reference, so it must end before they go out
    // of scope; a std::thread destroyed while still joinable would also end the process.
    stop.store(true);
    flipper.join();
    // Lists the content of every object in the repository, reachable or not, so a blob left over
    // from a discarded attempt counts too. The word SECRET occurs only inside the key file: the
    // plain files say "harmless KEY", and a stored link holds just the target's path.
    EXPECT_FALSE(
        gitDirRun(QStringLiteral("cat-file --batch-all-objects --batch")).contains(QStringLiteral("SECRET")));
}

TEST_F(SnapshotStoreTest, SubjectOfLabels) {
    // A label with nothing but white space falls back to a fixed word, so a commit subject is
    // never empty.
    EXPECT_EQ(snapshotSubject(QStringLiteral(" \n\t ")), QStringLiteral("Snapshot"));
    // The Unicode line separator U+2028 counts as white space like an ordinary line break.
    EXPECT_EQ(snapshotSubject(QStringLiteral("fix\nthe  bug\u2028now")), QStringLiteral("fix the bug now"));
}

TEST_F(SnapshotStoreTest, ExcludeFileTakesTheProjectsGitignore) {
    // Written without a final line break on purpose: the exclude file checked below ends in
    // "*.log" plus a line break, so the copy has to supply it.
    writeFile(m_project + QStringLiteral("/.gitignore"), "*.log");
    writeFile(m_project + QStringLiteral("/debug.log"), "noise");
    auto s = store();
    run(s->snapshot(QStringLiteral("x")));
    EXPECT_TRUE(readFile(s->gitDir() + QStringLiteral("/info/exclude"))
                    .endsWith("Pods/\n.DS_Store\n# From the project's .gitignore\n*.log\n"));
    // The ignored debug.log is missing from the snapshot, while .gitignore itself is tracked like
    // any other file.
    EXPECT_EQ(run(s->trackedPaths(std::nullopt)),
              (QStringList{QStringLiteral(".gitignore"), QStringLiteral("a.txt")}));
}

// A folder in a git repository: the first snapshot takes the committed files in one pack instead of
// an object file each, a later one adds what changed, and pruning packs no more than that. What the
// repository leaves out locally is left out too.
TEST_F(SnapshotStoreTest, SnapshotsOfARepositoryCostWhatChanged) {
    for (int i = 0; i < 100; ++i)
        writeFile(m_project + QStringLiteral("/src/f%1.txt").arg(i), QByteArray::number(i) + "\n");
    // The scratch folder appears after the commit and is named only in the repository's own
    // info/exclude, not in a .gitignore, so the store has to take that file into account as well.
    sh(QStringLiteral("git init -q && git add -A && git commit -q -m start && mkdir scratch && "
                      "echo x > scratch/big.bin && echo scratch/ >> .git/info/exclude"),
       m_project);
    auto s = store();
    // Takes the number from the "count: N" line of git's report; mid(7) skips the seven characters
    // of "count: ".
    const auto looseObjects = [&] {
        for (const QString& line : gitDirRun(QStringLiteral("count-objects -v")).split(QLatin1Char('\n')))
            if (line.startsWith(QStringLiteral("count: ")))
                return line.mid(7).toInt();
        return -1;
    };
    const auto packs = [&] {
        return QDir(s->gitDir() + QStringLiteral("/objects/pack")).entryList({QStringLiteral("*.pack")});
    };

    run(s->snapshot(QStringLiteral("first")));
    const QStringList seeded = packs();
    EXPECT_EQ(seeded.size(), 1);
    // Kept as the baseline, so the later check measures only what the second snapshot adds.
    const int loose = looseObjects();
    EXPECT_LE(loose, 3) << "the commit and any new trees, not the 101 files";
    EXPECT_FALSE(run(s->trackedPaths(std::nullopt)).contains(QStringLiteral("scratch/big.bin")));

    writeFile(m_project + QStringLiteral("/src/f7.txt"), "changed\n");
    const QString second = run(s->snapshot(QStringLiteral("second")));
    EXPECT_LE(looseObjects() - loose, 4) << "one file, its two folders and the commit";

    // Of the two snapshots one is kept, and the return value is the number dropped.
    EXPECT_EQ(run(s->prune(1)), 1);
    // Compares by file name: packing everything again would replace the first pack with another
    // one, and its name would be gone.
    for (const QString& pack : seeded)
        EXPECT_TRUE(packs().contains(pack)) << pack.toStdString() << " was packed again";
    // Restoring after the prune needs objects from both places: "8" for f8.txt has been there
    // since the first snapshot, "changed" for f7.txt was added by the second.
    writeFile(m_project + QStringLiteral("/src/f7.txt"), "later\n");
    writeFile(m_project + QStringLiteral("/src/f8.txt"), "later\n");
    run(s->restore(second));
    EXPECT_EQ(readFile(m_project + QStringLiteral("/src/f7.txt")), QByteArray("changed\n"));
    EXPECT_EQ(readFile(m_project + QStringLiteral("/src/f8.txt")), QByteArray("8\n"));
}

TEST_F(SnapshotStoreTest, RestoreRewritesDeletesAndCanBeUndone) {
    writeFile(m_project + QStringLiteral("/.gitignore"), "*.tmp\n");
    auto s = store();
    const QString first = run(s->snapshot(QStringLiteral("Before")));

    writeFile(m_project + QStringLiteral("/a.txt"), "changed\n");
    writeFile(m_project + QStringLiteral("/x/y/new.txt"), "new\n");
    writeFile(m_project + QStringLiteral("/keep/z/new.txt"), "new\n");
    // An ignored file is in no snapshot, so the restore must leave it alone, and with it the
    // folder keep/z that holds it.
    writeFile(m_project + QStringLiteral("/keep/z/cache.tmp"), "ignored\n");

    const SnapshotRestoreResult result = run(s->restore(first));
    // The paths come back sorted, not in the order in which the files were written.
    EXPECT_EQ(result.deleted, (QStringList{QStringLiteral("keep/z/new.txt"), QStringLiteral("x/y/new.txt")}));
    ASSERT_TRUE(result.beforeRestoreId.has_value());
    // The folder had changed since the first snapshot, so its state was saved as a new snapshot
    // before any file was replaced. That id is the way back.
    EXPECT_NE(*result.beforeRestoreId, first);
    EXPECT_EQ(readFile(m_project + QStringLiteral("/a.txt")), QByteArray("alpha\n"));
    // Deleting x/y/new.txt empties y and then x, and both folders go too.
    EXPECT_FALSE(QFileInfo::exists(m_project + QStringLiteral("/x")));
    EXPECT_TRUE(QFileInfo::exists(m_project + QStringLiteral("/keep/z/cache.tmp")));

    const QList<ProjectSnapshot> list = run(s->snapshots());
    ASSERT_EQ(list.size(), 2);
    // The list runs from newest to oldest, so the snapshot taken by the restore comes first.
    EXPECT_EQ(list[0].label, QStringLiteral("Before restore of Before"));

    // Undoing the restore brings the agent's state back.
    run(s->restore(*result.beforeRestoreId));
    EXPECT_EQ(readFile(m_project + QStringLiteral("/x/y/new.txt")), QByteArray("new\n"));
    EXPECT_EQ(readFile(m_project + QStringLiteral("/a.txt")), QByteArray("changed\n"));
}

TEST_F(SnapshotStoreTest, RestoreKeepsExactModesAndNeverWidensOne) {
    const QString key = m_project + QStringLiteral("/key.pem");
    const QString token = m_project + QStringLiteral("/token");
    const QString script = m_project + QStringLiteral("/run.sh");
    // The file name is absolute, so the folder the command runs in does not matter.
    auto mode = [](const QString& file) {
        return sh(QStringLiteral("stat -c %a '") + file + QLatin1Char('\''), QDir::rootPath());
    };
    writeFile(key, "old\n");
    writeFile(script, "#!/bin/sh\n");
    sh(QStringLiteral("chmod 644 key.pem && chmod 750 run.sh"), m_project);
    auto s = store();
    const QString older = run(s->snapshot(QStringLiteral("Older")));

    writeFile(key, "new\n");
    writeFile(token, "secret\n");
    // Every mode is now narrower than the recorded one: key.pem went from 644 to 600 and run.sh
    // from 750 to 700. The token file is not in the older snapshot at all.
    sh(QStringLiteral("chmod 600 key.pem token && chmod 700 run.sh"), m_project);
    const SnapshotRestoreResult back = run(s->restore(older));
    EXPECT_EQ(readFile(key), QByteArray("old\n"));
    EXPECT_EQ(mode(key), QStringLiteral("600")); // recorded as 644, but never widened
    // 750 was recorded, but the group bits removed since then stay removed.
    EXPECT_EQ(mode(script), QStringLiteral("700"));
    EXPECT_FALSE(QFileInfo::exists(token));

    ASSERT_TRUE(back.beforeRestoreId.has_value());
    run(s->restore(*back.beforeRestoreId));
    EXPECT_EQ(readFile(key), QByteArray("new\n"));
    EXPECT_EQ(mode(key), QStringLiteral("600"));
    EXPECT_EQ(mode(token), QStringLiteral("600")); // written anew by git, then given its recorded mode

    // A narrower mode recorded in the snapshot is put back exactly.
    sh(QStringLiteral("chmod 644 token"), m_project);
    // The content of token is already right and only its mode differs, so a restore has to look at
    // modes apart from content.
    run(s->restore(*back.beforeRestoreId));
    EXPECT_EQ(mode(token), QStringLiteral("600"));

    // Snapshots stored before modes were kept restore as git writes them, never wider than before.
    gitDirRun(
        QStringLiteral("for-each-ref --format='delete %(refname)' refs/vaveruror/modes | git --git-dir=") +
        s->gitDir() + QStringLiteral(" update-ref --stdin"));
    // Git trees record only whether a file is executable, so with the mode refs gone nothing says
    // 600 for key.pem any more. The limit has to come from the file now on disk.
    run(s->restore(older));
    EXPECT_EQ(readFile(key), QByteArray("old\n"));
    EXPECT_EQ(mode(key), QStringLiteral("600"));
}

TEST_F(SnapshotStoreTest, RestoreWritesOnlyWhatDiffersAndLeavesTheIndexCurrent) {
    for (int i = 0; i < 20; ++i)
        writeFile(m_project + QStringLiteral("/same/%1.txt").arg(i), QByteArray::number(i) + '\n');
    auto s = store();
    const QString first = run(s->snapshot(QStringLiteral("Before")));
    writeFile(m_project + QStringLiteral("/a.txt"), "changed\n");
    // Files the restore has no reason to touch carry an old time; a rewrite would renew it.
    sh(QStringLiteral("touch -d '2001-02-03 04:05:06' same/*.txt"), m_project);
    // Name, modification time and inode: the inode also gives away a file that was replaced by a
    // copy with the same time.
    const QString before = sh(QStringLiteral("stat -c '%n %Y %i' same/*.txt"), m_project);

    run(s->restore(first));
    EXPECT_EQ(readFile(m_project + QStringLiteral("/a.txt")), QByteArray("alpha\n"));
    EXPECT_EQ(sh(QStringLiteral("stat -c '%n %Y %i' same/*.txt"), m_project), before);
    // No entry is stale: git compares without refreshing and finds nothing to look at again.
    EXPECT_EQ(gitDirRun(QStringLiteral("--work-tree=. diff-files --name-only")), QString());
}

TEST_F(SnapshotStoreTest, RestoringTheNewestUnchangedSnapshotAddsNothing) {
    auto s = store();
    const QString id = run(s->snapshot(QStringLiteral("only")));
    const SnapshotRestoreResult result = run(s->restore(id));
    // With nothing new to save, the id of the existing snapshot serves as the way back, so the
    // field is filled here too.
    EXPECT_EQ(result.beforeRestoreId, id);
    EXPECT_TRUE(result.deleted.isEmpty());
    EXPECT_EQ(run(s->snapshots()).size(), 1);
}

TEST_F(SnapshotStoreTest, UnknownSnapshotChangesNothing) {
    auto s = store();
    // A store without snapshots reports an empty chain instead of failing.
    EXPECT_TRUE(run(s->listChain()).isEmpty());
    run(s->snapshot(QStringLiteral("x")));
    // An unsaved edit, so that a restore which touched files before looking up the id would show.
    writeFile(m_project + QStringLiteral("/a.txt"), "mine\n");
    try {
        run(s->restore(QStringLiteral("abcdef012345")));
        FAIL() << "must fail";
    } catch (const SnapshotStoreError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Unknown snapshot abcdef012345"));
    }
    EXPECT_EQ(readFile(m_project + QStringLiteral("/a.txt")), QByteArray("mine\n"));
}

TEST_F(SnapshotStoreTest, NestedRepositoryIsNeitherDeletedNorRewritten) {
    auto s = store();
    const QString first = run(s->snapshot(QStringLiteral("Before")));
    // The repository lies inside the project but appears only after the first snapshot, so to a
    // restore of that snapshot it looks like something new, which would normally be deleted.
    const QString nested = makeRepository(QStringLiteral("project/vendor/lib"));
    run(s->snapshot(QStringLiteral("After")));
    EXPECT_TRUE(run(s->trackedPaths(std::nullopt)).contains(QStringLiteral("a.txt")));
    EXPECT_FALSE(run(s->trackedPaths(std::nullopt)).contains(QStringLiteral("vendor/lib")));
    run(s->restore(first));
    EXPECT_EQ(readFile(nested + QStringLiteral("/README")), QByteArray("hello\n"));
    EXPECT_TRUE(QFileInfo::exists(nested + QStringLiteral("/.git/HEAD")));
}

TEST_F(SnapshotStoreTest, PruningKeepsIdsLabelsAndTimes) {
    auto s = store();
    for (int i = 0; i < 5; ++i) {
        writeFile(m_project + QStringLiteral("/a.txt"), QByteArray::number(i));
        // Each round writes different content, because an unchanged folder would add no snapshot.
        run(s->snapshot(QStringLiteral("step ") + QString::number(i), false));
    }
    const QList<ProjectSnapshot> before = run(s->snapshots());
    ASSERT_EQ(before.size(), 5);
    EXPECT_EQ(run(s->prune(3)), 2);
    const QList<ProjectSnapshot> after = run(s->snapshots());
    ASSERT_EQ(after.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(after[i].id, before[i].id);
        EXPECT_EQ(after[i].label, before[i].label);
        EXPECT_EQ(after[i].timestamp, before[i].timestamp);
    }
    // The oldest kept commit loses its parent, and since a commit's hash covers its parents, every
    // commit after it changes as well. Ids survive because they are kept in the message.
    EXPECT_NE(after[0].commit, before[0].commit);
    EXPECT_EQ(gitDirRun(QStringLiteral("rev-parse ") + QString::fromLatin1(SnapshotStore::snapshotRef)),
              after[0].commit);
    EXPECT_EQ(run(s->prune(3)), 0);
}

TEST_F(SnapshotStoreTest, ChainIsPrunedBackTo50PastThreshold) {
    auto s = store();
    EXPECT_EQ(s->pruneThreshold(), 60);
    // Counts from 0 to 60, which makes 61 snapshots, one past the threshold of 60. The last one
    // triggers the cut to 50, leaving step 11 to step 60.
    for (int i = 0; i <= 60; ++i) {
        writeFile(m_project + QStringLiteral("/a.txt"), QByteArray::number(i));
        run(s->snapshot(QStringLiteral("step ") + QString::number(i)));
    }
    const QList<ProjectSnapshot> list = run(s->snapshots());
    EXPECT_EQ(list.size(), 50);
    EXPECT_EQ(list.first().label, QStringLiteral("step 60"));
    EXPECT_EQ(
        gitDirRun(QStringLiteral("rev-list --count ") + QString::fromLatin1(SnapshotStore::snapshotRef)),
        QStringLiteral("50"));
}

TEST_F(SnapshotStoreTest, HooksNeverRunForThePrivateRepository) {
    const QString marker = path(QStringLiteral("hook-ran"));
    // Git runs this hook on ref updates, so a snapshot that moves its ref would set it off. The
    // global setting below applies to every repository of the user unless overridden.
    writeFile(path(QStringLiteral("hooks/reference-transaction")),
              ("#!/bin/sh\ntouch " + marker + "\n").toUtf8());
    // Git skips hooks that are not executable, so without this the test would pass whatever the
    // store does.
    QFile::setPermissions(path(QStringLiteral("hooks/reference-transaction")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    sh(QStringLiteral("git config --global core.hooksPath ") + path(QStringLiteral("hooks")), m_root);
    run(store()->snapshot(QStringLiteral("x")));
    EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(SnapshotStoreTest, ParsingChainRecords) {
    const QChar us(0x1f);
    // A record is commit, tree, time and message, joined by the unit separator 0x1f. The id comes
    // out of the trailer, which is then cut from the label.
    const QString good = QStringLiteral("abc") + us + QStringLiteral("tree") + us + QStringLiteral("100") +
                         us + QStringLiteral("My label\n\nVaveruror-Snapshot: 0123456789ab\n");
    SnapshotStore::ChainEntry entry = SnapshotStore::parseChainEntry(good);
    EXPECT_EQ(entry.snapshot.id, QStringLiteral("0123456789ab"));
    EXPECT_EQ(entry.snapshot.label, QStringLiteral("My label"));
    EXPECT_EQ(entry.snapshot.timestamp.toSecsSinceEpoch(), 100);
    EXPECT_EQ(entry.tree, QStringLiteral("tree"));

    // The trailer must hold lowercase hex digits. This one does not match, so the commit hash
    // becomes the id and the trailer stays in the label; a time with a leading blank is read as 0.
    const QString upper = QStringLiteral("abc") + us + QStringLiteral("tree") + us + QStringLiteral(" 7") +
                          us + QStringLiteral("L\n\nVaveruror-Snapshot: 0123456789AB\n");
    entry = SnapshotStore::parseChainEntry(upper);
    EXPECT_EQ(entry.snapshot.id, QStringLiteral("abc"));
    EXPECT_EQ(entry.snapshot.label, QStringLiteral("L\n\nVaveruror-Snapshot: 0123456789AB"));
    EXPECT_EQ(entry.snapshot.timestamp.toSecsSinceEpoch(), 0);
}

TEST_F(SnapshotStoreTest, EligibilityBySizeOutsideGit) {
    writeFile(m_project + QStringLiteral("/.hidden"), "12");
    // 5000 bytes would break the limit of 1000 alone, so a result within the limits shows that
    // node_modules is left out.
    writeFile(m_project + QStringLiteral("/node_modules/big/x.js"), QByteArray(5000, 'x'));
    writeFile(m_project + QStringLiteral("/.yarn/cache/y"), "1");
    // Points at a folder that contains the project itself. It counts as one entry and is not
    // followed.
    QFile::link(m_root, m_project + QStringLiteral("/link-to-everything"));
    // a.txt (6 bytes), .hidden (2), .yarn/cache/y (1) and the link count; node_modules does not.
    const SnapshotSizeAssessment assessment = assessProjectSize(m_project, 100, 1000);
    EXPECT_EQ(assessment.files, 4);
    EXPECT_FALSE(assessment.exceeded);
    // Both limits are inclusive: exactly 4 files and exactly the measured bytes still pass, while
    // 3 files or one byte less do not.
    EXPECT_FALSE(assessProjectSize(m_project, 4, assessment.bytes).exceeded);
    EXPECT_TRUE(assessProjectSize(m_project, 3, 1000).exceeded);
    EXPECT_TRUE(assessProjectSize(m_project, 100, assessment.bytes - 1).exceeded);

    auto s = store();
    s->setLimits(3, 1000);
    EXPECT_EQ(run(s->checkEligibility()), SnapshotEligibility::tooLarge);
    s->setLimits(100, 1000);
    EXPECT_EQ(run(s->checkEligibility()), SnapshotEligibility::tooLarge); // the verdict is kept

    const QString repo = makeRepository(QStringLiteral("repo"));
    auto inGit = m_stores.store(repo, m_data);
    // Limits of zero would refuse any folder with a file in it, so this shows that a git
    // repository is allowed whatever its size.
    inGit->setLimits(0, 0);
    EXPECT_EQ(run(inGit->checkEligibility()), SnapshotEligibility::allowed);
}

TEST_F(SnapshotStoreTest, RefusedFoldersAndOneStorePerFolder) {
    const QString home = path(QStringLiteral("home"));
    QDir().mkpath(home + QStringLiteral("/Documents/work"));
    QFile::link(home + QStringLiteral("/Documents"), path(QStringLiteral("docs-link")));
    EXPECT_TRUE(isRefusedFolder(QStringLiteral("/"), home));
    EXPECT_TRUE(isRefusedFolder(home, home));
    // The link is resolved before the comparison, so another name for Documents is refused too.
    EXPECT_TRUE(isRefusedFolder(path(QStringLiteral("docs-link")), home));
    EXPECT_TRUE(isRefusedFolder(home + QStringLiteral("/Downloads"), home));
    // Only the folder itself is refused; a project inside it is fine.
    EXPECT_FALSE(isRefusedFolder(home + QStringLiteral("/Documents/work"), home));

    QFile::link(m_project, path(QStringLiteral("project-link")));
    // Compares the pointers: a path through a link and the direct path must give one store, not
    // two working on the same folder.
    EXPECT_EQ(m_stores.store(path(QStringLiteral("project-link")), m_data), store());
}
