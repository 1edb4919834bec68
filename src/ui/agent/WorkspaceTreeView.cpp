#include "ui/agent/WorkspaceTreeView.h"

#include "agent/workspace/IgnoreRules.h"
#include "base/Background.h"
#include "base/Launch.h"
#include "ui/agent/AgentViewKit.h"
#include "ui/kit/Alert.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/LoadingView.h"
#include "ui/kit/SlimScrollBar.h"
#include "ui/kit/SymbolView.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_set>

namespace quorlai {
namespace {

constexpr int nodeRole = Qt::UserRole + 1;
// Rows inserted at once: the first batch is on screen at once, the rest follow a batch per pass.
constexpr std::size_t firstBatch = 200;
constexpr std::size_t laterBatch = 2000;
// Entries of a long folder's listing handed on before the whole listing is sorted: the first batch.
constexpr std::size_t headEntries = firstBatch;

// The order file managers use: letter case does not decide, and runs of digits compare by value
// (file2 before file10). Names are folded once before sorting; the user's locale orders letters
// beyond ASCII.
int naturalCompare(QStringView a, QStringView b) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        const QChar x = a[i];
        const QChar y = b[j];
        if (x.isDigit() && y.isDigit()) {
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
            const QStringView numberA = stripped(a.mid(i, endA - i));
            const QStringView numberB = stripped(b.mid(j, endB - j));
            if (numberA.size() != numberB.size())
                return numberA.size() < numberB.size() ? -1 : 1;
            if (const int order = numberA.compare(numberB); order != 0)
                return order;
            i = endA;
            j = endB;
            continue;
        }
        if (x != y) {
            if (x.unicode() < 128 && y.unicode() < 128)
                return x.unicode() < y.unicode() ? -1 : 1;
            if (const int order = QString::localeAwareCompare(a.mid(i, 1), b.mid(j, 1)); order != 0)
                return order;
        }
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    return 0;
}

// For a name in ASCII, a key whose byte order is the order above: letters in lower case, and a run of
// digits as "0", its length without leading zeros and those digits, so that a longer number sorts after
// a shorter one. Keys compare much faster than names do; a name beyond ASCII has none. A key holds no
// zero byte. Written to `key`, which has room for three bytes per character; returns its length or -1.
qsizetype naturalKey(std::string_view name, char* key) {
    qsizetype length = 0;
    const auto n = qsizetype(name.size());
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (qsizetype i = 0; i < n;) {
        const char c = name[size_t(i)];
        if (static_cast<unsigned char>(c) >= 0x80)
            return -1;
        if (!digit(c)) {
            key[length++] = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < n && digit(name[size_t(end)]))
            ++end;
        while (i + 1 < end && name[size_t(i)] == '0')
            ++i;
        if (end - i > 255)
            return -1;
        key[length++] = '0';
        key[length++] = char(end - i);
        for (; i < end; ++i)
            key[length++] = name[size_t(i)];
    }
    return length;
}

// A listed entry. Its name's bytes and its key lie in the listing's buffers; the strings a node needs
// are made once the order is known. A link, or a name beyond ASCII, has its name and relative path made
// when listed.
struct Sortable {
    qsizetype nameStart = 0;
    qsizetype nameLength = 0;
    qsizetype keyStart = 0;
    qsizetype keyLength = -1; // -1: no key
    bool isDirectory = false;
    bool resolved = false;
    QString name;
    QString relative;
};

// The first 16 bytes of a key, big-endian and padded with zeros, so that most comparisons of two keys
// are two integer comparisons (a key holds no zero byte, so the padding sorts first as a shorter key).
struct KeyPrefix {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::uint32_t index = 0;
};

KeyPrefix keyPrefix(const char* key, qsizetype length, std::uint32_t index) {
    unsigned char bytes[16] = {};
    std::memcpy(bytes, key, size_t(std::min<qsizetype>(length, 16)));
    KeyPrefix prefix;
    for (int k = 0; k < 8; ++k) {
        prefix.high = prefix.high << 8 | bytes[k];
        prefix.low = prefix.low << 8 | bytes[k + 8];
    }
    prefix.index = index;
    return prefix;
}

// The order of the entries by name, as indices; `names` and `keys` hold their bytes. With a limit, only
// the first `limit` of the order (the others are left out).
std::vector<std::uint32_t> sortByName(std::vector<Sortable>& entries, const std::string& names,
                                      const std::string& keys, std::size_t limit = SIZE_MAX) {
    std::vector<std::uint32_t> order;
    order.reserve(entries.size());
    if (!std::all_of(entries.begin(), entries.end(), [](const Sortable& s) { return s.keyLength >= 0; })) {
        std::vector<QString> folded;
        folded.reserve(entries.size());
        for (Sortable& sortable : entries) {
            if (!sortable.resolved) // a name in ASCII
                sortable.name = QString::fromLatin1(names.data() + sortable.nameStart, sortable.nameLength);
            folded.push_back(sortable.name.toCaseFolded());
        }
        for (std::uint32_t index = 0; index < entries.size(); ++index)
            order.push_back(index);
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            if (const int byName = naturalCompare(folded[a], folded[b]); byName != 0)
                return byName < 0;
            return entries[a].name < entries[b].name;
        });
        if (order.size() > limit)
            order.resize(limit);
        return order;
    }
    std::vector<KeyPrefix> prefixes;
    prefixes.reserve(entries.size());
    for (std::uint32_t index = 0; index < entries.size(); ++index)
        prefixes.push_back(keyPrefix(keys.data() + entries[index].keyStart, entries[index].keyLength, index));
    const auto bytes = [](const std::string& buffer, qsizetype start, qsizetype length) {
        return std::string_view(buffer).substr(size_t(start), size_t(length));
    };
    // Names in one folder differ, so the order is total; names in ASCII compare as their bytes.
    const auto before = [&](const KeyPrefix& a, const KeyPrefix& b) {
        if (a.high != b.high)
            return a.high < b.high;
        if (a.low != b.low)
            return a.low < b.low;
        const Sortable& x = entries[a.index];
        const Sortable& y = entries[b.index];
        if (const int byKey =
                bytes(keys, x.keyStart, x.keyLength).compare(bytes(keys, y.keyStart, y.keyLength));
            byKey != 0)
            return byKey < 0;
        return bytes(names, x.nameStart, x.nameLength) < bytes(names, y.nameStart, y.nameLength);
    };
    if (limit < prefixes.size()) {
        std::partial_sort(prefixes.begin(), prefixes.begin() + std::ptrdiff_t(limit), prefixes.end(), before);
        prefixes.resize(limit);
    } else {
        std::sort(prefixes.begin(), prefixes.end(), before);
    }
    for (const KeyPrefix& prefix : prefixes)
        order.push_back(prefix.index);
    return order;
}

