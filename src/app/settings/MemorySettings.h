#pragma once

#include "app/settings/SettingsForm.h"
#include "chat/MemoryService.h"
#include "chat/PersonalizationService.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace quorlai {

// The Memory page: the switch that sends memories with chats, the saved memories and adding or
// forgetting them.
class MemorySettings : public SettingsForm {
    Q_OBJECT

public:
    // The service calls the page makes.
    struct Calls {
        std::function<QCoro::Task<MemoryList>()> list;
        std::function<QCoro::Task<MemoryWrite>(QString content)> add;
        std::function<QCoro::Task<>(qint64 id)> remove;
        std::function<QCoro::Task<qint64>()> clear;
        std::function<QCoro::Task<std::optional<ChatPreferences>>(ChatPreferencesUpdate)> putPreferences;
        static Calls of(MemoryService& memories, PersonalizationService& preferences);
    };

    struct State {
        std::vector<Memory> memories;
        qint64 memoryLimit = 25;
        bool memoryEnabled = true;
        bool isSavingMemoryEnabled = false;
        QString newMemory;
        bool isLoadingMemories = true;
        bool isSavingMemory = false;
        std::optional<QString> memoryErrorMessage;
        std::optional<QString> memoryNoticeMessage;

        bool isMemoryFull() const { return qint64(memories.size()) >= memoryLimit; }
    };

    explicit MemorySettings(Calls calls, QObject* parent = nullptr);

    const State& state() const { return m_s; }

    void setMemoryEnabled(bool enabled);
    void setNewMemory(const QString& value);
    void saveMemory();
    void forgetMemory(const Memory& memory);
    void confirmForgetAllMemories();
    void forgetAllMemories();
    QString forgetAllMessage() const;

    // Puts `memory` back where it was taken from: before the one that followed it, else at `index`.
    static void restore(std::vector<Memory>& list, const Memory& memory, qsizetype index,
                        std::optional<qint64> nextId);

private:
    QCoro::Task<> runLoad() override;
    QCoro::Task<> saveMemoryEnabled(bool wanted, bool previous);
    QCoro::Task<> runSaveMemory(QString content);
    QCoro::Task<> runForgetMemory(Memory memory, qsizetype index, std::optional<qint64> nextId);
    QCoro::Task<> runForgetAllMemories();
    void clearMessages();

    Calls m_calls;
    State m_s;
    // Bumped when the switch is flipped, so a load begun before cannot undo it.
    quint64 m_switchGeneration = 0;
};

} // namespace quorlai
