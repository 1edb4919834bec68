/*
 * Tests how files, folders and links are handed to the desktop, with every outside party replaced.
 * A small D-Bus service plays the file manager, handlers set on DesktopFiles and FolderChooser
 * take the place of real windows, and a shell script named xdg-open plays the system's opener. The
 * handlers and the presenter are set through static calls and outlive a test, so each test or
 * fixture has to clear what it set.
 */
#include "platform/DesktopFiles.h"

#include "PlatformTestSupport.h"
#include "platform/DesktopOpener.h"
#include "platform/FolderChooser.h"
#include "support/TestUtil.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QTemporaryDir>

using namespace quorlai;
using namespace quorlai::test;

namespace {

// A file manager of our own on its own connection to the (private) session bus, recording ShowItems.
class TestFileManager : public QDBusVirtualObject {
public:
    TestFileManager()
        : m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                     QStringLiteral("quorlai-test-fm"))) {}
    // Gives the name up explicitly, because disconnectFromBus does not close the connection while
    // m_connection still refers to it. Later code then finds no file manager on the bus.
    ~TestFileManager() override {
        m_connection.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
        m_connection.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        QDBusConnection::disconnectFromBus(m_connection.name());
    }
    bool start() {
        // The object is registered before the name, so a caller that sees the name also finds the
        // object behind it.
        return m_connection.isConnected() &&
               m_connection.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), this) &&
               m_connection.registerService(QStringLiteral("org.freedesktop.FileManager1"));
    }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("ShowItems"))
            return false;
        // The first argument of ShowItems is the list of URIs; if it is missing, value(0) is an
        // invalid variant and adds nothing.
        shown << message.arguments().value(0).toStringList();
        // A virtual object has to send its own replies; without this one the caller would wait
        // until its call timed out.
        connection.send(message.createReply());
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

    QStringList shown;

private:
    QDBusConnection m_connection;
};

class DesktopFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The handler captures the fixture, so TearDown must remove it before the fixture is
        // destroyed.
        DesktopFiles::setHandlerForTesting([this](const QUrl& url) {
            handed << url;
            return true;
        });
    }
    void TearDown() override { DesktopFiles::setHandlerForTesting({}); }

    QList<QUrl> handed;
    QTemporaryDir folder;
};

TEST_F(DesktopFilesTest, TheFileManagerShowsTheItemElseItsFolderOpens) {
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    const QString file = folder.filePath(QStringLiteral("a file.txt"));
    {
        // Lives only in this block, so that the second call below meets a bus without a file
        // manager.
        TestFileManager manager;
        ASSERT_TRUE(manager.start());
        EXPECT_TRUE(run(DesktopFiles::showInFileManager(file)));
        // The item travels as an encoded URI, so the space in "a file.txt" arrives as %20. The
        // file itself is never created; only its path counts.
        EXPECT_EQ(manager.shown, QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)});
        EXPECT_TRUE(handed.isEmpty());
    }
    // No file manager on the bus: the folder that holds the file opens instead.
    EXPECT_TRUE(run(DesktopFiles::showInFileManager(file)));
    EXPECT_EQ(handed, QList<QUrl>{QUrl::fromLocalFile(folder.path())});
}

TEST_F(DesktopFilesTest, FilesOpenWithTheDesktopsHandler) {
    const QString file = folder.filePath(QStringLiteral("mcp.json"));
    EXPECT_TRUE(DesktopFiles::open(file));
    EXPECT_EQ(handed, QList<QUrl>{QUrl::fromLocalFile(file)});
}

TEST(FolderChooser, AnswersThroughTheHandlerElseThePresenterElseNothing) {
    FolderChooser::setPresenter({});
    EXPECT_TRUE(
        run(FolderChooser::chooseFolders({QStringLiteral("Open"), QStringLiteral("Pick")})).isEmpty());
    // Takes the request by value, so the coroutine keeps its own copy; a reference could outlive
    // the caller's object once the coroutine is suspended.
    FolderChooser::setPresenter([](FolderChoiceRequest request) -> QCoro::Task<QStringList> {
        co_return QStringList{QStringLiteral("/presented/") + request.prompt};
    });
    EXPECT_EQ(run(FolderChooser::chooseFolders({QStringLiteral("Open"), {}})),
              QStringList{"/presented/Open"});
    // The presenter is still set at this point, so this also shows that the handler goes first.
    FolderChooser::setHandlerForTesting([](const FolderChoiceRequest&) { return QStringList{"/a", "/b"}; });
    EXPECT_EQ(run(FolderChooser::chooseFolders({})), (QStringList{"/a", "/b"}));
    FolderChooser::setHandlerForTesting({});
    FolderChooser::setPresenter({});
}

} // namespace

// The desktop's opener reports no handler only through its exit code: an opener that ends with an
// error is a failure to tell the user, one that succeeds is not.
TEST(DesktopOpener, TheOpenersExitCodeDecides) {
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    ScopedEnvironment environment;
    // With only the temporary folder in PATH, the lookup finds the script written below or
    // nothing. The script names /bin/sh by its full path and so still starts.
    environment.set("PATH", bin.path());
    const QString opener = bin.filePath("xdg-open");
    const QString argumentsFile = bin.filePath("arguments");
    struct Case {
        int exitCode;
        bool opened;
    };
    for (const Case& c : {Case{0, true}, Case{3, false}, Case{4, false}}) {
        SCOPED_TRACE(c.exitCode);
        QFile script(opener);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Writes its first argument to a file without a trailing newline, then exits with the
        // wanted code. QString::arg fills %1 and %2 and leaves the %s for the shell.
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1'\nexit %2\n")
                         .arg(argumentsFile)
                         .arg(c.exitCode)
                         .toUtf8());
        // Must be closed before it is run: this flushes the text, and Linux refuses to execute a
        // file that is open for writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        EXPECT_EQ(run(DesktopOpener::open(QUrl("https://example.com/a?b=c%20d"))), c.opened);
        QFile arguments(argumentsFile);
        ASSERT_TRUE(arguments.open(QIODevice::ReadOnly));
        // The %20 must reach the opener undecoded. This has to be read before the next open, which
        // overwrites the file.
        EXPECT_EQ(arguments.readAll(), QByteArray("https://example.com/a?b=c%20d"));
        EXPECT_EQ(run(DesktopOpener::open(QUrl::fromLocalFile(bin.filePath("a file.json")))), c.opened);
    }
    // No opener at all.
    QFile::remove(opener);
    EXPECT_FALSE(run(DesktopOpener::open(QUrl("https://example.com/"))));
}
