/*
 * Drives an atomic file write into two real failures, a full disk and a read-only mount, and
 * checks the reported problem, its text and the bytes left behind. The steps depend on their
 * order: the good file is written while there is room, then the disk is filled, and the filler
 * goes before the mount turns read-only.
 */
#include "base/FileWrite.h"

#include "support/ChildRun.h"
#include "support/Files.h"

#include <QDir>
#include <QFile>
#include <QProcess>

using namespace quorlai;
using namespace quorlai::test;

// On a real full disk, then a read-only one, a write fails with its reason and the file keeps every
// byte it had; nothing of the failed write is left beside it.
TEST(FileWriteTest, AFailedWriteKeepsTheOldFileAndSaysWhy) {
    QUORLAI_CONTINUE_IN_CHILD(startOnSmallDisk());
    const QString folder = smallDiskFolder() + QStringLiteral("/data");
    const QString path = folder + QStringLiteral("/sessions.json");
    const QByteArray good = R"({"sessions":["one","two"]})";
    ASSERT_TRUE(writeFileAtomically(path, good, true).ok());
    EXPECT_EQ(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    fillDisk(smallDiskFolder());

    // Fifty bytes fit in Qt's write buffer, so the full disk shows only when they are flushed;
    // 200000 bytes reach the disk during the write itself.
    const struct {
        const char* name;
        QByteArray bytes;
    } writes[] = {{"shorter than Qt's buffer", QByteArray(50, 'x')},
                  {"larger than the disk", QByteArray(200000, 'y')}};
    for (const auto& write : writes) {
        SCOPED_TRACE(write.name);
        const FileWriteResult result = writeFileAtomically(path, write.bytes);
        EXPECT_EQ(result.problem, FileWriteResult::Problem::diskFull);
        EXPECT_EQ(result.reason(), "The disk is full.");
        EXPECT_EQ(fileBytes(path).toStdString(), good.toStdString());
        // Hidden files are listed too, so a leftover temporary file whose name starts with a dot
        // would show up.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("sessions.json")});
    }

    // With the filler still there, the next write could fail for lack of space instead of the
    // read-only mount.
    ASSERT_TRUE(QFile::remove(smallDiskFolder() + QStringLiteral("/filler")));
    ASSERT_EQ(QProcess::execute(QStringLiteral("mount"),
                                {QStringLiteral("-o"), QStringLiteral("remount,bind,ro"), smallDiskFolder()}),
              0);
    const FileWriteResult readOnly = writeFileAtomically(path, "{}");
    EXPECT_EQ(readOnly.problem, FileWriteResult::Problem::readOnly);
    EXPECT_EQ(readOnly.reason(), "The folder is read-only.");
    EXPECT_EQ(fileBytes(path).toStdString(), good.toStdString());
    // This folder does not exist, yet the read-only mount above it is still reported.
    EXPECT_EQ(writeProblemIn(folder + QStringLiteral("/not/made/yet")), FileWriteResult::Problem::readOnly);
}
