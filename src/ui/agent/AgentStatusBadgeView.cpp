/*
 * Shows one run state either through a child spinner or through a symbol painted by the view
 * itself. The constructor and the live updates set up by following() both go through setBadge(),
 * which stores the state and brings spinner, tooltip, accessible name, visibility and size into
 * line with it. Painting and size hints then read the stored state, and the static look-ups turn a
 * state into symbol, colour and wording.
 */
#include "ui/agent/AgentStatusBadgeView.h"

#include "agent/session/AgentRunLoop.h"
#include "agent/session/AgentSession.h"
#include "agent/session/ApprovalQueue.h"
#include "ui/kit/HistoryStyle.h"
#include "ui/kit/LoadingView.h"

#include <QEvent>
#include <QPainter>
#include <QtMath>

namespace quorlai {

AgentStatusBadgeView::AgentStatusBadgeView(std::optional<AgentStatusBadge> badge, qreal size, QWidget* parent)
    : QWidget(parent), m_size(size), m_spinner(new Spinner(spinnerDiameter, this)) {
    setObjectName(QStringLiteral("agentStatusBadge"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setBadge(badge);
}

// The constructor call takes the state as it is now, and the three signals cover later changes.
// Each handler reads the badge afresh from the session. The view is the context object of the
// connections, so they end when it is destroyed.
AgentStatusBadgeView* AgentStatusBadgeView::following(AgentSession& session, qreal size, QWidget* parent) {
    auto* view = new AgentStatusBadgeView(session.statusBadge(), size, parent);
    const auto update = [view, &session] { view->setBadge(session.statusBadge()); };
    connect(&session, &AgentSession::statusChanged, view, update);
    connect(&session.approvals(), &ApprovalQueue::pendingChanged, view, update);
    connect(&session.runner(), &AgentRunLoop::isRunningChanged, view, update);
    return view;
}

void AgentStatusBadgeView::setBadge(std::optional<AgentStatusBadge> badge) {
    // Stored first, because sizeHint() below depends on it.
    m_badge = badge;
    // An empty optional never equals a value, so having no badge counts as not running.
    const bool running = badge == AgentStatusBadge::running;
    m_spinner->setVisible(running);
    m_spinner->setColor(ThemeManager::currentPalette().textSecondary);
    // While running, the hint is the spinner's own size and the offset comes out as 0, 0.
    m_spinner->move((sizeHint().width() - spinnerDiameter) / 2, (sizeHint().height() - spinnerDiameter) / 2);
    setToolTip(badge ? helpText(*badge) : QString());
    setAccessibleName(badge ? accessibilityLabel(*badge) : QString());
    setVisible(badge.has_value());
    // Moving between spinner and symbol can change the size hint, so the layout has to ask for it
    // again.
    updateGeometry();
    update();
}

QString AgentStatusBadgeView::symbolName(AgentStatusBadge badge) {
    switch (badge) {
    case AgentStatusBadge::running:
        // Empty because the spinner stands for this state; paintEvent() returns before it would
        // ask for a symbol.
        return {};
    case AgentStatusBadge::needsAttention:
        return availableSymbol(QStringLiteral("exclamationmark.circle.fill"),
                               QStringLiteral("exclamationmark.circle"));
    case AgentStatusBadge::succeeded:
        return QStringLiteral("checkmark.circle.fill");
    case AgentStatusBadge::failed:
        return availableSymbol(QStringLiteral("xmark.octagon.fill"), QStringLiteral("xmark.circle.fill"));
    case AgentStatusBadge::stopped:
        return QStringLiteral("stop.circle");
    }
    return {};
}

QColor AgentStatusBadgeView::color(AgentStatusBadge badge) {
    // Looked up on every call, so a colour kept by a caller goes stale when the theme changes.
    const ThemePalette& palette = ThemeManager::currentPalette();
    switch (badge) {
    case AgentStatusBadge::running:
        return palette.textSecondary;
    case AgentStatusBadge::needsAttention:
        return palette.warning;
    case AgentStatusBadge::succeeded:
        return palette.success;
    case AgentStatusBadge::failed:
        return palette.error;
    case AgentStatusBadge::stopped:
        return palette.textTertiary;
    }
    return palette.textTertiary;
}

QString AgentStatusBadgeView::helpText(AgentStatusBadge badge) {
    switch (badge) {
    case AgentStatusBadge::running:
        return tr("This run is still going. It keeps going while you are elsewhere in the app.");
    case AgentStatusBadge::needsAttention:
        return tr("Waiting for your answer. The run is paused until you decide.");
    case AgentStatusBadge::succeeded:
        return tr("The last run finished.");
    case AgentStatusBadge::failed:
        return tr("The last run failed. Open it to see what went wrong.");
    case AgentStatusBadge::stopped:
        return tr("The last run stopped with work outstanding. It can be continued.");
    }
    return {};
}

QString AgentStatusBadgeView::accessibilityLabel(AgentStatusBadge badge) {
    switch (badge) {
    case AgentStatusBadge::running:
        return tr("Running");
    case AgentStatusBadge::needsAttention:
        return tr("Waiting for you");
    case AgentStatusBadge::succeeded:
        return tr("Finished");
    case AgentStatusBadge::failed:
        return tr("Failed");
    case AgentStatusBadge::stopped:
        return tr("Stopped");
    }
    return {};
}

QSize AgentStatusBadgeView::sizeHint() const {
    // The spinner keeps one size whatever the symbol size is.
    if (m_badge == AgentStatusBadge::running)
        return {spinnerDiameter, spinnerDiameter};
    // Rounded up so a fractional symbol size is not cut off: 12.5 gives a side of 13.
    const int side = qCeil(m_size);
    return {side, side};
}

void AgentStatusBadgeView::paintEvent(QPaintEvent*) {
    // While running, the child spinner does the drawing.
    if (!m_badge || *m_badge == AgentStatusBadge::running)
        return;
    QPainter painter(this);
    const QImage image = Symbols::image(symbolName(*m_badge), color(*m_badge), m_size, devicePixelRatioF());
    // Converts device pixels to the widget's units before centring. An image 24 pixels wide with a
    // ratio of 2 counts as 12, which leaves an offset of 0 in a widget 12 wide.
    const QSizeF logical = QSizeF(image.size()) / image.devicePixelRatio();
    painter.drawImage(QPointF((width() - logical.width()) / 2, (height() - logical.height()) / 2), image);
}

// Only the spinner holds a colour between paints; the symbol's colour is looked up in
// paintEvent(). Without a badge nothing is lost by skipping, since setBadge() sets the spinner's
// colour again.
void AgentStatusBadgeView::changeEvent(QEvent* event) {
    // A theme change repaints through the palette the window hands down.
    if (event->type() == QEvent::PaletteChange && m_badge)
        m_spinner->setColor(ThemeManager::currentPalette().textSecondary);
    QWidget::changeEvent(event);
}

} // namespace quorlai
