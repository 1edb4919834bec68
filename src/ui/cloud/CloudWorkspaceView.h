#pragma once

#include "cloud/CloudNavigation.h"
#include "ui/cloud/CloudScreenContext.h"
#include "ui/cloud/NewCloudTaskView.h"

#include <QPointer>
#include <QWidget>
#include <vector>

class QLabel;
class QStackedWidget;
class QToolButton;

namespace quorlai {

class AppState;
class CloudRunsView;

// The cloud area: the runs list at the root, run and diff screens pushed by the navigation's path, and
// the new-task form as a sheet while the navigation holds a prefill.
class CloudWorkspaceView : public QWidget {
    Q_OBJECT

public:
    CloudWorkspaceView(AppState& appState, CloudScreenContext context, QWidget* parent = nullptr);

    CloudRunsView& runsView() const { return *m_runs; }
    // The screen on top: the runs list or the last pushed screen.
    QWidget* currentScreen() const;
    NewCloudTaskView* newTaskSheet() const { return m_sheet; }
    QString title() const;

Q_SIGNALS:
    void screenChanged();

private:
    void syncPath();
    void syncSheet();
    void updateBar();
    QWidget* makeScreen(const CloudNavigation::Route& route);

    AppState& m_appState;
    CloudScreenContext m_context;
    QWidget* m_bar;
    QToolButton* m_back;
    QLabel* m_title;
    QStackedWidget* m_stack;
    CloudRunsView* m_runs;
    std::vector<std::pair<CloudNavigation::Route, QWidget*>> m_pushed;
    QPointer<NewCloudTaskView> m_sheet;
};

} // namespace quorlai
