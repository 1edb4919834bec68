#include "agent/workspace/FolderEntries.h"

#include "agent/workspace/DescriptorsTaken.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace quorlai;

namespace {

// Every listing of one descriptor reads the whole folder: a second one is not taken as empty.
TEST(FolderEntriesTest, ListingADescriptorAgainReadsTheWholeFolder) {
    QTemporaryDir base;
    ASSERT_TRUE(QDir(base.path()).mkdir(QStringLiteral("sub")));
    QFile file(base.path() + QStringLiteral("/file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const int folder = ::open(QFile::encodeName(base.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto entries = folderEntries(folder);
        ASSERT_TRUE(entries);
        ASSERT_EQ(entries->size(), 2u);
        for (const FolderEntry& entry : *entries)
            EXPECT_EQ(entry.type, entry.name == "sub" ? DT_DIR : DT_REG) << entry.name.constData();
    }
    ::close(folder);
}

// A folder that cannot be listed (no descriptor left for the listing) gives no entries, not an empty
// list: the walks take it as not known.
TEST(FolderEntriesTest, AFolderThatCannotBeListedHasNoEntries) {
    QTemporaryDir base;
    ASSERT_TRUE(QDir(base.path()).mkdir(QStringLiteral("sub")));
    const int folder = ::open(QFile::encodeName(base.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    {
        const test::DescriptorsTaken taken(0);
        EXPECT_FALSE(folderEntries(folder));
    }
    EXPECT_TRUE(folderEntries(folder));
    ::close(folder);
}

} // namespace