// A file's row: its tool tip is made when asked for, not for each of a long folder's rows as they go in.
class FileItem : public QTreeWidgetItem {
public:
    explicit FileItem(QString relativePath) : m_relativePath(std::move(relativePath)) {}

    QVariant data(int column, int role) const override {
        if (column == 0 && role == Qt::ToolTipRole)
            return plainToolTip(QStringLiteral("Add %1 to the prompt").arg(m_relativePath));
        return QTreeWidgetItem::data(column, role);
    }

private:
    QString m_relativePath;
};

} // namespace

FileNode::FileNode(QString path, QString relativePath, bool isDirectory)
    : m_path(std::move(path)), m_relativePath(std::move(relativePath)), m_isDirectory(isDirectory) {}

FileNode::~FileNode() {
    if (m_alive)
        *m_alive = false;
    for (FileNode* child : m_children.value_or(std::vector<FileNode*>()))
        delete child;
}

std::vector<FileNode::Entry> FileNode::listEntries(const QString& folder, const WorkspaceScope& scope,
                                                   const std::function<void(std::vector<Entry>)>& head) {
    const IgnoreRules rules = IgnoreRules::load(scope.root());
    std::vector<Sortable> folders;
    std::vector<Sortable> files;
    // Resolving every entry's path walks it link by link; only links need that, the rest sit in the
    // folder's own resolved place. readdir tells folders from files without a stat of each entry.
    const QString folderRelative = scope.relativePath(folder);
    const bool folderInside = !folderRelative.startsWith(QLatin1Char('/'));
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(QFile::encodeName(folder).constData()), &::closedir);
    if (!listing)
        return {};
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    const QString relativePrefix =
        folderRelative == QStringLiteral(".") ? QString() : folderRelative + QLatin1Char('/');
    // Names, keys and the relative path asked about in buffers that grow now and then: an entry in
    // ASCII costs no allocation of its own until the order is known.
    std::string names;
    std::string keys;
    const QByteArray relativePrefixBytes = relativePrefix.toUtf8();
    std::string relativeBytes(relativePrefixBytes.constData(), size_t(relativePrefixBytes.size()));
    char key[3 * 256];
    while (const dirent* entry = ::readdir(listing.get())) {
        if (entry->d_name[0] == '.') // hidden, and the folder itself and its parent
            continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(::dirfd(listing.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
        }
        const std::string_view bytes(entry->d_name);
        const bool ascii = std::all_of(bytes.begin(), bytes.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        Sortable sortable;
        sortable.isDirectory = type == DT_DIR;
        if (type == DT_LNK || !folderInside) {
            sortable.name = QFile::decodeName(entry->d_name);
            const QFileInfo info(prefix + sortable.name);
            sortable.relative = scope.relativePath(info.absoluteFilePath());
            sortable.isDirectory = info.isDir();
            sortable.resolved = true;
            // A link that leads out of the project (or to its root) is neither listed nor entered.
            if (sortable.relative.startsWith(QLatin1Char('/')) || sortable.relative == QStringLiteral("."))
                continue;
            if (rules.isIgnored(sortable.relative, sortable.isDirectory))
                continue;
        } else if (ascii) {
            relativeBytes.resize(size_t(relativePrefixBytes.size()));
            relativeBytes += bytes;
            if (rules.isIgnored(QByteArrayView(relativeBytes.data(), qsizetype(relativeBytes.size())),
                                sortable.isDirectory))
                continue;
        } else {
            sortable.name = QFile::decodeName(entry->d_name);
            sortable.relative = relativePrefix.isEmpty() ? sortable.name : relativePrefix + sortable.name;
            sortable.resolved = true;
            if (rules.isIgnored(sortable.relative, sortable.isDirectory))
                continue;
        }
        sortable.nameStart = qsizetype(names.size());
        sortable.nameLength = qsizetype(bytes.size());
        names += bytes;
        if (ascii) {
            sortable.keyLength = naturalKey(bytes, key);
            sortable.keyStart = qsizetype(keys.size());
            if (sortable.keyLength > 0)
                keys.append(key, size_t(sortable.keyLength));
        }
        (sortable.isDirectory ? folders : files).push_back(std::move(sortable));
    }
    // The entries in order, at most `limit` of them.
    const auto inOrder = [&](std::size_t limit) {
        std::vector<Entry> entries;
        entries.reserve(std::min(limit, folders.size() + files.size()));
        for (auto* group : {&folders, &files}) {
            for (std::uint32_t index : sortByName(*group, names, keys, limit - entries.size())) {
                Sortable& sortable = (*group)[index];
                if (!sortable.resolved && sortable.relative.isNull()) {
                    // In ASCII; in the project's root folder its relative path is its name.
                    if (sortable.name.isNull())
                        sortable.name =
                            QString::fromLatin1(names.data() + sortable.nameStart, sortable.nameLength);
                    sortable.relative =
                        relativePrefix.isEmpty() ? sortable.name : relativePrefix + sortable.name;
                }
                entries.push_back({prefix + sortable.name, sortable.relative, sortable.isDirectory});
            }
            if (entries.size() == limit)
                break;
        }
        return entries;
    };
    // A long folder's first entries go ahead, already in their final order, while the rest is sorted.
    if (head && folders.size() + files.size() > headEntries)
        head(inOrder(headEntries));
    return inOrder(SIZE_MAX);
}

QCoro::Task<std::vector<FileNode::Entry>>
FileNode::listChildren(QString folder, WorkspaceScope scope, std::function<void(std::vector<Entry>)> head) {
    auto work = [folder, scope, head] { return listEntries(folder, scope, head); };
    std::vector<Entry> entries = co_await runInBackground(std::move(work));
    co_return entries;
}

void FileNode::loadChildren(const WorkspaceScope& scope) {
    if (!m_isDirectory || m_children || m_isLoading)
        return;
    list(scope);
}

void FileNode::reloadChildren(const WorkspaceScope& scope) {
    if (!m_isDirectory || !m_children)
        return;
    // A change during a listing may have been missed by it: list once more after it.
    if (m_isLoading) {
        m_reloadAgain = true;
        return;
    }
    list(scope);
}

void FileNode::list(const WorkspaceScope& scope) {
    m_isLoading = true;
    if (!m_alive)
        m_alive = std::make_shared<bool>(true);
    // Only a first listing shows its first entries early; a relisting keeps what is shown until it is done.
    std::function<void(std::vector<Entry>)> head;
    if (!m_children) {
        head = [self = this, alive = m_alive](std::vector<Entry> first) {
            QMetaObject::invokeMethod(
                qApp,
                [self, alive, first = std::move(first)] {
                    if (*alive && self->m_isLoading && !self->m_children)
                        self->applyListing(first);
                },
                Qt::QueuedConnection);
        };
    }
    launch([](FileNode* self, std::shared_ptr<bool> alive, QString path, WorkspaceScope scope,
              std::function<void(std::vector<Entry>)> head) -> QCoro::Task<> {
        const std::vector<Entry> entries = co_await listChildren(path, scope, std::move(head));
        if (!*alive)
            co_return;
        self->m_isLoading = false;
        self->applyListing(entries);
        if (*alive && self->m_reloadAgain) {
            self->m_reloadAgain = false;
            self->list(scope);
        }
    }(this, m_alive, m_path, scope, std::move(head)));
}

void FileNode::applyListing(const std::vector<Entry>& entries) {
    QHash<QString, FileNode*> kept;
    for (FileNode* child : m_children.value_or(std::vector<FileNode*>()))
        kept.emplace(child->m_path + (child->m_isDirectory ? u'/' : u'\0'), child);
    std::vector<FileNode*> children;
    children.reserve(entries.size());
    for (const Entry& entry : entries) {
        const auto it = kept.find(entry.path + (entry.isDirectory ? u'/' : u'\0'));
        if (it != kept.end() && it.value()->m_relativePath == entry.relativePath) {
            children.push_back(it.value());
            kept.erase(it);
        } else {
            children.push_back(new FileNode(entry.path, entry.relativePath, entry.isDirectory));
        }
    }
    m_children = std::move(children);
    if (m_onChildrenChanged)
        m_onChildrenChanged();
    // Gone entries go after the view has let go of their rows.
    for (FileNode* child : std::as_const(kept))
        delete child;
}

void WorkspaceTreeView::setTitle(const QString& title) {
    m_headerName->setText(title);
}

QString WorkspaceTreeView::title() const {
    return m_headerName->text();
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
    m_headerSymbol = new SymbolView(agentSymbol(QStringLiteral("folder.fill")), 12, palette.accent, this);
    header->addWidget(m_headerSymbol);
    m_headerName = new ElidedLabel(QFileInfo(m_scope.root()).fileName(), Qt::ElideMiddle,
                                   interFont(AppFonts::Weight::semibold, 13), palette.textPrimary, this);
    m_headerName->setObjectName(QStringLiteral("workspaceTreeName"));
    header->addWidget(m_headerName, 1);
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
    useSlimScrollBar(m_tree->verticalScrollBar());
    m_stack->addWidget(m_tree);
    column->addWidget(m_stack, 1);
    applyPalette();

    // Changes come in bursts (a build, a checkout): one relisting per folder for each burst.
    m_watcher = new QFileSystemWatcher(this);
    m_reloadTimer = new QTimer(this);
    m_reloadTimer->setSingleShot(true);
    m_reloadTimer->setInterval(100);
    connect(m_reloadTimer, &QTimer::timeout, this, &WorkspaceTreeView::reloadChanged);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this](const QString& path) {
        m_changed.insert(path);
        m_reloadTimer->start();
    });

    connect(m_tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        auto* node = item->data(0, nodeRole).value<FileNode*>();
        if (node && node->isDirectory() && !node->children()) {
            node->loadChildren(m_scope);
            watch(node);
        }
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

    m_root = std::make_unique<FileNode>(m_scope.root(), QString(), true);
    m_items[m_root.get()] = m_tree->invisibleRootItem();
    m_root->setOnChildrenChanged([this] { showChildren(m_root.get()); });
    m_stack->setCurrentIndex(0);
    m_root->loadChildren(m_scope);
    // Watching a folder takes a moment: done while its listing runs, not after it has come.
    watch(m_root.get());
}

