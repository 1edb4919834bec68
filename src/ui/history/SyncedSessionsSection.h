#pragma once

#include "chat/Conversation.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <optional>
#include <vector>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace quorlai {

class ChatService;
class CloudNavigation;
class Spinner;

// The coding conversations stored in the account, listed in the coding sidebar under the projects.
// Loads when it comes on screen and on refresh; a click opens the read-only transcript through the
// cloud navigation state. Only the newest load is applied.
class SyncedSessionsSection : public QWidget {
    Q_OBJECT

public:
    static constexpr int listLimit = 20;

    SyncedSessionsSection(CloudNavigation& navigation, ChatService& chat, QWidget* parent = nullptr);

    QCoro::Task<> load();
    void open(const Conversation& conversation);

    const std::vector<Conversation>& sessions() const { return m_sessions; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    // The text under the header: the error, the hint of an empty list, or nothing.
    QString messageText() const;

    // Takes the theme's current colours.
    void applyPalette();

Q_SIGNALS:
    void stateChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    CloudNavigation& m_navigation;
    ChatService& m_chat;
    std::vector<Conversation> m_sessions;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
    quint64 m_generation = 0;

    QLabel* m_heading = nullptr;
    Spinner* m_spinner = nullptr;
    QToolButton* m_refresh = nullptr;
    QLabel* m_message = nullptr;
    QWidget* m_rows = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
};

} // namespace quorlai
