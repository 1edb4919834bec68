/*
 * Runs the settings dialog: a sidebar of page rows beside a scroll area that holds the selected
 * page. The pages come in with the services, and m_selectedTab decides what both sides show. A
 * change of tab asks the page on show first, then drops its load, stores the new id, redraws both
 * sides and starts the new load. Sidebar rows and pages are built afresh instead of updated, also
 * when the palette changes. Closing by the button or Escape asks the page in the same way, and
 * questions from the settings objects open as window-modal alerts, one at a time.
 */
#include "ui/settings/SettingsView.h"

#include "api/APIClient.h"
#include "app/AnalyticsService.h"
#include "app/AppLock.h"
#include "app/AppState.h"
#include "app/SettingsNavigation.h"
#include "start/ThemeManager.h"
#include "start/UserDefaults.h"
#include "ui/kit/Alert.h"
#include "ui/kit/FormControls.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/LayoutClearing.h"
#include "ui/kit/ShellStyle.h"
#include "ui/kit/SlimScrollBar.h"
#include "ui/kit/SymbolView.h"
#include "ui/settings/SettingsWidgets.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

namespace quorlai {

namespace {

// The listed pages in list order: the group without a heading first, then the others in the order of
// their first page; within a group by their place.
std::vector<const SettingsPage*> listedPages(const std::vector<SettingsPage>& pages) {
    // The result points into the given vector, so that vector must stay alive and unchanged for as
    // long as the list is used.
    std::vector<const SettingsPage*> listed;
    for (const SettingsPage& page : pages) {
        // An entry that names a page in sectionOf gets no row of its own; makeSections() builds it
        // for that page.
        if (page.sectionOf.isEmpty())
            listed.push_back(&page);
    }
    std::stable_sort(listed.begin(), listed.end(),
                     [](const SettingsPage* a, const SettingsPage* b) { return a->order < b->order; });
    // The empty name goes in first so that ungrouped pages lead whatever their order. Orders 10 in
    // "A", 20 ungrouped, 30 in "B" and 40 in "A" give the groups "", "A", "B" and so the list 20,
    // 10, 40, 30.
    QStringList groups{QString()};
    for (const SettingsPage* page : listed) {
        if (!groups.contains(page->group))
            groups << page->group;
    }
    // Has to be a stable sort: it compares groups only, and the order within a group is what the
    // first sort left.
    std::stable_sort(listed.begin(), listed.end(), [&groups](const SettingsPage* a, const SettingsPage* b) {
        return groups.indexOf(a->group) < groups.indexOf(b->group);
    });
    return listed;
}

} // namespace

// MARK: - Window

SettingsView::SettingsView(AppState& state, ThemeManager& theme, SettingsServices services, QWidget* parent)
    : QDialog(parent), m_state(state), m_theme(theme), m_services(std::move(services)),
      m_navigation(m_services.navigation), m_personalizationService(m_services.personalization),
      m_memoryService(m_services.memories), m_user(m_services.user), m_general(m_services.appLock),
      m_personalization(PersonalizationSettings::Calls::of(m_personalizationService)),
      m_memory(MemorySettings::Calls::of(m_memoryService, m_personalizationService)),
      m_notifications(NotificationSettings::Calls::of(m_user)),
      m_dataPrivacy(state, m_services.analytics, m_services.runningAgentRuns),
      m_listed(listedPages(m_services.pages)) {
    // Without any listed page, page() finds nothing later on and the detail side stays empty.
    if (!m_listed.empty())
        m_selectedTab = m_listed.front()->id;
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(QStringLiteral("Settings"));
    setMinimumSize(smallestSize);
    const QSize stored = UserDefaults::value(sizeKey);
    // expandedTo() takes the larger value of each side, so a stored size that is too narrow but
    // tall enough is only widened.
    resize(stored.isValid() ? stored.expandedTo(smallestSize) : defaultSize);
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(settingsui::divider(0.5, this));
    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    body->addWidget(buildSidebar());
    auto* edge = new Divider(this, Qt::Vertical);
    body->addWidget(edge);
    m_detail = new QScrollArea(this);
    m_detail->setObjectName(QStringLiteral("settingsDetail"));
    m_detail->setWidgetResizable(true);
    m_detail->setFrameShape(QFrame::NoFrame);
    m_detail->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body->addWidget(m_detail, 1);
    column->addLayout(body, 1);

    // Comes after the header and m_detail are built, because it recolours both.
    applyPalette();
    // Rows and pages take their colours while they are built, so a new palette means building them
    // again; whatever only the old page's widgets held is gone afterwards.
    connect(&m_theme, &ThemeManager::paletteChanged, this, [this] {
        applyPalette();
        refreshSidebar();
        showTab();
    });
    connect(&m_navigation, &SettingsNavigation::requestedTabChanged, this, &SettingsView::applyRequestedTab);
    const AskUser askHere = [this](SettingsQuestion question) { ask(std::move(question)); };
    m_personalization.setAsk(askHere);
    m_memory.setAsk(askHere);
    m_dataPrivacy.setAsk(askHere);
    // accept() does not go through closeEvent(), so the page on show is not asked before the
    // window goes.
    connect(&m_dataPrivacy, &DataPrivacySettings::finished, this, &QDialog::accept);

    // What showing the window does: the requested tab, the e-mail preference, the selected tab's data.
    m_building = true;
    // While m_building is set, selectTab() just records the id. The page is then built and loaded
    // once below, and selectedTabChanged is not emitted.
    applyRequestedTab();
    m_building = false;
    refreshSidebar();
    showTab();
    m_notifications.load();
    startLoad();
}

SettingsView::~SettingsView() = default;

// Saving on hide also covers accept(), which closeEvent() would miss.
void SettingsView::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    UserDefaults::setValue(sizeKey, size());
}

