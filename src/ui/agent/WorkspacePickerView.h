#pragma once

#include "agent/workspace/RecentWorkspace.h"

#include <QWidget>
#include <functional>

class QVBoxLayout;

namespace quorlai {

class AnalyticsEvent;
class WorkspaceService;

// Fills the code area while no project folder is open: the explanation, the folder chooser, why a
// stored folder failed to reopen, and the recently opened folders.
class WorkspacePickerView : public QWidget {
    Q_OBJECT

public:
    using Track = std::function<void(const AnalyticsEvent&)>;
    // `track` reports the projects opened.
    WorkspacePickerView(WorkspaceService& workspace, Track track, QWidget* parent = nullptr);

    void chooseFolders();
    void openRecent(const RecentWorkspace& recent);

private:
    void rebuild();

    WorkspaceService& m_workspace;
    Track m_track;
    QWidget* m_variable = nullptr;
    QVBoxLayout* m_variableLayout = nullptr;
};

} // namespace quorlai
