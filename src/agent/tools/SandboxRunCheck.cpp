/*
 * Compares the nested repositories under a run's writable roots with a baseline and disarms those
 * that are new or changed. A run goes through begin, which records the baseline and writes a note
 * to disk, and then through either finish or cancel. If neither happens, the destructor of the
 * shared State starts the check, and if the process dies first, finishInterruptedRuns does it from
 * the note at a later start. SandboxWalks carries the last walk and the last checked entries from
 * one check to the next, so what one check leaves is what the next compares with.
 */
#include "agent/tools/SandboxRunCheck.h"

#include "agent/tools/SandboxWalks.h"
#include "base/Background.h"
#include "platform/AppDataFolder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <sys/types.h>

namespace quorlai {

namespace {

QString runMarkerFolder() {
    return appDataDirectory() + QStringLiteral("/sandbox-runs");
}

// Names this process's notes, so that the check at start never takes a run still going here.
const QString& runMarkerPrefix() {
    static const QString prefix = randomHex(8) + QLatin1Char('-');
    return prefix;
}

// Notes a sandboxed run as unchecked, with the repositories there before it. Empty when it
// cannot be written (the run goes on; only a crash of the app would then leave it unchecked).
QString writeRunMarker(const NestedRepositories::Snapshot& walk,
                       const std::vector<NestedRepositories::Entry>& baseline) {
    // Numbers the notes within this process, so runs that start at the same time get different
    // files: the prefix followed by 0.json, 1.json and so on.
    static std::atomic<int> counter{0};
    nlohmann::json repositories = nlohmann::json::array();
    // finishInterruptedRuns reads these same keys back, so change both together. The fingerprint
    // is raw bytes, which JSON strings cannot hold unless they are valid UTF-8, hence the base64.
    for (const NestedRepositories::Entry& entry : baseline)
        repositories.push_back({{"path", entry.path.toStdString()},
                                {"device", quint64(entry.device)},
                                {"inode", quint64(entry.inode)},
                                {"gitEntry", entry.gitEntry},
                                {"fingerprint", entry.fingerprint.toBase64().toStdString()}});
    nlohmann::json roots = nlohmann::json::array();
    for (const QString& root : walk.roots)
        roots.push_back(root.toStdString());
    const nlohmann::json note{{"roots", roots}, {"repositories", repositories}};
    const QString folder = runMarkerFolder();
    const QString path =
        folder + QLatin1Char('/') + runMarkerPrefix() + QString::number(counter++) + QStringLiteral(".json");
    const QByteArray bytes = QByteArray::fromStdString(note.dump());
    // The bytes reach the final name only at commit, so a crash while writing leaves no
    // half-written note under it.
    QSaveFile file(path);
    const bool noted = QDir().mkpath(folder) && file.open(QIODevice::WriteOnly) &&
                       file.write(bytes) == bytes.size() && file.commit();
    if (!noted) {
        qWarning("sandbox: could not note the run in %s", qUtf8Printable(folder));
        return {};
    }
    return path;
}

// Disarms the repositories of `after` that are not in `before`; the entries as that leaves them.
std::vector<NestedRepositories::Entry> disarmAllBut(const std::vector<NestedRepositories::Entry>& before,
                                                    const std::vector<NestedRepositories::Entry>& after) {
    // With A and B in `before` and A, a changed B and C in `after`, A is kept untouched while B
    // and C are disarmed. A repository only in `before` is gone from disk and drops out of the
    // result.
    std::vector<NestedRepositories::Entry> left;
    for (NestedRepositories::Entry entry : after) {
        if (std::find(before.begin(), before.end(), entry) == before.end()) {
            QByteArray disarmed;
            if (NestedRepositories::disarm(entry, &disarmed)) {
                qInfo("sandbox: disarmed the repository a command made or changed at %s",
                      qUtf8Printable(entry.path));
                // No fingerprint after disarming means there is no entry left to remember.
                if (disarmed.isEmpty())
                    continue;
                // Takes the fingerprint as disarming left it; with the old one, the next check
                // would see the app's own change as a new one.
                entry.fingerprint = disarmed;
            }
        }
        left.push_back(std::move(entry));
    }
    return left;
}

// Walks the roots (listing only what changed since `previous`), disarms what is not as the last
// check left it, and keeps the result as the state the next check compares with.
void checkRoots(const QStringList& writableRoots, const NestedRepositories::Snapshot* previous,
                const std::vector<NestedRepositories::Entry>& baseline) {
    auto after = std::make_shared<const NestedRepositories::Snapshot>(
        NestedRepositories::find(writableRoots, previous));
    SandboxWalks::warnIfIncomplete(*after);
    SandboxWalks::rememberChecked(writableRoots, disarmAllBut(baseline, after->entries));
    SandboxWalks::remember(writableRoots, after);
}

void checkAfterRun(const NestedRepositories::Snapshot& before,
                   const std::vector<NestedRepositories::Entry>& baseline, const QStringList& writableRoots,
                   const QString& marker) {
    // The note goes only after the check is through, so a crash in between still leaves it for the
    // next start.
    checkRoots(writableRoots, &before, baseline);
    if (!marker.isEmpty())
        QFile::remove(marker);
}

} // namespace

struct SandboxRunCheck::State {
    std::shared_ptr<const NestedRepositories::Snapshot> before;
    // What the last check left (else the walk at the start): what the run's check compares with.
    std::vector<NestedRepositories::Entry> baseline;
    // The key under which SandboxWalks keeps the state of these roots.
    QStringList writableRoots;
    // Empty when the note could not be written.
    QString marker;
    // Set by whoever settles the run, by cancelling or by claiming the check, so that it is made
    // once at most.
    std::atomic<bool> checked{false};

