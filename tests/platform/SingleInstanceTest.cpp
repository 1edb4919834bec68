/*
 * Tests that a single instance per name holds the primary role and that later starts hand it their
 * URLs over a local socket. One instance calls listen(), or claim() and later serve(); another
 * with the same name is refused the role and calls sendToPrimary(), while a signal spy watches
 * urlsReceived on the first. The primary lives on the test thread and needs its event loop, which
 * decides where the tests may block and where they must wait. Raw sockets, file modes and a forked
 * child check the message limits, leftover files, the choice of folder and the peer check.
 */
#include "platform/SingleInstance.h"

#include "PlatformTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <QtEndian>
#include <cstring>
#include <functional>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quorlai;

namespace {

// An upper bound, not a delay: each wait returns as soon as its event arrives, so only a failing
// test takes this long.
constexpr int waitMs = 10'000;

// Short, since a socket path may not be longer than 107 bytes.
QString uniqueName() {
    // Gives 13 characters, the letter and 12 hex digits, which leaves most of the 107 bytes to the
    // folder and the ".socket" suffix.
    return u't' + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

mode_t modeOf(const QString& path) {
    // Uses lstat so that a symbolic link is reported as a link and not as its target. An
    // unreadable path gives 0, which is no file type at all.
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode;
}

QByteArray frame(quint32 declaredLength, const QByteArray& payload) {
    QByteArray message(4, '\0');
    qToBigEndian(declaredLength, message.data());
    return message + payload;
}

// Each test gets its own runtime folder, so sockets of other runs never meet.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_runtime.isValid());
        // Must be set before a test body creates a SingleInstance, which is why it happens here
        // and not in the tests.
        m_environment.set("XDG_RUNTIME_DIR", m_runtime.path());
    }

    QTemporaryDir m_runtime;
    test::ScopedEnvironment m_environment;
    const QString m_name = uniqueName();
};

} // namespace

TEST_F(SingleInstanceTest, SecondInstanceHandsItsUrlsToTheFirst) {
    // Held by pointer so that the test can end the primary halfway through while the spy and the
    // second instance remain in scope.
    auto primary = std::make_unique<SingleInstance>(m_name);
    ASSERT_TRUE(primary->listen());
    EXPECT_TRUE(primary->isListening());
    EXPECT_EQ(primary->socketPath(), m_runtime.filePath(m_name + ".socket"));
    QSignalSpy received(primary.get(), &SingleInstance::urlsReceived);

    SingleInstance second(m_name);
    EXPECT_FALSE(second.listen());
    // The percent escape and the non-ASCII letter must both arrive as they were sent, neither
    // decoded nor re-encoded.
    const QStringList urls = {"quorlai://auth/callback?token=abc%20def", "quorlai://open/chat/ü"};
    ASSERT_TRUE(second.sendToPrimary(urls, waitMs));
    // QSignalSpy::wait() counts only signals emitted while it runs its event loop, so the primary
    // has to read the message here, after sendToPrimary() has already returned.
    ASSERT_TRUE(received.wait(waitMs));
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.front().front().toStringList(), urls);

    // A primary that ends hands the role to the next instance.
    primary.reset();
    SingleInstance third(m_name);
    EXPECT_TRUE(third.listen());
    EXPECT_TRUE(third.isListening());
}

// The app claims its role before the window and opens the socket after the first frame: a later start
// in between waits for the socket instead of failing or becoming a second primary.
TEST_F(SingleInstanceTest, ALaterStartWaitsForAPrimaryThatHasNotOpenedItsSocketYet) {
    SingleInstance primary(m_name);
    ASSERT_TRUE(primary.claim());
    EXPECT_FALSE(primary.isListening());
    EXPECT_FALSE(QFileInfo::exists(primary.socketPath())) << "claiming opens no socket";
    QSignalSpy received(&primary, &SingleInstance::urlsReceived);

    const QStringList urls = {"quorlai://open/chat/1"};
    // The second instance runs on a pool thread because sendToPrimary() blocks until the socket
    // exists, and this thread must stay free to open it. The instance is also created there, so
    // its objects belong to the thread that uses them.
    QFuture<bool> handed = QtConcurrent::run([this, urls] {
        SingleInstance second(m_name);
        // If claim() wrongly succeeded, nothing would be sent and the future would yield false.
        return !second.claim() && second.sendToPrimary(urls, waitMs);
    });
    // May run before or after the other thread starts to wait; the handover has to work in both
    // orders.
    primary.serve();
    ASSERT_TRUE(primary.isListening());
    ASSERT_TRUE(received.wait(waitMs));
    EXPECT_EQ(received.front().front().toStringList(), urls);
    // The lambda uses this fixture through the captured pointer, so it must be done before the
    // test ends.
    handed.waitForFinished();
    EXPECT_TRUE(handed.result());
}