QWidget* SettingsView::buildHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(28, 24, 28, 20);
    auto* title = plainTextLabel(QStringLiteral("Settings"),
                                 AppFonts::font(AppFonts::Family::plusJakartaSans, AppFontWeights::bold, 24), header);
    // applyPalette() finds the title by this name.
    title->setObjectName(QStringLiteral("settingsTitle"));
    setTextColor(title, ThemeManager::currentPalette().textPrimary);
    row->addWidget(title);
    row->addStretch(1);
    auto* close = new CloseButton(header);
    close->setObjectName(QStringLiteral("settingsClose"));
    // Through the close event, which the page on show may refuse until the user answers.
    connect(close, &QAbstractButton::clicked, this, &QWidget::close);
    row->addWidget(close);
    return header;
}

QWidget* SettingsView::buildSidebar() {
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settingsSidebar"));
    scroll->setFixedWidth(220);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A short window scrolls the list rather than cutting its last tabs off.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    useSlimScrollBar(scroll->verticalScrollBar());
    // Not a stop of its own for Tab: the rows in it are, and it shows them as they take the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    m_sidebar = new QWidget(scroll);
    m_sidebar->setAutoFillBackground(false);
    m_sidebarRows = new QVBoxLayout(m_sidebar);
    m_sidebarRows->setContentsMargins(16, 16, 16, 16);
    m_sidebarRows->setSpacing(4);
    m_sidebarRows->setAlignment(Qt::AlignTop);
    scroll->setWidget(m_sidebar);
    scroll->viewport()->setAutoFillBackground(false);
    refreshSidebar();
    return scroll;
}

// Draws all rows again from m_listed and m_selectedTab, so it also serves to undo a click that was
// refused.
void SettingsView::refreshSidebar() {
    clearLayout(m_sidebarRows);
    const ThemePalette& palette = ThemeManager::currentPalette();
    // Starts out unset, which differs even from the empty group, so the first page always opens a
    // group. A heading appears where the group changes, which gives one for each group only
    // because listedPages() keeps a group's pages together.
    std::optional<QString> group;
    for (const SettingsPage* page : m_listed) {
        if (page->group != group) {
            group = page->group;
            if (!group->isEmpty()) {
                auto* heading = plainTextLabel(*group, interFont(AppFontWeights::semibold, 11), m_sidebar);
                heading->setObjectName(QStringLiteral("settingsGroupHeading"));
                heading->setContentsMargins(16, 16, 16, 4);
                setTextColor(heading, palette.textTertiary);
                heading->setAccessibleDescription(QStringLiteral("heading"));
                m_sidebarRows->addWidget(heading);
            }
        }
        const QString id = page->id;
        const bool selected = id == m_selectedTab;
        auto* row = new RowButton(m_sidebar);
        row->setObjectName(QStringLiteral("settingsTab:") + id);
        row->setAccessibleName(page->title);
        // A click flips the checked state before the handler below runs, so a click that does not
        // change the tab has to be set right afterwards.
        row->setCheckable(true);
        row->setChecked(selected);
        row->row()->setContentsMargins(16, 9, 16, 9);
        row->row()->setSpacing(12);
        auto* icon = new SymbolView(page->icon, 12, selected ? palette.accent : palette.textSecondary, row);
        icon->setFixedWidth(18);
        row->add(icon);
        auto* label = plainTextLabel(page->title, interFont(AppFontWeights::regular, 12), row);
        setTextColor(label, selected ? palette.textPrimary : palette.textSecondary);
        row->add(label, 1);
        row->setCornerRadius(8);
        if (selected)
            row->setFill(withOpacity(palette.accent, 0.12));
        else
            row->setHoverColor(withOpacity(palette.textPrimary, 0.05));
        connect(row, &QAbstractButton::clicked, this, [this, id, row] {
            if (id == m_selectedTab)
                row->setChecked(true); // a click on the open tab must not leave it unchecked
            else
                selectTab(id);
        });
        m_sidebarRows->addWidget(row);
    }
}

