/*
 * Builds several of the settings window's pages and lists the full set with their ids, titles and
 * order. Most content sits in a RebuildingSection, which throws its widgets away and calls a build
 * callback again when a connected signal fires. The callbacks read the current state each time,
 * and clicks call the controller or the app state, whose signals then bring the new state back to
 * the screen. The objects a callback captures by reference must therefore outlive the section.
 */
#include "ui/settings/SettingsTabViews.h"

#include "api/DeletionPreview.h"
#include "app/AccountSession.h"
#include "app/AnalyticsService.h"
#include "app/AppLock.h"
#include "app/AppState.h"
#include "app/ModelSelection.h"
#include "app/settings/DataPrivacySettings.h"
#include "app/settings/GeneralSettings.h"
#include "app/settings/NotificationSettings.h"
#include "chat/ModelCatalog.h"
#include "platform/UrlOpener.h"
#include "start/ThemeManager.h"
#include "ui/kit/Credits.h"
#include "ui/kit/FormControls.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/LayoutClearing.h"
#include "ui/kit/LoadingView.h"
#include "ui/kit/ShellStyle.h"
#include "ui/kit/SymbolView.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/SettingsWidgets.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace quorlai {

using namespace settingsui;

// MARK: - Rebuilding section

RebuildingSection::RebuildingSection(int spacing, Build build, QWidget* parent)
    : QWidget(parent), m_stack(stack(this, spacing)), m_build(std::move(build)) {
    // The callback runs before the constructor returns, so whatever it captures must be ready by
    // then. Signals connected afterwards only cause later rebuilds.
    rebuild();
}

// Clears the layout and runs the callback again. Since this replaces the widget that had keyboard
// focus, its object name is remembered and focus moves to the new widget of that name. A control
// without an object name loses focus on a rebuild, so names have to be set and stay the same from
// one build to the next.
void RebuildingSection::rebuild() {
    QString focused;
    if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
        focused = focus->objectName();
    clearLayout(m_stack);
    m_build(m_stack, this);
    if (!focused.isEmpty()) {
        const auto matches = findChildren<QWidget*>(focused);
        for (QWidget* candidate : matches) {
            // A name can match more than one child. Widgets that are hidden within the section are
            // passed over, and the first one that can be seen gets the focus.
            if (candidate->isVisibleTo(this)) {
                candidate->setFocus();
                break;
            }
        }
    }
}

namespace {

// A section that follows a page's controller.
template <typename Controller>
RebuildingSection* followingView(Controller& controller, int spacing, RebuildingSection::Build build,
                                 QWidget* parent) {
    // Controller can be any QObject type with a changed signal. The first build has already
    // happened when the connection is made, and the connection ends with whichever of the two
    // objects goes first.
    auto* section = new RebuildingSection(spacing, std::move(build), parent);
    QObject::connect(&controller, &Controller::changed, section, &RebuildingSection::rebuild);
    return section;
}

QWidget* smallLoading(const QString& message, QWidget* parent) {
    auto* loading = new LoadingView(message, LoadingView::LoadingSize::small, parent);
    loading->setObjectName(QStringLiteral("loadingView"));
    return loading;
}

// A rounded fill behind a row or a column.
class Card : public QWidget {
public:
    Card(QColor fill, qreal radius, std::optional<QColor> outline, QWidget* parent)
        : QWidget(parent), m_fill(fill), m_radius(radius), m_outline(outline) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A pen 1 wide is centred on its path, so half a pixel of inset keeps the outline inside
        // the widget. At 40 by 40 the path runs from 0.5 to 39.5 and the stroke covers 0 to 40.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(m_outline ? QPen(*m_outline, 1) : Qt::NoPen);
        p.setBrush(m_fill);
        // Qt limits the radius to half the side, so a large enough radius gives a circle. The 6 by
        // 6 dot on the billing page has a path 5 wide, and its radius of 3 is cut to 2.5.
        p.drawRoundedRect(r, m_radius, m_radius);
    }

private:
    QColor m_fill;
    qreal m_radius;
    std::optional<QColor> m_outline;
};

