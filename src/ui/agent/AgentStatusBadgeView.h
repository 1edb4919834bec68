#pragma once

#include "agent/session/AgentRunStatus.h"

#include <QWidget>
#include <optional>

namespace quorlai {

class AgentSession;
class Spinner;

// The run state of one coding session, or the joint state of several, as a small badge: a spinner
// while a run is going, else a coloured symbol. Hover help says what the state means. Without a
// badge (an idle session) it hides itself.
class AgentStatusBadgeView : public QWidget {
    Q_OBJECT

public:
    static constexpr int spinnerDiameter = 11;

    explicit AgentStatusBadgeView(std::optional<AgentStatusBadge> badge, qreal size = 12,
                                  QWidget* parent = nullptr);

    // A badge that follows the session's badge as it changes.
    static AgentStatusBadgeView* following(AgentSession& session, qreal size, QWidget* parent = nullptr);

    const std::optional<AgentStatusBadge>& badge() const { return m_badge; }
    void setBadge(std::optional<AgentStatusBadge> badge);
    qreal symbolSize() const { return m_size; }

    static QString symbolName(AgentStatusBadge badge);
    // The state's colour in the current theme; the sidebar's badge dot paints with it too.
    static QColor color(AgentStatusBadge badge);
    static QString helpText(AgentStatusBadge badge);
    static QString accessibilityLabel(AgentStatusBadge badge);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    std::optional<AgentStatusBadge> m_badge;
    qreal m_size;
    Spinner* m_spinner;
};

} // namespace quorlai
