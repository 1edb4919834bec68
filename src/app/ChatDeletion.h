#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace quorlai {

class AppState;

// Deleting the conversation on screen: the alert that asks first, and the delete through the store.
// Another conversation shown meanwhile stays as it is.
class ChatDeletion : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        bool showDeleteAlert READ showDeleteAlert WRITE setShowDeleteAlert NOTIFY showDeleteAlertChanged)
    Q_PROPERTY(bool isDeleting READ isDeleting NOTIFY isDeletingChanged)

public:
    // `shown` names the conversation on screen now.
    explicit ChatDeletion(std::function<std::optional<QString>()> shown, QObject* parent = nullptr);

    bool showDeleteAlert() const { return m_showDeleteAlert; }
    void setShowDeleteAlert(bool shown);
    bool isDeleting() const { return m_isDeleting; }

    QCoro::Task<> deleteShown(AppState& state);
    // Deletes through the store; the error text of a failed delete, none when the conversation is gone.
    static QCoro::Task<std::optional<QString>> deleteInStore(AppState& state, QString id);

Q_SIGNALS:
    void showDeleteAlertChanged();
    void isDeletingChanged();
    // The conversation on screen is gone.
    void deleted(const QString& conversationId);
    // It could not be deleted; `message` says why.
    void failed(const QString& message);

private:
    std::function<std::optional<QString>()> m_shown;
    bool m_showDeleteAlert = false;
    bool m_isDeleting = false;
};

} // namespace quorlai
