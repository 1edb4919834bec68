/*
 * Builds the page that offers project folders to open. The constructor lays out the fixed part
 * once, and rebuild() refills m_variable below it with the restore failure, the button and the
 * recent folders whenever the service signals a change. The button leads to chooseFolders() and a
 * recent row to openRecent(); both hand the work to the WorkspaceService and report what was
 * opened through the track callback.
 */
#include "ui/agent/WorkspacePickerView.h"
#include "ui/kit/Alert.h"

#include "agent/workspace/WorkspaceService.h"
#include "app/AnalyticsService.h"
#include "base/Launch.h"
#include "ui/agent/AgentViewKit.h"
#include "ui/kit/StyledButton.h"
#include "ui/kit/SymbolView.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace quorlai {
namespace {

// One recent folder: its symbol, name and full path (shortened at its head), as one plain button.
class RecentRow : public HoverButton {
public:
    RecentRow(const RecentWorkspace& recent, QWidget* parent) : HoverButton(parent) {
        const ThemePalette& palette = ThemePalette::current();
        setObjectName(QStringLiteral("pickerRecentRow"));
        // The full path stays readable as a dynamic property even where the label shows it
        // shortened.
        setProperty("path", recent.path);
        setCursor(Qt::PointingHandCursor);
        // The last part of the path: "/work/site" gives "site". A path ending in "/" would give an
        // empty name.
        setAccessibleName(QFileInfo(recent.path).fileName());
        setToolTip(plainToolTip(recent.path));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(4, 2, 4, 2);
        row->setSpacing(4);
        row->addWidget(
            new SymbolView(QStringLiteral("clock.arrow.circlepath"), 12, palette.textSecondary, this));
        // Painted in its own colour like the path beside it (a label in the button came out too dark in
        // the dark appearance); the name keeps its width and the path gives way.
        auto* name = new ElidedLabel(QFileInfo(recent.path).fileName(), Qt::ElideRight,
                                     interFont(AppFonts::Weight::regular, 13), palette.textPrimary, this);
        name->setObjectName(QStringLiteral("pickerRecentName"));
        name->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        row->addWidget(name);
        auto* path = new ElidedLabel(recent.path, Qt::ElideLeft, interFont(AppFonts::Weight::regular, 11),
                                     palette.textTertiary, this);
        path->setObjectName(QStringLiteral("pickerRecentPath"));
        // Ignored drops the label's size hint, so a long path cannot widen the row; the stretch of
        // 1 below gives it the width left over.
        path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        row->addWidget(path, 1);
    }
};

} // namespace

// The service is kept by reference, so it must outlive the view. The callback is kept by value and
// is called without a null check, so it must not be empty.
WorkspacePickerView::WorkspacePickerView(WorkspaceService& workspace, Track track, QWidget* parent)
    : QWidget(parent), m_workspace(workspace), m_track(std::move(track)) {
    setObjectName(QStringLiteral("workspacePicker"));
    const ThemePalette& palette = ThemePalette::current();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    // This stretch and its equal after the column share the spare height, which keeps the content
    // centred vertically.
    outer->addStretch(1);
    auto* column = new QVBoxLayout;
    column->setSpacing(16);
    column->addWidget(new SymbolView(QStringLiteral("folder.badge.plus"), 44, palette.accent, this), 0,
                      Qt::AlignHCenter);
    auto* title = plainLabel(QStringLiteral("Open a project folder"),
                             headingFont(AppFonts::Weight::semibold, 22), palette.textPrimary, this);
    title->setObjectName(QStringLiteral("pickerTitle"));
    column->addWidget(title, 0, Qt::AlignHCenter);
    auto* explanation =
        plainLabel(QStringLiteral("The agent can only read and change files inside the folders you "
                                  "choose. Pick more than one to run work in several projects at once."),
                   interFont(AppFonts::Weight::regular, 15), palette.textSecondary, this);
    explanation->setWordWrap(true);
    explanation->setAlignment(Qt::AlignCenter);
    // The same 420 is used for the height below: the two must change together, or the wrapped
    // lines would no longer fit the fixed height.
    explanation->setFixedWidth(420);
    // Centred in the column the label gets its size hint, so it is given the height its lines need.
    explanation->setFixedHeight(explanation->heightForWidth(420));
    column->addWidget(explanation, 0, Qt::AlignHCenter);

    // The failure text, the button and the recents; rebuilt when the service's lists change.
    m_variable = new QWidget(this);
    m_variableLayout = new QVBoxLayout(m_variable);
    m_variableLayout->setContentsMargins(0, 0, 0, 0);
    m_variableLayout->setSpacing(16);
    column->addWidget(m_variable, 0, Qt::AlignHCenter);
    outer->addLayout(column);
    outer->addStretch(1);

    // With this view as the receiver, Qt drops both connections when the view is destroyed, so the
    // service cannot call rebuild() on a dead picker.
    connect(&m_workspace, &WorkspaceService::restoreFailureChanged, this, &WorkspacePickerView::rebuild);
    connect(&m_workspace, &WorkspaceService::recentsChanged, this, &WorkspacePickerView::rebuild);
    // The signals only tell of later changes, so the first fill is made here, after
    // m_variableLayout exists.
    rebuild();
}

