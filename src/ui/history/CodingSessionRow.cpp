/*
 * Shows one session as a sidebar row and keeps it current. The constructor builds the child
 * widgets once and connects the session's change signals to refresh(), which reads the session
 * again and writes texts, colours and accessible names into those widgets. Hovering and selection
 * affect the background that paintEvent() draws, and hovering also shows the close button. Clicks
 * and keys end in the two callbacks handed in by the owner; the row itself changes nothing in the
 * session.
 */
#include "ui/history/CodingSessionRow.h"

#include "agent/session/AgentConversation.h"
#include "agent/session/AgentRunLoop.h"
#include "agent/session/AgentSession.h"
#include "agent/session/ApprovalQueue.h"
#include "agent/session/SessionState.h"
#include "ui/agent/AgentStatusBadgeView.h"
#include "ui/kit/Alert.h"
#include "ui/kit/HistoryStyle.h"
#include "ui/kit/ShellStyle.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

namespace quorlai {

// The session must be alive during construction because its parts are dereferenced for the
// connections. Afterwards it is reached through a QPointer, which turns null when the session is
// destroyed. Selection is fixed for the row's lifetime: the title's font weight is chosen here and
// not in refresh(), so another selection needs a new row.
CodingSessionRow::CodingSessionRow(AgentSession& session, bool isSelected, std::function<void()> onSelect,
                                   std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), m_session(&session), m_isSelected(isSelected), m_onSelect(std::move(onSelect)),
      m_onClose(std::move(onClose)) {
    setObjectName(QStringLiteral("codingSessionRow"));
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 4, 8, 4);
    row->setSpacing(4);

    // The slot keeps its width with or without a badge, so titles line up.
    auto* slot = new QWidget(this);
    slot->setFixedSize(14, 14);
    // The slot, the title and the progress label let mouse events through, so a click on them is
    // delivered to the row and handled in mouseReleaseEvent().
    slot->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_badge = AgentStatusBadgeView::following(session, 12, slot);
    auto* slotLayout = new QHBoxLayout(slot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    slotLayout->addWidget(m_badge, 0, Qt::AlignCenter);
    row->addWidget(slot);

    m_title = new ClippedLabel(
        QString(), interFont(isSelected ? AppFonts::Weight::semibold : AppFonts::Weight::regular, 12), this);
    m_title->setObjectName(QStringLiteral("sessionTitle"));
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_title, 1);

    m_progress = plainTextLabel(QString(), monospacedFont(11), this);
    m_progress->setObjectName(QStringLiteral("sessionProgress"));
    m_progress->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_progress);

    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("closeSessionButton"));
    m_close->setAutoRaise(true);
    m_close->setCursor(Qt::ArrowCursor);
    // The row itself is the tab stop; the button takes no focus, so Tab does not stop twice on one
    // session.
    m_close->setFocusPolicy(Qt::NoFocus);
    m_close->setIconSize(QSize(11, 11));
    m_close->setStyleSheet(
        QStringLiteral("QToolButton { border: none; background: transparent; padding: 1px; }"));
    m_close->setVisible(false);
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (m_onClose)
            m_onClose();
    });
    row->addWidget(m_close);

    // These signals cover what refresh() reads. Each one leads to the same full update, so their
    // order does not matter, and the row as receiver ends the connections when it is destroyed.
    // The direct call below fills the row the first time.
    connect(&session.state(), &SessionState::titleChanged, this, &CodingSessionRow::refresh);
    connect(&session.conversation(), &AgentConversation::tasksChanged, this, &CodingSessionRow::refresh);
    connect(&session.runner(), &AgentRunLoop::isRunningChanged, this, &CodingSessionRow::refresh);
    connect(&session, &AgentSession::statusChanged, this, &CodingSessionRow::refresh);
    connect(&session.approvals(), &ApprovalQueue::pendingChanged, this, &CodingSessionRow::refresh);
    refresh();
}

AgentSession* CodingSessionRow::session() const {
    return m_session.data();
}

