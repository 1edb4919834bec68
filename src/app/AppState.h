#pragma once

#include "app/AppStateServices.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <memory>

namespace quorlai {

class AccountSession;
class ChatList;
class ModelSelection;

// The one store of account state every screen observes. It owns the parts that keep it, each with its
// own job: the sign-in with the user, plan and credits (account()), the chat conversations (chats()),
// and the model catalogue with the chosen models (models()). A sign-in loads the lists after the user;
// a sign-out drops what is still running for them and forgets them. Main thread only.
//
// Screens take the part they read and call, and follow that part's change signals.
class AppState : public QObject {
    Q_OBJECT

public:
    // Reads the two chosen models from the user defaults; does not touch the network (see
    // AccountSession::start()).
    explicit AppState(AppStateServices services, QObject* parent = nullptr);
    ~AppState() override;

    const AppStateServices& services() const { return m_services; }

    AccountSession& account() { return *m_account; }
    const AccountSession& account() const { return *m_account; }
    ChatList& chats() { return *m_chats; }
    const ChatList& chats() const { return *m_chats; }
    ModelSelection& models() { return *m_models; }
    const ModelSelection& models() const { return *m_models; }

    // Says once per run (dataNotSaved) that the app's files could not be written; `reason` is a sentence.
    void reportDataNotSaved(const QString& reason);

Q_SIGNALS:
    // At most once per run: the app's files could not be written. `reason` says why in a sentence or two.
    void dataNotSaved(const QString& reason);

private:
    // After the user: the conversations and the catalogue, loaded side by side.
    QCoro::Task<> loadLists();

    AppStateServices m_services;
    std::unique_ptr<ChatList> m_chats;
    std::unique_ptr<ModelSelection> m_models;
    std::unique_ptr<AccountSession> m_account;
    bool m_saidDataNotSaved = false;
};

} // namespace quorlai
