/*
 * Drives the folder picker of the code area against a real WorkspaceService and checks two results
 * together: which projects end up open, and what is reported about it. Folders are made under the
 * test's temporary directory, and a handler put into FolderChooser answers in place of a person
 * choosing. Each picker writes its analytics events as plain text into one shared list, so a test
 * can compare a whole event with one string.
 */
#include "CodeAreaFixture.h"
#include "app/AnalyticsEvent.h"
#include "platform/FolderChooser.h"
#include "ui/agent/WorkspacePickerView.h"

#include <QAbstractButton>
#include <QLabel>

using namespace quorlai;
using namespace quorlai::test;

namespace {

class CodeAreaPickerTest : public CodeAreaTest {
protected:
    // The handler is static and outlives the test, and one of them captures locals by reference.
    // Clearing it here also covers a test that a failed ASSERT ended early.
    void TearDown() override {
        FolderChooser::setHandlerForTesting({});
        CodeAreaTest::TearDown();
    }

    // The folder is made first because canonicalFilePath gives an empty string for a path that
    // does not exist. The canonical form matters where the temporary directory lies behind a
    // symlink, since tests compare this path with the ones the workspace reports.
    QString folder(const QString& name) {
        const QString path = QDir(temp.path()).filePath(name);
        QDir().mkpath(path);
        return QFileInfo(path).canonicalFilePath();
    }

    // The callback captures the fixture, so a picker must not outlive it. An event becomes its
    // name followed by key=value pairs in the order of the property container, as in
    // "workspace_opened count=3 source=picker".
    std::unique_ptr<WorkspacePickerView> makePicker() {
        return std::make_unique<WorkspacePickerView>(*workspace, [this](const AnalyticsEvent& event) {
            QString text = event.name();
            const AnalyticsProperties properties = event.properties();
            for (auto it = properties.begin(); it != properties.end(); ++it)
                text += u' ' + it.key() + u'=' +
                        std::visit([](const auto& value) { return QVariant::fromValue(value).toString(); },
                                   it.value().value);
            events.push_back(text);
        });
    }

    std::vector<QString> events;
};

TEST_F(CodeAreaPickerTest, ChoosingSeveralFoldersOpensThemAllAndReportsOnce) {
    const QStringList chosen{folder("one"), folder("two"), folder("three")};
    FolderChoiceRequest asked;
    FolderChooser::setHandlerForTesting([&](const FolderChoiceRequest& request) {
        asked = request;
        return chosen;
    });
    auto picker = makePicker();
    // No recents yet: no header, no list.
    EXPECT_FALSE(picker->findChild<QLabel*>(QStringLiteral("pickerRecentHeader")));
    picker->findChild<QAbstractButton*>(QStringLiteral("pickerChooseFolders"))->click();
    // Waits rather than checking at once, so the folders may also open on a later turn of the
    // event loop.
    ASSERT_TRUE(waitUntil([&] { return workspace->projects().size() == 3; }));
    EXPECT_EQ(asked.prompt, QStringLiteral("Open Project"));
    EXPECT_EQ(asked.message, QStringLiteral("Choose the project folders the assistant should work in."));
    EXPECT_EQ(workspace->activeProjectID(), chosen.last());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.front(), QStringLiteral("workspace_opened count=3 source=picker"));

    // Cancelling opens nothing and reports nothing.
    FolderChooser::setHandlerForTesting([](const FolderChoiceRequest&) { return QStringList(); });
    picker->chooseFolders();
    // Gives a late report the chance to arrive before the count is checked again.
    QCoreApplication::processEvents();
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(CodeAreaPickerTest, RecentsReopenWithOneClickAndTheRestoreFailureShows) {
    const QString older = folder("older");
    const QString newer = folder("a-rather-long-folder-name-that-needs-room/and-the-project-itself");
    workspace->addProject(older);
    workspace->addProject(newer);
    // Removing the projects leaves them as recents only; the one added and removed last is listed
    // first.
    workspace->removeProject(WorkspaceScope(older));
    workspace->removeProject(WorkspaceScope(newer));
    // No folder named "gone" was ever made, so restoring this bookmark has to fail.
    UserDefaults::setValue(WorkspaceService::bookmarksKey, QStringList{QDir(temp.path()).filePath("gone")});
    workspace->restoreProjects();
    ASSERT_FALSE(workspace->restoreFailure().isEmpty());

    auto picker = makePicker();
    auto* failure = picker->findChild<QLabel*>(QStringLiteral("pickerRestoreFailure"));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->text(), QStringLiteral("gone is no longer available."));
    ASSERT_TRUE(picker->findChild<QLabel*>(QStringLiteral("pickerRecentHeader")));
    const QList<QAbstractButton*> rows =
        picker->findChildren<QAbstractButton*>(QStringLiteral("pickerRecentRow"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->property("path").toString(), newer);
    // The second row is the older folder; opening it also moves it to the front of the recents.
    rows[1]->click();
    EXPECT_EQ(workspace->activeProjectID(), older);
    EXPECT_EQ(workspace->recents().front().path, older);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.front(), QStringLiteral("workspace_opened count=1 source=recent"));
}

TEST_F(CodeAreaPickerTest, Screenshots) {
    workspace->addProject(folder("website"));
    workspace->addProject(folder("clients/acme/a-long-monorepo-path/services/billing-api"));
    workspace->removeProject(WorkspaceScope(folder("website")));
    workspace->removeProject(
        WorkspaceScope(folder("clients/acme/a-long-monorepo-path/services/billing-api")));
    // Called once per theme; release hands the new picker to the helper, which deletes it.
    shootLightAndDark(QStringLiteral("code-area-picker"), {900, 640}, [&] { return makePicker().release(); });
}

} // namespace
