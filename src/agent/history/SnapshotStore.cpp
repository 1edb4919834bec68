/*
 * Keeps the states of a project folder as a chain of commits in a git directory of its own, and
 * lists, restores and prunes them. A snapshot stages the folder, writes a tree and commits it on
 * one ref, while a blob under a second ref holds the exact file modes, which git trees cannot
 * express. snapshot, snapshots, restore and prune each hold the queue's lock while they work, so
 * two of them on one object never change the index or the refs at once. The first three also set
 * the repository up before they use it. Restoring takes a safety snapshot of the present folder
 * before it changes a file.
 */
#include "agent/history/SnapshotStore.h"

#include "base/Background.h"
#include "base/FileWrite.h"
#include "base/Text.h"
#include "platform/AppDataFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <cmath>
#include <filesystem>
#include <sys/stat.h>

namespace quorlai {
namespace {

// Used twice: written as ignore patterns into the snapshot repository's exclude file, and reduced
// to folder names for the size count. A trailing slash makes a pattern match folders only, and
// skippedFolderNames relies on it to tell folders from files.
const QStringList kBuiltInExcludes = {
    QStringLiteral(".svn/"),        QStringLiteral(".hg/"),           QStringLiteral("node_modules/"),
    QStringLiteral(".npm-cache/"),  QStringLiteral(".pnpm-store/"),   QStringLiteral(".yarn/cache/"),
    QStringLiteral(".venv/"),       QStringLiteral("venv/"),          QStringLiteral("__pycache__/"),
    QStringLiteral(".mypy_cache/"), QStringLiteral(".pytest_cache/"), QStringLiteral(".ruff_cache/"),
    QStringLiteral(".gradle/"),     QStringLiteral(".next/"),         QStringLiteral(".nuxt/"),
    QStringLiteral(".turbo/"),      QStringLiteral(".parcel-cache/"), QStringLiteral(".build/"),
    QStringLiteral(".swiftpm/"),    QStringLiteral("DerivedData/"),   QStringLiteral("Pods/"),
    QStringLiteral(".DS_Store")};

// The size count compares one folder name at a time, so only single-name patterns fit:
// "node_modules/" gives "node_modules", while ".yarn/cache/" still holds a slash once its last one
// is cut and is left out, as is the file pattern ".DS_Store".
QSet<std::string> skippedFolderNames() {
    QSet<std::string> names{".git"};
    for (const QString& pattern : kBuiltInExcludes) {
        if (!pattern.endsWith(QLatin1Char('/')))
            continue;
        const QString name = pattern.chopped(1);
        if (!name.contains(QLatin1Char('/')))
            names.insert(name.toStdString());
    }
    return names;
}

// Git ends its answers with a newline, which has to go before a hash can serve as an argument or
// be compared with another.
QString trimmedOutput(const GitResult& result) {
    return text::trimmed(result.stdoutText());
}

// Passing the identity in the environment lets commit-tree work where the user has no git name or
// email configured, and takes precedence over one that is.
GitEnvironment snapshotCommitEnvironment() {
    const QString email = QString::fromLatin1(SnapshotStore::snapshotEmail);
    return {{QStringLiteral("GIT_AUTHOR_NAME"), QStringLiteral("VaverUror")},
            {QStringLiteral("GIT_AUTHOR_EMAIL"), email},
            {QStringLiteral("GIT_COMMITTER_NAME"), QStringLiteral("VaverUror")},
            {QStringLiteral("GIT_COMMITTER_EMAIL"), email}};
}

// The line and paragraph breaks are tested by code point as well, so a label cannot carry one into
// the commit's subject line.
bool isLabelSeparator(QChar c) {
    const char16_t u = c.unicode();
    return text::isWhitespaceOrNewline(c) || (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 ||
           u == 0x2029;
}

// Climbs from `folder` towards the root and stops at the first folder that is missing, not empty
// or not removable. The slash in the prefix keeps the root itself out of reach, and a sibling too:
// for "/p/app", neither "/p/app" nor "/p/app2/x" matches. Hidden and system entries count as
// content.
void removeEmptyParents(const QString& projectRoot, QString folder) {
    const QString prefix = projectRoot + QLatin1Char('/');
    while (folder.startsWith(prefix)) {
        QDir dir(folder);
        if (!dir.exists())
            return;
        const QStringList entries =
            dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        if (!entries.isEmpty())
            return;
        if (!QDir().rmdir(folder))
            return;
        folder = QFileInfo(folder).path();
    }
}

// One ref per snapshot id points at its blob of mode records. No commit refers to that blob, so
// without the ref the clean-up in pruneLocked would delete it.
QString modesRef(const QString& id) {
    return QStringLiteral("refs/vaveruror/modes/") + id;
}

// "mode path" records, NUL-separated, of the regular files among `paths`.
QByteArray recordModes(const QString& root, const QStringList& paths) {
    QByteArray records;
    for (const QString& path : paths) {
        // lstat looks at a link itself, so a link is passed over here instead of lending its
        // target's mode to the record.
        struct stat info {};
        if (::lstat(QFile::encodeName(root + QLatin1Char('/') + path).constData(), &info) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        // The mode is written in octal, as in "644 src/main.cpp"; parseModes must read it in the
        // same base.
        records += QByteArray::number(info.st_mode & 0777, 8) + ' ' + path.toUtf8() + '\0';
    }
    return records;
}

// Splits at the first space only, so "644 my file.txt" gives the path "my file.txt" with mode
// 0644. The last NUL leaves an empty record behind it, which has no space and is skipped like any
// malformed one.
QHash<QString, uint> parseModes(const QByteArray& records) {
    QHash<QString, uint> modes;
    for (const QByteArray& record : records.split('\0')) {
        const qsizetype space = record.indexOf(' ');
        bool ok = false;
        const uint mode = record.left(space).toUInt(&ok, 8);
        if (space > 0 && ok)
            modes.insert(QString::fromUtf8(record.mid(space + 1)), mode & 0777);
    }
    return modes;
}

// Going through the record format gives the same keys and the same choice of files as a stored
// snapshot, so both maps can be looked up by the same paths.
QHash<QString, uint> currentModes(const QString& root, const QStringList& paths) {
    return parseModes(recordModes(root, paths));
}

// After git has written the snapshot's files: each gets its recorded mode (a snapshot without
// records keeps what git wrote), but a file that existed never gives group or others a permission
// it did not give them before.
void settleModes(const QString& root, const QStringList& paths, const QHash<QString, uint>& before,
                 const std::optional<QHash<QString, uint>>& recorded) {
    for (const QString& path : paths) {
        const QByteArray absolute = QFile::encodeName(root + QLatin1Char('/') + path);
        struct stat info {};
        if (::lstat(absolute.constData(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        const uint written = info.st_mode & 0777;
        uint mode = recorded ? recorded->value(path, written) : written;
        // The inner complement picks the group and other bits the file lacked, and the outer one
        // clears them. With 0640 before and 0755 recorded, 0037 is cleared and the result is 0740.
        // The owner's bits come from the record unchanged, and a file that was absent before takes
        // the whole recorded mode.
        if (const auto existing = before.constFind(path); existing != before.cend())
            mode &= ~(~*existing & 0077);
        if (mode != written)
            ::chmod(absolute.constData(), mode);
    }
}

} // namespace

// Only the listed folders themselves are refused, not what lies in them: a project in a subfolder
// of Documents passes. Each path goes through resolvedFolderPath first, so that like is compared
// with like.
bool isRefusedFolder(const QString& folder, const QString& homeFolder) {
    const QString path = resolvedFolderPath(folder);
    const QString home = resolvedFolderPath(homeFolder);
    const QStringList refused{QStringLiteral("/"), home,
                              resolvedFolderPath(home + QStringLiteral("/Documents")),
                              resolvedFolderPath(home + QStringLiteral("/Desktop")),
                              resolvedFolderPath(home + QStringLiteral("/Downloads"))};
    return refused.contains(path);
}

// Stops at the first file that passes a limit, so with `exceeded` set the totals are partial.
// Reaching a limit exactly is still allowed: with a file limit of 3, the fourth file exceeds it.
// The project's ignore rules are not consulted, so ignored files count too unless they lie in a
// skipped folder.
SnapshotSizeAssessment assessProjectSize(const QString& root, qint64 fileLimit, qint64 byteLimit) {
    namespace fs = std::filesystem;
    static const QSet<std::string> skipped = skippedFolderNames();
    SnapshotSizeAssessment assessment;
    std::error_code error;
    fs::recursive_directory_iterator it(root.toStdString(), fs::directory_options::skip_permission_denied,
                                        error);
    if (error)
        return assessment;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            error.clear();
            continue;
        }
        const fs::directory_entry& entry = *it;
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            // The folder has already been reached, so only the descent into it is called off; this
            // must happen before the next increment.
            if (skipped.contains(entry.path().filename().string()))
                it.disable_recursion_pending();
            continue;
        }
        // Links count as entries with the size of the link itself, since git stores them as such.
        // Sockets, pipes and devices are left out.
        if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode))
            continue;
        ++assessment.files;
        assessment.bytes += qint64(info.st_size);
        if (assessment.files > fileLimit || assessment.bytes > byteLimit) {
            assessment.exceeded = true;
            return assessment;
        }
    }
    return assessment;
}

// Folds each run of separators into one space and drops those at the ends: "  Fix\n login "
// becomes "Fix login". A label with nothing else in it becomes "Snapshot". The result is always
// one line, which keeps it apart from the trailer that snapshotLocked adds after a blank line.
QString snapshotSubject(const QString& label) {
    QStringList pieces;
    QString current;
    for (const QChar c : label) {
        if (isLabelSeparator(c)) {
            if (!current.isEmpty())
                pieces.append(std::exchange(current, QString()));
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        pieces.append(current);
    return pieces.isEmpty() ? QStringLiteral("Snapshot") : pieces.join(QLatin1Char(' '));
}

// The git directory's name is derived from the resolved root, so m_projectRoot and m_dataDirectory
// have to be declared before m_gitDir: members are initialised in the order of their declaration.
SnapshotStore::SnapshotStore(const QString& projectRoot, const QString& dataDirectory)
    : m_projectRoot(resolvedFolderPath(projectRoot)), m_dataDirectory(dataDirectory),
      m_gitDir(dataDirectory + QStringLiteral("/checkpoints/") + projectKey(m_projectRoot) +
               QStringLiteral(".git")) {}

// Leaves a margin of a fifth, rounded up, because each prune rewrites all the commits it keeps.
// With a maximum of 50 the threshold is 60: the 61st snapshot cuts the chain to 50, and the next
// prune comes 11 snapshots later.
int SnapshotStore::pruneThreshold() const {
    return m_maxSnapshots + int(std::ceil(double(m_maxSnapshots) / 5.0));
}

// Takes effect only until checkEligibility has stored its answer, which it does not work out
// again.
void SnapshotStore::setLimits(qint64 fileLimit, qint64 byteLimit) {
    m_fileLimit = fileLimit;
    m_byteLimit = byteLimit;
}

// A folder inside a git work tree is allowed whatever its size; any other is measured on a
// background thread. The first answer is kept for the life of the object.
QCoro::Task<SnapshotEligibility> SnapshotStore::checkEligibility() {
    if (m_eligibility)
        co_return *m_eligibility;
    if (co_await gitIsInsideWorkTree(m_projectRoot)) {
        m_eligibility = SnapshotEligibility::allowed;
        co_return *m_eligibility;
    }
    // The root and limits are copied into the task, so it does not read the object's members from
    // another thread.
    auto assess = [root = m_projectRoot, files = m_fileLimit, bytes = m_byteLimit] {
        return assessProjectSize(root, files, bytes);
    };
    const SnapshotSizeAssessment assessment = co_await runInBackground(std::move(assess));
    // Another call may have stored an answer while this one waited; that answer stands, so that
    // all callers get the same one.
    if (!m_eligibility)
        m_eligibility = assessment.exceeded ? SnapshotEligibility::tooLarge : SnapshotEligibility::allowed;
    co_return *m_eligibility;
}

// Names both the git directory and the work tree explicitly, so git does not search upwards and
// find the project's own repository. With `allowFailure` the caller has to look at the exit code
// itself.
QCoro::Task<GitResult> SnapshotStore::git(QStringList args, std::optional<QByteArray> input,
                                          GitEnvironment overrides, bool allowFailure) {
    QStringList full{QStringLiteral("--git-dir=") + m_gitDir, QStringLiteral("--work-tree=") + m_projectRoot};
    full += args;
    co_return co_await runGit(full, m_projectRoot, std::move(overrides), std::move(input), allowFailure);
}

// For the commands that read or write the project's files: `add` passes false for `writesFiles`,
// and the read-tree of a restore passes true.
QCoro::Task<GitResult> SnapshotStore::gitOnFolder(QStringList args, bool writesFiles, bool allowFailure) {
    QStringList full{QStringLiteral("--git-dir=") + m_gitDir, QStringLiteral("--work-tree=") + m_projectRoot};
    full += args;
    GitWorkTree tree{m_projectRoot, writesFiles, QStringList{m_gitDir}};
    co_return co_await runGitOnWorkTree(std::move(tree), full, m_projectRoot, {}, std::nullopt, allowFailure);
}

// Does its work once per object. The flag is set only at the end, so after a failure part-way the
// next call goes through all the steps again; each of them can be repeated on a repository that
// already exists.
QCoro::Task<void> SnapshotStore::ensureRepository() {
    if (m_initialised)
        co_return;
    const QString gitDirOption = QStringLiteral("--git-dir=") + m_gitDir;
    if (!QFileInfo::exists(m_gitDir + QStringLiteral("/HEAD"))) {
        const QString parent = QFileInfo(m_gitDir).path();
        if (!QDir().mkpath(parent))
            throw Error(QStringLiteral("Could not create the folder ") + parent);
        co_await runGit(gitArgs("init", "--bare", "-q", m_gitDir), parent);
    }
    // Git reports failure when the key is not set, which is the usual case, so failure is allowed
    // here.
    co_await runGit(gitArgs(gitDirOption, "config", "--local", "--unset-all", "core.excludesFile"),
                    m_projectRoot, {}, std::nullopt, true);
    // `init --bare` marks the repository as bare, and git would then refuse to use a work tree, so
    // that is turned off. Line-ending conversion is off so that files come back byte for byte.
    // Without reflogs, commits dropped by a prune are really unreachable, and automatic gc is off
    // because pruneLocked does the packing.
    const QList<std::pair<const char*, const char*>> values{{"core.bare", "false"},
                                                            {"core.autocrlf", "false"},
                                                            {"core.safecrlf", "false"},
                                                            {"core.logAllRefUpdates", "false"},
                                                            {"core.quotePath", "false"},
                                                            {"gc.auto", "0"},
                                                            {"advice.addEmbeddedRepo", "false"}};
    for (const auto& [key, value] : values) {
        co_await runGit(gitArgs(gitDirOption, "config", QString::fromLatin1(key), QString::fromLatin1(value)),
                        m_projectRoot);
    }
    const QString info = m_gitDir + QStringLiteral("/info");
    if (!QDir().mkpath(info))
        throw Error(QStringLiteral("Could not create the folder ") + info);

    // A file that is missing or cannot be opened just contributes no patterns.
    QByteArray gitignore;
    QFile ignoreFile(m_projectRoot + QStringLiteral("/.gitignore"));
    if (ignoreFile.open(QIODevice::ReadOnly))
        gitignore = ignoreFile.readAll();
    // What the project's own repository leaves out locally is as much not the project's.
    QByteArray localExcludes;
    QFile localExcludeFile(m_projectRoot + QStringLiteral("/.git/info/exclude"));
    if (localExcludeFile.open(QIODevice::ReadOnly))
        localExcludes = localExcludeFile.readAll();
    QByteArray exclude("# Written by VaverUror\n");
    for (const QString& pattern : kBuiltInExcludes)
        exclude += pattern.toUtf8() + '\n';
    // In git's ignore rules the last matching pattern wins, so the project's own lines come after
    // the built-in ones and can override them, for instance with "!venv/".
    for (const auto& [source, patterns] :
         {std::pair{"# From the project's .gitignore\n", &gitignore},
          std::pair{"# From the project's .git/info/exclude\n", &localExcludes}}) {
        if (patterns->isEmpty())
            continue;
        exclude += source;
        exclude += *patterns;
        // Without this newline the next heading would be joined to the last pattern and spoil it.
        if (!patterns->endsWith('\n'))
            exclude += '\n';
    }
    const QString excludePath = info + QStringLiteral("/exclude");
    if (const FileWriteResult written = writeFileAtomically(excludePath, exclude); !written.ok())
        throw Error(QStringLiteral("Could not write ") + excludePath + QStringLiteral(": ") +
                    written.reason());
    m_initialised = true;
}

// Failure is allowed because a missing ref is the normal state before the first snapshot; it comes
// back as nullopt.
QCoro::Task<std::optional<QString>> SnapshotStore::currentSnapshotCommit() {
    const GitResult result =
        co_await git(gitArgs("rev-parse", "--verify", "-q", QString::fromLatin1(snapshotRef) + "^{commit}"),
                     std::nullopt, {}, true);
    if (result.code != 0)
        co_return std::nullopt;
    co_return trimmedOutput(result);
}

// Reads one record of listChain's log format: commit hash, tree, commit time and full message,
// with the character 0x1f between them. Missing fields come out empty, and a time that is not a
// number becomes the epoch.
SnapshotStore::ChainEntry SnapshotStore::parseChainEntry(const QString& record) {
    const QChar unit(0x1f);
    QStringList fields;
    qsizetype from = 0;
    // Three splits at most, so a 0x1f inside the message, the last field, stays part of it.
    for (int split = 0; split < 3; ++split) {
        const qsizetype at = record.indexOf(unit, from);
        if (at < 0)
            break;
        fields.append(record.mid(from, at - from));
        from = at + 1;
    }
    fields.append(record.mid(from));

    ChainEntry entry;
    const QString hash = text::trimmed(fields.value(0));
    entry.tree = fields.value(1);
    bool ok = false;
    const QString time = fields.value(2);
    // Blanks around the number make it invalid (QString would skip them).
    const qint64 seconds = time == text::trimmed(time) ? time.toLongLong(&ok) : 0;
    entry.message = fields.value(3);
    entry.snapshot.commit = hash;
    entry.snapshot.timestamp = QDateTime::fromSecsSinceEpoch(ok ? seconds : 0, Qt::UTC);

    // The trailer counts only at the very end of the message. "Fix login\n\nVaveruror-Snapshot:
    // 3fa9\n" gives the id "3fa9" and the label "Fix login".
    static const QRegularExpression trailer(QStringLiteral("\n\nVaveruror-Snapshot: ([0-9a-f]+)\\s*$"));
    const QRegularExpressionMatch match = trailer.match(entry.message);
    if (match.hasMatch()) {
        const QString matched = match.captured(0);
        entry.snapshot.id = text::trimmed(matched.mid(matched.indexOf(QStringLiteral(": ")) + 2));
        entry.snapshot.label = text::trimmed(entry.message.left(match.capturedStart(0)));
    } else {
        // Without a trailer the commit's hash serves as the id. Unlike an id from a trailer, it
        // does not survive a prune, which makes new commits.
        entry.snapshot.id = hash;
        entry.snapshot.label = text::trimmed(entry.message);
    }
    return entry;
}

// Newest first, since each commit has at most one parent and git log starts at the ref;
// snapshotLocked and pruneLocked depend on this order. With no snapshot yet the log is not run at
// all, as it would fail on the missing ref.
QCoro::Task<QList<SnapshotStore::ChainEntry>> SnapshotStore::listChain() {
    QList<ChainEntry> chain;
    if (!(co_await currentSnapshotCommit()))
        co_return chain;
    const GitResult result = co_await git(
        gitArgs("log", "-z", "--format=%H%x1f%T%x1f%ct%x1f%B", QString::fromLatin1(snapshotRef)));
    for (const QString& record : nulSeparatedRecords(result.stdoutText()))
        chain.append(parseChainEntry(record));
    co_return chain;
}

// Searches the whole chain, so it also finds snapshots beyond the number that snapshots() returns.
QCoro::Task<SnapshotStore::ChainEntry> SnapshotStore::findEntry(QString id) {
    const QList<ChainEntry> chain = co_await listChain();
    for (const ChainEntry& entry : chain) {
        if (entry.snapshot.id == id)
            co_return entry;
    }
    throw SnapshotStoreError::unknownSnapshot(id);
}

// Lists the files of `tree`, or those in the index when none is given.
QCoro::Task<QStringList> SnapshotStore::trackedPaths(std::optional<QString> tree) {
    const QStringList args =
        tree ? QStringList{QStringLiteral("ls-tree"), QStringLiteral("-r"), QStringLiteral("-z"), *tree}
             : QStringList{QStringLiteral("ls-files"), QStringLiteral("-s"), QStringLiteral("-z")};
    const GitResult result = co_await git(args);
    QStringList paths;
    for (const QString& record : nulSeparatedRecords(result.stdoutText())) {
        // Both commands print the mode before the first space and the path after the tab, so one
        // parser serves both. With -z the paths come unquoted and may hold any character but NUL.
        const qsizetype tab = record.indexOf(QLatin1Char('\t'));
        const qsizetype space = record.indexOf(QLatin1Char(' '));
        if (tab < 0 || space < 0)
            continue;
        if (record.left(space) == QLatin1String("160000"))
            continue; // a nested repository: never listed, so never deleted
        paths.append(record.mid(tab + 1));
    }
    co_return paths;
}

// Takes the lock and leaves the work to snapshotLocked, which restore also calls while it already
// holds the lock.
QCoro::Task<QString> SnapshotStore::snapshot(QString label, bool prune, bool labelUnchanged) {
    auto lock = co_await m_queue.acquire();
    co_return co_await snapshotLocked(std::move(label), prune, labelUnchanged);
}

// Only saves work: whenever it gives up or git fails, the following `add` stores the objects
// itself.
QCoro::Task<void> SnapshotStore::seedFromProjectRepository() {
    // An existing pack means that the repository has been seeded or packed before.
    if (!QDir(m_gitDir + QStringLiteral("/objects/pack"))
             .entryList({QStringLiteral("*.pack")}, QDir::Files)
             .isEmpty())
        co_return;
    // Run without --git-dir, so git finds the repository that the project folder belongs to. An
    // error means that there is none.
    const GitResult prefix =
        co_await runGit(gitArgs("rev-parse", "--show-prefix"), m_projectRoot, {}, std::nullopt, true);
    if (prefix.code != 0)
        co_return;
    // The project may be a subfolder of its repository: the prefix "packages/app/" leads to
    // "HEAD:packages/app", the tree of that folder alone. At the top of the repository the prefix
    // is empty and "HEAD:" names the whole tree.
    QString folder = trimmedOutput(prefix);
    if (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    // Objects the repository lacks (a partial clone's) are left out rather than fetched.
    const QByteArray tree = (QStringLiteral("HEAD:") + folder + QLatin1Char('\n')).toUtf8();
    co_await runGit(gitArgs("pack-objects", "--revs", "--missing=allow-any", "-q",
                            m_gitDir + QStringLiteral("/objects/pack/pack")),
                    m_projectRoot, {}, tree, true);
}

// Expects the caller to hold the lock. Returns the id of the new snapshot, or that of the newest
// one when tree and modes are the same and the label does not call for a new entry.
QCoro::Task<QString> SnapshotStore::snapshotLocked(QString label, bool prune, bool labelUnchanged) {
    co_await ensureRepository();
    const std::optional<QString> current = co_await currentSnapshotCommit();
    // A folder in a git repository mostly holds what its current commit holds: the first snapshot
    // takes those objects in one pack, so the files that match need hashing, not a file each.
    if (!current)
        co_await seedFromProjectRepository();
    // A file that cannot be read must not stop the snapshot, so git goes on past it and its exit
    // code is not treated as an error.
    co_await gitOnFolder(gitArgs("add", "-A", "--ignore-errors", "--", "."), false, true);
    const QString tree = trimmedOutput(co_await git(gitArgs("write-tree")));
    // Git keeps only 644 or 755; the exact modes go in a blob beside the commit.
    const QStringList paths = co_await trackedPaths(std::nullopt);
    // The task is made in its own statement: g++ 12 mishandles capturing lambdas that are
    // temporaries of a co_await expression.
    auto recording = runInBackground([root = m_projectRoot, paths] { return recordModes(root, paths); });
    QByteArray modeRecords = co_await std::move(recording);
    const QString modes =
        trimmedOutput(co_await git(gitArgs("hash-object", "-w", "--stdin"), std::move(modeRecords)));
    if (current) {
        const QString currentTree = trimmedOutput(co_await git(gitArgs("rev-parse", *current + "^{tree}")));
        if (currentTree == tree) {
            const QList<ChainEntry> chain = co_await listChain();
            // With `labelUnchanged` set, the newest snapshot is reused only if its label matches
            // too. The new label is normalised first because the stored one was.
            if (!chain.isEmpty() &&
                (!labelUnchanged || chain.first().snapshot.label == snapshotSubject(label))) {
                const QString newest = chain.first().snapshot.id;
                const GitResult known = co_await git(gitArgs("rev-parse", "-q", "--verify", modesRef(newest)),
                                                     std::nullopt, {}, true);
                // A snapshot from before modes were kept takes the folder's modes as they are now.
                if (known.code != 0)
                    co_await git(gitArgs("update-ref", modesRef(newest), modes));
                // If only a permission changed, say from 644 to 600, the trees are equal but the
                // mode blobs are not, and a new snapshot is made.
                if (known.code != 0 || trimmedOutput(known) == modes)
                    co_return newest;
            }
        }
    }
    const QString id = randomHex(6);
    const QByteArray message =
        (snapshotSubject(label) + QStringLiteral("\n\nVaveruror-Snapshot: ") + id + QLatin1Char('\n'))
            .toUtf8();
    QStringList commitArgs{QStringLiteral("commit-tree"), tree};
    if (current)
        commitArgs += {QStringLiteral("-p"), *current};
    commitArgs += {QStringLiteral("-F"), QStringLiteral("-")};
    const QString commit = trimmedOutput(co_await git(commitArgs, message, snapshotCommitEnvironment()));
    // The modes are stored before the chain moves on to the commit, so a snapshot that can be
    // listed already has its record.
    co_await git(gitArgs("update-ref", modesRef(id), modes));
    // Handing over the old value makes git move the ref only if it still points at the commit this
    // snapshot was built on.
    co_await git(
        gitArgs("update-ref", QString::fromLatin1(snapshotRef), commit, current.value_or(QString())));

    const GitResult count = co_await git(gitArgs("rev-list", "--count", QString::fromLatin1(snapshotRef)));
    bool ok = false;
    const qint64 length = trimmedOutput(count).toLongLong(&ok);
    // A count that cannot be read as a number skips the clean-up.
    if (prune && ok && length > pruneThreshold()) {
        // The snapshot is recorded whatever happens to the clean-up; a failed prune is retried next time.
        try {
            co_await pruneLocked(m_maxSnapshots);
        } catch (const Error& error) {
            qWarning("SnapshotStore: pruning failed: %s", error.what());
        }
    }
    co_return id;
}

// The chain may grow past m_maxSnapshots until the next prune; the surplus is hidden here.
QCoro::Task<QList<ProjectSnapshot>> SnapshotStore::snapshots() {
    auto lock = co_await m_queue.acquire();
    co_await ensureRepository();
    const QList<ChainEntry> chain = co_await listChain();
    QList<ProjectSnapshot> list;
    for (qsizetype i = 0; i < chain.size() && i < m_maxSnapshots; ++i)
        list.append(chain[i].snapshot);
    co_return list;
}

QCoro::Task<SnapshotRestoreResult> SnapshotStore::restore(QString id) {
    auto lock = co_await m_queue.acquire();
    co_await ensureRepository();
    // Looked up first, so that an unknown id throws before the folder or the chain has changed.
    const ChainEntry target = co_await findEntry(id);
    SnapshotRestoreResult result;
    const QString safetyLabel = QStringLiteral("Before restore of ") + target.snapshot.label;
    // Pruning is off for this snapshot: it could drop the target, perhaps the oldest in the chain,
    // along with the objects still needed below.
    result.beforeRestoreId = co_await snapshotLocked(safetyLabel, false);

    co_await gitOnFolder(gitArgs("add", "-A", "--ignore-errors", "--", "."), false, true);
    const QStringList current = co_await trackedPaths(std::nullopt);
    const QStringList wanted = co_await trackedPaths(target.tree);
    const QSet<QString> wantedSet(wanted.cbegin(), wanted.cend());
    // Only files in the index can end up in this list, so ignored files and nested repositories
    // stay where they are.
    for (const QString& path : current) {
        if (!wantedSet.contains(path))
            result.deleted.append(path);
    }
    // If there is no record, `recorded` stays empty, and settleModes then starts from the modes
    // git wrote.
    const GitResult modeRecords =
        co_await git(gitArgs("cat-file", "blob", modesRef(id)), std::nullopt, {}, true);
    std::optional<QHash<QString, uint>> recorded;
    if (modeRecords.code == 0)
        recorded = parseModes(modeRecords.stdoutBytes);
    // Has to be read before read-tree, which replaces the files and with them the permissions they
    // had.
    auto reading = runInBackground([root = m_projectRoot, wanted] { return currentModes(root, wanted); });
    const QHash<QString, uint> before = co_await std::move(reading);

    // Removing the files here, ahead of git, also clears the folders they leave empty.
    auto removeDeleted = [root = m_projectRoot, deleted = result.deleted] {
        for (const QString& path : deleted) {
            const QString absolute = root + QLatin1Char('/') + path;
            QFile::remove(absolute);
            removeEmptyParents(root, QFileInfo(absolute).path());
        }
    };
    co_await runInBackground(std::move(removeDeleted));

    // The index now describes the folder, so a two-way read-tree writes only the files that differ
    // and leaves the index current for the next snapshot.
    co_await gitOnFolder(gitArgs("read-tree", "-u", "--reset", target.tree), true);
    auto settling = runInBackground(
        [root = m_projectRoot, wanted, before, recorded] { settleModes(root, wanted, before, recorded); });
    co_await std::move(settling);
    co_return result;
}

// Returns how many snapshots were dropped, 0 if the chain was no longer than `keep`.
QCoro::Task<int> SnapshotStore::prune(int keep) {
    auto lock = co_await m_queue.acquire();
    co_return co_await pruneLocked(keep);
}

// A commit's hash covers its parent, so the chain cannot be cut short without making its kept
// commits anew. Trees, messages and times are carried over, so ids, labels and dates stay the same
// while the commit hashes change. Expects the caller to hold the lock.
QCoro::Task<int> SnapshotStore::pruneLocked(int keep) {
    const QList<ChainEntry> chain = co_await listChain();
    if (chain.size() <= keep)
        co_return 0;
    const QString oldValue = chain.first().snapshot.commit;
    QString parent;
    // Runs from the oldest kept entry to the newest, as each commit needs its parent's new hash.
    // With 5 entries and `keep` 3 it handles 2, 1 and 0: entry 2 becomes the root, and `parent`
    // ends as the new tip.
    for (qsizetype i = keep - 1; i >= 0; --i) {
        const ChainEntry& entry = chain[i];
        const QString date = QStringLiteral("@") +
                             QString::number(entry.snapshot.timestamp.toSecsSinceEpoch()) +
                             QStringLiteral(" +0000");
        GitEnvironment environment = snapshotCommitEnvironment();
        environment.insert(QStringLiteral("GIT_AUTHOR_DATE"), date);
        environment.insert(QStringLiteral("GIT_COMMITTER_DATE"), date);
        QStringList args{QStringLiteral("commit-tree"), entry.tree};
        if (!parent.isEmpty())
            args += {QStringLiteral("-p"), parent};
        args += {QStringLiteral("-F"), QStringLiteral("-")};
        parent = trimmedOutput(co_await git(args, entry.message.toUtf8(), environment));
    }
    // The ref moves in one step once all the new commits exist, and only if it still has the old
    // tip, so a failure before this leaves the old chain whole.
    co_await git(gitArgs("update-ref", QString::fromLatin1(snapshotRef), parent, oldValue));
    // The entries from `keep` on are the dropped ones, 3 and 4 in the example above; their mode
    // refs go so that the blobs can be deleted too.
    QByteArray dropped;
    for (qsizetype i = keep; i < chain.size(); ++i)
        dropped += "delete " + modesRef(chain[i].snapshot.id).toUtf8() + '\n';
    co_await git(gitArgs("update-ref", "--stdin"), dropped, {}, true);
    // Must follow both ref updates, since git deletes only objects that nothing refers to any
    // more. Failure is allowed from here on: the chain is already shortened, and leftovers only
    // take up space.
    co_await git(gitArgs("prune", "--expire=now"), std::nullopt, {}, true);
    // Only the loose objects and the smaller packs are packed again: what changed since, not the
    // whole folder every time.
    co_await git(gitArgs("repack", "-d", "-q", "--geometric=2"), std::nullopt, {}, true);
    co_return int(chain.size() - keep);
}

} // namespace quorlai