TEST_F(SingleInstanceTest, TakesOverTheSocketFileOfACrashedPrimary) {
    // What a primary leaves behind when it dies: a bound socket file with no one listening, and
    // its lock file, which the kernel has already let go of.
    const QString socketPath = m_runtime.filePath(m_name + ".socket");
    // A raw socket is bound without listen() and then closed. Closing a Unix socket does not
    // remove its file, so the path stays behind and connections to it are refused.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(stale, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(socketPath);
    // Strictly less, so that at least one byte of the zeroed sun_path remains as the terminator
    // after the copy.
    ASSERT_LT(size_t(encoded.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, encoded.constData(), encoded.size());
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    QFile lock(m_runtime.filePath(m_name + ".lock"));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.close();

    SingleInstance primary(m_name);
    // Binding to a path that already exists fails, so this succeeds only if the stale file is
    // cleared away first.
    ASSERT_TRUE(primary.listen());
    EXPECT_TRUE(primary.isListening());
    QSignalSpy received(&primary, &SingleInstance::urlsReceived);
    SingleInstance second(m_name);
    EXPECT_FALSE(second.listen());
    ASSERT_TRUE(second.sendToPrimary({"quorlai://auth/callback?token=t"}, waitMs));
    ASSERT_TRUE(received.wait(waitMs));
}

TEST_F(SingleInstanceTest, DropsMessagesOverTheLimits) {
    SingleInstance primary(m_name);
    ASSERT_TRUE(primary.listen());
    QSignalSpy received(&primary, &SingleInstance::urlsReceived);

    QStringList tooMany;
    // The <= is deliberate: it yields maxUrls + 1 addresses, one more than allowed.
    for (int i = 0; i <= SingleInstance::maxUrls; ++i)
        tooMany.append(QStringLiteral("quorlai://open/%1").arg(i));
    QStringList atTheLimits;
    for (int i = 0; i < SingleInstance::maxUrls; ++i)
        atTheLimits.append(QStringLiteral("quorlai://open/") + QString(2047, QChar(u'a' + i % 26)));
    // Each address has 15 + 2047 = 2062 bytes. The joined text is cut to exactly the byte limit,
    // and as it is plain ASCII the cut cannot split a character; it holds at most maxUrls
    // addresses, so neither limit is exceeded.
    const QByteArray full = atTheLimits.join(u'\n').toUtf8().left(SingleInstance::maxMessageBytes);
    ASSERT_EQ(full.size(), SingleInstance::maxMessageBytes);

    struct Case {
        const char* name;
        QByteArray message;
        bool delivered;
    };
    const QByteArray oversized(SingleInstance::maxMessageBytes + 1, 'a');
    // Each refused case breaks the framing or one limit. The second declares 4294967295 bytes but
    // sends 11, so the primary must refuse on the length alone without waiting for the rest; the
    // fourth declares 11 and sends 17.
    const std::vector<Case> cases = {
        {"declared longer than the limit", frame(oversized.size(), oversized), false},
        {"declared far longer than sent", frame(0xffffffffu, "quorlai://a"), false},
        {"too many addresses", frame(tooMany.join(u'\n').toUtf8().size(), tooMany.join(u'\n').toUtf8()),
         false},
        {"trailing bytes after the message", frame(11, "quorlai://a+extra"), false},
        {"exactly the largest message", frame(full.size(), full), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        received.clear();
        // A raw client that does not hang up by itself: the primary must end the connection.
        QLocalSocket client;
        client.connectToServer(primary.socketPath());
        ASSERT_TRUE(client.waitForConnected(waitMs));
        QSignalSpy closed(&client, &QLocalSocket::disconnected);
        client.write(c.message);
        // The count is checked only once the connection is closed, when the primary has decided
        // about the message. For the delivered case this also requires the signal to come before
        // the client sees the close.
        ASSERT_TRUE(closed.wait(waitMs));
        EXPECT_EQ(received.size(), c.delivered ? 1 : 0);
    }
}

TEST_F(SingleInstanceTest, SocketIsForThisUserOnly) {
    SingleInstance primary(m_name);
    ASSERT_TRUE(primary.listen());
    const mode_t socketMode = modeOf(primary.socketPath());
    EXPECT_TRUE(S_ISSOCK(socketMode));
    // The mask covers the group and other bits: 0600 passes, while 0660 leaves 060 and fails.
    EXPECT_EQ(socketMode & 077, 0u);
}

// Without a runtime folder the socket belongs in quorlai-<uid> under TMPDIR. Each case prepares
// that path differently and checks whether the instance accepts it; a refusal shows in
// isListening(), not in the result of listen().
TEST(SingleInstanceFolder, UsesOnlyAFolderOfThisUserThatNoOneElseCanEnter) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString ours = temp.filePath(QStringLiteral("quorlai-%1").arg(::geteuid()));
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());

    struct Case {
        const char* name;
        std::function<void()> prepare;
        bool listening;
    };
    std::vector<Case> cases = {
        {"made when missing", [] {}, true},
        {"already there and private",
         [&] {
             ASSERT_TRUE(QDir().mkdir(ours));
             ::chmod(QFile::encodeName(ours).constData(), 0700);
         },
         true},
        {"open to others",
         [&] {
             ASSERT_TRUE(QDir().mkdir(ours));
             ::chmod(QFile::encodeName(ours).constData(), 0755);
         },
         false},
        {"a symbolic link to a private folder", [&] { ASSERT_TRUE(QFile::link(elsewhere.path(), ours)); },
         false},
        {"a plain file",
         [&] {
             QFile file(ours);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         },
         false},
    };
    // Only root may give a folder away, so this case exists only in a run as root.
    if (::geteuid() == 0) {
        cases.push_back({"owned by another user",
                         [&] {
                             ASSERT_TRUE(QDir().mkdir(ours));
                             ::chmod(QFile::encodeName(ours).constData(), 0700);
                             ASSERT_EQ(::chown(QFile::encodeName(ours).constData(), 65534, 65534), 0);
                         },
                         false});
    }
    // A link or a file is removed itself (a link is not followed), a folder with what it holds.
    const auto clear = [&] {
        if (!QFile::remove(ours))
            QDir(ours).removeRecursively();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the folder before each case rather than after it, so the first case finds nothing
        // and a failed one cannot affect the next.
        clear();
        c.prepare();

        test::ScopedEnvironment environment;
        environment.unset("XDG_RUNTIME_DIR");
        environment.set("TMPDIR", temp.path());
        // Created after the environment is set, with a new name for each case.
        SingleInstance instance(uniqueName());
        // Without a safe folder the app still starts, on its own.
        EXPECT_TRUE(instance.listen());
        EXPECT_EQ(instance.isListening(), c.listening);
        if (c.listening) {
            EXPECT_EQ(QFileInfo(instance.socketPath()).path(), ours);
            EXPECT_EQ(modeOf(ours) & 0777, 0700u);
            EXPECT_EQ(modeOf(instance.socketPath()) & 077, 0u);
        }
        // The link case points here: a socket or lock file in this folder would mean that the link
        // had been followed.
        EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    }

    // A runtime folder that others may enter is not used either; the private fallback is.
    clear();
    QTemporaryDir openRuntime;
    ASSERT_TRUE(openRuntime.isValid());
    ::chmod(QFile::encodeName(openRuntime.path()).constData(), 0755);
    test::ScopedEnvironment environment;
    environment.set("XDG_RUNTIME_DIR", openRuntime.path());
    environment.set("TMPDIR", temp.path());
    SingleInstance instance(uniqueName());
    EXPECT_TRUE(instance.listen());
    EXPECT_EQ(QFileInfo(instance.socketPath()).path(), ours);
    EXPECT_TRUE(QDir(openRuntime.path()).isEmpty());
}

