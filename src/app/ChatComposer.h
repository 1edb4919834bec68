#pragma once

#include "app/AttachmentIntake.h"
#include "chat/AttachmentItem.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <algorithm>
#include <optional>

class QMimeData;

namespace quorlai {

// What the user is about to send: the draft and the files attached to it, up to `maxAttachments`.
// Files are checked by their metadata, then read off the GUI thread; a refusal is raised as a notice
// for the screen to show.
class ChatComposer : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString inputText READ inputText WRITE setInputText NOTIFY inputTextChanged)
    Q_PROPERTY(QList<quorlai::AttachmentItem> selectedFiles READ selectedFiles NOTIFY selectedFilesChanged)

public:
    using PendingFile = AttachmentIntake::PendingFile;
    static constexpr int maxAttachments = 8;

    using QObject::QObject;

    const QString& inputText() const { return m_inputText; }
    void setInputText(const QString& text);
    const QList<AttachmentItem>& selectedFiles() const { return m_selectedFiles; }
    // What the send button offers: words other than blanks, or a file.
    // As `!inputText().trimmed().isEmpty()`, without copying a long text at each key.
    bool canSend() const {
        return std::any_of(m_inputText.cbegin(), m_inputText.cend(), [](QChar c) { return !c.isSpace(); }) ||
               !m_selectedFiles.isEmpty();
    }
    bool isEmpty() const { return m_inputText.isEmpty() && m_selectedFiles.isEmpty(); }
    bool isFull() const { return m_selectedFiles.size() >= maxAttachments; }

    QCoro::Task<> addFiles(QList<PendingFile> files);
    // Takes local files or one image from the clipboard; false when it holds neither.
    bool paste(const QMimeData& data);
    void removeAttachment(const QUuid& id);
    // Empties the draft and its files (a send took them, or another chat starts).
    void clear();
    // Puts a message back as it was, for it to be sent again.
    void restore(const QString& text, const QList<AttachmentItem>& files);

Q_SIGNALS:
    void inputTextChanged();
    void selectedFilesChanged();
    // Files were not attached; `notice` says which and why.
    void noticeRaised(const QString& notice);
    // A later attach went through: the last notice no longer applies.
    void noticeWithdrawn(const QString& notice);

private:
    void setSelectedFiles(QList<AttachmentItem> files);
    void raise(const QString& notice);

    QString m_inputText;
    QList<AttachmentItem> m_selectedFiles;
    std::optional<QString> m_notice;
};

} // namespace quorlai
