#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;
class QToolButton;

namespace quorlai {

class AgentSession;
class AgentStatusBadgeView;

// One local coding session in the coding sidebar: badge, title, plan progress and, under the
// pointer, a close control. It follows the session; selecting and closing are the sidebar's.
class CodingSessionRow : public QWidget {
    Q_OBJECT

public:
    CodingSessionRow(AgentSession& session, bool isSelected, std::function<void()> onSelect,
                     std::function<void()> onClose, QWidget* parent = nullptr);

    AgentSession* session() const;
    bool isSelected() const { return m_isSelected; }
    bool isHovering() const { return m_isHovering; }
    // "Not started", "Running", "Waiting for you", "Finished", "Failed" or "Stopped".
    QString stateText() const;
    // "2/5" while the session has a plan; empty without one.
    QString progressText() const;

    QLabel* titleLabel() const { return m_title; }
    QToolButton* closeButton() const { return m_close; }
    AgentStatusBadgeView* badgeView() const { return m_badge; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();
    void setHovering(bool hovering);

    QPointer<AgentSession> m_session;
    bool m_isSelected;
    std::function<void()> m_onSelect;
    std::function<void()> m_onClose;
    bool m_isHovering = false;
    AgentStatusBadgeView* m_badge = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_progress = nullptr;
    QToolButton* m_close = nullptr;
};

} // namespace quorlai