// Colours the window, its title and the background behind the page; rows and page content are left
// to refreshSidebar() and showTab().
void SettingsView::applyPalette() {
    const ThemePalette& palette = ThemeManager::currentPalette();
    QPalette p = this->palette();
    p.setColor(QPalette::Window, palette.backgroundPrimary);
    p.setColor(QPalette::Base, palette.backgroundPrimary);
    p.setColor(QPalette::WindowText, palette.textPrimary);
    p.setColor(QPalette::Text, palette.textPrimary);
    p.setColor(QPalette::ButtonText, palette.textPrimary);
    setPalette(p);
    if (auto* title = findChild<QLabel*>(QStringLiteral("settingsTitle")))
        setTextColor(title, palette.textPrimary);
    m_detail->viewport()->setAutoFillBackground(true);
    QPalette detail = m_detail->viewport()->palette();
    detail.setColor(QPalette::Window, palette.backgroundPrimary);
    m_detail->viewport()->setPalette(detail);
}

QStringList SettingsView::tabs() const {
    QStringList ids;
    for (const SettingsPage* page : m_listed)
        ids << page->id;
    return ids;
}

// Searches the listed pages only, so the id of a section gives null, as an unknown id does. With
// duplicate ids the first in list order wins.
const SettingsPage* SettingsView::page(const QString& id) const {
    const auto it = std::find_if(m_listed.begin(), m_listed.end(),
                                 [&id](const SettingsPage* page) { return page->id == id; });
    return it != m_listed.end() ? *it : nullptr;
}

// Sections come in the order of the services' page list; their own order value is not consulted
// here. An entry without a create function, or one whose function returns null, is left out.
std::vector<QWidget*> SettingsView::makeSections(const QString& id) {
    std::vector<QWidget*> sections;
    for (const SettingsPage& section : m_services.pages) {
        if (section.sectionOf != id || !section.create)
            continue;
        if (QWidget* made = section.create(*this))
            sections.push_back(made);
    }
    return sections;
}

// The id is not checked here: rows pass ids from m_listed, and applyRequestedTab() looks its id up
// first. The page on show is asked before anything changes, so a refusal leaves its load and the
// selection as they were.
void SettingsView::selectTab(const QString& id) {
    if (id == m_selectedTab)
        return;
    if (!m_building && !mayLeave(SettingsPageWidget::Leaving::toAnotherPage)) {
        refreshSidebar(); // the clicked row goes back to unselected
        return;
    }
    // dropLoad() finds the form through m_selectedTab, so it must run before the new id is stored;
    // later it would drop the load of the page being opened.
    if (!m_building)
        dropLoad(); // leaving a page ends its load: a late reply is dropped
    m_selectedTab = id;
    if (m_building)
        return; // the constructor shows and loads it
    refreshSidebar();
    showTab();
    // Sent once the new page is in place, so a listener that looks at the window finds the new tab
    // there.
    Q_EMIT selectedTabChanged();
    startLoad();
}

// Asks the page on show whether it can be left. A page that is not a SettingsPageWidget, or no
// page at all, never holds the user back.
bool SettingsView::mayLeave(SettingsPageWidget::Leaving how) {
    auto* page = dynamic_cast<SettingsPageWidget*>(m_pageView.data());
    if (!page)
        return true;
    // Stays empty for a change of page, so the page gets nothing to call in that case.
    std::function<void()> leave;
    // A window close the user agreed to goes on; a page they left stays until they pick another again.
    if (how == SettingsPageWidget::Leaving::closingWindow)
        leave = [window = QPointer<SettingsView>(this)] {
            // The answer may come after the window is gone, hence the guarded pointer. close()
            // leads through closeEvent() to canLeave() again, so the page must agree by then or
            // the window stays open.
            if (window)
                window->close();
        };
    return page->canLeave(how, std::move(leave));
}

