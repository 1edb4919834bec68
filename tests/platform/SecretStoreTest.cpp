/*
 * Writes, reads and removes keyring items through the shared SecretStore, and compares a direct
 * Secret Service read with what the store returns. Checks that need a process of their own start
 * this same test program again with a mode in an environment variable. The initializer of a
 * namespace constant sees that variable before main, runs the mode and exits, so no test runs in
 * such a child. Its exit status and merged output go back to the parent test, where 0 means
 * passed. Items lie under freshly made service names, so the tests do not meet each other's items.
 */
#include "platform/SecretStore.h"

#include "PlatformTestSupport.h"
#include "start/SecretServiceRead.h"
#include "support/ChildRun.h"
#include "support/TestUtil.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <cstdio>
#include <cstdlib>
#include <qt6keychain/keychain.h>

using namespace quorlai;

namespace {

// A new UUID on each call means a test starts with nothing stored under its service, even after an
// earlier run that ended before its removals.
QString uniqueService() {
    return QStringLiteral("com.quorlai.test.%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
}

// The 256 bytes 0x00 to 0xff in order. They hold a NUL and sequences that are not valid UTF-8, so
// a store that passes data through a C string or a text would change them. Parent and child both
// build the value here instead of handing it over.
QByteArray everyByteValue() {
    QByteArray data;
    for (int i = 0; i < 256; ++i)
        data.append(char(i));
    return data;
}

// Some checks run in a child process that is a plain QCoreApplication (the api tests and the
// command-line code paths run under one) or that has no Secret Service at all. The child mode is
// taken before the test main creates its QApplication.
constexpr auto childModeVariable = "QUORLAI_SECRET_STORE_CHILD";
// Carries the service name from the parent to the "read-kept-item" child, which could not know it
// otherwise, as the name is random.
constexpr auto keptServiceVariable = "QUORLAI_SECRET_STORE_KEPT_SERVICE";

// Returns the failing exit status so that a step can report and leave in one statement. The line
// on stderr reaches the parent's failure message, because the parent merges the child's channels.
int failChild(const char* step) {
    std::fprintf(stderr, "secret store child: %s\n", step);
    return 1;
}

// Runs one mode and returns the process's exit status: 0 when each step held, 1 at the first that
// did not. A mode it does not know fails too, so a misspelt name in a test cannot pass as success.
int runChild(const QByteArray& mode) {
    // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so both
    // are locals declared before it. The array ends with a null pointer, as main's does, which
    // argc does not count.
    int argc = 1;
    char name[] = "platform_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    SecretStore& store = SecretStore::shared();
    const QString service = uniqueService();
    const QString account = QStringLiteral("session-cookies");
    const QByteArray secret = everyByteValue();

    if (mode == "core-application") {
        if (test::run(store.write(service, account, secret)) != SecretStore::success)
            return failChild("write failed");
        const SecretStore::ReadResult read = test::run(store.read(service, account));
        if (read.status != SecretStore::success || read.data != secret)
            return failChild("read did not give the written data back");
        if (test::run(store.remove(service, account)) != SecretStore::success)
            return failChild("remove failed");
        return 0;
    }
    if (mode == "read-kept-item") {
        // The start's read: the item a parent kept, read without loading the Secret Service library.
        const SecretStore::ReadResult read =
            test::run(store.read(qEnvironmentVariable(keptServiceVariable), account));
        if (read.status != SecretStore::success || read.data != secret)
            return failChild("read did not give the kept data back");
        // Looked at after the read has finished: a shared library mapped into this process has its
        // path listed here, so a read that went through libsecret would show. Failing to open the
        // list counts as a failure, not as proof of absence.
        QFile maps(QStringLiteral("/proc/self/maps"));
        if (!maps.open(QIODevice::ReadOnly) || maps.readAll().contains("libsecret"))
            return failChild("the read loaded the Secret Service library");
        return 0;
    }
    // Each operation must report something other than success, whichever status that is. The read
    // must bring no data either, and the removal must not pass as "nothing there to remove".
    if (mode == "no-secret-service") {
        if (test::run(store.write(service, account, secret)) == SecretStore::success)
            return failChild("write succeeded without a Secret Service");
        const SecretStore::ReadResult read = test::run(store.read(service, account));
        if (read.status == SecretStore::success || read.data)
            return failChild("read succeeded without a Secret Service");
        if (test::run(store.remove(service, account)) == SecretStore::success)
            return failChild("remove succeeded without a Secret Service");
        return 0;
    }
    return failChild("unknown mode");
}

// Evaluated while the program's globals are being initialized. Without the variable it is just
// false and the tests go on; with it, std::exit ends the process with the mode's status and main
// is not reached.
[[maybe_unused]] const bool childModeHandled = [] {
    const QByteArray mode = qgetenv(childModeVariable);
    if (mode.isEmpty())
        return false;
    std::exit(runChild(mode));
}();

// What qtkeychain stores as text rather than as binary data.
bool writeText(const QString& service, const QString& account, const QString& text) {
    QKeychain::WritePasswordJob job(service);
    // The job lives on the stack, so it must not delete itself when it finishes. It also has to
    // outlast the wait below, as its error is read afterwards.
    job.setAutoDelete(false);
    job.setKey(account);
    job.setTextData(text);
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, [&finished] { finished = true; });
    job.start();
    // The error is looked at only once the job has finished; if the wait gives up first, the
    // answer is false.
    return test::waitUntil([&] { return finished; }) && job.error() == QKeychain::NoError;
}

// The exit code stays -1 unless the child ended normally, so a crash or a timeout cannot be taken
// for the 0 of a child that passed.
struct ChildResult {
    int exitCode = -1;
    QString output;
};

// Starts this test program once more without arguments; the mode variable alone makes it a child.
// The caller's environment is copied before the mode is added, so it can be prepared freely and is
// left unchanged.
ChildResult runChildProcess(const char* mode, const QProcessEnvironment& environment) {
    QProcess child;
    QProcessEnvironment childEnvironment = environment;
    childEnvironment.insert(QString::fromLatin1(childModeVariable), QString::fromLatin1(mode));
    child.setProcessEnvironment(childEnvironment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {});
    // False also when the program could not be started. On a timeout of one minute the QProcess
    // destructor kills the child as this function returns.
    if (!child.waitForFinished(60'000))
        return {-1, QStringLiteral("the child did not finish")};
    // After a crash exitCode() has no meaning, so it is replaced by -1.
    const int code = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    return {code, QString::fromLocal8Bit(child.readAll())};
}

} // namespace

// Takes one item through its whole life: absent, written, overwritten, removed, and removed again.
// Each read after a change shows that the change reached the store and that the write's own status
// was not the only sign of it.
TEST(SecretStore, ItemLifecycleAgainstTheSecretService) {
    SecretStore& store = SecretStore::shared();
    const QString service = uniqueService();
    const QString account = QStringLiteral("session-cookies");

    // An absent item is told apart from an empty one: the status is not success and the optional
    // holds nothing.
    const SecretStore::ReadResult missing = test::run(store.read(service, account));
    EXPECT_NE(missing.status, SecretStore::success);
    EXPECT_FALSE(missing.data.has_value());

    ASSERT_EQ(test::run(store.write(service, account, "first")), SecretStore::success);
    SecretStore::ReadResult read = test::run(store.read(service, account));
    EXPECT_EQ(read.status, SecretStore::success);
    EXPECT_EQ(read.data, QByteArray("first"));

    // Writing under the same service and account replaces the item. The new value is longer than
    // the first, 14 bytes after 5, so a length kept from the old one would cut it.
    ASSERT_EQ(test::run(store.write(service, account, "second, longer")), SecretStore::success);
    read = test::run(store.read(service, account));
    EXPECT_EQ(read.status, SecretStore::success);
    EXPECT_EQ(read.data, QByteArray("second, longer"));

    EXPECT_EQ(test::run(store.remove(service, account)), SecretStore::success);
    read = test::run(store.read(service, account));
    EXPECT_NE(read.status, SecretStore::success);
    EXPECT_FALSE(read.data.has_value());

    // Removing what is not there is not an error.
    EXPECT_EQ(test::run(store.remove(service, account)), SecretStore::success);
}

// Writes each value over the one before it under a single account, so a large item also follows
// short ones, and each must come back without a byte added or lost.
TEST(SecretStore, KeepsBinaryDataExactly) {
    SecretStore& store = SecretStore::shared();
    const QString service = uniqueService();
    // The lengths are given because a QByteArray made from a plain C string ends at the first NUL:
    // "a\0b\0\0c" would shrink from 6 bytes to the single "a". The last case is 65536 zero bytes.
    const std::vector<QByteArray> cases = {
        QByteArray("\0", 1),
        QByteArray("a\0b\0\0c", 6),
        everyByteValue(),
        QByteArray(64 * 1024, '\0'),
    };
    for (const QByteArray& data : cases) {
        SCOPED_TRACE(data.size());
        ASSERT_EQ(test::run(store.write(service, QStringLiteral("blob"), data)), SecretStore::success);
        const SecretStore::ReadResult read = test::run(store.read(service, QStringLiteral("blob")));
        EXPECT_EQ(read.status, SecretStore::success);
        ASSERT_TRUE(read.data.has_value());
        // Compared as hex, which keeps NULs and unprintable bytes legible in a failure message.
        EXPECT_EQ(read.data->toHex(), data.toHex());
    }
    test::run(store.remove(service, QStringLiteral("blob")));
}

// Three items cover both halves of the key: "a" and "b" share a service, and "a" exists under two
// services. A store that ignored either half would give back the value written last.
TEST(SecretStore, KeepsItemsApartByServiceAndAccount) {
    SecretStore& store = SecretStore::shared();
    const QString first = uniqueService();
    const QString second = uniqueService();
    ASSERT_EQ(test::run(store.write(first, "a", "first a")), SecretStore::success);
    ASSERT_EQ(test::run(store.write(first, "b", "first b")), SecretStore::success);
    ASSERT_EQ(test::run(store.write(second, "a", "second a")), SecretStore::success);

    EXPECT_EQ(test::run(store.read(first, "a")).data, QByteArray("first a"));
    EXPECT_EQ(test::run(store.read(first, "b")).data, QByteArray("first b"));
    EXPECT_EQ(test::run(store.read(second, "a")).data, QByteArray("second a"));

    // Removing one item must leave both its neighbours, the one with the same service and the one
    // with the same account.
    EXPECT_EQ(test::run(store.remove(first, "a")), SecretStore::success);
    EXPECT_FALSE(test::run(store.read(first, "a")).data.has_value());
    EXPECT_EQ(test::run(store.read(first, "b")).data, QByteArray("first b"));
    EXPECT_EQ(test::run(store.read(second, "a")).data, QByteArray("second a"));

    test::run(store.remove(first, "b"));
    test::run(store.remove(second, "a"));
}

TEST(SecretStore, WorksUnderAPlainCoreApplication) {
    const ChildResult result = runChildProcess("core-application", QProcessEnvironment::systemEnvironment());
    EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
}

// The start waits for the kept session: where the Secret Service answers, it is read from there directly,
// without the tens of milliseconds the Secret Service library and its own bus stack take to load.
TEST(SecretStore, AKeptItemIsReadWithoutLoadingTheSecretServiceLibrary) {
    SecretStore& store = SecretStore::shared();
    // The child looks for the account "session-cookies" and expects everyByteValue(), so the item
    // written here has to match both; only the service name is passed on.
    const QString service = uniqueService();
    ASSERT_EQ(test::run(store.write(service, QStringLiteral("session-cookies"), everyByteValue())),
              SecretStore::success);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(keptServiceVariable), service);
    const ChildResult result = runChildProcess("read-kept-item", environment);
    EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
    test::run(store.remove(service, QStringLiteral("session-cookies")));
}

// Points the child's home, data, config, cache, runtime and temporary folders into an empty tree
// and takes its session bus away. Whatever the store might write as a fallback through these
// folders then shows up in the tree.
TEST(SecretStore, FailsWithoutASecretServiceAndWritesNoFile) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", "home"},
        {"XDG_DATA_HOME", "data"},
        {"XDG_CONFIG_HOME", "config"},
        {"XDG_CACHE_HOME", "cache"},
        {"XDG_RUNTIME_DIR", "runtime"},
        {"TMPDIR", "tmp"},
    };
    for (const auto& [variable, folder] : folders) {
        // Made before the child starts, so that a missing folder is not what keeps a file from
        // being written.
        ASSERT_TRUE(QDir(root.path()).mkdir(QString::fromLatin1(folder)));
        environment.insert(QString::fromLatin1(variable), root.filePath(QString::fromLatin1(folder)));
    }
    // A bus address that leads nowhere, so that nothing can be started or reached in its place.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + root.filePath(QStringLiteral("no-bus")));
    // Signs of the desktop the tests run in are taken out, so the child behaves alike on a
    // developer's session and on a machine without one.
    for (const char* desktop : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "DISPLAY"})
        environment.remove(QString::fromLatin1(desktop));

    const ChildResult result = runChildProcess("no-secret-service", environment);
    EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();

    QStringList files;
    // Hidden and System make the search count dot files, sockets and broken links as well, which a
    // plain file listing leaves out. The folders made above are not files and do not count.
    QDirIterator it(root.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    EXPECT_TRUE(files.isEmpty()) << files.join(u'\n').toStdString();
}