    ~State() {
        // Runs when the last copy of the check is dropped. The job gets its own copies of the
        // members, since this State is gone by the time it runs.
        if (checked || !before)
            return;
        (void)QtConcurrent::run(
            [before = before, baseline = baseline, writableRoots = writableRoots, marker = marker] {
                checkAfterRun(*before, baseline, writableRoots, marker);
            });
    }
};

SandboxRunCheck SandboxRunCheck::begin(std::shared_ptr<const NestedRepositories::Snapshot> walk,
                                       QStringList writableRoots) {
    SandboxRunCheck check{std::make_shared<State>()};
    check.state->before = walk;
    // The last check wins over the fresh walk: a repository that appeared since then is in the
    // walk but not in the baseline, so this run's check disarms it too. Must come before the roots
    // are moved from below.
    check.state->baseline = SandboxWalks::checked(writableRoots).value_or(walk->entries);
    check.state->writableRoots = std::move(writableRoots);
    check.state->marker = writeRunMarker(*walk, check.state->baseline);
    return check;
}

void SandboxRunCheck::cancel() {
    if (!state)
        return;
    // Keeps the destructor from starting a check for a run that never happened.
    state->checked = true;
    QFile::remove(state->marker);
}

QCoro::Task<> SandboxRunCheck::finish(SandboxRunCheck check) {
    // The job holds the State itself, so it outlives the caller's copy. The exchange lets only the
    // first of several calls through; later ones return without checking.
    auto disarming = runInBackground([state = check.state] {
        if (!state || !state->before || state->checked.exchange(true))
            return;
        checkAfterRun(*state->before, state->baseline, state->writableRoots, state->marker);
    });
    co_await std::move(disarming);
}

QCoro::Task<> SandboxRunCheck::checkAfterOutsideRun(QStringList writableRoots) {
    auto checking = runInBackground([writableRoots] {
        const std::shared_ptr<const NestedRepositories::Snapshot> last = SandboxWalks::last(writableRoots);
        std::optional<std::vector<NestedRepositories::Entry>> baseline = SandboxWalks::checked(writableRoots);
        // No check yet, but a walk is known: its entries serve as the baseline, as they do in
        // begin.
        if (!baseline && last)
            baseline = last->entries;
        if (baseline) {
            checkRoots(writableRoots, last.get(), *baseline);
            return;
        }
        // Never walked in this process: what is there now is where the checks start.
        auto now =
            std::make_shared<const NestedRepositories::Snapshot>(NestedRepositories::find(writableRoots));
        SandboxWalks::rememberChecked(writableRoots, now->entries);
        SandboxWalks::remember(writableRoots, now);
    });
    co_await std::move(checking);
}

void SandboxRunCheck::finishInterruptedRuns() {
    const QDir folder(runMarkerFolder());
    for (const QFileInfo& note : folder.entryInfoList({QStringLiteral("*.json")}, QDir::Files)) {
        if (note.fileName().startsWith(runMarkerPrefix()))
            continue;
        QFile file(note.filePath());
        // A note that cannot be opened stays in place for a later start to try again.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Broken JSON, a missing key and a value of the wrong type all end in the catch below, so
        // one bad note does not stop the others.
        try {
            const nlohmann::json json = nlohmann::json::parse(file.readAll().toStdString());
            QStringList roots;
            for (const nlohmann::json& root : json.at("roots"))
                roots.append(QString::fromStdString(root.get<std::string>()));
            std::vector<NestedRepositories::Entry> before;
            for (const nlohmann::json& entry : json.at("repositories"))
                before.push_back({QString::fromStdString(entry.at("path").get<std::string>()),
                                  dev_t(entry.at("device").get<quint64>()),
                                  ino_t(entry.at("inode").get<quint64>()), entry.at("gitEntry").get<bool>(),
                                  QByteArray::fromBase64(QByteArray::fromStdString(
                                      entry.at("fingerprint").get<std::string>()))});
            // A full walk, as the note holds no folder times to compare with. Its result is not
            // handed to SandboxWalks.
            const NestedRepositories::Snapshot now = NestedRepositories::find(roots);
            SandboxWalks::warnIfIncomplete(now);
            (void)disarmAllBut(before, now.entries);
            qInfo("sandbox: checked %s after a run the app did not see end",
                  qUtf8Printable(roots.join(QStringLiteral(", "))));
        } catch (const nlohmann::json::exception&) {
            qWarning("sandbox: the note of an unchecked run could not be read: %s",
                     qUtf8Printable(note.fileName()));
        }
        file.close();
        // Reached after a failed parse as well, so an unreadable note is reported once and not at
        // every start.
        QFile::remove(note.filePath());
    }
}

} // namespace quorlai