// Hands the label back so that it can be coloured inside the call that adds it to a layout.
QLabel* coloured(QLabel* label, const QColor& color) {
    setTextColor(label, color);
    return label;
}

} // namespace

// MARK: - General

QWidget* makeGeneralTab(AppState& state, GeneralSettings& general, const std::vector<QWidget*>& sections) {
    // The profile part is redrawn on changes, while the sections passed in are added once below it
    // and keep their widgets and any input through those redraws.
    auto* tab = new QWidget;
    QVBoxLayout* column = stack(tab, 20);
    column->addWidget(heading(QStringLiteral("Profile"), tab));
    auto* profile = followingView(
        general, 16,
        [&state, &general](QVBoxLayout* items, QWidget* owner) {
            const ThemePalette& palette = ThemeManager::currentPalette();
            // Holding a reference is fine for the length of one build. The click handlers must not
            // keep it, because the user can change between builds.
            const std::optional<AppUser>& user = state.account().currentUser();

            auto* plan = new QWidget(owner);
            QVBoxLayout* planStack = stack(plan, 6);
            planStack->addWidget(textLabel(QStringLiteral("Plan"), 12, true, plan));
            auto* box = new Card(withOpacity(palette.textPrimary, 0.05), 8,
                                 withOpacity(palette.textPrimary, 0.08), plan);
            auto* boxRow = new QHBoxLayout(box);
            boxRow->setContentsMargins(10, 10, 10, 10);
            // Two cases end in the same text: nobody is known yet, or the user has no plan label.
            auto* planText = textLabel(user ? user->planLabel().value_or(QStringLiteral("No Plan"))
                                            : QStringLiteral("No Plan"),
                                       13, false, box);
            planText->setObjectName(QStringLiteral("planText"));
            planText->setTextInteractionFlags(Qt::TextSelectableByMouse);
            boxRow->addWidget(planText, 1);
            planStack->addWidget(box);
            items->addWidget(plan);

            auto* lock = new QWidget(owner);
            QVBoxLayout* lockStack = stack(lock, 4);
            lockStack->setContentsMargins(0, 8, 0, 0);
            auto* toggle = new SwitchToggle(QStringLiteral("Require unlock to open"));
            toggle->setObjectName(QStringLiteral("appLockSwitch"));
            toggle->setChecked(general.isAppLockEnabled());
            // Locked while switching the lock off waits for confirmation, so a second click cannot
            // start another request.
            toggle->setEnabled(!general.state().isConfirmingAppLockOff);
            // clicked reports user action only, so the setChecked above does not call the setter.
            // With the controller as context, the connection ends with the controller or with this
            // switch, which each rebuild replaces.
            QObject::connect(toggle, &QAbstractButton::clicked, &general,
                             [&general](bool on) { general.setAppLockEnabled(on); });
            lockStack->addWidget(toggleRow(
                QStringLiteral("Require unlock to open"),
                QStringLiteral("Asks for your computer login password when QuorlAI opens, and after "
                               "five minutes in the background."),
                toggle, lock));
            if (const auto& error = general.state().appLockError) {
                auto* message = new FormErrorMessage(*error, lock);
                message->setObjectName(QStringLiteral("appLockError"));
                lockStack->addWidget(message);
            }
            items->addWidget(lock);

            // Without a known user nothing can be said about the address, so the notice needs both
            // a user and an unverified flag.
            if (user && !user->isEmailVerified) {
                auto* notice = new QWidget(owner);
                notice->setObjectName(QStringLiteral("unverifiedNotice"));
                auto* row = new QHBoxLayout(notice);
                row->setContentsMargins(0, 4, 0, 0);
                row->setSpacing(8);
                row->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 12,
                                              palette.warning, notice));
                row->addWidget(
                    textLabel(QStringLiteral("Your email address is not verified yet."), 12, true, notice),
                    1);
                items->addWidget(notice);
            }
        },
        tab);
    // The build reads from three sources: the controller's own state, the current user and the app
    // lock. followingView connects only the first, so the other two are connected here.
    QObject::connect(&state.account(), &AccountSession::currentUserChanged, profile,
                     &RebuildingSection::rebuild);
    QObject::connect(&general.appLock(), &AppLock::isLockedChanged, profile, &RebuildingSection::rebuild);
    column->addWidget(profile);
    column->addWidget(divider(0.4, tab));
    // The account section (names, deletion) comes from the account screens. Deleting the account signs
    // out, which takes this window away with the dashboard.
    for (QWidget* section : sections)
        column->addWidget(section);
    return tab;
}

