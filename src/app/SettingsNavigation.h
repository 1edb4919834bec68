#pragma once

#include <QObject>
#include <QString>
#include <optional>

namespace quorlai {

// A request to open the settings window on a tab (by the tab's id, never its title), optionally with a
// device code for the device approval tab (main thread). The settings window takes and clears
// `requestedTab`.
class SettingsNavigation : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString requestedTab READ requestedTabText NOTIFY requestedTabChanged)
    Q_PROPERTY(QString deviceCode READ deviceCodeText NOTIFY deviceCodeChanged)

public:
    explicit SettingsNavigation(QObject* parent = nullptr);

    const std::optional<QString>& requestedTab() const { return m_requestedTab; }
    QString requestedTabText() const { return m_requestedTab.value_or(QString()); }
    void setRequestedTab(std::optional<QString> tab);

    const std::optional<QString>& deviceCode() const { return m_deviceCode; }
    QString deviceCodeText() const { return m_deviceCode.value_or(QString()); }
    void setDeviceCode(std::optional<QString> code);

Q_SIGNALS:
    void requestedTabChanged();
    void deviceCodeChanged();

private:
    std::optional<QString> m_requestedTab;
    std::optional<QString> m_deviceCode;
};

} // namespace quorlai
