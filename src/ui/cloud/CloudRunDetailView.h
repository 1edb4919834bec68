#pragma once

#include "ui/cloud/CloudScreenContext.h"

#include <QCoro/QCoroTask>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>
#include <deque>
#include <optional>
#include <tuple>
#include <vector>

class QAbstractButton;
class QLabel;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace quorlai {

class AppState;
class CloudBanner;
class CloudRunViewModel;
class CloudTimelineRow;
class StyledButton;

// The follow-up field: grows from one to four lines; Return submits, Shift+Return breaks the line.
class CloudComposerField : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit CloudComposerField(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void submitted();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void fitHeight();
};

// One cloud run: its header, plan, waiting approval, usage, actions, live timeline and a follow-up
// composer. It follows the run only while it is on screen.
class CloudRunDetailView : public QWidget {
    Q_OBJECT

public:
    CloudRunDetailView(QString runId, AppState& appState, CloudScreenContext context, QWidget* parent = nullptr);
    ~CloudRunDetailView() override;

    CloudRunViewModel& model() const { return *m_model; }
    QString title() const;
    QString followUp() const;
    void setFollowUp(const QString& text);
    // Sends the composer's text when the Send button could; never twice at once.
    void send();
    bool canSend() const;

Q_SIGNALS:
    void titleChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // One card's place among the sections; rebuilt only when what it shows changed.
    struct Slot {
        QWidget* box = nullptr;
        QVBoxLayout* layout = nullptr;
        void set(QWidget* card);
    };

    void updateSections();
    void updateTimelineState();
    void appendRows(qsizetype first, qsizetype count);
    // Whatever changed since the last frame is shown at the next one, however many batches came meanwhile.
    void scheduleFrame();
    void showFrame();
    void syncRows();
    void addRow(qsizetype index);
    void clearRows();
    // Builds the chunk of entries before the oldest one built, keeping what is on screen in place.
    void showEarlier();
    bool nearOldestBuilt(int position) const;
    void updateRow(qsizetype index);
    void updateComposer();
    Slot addSlot(QWidget* parent);
    QWidget* buildHeader();
    QWidget* buildError();
    QWidget* buildPlan();
    QWidget* buildApproval();
    QWidget* buildUsage();
    QWidget* buildActions();
    QCoro::Task<> sendTask(QString text);
    QCoro::Task<> openPullRequestTask();

    AppState& m_appState;
    CloudScreenContext m_context;
    CloudRunViewModel* m_model;
    QScrollArea* m_scroll;
    Slot m_header, m_error, m_plan, m_approval, m_usage, m_actions;
    static constexpr qsizetype rowsPerBlock = 40;
    // Entries are built a few blocks at a time: the newest ones, and older ones as the user asks.
    static constexpr qsizetype blocksPerChunk = 4;

    QVBoxLayout* m_timeline;  // blocks of rows, one row per built item, in the timeline's order
    std::deque<QWidget*> m_blocks;
    QLabel* m_emptyTimeline;
    StyledButton* m_earlier;
    // Fires when a finished run's replay has been quiet a moment, so it is built once rather than by batch.
    QTimer* m_replayBuild;
    // At most one build and one layout pass per frame while events stream in.
    QTimer* m_frame;
    static constexpr int frameInterval = 16;
    QWidget* m_following;
    QLabel* m_followingText;
    CloudComposerField* m_composer;
    StyledButton* m_send;
    // Row i shows item m_firstBuilt + i: items are only ever appended or changed in place. Only the items
    // from m_firstBuilt (a block's first) on have rows; the others live in the model alone.
    std::deque<CloudTimelineRow*> m_rows;
    qsizetype m_firstBuilt = 0;
    // Items changed in place since the last frame, and whether the cards' part of the run moved.
    std::vector<qsizetype> m_changedItems;
    bool m_sectionsDirty = false;
    bool m_earlierPosted = false;
    // After older rows went in above, the distance from the bottom kept as they are laid out.
    std::optional<int> m_keepFromBottom;
    bool m_followEnd = false;
    bool m_sending = false;
    bool m_visible = false;
    bool m_hiding = false;

    // What each card shows now, to tell whether it must be built again.
    std::optional<std::tuple<RunStatus, std::optional<CloudRun>>> m_shownHeader;
    std::optional<std::tuple<std::optional<QString>, bool>> m_shownError;
    std::optional<std::vector<PlanTask>> m_shownPlan;
    std::optional<std::tuple<std::optional<PendingApproval>, bool, bool>> m_shownApproval;
    std::optional<std::tuple<std::optional<RunUsage>, double>> m_shownUsage;
    std::optional<std::tuple<PullRequestAction, bool, RunStatus, bool>> m_shownActions;
};

} // namespace quorlai
