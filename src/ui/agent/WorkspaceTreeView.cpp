#include "ui/agent/WorkspaceTreeView.h"

#include "agent/workspace/IgnoreRules.h"
#include "base/Background.h"
#include "base/Launch.h"
#include "ui/agent/AgentViewKit.h"
#include "ui/kit/LoadingView.h"
#include "ui/kit/SymbolView.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace quorlai {
namespace {

constexpr int nodeRole = Qt::UserRole + 1;

// The order file managers use: letter case does not decide, and runs of digits compare by value
// (file2 before file10). The user's locale orders the letters where it knows how.
int naturalCompare(const QString& a, const QString& b) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype endA = i;
            qsizetype endB = j;
            while (endA < a.size() && a[endA].isDigit())
                ++endA;
            while (endB < b.size() && b[endB].isDigit())
                ++endB;
            const auto stripped = [](QStringView run) {
                while (run.size() > 1 && run.front() == u'0')
                    run = run.mid(1);
                return run;
            };
            const QStringView numberA = stripped(QStringView(a).mid(i, endA - i));
            const QStringView numberB = stripped(QStringView(b).mid(j, endB - j));
            if (numberA.size() != numberB.size())
                return numberA.size() < numberB.size() ? -1 : 1;
            if (const int order = numberA.compare(numberB); order != 0)
                return order;
            i = endA;
            j = endB;
            continue;
        }
        const int order = QString::localeAwareCompare(a.mid(i, 1).toCaseFolded(), b.mid(j, 1).toCaseFolded());
        if (order != 0)
            return order;
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    return QString::compare(a, b, Qt::CaseInsensitive);
}

} // namespace

FileNode::FileNode(QString path, QString relativePath, bool isDirectory, QObject* parent)
    : QObject(parent), m_path(std::move(path)), m_relativePath(std::move(relativePath)),
      m_isDirectory(isDirectory) {}

std::vector<FileNode::Entry> FileNode::listEntries(const QString& folder, const WorkspaceScope& scope) {
    const IgnoreRules rules = IgnoreRules::load(scope.root());
    const QFileInfoList infos =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::NoSort);
    std::vector<Entry> folders;
    std::vector<Entry> files;
    for (const QFileInfo& info : infos) {
        const QString relative = scope.relativePath(info.absoluteFilePath());
        // A link that leads out of the project (or to its root) is neither listed nor entered.
        if (relative.startsWith(QLatin1Char('/')) || relative == QStringLiteral("."))
            continue;
        const bool isDirectory = info.isDir();
        if (rules.isIgnored(relative, isDirectory))
            continue;
        (isDirectory ? folders : files).push_back({info.absoluteFilePath(), relative, isDirectory});
    }
    const auto byName = [](const Entry& a, const Entry& b) {
        return naturalCompare(QFileInfo(a.path).fileName(), QFileInfo(b.path).fileName()) < 0;
    };
    std::stable_sort(folders.begin(), folders.end(), byName);
    std::stable_sort(files.begin(), files.end(), byName);
    folders.insert(folders.end(), files.begin(), files.end());
    return folders;
}

QCoro::Task<std::vector<FileNode::Entry>> FileNode::listChildren(QString folder, WorkspaceScope scope) {
    auto work = [folder, scope] { return listEntries(folder, scope); };
    std::vector<Entry> entries = co_await runInBackground(std::move(work));
    co_return entries;
}

void FileNode::loadChildren(const WorkspaceScope& scope) {
    if (!m_isDirectory || m_children || m_isLoading)
        return;
    m_isLoading = true;
    launch([](QPointer<FileNode> self, QString path, WorkspaceScope scope) -> QCoro::Task<> {
        const std::vector<Entry> entries = co_await listChildren(path, scope);
        if (!self)
            co_return;
        std::vector<FileNode*> children;
        for (const Entry& entry : entries)
            children.push_back(new FileNode(entry.path, entry.relativePath, entry.isDirectory, self));
        self->m_children = std::move(children);
        self->m_isLoading = false;
        Q_EMIT self->childrenChanged();
    }(this, m_path, scope));
}