// MARK: - Notifications

QWidget* makeNotificationsTab(NotificationSettings& notifications) {
    // The section is the page itself and has no parent, so the caller takes it over.
    return followingView(
        notifications, 20,
        [&notifications](QVBoxLayout* items, QWidget* owner) {
            const NotificationSettings::State& s = notifications.state();
            items->addWidget(heading(QStringLiteral("Email"), owner));
            // The switch is left out while loading, as its stored value is not known to be the
            // account's setting yet.
            if (s.isLoadingMarketing) {
                items->addWidget(smallLoading(QStringLiteral("Loading preferences..."), owner));
            } else {
                auto* toggle = new SwitchToggle(QStringLiteral("Product and marketing emails"));
                toggle->setObjectName(QStringLiteral("marketingSwitch"));
                toggle->setChecked(s.marketingEmails);
                // While a save runs the switch shows the state's value but takes no clicks, so one
                // change is settled before the next begins.
                toggle->setEnabled(!s.isSavingMarketing);
                QObject::connect(toggle, &QAbstractButton::clicked, &notifications,
                                 [&notifications](bool on) { notifications.setMarketingEmails(on); });
                items->addWidget(toggleRow(QStringLiteral("Product and marketing emails"),
                                           QStringLiteral("Occasional updates about new features and offers"),
                                           toggle, owner));
            }
            // Checked apart from the loading branch, so a message in the state shows with or
            // without the switch.
            if (s.marketingErrorMessage) {
                auto* error = new FormErrorMessage(*s.marketingErrorMessage, owner);
                error->setObjectName(QStringLiteral("marketingError"));
                items->addWidget(error);
            }
            items->addWidget(
                textLabel(QStringLiteral("Account and billing emails are always sent."), 12, true, owner));
        },
        nullptr);
}

// MARK: - Billing

