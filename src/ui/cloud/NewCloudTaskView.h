#pragma once

#include "cloud/CloudNavigation.h"
#include "cloud/CloudRun.h"
#include "ui/cloud/CloudScreenContext.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <optional>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

namespace quorlai {

class AppState;
struct AppUser;
class CloudLabel;
class Spinner;
class StyledButton;

inline constexpr qint64 cloudBudgetMin = 1;
inline constexpr qint64 cloudBudgetMax = 100000;
inline constexpr qsizetype cloudPromptLimit = 20000;

// The budget in credits for a typed text, or none when it is not a whole number from 1 to 100000.
std::optional<qint64> validateCloudBudget(const QString& text);
// The budget a new task starts with: 300 credits, or the user's balance when that is less.
qint64 defaultCloudBudget(const std::optional<AppUser>& user);
// None for a valid budget, else the message shown under the field.
std::optional<QString> cloudBudgetMessage(const QString& text);

// The sheet that starts a cloud run: repository and base branch, prompt, model, permissions, budget and
// pull request. A start that succeeds hands the run to the watcher and opens it.
class NewCloudTaskView : public QDialog {
    Q_OBJECT

public:
    NewCloudTaskView(CloudTaskPrefill prefill, AppState& appState, CloudScreenContext context,
                     QWidget* parent = nullptr);

    const CloudTaskPrefill& prefill() const { return m_prefill; }
    const std::vector<GitHubRepo>& repos() const { return m_repos; }
    std::optional<QString> repoName() const;
    void setRepoName(const std::optional<QString>& name);
    QString baseBranch() const;
    QString prompt() const;
    const std::optional<QString>& model() const { return m_model; }
    bool isLoadingRepos() const { return m_isLoadingRepos; }
    bool isCreating() const { return m_isCreating; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    const std::optional<QString>& unconnectedRepo() const { return m_unconnectedRepo; }
    std::optional<GitHubRepo> selectedRepo() const;
    bool canStart() const;

    QCoro::Task<> loadRepos();
    // The start button's action; not tied to the sheet.
    void start();

Q_SIGNALS:
    void stateChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fillModels();
    void applyDefaultModel();
    void repoNameChanged();
    void updateView();
    void rebuildRepositorySection();
    QCoro::Task<> create();

    CloudTaskPrefill m_prefill;
    AppState& m_appState;
    CloudScreenContext m_context;
    std::vector<GitHubRepo> m_repos;
    std::optional<QString> m_model;
    bool m_isLoadingRepos = true;
    bool m_loadFailed = false;
    bool m_isCreating = false;
    bool m_updatingPicker = false;
    bool m_appeared = false;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_unconnectedRepo;
    quint64 m_generation = 0;

    QVBoxLayout* m_bannerBox;
    QVBoxLayout* m_repoBox;
    QComboBox* m_repoPicker = nullptr;
    QLineEdit* m_baseBranch;
    QPlainTextEdit* m_prompt;
    CloudLabel* m_promptWarning;
    QComboBox* m_modelPicker;
    QButtonGroup* m_permission;
    CloudLabel* m_permissionText;
    QLineEdit* m_budget;
    CloudLabel* m_budgetMessage;
    QCheckBox* m_openPullRequest;
    StyledButton* m_start;
    Spinner* m_startSpinner;
};

} // namespace quorlai
