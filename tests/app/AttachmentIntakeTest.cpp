/*
 * Feeds files and pasted data to a ChatViewModel and checks which become attachments and what
 * notice the user gets about the others. The fixture makes real files in a temporary folder, so
 * size limits and read failures are met on disk, while other entries carry their bytes in memory.
 * Attaching is asynchronous: tests either run addFiles to its end or, after paste, wait for a
 * signal before they look at the result.
 */
#include "api/APIClient.h"
#include "api/CookieStore.h"
#include "app/ChatViewModel.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <unistd.h>

namespace quorlai::test {
namespace {

// 10 * 1024 * 1024 bytes, shown to the user as 10.0 MB. The limit is inclusive: a file of 10485760
// bytes is attached, one of 10485761 is refused.
constexpr qint64 imageCap = 10485760;

// The members are public because the lambdas in the case table reach them through a plain
// reference to the fixture.
class AttachmentIntakeTest : public ::testing::Test {
public:
    // A file of `size` bytes in the test's folder.
    ChatViewModel::PendingFile file(const QString& name, qint64 size) {
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value. Resizing gives the file its length without building that many bytes in
        // memory.
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.resize(size);
        return {QUrl::fromLocalFile(f.fileName()), name, std::nullopt};
    }
    // Only names a path and creates nothing there. The empty optional means the bytes have to be
    // read from the URL, which then fails.
    ChatViewModel::PendingFile missing(const QString& name) {
        return {QUrl::fromLocalFile(dir.filePath(name)), name, std::nullopt};
    }
    QStringList names() const {
        QStringList list;
        for (const AttachmentItem& item : vm.selectedFiles())
            list.push_back(item.fileName);
        return list;
    }

