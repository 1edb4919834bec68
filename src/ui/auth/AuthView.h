#pragma once

#include "ui/auth/AuthScreen.h"

#include <QPointer>
#include <QWidget>

class QGraphicsOpacityEffect;

namespace quorlai {

class AppState;
class OAuthService;

// The signed-out screens: shows the current one and moves between them when a screen asks. Starts at
// the login screen, and starts there again whenever the user signs out.
class AuthView : public QWidget {
    Q_OBJECT
public:
    static constexpr int transitionMs = 300;

    AuthView(AppState& state, OAuthService& oauth, QWidget* parent = nullptr);

    const AuthScreen& currentScreen() const { return m_currentScreen; }
    QWidget* currentView() const { return m_view; }
    void showScreen(const AuthScreen& screen);

Q_SIGNALS:
    void currentScreenChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* build(const AuthScreen& screen);

    AppState& m_state;
    OAuthService& m_oauth;
    AuthScreen m_currentScreen;
    QPointer<QWidget> m_view;
    bool m_hasShown = false;
};

} // namespace quorlai
