#pragma once

#include "agent/config/ProjectConfig.h"

#include <QDialog>
#include <functional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace quorlai {

class StyledButton;

// The window-modal decision whether a project's own hooks and MCP servers may run. It lists every
// project hook with its command and every project server with its command, arguments and environment,
// and reports the fingerprint of exactly the configuration it shows. Return presses nothing; Escape
// and the close button keep them off.
class ProjectTrustSheet : public QDialog {
    Q_OBJECT

public:
    ProjectTrustSheet(QString projectName, const ProjectConfig& config,
                      std::function<void(const QString& shownFingerprint)> onTrust, std::function<void()> onCancel,
                      QWidget* parent = nullptr);

    // Shows another configuration (the files changed); `changed` explains why it asks again.
    void setConfig(const ProjectConfig& config, bool changed = false);
    const QString& shownFingerprint() const { return m_fingerprint; }
    // Disabled while the trust is being recorded.
    void setBusy(bool busy);

    static QString hookTitle(const HookDefinition& hook);
    static QString serverTitle(const MCPServerConfig& server);
    static QString serverDetail(const MCPServerConfig& server);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString m_fingerprint;
    std::function<void(const QString&)> m_onTrust;
    std::function<void()> m_onCancel;
    QLabel* m_changed;
    QWidget* m_list;
    QVBoxLayout* m_listLayout;
    StyledButton* m_keepOff;
    StyledButton* m_trust;
};

} // namespace quorlai
