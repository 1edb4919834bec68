#pragma once

#include "platform/DeviceOwnerAuthenticator.h"

#include <QDialog>
#include <functional>

class QLabel;

namespace quorlai {

class FormTextField;
class StyledButton;

// Asks for the login password of this computer's user, window-modal over the app. Return unlocks
// once something is typed; Escape and the close button cancel.
class DevicePasswordDialog : public QDialog {
    Q_OBJECT

public:
    DevicePasswordDialog(const QString& reason, QWidget* parent = nullptr);

    // The typed password; the field is emptied.
    SecretBytes takePassword();

private:
    FormTextField* m_field;
    StyledButton* m_unlock;
};

// The app's password prompt: opens a DevicePasswordDialog over the window `parentWindow` gives
// (the active window when not given).
class DialogPasswordPrompt : public DevicePasswordPrompt {
public:
    using ParentWindow = std::function<QWidget*()>;
    explicit DialogPasswordPrompt(ParentWindow parentWindow = {});

    QCoro::Task<std::optional<SecretBytes>> askPassword(QString reason) override;

private:
    ParentWindow m_parentWindow;
};

} // namespace quorlai
