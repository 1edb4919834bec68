/*
 * Loads the saved memories and carries out changes through the service functions in Calls. The
 * switch and forgetting one memory change the page at once and are undone if the service fails,
 * while adding a memory and clearing them all wait for the reply. The coroutines hold a QPointer
 * to the page and stop after their wait if it is gone. Listeners learn of new state through
 * changed().
 */
#include "app/settings/MemorySettings.h"

#include "base/Launch.h"
#include "base/Text.h"

#include <QPointer>
#include <algorithm>

namespace quorlai {

// The lambdas hold references, so both services must outlive the Calls made here and the page that
// keeps them.
MemorySettings::Calls MemorySettings::Calls::of(MemoryService& memories,
                                                PersonalizationService& preferences) {
    return {.list = [&memories] { return memories.listMemories(); },
            .add = [&memories](QString content) { return memories.addMemory(std::move(content)); },
            .remove = [&memories](qint64 id) { return memories.deleteMemory(id); },
            .clear = [&memories] { return memories.clearMemories(); },
            .putPreferences =
                [&preferences](ChatPreferencesUpdate update) {
                    return preferences.putPreferences(std::move(update));
                }};
}

MemorySettings::MemorySettings(Calls calls, QObject* parent)
    : SettingsForm(parent), m_calls(std::move(calls)) {}

void MemorySettings::clearMessages() {
    m_s.memoryErrorMessage.reset();
    m_s.memoryNoticeMessage.reset();
}

QCoro::Task<> MemorySettings::runLoad() {
    QPointer<MemorySettings> self(this);
    const quint64 generation = beginLoad();
    // Remembers the switch's count at the start: if it is 3 here and the user flips the switch
    // during the wait, it becomes 4 and the list's memoryEnabled is ignored.
    const quint64 switches = m_switchGeneration;
    m_s.isLoadingMemories = true;
    clearMessages();
    Q_EMIT changed();
    std::optional<MemoryList> list = co_await settingsreply::orNone(m_calls.list());
    if (!self || !isCurrentLoad(generation))
        co_return;
    // An empty result means the call failed; the memories already shown then stay.
    if (list) {
        m_s.memories = std::move(list->memories);
        // A limit below 1 is ignored and the earlier one stays, since a limit of 0 would make
        // isMemoryFull() true even for an empty list.
        if (list->limit >= 1)
            m_s.memoryLimit = list->limit;
        // The switch's own save decides while it runs or once it ran after this load began.
        if (switches == m_switchGeneration && !m_s.isSavingMemoryEnabled)
            m_s.memoryEnabled = list->memoryEnabled;
    } else {
        m_s.memoryErrorMessage = QStringLiteral("Couldn't load your memories.");
    }
    m_s.isLoadingMemories = false;
    Q_EMIT changed();
}

void MemorySettings::setMemoryEnabled(bool enabled) {
    // Ignored while a save runs, so two saves cannot finish out of order and `previous` is not a
    // value still waiting for its reply.
    if (m_s.isSavingMemoryEnabled || enabled == m_s.memoryEnabled)
        return;
    const bool previous = m_s.memoryEnabled;
    ++m_switchGeneration;
    m_s.memoryEnabled = enabled;
    m_s.isSavingMemoryEnabled = true;
    clearMessages();
    Q_EMIT changed();
    launch(saveMemoryEnabled(enabled, previous));
}

QCoro::Task<> MemorySettings::saveMemoryEnabled(bool wanted, bool previous) {
    QPointer<MemorySettings> self(this);
    ChatPreferencesUpdate update;
    update.memoryEnabled = wanted;
    // The outer optional is empty when the call failed; the inner one is empty when it worked but
    // brought no preferences back.
    const std::optional<std::optional<ChatPreferences>> reply =
        co_await settingsreply::orNone(m_calls.putPreferences(update));
    if (!self)
        co_return;
    m_s.isSavingMemoryEnabled = false;
    if (!reply) {
        m_s.memoryEnabled = previous;
        m_s.memoryErrorMessage = QStringLiteral("Couldn't change that setting. Please try again.");
    } else {
        // A reply that does not say keeps what was asked for.
        m_s.memoryEnabled = (*reply && (*reply)->memoryEnabled) ? *(*reply)->memoryEnabled : wanted;
        m_s.memoryNoticeMessage =
            m_s.memoryEnabled ? QStringLiteral("Memory on. Saved memories will be included in new messages.")
                              : QStringLiteral("Memory off. Your memories are kept but will not be sent.");
    }
    Q_EMIT changed();
}

void MemorySettings::setNewMemory(const QString& value) {
    m_s.newMemory = value;
    Q_EMIT changed();
}

void MemorySettings::saveMemory() {
    // Trimmed first, so a text of spaces alone is not sent. With the limit at 25, the 25th memory
    // can be added and the 26th cannot.
    const QString content = text::trimmed(m_s.newMemory);
    if (content.isEmpty() || m_s.isSavingMemory || m_s.isMemoryFull())
        return;
    launch(runSaveMemory(content));
}

QCoro::Task<> MemorySettings::runSaveMemory(QString content) {
    QPointer<MemorySettings> self(this);
    m_s.isSavingMemory = true;
    clearMessages();
    Q_EMIT changed();
    std::optional<MemoryWrite> written;
    std::optional<QString> failure;
    try {
        // Caught here rather than through orNone, because the text of a MemoryError is shown to
        // the user.
        MemoryWrite answer = co_await m_calls.add(content);
        written = std::move(answer);
    } catch (const MemoryError& error) {
        failure = QStringLiteral("Memory is full — ") + error.message();
    } catch (const std::exception&) {
        failure = QStringLiteral("Couldn't save that. Please try again.");
    }
    if (!self)
        co_return;
    m_s.isSavingMemory = false;
    if (written) {
        m_s.newMemory.clear();
        if (written->memory && written->created) {
            m_s.memories.push_back(*written->memory);
            m_s.memoryNoticeMessage = QStringLiteral("Saved. The AI will know this in new chats.");
        } else if (written->memory) {
            // The service returned a memory it did not create, so the list is left alone to avoid
            // a duplicate.
            m_s.memoryNoticeMessage =
                QStringLiteral("Already remembered — you had saved something that says this.");
        }
    } else {
        m_s.memoryErrorMessage = failure;
    }
    Q_EMIT changed();
}

void MemorySettings::forgetMemory(const Memory& memory) {
    const auto at = std::find_if(m_s.memories.begin(), m_s.memories.end(),
                                 [&](const Memory& m) { return m.id == memory.id; });
    if (at == m_s.memories.end())
        return;
    // Taken before the erase, which invalidates `at`; restore() needs both values to find the old
    // place.
    const qsizetype index = at - m_s.memories.begin();
    std::optional<qint64> nextId;
    if (at + 1 != m_s.memories.end())
        nextId = (at + 1)->id;
    const Memory removed = *at;
    std::erase_if(m_s.memories, [&](const Memory& m) { return m.id == memory.id; });
    clearMessages();
    Q_EMIT changed();
    launch(runForgetMemory(removed, index, nextId));
}

void MemorySettings::restore(std::vector<Memory>& list, const Memory& memory, qsizetype index,
                             std::optional<qint64> nextId) {
    // Already back, for instance through a load during the wait; a second insert would duplicate
    // it.
    if (std::any_of(list.begin(), list.end(), [&](const Memory& m) { return m.id == memory.id; }))
        return;
    // From ids 1, 2, 3, forgetting 2 gives index 1 and nextId 3, so 2 goes back before 3. If 3 has
    // gone too, the list holds just 1, and 2 goes in at min(1, 1), after it. Without a nextId the
    // memory was last and goes to the end.
    auto place =
        nextId ? std::find_if(list.begin(), list.end(), [&](const Memory& m) { return m.id == *nextId; })
               : list.end();
    if (nextId && place == list.end())
        place = list.begin() + std::min<qsizetype>(index, qsizetype(list.size()));
    list.insert(place, memory);
}

QCoro::Task<> MemorySettings::runForgetMemory(Memory memory, qsizetype index, std::optional<qint64> nextId) {
    QPointer<MemorySettings> self(this);
    const bool failed = !(co_await settingsreply::succeeded(m_calls.remove(memory.id)));
    if (!self || !failed)
        co_return;
    // Only this memory comes back, before the one that followed it; other changes since then stay.
    restore(m_s.memories, memory, index, nextId);
    m_s.memoryErrorMessage = QStringLiteral("Couldn't forget that. Please try again.");
    Q_EMIT changed();
}

QString MemorySettings::forgetAllMessage() const {
    const auto count = qsizetype(m_s.memories.size());
    return QStringLiteral(
               "This deletes all %1 saved %2 and cannot be undone. If you only want the AI to stop "
               "using them, turn off \"Use memory in chats\" instead.")
        .arg(count)
        .arg(count == 1 ? QStringLiteral("memory") : QStringLiteral("memories"));
}

void MemorySettings::confirmForgetAllMemories() {
    SettingsQuestion question{QStringLiteral("forgetAllMemoriesAlert"), QStringLiteral("Forget everything?"),
                              forgetAllMessage(), QStringLiteral("Forget everything")};
    question.onConfirm = whileAlive(this, &MemorySettings::forgetAllMemories);
    ask(std::move(question));
}

// Deletes without asking; confirmForgetAllMemories() is the way that asks first.
void MemorySettings::forgetAllMemories() {
    launch(runForgetAllMemories());
}

QCoro::Task<> MemorySettings::runForgetAllMemories() {
    QPointer<MemorySettings> self(this);
    clearMessages();
    Q_EMIT changed();
    const std::optional<qint64> deleted = co_await settingsreply::orNone(m_calls.clear());
    if (!self)
        co_return;
    // The list is emptied only after the service confirms. The notice uses the service's count,
    // which may differ from the number shown.
    if (deleted) {
        m_s.memories.clear();
        m_s.memoryNoticeMessage = *deleted == 1 ? QStringLiteral("1 memory deleted.")
                                                : QStringLiteral("%1 memories deleted.").arg(*deleted);
    } else {
        m_s.memoryErrorMessage = QStringLiteral("Couldn't clear your memories. Please try again.");
    }
    Q_EMIT changed();
}

} // namespace quorlai
