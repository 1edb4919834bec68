/*
 * Makes and stops share links and publishes the state of the share sheet. share() ties the link to
 * its conversation through m_conversationId, and stop() works on that conversation before falling
 * back to the one on screen. Both wait for the service and then compare ids again, so a late
 * result does not change the sheet of another conversation.
 */
#include "app/ChatSharing.h"

#include "app/Published.h"
#include "base/Error.h"
#include "chat/ChatService.h"
#include "chat/Conversation.h"

#include <QPointer>

namespace quorlai {

// `chat` is held by reference and must outlive the returned Service.
ChatSharing::Service ChatSharing::service(ChatService& chat) {
    return {.share = [&chat](QString id) { return chat.shareConversation(std::move(id)); },
            .unshare = [&chat](QString id) { return chat.unshareConversation(std::move(id)); }};
}

ChatSharing::ChatSharing(Service service, QString webBaseURL, std::function<std::optional<QString>()> shown,
                         QObject* parent)
    : QObject(parent), m_service(std::move(service)), m_webBaseURL(std::move(webBaseURL)),
      m_shown(std::move(shown)) {}

void ChatSharing::setShowShareSheet(bool shown) {
    publish(this, m_showShareSheet, shown, &ChatSharing::showShareSheetChanged);
}
void ChatSharing::setShareLink(const QString& link) {
    publish(this, m_shareLink, link, &ChatSharing::shareLinkChanged);
}
void ChatSharing::setShareStatusMessage(const std::optional<QString>& message) {
    publish(this, m_shareStatusMessage, message, &ChatSharing::shareStatusMessageChanged);
}
void ChatSharing::setIsSharing(bool value) {
    publish(this, m_isSharing, value, &ChatSharing::isSharingChanged);
}
void ChatSharing::setIsStoppingShare(bool value) {
    publish(this, m_isStoppingShare, value, &ChatSharing::isStoppingShareChanged);
}

// Running requests are not cancelled. Without m_conversationId, target() follows the conversation
// on screen again, and late results are compared against that.
void ChatSharing::forget() {
    m_conversationId.reset();
    setShowShareSheet(false);
    setShareLink(QString());
    setShareStatusMessage(std::nullopt);
}

QCoro::Task<> ChatSharing::share() {
    const std::optional<QString> shown = m_shown();
    // One link is made at a time, whichever conversation it is for; a call during a running one
    // does nothing.
    if (!shown || m_isSharing)
        co_return;
    const QString id = *shown;
    QPointer<ChatSharing> self(this);
    setIsSharing(true);
    try {
        const QString token = co_await m_service.share(id);
        if (!self)
            co_return;
        Q_EMIT linkCreated();
        if (m_shown() == id) {
            // Set before the link is published, so listeners that ask shareConversationId() get
            // the matching conversation.
            m_conversationId = id;
            setShareLink(shareLinkURL(token, m_webBaseURL));
            // Removes a message left by an earlier stop, such as "Link disabled".
            setShareStatusMessage(std::nullopt);
            setShowShareSheet(true);
        }
    } catch (const Error& error) {
        if (!self)
            co_return;
        if (m_shown() == id)
            Q_EMIT failed(QStringLiteral("Could not create share link: ") + error.message());
    }
    setIsSharing(false);
}

// With a link made for A while B is on screen, this gives A until forget() is called.
std::optional<QString> ChatSharing::target() const {
    // The link on the sheet belongs to the conversation it was made for.
    return m_conversationId ? m_conversationId : m_shown();
}

QCoro::Task<> ChatSharing::stop() {
    const std::optional<QString> first = target();
    if (!first || m_isStoppingShare)
        co_return;
    const QString id = *first;
    QPointer<ChatSharing> self(this);
    setIsStoppingShare(true);
    try {
        co_await m_service.unshare(id);
        if (!self)
            co_return;
        // The sheet stays open with an empty link and the message, and m_conversationId is kept.
        if (target() == id) {
            setShareLink(QString());
            setShareStatusMessage(QStringLiteral("Link disabled"));
        }
    } catch (const Error& error) {
        if (!self)
            co_return;
        // The link stays on the sheet, so stopping can be tried again.
        if (target() == id)
            setShareStatusMessage(QStringLiteral("Could not stop sharing: ") + error.message());
    }
    setIsStoppingShare(false);
}

} // namespace quorlai