QWidget* makeBillingTab(AppState& state) {
    // There is no controller for this page. It draws from the current user and is redrawn by
    // currentUserChanged, connected after the section is made.
    auto* section = new RebuildingSection(
        20,
        [&state](QVBoxLayout* items, QWidget* owner) {
            const ThemePalette& palette = ThemeManager::currentPalette();
            const std::optional<AppUser>& user = state.account().currentUser();
            items->addWidget(heading(QStringLiteral("Current Plan"), owner));

            auto* planCard = new Card(withOpacity(palette.textPrimary, 0.05), 10, std::nullopt, owner);
            auto* planRow = new QHBoxLayout(planCard);
            planRow->setContentsMargins(16, 16, 16, 16);
            auto* lines = new QVBoxLayout;
            lines->setSpacing(4);
            auto* label = plainTextLabel(user ? user->planLabel().value_or(QStringLiteral("No Plan"))
                                              : QStringLiteral("No Plan"),
                                         interFont(AppFontWeights::semibold, 16), planCard);
            label->setObjectName(QStringLiteral("billingPlan"));
            setTextColor(label, palette.textPrimary);
            lines->addWidget(label);
            if (user) {
                auto* status = new QHBoxLayout;
                status->setSpacing(4);
                auto* dot = new Card(palette.success, 3, std::nullopt, planCard);
                dot->setFixedSize(6, 6);
                status->addWidget(dot, 0, Qt::AlignVCenter);
                status->addWidget(coloured(plainTextLabel(QStringLiteral("Active"),
                                                          interFont(AppFontWeights::regular, 11), planCard),
                                           palette.success));
                status->addStretch(1);
                lines->addLayout(status);
            }
            planRow->addLayout(lines, 1);
            auto* crown = new Card(withOpacity(palette.accent, 0.15), 20, std::nullopt, planCard);
            crown->setFixedSize(40, 40);
            auto* crownRow = new QHBoxLayout(crown);
            crownRow->setContentsMargins(0, 0, 0, 0);
            crownRow->addWidget(new SymbolView(QStringLiteral("crown.fill"), 16, palette.accent, crown), 0,
                                Qt::AlignCenter);
            planRow->addWidget(crown);
            items->addWidget(planCard);
            items->addWidget(divider(0.4, owner));
            items->addWidget(heading(QStringLiteral("Credits"), owner));

            // Unknown figures (the stand-in user while the service could not name the account) are not
            // drawn as zero.
            const std::optional<double> left = user ? user->remainingCredits() : std::nullopt;
            // This leaves only the callback: the plan card and the Credits heading added above
            // stay on the page. After it, user and left can be used without further checks.
            if (!user || !left)
                return;
            const auto& credits = user->credits;
            // A missing used figure counts as 0 and a missing total as 10. The denominator below
            // uses the same 10, so the bar agrees with the label.
            const double used = credits ? credits->usedCredits.value_or(0) : 0;
            const double total = credits ? credits->totalCredits.value_or(10) : 10;
            double denominator = (credits && credits->totalCredits) ? *credits->totalCredits : 10;
            // Keeps the division below from meeting zero or a negative total. With 5 left of 20
            // the bar gets 0.25; with 0.5 left and a total of 0 it gets 0.5 / 1 = 0.5. Only the
            // bar uses this value, while the label shows the total unchanged.
            if (denominator <= 1)
                denominator = 1;
            const auto figure = [](double value) {
                // Infinity and NaN cannot be written as an amount, so a dash takes their place.
                return std::isfinite(value) ? formatCredits(value) : QStringLiteral("—");
            };

            auto* card = new Card(withOpacity(palette.textPrimary, 0.05), 10, std::nullopt, owner);
            card->setObjectName(QStringLiteral("creditsCard"));
            auto* rows = new QVBoxLayout(card);
            rows->setContentsMargins(16, 16, 16, 16);
            rows->setSpacing(12);
            auto* top = new QHBoxLayout;
            top->setSpacing(6);
            auto* big = plainTextLabel(
                figure(*left), AppFonts::font(AppFonts::Family::plusJakartaSans, AppFontWeights::bold, 24),
                card);
            big->setObjectName(QStringLiteral("creditsLeft"));
            setTextColor(big, palette.accent);
            top->addWidget(big, 0, Qt::AlignBaseline);
            top->addWidget(textLabel(QStringLiteral("credits remaining"), 13, true, card), 0,
                           Qt::AlignBaseline);
            top->addStretch(1);
            rows->addLayout(top);
            auto* bar = new CreditsBar(*left / denominator, CreditsBar::Look::gradient, card);
            bar->setObjectName(QStringLiteral("creditsBar"));
            rows->addWidget(bar);
            auto* bottom = new QHBoxLayout;
            auto* usedLabel = textLabel(figure(used) + QStringLiteral(" used"), 11, true, card);
            usedLabel->setObjectName(QStringLiteral("creditsUsed"));
            bottom->addWidget(usedLabel);
            bottom->addStretch(1);
            auto* totalLabel = textLabel(figure(total) + QStringLiteral(" total"), 11, true, card);
            totalLabel->setObjectName(QStringLiteral("creditsTotal"));
            bottom->addWidget(totalLabel);
            rows->addLayout(bottom);
            items->addWidget(card);
        },
        nullptr);
    QObject::connect(&state.account(), &AccountSession::currentUserChanged, section,
                     &RebuildingSection::rebuild);
    return section;
}

