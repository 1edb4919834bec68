/*
 * Keeps the messages of a chat as a flat Qt list model and turns service messages into rows.
 * Changes to the list are announced through Qt's begin and end calls or dataChanged, so attached
 * views stay in step. Methods that take a row number do not check it: callers get it from indexOf,
 * which gives -1 for an unknown id, or from the list's size. The static can... functions decide
 * which actions a row offers.
 */
#include "app/ConversationModel.h"

#include "base/Text.h"

#include <QUrl>
#include <QUuid>
#include <algorithm>

namespace quorlai {

int ConversationModel::rowCount(const QModelIndex& parent) const {
    // A valid parent means a view is asking for children of a row, and rows in a flat list have
    // none.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ConversationModel::data(const QModelIndex& index, int role) const {
    // An index that is out of range or belongs to another model yields an empty value instead of
    // reading past the list.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Message& row = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return row.text;
    case IdRole:
        return row.id;
    case IsUserRole:
        return row.isUser;
    case IsStreamingRole:
        return row.isStreaming;
    default:
        return {};
    }
}

QHash<int, QByteArray> ConversationModel::roleNames() const {
    return {
        {Qt::DisplayRole, "text"}, {IdRole, "id"}, {IsUserRole, "isUser"}, {IsStreamingRole, "isStreaming"}};
}

qsizetype ConversationModel::indexOf(const QString& id) const {
    // The rows that change are at the end: a reply, the message before it.
    for (qsizetype i = m_rows.size() - 1; i >= 0; --i)
        if (m_rows[i].id == id)
            return i;
    return -1;
}