    // Members are destroyed in reverse order, so vm goes first, while the cookies and the owner
    // its client was built with still exist. Keep vm last.
    QTemporaryDir dir;
    CookieStore cookies;
    QObject owner;
    ChatViewModel vm{*new APIClient(QStringLiteral("http://127.0.0.1:9"), cookies, &owner), QString()};
};

// The files come from a function because they must be created by the running fixture, when their
// case is reached. The added names leave out those already held, and an empty notice means that
// nothing is reported.
struct IntakeCase {
    const char* name;
    int alreadyHeld;
    std::function<QList<ChatViewModel::PendingFile>(AttachmentIntakeTest&)> files;
    QStringList added;
    QString notice;
};

TEST_F(AttachmentIntakeTest, AcceptsByTypeAndSizeAndReportsTheRest) {
    const QString typeText =
        QStringLiteral(" is not a supported format. Attach JPEG, PNG, GIF, WebP or PDF.");
    const QString sizeText =
        QStringLiteral(" is too large. Images can be up to 10.0 MB and PDFs up to 32.0 MB.");
    // The opening of a notice depends on whether anything got in: "Couldn't attach those files."
    // when nothing did, "Some files weren't attached." when at least one file was accepted.
    const std::vector<IntakeCase> cases{
        {"exactly the cap",
         0,
         [](auto& t) {
             return QList{t.file("cap.png", imageCap), t.file("doc.pdf", 10)};
         },
         {"cap.png", "doc.pdf"},
         {}},
        {"one byte over the cap",
         0,
         [](auto& t) { return QList{t.file("big.jpg", imageCap + 1)}; },
         {},
         "Couldn't attach those files. big.jpg" + sizeText},
        {"wrong type beside good ones",
         0,
         [](auto& t) {
             return QList{t.file("notes.txt", 5), t.file("a.gif", 5)};
         },
         {"a.gif"},
         "Some files weren't attached. notes.txt" + typeText},
        {"missing file",
         0,
         [](auto& t) {
             return QList{t.missing("gone.png"), t.file("b.webp", 5)};
         },
         {"b.webp"},
         "Some files weren't attached. gone.png could not be read."},
        {"empty files beside a good one",
         0,
         [](auto& t) {
             // Covers both forms of empty: a file of no bytes on disk and an in-memory entry whose
             // byte array is present but empty. They share one sentence, in the order given.
             return QList{t.file("blank.png", 0), t.file("c.png", 5),
                          ChatViewModel::PendingFile{QUrl(), "pasted.png", QByteArray()}};
         },
         {"c.png"},
         "Some files weren't attached. blank.png, pasted.png are empty."},
        {"folder with an image name",
         0,
         [](auto& t) {
             // The name passes the type check, so the folder is turned down only when it is read,
             // with the same words as a missing file.
             QDir(t.dir.path()).mkdir("folder.png");
             return QList{ChatViewModel::PendingFile{QUrl::fromLocalFile(t.dir.filePath("folder.png")),
                                                     "folder.png", std::nullopt}};
         },
         {},
         "Couldn't attach those files. folder.png could not be read."},
        {"ten files",
         0,
         [](auto& t) {
             QList<ChatViewModel::PendingFile> files;
             // The order given decides who gets in: p0 to p7 are attached, p8 and p9 are left out.
             for (int i = 0; i < 10; ++i)
                 files.push_back(t.file(QStringLiteral("p%1.png").arg(i), 3));
             return files;
         },
         {"p0.png", "p1.png", "p2.png", "p3.png", "p4.png", "p5.png", "p6.png", "p7.png"},
         "Only the first 8 of 10 files were attached. The limit is 8 per message."},
        {"eight already held",
         8,
         [](auto& t) { return QList{t.file("late.png", 3)}; },
         {},
         "You can attach up to 8 files per message. Send this message first, then attach more."},
        {"in-memory bytes",
         0,
         [](auto&) {
             // These three bytes are no real PNG, yet they are accepted: the type is judged by the
             // file name.
             return QList{ChatViewModel::PendingFile{QUrl(), "shot.png", QByteArray("png")}};
         },
         {"shot.png"},
         {}},
    };
    for (const IntakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one view model. Without this, the eight files held in one case would
        // leave no room for the next.
        vm.resetToWelcome();
        // Each held file has its own bytes, "0" to "7", because a pasted picture that repeats an
        // attached one is skipped.
        for (int i = 0; i < c.alreadyHeld; ++i)
            run(vm.addFiles({ChatViewModel::PendingFile{QUrl(), QStringLiteral("held%1.png").arg(i),
                                                        QByteArray::number(i)}}));
        // Taken after the held files are in, so that mid(before) leaves just the new names. With
        // eight held and one refused, that is an empty list.
        const qsizetype before = vm.selectedFiles().size();
        run(vm.addFiles(c.files(*this)));
        EXPECT_EQ(names().mid(before), c.added);
        EXPECT_EQ(vm.errorMessageText(), c.notice);
    }
}

TEST_F(AttachmentIntakeTest, KeepsTheBytesAndDetailsOfAnAcceptedFile) {
    // The upper-case extension is deliberate: it must still be recognised as a PDF.
    QFile f(dir.filePath("Report.PDF"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("%PDF-1.7 body");
    // Closing flushes the write, so that all 13 bytes are on disk before the file is read.
    f.close();
    run(vm.addFiles({{QUrl::fromLocalFile(f.fileName()), "Report.PDF", std::nullopt}}));
    ASSERT_EQ(vm.selectedFiles().size(), 1);
    const AttachmentItem item = vm.selectedFiles()[0];
    EXPECT_EQ(item.type, AttachmentItem::AttachmentType::pdf);
    EXPECT_EQ(item.fileSize, 13);
    EXPECT_EQ(item.imageData, QByteArray("%PDF-1.7 body"));
    EXPECT_EQ(item.url, QUrl::fromLocalFile(f.fileName()));

    // An id that matches no attachment removes nothing.
    vm.removeAttachment(QUuid::createUuid());
    EXPECT_EQ(vm.selectedFiles().size(), 1);
    vm.removeAttachment(item.id);
    EXPECT_TRUE(vm.selectedFiles().isEmpty());
}

TEST_F(AttachmentIntakeTest, PastesAnImageKeptInMemory) {
    // Unequal sides, so that a swapped width and height would show in the size check below.
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QMimeData data;
    data.setImageData(image);
    QSignalSpy added(&vm, &ChatViewModel::selectedFilesChanged);
    ASSERT_TRUE(vm.paste(data));
    // The attachment may arrive after paste has returned. The count is tested first because wait()
    // only notices signals emitted after it starts, and would run out its five seconds if the
    // change had already happened.
    ASSERT_TRUE(added.count() > 0 || added.wait(5000));
    ASSERT_EQ(vm.selectedFiles().size(), 1);
    const AttachmentItem item = vm.selectedFiles()[0];
    EXPECT_TRUE(QRegularExpression(R"(^Pasted Image \d{4}-\d\d-\d\d at \d\d\.\d\d\.\d\d\.png$)")
                    .match(item.fileName)
                    .hasMatch())
        << item.fileName.toStdString();
    EXPECT_EQ(item.type, AttachmentItem::AttachmentType::image);
    // Fatal on purpose, as the next lines dereference the optional.
    ASSERT_TRUE(item.imageData);
    EXPECT_TRUE(item.imageData->startsWith("\x89PNG"));
    EXPECT_EQ(QImage::fromData(*item.imageData).size(), QSize(4, 3));
    // Nothing was written to a shared place under a name others could guess.
    EXPECT_TRUE(item.url.isEmpty());
}

TEST_F(AttachmentIntakeTest, PastedFilesAreReadAndUnreadableOnesNamed) {
    QMimeData data;
    data.setUrls({file("a.png", 4).url, missing("lost.pdf").url});
    QSignalSpy notice(&vm, &ChatViewModel::errorMessageChanged);
    ASSERT_TRUE(vm.paste(data));
    // Waits for the notice rather than the file list; by the time it is raised, the readable file
    // must already be attached.
    ASSERT_TRUE(notice.count() > 0 || notice.wait(5000));
    EXPECT_EQ(names(), QStringList{"a.png"});
    EXPECT_EQ(vm.errorMessageText(), "Some files weren't attached. lost.pdf could not be read.");

    QMimeData nothing;
    // Text alone is not taken, and false tells the caller so.
    nothing.setText("just text");
    EXPECT_FALSE(vm.paste(nothing));
}

} // namespace
} // namespace quorlai::test
