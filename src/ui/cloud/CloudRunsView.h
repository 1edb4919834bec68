#pragma once

#include "cloud/CloudRun.h"
#include "ui/cloud/CloudScreenContext.h"

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QWidget>
#include <optional>
#include <vector>

class QScrollArea;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace quorlai {

class AppState;
class GitHubAccountsSection;
class Spinner;
class StyledButton;

// One run in the list: status, repository, pull request, prompt, branch, model and credits.
class CloudRunRow : public QAbstractButton {
    Q_OBJECT

public:
    CloudRunRow(const CloudRun& run, const AppState& appState, QWidget* parent = nullptr);
    const CloudRun& run() const { return m_run; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // "PR #12", "PR", or none without a pull request.
    static std::optional<QString> pullRequestLabel(const CloudRun& run);
    static QString creditsText(const CloudRun& run);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    CloudRun m_run;
    bool m_isHovering = false;
};

// The user's cloud tasks page by page, with the GitHub accounts card, refresh and a new task.
class CloudRunsView : public QWidget {
    Q_OBJECT

public:
    enum class Content { loading, failed, notConnected, list };

    CloudRunsView(AppState& appState, CloudScreenContext context, QWidget* parent = nullptr);

    const std::vector<CloudRun>& runs() const { return m_runs; }
    const std::optional<QString>& nextCursor() const { return m_nextCursor; }
    const std::optional<bool>& hasGitHub() const { return m_hasGitHub; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    Content content() const { return m_content; }
    GitHubAccountsSection& accounts() const { return *m_accounts; }

    QCoro::Task<> load();
    QCoro::Task<> loadMore();
    QCoro::Task<> connectGitHub();
    // The refresh button: the first page and the accounts card.
    void refresh();

Q_SIGNALS:
    void stateChanged();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // One load at the next turn of the event loop, however many reasons came up meanwhile.
    void scheduleLoad();
    void updateView();
    void rebuildList();

    AppState& m_appState;
    CloudScreenContext m_context;
    std::vector<CloudRun> m_runs;
    std::optional<QString> m_nextCursor;
    std::optional<bool> m_hasGitHub;
    bool m_isLoading = false;
    bool m_pageFailed = false;
    int m_loadsRunning = 0;
    std::optional<QString> m_errorMessage;
    Content m_content = Content::loading;
    quint64 m_generation = 0;
    bool m_shown = false;
    // The user went to another application since the window was last active.
    bool m_wasAway = false;
    QTimer* m_scheduledLoad;

    Spinner* m_spinner;
    StyledButton* m_newTask;
    QStackedWidget* m_stack;
    QWidget* m_loadingPage;
    QWidget* m_failedPage;
    QVBoxLayout* m_failedLayout;
    QWidget* m_connectPage;
    QVBoxLayout* m_connectLayout;
    QScrollArea* m_listPage;
    QVBoxLayout* m_listLayout;
    QVBoxLayout* m_bannerBox;
    QVBoxLayout* m_rowsBox;
    GitHubAccountsSection* m_accounts;
};

} // namespace quorlai
