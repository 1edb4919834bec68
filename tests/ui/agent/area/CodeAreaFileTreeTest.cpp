#include "CodeAreaFixture.h"
#include "ui/agent/WorkspaceTreeView.h"

#include <QTreeWidget>

using namespace quorlai;
using namespace quorlai::test;

namespace {

class CodeAreaFileTreeTest : public CodeAreaTest {
protected:
    void SetUp() override {
        CodeAreaTest::SetUp();
        root = QFileInfo(project).canonicalFilePath();
        writeText(root + "/.gitignore", "*.log\n/dist/\n");
        writeText(root + "/.env", "SECRET=1\n");
        writeText(root + "/file10.txt", "");
        writeText(root + "/File2.txt", "");
        writeText(root + "/app.log", "");
        writeText(root + "/src/main.c", "int main;\n");
        writeText(root + "/src/.gitignore", "main.c\n");
        writeText(root + "/src/util/deep.c", "");
        writeText(root + "/node_modules/pkg/index.js", "");
        writeText(root + "/dist/bundle.js", "");
        writeText(root + "/Docs/readme.md", "");
        QDir().mkpath(root + "/empty");
        writeText(outside.path() + "/secret.txt", "outside\n");
        QFile::link(outside.path() + "/secret.txt", root + "/outside-link.txt");
        QFile::link(outside.path(), root + "/outside-folder");
        QFile::link(root + "/src/main.c", root + "/inside-link.c");
    }

    QStringList names(const std::vector<FileNode*>& nodes) {
        QStringList list;
        for (FileNode* node : nodes)
            list << QFileInfo(node->path()).fileName();
        return list;
    }

    QString root;
    QTemporaryDir outside;
};

TEST_F(CodeAreaFileTreeTest, ListsWhatTheAgentMaySeeFoldersFirstInFileManagerOrder) {
    QStringList mentions;
    WorkspaceTreeView tree(WorkspaceScope(root), [&](const QString& path) { mentions << path; });
    tree.show();
    // The listing runs in the background and may already be done here.
    ASSERT_TRUE(waitUntil([&] { return !tree.isLoading(); }));
    // Hidden entries, always-ignored names, .gitignore patterns and links leading outside are left out.
    EXPECT_EQ(names(tree.rootNodes()),
              (QStringList{"Docs", "empty", "src", "File2.txt", "file10.txt", "inside-link.c"}));
    // A link inside the project mentions its target's path.
    EXPECT_EQ(tree.rootNodes().back()->relativePath(), QStringLiteral("src/main.c"));

    // A folder lists on its first expansion only; the subfolder's .gitignore counts for nothing.
    QTreeWidgetItem* src = tree.itemForRelativePath(QStringLiteral("src"));
    ASSERT_TRUE(src);
    FileNode* srcNode = tree.rootNodes()[2];
    EXPECT_FALSE(srcNode->children().has_value());
    src->setExpanded(true);
    // Until the listing arrives the folder shows one loading line.
    if (!srcNode->children()) {
        ASSERT_EQ(src->childCount(), 1);
        EXPECT_EQ(src->child(0)->text(0), QStringLiteral("Loading…"));
    }
    ASSERT_TRUE(waitUntil([&] { return srcNode->children().has_value(); }));
    ASSERT_TRUE(srcNode->children());
    EXPECT_EQ(names(*srcNode->children()), (QStringList{"util", "main.c"}));
    src->setExpanded(false);
    src->setExpanded(true);
    EXPECT_EQ(src->childCount(), 2);

    // An empty folder expands to nothing.
    QTreeWidgetItem* empty = tree.itemForRelativePath(QStringLiteral("empty"));
    empty->setExpanded(true);
    ASSERT_TRUE(waitUntil([&] { return tree.rootNodes()[1]->children().has_value(); }));
    EXPECT_EQ(empty->childCount(), 0);

    // Clicking a file mentions it once; clicking a folder only opens or closes it.
    QTreeWidgetItem* main = src->child(1);
    ASSERT_TRUE(main);
    Q_EMIT tree.tree()->itemClicked(main, 0);
    Q_EMIT tree.tree()->itemClicked(tree.itemForRelativePath(QStringLiteral("Docs")), 0);
    EXPECT_EQ(mentions, QStringList{"src/main.c"});
    EXPECT_EQ(main->toolTip(0), QStringLiteral("Add src/main.c to the prompt"));
}

TEST_F(CodeAreaFileTreeTest, AChangedRootGitignoreAppliesToLaterListings) {
    writeText(root + "/.gitignore", "*.log\n/dist/\nsrc/util/\n");
    const std::vector<FileNode::Entry> entries = FileNode::listEntries(root + "/src", WorkspaceScope(root));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().relativePath, QStringLiteral("src/main.c"));
    // An unreadable folder lists as empty.
    EXPECT_TRUE(FileNode::listEntries(root + "/missing", WorkspaceScope(root)).empty());
}

