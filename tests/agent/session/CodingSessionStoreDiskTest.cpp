#include "SessionTestSupport.h"
#include "agent/session/CodingSessionStore.h"
#include "support/ChildRun.h"
#include "support/Files.h"

using namespace quorlai;
using namespace quorlai::test;

// A new session on a full disk: the store says the archive could not be saved and why, and the archive
// keeps every session it had.
TEST_F(AgentSessionTest, StoreSaysWhenTheDiskRefusesItsArchive) {
    QUORLAI_CONTINUE_IN_CHILD(startOnSmallDisk());
    const QString archiveFile = smallDiskFolder() + QStringLiteral("/coding-sessions.json");
    CodingSessionArchiveContents contents;
    contents.sessions.append(archivedSession(project, QStringLiteral("Kept"), 0));
    ASSERT_TRUE(CodingSessionArchive(archiveFile).save(contents).ok());
    const QByteArray saved = fileBytes(archiveFile);

    CodingSessionStore store(storeFactory(), CodingSessionArchive(archiveFile), nullptr);
    ASSERT_TRUE(waitUntil([&] { return store.isLoaded(); }));
    fillDisk(smallDiskFolder());
    QSignalSpy failed(&store, &CodingSessionStore::saveFailed);
    store.createSession(project);
    ASSERT_TRUE(waitUntil([&] { return failed.count() > 0 && !store.isSaving(); })) << "the save fails";
    EXPECT_EQ(failed.first().first().toString(), "The disk is full.");
    EXPECT_EQ(fileBytes(archiveFile), saved);
}
