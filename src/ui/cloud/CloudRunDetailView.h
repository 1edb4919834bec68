#pragma once

#include "ui/cloud/CloudScreenContext.h"

#include <QCoro/QCoroTask>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>
#include <map>

class QAbstractButton;
class QLabel;
class QScrollArea;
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
    void updateSections();
    void updateTimeline();
    void updateComposer();
    QWidget* buildHeader();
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
    QVBoxLayout* m_sections;  // header, error, plan, approval, usage, actions
    QVBoxLayout* m_timeline;  // one row per item
    QLabel* m_emptyTimeline;
    QWidget* m_following;
    QLabel* m_followingText;
    CloudComposerField* m_composer;
    StyledButton* m_send;
    std::map<QString, CloudTimelineRow*> m_rows;
    std::size_t m_shownItems = 0;
    bool m_sending = false;
    bool m_visible = false;
};

} // namespace quorlai
