#include "app/ChatComposer.h"

#include "support/TestUtil.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace quorlai::test {
namespace {

ChatComposer::PendingFile pasted(const char* name, const QByteArray& bytes) {
    return {QUrl(), QString::fromLatin1(name), bytes};
}

TEST(ChatComposerTest, SendIsOfferedForWordsOrAFile) {
    struct Case {
        const char* text;
        bool withFile;
        bool canSend;
    };
    for (const Case& c : {Case{"", false, false}, Case{" \n\t", false, false}, Case{" hi ", false, true},
                          Case{"", true, true}}) {
        SCOPED_TRACE(c.text);
        ChatComposer composer;
        composer.setInputText(QString::fromLatin1(c.text));
        if (c.withFile)
            run(composer.addFiles({pasted("shot.png", "png")}));
        EXPECT_EQ(composer.canSend(), c.canSend);
        EXPECT_EQ(composer.isEmpty(), !c.withFile && !*c.text);
    }
}

// A refusal is raised for the screen to show, and withdrawn once a later attach goes through; what a
// failed send takes back is the draft as it was.
TEST(ChatComposerTest, ARefusalIsWithdrawnByTheNextAttachThatGoesThrough) {
    ChatComposer composer;
    QSignalSpy raised(&composer, &ChatComposer::noticeRaised);
    QSignalSpy withdrawn(&composer, &ChatComposer::noticeWithdrawn);
    QSignalSpy files(&composer, &ChatComposer::selectedFilesChanged);

    run(composer.addFiles({pasted("empty.png", QByteArray())}));
    ASSERT_EQ(raised.count(), 1);
    EXPECT_TRUE(composer.selectedFiles().isEmpty());
    EXPECT_EQ(files.count(), 0);

    run(composer.addFiles({pasted("shot.png", "png")}));
    ASSERT_EQ(withdrawn.count(), 1);
    EXPECT_EQ(withdrawn[0][0], raised[0][0]);
    ASSERT_EQ(composer.selectedFiles().size(), 1);
    EXPECT_EQ(composer.selectedFiles()[0].fileName, "shot.png");
    EXPECT_EQ(composer.selectedFiles()[0].type, AttachmentItem::AttachmentType::image);

    run(composer.addFiles({pasted("other.png", "other png")}));
    EXPECT_EQ(withdrawn.count(), 1) << "nothing left to withdraw";

    const QList<AttachmentItem> held = composer.selectedFiles();
    composer.setInputText(QStringLiteral("Look"));
    composer.clear();
    EXPECT_TRUE(composer.isEmpty());
    composer.restore(QStringLiteral("Look"), held);
    EXPECT_EQ(composer.inputText(), "Look");
    EXPECT_EQ(composer.selectedFiles().size(), 2);
}

TEST(ChatComposerTest, TakesNoMoreThanTheLimit) {
    ChatComposer composer;
    QList<ChatComposer::PendingFile> many;
    for (int i = 0; i < ChatComposer::maxAttachments + 2; ++i)
        many << pasted(qPrintable(QStringLiteral("f%1.png").arg(i)), "png" + QByteArray::number(i));
    QSignalSpy raised(&composer, &ChatComposer::noticeRaised);
    run(composer.addFiles(many));
    EXPECT_EQ(composer.selectedFiles().size(), ChatComposer::maxAttachments);
    EXPECT_TRUE(composer.isFull());
    ASSERT_EQ(raised.count(), 1);
    EXPECT_EQ(raised[0][0].toString(),
              "Only the first 8 of 10 files were attached. The limit is 8 per message.");

    run(composer.addFiles({pasted("late.png", "late")}));
    ASSERT_EQ(raised.count(), 2);
    EXPECT_TRUE(raised[1][0].toString().startsWith("You can attach up to 8 files"));
}

// A file already attached, dropped again by its path or as the same picture under another name, is
// attached once and said nothing about; the other files of the same drop still go in.
TEST(ChatComposerTest, TheSameFileOrPictureIsAttachedOnce) {
    QTemporaryDir dir;
    const auto file = [&](const char* name, const QByteArray& bytes) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
        return ChatComposer::PendingFile{QUrl::fromLocalFile(path), QString::fromLatin1(name), std::nullopt};
    };
    const ChatComposer::PendingFile first = file("a.png", "picture a");
    const ChatComposer::PendingFile copy = file("copy of a.png", "picture a");
    const ChatComposer::PendingFile other = file("b.png", "picture b");
    ChatComposer composer;
    QSignalSpy raised(&composer, &ChatComposer::noticeRaised);
    run(composer.addFiles({first}));
    run(composer.addFiles({first, other, other, copy, pasted("Pasted Image.png", "picture a")}));
    QStringList names;
    for (const AttachmentItem& item : composer.selectedFiles())
        names << item.fileName;
    // A copy under another name is a file of its own; the pasted picture repeats one attached.
    EXPECT_EQ(names, (QStringList{"a.png", "b.png", "copy of a.png"}));
    EXPECT_EQ(raised.count(), 0);
    // Removed, it can be attached again.
    composer.removeAttachment(composer.selectedFiles().front().id);
    run(composer.addFiles({first}));
    EXPECT_EQ(composer.selectedFiles().size(), 3);
}

} // namespace
} // namespace quorlai::test