// A session that is gone and one that has no badge yet both read "Not started".
QString CodingSessionRow::stateText() const {
    const auto badge = m_session ? m_session->statusBadge() : std::nullopt;
    return badge ? AgentStatusBadgeView::accessibilityLabel(*badge) : tr("Not started");
}

// With five tasks of which two are completed this gives "2/5". No tasks, or no session any more,
// gives an empty string, which refresh() uses to hide the label.
QString CodingSessionRow::progressText() const {
    if (!m_session || m_session->conversation().tasks().empty())
        return {};
    return QStringLiteral("%1/%2")
        .arg(m_session->conversation().completedTaskCount())
        .arg(m_session->conversation().tasks().size());
}

void CodingSessionRow::refresh() {
    // Once the session is gone the row keeps its last texts until its owner removes it.
    if (!m_session)
        return;
    const ThemePalette& palette = ThemeManager::currentPalette();
    const QString title = m_session->state().title();
    m_title->setText(title);
    m_title->setToolTip(plainToolTip(title));
    setTextColor(m_title, m_isSelected ? palette.textPrimary : palette.textSecondary);

    const QString progress = progressText();
    m_progress->setText(progress);
    m_progress->setVisible(!progress.isEmpty());
    setTextColor(m_progress, palette.textTertiary);
    if (!progress.isEmpty())
        m_progress->setAccessibleName(tr("%1 of %2 tasks done")
                                          .arg(m_session->conversation().completedTaskCount())
                                          .arg(m_session->conversation().tasks().size()));

    m_close->setIcon(
        QIcon(QPixmap::fromImage(Symbols::image(QStringLiteral("xmark"), palette.textSecondary, 11))));
    m_close->setToolTip(m_session->runner().isRunning() ? tr("Stop this run and close the session")
                                                        : tr("Close this session"));
    m_close->setAccessibleName(tr("Close session %1").arg(title));

    setAccessibleName(tr("Session %1").arg(title));
    setAccessibleDescription(stateText());
    update();
}

// refresh() writes to the title, progress and close widgets. The close button is created last of
// these, so a non-null m_close proves that all of them exist if a palette change arrives during
// construction.
void CodingSessionRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The window's palette follows the theme: the title, progress and close symbol take the new colours.
    if (event->type() == QEvent::PaletteChange && m_close)
        refresh();
}

void CodingSessionRow::setHovering(bool hovering) {
    if (m_isHovering == hovering)
        return;
    m_isHovering = hovering;
    m_close->setVisible(hovering);
    update();
}

void CodingSessionRow::enterEvent(QEnterEvent* event) {
    setHovering(true);
    QWidget::enterEvent(event);
}

void CodingSessionRow::leaveEvent(QEvent* event) {
    setHovering(false);
    QWidget::leaveEvent(event);
}

// Selection happens on release and only inside the row, so a press can be called off by dragging
// away before letting go.
void CodingSessionRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onSelect)
        m_onSelect();
}

void CodingSessionRow::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return) && m_onSelect) {
        m_onSelect();
        return;
    }
    // Keys the row does not use go to the base class, which leaves them unaccepted so they can
    // reach the parent.
    QWidget::keyPressEvent(event);
}

void CodingSessionRow::paintEvent(QPaintEvent*) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    // A default QColor is invalid and stands for "no background". Selection is tested first, so a
    // selected row keeps its accent fill under the pointer.
    QColor fill;
    if (m_isSelected)
        fill = withOpacity(palette.accent, 0.12);
    else if (m_isHovering)
        fill = palette.messageHover;
    if (!fill.isValid() && !hasFocus())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (fill.isValid())
        painter.fillPath(roundedPath(QRectF(rect()), 4), fill);
    if (hasFocus()) {
        // The ring is drawn 1 px inside the edge. Its 1.5 px pen reaches 0.75 px outwards, which
        // leaves 0.25 px to the border, so the stroke is not clipped.
        painter.setPen(QPen(palette.focusRing, 1.5));
        painter.drawPath(roundedPath(QRectF(rect()).adjusted(1, 1, -1, -1), 4));
    }
}

} // namespace quorlai
