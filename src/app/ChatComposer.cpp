/*
 * Holds the draft and its attachments, and takes new files through checking, reading and a final
 * count before they join the list. addFiles is a coroutine that suspends at each read, so the list
 * may change, or the composer be destroyed, while it waits. It therefore gathers results in locals
 * and touches the members again only after testing that the composer is alive. Each run that gets
 * past its early exits ends with at most one notice, and the last one raised is remembered so that
 * a later run can withdraw it.
 */
#include "app/ChatComposer.h"

#include "app/ConversationModel.h"
#include "app/Published.h"
#include "base/Launch.h"
#include "chat/ChatUploads.h"

#include <QFileInfo>
#include <QMimeData>
#include <QPointer>
#include <algorithm>

namespace quorlai {
namespace {

// Both texts spell out the limit of 8, so they have to change together with maxAttachments.
constexpr auto attachmentLimitText =
    "You can attach up to 8 files per message. Send this message first, then attach more.";
constexpr auto attachmentCountText =
    "Only the first %1 of %2 files were attached. The limit is 8 per message.";

} // namespace

void ChatComposer::setInputText(const QString& text) {
    publish(this, m_inputText, text, &ChatComposer::inputTextChanged);
}

void ChatComposer::setSelectedFiles(QList<AttachmentItem> files) {
    m_selectedFiles = std::move(files);
    Q_EMIT selectedFilesChanged();
}

void ChatComposer::clear() {
    setInputText(QString());
    setSelectedFiles({});
}

void ChatComposer::restore(const QString& text, const QList<AttachmentItem>& files) {
    setInputText(text);
    setSelectedFiles(files);
}

// Keeps the text because the withdrawal signal has to carry the same notice that was raised.
void ChatComposer::raise(const QString& notice) {
    m_notice = notice;
    Q_EMIT noticeRaised(notice);
}

// The list is taken by value so that the coroutine owns it across its suspensions, after the
// caller's copy may be gone.
QCoro::Task<> ChatComposer::addFiles(QList<PendingFile> files) {
    if (files.isEmpty())
        co_return;
    QPointer<ChatComposer> self(this);
    std::vector<AttachmentIntake::RefusedFile> refused;
    QList<PendingFile> accepted;
    for (const PendingFile& file : files) {
        // The same file dropped or picked again is attached once.
        const auto samePath = [&](const QUrl& url) {
            return file.url.isLocalFile() && url.isLocalFile() &&
                   QFileInfo(url.toLocalFile()).absoluteFilePath() ==
                       QFileInfo(file.url.toLocalFile()).absoluteFilePath();
        };
        // Looks at the files already attached and at those accepted earlier in this batch. Paths
        // are compared without resolving symbolic links. A pasted image has no local URL, so it
        // never matches here and is compared by content after reading.
        if (std::any_of(m_selectedFiles.begin(), m_selectedFiles.end(),
                        [&](const AttachmentItem& item) { return samePath(item.url); }) ||
            std::any_of(accepted.begin(), accepted.end(),
                        [&](const PendingFile& other) { return samePath(other.url); }))
            continue;
        if (const auto reason = AttachmentIntake::check(file))
            refused.push_back({file.fileName, *reason});
        else
            accepted.push_back(file);
    }
    if (accepted.isEmpty() && refused.empty())
        co_return; // only files already attached
    if (accepted.isEmpty()) {
        raise(AttachmentIntake::refusalNotice(refused, true));
        co_return;
    }
    if (isFull()) {
        raise(QString::fromLatin1(attachmentLimitText));
        co_return;
    }
    // With 6 files attached and 5 accepted, room is 2: the notice says "Only the first 2 of 5
    // files were attached" and the last three are never read. isFull was ruled out above, so room
    // is at least 1.
    const qsizetype room = maxAttachments - m_selectedFiles.size();
    std::optional<QString> countNotice;
    if (accepted.size() > room) {
        countNotice = QString::fromLatin1(attachmentCountText).arg(room).arg(accepted.size());
        accepted.resize(room);
    }

    QList<AttachmentItem> items;
    QStringList unreadable;
    for (const PendingFile& file : accepted) {
        // Files are read one after another, which keeps the attachments in the order they were
        // given.
        std::optional<QByteArray> data = co_await AttachmentIntake::read(file);
        if (!self)
            co_return;
        if (!data) {
            // Noted in both lists: refused feeds the ordinary notice, while unreadable feeds the
            // sentence added to a count notice, which replaces the ordinary one.
            refused.push_back({file.fileName, AttachmentIntake::Refusal::unreadable});
            unreadable.push_back(file.fileName);
            continue;
        }
        // Catches a file that grew after its check: the read returns up to one byte more than the
        // cap, which is enough to be rejected here.
        if (ChatUploads::rejection(file.fileName, data->size())) {
            refused.push_back({file.fileName, AttachmentIntake::Refusal::size});
            continue;
        }
        // Emptied since it was checked.
        if (data->isEmpty()) {
            refused.push_back({file.fileName, AttachmentIntake::Refusal::empty});
            continue;
        }
        // A picture pasted again has no path to tell it by: the same content is attached once. Two
        // files of the user's are two attachments, whatever they hold.
        const auto sameContent = [&](const AttachmentItem& other) { return other.imageData == *data; };
        if (!file.url.isLocalFile() &&
            (std::any_of(m_selectedFiles.begin(), m_selectedFiles.end(), sameContent) ||
             std::any_of(items.begin(), items.end(), sameContent)))
            continue;
        AttachmentItem item;
        item.id = QUuid::createUuid();
        item.url = file.url;
        item.type = ConversationModel::attachmentType(file.fileName);
        item.fileName = file.fileName;
        item.fileSize = data->size();
        // Moved last, since the size and the content comparison above still need the bytes.
        item.imageData = std::move(*data);
        items.push_back(std::move(item));
    }

    // Other files may have arrived while these were read.
    const qsizetype roomNow = std::max<qsizetype>(0, maxAttachments - m_selectedFiles.size());
    if (items.size() > roomNow) {
        countNotice = roomNow == 0 ? QString::fromLatin1(attachmentLimitText)
                                   : QString::fromLatin1(attachmentCountText).arg(roomNow).arg(items.size());
        items.resize(roomNow);
    }
    if (countNotice) {
        // Files that could not be read are named even then, so none goes missing without a word.
        if (!unreadable.isEmpty())
            *countNotice += u' ' + AttachmentIntake::unreadableSentence(unreadable);
        raise(*countNotice);
    } else if (!refused.empty()) {
        raise(AttachmentIntake::refusalNotice(refused, items.isEmpty()));
    } else if (m_notice) {
        // Everything went in: an earlier refusal no longer applies.
        Q_EMIT noticeWithdrawn(*std::exchange(m_notice, std::nullopt));
    }
    if (!items.isEmpty())
        setSelectedFiles(m_selectedFiles + items);
}

// Files win over an image when the clipboard offers both. True means that the clipboard held
// something to take; a refusal comes later, as a notice.
bool ChatComposer::paste(const QMimeData& data) {
    const QList<PendingFile> files = AttachmentIntake::pastedFiles(data);
    if (!files.isEmpty()) {
        launch(addFiles(files));
        return true;
    }
    const auto png = AttachmentIntake::pastedImagePNG(data);
    if (!png)
        return false;
    // The image stays in memory: nothing is written where other users could read or replace it.
    launch(addFiles({PendingFile{QUrl(), AttachmentIntake::pastedImageName(), *png}}));
    return true;
}

void ChatComposer::removeAttachment(const QUuid& id) {
    QList<AttachmentItem> files = m_selectedFiles;
    // An unknown id removes nothing and sends no change signal.
    if (files.removeIf([&](const AttachmentItem& item) { return item.id == id; }) > 0)
        setSelectedFiles(std::move(files));
}

} // namespace quorlai