// A keyring that answers but cannot write its own file is not a missing keyring: the user is told
// what went wrong, and why.
TEST(SecretStore, AKeyringOnAFullDiskSaysItCouldNotStore) {
    QUORLAI_CONTINUE_IN_CHILD(test::startOnSmallDisk(256, true));
    SecretStore& store = SecretStore::shared();
    const QString service = uniqueService();
    // This write has to succeed while there is still room. It shows that the keyring answers, so
    // the failure after the disk is filled comes from the disk and not from a missing service.
    ASSERT_EQ(test::run(store.write(service, "a", "fits")), SecretStore::success);
    test::fillDisk(test::smallDiskFolder());
    const SecretStore::Status status = test::run(store.write(service, "b", everyByteValue()));
    ASSERT_NE(status, SecretStore::success);
    EXPECT_EQ(SecretStore::failureReason(status),
              "The keyring (Secret Service) could not store it. The disk is full.");
}

// Read over the service's encrypted transfer, an item gives back what qtkeychain wrote into it, binary data
// or text, and a missing item is missing.
TEST(SecretServiceRead, ReadsWhatQtkeychainWroteAsQtkeychainReadsIt) {
    // The two items take different ways in: the store writes the binary one, while writeText hands
    // the other to qtkeychain as text, whose bytes are expected back as UTF-8.
    SecretStore& store = SecretStore::shared();
    const QString service = uniqueService();
    const QByteArray binary = everyByteValue();
    ASSERT_EQ(test::run(store.write(service, QStringLiteral("binary"), binary)), SecretStore::success);
    ASSERT_TRUE(writeText(service, QStringLiteral("text"), QStringLiteral("written as text, ünïcode too")));

    const struct {
        const char* account;
        SecretServiceItem::Outcome outcome;
        QByteArray data;
    } cases[] = {
        {"binary", SecretServiceItem::Outcome::found, binary},
        {"text", SecretServiceItem::Outcome::found, QStringLiteral("written as text, ünïcode too").toUtf8()},
        {"never-written", SecretServiceItem::Outcome::missing, {}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.account);
        const SecretServiceItem read =
            startReadingSecretServiceItem(service, QString::fromLatin1(item.account)).result();
        EXPECT_EQ(read.outcome, item.outcome);
        EXPECT_EQ(read.data.toHex(), item.data.toHex());
        // And qtkeychain itself agrees.
        const SecretStore::ReadResult viaStore =
            test::run(store.read(service, QString::fromLatin1(item.account)));
        // A missing item has no data in the store's result, and an empty array stands in for it.
        // For "never-written" both sides thus compare as empty hex.
        EXPECT_EQ(viaStore.data.value_or(QByteArray()).toHex(), item.data.toHex());
    }
    test::run(store.remove(service, QStringLiteral("binary")));
    test::run(store.remove(service, QStringLiteral("text")));
}