// MARK: - AI Model

QWidget* makeDefaultModelTab(AppState& state) {
    // Offers just the models that are visible, so one switched off on the Models page disappears
    // from this list as well. Three signals lead to a redraw, one for each thing the list depends
    // on: the catalog, the disabled ids and the selected id.
    auto* section = new RebuildingSection(
        20,
        [&state](QVBoxLayout* items, QWidget* owner) {
            const ThemePalette& palette = ThemeManager::currentPalette();
            items->addWidget(heading(QStringLiteral("Default Model"), owner));
            auto* list = new QWidget(owner);
            QVBoxLayout* rows = stack(list, 6);
            const std::vector<AIModel> visible = state.models().visibleModels();
            // An empty list is presented as still loading; the loop below then adds no rows.
            if (visible.empty()) {
                rows->addWidget(textLabel(QStringLiteral("Loading models..."), 13, true, list));
            }
            for (const AIModel& model : visible) {
                const QString key = model.key();
                const bool selected = key == state.models().selectedModelId();
                auto* row = new RowButton(list);
                // The key keeps the name the same across rebuilds. Choosing a model redraws the
                // list, and rebuild() uses this name to put keyboard focus back on the same row.
                row->setObjectName(QStringLiteral("defaultModel:") + key);
                row->setAccessibleName(model.name);
                row->setCheckable(true);
                row->setChecked(selected);
                row->row()->setContentsMargins(12, 8, 12, 8);
                row->row()->setSpacing(10);
                row->add(new SymbolView(
                    selected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"), 14,
                    selected ? palette.accent : withOpacity(palette.textSecondary, 0.5), row));
                row->add(textLabel(model.name, 13, false, row), 1);
                row->setCornerRadius(8);
                // The selected row has a constant tint and the others get a colour on hover, so a
                // row has one or the other.
                if (selected)
                    row->setFill(withOpacity(palette.accent, 0.08));
                else
                    row->setHoverColor(withOpacity(palette.textPrimary, 0.04));
                // The key is captured by value because the model it came from belongs to a local
                // list that is gone when the click arrives.
                QObject::connect(row, &QAbstractButton::clicked, &state, [&state, key] {
                    state.models().selectModel(key, QStringLiteral("settings"));
                });
                rows->addWidget(row);
            }
            items->addWidget(list);
        },
        nullptr);
    QObject::connect(&state.models(), &ModelSelection::modelCatalogChanged, section,
                     &RebuildingSection::rebuild);
    QObject::connect(&state.models(), &ModelSelection::disabledModelIdsChanged, section,
                     &RebuildingSection::rebuild);
    QObject::connect(&state.models(), &ModelSelection::selectedModelIdChanged, section,
                     &RebuildingSection::rebuild);
    return section;
}

// MARK: - Data & Privacy

