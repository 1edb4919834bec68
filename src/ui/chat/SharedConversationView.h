#pragma once

#include "base/CancellationToken.h"
#include "chat/Message.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>
#include <functional>
#include <optional>

class QLabel;
class QStackedWidget;

namespace quorlai {

class ChatService;

// A conversation somebody shared by link, read-only: its title and its messages as bubbles. It loads
// once by the link's token and never touches the open chat.
class SharedConversationView : public QDialog {
    Q_OBJECT

public:
    static constexpr auto unavailableText = "The shared conversation may have been revoked by its owner.";

    SharedConversationView(QString token, ChatService& service, QString apiBaseURL, QWidget* parent = nullptr);
    ~SharedConversationView() override;

    std::function<void()> onClose;

    bool isLoading() const { return m_isLoading; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    const QList<Message>& messages() const { return m_messages; }
    QString headerTitle() const;

    void done(int result) override;

Q_SIGNALS:
    void loaded();

private:
    QCoro::Task<> load();
    void showBody();
    QWidget* messageRow(const Message& message, QWidget* parent);

    QString m_token;
    ChatService& m_service;
    QString m_apiBaseURL;
    QList<Message> m_messages;
    std::optional<QString> m_title;
    bool m_isLoading = true;
    std::optional<QString> m_errorMessage;
    QLabel* m_titleLabel;
    QStackedWidget* m_body;
    // Stops the fetch when the viewer closes or goes away.
    CancellationSource m_closing;
};

} // namespace quorlai
