#pragma once

#include <QObject>
#include <QString>
#include <optional>

namespace quorlai {

// The chat screen's own view state that its rows and composer share.
class ChatViewState : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    const std::optional<QString>& copiedMessageId() const { return m_copiedMessageId; }
    void setCopiedMessageId(std::optional<QString> id) {
        if (id == m_copiedMessageId)
            return;
        m_copiedMessageId = std::move(id);
        Q_EMIT copiedMessageIdChanged();
    }

Q_SIGNALS:
    void copiedMessageIdChanged();

private:
    std::optional<QString> m_copiedMessageId;
};

} // namespace quorlai
