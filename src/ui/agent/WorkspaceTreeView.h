#pragma once

#include "agent/workspace/WorkspaceScope.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QFileSystemWatcher;
class QStackedWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace quorlai {

class ElidedLabel;
class SymbolView;

// One listed entry of a project folder; a folder lists its children on demand and again when the
// folder changes on disk. A plain object, not a QObject: a folder of many thousand files makes as many
// nodes, and the tree waits for them before it shows its first rows. A node owns its children.
class FileNode {
public:
    // What one listing found, before nodes are made on the GUI thread.
    struct Entry {
        QString path;
        QString relativePath;
        bool isDirectory = false;
    };

    FileNode(QString path, QString relativePath, bool isDirectory);
    ~FileNode();
    FileNode(const FileNode&) = delete;
    FileNode& operator=(const FileNode&) = delete;

    const QString& path() const { return m_path; }
    const QString& id() const { return m_path; }
    const QString& relativePath() const { return m_relativePath; }
    bool isDirectory() const { return m_isDirectory; }
    // None until the folder has been listed; then its visible entries. While a long folder's first
    // listing is still being sorted (isLoading()), only its first entries.
    const std::optional<std::vector<FileNode*>>& children() const { return m_children; }
    bool isLoading() const { return m_isLoading; }
    // Called after each listing is taken, before the nodes of gone entries are deleted.
    void setOnChildrenChanged(std::function<void()> callback) { m_onChildrenChanged = std::move(callback); }

    // The visible entries of one folder, folders first, each group in the file managers' order.
    // Hidden entries, ignored ones and links that lead outside the project are left out; an
    // unreadable folder lists as empty. Blocking: runs off the GUI thread.
    // A long folder's first entries, in their final order, go to `head` first (on the listing's thread).
    static std::vector<Entry> listEntries(const QString& folder, const WorkspaceScope& scope,
                                          const std::function<void(std::vector<Entry>)>& head = {});
    static QCoro::Task<std::vector<Entry>> listChildren(QString folder, WorkspaceScope scope,
                                                        std::function<void(std::vector<Entry>)> head = {});
    // Starts the first listing of a folder node; does nothing for a file, a listed or a loading folder.
    void loadChildren(const WorkspaceScope& scope);
    // Lists a listed folder again: entries still there keep their nodes (and what they listed), new
    // ones get nodes in their place, gone ones are deleted.
    void reloadChildren(const WorkspaceScope& scope);
    // Takes a listing made elsewhere, as reloadChildren does with its own.
    void applyListing(const std::vector<Entry>& entries);

private:
    QString m_path;
    QString m_relativePath;
    bool m_isDirectory;
    void list(const WorkspaceScope& scope);

    std::optional<std::vector<FileNode*>> m_children;
    std::function<void()> m_onChildrenChanged;
    // Cleared when the node is deleted, so that a listing that finishes later leaves it alone.
    std::shared_ptr<bool> m_alive;
    bool m_isLoading = false;
    bool m_reloadAgain = false;
};

// The project folder's files in the session's sidebar column, one folder level at a time; clicking a
// file mentions it in the prompt. Listed folders are watched: what changes on disk shows up in place,
// keeping what is expanded and selected. A long folder comes on screen in batches.
class WorkspaceTreeView : public QWidget {
    Q_OBJECT

public:
    WorkspaceTreeView(WorkspaceScope scope, std::function<void(const QString&)> onMention,
                      QWidget* parent = nullptr);

    // The name over the tree: the folder's own, unless the folder stands in for a project (a worktree,
    // whose folder is named by an id).
    void setTitle(const QString& title);
    QString title() const;
    const WorkspaceScope& scope() const { return m_scope; }

    // True until the project folder's first rows are on screen.
    bool isLoading() const { return m_isLoading; }
    // True while listed rows still wait for their batch, or for the rest of their folder's listing.
    bool hasPendingRows() const { return !m_pending.empty() || !m_partial.isEmpty(); }
    QTreeWidget* tree() const { return m_tree; }
    const std::vector<FileNode*>& rootNodes() const;
    // The tree's item for a project-relative path among the rows listed so far.
    QTreeWidgetItem* itemForRelativePath(const QString& relativePath) const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void watch(FileNode* node);
    QTreeWidgetItem* makeItem(FileNode* node);
    void showChildren(FileNode* node);
    void insertPending();
    void forget(FileNode* node);
    void reloadChanged();
    void applyPalette();

    WorkspaceScope m_scope;
    std::function<void(const QString&)> m_onMention;
    std::unique_ptr<FileNode> m_root;
    bool m_isLoading = true;
    QStackedWidget* m_stack = nullptr;
    QTreeWidget* m_tree = nullptr;
    SymbolView* m_headerSymbol = nullptr;
    ElidedLabel* m_headerName = nullptr;
    QFileSystemWatcher* m_watcher = nullptr;
    QTimer* m_reloadTimer = nullptr;
    QIcon m_folderIcon;
    QIcon m_fileIcon;
    std::unordered_map<FileNode*, QTreeWidgetItem*> m_items;
    QHash<QString, FileNode*> m_watched;
    QSet<QString> m_changed;
    // Shown folders of which only the first entries are listed yet.
    QSet<FileNode*> m_partial;
    // Rows listed but not yet inserted, per parent item, in order.
    std::vector<std::pair<QTreeWidgetItem*, std::vector<FileNode*>>> m_pending;
    bool m_insertScheduled = false;
    bool m_applyingPalette = false;
};

} // namespace quorlai