TEST(SingleInstancePeers, RefusesAPeerOfAnotherUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    // The socket normally sits where no other user can reach it; here it is opened up on purpose,
    // so that only the peer check stands in the way.
    QTemporaryDir runtime(QStringLiteral("/tmp/quorlai-peer-XXXXXX"));
    ASSERT_TRUE(runtime.isValid());
    test::ScopedEnvironment environment;
    environment.set("XDG_RUNTIME_DIR", runtime.path());
    SingleInstance primary(uniqueName());
    ASSERT_TRUE(primary.listen());
    ASSERT_TRUE(primary.isListening());
    QSignalSpy received(&primary, &SingleInstance::urlsReceived);
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0711);
    ::chmod(QFile::encodeName(primary.socketPath()).constData(), 0777);

    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // Path and message are built before the fork, since the child must not allocate memory:
    // another thread may have held the allocator's lock at that moment.
    const QByteArray socketPath = QFile::encodeName(primary.socketPath());
    const QByteArray message = frame(11, "quorlai://a");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls from here on: the child of a threaded process.
        ::close(report[0]);
        char outcome = 'x';
        // The group has to change first: once the user id is no longer root's, setgid() to a
        // foreign group is refused.
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, socketPath.constData(), socketPath.size());
            if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                ::send(fd, message.constData(), message.size(), MSG_NOSIGNAL);
                char byte;
                // The primary ends the connection: end of file, or a reset.
                outcome = ::recv(fd, &byte, 1, 0) <= 0 ? 'c' : 'd';
            } else {
                outcome = 'n';
            }
        }
        [[maybe_unused]] const auto written = ::write(report[1], &outcome, 1);
        ::_exit(0);
    }
    ::close(report[1]);

    // The primary is served by this thread's event loop. A blocking read of the pipe would stop it
    // from closing the connection, and the child would wait for that forever; the notifier lets
    // both go on.
    QSocketNotifier notifier(report[0], QSocketNotifier::Read);
    QSignalSpy reported(&notifier, &QSocketNotifier::activated);
    const bool childReported = reported.wait(waitMs);
    char outcome = '?';
    // Reads only after the notifier fired, since a read from a silent pipe would block.
    if (childReported) {
        EXPECT_EQ(::read(report[0], &outcome, 1), 1);
    }
    ::close(report[0]);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(childReported);
    EXPECT_EQ(outcome, 'c') << "n: could not connect, x: could not change user, d: got data";
    // Both checks are needed: a closed connection alone does not show that the message was
    // dropped.
    EXPECT_EQ(received.size(), 0);
}
