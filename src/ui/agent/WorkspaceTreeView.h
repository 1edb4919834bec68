#pragma once

#include "agent/workspace/WorkspaceScope.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace quorlai {

// One listed entry of a project folder; a folder lists its children once, on demand.
class FileNode : public QObject {
    Q_OBJECT

public:
    // What one listing found, before nodes are made on the GUI thread.
    struct Entry {
        QString path;
        QString relativePath;
        bool isDirectory = false;
    };

    FileNode(QString path, QString relativePath, bool isDirectory, QObject* parent = nullptr);

    const QString& path() const { return m_path; }
    const QString& id() const { return m_path; }
    const QString& relativePath() const { return m_relativePath; }
    bool isDirectory() const { return m_isDirectory; }
    // None until the folder has been listed; then its visible entries, never listed again.
    const std::optional<std::vector<FileNode*>>& children() const { return m_children; }
    bool isLoading() const { return m_isLoading; }

    // The visible entries of one folder, folders first, each group in the file managers' order.
    // Hidden entries, ignored ones and links that lead outside the project are left out; an
    // unreadable folder lists as empty. Blocking: runs off the GUI thread.
    static std::vector<Entry> listEntries(const QString& folder, const WorkspaceScope& scope);
    static QCoro::Task<std::vector<Entry>> listChildren(QString folder, WorkspaceScope scope);
    // Starts the one listing of a folder node; does nothing for a file, a listed or a loading folder.
    void loadChildren(const WorkspaceScope& scope);

Q_SIGNALS:
    void childrenChanged();

private:
    QString m_path;
    QString m_relativePath;
    bool m_isDirectory;
    std::optional<std::vector<FileNode*>> m_children;
    bool m_isLoading = false;
};

// The project folder's files in the session's sidebar column, one folder level at a time; clicking a
// file mentions it in the prompt.
class WorkspaceTreeView : public QWidget {
    Q_OBJECT

public:
    WorkspaceTreeView(WorkspaceScope scope, std::function<void(const QString&)> onMention,
                      QWidget* parent = nullptr);

    bool isLoading() const { return m_isLoading; }
    QTreeWidget* tree() const { return m_tree; }
    const std::vector<FileNode*>& rootNodes() const { return m_rootNodes; }
    // The tree's item for a project-relative path among the rows listed so far.
    QTreeWidgetItem* itemForRelativePath(const QString& relativePath) const;

private:
    void listRoot();
    void fillItem(QTreeWidgetItem* item, FileNode* node);
    void showChildren(QTreeWidgetItem* item, FileNode* node);

    WorkspaceScope m_scope;
    std::function<void(const QString&)> m_onMention;
    std::vector<FileNode*> m_rootNodes;
    bool m_isLoading = true;
    int m_generation = 0;
    QStackedWidget* m_stack = nullptr;
    QTreeWidget* m_tree = nullptr;
};

} // namespace quorlai
