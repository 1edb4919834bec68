#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace quorlai {

class UpdateService;

// While an update is required only the main window (showing the required-update screen) stays usable:
// every other window is closed, and one that refuses to close is disabled until the requirement is lifted.
// Windows opened later meet the same rule. Menus, tooltips and windows marked with allowedProperty stay.
class RequiredUpdateWindowGuard : public QObject {
    Q_OBJECT
public:
    static constexpr auto allowedProperty = "quorlaiAllowedDuringRequiredUpdate";

    RequiredUpdateWindowGuard(UpdateService& updates, QWidget* mainWindow, QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    bool mayStay(QWidget* window) const;
    void shut(QWidget* window);

    UpdateService& m_updates;
    QPointer<QWidget> m_main;
    bool m_active = false;
    QList<QPointer<QWidget>> m_disabled;
};

} // namespace quorlai
