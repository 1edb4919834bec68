#pragma once

#include "app/DeepLink.h"
#include "render/Symbols.h"
#include "ui/parts/DashboardParts.h"
#include "ui/parts/WorkspaceSurface.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class QDialog;
class QLabel;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class QVariantAnimation;

namespace quorlai {

class AppState;
class ChatViewModel;
class CloudNavigation;
class CodingSessionStore;
class DeepLinkRouter;
class SettingsNavigation;
class SidebarView;
class ThemeManager;
struct AppServices;

// The signed-in window: the verify-email banner over a two-column area, the sidebar on the left and the
// selected surface (chat or code) on the right. It owns the chat view model and its parts, keeps the
// window's sheet flags and turns pending deep links into navigation. The areas add their screens, sheets
// and commands to parts(); assemble() then takes them. Until then each surface shows a plain placeholder.
class DashboardView : public QWidget, public DashboardHost {
    Q_OBJECT
    Q_PROPERTY(bool isSidebarShown READ isSidebarShown WRITE setSidebarShown NOTIFY sidebarShownChanged)

public:
    // A split area at most this wide shows the detail column alone.
    static constexpr int sidebarThreshold = 1024;
    static constexpr int sidebarWidth = 300;
    // The least the sidebar takes beside a detail that needs the room.
    static constexpr int sidebarMinimumWidth = 240;

    // `services` outlive the dashboard; its parts hand them to the areas.
    DashboardView(AppState& state, ThemeManager& theme, const AppServices& services,
                  QWidget* parent = nullptr);
    ~DashboardView() override;

    // The symbols the dashboard shows first, with its sidebar folded away: a worker draws them while it
    // is built.
    static QList<Symbols::Request> firstSymbols(const ThemePalette& palette);

    // Made when first asked for: a sidebar folded away from the start is not made until it shows.
    SidebarView& sidebar();
    ChatViewModel& chatViewModel() const override { return *m_chatViewModel; }
    void raiseSheet(DashboardSheet sheet) override { setSheetRaised(sheet, true); }

    // What the areas add to this dashboard; it lives as long as the dashboard.
    DashboardParts& parts() const { return *m_parts; }
    // Takes the surfaces, the coding history and the sheets the areas added (a sheet opens over the
    // window, window-modal, and its flag is lowered when it closes). Returns the problems found.
    QStringList assemble();

    WorkspaceSurface surface() const override { return m_surface; }
    void setSurface(WorkspaceSurface surface);
    // The chat surface's screen; the dashboard takes ownership. The code surface's comes from the parts.
    void setChatView(QWidget* view);
    // Ctrl+N: a new chat, or a new session while the code surface shows.
    void startNew();
    // What the detail area shows now: the loading view, or the chat or code screen.
    QWidget* currentDetail() const;
    bool isShowingLoading() const;

    bool isSheetRaised(DashboardSheet sheet) const {
        const auto it = m_raised.find(sheet);
        return it != m_raised.end() && it->second;
    }
    void setSheetRaised(DashboardSheet sheet, bool raised);
    const std::optional<QString>& pendingInvite() const { return m_pendingInvite; }
    void setPendingInvite(std::optional<QString> token);

    // Under the lock screen no sheet opens, no command of the window runs and deep links wait; they are
    // taken once it lifts.
    void setLocked(bool locked);
    bool isLocked() const { return m_locked; }

    bool showsVerifyBanner() const;
    void consumePendingLink();
    void route(const DeepLink& link);

    bool isSidebarShown() const { return m_sidebarShown; }
    // The width the sidebar takes while it shows beside the detail on screen.
    int shownSidebarWidth() const;
    // The split view's own sidebar control; the next width change applies the width rule again.
    void setSidebarShown(bool shown);
    // The width rule for a split area `width` points wide: the sidebar only above sidebarThreshold.
    void applyWidth(int width, bool animated = true);

Q_SIGNALS:
    void surfaceChanged();
    // A sheet flag changed; the sheet opens while it is raised.
    void sheetRaisedChanged(quorlai::DashboardSheet sheet, bool raised);
    void pendingInviteChanged();
    void sidebarShownChanged();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildBanner();
    void updateBanner();
    void styleVerifyNow();
    void updateDetail();
    void replaceSurfaceView(QWidget*& slot, QWidget* view);
    QWidget* surfaceView(WorkspaceSurface surface);
    void applyPalette();
    void watchPendingLink();
    void presentSheet(DashboardSheet sheet);
    void presentInvite();
    void ensureSidebar();
    void setSidebarWidth(int width);
    // The shown sidebar again after the width or the detail changed.
    void fitSidebar();
    void placeSidebarToggle(int width);

    AppState& m_state;
    ThemeManager& m_theme;
    const AppServices& m_services;
    ChatViewModel* m_chatViewModel = nullptr;
    WorkspaceSurface m_surface;
    std::map<DashboardSheet, bool> m_raised;
    DashboardParts* m_parts = nullptr;
    std::map<DashboardSheet, QPointer<QDialog>> m_openSheets;
    QPointer<QDialog> m_inviteSheet;
    std::optional<QString> m_pendingInvite;
    bool m_sidebarShown = true;
    bool m_appeared = false;
    bool m_locked = false;
    bool m_verifyStyled = false;
    int m_lastWidth = -1;

    QWidget* m_banner = nullptr;
    QLabel* m_bannerText = nullptr;
    QWidget* m_bannerIcon = nullptr;
    QToolButton* m_verifyNow = nullptr;
    QWidget* m_splitArea = nullptr;
    SidebarView* m_sidebar = nullptr;
    QWidget* m_sidebarEdge = nullptr;
    QWidget* m_detailArea = nullptr;
    QStackedWidget* m_detail = nullptr;
    QWidget* m_loading = nullptr;
    QWidget* m_chatView = nullptr;
    QWidget* m_codeView = nullptr;
    // The code area's screen, made when it first shows.
    std::function<QWidget*()> m_makeCodeView;
    std::function<void()> m_startCodeSession;
    QToolButton* m_sidebarToggle = nullptr;
    QVBoxLayout* m_detailLayout = nullptr;
    QVariantAnimation* m_sidebarAnimation = nullptr;
};

} // namespace quorlai
