#pragma once

#include "cloud/CloudNavigation.h"
#include "cloud/SyncedTranscript.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <optional>
#include <vector>

class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace quorlai {

class SyncedSessionService;

// One coding conversation of the account, read-only: its stored messages turned into transcript
// entries. Follows the synced session the navigation state names; its only control closes it.
// Only the newest load is applied, and switching to another session clears the entries at once.
class SyncedTranscriptView : public QWidget {
    Q_OBJECT

public:
    SyncedTranscriptView(SyncedSessionRef session, SyncedSessionService& service, CloudNavigation& navigation,
                         QWidget* parent = nullptr);

    const SyncedSessionRef& session() const { return m_session; }
    // Another id loads that session; the same id only takes the new title.
    void setSession(const SyncedSessionRef& session);
    QCoro::Task<> load();
    // The close button: the code area returns to its usual content.
    void closeTranscript();

    const std::vector<TranscriptEntry>& entries() const { return m_entries; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    // What fills the content: "loading", "empty" or "entries".
    QString contentKind() const;
    // The empty state's subtitle: the error's text, else "This session has no messages.".
    QString emptySubtitle() const;

    // Takes the theme's current colours.
    void applyPalette();

Q_SIGNALS:
    void stateChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildContent();
    void applyHeader();

    SyncedSessionRef m_session;
    SyncedSessionService& m_service;
    CloudNavigation& m_navigation;
    std::vector<TranscriptEntry> m_entries;
    bool m_isLoading = true;
    std::optional<QString> m_errorMessage;
    quint64 m_generation = 0;
    std::optional<QString> m_loadedId;

    QWidget* m_header = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QWidget* m_divider = nullptr;
    QStackedWidget* m_content = nullptr;
};

} // namespace quorlai
