#pragma once

#include <QString>
#include <QWidget>
#include <functional>

namespace quorlai {

class SettingsForm;
class SettingsView;

// The pages of the settings window, by the ids that name them in requests, object names and lookups.
namespace SettingsPageId {
inline constexpr char general[] = "general";
inline constexpr char personalization[] = "personalization";
inline constexpr char memory[] = "memory";
inline constexpr char appearance[] = "appearance";
inline constexpr char notifications[] = "notifications";
inline constexpr char billing[] = "billing";
inline constexpr char models[] = "models";
inline constexpr char defaultModel[] = "ai-model";
inline constexpr char code[] = "code";
inline constexpr char dataPrivacy[] = "data-privacy";
inline constexpr char accessTokens[] = "access-tokens";
inline constexpr char approveDevice[] = "approve-device";
// Not a page of its own: the section at the end of the General page.
inline constexpr char account[] = "account";
} // namespace SettingsPageId

// A page of the settings window, declared once by whoever provides it (the window's own pages too).
// `id` names it everywhere; `title` is what the window's list shows and the row's accessible name.
struct SettingsPage {
    QString id;
    QString title;
    QString icon;
    // The heading of the group the list shows the page in; empty for the first group. The other groups
    // follow in the order of their first page.
    QString group;
    // Where the page stands in the list: lower first.
    int order = 0;
    // Builds the page's content for the window that shows it; the window takes ownership.
    std::function<QWidget*(SettingsView& window)> create;
    // What the page loads each time it opens: the window starts it then and drops its reply once the
    // page is left. None when the page loads nothing or loads on its own.
    std::function<SettingsForm*(SettingsView& window)> load;
    // Set for a section of another page rather than a page of the list: the id of the page that shows
    // it at its end.
    QString sectionOf;
};

// The content of a page that holds something its leaving would lose (an unsaved form, a secret never
// copied). The window asks it before another page replaces it and before the window closes.
class SettingsPageWidget : public QWidget {
public:
    enum class Leaving { toAnotherPage, closingWindow };

    using QWidget::QWidget;

    // True when it may go now. Otherwise it has asked the user itself and answers false; `leave` then
    // runs once the user gives up what it held.
    virtual bool canLeave(Leaving how, std::function<void()> leave) = 0;
};

} // namespace quorlai