void SettingsView::closeEvent(QCloseEvent* event) {
    if (!mayLeave(SettingsPageWidget::Leaving::closingWindow)) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void SettingsView::keyPressEvent(QKeyEvent* event) {
    // Escape closes as the close button does, so the page on show is asked first.
    if (event->matches(QKeySequence::Cancel)) {
        // QDialog's own handling of Escape calls reject(), which would skip closeEvent() and with
        // it the question to the page.
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}

void SettingsView::applyRequestedTab() {
    const std::optional<QString> requested = m_navigation.requestedTab();
    if (!requested)
        return;
    // Cleared before the tab is selected, so each request is used once: one that names an unknown
    // page or that the current page refuses is not tried again. If clearing signals a change, the
    // nested call finds no request and returns.
    m_navigation.setRequestedTab(std::nullopt);
    if (page(*requested))
        selectTab(*requested);
}

void SettingsView::showTab() {
    // The same tab drawn again (a new theme) keeps its place.
    const bool sameTab =
        m_content && m_content->objectName() == QStringLiteral("settingsContent:") + m_selectedTab;
    // After a change of tab the old content still carries the old id in its name, so the new page
    // starts at the top.
    const int scrolled = sameTab ? m_detail->verticalScrollBar()->value() : 0;
    // takeWidget() hands the old page over to this method. Its deletion waits for the event loop,
    // so a handler in that page that led here can still finish.
    QWidget* old = m_detail->takeWidget();
    if (old) {
        old->hide();
        old->deleteLater();
    }
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("settingsPage"));
    page->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(0);
    m_content = buildTab(m_selectedTab);
    // A tab that scrolls itself (possibly inside a holder) fills the column rather than scrolling in a
    // short box inside it.
    bool scrollsItself = false;
    // Walks down as long as a level has exactly one child widget. A holder with a page whose
    // direct child is a scroll area is found on the second step; a level with two plain children
    // ends the search. Text edits and list views are scroll areas too and count when they sit
    // directly on such a level.
    for (QWidget* w = m_content; w && !scrollsItself;) {
        scrollsItself = w->findChild<QAbstractScrollArea*>(QString(), Qt::FindDirectChildrenOnly) != nullptr;
        const auto children = w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        w = children.size() == 1 ? children.front() : nullptr;
    }
    if (m_content) {
        m_content->setParent(page);
        // Content that scrolls itself takes all the height; other content keeps its own, and the
        // stretch below pushes it to the top.
        layout->addWidget(m_content, scrollsItself ? 1 : 0);
    }
    if (!scrollsItself)
        layout->addStretch(1);
    m_detail->setWidget(page);
    if (scrolled > 0) {
        // The scroll bar limits a value to its current range. The new page gets its size first,
        // since with a range still at 0 an old place of 300 would end up as 0.
        page->adjustSize();
        m_detail->verticalScrollBar()->setValue(scrolled);
    }
}

QWidget* SettingsView::buildTab(const QString& id) {
    // Cleared first, so that an unknown id leaves no page behind for mayLeave() to ask.
    m_pageView = nullptr;
    const SettingsPage* shown = page(id);
    if (!shown)
        return nullptr;
    // The holder carries the window's name for the page, and the page keeps its own.
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("settingsContent:") + id);
    QVBoxLayout* column = settingsui::stack(holder, 0);
    m_pageView = shown->create ? shown->create(*this) : nullptr;
    if (m_pageView)
        column->addWidget(m_pageView);
    return holder;
}

// Returns as soon as the box is open; the answer arrives later through the question's callbacks,
// either of which may be empty.
void SettingsView::ask(SettingsQuestion question) {
    QMessageBox* box = makeAlert(this, question.isQuestion ? QMessageBox::Question : QMessageBox::Warning,
                                 question.title, question.message);
    box->setObjectName(question.name);
    QPushButton* cancel = box->addButton(question.cancelTitle, QMessageBox::RejectRole);
    QPushButton* accept = box->addButton(question.confirmTitle, QMessageBox::DestructiveRole);
    // Return never confirms a deletion.
    cancel->setDefault(true);
    accept->setAutoDefault(false);
    // Escape now counts as a click on the cancel button and so runs onCancel.
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::buttonClicked, this,
            [this, box, accept, onConfirm = std::move(question.onConfirm),
             onCancel = std::move(question.onCancel)](QAbstractButton* button) {
                // Only the box that is currently open may answer; one that a later question has
                // replaced is ignored.
                if (box != m_alert.data())
                    return;
                if (button == accept) {
                    if (onConfirm)
                        onConfirm();
                } else if (onCancel) {
                    onCancel();
                }
            });
    openAlertBox(box);
}

void SettingsView::openAlertBox(QMessageBox* box) {
    // The previous box is closed while m_alert still points to it, and only then does the new one
    // take its place.
    if (m_alert)
        m_alert->reject();
    m_alert = box;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // Titles and messages may contain text that looks like markup; this shows it as typed.
    box->setTextFormat(Qt::PlainText);
    box->open();
}

// MARK: - Loads

void SettingsView::startLoad() {
    // The page's load function names the form to fill. A page without one, or one that returns
    // null, has nothing to load here.
    const SettingsPage* shown = page(m_selectedTab);
    if (SettingsForm* form = shown && shown->load ? shown->load(*this) : nullptr)
        form->load();
}

void SettingsView::dropLoad() {
    // Still the page being left, since selectTab() calls this before it changes m_selectedTab.
    const SettingsPage* shown = page(m_selectedTab);
    if (SettingsForm* form = shown && shown->load ? shown->load(*this) : nullptr)
        form->dropLoad();
}

} // namespace quorlai