WorkspaceTreeView::WorkspaceTreeView(WorkspaceScope scope, std::function<void(const QString&)> onMention,
                                     QWidget* parent)
    : QWidget(parent), m_scope(std::move(scope)), m_onMention(std::move(onMention)) {
    setObjectName(QStringLiteral("workspaceTree"));
    const ThemePalette& palette = ThemePalette::current();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(8, 4, 8, 4);
    header->setSpacing(4);
    header->addWidget(new SymbolView(agentSymbol(QStringLiteral("folder.fill")), 12, palette.accent, this));
    auto* name = new ElidedLabel(QFileInfo(m_scope.root()).fileName(), Qt::ElideMiddle,
                                 interFont(AppFonts::Weight::semibold, 13), palette.textPrimary, this);
    name->setObjectName(QStringLiteral("workspaceTreeName"));
    header->addWidget(name, 1);
    column->addLayout(header);
    column->addWidget(horizontalDivider(this));

    m_stack = new QStackedWidget(this);
    auto* loading = new QWidget(m_stack);
    auto* loadingLayout = new QVBoxLayout(loading);
    loadingLayout->setContentsMargins(12, 12, 12, 12);
    loadingLayout->addWidget(new Spinner(16, loading), 0, Qt::AlignHCenter | Qt::AlignTop);
    loadingLayout->addStretch(1);
    m_stack->addWidget(loading);
    m_tree = new QTreeWidget(m_stack);
    m_tree->setObjectName(QStringLiteral("workspaceTreeList"));
    m_tree->setHeaderHidden(true);
    m_tree->setFrameShape(QFrame::NoFrame);
    m_tree->setIndentation(14);
    m_tree->setUniformRowHeights(true);
    m_tree->setFont(interFont(AppFonts::Weight::regular, 12));
    m_tree->setTextElideMode(Qt::ElideMiddle);
    m_tree->setIconSize(QSize(12, 12));
    m_tree->header()->setStretchLastSection(true);
    QPalette treePalette = m_tree->palette();
    treePalette.setColor(QPalette::Base, palette.backgroundSecondary);
    treePalette.setColor(QPalette::Text, palette.textPrimary);
    treePalette.setColor(QPalette::Highlight, withOpacity(palette.accent, 0.18));
    treePalette.setColor(QPalette::HighlightedText, palette.textPrimary);
    m_tree->setPalette(treePalette);
    m_stack->addWidget(m_tree);
    column->addWidget(m_stack, 1);

    connect(m_tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        auto* node = item->data(0, nodeRole).value<FileNode*>();
        if (node && node->isDirectory() && !node->children())
            node->loadChildren(m_scope);
    });
    connect(m_tree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        auto* node = item->data(0, nodeRole).value<FileNode*>();
        if (!node)
            return;
        if (node->isDirectory())
            item->setExpanded(!item->isExpanded());
        else if (m_onMention)
            m_onMention(node->relativePath());
    });
    listRoot();
}

void WorkspaceTreeView::listRoot() {
    m_isLoading = true;
    m_stack->setCurrentIndex(0);
    const int generation = ++m_generation;
    launch([](QPointer<WorkspaceTreeView> self, WorkspaceScope scope, int generation) -> QCoro::Task<> {
        const std::vector<FileNode::Entry> entries = co_await FileNode::listChildren(scope.root(), scope);
        if (!self || self->m_generation != generation)
            co_return;
        for (FileNode* node : self->m_rootNodes)
            node->deleteLater();
        self->m_rootNodes.clear();
        self->m_tree->clear();
        for (const FileNode::Entry& entry : entries) {
            auto* node = new FileNode(entry.path, entry.relativePath, entry.isDirectory, self);
            self->m_rootNodes.push_back(node);
            auto* item = new QTreeWidgetItem(self->m_tree);
            self->fillItem(item, node);
        }
        self->m_isLoading = false;
        self->m_stack->setCurrentIndex(1);
    }(this, m_scope, generation));
}

void WorkspaceTreeView::fillItem(QTreeWidgetItem* item, FileNode* node) {
    const ThemePalette& palette = ThemePalette::current();
    item->setText(0, QFileInfo(node->path()).fileName());
    item->setData(0, nodeRole, QVariant::fromValue(node));
    item->setIcon(0,
                  agentSymbolIcon(node->isDirectory() ? QStringLiteral("folder") : QStringLiteral("doc.text"),
                                  palette.textTertiary, 12));
    if (!node->isDirectory()) {
        item->setToolTip(0, QStringLiteral("Add %1 to the prompt").arg(node->relativePath()));
        return;
    }
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    // While the folder is listed its row shows a loading line; the listing replaces it.
    auto* loading = new QTreeWidgetItem(item);
    loading->setText(0, QStringLiteral("Loading…"));
    loading->setForeground(0, palette.textTertiary);
    loading->setFont(0, interFont(AppFonts::Weight::regular, 11));
    loading->setFlags(Qt::ItemIsEnabled);
    connect(node, &FileNode::childrenChanged, m_tree, [this, item, node] { showChildren(item, node); });
}

void WorkspaceTreeView::showChildren(QTreeWidgetItem* item, FileNode* node) {
    qDeleteAll(item->takeChildren());
    for (FileNode* child : node->children().value_or(std::vector<FileNode*>()))
        fillItem(new QTreeWidgetItem(item), child);
    // An empty or unreadable folder expands to nothing.
    if (!node->children() || node->children()->empty())
        item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

QTreeWidgetItem* WorkspaceTreeView::itemForRelativePath(const QString& relativePath) const {
    QList<QTreeWidgetItem*> pending;
    for (int index = 0; index < m_tree->topLevelItemCount(); ++index)
        pending.append(m_tree->topLevelItem(index));
    while (!pending.isEmpty()) {
        QTreeWidgetItem* item = pending.takeFirst();
        if (auto* node = item->data(0, nodeRole).value<FileNode*>();
            node && node->relativePath() == relativePath)
            return item;
        for (int index = 0; index < item->childCount(); ++index)
            pending.append(item->child(index));
    }
    return nullptr;
}

} // namespace quorlai