void ConversationModel::reset(QList<Message> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void ConversationModel::insert(qsizetype row, Message message) {
    // Must be called before the list changes, with endInsertRows after it. First and last are
    // inclusive, so row, row announces one row; row may equal the size to append.
    beginInsertRows({}, int(row), int(row));
    m_rows.insert(row, std::move(message));
    endInsertRows();
}

void ConversationModel::replace(qsizetype row, Message message) {
    m_rows[row] = std::move(message);
    changed(row);
}

void ConversationModel::removeAt(qsizetype row) {
    beginRemoveRows({}, int(row), int(row));
    m_rows.removeAt(row);
    endRemoveRows();
}

bool ConversationModel::remove(const QString& id) {
    const qsizetype row = indexOf(id);
    if (row < 0)
        return false;
    removeAt(row);
    return true;
}

// Also puts the row back into the state of a streaming reply, dropping attachments and a finish
// reason left from before.
void ConversationModel::appendText(qsizetype row, const QString& piece) {
    Message& message = m_rows[row];
    message.text += piece;
    message.isUser = false;
    message.isStreaming = true;
    message.attachments.reset();
    message.finishReason.reset();
    changed(row);
}

void ConversationModel::setSendFailed(qsizetype row) {
    m_rows[row].sendFailed = true;
    changed(row);
}

void ConversationModel::changed(qsizetype row) {
    const QModelIndex at = index(int(row));
    // No roles are named, which tells views to refresh all of them for this row.
    Q_EMIT dataChanged(at, at);
}

Message ConversationModel::welcomeMessage() {
    Message welcome;
    welcome.id = QString::fromLatin1(welcomeId);
    welcome.text = QString::fromLatin1(welcomeText);
    return welcome;
}

AttachmentItem::AttachmentType ConversationModel::attachmentType(const QString& fileName) {
    // Only the last path part counts, so a dot in a folder name is ignored. "docs/Photo.JPG" gives
    // "jpg" and an image; "a.b/readme" has no extension and gives other.
    const QString component = fileName.section(u'/', -1);
    const qsizetype dot = component.lastIndexOf(u'.');
    const QString extension = dot < 0 ? QString() : component.mid(dot + 1).toLower();
    static const QStringList images{"jpg", "jpeg", "png", "gif", "heic", "webp", "bmp", "tiff", "tif"};
    static const QStringList archives{"zip", "rar", "7z", "tar", "gz"};
    if (images.contains(extension))
        return AttachmentItem::AttachmentType::image;
    if (extension == QStringLiteral("pdf"))
        return AttachmentItem::AttachmentType::pdf;
    if (archives.contains(extension))
        return AttachmentItem::AttachmentType::zip;
    return AttachmentItem::AttachmentType::other;
}

Message ConversationModel::fromChatMessage(const ChatMessage& message, const QString& apiBaseURL) {
    Message row;
    row.id = message.id;
    row.text = message.content;
    row.model = message.model;
    row.isUser = message.role == QStringLiteral("user");
    // Set for replies only; canContinue reads it.
    if (!row.isUser)
        row.finishReason = message.finishReason;

    const auto present = [](const std::optional<QString>& text) { return text && !text->isEmpty(); };
    QList<AttachmentItem> items;
    if (message.files && !message.files->empty()) {
        for (const ChatMessageFile& file : *message.files) {
            // The first non-empty name wins, then the last part of the key: "uploads/7/cat.png"
            // gives "cat.png". A key ending in a slash has an empty last part, so "file" stays.
            QString name = QStringLiteral("file");
            if (present(file.originalName))
                name = *file.originalName;
            else if (present(file.name))
                name = *file.name;
            else if (present(file.filename))
                name = *file.filename;
            else if (present(file.key) && !file.key->section(u'/', -1).isEmpty())
                name = file.key->section(u'/', -1);
            // A path is joined to the base URL with a slash added only if it lacks one. The
            // message's own fileUrl serves files that have neither a url nor a path.
            std::optional<QString> address;
            if (present(file.url))
                address = *file.url;
            else if (present(file.path))
                address =
                    apiBaseURL + (file.path->startsWith(u'/') ? QString() : QStringLiteral("/")) + *file.path;
            else if (message.fileUrl)
                address = *message.fileUrl;
            QUrl url = address ? QUrl(*address) : QUrl();
            // A file without a usable address still gets an item, with the local root as its URL,
            // so its name is shown.
            if (!url.isValid() || url.isEmpty())
                url = QUrl::fromLocalFile(QStringLiteral("/"));
            AttachmentItem item;
            item.id = QUuid::createUuid();
            item.url = url;
            item.type = attachmentType(name);
            item.fileName = name;
            item.fileSize = file.size.value_or(0);
            items.push_back(std::move(item));
        }
    } else if (message.fileUrl) {
        const QUrl url(*message.fileUrl);
        if (url.isValid() && !url.isEmpty()) {
            AttachmentItem item;
            item.id = QUuid::createUuid();
            item.url = url;
            // Taken from the path alone, so "/f/a.png?x=1" gives "a.png" and is typed as an image.
            item.fileName = url.path().section(u'/', -1);
            item.type = attachmentType(item.fileName);
            items.push_back(std::move(item));
        }
    }
    // Left unset rather than set to an empty list when nothing was attached.
    if (!items.isEmpty())
        row.attachments = std::move(items);
    return row;
}

// Only the last row qualifies, and only as a finished reply; the welcome row does not. A user
// message must exist somewhere for the reply to answer.
bool ConversationModel::canRegenerate(const Message& row, const QList<Message>& rows, bool sending) {
    if (sending || rows.isEmpty())
        return false;
    const Message& last = rows.back();
    if (last.isUser || last.id == QLatin1String(welcomeId) || last.isStreaming || last.id != row.id)
        return false;
    return std::any_of(rows.begin(), rows.end(), [](const Message& m) { return m.isUser; });
}

// Only a reply cut off for length can go on; one marked "aborted" by a stop can be regenerated but
// not continued.
bool ConversationModel::canContinue(const Message& row, const QList<Message>& rows, bool sending) {
    return canRegenerate(row, rows, sending) && row.finishReason &&
           text::trimmed(*row.finishReason).toLower() == QStringLiteral("length");
}

bool ConversationModel::canRetry(const Message& row, bool sending) {
    if (sending || !row.isUser || !row.sendFailed)
        return false;
    const QList<AttachmentItem> files = row.attachments.value_or(QList<AttachmentItem>());
    // Files must still be local to be sent again. all_of is true for an empty list, so a message
    // with text alone passes.
    return std::all_of(files.cbegin(), files.cend(),
                       [](const AttachmentItem& file) { return file.url.isLocalFile(); });
}

} // namespace quorlai
