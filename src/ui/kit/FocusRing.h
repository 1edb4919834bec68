#pragma once

#include <QPointer>
#include <QWidget>

namespace quorlai {

// Draws the keyboard focus around whichever control holds it, in the theme's focus colour. The
// screens' style sheets and painted controls drop Qt's own focus frames, so this is the one place
// that shows where typing and Space go. A control focused by a mouse click gets no ring; a text field
// always does.
class FocusRing : public QWidget {
    Q_OBJECT

public:
    // Once for the application; later calls do nothing.
    static void install();
    // The ring, while one is shown.
    static FocusRing* shown();

    QWidget* target() const { return m_target; }

    // The focus moved to or from `changed`; `ringed` is the control to ring, or none.
    static void follow(QWidget* changed, QWidget* ringed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    explicit FocusRing(QWidget* parent);
    void attach(QWidget* target);
    void place();

    QPointer<QWidget> m_target;
    // The parent leaves no room around the control (a field filling its box): the ring goes just inside it.
    bool m_inside = false;
};

} // namespace quorlai
