#include "app/ChatEndings.h"

#include "support/ChildRun.h"
#include "support/Files.h"
#include "support/Wait.h"

#include <QFile>

using namespace quorlai;
using namespace quorlai::test;

namespace {

ChatEndings::Ending failedSend(const char* messageId) {
    ChatEndings::Ending ending;
    ending.kind = ChatEndings::Ending::Kind::failed;
    ending.conversationId = QStringLiteral("c1");
    ending.messageId = QString::fromLatin1(messageId);
    ending.createdAt = QStringLiteral("2026-01-02T10:00:00Z");
    return ending;
}

} // namespace

// A send that fails while the disk is full: the record on disk keeps the endings it had (the next run
// still shows "Not sent." and Retry for them) and the owner hears why the new one was not kept.
TEST(ChatEndingsTest, AFullDiskKeepsTheRecordAndSaysWhy) {
    QUORLAI_CONTINUE_IN_CHILD(startOnSmallDisk());
    ChatEndings endings(smallDiskFolder());
    endings.setAccount(QStringLiteral("account"));
    QObject owner;
    QStringList reasons;
    endings.setWriteFailureHandler(&owner, [&reasons](const QString& reason) { reasons << reason; });
    endings.record(failedSend("m1"));
    ASSERT_TRUE(waitUntil([&] { return fileBytes(endings.filePath()).contains("m1"); }))
        << "the first is kept";
    const QByteArray kept = fileBytes(endings.filePath());
    fillDisk(smallDiskFolder());

    endings.record(failedSend("m2"));
    ASSERT_TRUE(waitUntil([&] { return !reasons.isEmpty(); })) << "the failed write is reported";
    EXPECT_EQ(reasons, QStringList{QStringLiteral("The disk is full.")});
    EXPECT_EQ(fileBytes(endings.filePath()), kept);

    ChatEndings nextRun(smallDiskFolder());
    nextRun.setAccount(QStringLiteral("account"));
    const auto read = nextRun.endings(QStringLiteral("c1"));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].messageId, "m1");
}
