#include "platform/DesktopFiles.h"

#include "PlatformTestSupport.h"
#include "platform/FolderChooser.h"
#include "support/TestUtil.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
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
    ~TestFileManager() override {
        m_connection.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
        m_connection.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        QDBusConnection::disconnectFromBus(m_connection.name());
    }
    bool start() {
        return m_connection.isConnected() &&
               m_connection.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), this) &&
               m_connection.registerService(QStringLiteral("org.freedesktop.FileManager1"));
    }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("ShowItems"))
            return false;
        shown << message.arguments().value(0).toStringList();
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
        TestFileManager manager;
        ASSERT_TRUE(manager.start());
        EXPECT_TRUE(run(DesktopFiles::showInFileManager(file)));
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
    FolderChooser::setPresenter([](FolderChoiceRequest request) -> QCoro::Task<QStringList> {
        co_return QStringList{QStringLiteral("/presented/") + request.prompt};
    });
    EXPECT_EQ(run(FolderChooser::chooseFolders({QStringLiteral("Open"), {}})),
              QStringList{"/presented/Open"});
    FolderChooser::setHandlerForTesting([](const FolderChoiceRequest&) { return QStringList{"/a", "/b"}; });
    EXPECT_EQ(run(FolderChooser::chooseFolders({})), (QStringList{"/a", "/b"}));
    FolderChooser::setHandlerForTesting({});
    FolderChooser::setPresenter({});
}

} // namespace