// Starts from an empty layout each time, so the order of the additions is the order on screen:
// failure, button, recents. Pointers to widgets made here should not be kept across calls.
void WorkspacePickerView::rebuild() {
    clearLayout(m_variableLayout);
    const ThemePalette& palette = ThemePalette::current();
    // An empty text means there is no failure to show, and the button then comes first.
    if (!m_workspace.restoreFailure().isEmpty()) {
        auto* failure = plainLabel(m_workspace.restoreFailure(), interFont(AppFonts::Weight::regular, 12),
                                   palette.warning, m_variable);
        failure->setObjectName(QStringLiteral("pickerRestoreFailure"));
        failure->setWordWrap(true);
        failure->setAlignment(Qt::AlignCenter);
        m_variableLayout->addWidget(failure, 0, Qt::AlignHCenter);
    }
    auto* choose =
        new StyledButton(QStringLiteral("Choose Folders…"), StyledButton::Style::primary, m_variable);
    choose->setObjectName(QStringLiteral("pickerChooseFolders"));
    connect(choose, &QAbstractButton::clicked, this, &WorkspacePickerView::chooseFolders);
    m_variableLayout->addWidget(choose, 0, Qt::AlignHCenter);

    // Without recents the header is left out too. Anything to be shown regardless of recents has
    // to be added before this return.
    if (m_workspace.recents().isEmpty())
        return;
    auto* recents = new QWidget(m_variable);
    recents->setObjectName(QStringLiteral("pickerRecents"));
    // Together with the minimum below, this keeps the list between 360 and 480 pixels wide however
    // long the paths are.
    recents->setMaximumWidth(480);
    recents->setMinimumWidth(360);
    auto* list = new QVBoxLayout(recents);
    list->setContentsMargins(0, 12, 0, 0);
    list->setSpacing(4);
    auto* header = plainLabel(QStringLiteral("RECENT"), interFont(AppFonts::Weight::semibold, 11),
                              palette.textTertiary, recents);
    header->setObjectName(QStringLiteral("pickerRecentHeader"));
    list->addWidget(header);
    for (const RecentWorkspace& recent : m_workspace.recents()) {
        auto* row = new RecentRow(recent, recents);
        // The entry is captured by value: the loop's reference points into the service's list,
        // which may have changed by the time of the click.
        connect(row, &QAbstractButton::clicked, this, [this, recent] { openRecent(recent); });
        list->addWidget(row);
    }
    m_variableLayout->addWidget(recents);
}

// The lambda captures nothing and takes the service and callback as parameters. A coroutine copies
// its parameters into its frame, while captures would stay in the temporary lambda, which is gone
// after this statement although the task may still be waiting.
void WorkspacePickerView::chooseFolders() {
    // The service outlives the picker (which goes as soon as a folder opens), so the task holds it.
    launch([](WorkspaceService* workspace, Track track) -> QCoro::Task<> {
        // The picker may be destroyed during this wait, so nothing after it may use `this`. An
        // empty list sends no event; three opened folders send one event with a count of 3.
        const QList<WorkspaceScope> opened = co_await workspace->chooseFolders();
        if (!opened.isEmpty())
            track(AnalyticsEvent::workspaceOpened(int(opened.size()), QStringLiteral("picker")));
    }(&m_workspace, m_track));
}

// Needs no dialog, as the path is already known. A row stands for one folder, so the count is 1,
// and "recent" tells this route from the chooser's "picker".
void WorkspacePickerView::openRecent(const RecentWorkspace& recent) {
    m_workspace.addProject(recent.path);
    m_track(AnalyticsEvent::workspaceOpened(1, QStringLiteral("recent")));
}

} // namespace quorlai
