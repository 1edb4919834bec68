#pragma once

#include "app/settings/SettingsQuestion.h"

#include <QCoro/QCoroTask>
#include <QObject>

namespace quorlai {

// What a settings page over the account's data on the service shares with the others: a `changed`
// signal for its view, the questions it puts to the user, and a load whose reply is dropped once the
// page no longer waits for it.
class SettingsForm : public QObject {
    Q_OBJECT

public:
    // Where the page's questions go.
    void setAsk(AskUser ask) { m_ask = std::move(ask); }

    void load();
    // Drops the reply of the load in flight (the page was left).
    void dropLoad() { ++m_loadGeneration; }

Q_SIGNALS:
    void changed();

protected:
    explicit SettingsForm(QObject* parent) : QObject(parent) {}

    virtual QCoro::Task<> runLoad() = 0;
    // Starts counting a new load; its reply counts only while isCurrentLoad() says so.
    quint64 beginLoad() { return ++m_loadGeneration; }
    bool isCurrentLoad(quint64 load) const { return load == m_loadGeneration; }
    // With nowhere to ask, the question is dropped and nothing happens.
    void ask(SettingsQuestion question) const;

private:
    AskUser m_ask;
    quint64 m_loadGeneration = 0;
};

} // namespace quorlai