QWidget* makeDataPrivacyTab(DataPrivacySettings& dataPrivacy) {
    // Covers three independent matters on one page: analytics consent, deleting chats and signing
    // out. Actions go to the controller, and its state decides which controls are locked and which
    // message appears.
    auto* section = followingView(
        dataPrivacy, 20,
        [&dataPrivacy](QVBoxLayout* items, QWidget* owner) {
            const ThemePalette& palette = ThemeManager::currentPalette();
            const DataPrivacySettings::State& s = dataPrivacy.state();
            items->addWidget(heading(QStringLiteral("Usage Analytics"), owner));

            auto* analytics = new QWidget(owner);
            QVBoxLayout* block = stack(analytics, 8);
            block->setContentsMargins(0, 4, 0, 4);
            auto* toggle = new SwitchToggle(QStringLiteral("Share usage analytics"));
            toggle->setObjectName(QStringLiteral("analyticsSwitch"));
            // Read from the analytics service instead of the controller's state, which is why the
            // section also listens to isEnabledChanged below.
            toggle->setChecked(dataPrivacy.analytics().isEnabled());
            QObject::connect(toggle, &QAbstractButton::clicked, &dataPrivacy,
                             [&dataPrivacy](bool on) { dataPrivacy.setAnalyticsConsent(on); });
            auto* row = toggleRow(QStringLiteral("Share usage analytics"),
                                  QStringLiteral("Off by default. You can turn this off at any time."),
                                  toggle, analytics);
            // The surrounding block already has a margin of 4 above and below, so the row's own
            // margins are removed to avoid adding the two together.
            row->layout()->setContentsMargins(0, 0, 0, 0);
            block->addWidget(row);
            block->addWidget(
                textLabel(QStringLiteral("Helps us see which features work and where people get stuck. We "
                                         "record actions such as a finished chat reply, the model used, or a "
                                         "coding run's outcome, never your prompts, replies, files, folder "
                                         "names, email or name."),
                          11, true, analytics, true));
            const QUrl privacy(QString::fromLatin1(privacyPolicyURL));
            // An address that does not parse leaves the link out, so there is no link that leads
            // nowhere.
            if (privacy.isValid()) {
                auto* link = new RowButton(analytics);
                link->setObjectName(QStringLiteral("privacyPolicyLink"));
                link->setAccessibleName(QStringLiteral("Privacy Policy"));
                link->row()->setContentsMargins(0, 0, 0, 0);
                link->add(coloured(plainTextLabel(QStringLiteral("Privacy Policy"),
                                                  interFont(AppFontWeights::regular, 11), link),
                                   palette.accent));
                link->setCursor(Qt::PointingHandCursor);
                link->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
                // The handler keeps its own copy of the address, as the local one ends with the
                // build. The link is its own context, so the connection goes when the link is
                // replaced.
                QObject::connect(link, &QAbstractButton::clicked, link,
                                 [privacy] { UrlOpener::open(privacy); });
                block->addWidget(link);
            }
            items->addWidget(analytics);
            items->addWidget(divider(0.4, owner));

            items->addWidget(heading(QStringLiteral("Chat Data"), owner));
            auto* deleteRow = new QHBoxLayout;
            deleteRow->setSpacing(12);
            QAbstractButton* deleteAll = actionButton(
                QStringLiteral("trash"), QStringLiteral("Delete All Chats"), palette.error, owner);
            deleteAll->setObjectName(QStringLiteral("deleteAllChatsButton"));
            // Locked while a deletion runs, with a spinner beside it, so the request cannot be
            // started twice from here.
            deleteAll->setEnabled(!s.isDeletingChats);
            // Calls the confirming step of the controller; the page itself deletes nothing.
            QObject::connect(deleteAll, &QAbstractButton::clicked, &dataPrivacy,
                             [&dataPrivacy] { dataPrivacy.confirmDeleteAllChats(); });
            deleteRow->addWidget(deleteAll);
            if (s.isDeletingChats)
                deleteRow->addWidget(new Spinner(14, owner));
            deleteRow->addStretch(1);
            items->addLayout(deleteRow);
            if (s.deleteChatsErrorMessage) {
                auto* error = new FormErrorMessage(*s.deleteChatsErrorMessage, owner);
                error->setObjectName(QStringLiteral("deleteChatsError"));
                items->addWidget(error);
            }
            items->addWidget(divider(0.4, owner));

            items->addWidget(heading(QStringLiteral("Account"), owner));
            QAbstractButton* signOut = actionButton(QStringLiteral("rectangle.portrait.and.arrow.right"),
                                                    QStringLiteral("Sign out"), palette.error, owner);
            signOut->setObjectName(QStringLiteral("signOutButton"));
            QObject::connect(signOut, &QAbstractButton::clicked, &dataPrivacy,
                             [&dataPrivacy] { dataPrivacy.signOut(); });
            items->addWidget(signOut);
        },
        nullptr);
    // followingView already covers the controller's changed signal. Consent changed elsewhere
    // reaches the switch only through this one.
    QObject::connect(&dataPrivacy.analytics(), &AnalyticsService::isEnabledChanged, section,
                     &RebuildingSection::rebuild);
    return section;
}