// On KDE's sessions qtkeychain keeps to KWallet: the read there is left to it, as it is wherever qtkeychain
// may have been told to use another store.
TEST(SecretServiceRead, LeavesTheDesktopsWhereQtkeychainUsesKWalletToIt) {
    // Each row is a set of variables and whether the direct read is allowed. KDE alone is not
    // enough to rule it out: with KDE_SESSION_VERSION 5 or 6 the answer is false, without a
    // version true. A desktop named as GNOME outweighs KDE_FULL_SESSION, and asking for the
    // libsecret backend does not outweigh a KDE 5 session.
    const struct {
        std::vector<std::pair<const char*, const char*>> variables;
        bool direct;
    } cases[] = {
        {{}, true},
        {{{"XDG_CURRENT_DESKTOP", "GNOME"}}, true},
        {{{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}}, true},
        {{{"XDG_CURRENT_DESKTOP", "KDE"}, {"KDE_SESSION_VERSION", "5"}}, false},
        {{{"XDG_CURRENT_DESKTOP", "KDE"}, {"KDE_SESSION_VERSION", "6"}}, false},
        {{{"XDG_CURRENT_DESKTOP", "KDE"}}, true},
        {{{"XDG_CURRENT_DESKTOP", "GNOME"}, {"KDE_FULL_SESSION", "true"}, {"KDE_SESSION_VERSION", "5"}},
         true},
        {{{"DESKTOP_SESSION", "kde4"}}, false},
        {{{"DESKTOP_SESSION", "kde"}, {"KDE_SESSION_VERSION", "4"}}, false},
        {{{"DESKTOP_SESSION", "xubuntu"}, {"KDE_FULL_SESSION", "true"}, {"KDE_SESSION_VERSION", "5"}}, true},
        {{{"KDE_FULL_SESSION", "true"}, {"KDE_SESSION_VERSION", "5"}}, false},
        {{{"GNOME_DESKTOP_SESSION_ID", "this-is-deprecated"}, {"KDE_FULL_SESSION", "true"}}, true},
        {{{"QTKEYCHAIN_BACKEND", "kwallet5"}}, false},
        {{{"QTKEYCHAIN_BACKEND", "libsecret"}}, true},
        {{{"QTKEYCHAIN_BACKEND", "libsecret"}, {"XDG_CURRENT_DESKTOP", "KDE"}, {"KDE_SESSION_VERSION", "5"}},
         false},
    };
    for (const auto& desktop : cases) {
        // Begins empty instead of copying the system's environment, so the first row really means
        // "no variables" and the desktop running the tests cannot sway a result.
        QProcessEnvironment environment;
        QString described;
        for (const auto& [name, value] : desktop.variables) {
            environment.insert(QString::fromLatin1(name), QString::fromLatin1(value));
            // Names the row in a failure, as in "XDG_CURRENT_DESKTOP=KDE KDE_SESSION_VERSION=5 ".
            // Both values go into one arg() call, so a percent sign in the first could not be
            // taken for a place marker.
            described += QStringLiteral("%1=%2 ").arg(QLatin1String(name), QLatin1String(value));
        }
        SCOPED_TRACE(described.toStdString());
        EXPECT_EQ(keychainUsesSecretService(environment), desktop.direct);
    }
}