TEST_F(CodeAreaFileTreeTest, FilesMadeOrRemovedOnDiskShowUpKeepingExpansionAndSelection) {
    WorkspaceTreeView tree(WorkspaceScope(root), {});
    tree.show();
    ASSERT_TRUE(waitUntil([&] { return !tree.isLoading(); }));
    QTreeWidgetItem* src = tree.itemForRelativePath(QStringLiteral("src"));
    ASSERT_TRUE(src);
    src->setExpanded(true);
    ASSERT_TRUE(waitUntil([&] { return src->childCount() == 2 && src->child(1)->text(0) == "main.c"; }));
    QTreeWidgetItem* main = src->child(1);
    tree.tree()->setCurrentItem(main);

    // As the agent would: a new file in the open folder and in the root, a link leading out of the
    // project, a removed file.
    QFile::link(outside.path() + "/secret.txt", root + "/src/escape.txt");
    writeText(root + "/src/added.c", "");
    writeText(root + "/added.txt", "");
    QFile::remove(root + "/file10.txt");
    ASSERT_TRUE(waitUntil([&] {
        return tree.itemForRelativePath(QStringLiteral("src/added.c")) &&
               tree.itemForRelativePath(QStringLiteral("added.txt")) &&
               !tree.itemForRelativePath(QStringLiteral("file10.txt"));
    }));
    QStringList shown;
    for (int index = 0; index < src->childCount(); ++index)
        shown << src->child(index)->text(0);
    EXPECT_EQ(shown, (QStringList{"util", "added.c", "main.c"}));
    EXPECT_EQ(names(tree.rootNodes()),
              (QStringList{"Docs", "empty", "src", "added.txt", "File2.txt", "inside-link.c"}));
    // The rows that stayed are the same rows, still open and selected.
    EXPECT_EQ(tree.itemForRelativePath(QStringLiteral("src")), src);
    EXPECT_TRUE(src->isExpanded());
    EXPECT_EQ(tree.tree()->currentItem(), main);
}

TEST_F(CodeAreaFileTreeTest, ALongFolderComesOnScreenInBatchesInOrder) {
    for (int i = 0; i < 1500; ++i)
        writeText(QString("%1/many/f%2.txt").arg(root).arg(i), "");
    WorkspaceTreeView tree(WorkspaceScope(root), {});
    tree.show();
    ASSERT_TRUE(waitUntil([&] { return !tree.isLoading(); }));
    QTreeWidgetItem* many = tree.itemForRelativePath(QStringLiteral("many"));
    ASSERT_TRUE(many);
    many->setExpanded(true);
    ASSERT_TRUE(waitUntil([&] { return many->childCount() > 1; }));
    // The first rows on screen are already the first ones of the finished listing.
    QStringList first;
    for (int i = 0; i < many->childCount(); ++i)
        first << many->child(i)->text(0);
    ASSERT_TRUE(waitUntil([&] { return !tree.hasPendingRows(); }));
    ASSERT_EQ(many->childCount(), 1500);
    for (int i = 0; i < 1500; ++i)
        ASSERT_EQ(many->child(i)->text(0), QString("f%1.txt").arg(i));
    for (int i = 0; i < first.size(); ++i)
        EXPECT_EQ(first[i], QString("f%1.txt").arg(i));
}

// Folders of ASCII names sort by a quicker key; the order must be the one names beyond ASCII get.
TEST_F(CodeAreaFileTreeTest, NamesSortAlikeWithOrWithoutNamesBeyondAscii) {
    const QStringList ascii{"a10", "a9", "a1", "a01", "a001b", "A2", "a2.txt", "a2", "a-1", "a_1", "a.1",
                            "b", "B1", "file9z", "file09", "file009a", "x99999999999999999999",
                            "x100000000000000000000", "0", "00", "9a", "~tilde", "Zeta"};
    for (const QString& name : ascii) {
        writeText(root + "/plain/" + name, "");
        writeText(root + "/mixed/" + name, "");
    }
    writeText(root + "/mixed/\u00e4rger", "");
    writeText(root + "/mixed/\u00c9mile", "");
    const WorkspaceScope scope(root);
    const auto listed = [&](const QString& folder, bool asciiOnly) {
        QStringList names;
        for (const FileNode::Entry& entry : FileNode::listEntries(root + "/" + folder, scope)) {
            const QString name = QFileInfo(entry.path).fileName();
            if (!asciiOnly || ascii.contains(name))
                names << name;
        }
        return names;
    };
    const QStringList plain = listed("plain", false);
    EXPECT_EQ(plain, listed("mixed", true));
    ASSERT_EQ(plain.size(), ascii.size());
    // Numbers by value, letter case aside, equal numbers by how they are written.
    const QStringList expectedStart{"0",  "00", "9a",     "a-1", "a.1", "a01", "a1",  "a001b",
                                    "A2", "a2", "a2.txt", "a9",  "a10", "a_1", "b",   "B1"};
    EXPECT_EQ(plain.mid(0, expectedStart.size()), expectedStart);
    EXPECT_LT(plain.indexOf("file009a"), plain.indexOf("file9z"));
    EXPECT_LT(plain.indexOf("x99999999999999999999"), plain.indexOf("x100000000000000000000"));
    EXPECT_EQ(plain.back(), QStringLiteral("~tilde"));
}

TEST_F(CodeAreaFileTreeTest, Screenshots) {
    shootLightAndDark(QStringLiteral("code-area-file-tree"), {260, 420}, [&] {
        auto* tree = new WorkspaceTreeView(WorkspaceScope(root), {});
        EXPECT_TRUE(waitUntil([&] { return !tree->isLoading(); }));
        tree->itemForRelativePath(QStringLiteral("src"))->setExpanded(true);
        EXPECT_TRUE(waitUntil([&] { return tree->itemForRelativePath(QStringLiteral("src/main.c")); }));
        return tree;
    });
}

} // namespace