const std::vector<FileNode*>& WorkspaceTreeView::rootNodes() const {
    static const std::vector<FileNode*> none;
    return m_root->children() ? *m_root->children() : none;
}

void WorkspaceTreeView::applyPalette() {
    const ThemePalette& palette = ThemePalette::current();
    setRowColours(m_tree, palette.backgroundSecondary, 0.18);
    m_headerSymbol->setColor(palette.accent);
    m_headerName->setColor(palette.textPrimary);
    m_folderIcon = agentSymbolIcon(QStringLiteral("folder"), palette.textTertiary, 12);
    m_fileIcon = agentSymbolIcon(QStringLiteral("doc.text"), palette.textTertiary, 12);
    for (auto& [node, item] : m_items) {
        if (node == m_root.get())
            continue;
        item->setIcon(0, node->isDirectory() ? m_folderIcon : m_fileIcon);
        for (int index = 0; index < item->childCount(); ++index)
            if (!item->child(index)->data(0, nodeRole).isValid())
                item->child(index)->setForeground(0, palette.textTertiary);
    }
}

void WorkspaceTreeView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_tree && !m_applyingPalette) {
        m_applyingPalette = true;
        applyPalette();
        m_applyingPalette = false;
    }
}

QTreeWidgetItem* WorkspaceTreeView::makeItem(FileNode* node) {
    auto* item = node->isDirectory() ? new QTreeWidgetItem : new FileItem(node->relativePath());
    // A listed path never ends in "/".
    item->setText(0, node->path().mid(node->path().lastIndexOf(QLatin1Char('/')) + 1));
    item->setData(0, nodeRole, QVariant::fromValue(node));
    item->setIcon(0, node->isDirectory() ? m_folderIcon : m_fileIcon);
    m_items[node] = item;
    if (!node->isDirectory())
        return item;
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    // While the folder is listed its row shows a loading line; the listing replaces it.
    auto* loading = new QTreeWidgetItem(item);
    loading->setText(0, QStringLiteral("Loading…"));
    loading->setForeground(0, ThemePalette::current().textTertiary);
    loading->setFont(0, interFont(AppFonts::Weight::regular, 11));
    loading->setFlags(Qt::ItemIsEnabled);
    node->setOnChildrenChanged([this, node] { showChildren(node); });
    return item;
}

