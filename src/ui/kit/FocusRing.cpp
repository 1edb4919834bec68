#include "ui/kit/FocusRing.h"

#include "start/ThemeManager.h"
#include "ui/kit/KitStyle.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace quorlai {
namespace {

constexpr int kOutset = 3;
constexpr qreal kWidth = 2;
constexpr qreal kRadius = 6;

QPointer<FocusRing>& ring() {
    static QPointer<FocusRing> instance;
    return instance;
}

bool typesText(const QWidget* w) {
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
           qobject_cast<const QTextEdit*>(w) ||
           (qobject_cast<const QComboBox*>(w) && static_cast<const QComboBox*>(w)->isEditable());
}

bool wantsRing(const QWidget* w, Qt::FocusReason reason) {
    if (!w || w->isWindow() || !w->parentWidget() || (w->focusPolicy() & Qt::TabFocus) == 0)
        return false;
    // A click shows where it went by itself; the keyboard needs the ring. Text fields keep theirs.
    return typesText(w) || reason != Qt::MouseFocusReason;
}

// Sees every focus change with its reason, which QApplication::focusChanged does not carry.
class FocusWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            FocusRing::follow(widget, wantsRing(widget, reason) ? widget : nullptr);
        } else if (event->type() == QEvent::FocusOut && watched->isWidgetType()) {
            FocusRing::follow(static_cast<QWidget*>(watched), nullptr);
        }
        return false;
    }
};

} // namespace

void FocusRing::install() {
    static bool installed = false;
    if (installed || !qApp)
        return;
    installed = true;
    qApp->installEventFilter(new FocusWatcher(qApp));
}

FocusRing* FocusRing::shown() {
    FocusRing* r = ring();
    return r && r->isVisible() && r->m_target ? r : nullptr;
}

void FocusRing::follow(QWidget* changed, QWidget* ringed) {
    FocusRing* r = ring();
    if (!ringed) {
        // Only the control that had the ring takes it away when it loses the focus.
        if (r && (r->m_target == changed || !r->m_target))
            r->attach(nullptr);
        return;
    }
    if (!r) {
        r = new FocusRing(ringed->parentWidget());
        ring() = r;
    }
    r->attach(ringed);
}

FocusRing::FocusRing(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("focusRing"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

void FocusRing::attach(QWidget* target) {
    if (m_target)
        m_target->removeEventFilter(this);
    m_target = target;
    if (!target) {
        hide();
        return;
    }
    target->installEventFilter(this);
    if (parentWidget() != target->parentWidget())
        setParent(target->parentWidget());
    place();
}

void FocusRing::place() {
    if (!m_target || !m_target->isVisible()) {
        hide();
        return;
    }
    // Inside the parent, so a ring is never cut by a window edge it could not cross anyway.
    const QRect around = m_target->geometry().adjusted(-kOutset, -kOutset, kOutset, kOutset);
    const QRect room = parentWidget()->rect();
    // Cut on two opposite sides, an outside ring would show only as dots at its corners.
    m_inside = (around.left() < room.left() && around.right() > room.right()) ||
               (around.top() < room.top() && around.bottom() > room.bottom());
    setGeometry((m_inside ? m_target->geometry() : around) & room);
    raise();
    show();
    update();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_target) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ParentChange:
            if (event->type() == QEvent::ParentChange && m_target->parentWidget() != parentWidget())
                attach(m_target);
            else
                place();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FocusRing::paintEvent(QPaintEvent*) {
    if (!m_target)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(ThemeManager::currentPalette().focusRing, kWidth);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Drawn around the control's own rectangle, wherever the parent cut the ring.
    const qreal edge = m_inside ? 1 : -1.5;
    const QRectF target = QRectF(m_target->geometry().translated(-pos())).adjusted(edge, edge, -edge, -edge);
    painter.drawRoundedRect(target, kRadius, kRadius);
}

} // namespace quorlai