// MARK: - The window's own pages

std::vector<SettingsPage> settingsWindowPages() {
    // The page ids are Latin-1 character constants, while SettingsPage holds a QString.
    const auto id = [](const char* raw) { return QString::fromLatin1(raw); };
    // Each create callback gets the window as an argument and captures nothing, so the list can be
    // built before any window exists. Designated initializers must follow the order in which the
    // fields are declared. Only Personalization and Memory set load, which returns a pointer to a
    // form the window gives out by reference; ownership does not move. The order values rise with
    // the list, and 90 is free between AI Model at 80 and Data & Privacy at 100.
    return {
        {.id = id(SettingsPageId::general),
         .title = QStringLiteral("General"),
         .icon = QStringLiteral("person.crop.circle"),
         .order = 10,
         .create =
             [](SettingsView& window) {
                 // The window makes the extra sections for this same page id, and makeGeneralTab
                 // places them under the profile part.
                 return makeGeneralTab(window.appState(), window.general(),
                                       window.makeSections(QString::fromLatin1(SettingsPageId::general)));
             }},
        {.id = id(SettingsPageId::personalization),
         .title = QStringLiteral("Personalization"),
         .icon = QStringLiteral("slider.horizontal.3"),
         .order = 20,
         .create = [](SettingsView& window) { return makePersonalizationTab(window.personalization()); },
         .load = [](SettingsView& window) -> SettingsForm* { return &window.personalization(); }},
        {.id = id(SettingsPageId::memory),
         .title = QStringLiteral("Memory"),
         .icon = QStringLiteral("brain"),
         .order = 30,
         .create = [](SettingsView& window) { return makeMemoryTab(window.memory()); },
         .load = [](SettingsView& window) -> SettingsForm* { return &window.memory(); }},
        {.id = id(SettingsPageId::appearance),
         .title = QStringLiteral("Appearance"),
         .icon = QStringLiteral("paintbrush"),
         .order = 40,
         .create = [](SettingsView& window) { return makeAppearanceTab(window.theme()); }},
        // The e-mail preference is loaded once, when the window opens.
        {.id = id(SettingsPageId::notifications),
         .title = QStringLiteral("Notifications"),
         .icon = QStringLiteral("bell"),
         .order = 50,
         .create = [](SettingsView& window) { return makeNotificationsTab(window.notifications()); }},
        {.id = id(SettingsPageId::billing),
         .title = QStringLiteral("Billing"),
         .icon = QStringLiteral("creditcard"),
         .order = 60,
         .create = [](SettingsView& window) { return makeBillingTab(window.appState()); }},
        {.id = id(SettingsPageId::models),
         .title = QStringLiteral("Models"),
         .icon = QStringLiteral("switch.2"),
         .order = 70,
         .create = [](SettingsView& window) -> QWidget* { return new ModelTogglesView(window.appState()); }},
        {.id = id(SettingsPageId::defaultModel),
         .title = QStringLiteral("AI Model"),
         .icon = QStringLiteral("cpu"),
         .order = 80,
         .create = [](SettingsView& window) { return makeDefaultModelTab(window.appState()); }},
        {.id = id(SettingsPageId::dataPrivacy),
         .title = QStringLiteral("Data & Privacy"),
         .icon = QStringLiteral("lock.shield"),
         .order = 100,
         .create = [](SettingsView& window) { return makeDataPrivacyTab(window.dataPrivacy()); }},
    };
}

} // namespace quorlai
