#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <sys/statvfs.h>
#include <unistd.h>

namespace quorlai::test {

// Runs the current test once more, alone, in a child process of this test program: for what a process
// cannot undo in itself (a mount namespace, a session bus it never had). A test starts with
// QUORLAI_CONTINUE_IN_CHILD(ChildRun::start(...)): in the parent that reports the child's failures as its
// own and ends the test; in the child the rest of the body runs.
class ChildRun {
public:
    enum class Stage { child, parent, unavailable };
    // The child's exit status when `prefix` could not prepare what it was asked for.
    static constexpr int unavailableStatus = 77;
    static constexpr auto marker = "QUORLAI_TEST_CHILD";

    static bool isChild() { return qEnvironmentVariableIsSet(marker); }

    // `prefix` is a command line that ends by running the arguments after it (sh -c '... exec "$@"');
    // `environment` changes the child's variables (an empty value removes one).
    static Stage start(const QStringList& prefix,
                       const QList<std::pair<QString, QString>>& environment = {}) {
        if (isChild())
            return Stage::child;
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const QString name =
            QString::fromUtf8(test->test_suite_name()) + u'.' + QString::fromUtf8(test->name());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child runs one test whatever shard the parent is.
        for (const char* key : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_OUTPUT", "GTEST_FILTER"})
            env.remove(QString::fromLatin1(key));
        env.insert(QString::fromLatin1(marker), name);
        for (const auto& [key, value] : environment) {
            if (value.isEmpty())
                env.remove(key);
            else
                env.insert(key, value);
        }
        QStringList command = prefix;
        command << QCoreApplication::applicationFilePath() << QStringLiteral("--gtest_filter=") + name;
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(command.takeFirst(), command);
        if (!child.waitForStarted()) {
            ADD_FAILURE() << "the child could not start: " << child.errorString().toStdString();
            return Stage::parent;
        }
        child.waitForFinished(-1);
        const QByteArray output = child.readAll();
        if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == unavailableStatus)
            return unavailable(QString::fromLocal8Bit(output).trimmed());
        EXPECT_TRUE(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
                    output.contains("[  PASSED  ] 1 test"))
            << "the test failed in its child process:\n"
            << output.toStdString();
        return Stage::parent;
    }

    // What the child said when it could not prepare.
    static QString unavailableReason() { return m_unavailable; }
    static Stage unavailable(QString reason) {
        m_unavailable = std::move(reason);
        return Stage::unavailable;
    }

private:
    static inline QString m_unavailable;
};

// A small filesystem of its own (a tmpfs of `kibibytes`) at `smallDiskFolder()` in a child run, in a
// private mount namespace: as root, or as a user where user namespaces are allowed. `withKeyring`
// gives the child a keyring of its own whose files, and the child's TMPDIR, are on that disk.
inline ChildRun::Stage startOnSmallDisk(int kibibytes = 64, bool withKeyring = false) {
    if (ChildRun::isChild())
        return ChildRun::Stage::child;
    // The folder exists in the parent's namespace too, so the child has a place to mount on; it is left
    // empty there.
    static QTemporaryDir mountPoint;
    QStringList prefix{QStringLiteral("unshare"), QStringLiteral("-m"), QStringLiteral("--propagation"),
                       QStringLiteral("private")};
    if (::geteuid() != 0)
        prefix.insert(1, QStringLiteral("-r"));
    QProcess probe;
    probe.start(prefix.first(), prefix.mid(1) << QStringLiteral("true"));
    if (!mountPoint.isValid() || !probe.waitForFinished() || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0)
        return ChildRun::unavailable(QStringLiteral("no private mount namespace can be made here"));
    prefix << QStringLiteral("sh") << QStringLiteral("-c")
           << QStringLiteral(
                  "mount -t tmpfs -o size=%1k tmpfs \"$QUORLAI_SMALL_DISK\" || exit %2; %3exec \"$@\"")
                  .arg(kibibytes)
                  .arg(ChildRun::unavailableStatus)
                  .arg(withKeyring ? QStringLiteral("export TMPDIR=\"$QUORLAI_SMALL_DISK\"; ") : QString())
           << QStringLiteral("sh");
    if (withKeyring)
        prefix << qEnvironmentVariable("QUORLAI_SOURCE_DIR") +
                      QStringLiteral("/tests/support/with-keyring.sh");
    return ChildRun::start(prefix, {{QStringLiteral("QUORLAI_SMALL_DISK"), mountPoint.path()}});
}

// The test's first statement: the rest runs in the child that `stage` (a start above) made, or is skipped
// when that child could not be made here.
#define QUORLAI_CONTINUE_IN_CHILD(stage)                                                                     \
    switch (stage) {                                                                                         \
    case ::quorlai::test::ChildRun::Stage::parent:                                                           \
        return;                                                                                              \
    case ::quorlai::test::ChildRun::Stage::unavailable:                                                      \
        GTEST_SKIP() << ::quorlai::test::ChildRun::unavailableReason().toStdString();                        \
    case ::quorlai::test::ChildRun::Stage::child:                                                            \
        break;                                                                                               \
    }

inline QString smallDiskFolder() {
    return qEnvironmentVariable("QUORLAI_SMALL_DISK");
}

// Fills the filesystem of `folder` to its last byte with a file of its own.
inline void fillDisk(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/filler"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(fd, 0);
    const QByteArray block(4096, 'f');
    for (qsizetype size : {qsizetype(4096), qsizetype(1)})
        while (::write(fd, block.constData(), size_t(size)) > 0) {
        }
    ::close(fd);
    struct statvfs disk {};
    ASSERT_EQ(::statvfs(QFile::encodeName(folder).constData(), &disk), 0);
    ASSERT_EQ(disk.f_bfree, 0u) << "the disk is not full";
}

} // namespace quorlai::test
