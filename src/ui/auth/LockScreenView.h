#pragma once

#include "platform/DeviceOwnerAuthenticator.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <optional>

class QLabel;

namespace quorlai {

class AppLock;
class AppState;
class FormButton;
class FormTextField;
class PasswordPromptStack;
class ThemeManager;

// Covers the window while the app is locked. The computer's login password is typed here and checked
// through the device-owner authentication (PAM); "Sign out instead" releases the lock and signs out.
// Every showing starts afresh: no message, an empty field that has the focus.
class LockScreenView : public QWidget {
    Q_OBJECT
public:
    // While it shows, the password is asked on this screen: it puts its own prompt on top of `prompts`.
    LockScreenView(AppState& state, ThemeManager& theme, AppLock& lock, PasswordPromptStack& prompts,
                   QWidget* parent = nullptr);
    ~LockScreenView() override;

    void setLock(AppLock& lock) { m_lock = &lock; }
    AppLock& lock() { return *m_lock; }

    const std::optional<QString>& error() const { return m_error; }
    bool isPrompting() const { return m_isPrompting; }
    int attempt() const { return m_attempt; }
    QString subtitleText();

    // Typing goes to the password field.
    void focusPassword();

    // The "Unlock" button (and Return in the field).
    void unlock();
    void signOutInstead();

Q_SIGNALS:
    void promptFinished();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Hands PAM the password typed on this screen; asked at any other time it answers "cancelled".
    class InlinePrompt : public DevicePasswordPrompt {
    public:
        QCoro::Task<std::optional<SecretBytes>> askPassword(QString reason) override;
        std::optional<SecretBytes> pending;
    };

    QCoro::Task<> prompt();
    void applyPalette();
    // The state of the field and the buttons: what typing changes.
    void refresh();
    // The error line, built again only when the error changes: never as a side effect of the field's text,
    // which also changes while the window goes (the field is cleared when hidden).
    void showError();
    void install();
    void uninstall();

    AppState& m_state;
    ThemeManager& m_theme;
    AppLock* m_lock;
    PasswordPromptStack& m_prompts;
    InlinePrompt m_prompt;
    bool m_installed = false;
    std::optional<QString> m_error;
    bool m_isPrompting = false;
    bool m_isSigningOut = false;
    int m_attempt = 0;

    QLabel* m_title;
    QLabel* m_subtitle;
    QWidget* m_errorHolder;
    FormTextField* m_password;
    FormButton* m_unlockButton;
    QAbstractButton* m_signOutButton;
};

} // namespace quorlai