void WorkspaceTreeView::watch(FileNode* node) {
    if (m_watched.contains(node->path()))
        return;
    m_watched.insert(node->path(), node);
    // Past the system's watch limit the folder is only relisted when opened again.
    m_watcher->addPath(node->path());
}

void WorkspaceTreeView::forget(FileNode* node) {
    const auto found = m_items.find(node);
    if (found == m_items.end())
        return;
    QTreeWidgetItem* item = found->second;
    m_items.erase(found);
    m_partial.remove(node);
    std::erase_if(m_pending, [item](const auto& batch) { return batch.first == item; });
    if (node->isDirectory() && m_watched.value(node->path()) == node) {
        m_watched.remove(node->path());
        m_watcher->removePath(node->path());
    }
    for (FileNode* child : node->children().value_or(std::vector<FileNode*>()))
        forget(child);
}

// Brings the rows of a folder in line with its nodes: rows of kept nodes stay (with their expansion
// and selection), rows of gone nodes go, new nodes get rows in their places.
void WorkspaceTreeView::showChildren(FileNode* node) {
    QTreeWidgetItem* parent = m_items.at(node);
    watch(node);
    const std::vector<FileNode*>& children = *node->children();
    // Rows still waiting for their batch are made again from the new listing.
    std::erase_if(m_pending, [parent](const auto& batch) { return batch.first == parent; });
    // A first listing replaces at most the loading line; only a relisting compares rows with nodes.
    std::unordered_set<FileNode*> present;
    if (parent->childCount() > 1 || (parent->childCount() == 1 && parent->child(0)->data(0, nodeRole).isValid()))
        present.insert(children.begin(), children.end());
    for (int index = parent->childCount() - 1; index >= 0; --index) {
        QTreeWidgetItem* child = parent->child(index);
        auto* childNode = child->data(0, nodeRole).value<FileNode*>();
        if (!childNode || !present.contains(childNode)) {
            if (childNode)
                forget(childNode);
            delete parent->takeChild(index);
        }
    }
    // Rows that are already the listing's first ones stay; the rest go in in batches (a first listing, or
    // the rest of a long folder whose first entries came ahead).
    std::size_t shown = 0;
    while (int(shown) < parent->childCount() && shown < children.size() &&
           parent->child(int(shown))->data(0, nodeRole).value<FileNode*>() == children[shown])
        ++shown;
    if (int(shown) == parent->childCount()) {
        std::vector<FileNode*> rows(children.begin() + std::ptrdiff_t(shown), children.end());
        if (!rows.empty())
            m_pending.emplace_back(parent, std::move(rows));
        insertPending();
    } else {
        for (std::size_t index = 0; index < children.size(); ++index) {
            FileNode* child = children[index];
            QTreeWidgetItem* at = int(index) < parent->childCount() ? parent->child(int(index)) : nullptr;
            if (at && at->data(0, nodeRole).value<FileNode*>() == child)
                continue;
            parent->insertChild(int(index), makeItem(child));
        }
    }
    if (node != m_root.get()) {
        // An empty or unreadable folder expands to nothing.
        if (children.empty())
            parent->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
        else
            parent->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
    if (node->isLoading())
        m_partial.insert(node);
    else
        m_partial.remove(node);
    if (node == m_root.get() && m_isLoading) {
        m_isLoading = false;
        m_stack->setCurrentIndex(1);
    }
}

void WorkspaceTreeView::insertPending() {
    std::size_t budget = m_insertScheduled ? laterBatch : firstBatch;
    m_insertScheduled = false;
    while (!m_pending.empty() && budget > 0) {
        auto& [parent, rows] = m_pending.front();
        const std::size_t count = std::min(budget, rows.size());
        QList<QTreeWidgetItem*> items;
        items.reserve(qsizetype(count));
        for (std::size_t index = 0; index < count; ++index)
            items.append(makeItem(rows[index]));
        // One insertion for the batch: the view updates once, not per row.
        parent->addChildren(items);
        rows.erase(rows.begin(), rows.begin() + qsizetype(count));
        budget -= count;
        if (rows.empty())
            m_pending.erase(m_pending.begin());
    }
    if (!m_pending.empty()) {
        m_insertScheduled = true;
        QTimer::singleShot(0, this, &WorkspaceTreeView::insertPending);
    }
}

void WorkspaceTreeView::reloadChanged() {
    const QSet<QString> changed = std::exchange(m_changed, {});
    for (const QString& path : changed)
        if (FileNode* node = m_watched.value(path); node && m_items.contains(node))
            node->reloadChildren(m_scope);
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
