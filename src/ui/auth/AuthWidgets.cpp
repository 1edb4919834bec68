/*
 * Draws and lays out the shared pieces of the signed-out screens in fixed colours on black. A page
 * builds its card once, and its helpers append rows to the card's single column, so the order of
 * calls is the order on screen. When a row appears, hides or rewraps, Qt sends the card a layout
 * request; the page filters that event, as it does its own resizes, into fitHeight, which picks
 * regular or compact spacing. The controls paint themselves from a few state fields, so a change
 * to one has to end in update().
 */
#include "ui/auth/AuthWidgets.h"

#include "render/Symbols.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/LoadingView.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>

namespace quorlai {

namespace AuthLook {
QColor white(qreal opacity) {
    return QColor::fromRgbF(1, 1, 1, float(opacity));
}
QColor solidRed() {
    return QColor(255, 69, 58);
}
QColor solidGreen() {
    return QColor(48, 209, 88);
}
QColor red() {
    return withOpacity(solidRed(), 0.9);
}
QColor green() {
    return withOpacity(solidGreen(), 0.9);
}
} // namespace AuthLook

namespace {
// The opacity of white a field's edge takes on the black page, which makes it stand out 3:1 and more.
constexpr qreal fieldEdge = 0.45;
} // namespace

// Works in a square of side s, the box's shorter side, centred in the box, so a glyph keeps its
// proportions in an oblong box. Coordinates are fractions of s. The painter's state is saved and
// restored, so the caller's pen and brush survive.
void paintAuthGlyph(QPainter& p, AuthGlyph glyph, const QRectF& box, const QColor& color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = std::min(box.width(), box.height());
    const QRectF r(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    // The stroke follows the size but stops thinning at 1.2: a 16 box gets about 1.45, a 14 box
    // about 1.27, and anything under 13.2 gets the floor.
    QPen pen(color, std::max(1.2, s / 11), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case AuthGlyph::none:
        break;
    case AuthGlyph::lockClosed:
    case AuthGlyph::lockOpen: {
        // The body is filled without an outline, then the pen comes back for the shackle, which is
        // stroked and not filled.
        const QRectF body(r.left() + s * 0.18, r.top() + s * 0.45, s * 0.64, s * 0.47);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(body, s * 0.09, s * 0.09);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const qreal w = s * 0.4;
        // An open lock has its shackle moved right by 0.22 s, and its left leg stops 0.08 s above
        // the body, so the two states differ even at 14 px.
        const qreal left = glyph == AuthGlyph::lockClosed ? r.center().x() - w / 2 : r.center().x() - w / 2 + s * 0.22;
        const QRectF arc(left, r.top() + s * 0.1, w, s * 0.5);
        QPainterPath shackle;
        shackle.moveTo(arc.left(), body.top() - (glyph == AuthGlyph::lockOpen ? s * 0.08 : 0));
        shackle.lineTo(arc.left(), arc.center().y());
        // Qt counts angles counter-clockwise from three o'clock, so 180 with a sweep of -180 runs
        // from the left leg over the top to the right one.
        shackle.arcTo(arc, 180, -180);
        shackle.lineTo(arc.right(), body.top());
        p.drawPath(shackle);
        break;
    }
    case AuthGlyph::globe: {
        const QRectF c = r.adjusted(s * 0.08, s * 0.08, -s * 0.08, -s * 0.08);
        p.drawEllipse(c);
        p.drawEllipse(QRectF(c.center().x() - c.width() * 0.22, c.top(), c.width() * 0.44, c.height()));
        p.drawLine(QPointF(c.left(), c.center().y()), QPointF(c.right(), c.center().y()));
        break;
    }
    case AuthGlyph::arrowLeft: {
        const qreal y = r.center().y();
        p.drawLine(QPointF(r.left() + s * 0.15, y), QPointF(r.right() - s * 0.15, y));
        p.drawLine(QPointF(r.left() + s * 0.15, y), QPointF(r.left() + s * 0.45, y - s * 0.3));
        p.drawLine(QPointF(r.left() + s * 0.15, y), QPointF(r.left() + s * 0.45, y + s * 0.3));
        break;
    }
    case AuthGlyph::envelope: {
        const QImage image = Symbols::image(QStringLiteral("envelope"), color, s);
        p.drawImage(r, image);
        break;
    }
    }
    p.restore();
}

// For size 60 the widget is 68 by 70. The tile sits at (4, 2), and the widest shadow layer reaches
// x = 0 and 68 and y = 70, so it just fits. Change these margins together with the offsets in
// paintEvent.
LogoView::LogoView(int size, QWidget* parent) : QWidget(parent) {
    setFixedSize(size + 8, size + 10); // room for the shadow below
    setAccessibleName(QStringLiteral("QuorlAI"));
}

void LogoView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Recovers the constructor's size from the fixed width, so no field is needed; the 8 must
    // match the one added there.
    const qreal size = width() - 8;
    const QRectF tile(4, 2, size, size);
    const qreal radius = 12 * size / 60;
    // Shadow: black at 30 %, about 8 across, 4 down.
    for (int i = 4; i >= 1; --i) {
        // The layers are faint and overlap: the shadow is darkest where all four lie on each other
        // and fades toward the outermost one.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 18));
        p.drawRoundedRect(tile.translated(0, 4).adjusted(-i, -i + 2, i, i), radius + i, radius + i);
    }
    QLinearGradient fill(tile.topLeft(), tile.bottomRight());
    fill.setColorAt(0, QColor(124, 92, 255));
    fill.setColorAt(1, QColor(46, 134, 255));
    // The pen is still off from the shadow loop, so the tile gets no outline.
    p.setBrush(fill);
    p.drawRoundedRect(tile, radius, radius);
    // The mark: a ring with a short tail.
    const qreal ring = size * 0.46;
    // At size 60 the ring is 27.6 across and sits 1.2 above the tile's centre, which leaves room
    // for the tail at the lower right.
    const QRectF circle(tile.center().x() - ring / 2, tile.center().y() - ring / 2 - size * 0.02, ring, ring);
    QPen pen(Qt::white, size * 0.09, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(circle);
    p.drawLine(QPointF(circle.center().x() + ring * 0.18, circle.center().y() + ring * 0.18),
               QPointF(circle.right() + size * 0.06, circle.bottom() + size * 0.06));
}

// The width is fixed, so the height is the only thing that varies. After the side margins 330 is
// left for rows, and fitHeight relies on this width when it measures wrapped text.
AuthCard::AuthCard(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("authCard"));
    setFixedWidth(380);
    m_column = new QVBoxLayout(this);
    // 25 at the sides: the main buttons draw their 3 % growth in the last 5 (see AuthPage::addWide).
    m_column->setContentsMargins(25, 30, 25, 30);
    m_column->setSpacing(20);
}

void AuthCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side puts the 1-wide outline on whole pixels; on the bare rectangle
    // half of it would fall outside the widget and be cut off.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The material over black: a faint lift of white, lighter at the top.
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0, AuthLook::white(0.085));
    fill.setColorAt(1, AuthLook::white(0.045));
    p.setPen(QPen(AuthLook::white(0.15), 1));
    p.setBrush(fill);
    p.drawRoundedRect(r, 20, 20);
}

// Nests a scroll area, a content widget and the card. The margins set here and in AuthCard are the
// regular spacing, matching m_compact's initial false; fitHeight changes them only when the mode
// flips.
AuthPage::AuthPage(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_StyledBackground, false);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The content is stretched to at least the viewport's size, which gives the stretches around
    // the card room to centre it. Without this it would keep its own small size in a corner.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: black; border: none; }"
                                           " #authContent { background: black; }"
                                           " QScrollBar:vertical { width: 8px; background: transparent; margin: 2px; }"
                                           " QScrollBar::handle:vertical { background: rgba(255, 255, 255, 0.3);"
                                           " border-radius: 3px; min-height: 24px; }"
                                           " QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                                           " QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical"
                                           " { background: none; }"));
    // The viewport is a widget of its own, so it is given a black background too, which covers
    // whatever the content leaves free.
    QPalette black = m_scroll->viewport()->palette();
    black.setColor(QPalette::Window, Qt::black);
    m_scroll->viewport()->setPalette(black);
    m_scroll->viewport()->setAutoFillBackground(true);
    auto* content = new QWidget(m_scroll);
    content->setObjectName(QStringLiteral("authContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->addStretch(1);
    m_card = new AuthCard(content);
    // Centred by stretches rather than alignment, so wrapped text is measured at the card's own width.
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(m_card);
    row->addStretch(1);
    column->addLayout(row);
    // A change inside the card need not resize the page, so resizeEvent alone would miss it; the
    // filter catches the card's layout requests.
    m_card->installEventFilter(this);
    column->addStretch(1);
    m_scroll->setWidget(content);
    outer->addWidget(m_scroll);
}

QVBoxLayout* AuthPage::column() const {
    return m_card->column();
}

void AuthPage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
}

void AuthPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitHeight();
}

// Runs before the card handles the event, and the base call returns false, so the card still gets
// its layout request. The changes fitHeight makes can post another request, but that one finds the
// mode unchanged and stops there.
bool AuthPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_card && event->type() == QEvent::LayoutRequest)
        fitHeight();
    return QWidget::eventFilter(watched, event);
}

// Works out the height the page would need at regular spacing, whichever mode it is in now, and
// compares that with the window. Judging by the current height instead would make the page flip to
// compact, find that it fits, and flip back.
void AuthPage::fitHeight() {
    // Regular spacing unless it would make the page scroll.
    constexpr int pageMargin = 24, compactPageMargin = 8;
    // The regular values repeat those in the AuthCard and AuthPage constructors and have to change
    // with them, or the sum below is wrong while compact.
    constexpr int cardMargin = 30, compactCardMargin = 18;
    constexpr int gap = 20, compactGap = 12;
    QVBoxLayout* card = m_card->column();
    // Hidden rows count as empty and take no spacing, so only visible ones add a gap: n rows have
    // n - 1 gaps.
    int items = 0;
    for (int i = 0; i < card->count(); ++i)
        items += card->itemAt(i)->isEmpty() ? 0 : 1;
    // Wrapped labels make the height depend on the width. The maximum width is the fixed 380,
    // known even before the first layout. Both results include the card's current margins and
    // spacing.
    const int measured = card->hasHeightForWidth() ? card->totalHeightForWidth(m_card->maximumWidth())
                                                   : card->sizeHint().height();
    int regular = measured + 2 * pageMargin;
    // Adds back what compact mode took away. With 6 visible rows that is 2 * 12 + 5 * 8 = 64, so a
    // compact card measuring 500 needs 500 + 48 + 64 = 612: a window 611 high stays compact, one
    // of 612 returns to regular.
    if (m_compact)
        regular += 2 * (cardMargin - compactCardMargin) + std::max(0, items - 1) * (gap - compactGap);
    const bool compact = regular > height();
    // Leaving the layouts alone when nothing changes is what ends the chain of layout requests.
    if (compact == m_compact)
        return;
    m_compact = compact;
    const int around = compact ? compactPageMargin : pageMargin;
    const int inside = compact ? compactCardMargin : cardMargin;
    // Only the top and bottom tighten; the side margins stay, so the card's text does not rewrap
    // and the measurement above still holds.
    m_scroll->widget()->layout()->setContentsMargins(pageMargin, around, pageMargin, around);
    card->setContentsMargins(25, inside, 25, inside);
    card->setSpacing(compact ? compactGap : gap);
    // The card takes its new height now, not after the page has been drawn at the old one.
    card->activate();
    m_card->updateGeometry();
}

// The labels start under the card and move into one holder, so the card's spacing applies around
// the pair and not between them. Call it before adding other rows, since it appends to the column
// like they do.
std::pair<QLabel*, QLabel*> AuthPage::addHeader(const QString& title, const QString& subtitle) {
    column()->addWidget(new LogoView(60, m_card), 0, Qt::AlignHCenter);
    auto* titleLabel = authLabel(title, AppFonts::font(AppFonts::Family::plusJakartaSans, AppFonts::Weight::bold, 28),
                                 Qt::white, m_card);
    titleLabel->setObjectName(QStringLiteral("title"));
    auto* subtitleLabel = authLabel(subtitle, interFont(AppFontWeights::regular, 14), AuthLook::white(0.6), m_card);
    subtitleLabel->setObjectName(QStringLiteral("subtitle"));
    // The title and its subtitle read as one block.
    auto* block = new QWidget(m_card);
    auto* blockColumn = new QVBoxLayout(block);
    blockColumn->setContentsMargins(0, 0, 0, 0);
    blockColumn->setSpacing(8);
    titleLabel->setParent(block);
    subtitleLabel->setParent(block);
    blockColumn->addWidget(titleLabel);
    blockColumn->addWidget(subtitleLabel);
    // 5 at each side gives the text the same width as rows from addWide: 380 - 2 * 25 - 2 * 5 =
    // 320.
    blockColumn->setContentsMargins(5, 0, 5, 0);
    column()->addWidget(block);
    return {titleLabel, subtitleLabel};
}

// The label is created hidden, so the column gives it neither height nor spacing until showMessage
// shows it. The card owns it; the caller keeps the pointer only to set its text.
QLabel* AuthPage::addMessage(bool isError, const QString& objectName) {
    auto* label = authLabel(QString(), interFont(AppFontWeights::regular, 12),
                            isError ? AuthLook::red() : AuthLook::green(), m_card);
    label->setObjectName(objectName);
    label->setContentsMargins(5, 0, 5, 0);
    label->hide();
    column()->addWidget(label);
    return label;
}

// Takes the widget over into a holder inset by 5 a side, which lines it up with the resting
// outline of an AuthButton. To remove the row, hide the returned holder: hiding just the widget
// leaves an empty row with its spacing.
QWidget* AuthPage::addWide(QWidget* widget) {
    auto* holder = new QWidget(m_card);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(5, 0, 5, 0);
    row->setSpacing(0);
    widget->setParent(holder);
    row->addWidget(widget);
    column()->addWidget(holder);
    return holder;
}

// The format is set to plain before the text, so a string such as "<b>x</b>" shows as typed. The
// colour goes through the palette rather than a style sheet. With a null parent the caller has to
// put the label into a parent before it is shown.
QLabel* authLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent,
                  Qt::Alignment alignment) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    label->setWordWrap(true);
    label->setAlignment(alignment);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// Only nullopt hides the label: an empty string counts as a message and shows a blank line. On a
// page, showing or hiding also changes the card's height and so leads to fitHeight.
void showMessage(QLabel* label, const std::optional<QString>& text) {
    label->setText(text.value_or(QString()));
    label->setVisible(text.has_value());
}

AuthTextField::AuthTextField(const QString& placeholder, QWidget* parent) : QLineEdit(parent) {
    setPlaceholderText(placeholder);
    // The placeholder is the field's only label, and a screen reader does not read it.
    setAccessibleName(placeholder);
    setFont(interFont(AppFontWeights::regular, 14));
    setStyleSheet(inputStyle());
    setMinimumHeight(44);
    QPalette palette = this->palette();
    palette.setColor(QPalette::PlaceholderText, AuthLook::white(0.4));
    setPalette(palette);
}

// Fills in, in order, the background, the edge, the selection and the focused edge. Focus changes
// only the edge's colour and not its width, so the text does not shift.
QString AuthTextField::inputStyle() {
    return QStringLiteral(
               "QLineEdit { background: %1; border: 1px solid %2; border-radius: 12px; color: white;"
               " padding: 0 12px; selection-background-color: %3; }"
               "QLineEdit:focus { border: 1px solid %4; }")
        .arg(cssColor(AuthLook::white(0.03)), cssColor(AuthLook::white(fieldEdge)),
             cssColor(AuthLook::white(0.3)), cssColor(AuthLook::white(0.6)));
}

// The key is accepted without reaching QLineEdit, so returnPressed is not emitted, and the event
// does not travel on to a parent that might act on it. Key_Enter is the one on the number pad.
void AuthTextField::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

namespace {

// Being checked means the password is readable. A click toggles that state, and the toggled signal
// drives AuthPasswordRow::setRevealed.
class RevealButton : public QAbstractButton {
public:
    explicit RevealButton(QWidget* parent) : QAbstractButton(parent) {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        // Out of the Tab order: Tab from the password goes on to the next field, where the typing is
        // meant to go. Screen readers still press it by its name.
        setFocusPolicy(Qt::NoFocus);
        setFixedSize(20, 20);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintAuthGlyph(p, isChecked() ? AuthGlyph::lockOpen : AuthGlyph::lockClosed, QRectF(3, 3, 14, 14),
                       AuthLook::white(underMouse() ? 0.85 : 0.6));
    }
};

// Swallows Return as AuthTextField does but brings no style, because the row around it draws the
// frame.
class PasswordField : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            event->accept();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
};

} // namespace

// The parts are named after the given name: "password" yields "passwordRow" for the frame,
// "password" for the input and "passwordReveal" for the button.
AuthPasswordRow::AuthPasswordRow(const QString& placeholder, const QString& objectName, QWidget* parent)
    : QFrame(parent) {
    setObjectName(objectName + QStringLiteral("Row"));
    setMinimumHeight(44);
    // The selector is this frame's own object name, so the border does not spread to the child
    // widgets. The name therefore has to be set first and be usable as a style sheet id.
    setStyleSheet(
        QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 12px; }")
            .arg(this->objectName(), cssColor(AuthLook::white(0.03)), cssColor(AuthLook::white(fieldEdge))));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 10, 0);
    row->setSpacing(8);
    m_field = new PasswordField(this);
    m_field->setObjectName(objectName);
    m_field->setPlaceholderText(placeholder);
    m_field->setAccessibleName(placeholder);
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setFont(interFont(AppFontWeights::regular, 14));
    m_field->setFrame(false);
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; color: white;"
                                          " selection-background-color: %1; }")
                               .arg(cssColor(AuthLook::white(0.3))));
    QPalette palette = m_field->palette();
    palette.setColor(QPalette::PlaceholderText, AuthLook::white(0.4));
    m_field->setPalette(palette);
    // The row's 44 less its 1 px edge at the top and bottom.
    m_field->setMinimumHeight(42);
    m_reveal = new RevealButton(this);
    m_reveal->setObjectName(objectName + QStringLiteral("Reveal"));
    row->addWidget(m_field, 1);
    row->addWidget(m_reveal);
    // Gives the button its first tooltip and accessible name, which the constructor sets nowhere
    // else.
    setRevealed(false);
    connect(m_reveal, &QAbstractButton::toggled, this, &AuthPasswordRow::setRevealed);
    connect(m_field, &QLineEdit::textChanged, this, &AuthPasswordRow::textChanged);
}

// Serves both clicks and calls from code. After a click the button already has the new state. From
// code, setChecked emits toggled and enters this method once more, where the states agree and the
// recursion ends.
void AuthPasswordRow::setRevealed(bool revealed) {
    m_field->setEchoMode(revealed ? QLineEdit::Normal : QLineEdit::Password);
    const QString tip = revealed ? QStringLiteral("Hide password") : QStringLiteral("Show password");
    m_reveal->setToolTip(tip);
    m_reveal->setAccessibleName(tip);
    if (m_reveal->isChecked() != revealed)
        m_reveal->setChecked(revealed);
    m_reveal->update();
}

// m_hover runs from 0 at rest to 1 under the pointer, and paintEvent derives scale, shadow and
// fill from it; the animation does nothing but move it and ask for a repaint.
AuthButton::AuthButton(const QString& title, const QString& busyTitle, AuthGlyph glyph, QWidget* parent)
    : QAbstractButton(parent), m_title(title), m_busyTitle(busyTitle), m_glyph(glyph) {
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFont(interFont(AppFontWeights::medium, 14));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(200);
    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_hover = value.toReal();
        update();
    });
    m_spinner = new Spinner(14, this);
    m_spinner->setColor(Qt::white);
    m_spinner->hide();
}

// While loading, the busy title stays on screen, and the new title appears once loading ends.
void AuthButton::setTitle(const QString& title) {
    m_title = title;
    setText(currentTitle());
    setAccessibleName(currentTitle());
    update();
}

// Changes only what the button shows; it does not disable it, so a caller that wants presses
// blocked does that separately.
void AuthButton::setLoading(bool loading) {
    if (m_loading == loading)
        return;
    m_loading = loading;
    setText(currentTitle());
    setAccessibleName(currentTitle());
    m_spinner->setVisible(loading);
    // Has to follow the change of m_loading, because the position depends on the width of the
    // title now shown.
    placeSpinner();
    update();
}

// 44 for the visible button plus the 3 that paintEvent leaves free above and below.
QSize AuthButton::sizeHint() const {
    return {200, 44 + 6};
}

QSize AuthButton::minimumSizeHint() const {
    return {120, 50};
}

// Starts from the present value, so a pointer that leaves at 0.4 shrinks the button from 0.4 to 0
// without a jump.
void AuthButton::animateHover(bool over) {
    if (!m_hoverEffect)
        return;
    m_animation->stop();
    m_animation->setStartValue(m_hover);
    m_animation->setEndValue(over ? 1.0 : 0.0);
    m_animation->start();
}

void AuthButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    animateHover(true);
}

void AuthButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    animateHover(false);
}

void AuthButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        update();
}

void AuthButton::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    placeSpinner();
}

// Must agree with the lead and left computed in paintEvent. For a button 330 wide and a title of
// 158, the total is 180 and the spinner starts at 75, with the text 22 further right.
void AuthButton::placeSpinner() {
    const QFontMetrics metrics(font());
    const int textWidth = metrics.horizontalAdvance(currentTitle());
    const int total = 14 + 8 + textWidth;
    m_spinner->move((width() - total) / 2, (height() - 14) / 2);
}

void AuthButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.6);
    // The resting button leaves room on every side for its 3 % growth.
    const QRectF base = QRectF(rect()).adjusted(5, 3, -5, -3);
    // On a button 330 wide the resting outline is 320 and grows to 329.6 at full hover, still
    // inside the widget.
    const qreal scale = 1.0 + 0.03 * m_hover;
    // Moving the centre to the origin and back makes the button grow evenly on all sides. The
    // spinner is a child widget, so this transform does not reach it.
    p.translate(base.center());
    p.scale(scale, scale);
    p.translate(-base.center());
    // Shadow: black, radius 10, 20 % at rest and 40 % under the pointer.
    const qreal shadow = 0.2 + 0.2 * m_hover;
    for (int i = 3; i >= 1; --i) {
        p.setPen(Qt::NoPen);
        // Each of the three layers carries a third of the opacity, so they come close to the full
        // value where they overlap.
        p.setBrush(QColor::fromRgbF(0, 0, 0, float(shadow / 3)));
        p.drawRoundedRect(base.adjusted(-i, -i + 1, i, i + 1), 12 + i, 12 + i);
    }
    // A press sets a flat 8 %, whatever the hover; otherwise the fill goes from 3 % to 6 %.
    // Keyboard focus shows only in the brighter outline below.
    p.setBrush(AuthLook::white(isDown() ? 0.08 : 0.03 + 0.03 * m_hover));
    p.setPen(QPen(AuthLook::white(hasFocus() ? 0.35 : 0.15), 1));
    p.drawRoundedRect(base.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);

    const QString title = currentTitle();
    const QFontMetrics metrics(font());
    const int textWidth = metrics.horizontalAdvance(title);
    const bool glyph = m_glyph != AuthGlyph::none && !m_loading;
    // Space before the title: 22 for the spinner, 24 for a glyph, 0 for neither. The spinner takes
    // the glyph's place, so the two are never drawn together.
    const int lead = m_loading ? 14 + 8 : (glyph ? 16 + 8 : 0);
    const qreal left = base.center().x() - (lead + textWidth) / 2.0;
    if (glyph)
        paintAuthGlyph(p, m_glyph, QRectF(left, base.center().y() - 8, 16, 16), Qt::white);
    p.setPen(Qt::white);
    p.setFont(font());
    // The 2 extra pixels keep a last letter that reaches past its advance from being clipped.
    p.drawText(QRectF(left + lead, base.top(), textWidth + 2, base.height()), Qt::AlignVCenter | Qt::AlignLeft,
               title);
}

// With auto-default off, Return in a dialog does not press the link by itself.
AuthLinkButton::AuthLinkButton(const QString& text, const QFont& font, const QColor& color, QWidget* parent,
                               AuthGlyph glyph)
    : QPushButton(text, parent), m_color(color), m_glyph(glyph) {
    setFont(font);
    setFlat(true);
    setAutoDefault(false);
    setDefault(false);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void AuthLinkButton::setColor(const QColor& color) {
    m_color = color;
    update();
}

// Mirrors paintEvent: 2 free at each end, and a glyph of 0.9 line heights with a gap of 4. At a
// line height of 15 the lead is 17.5, cut to 17; the free space at the end absorbs the lost half.
QSize AuthLinkButton::sizeHint() const {
    const QFontMetrics metrics(font());
    const int lead = m_glyph == AuthGlyph::none ? 0 : metrics.height() * 0.9 + 4;
    return {metrics.horizontalAdvance(text()) + lead + 4, metrics.height() + 6};
}

void AuthLinkButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor color = m_color;
    // Disabled is tested first, so a disabled link stays dim under the pointer: a colour at 60 %
    // drops to 36 %. Turning white is also the only sign of keyboard focus, as nothing else is
    // drawn for it.
    if (!isEnabled())
        color.setAlphaF(color.alphaF() * 0.6f);
    else if (underMouse() || hasFocus())
        color = Qt::white;
    const QFontMetrics metrics(font());
    qreal x = 2;
    if (m_glyph != AuthGlyph::none) {
        const qreal s = metrics.height() * 0.9;
        paintAuthGlyph(p, m_glyph, QRectF(x, (height() - s) / 2, s, s), color);
        x += s + 4;
    }
    p.setFont(font());
    p.setPen(color);
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

OrDivider::OrDivider(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(0);
    // Makes a new rule on each call, since a widget can sit in the layout only once.
    auto line = [this] {
        auto* rule = new QFrame(this);
        rule->setFixedHeight(1);
        rule->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(AuthLook::white(0.2))));
        return rule;
    };
    auto* word = authLabel(QStringLiteral("or"), interFont(AppFontWeights::regular, 12), AuthLook::white(0.5), this);
    // Without wrapping the word keeps its natural width, and the two rules share the rest equally
    // through their stretch of 1.
    word->setWordWrap(false);
    word->setContentsMargins(8, 0, 8, 0);
    row->addWidget(line(), 1, Qt::AlignVCenter);
    row->addWidget(word);
    row->addWidget(line(), 1, Qt::AlignVCenter);
}

// The items move into the holder, which then owns them, so they may be created without a parent
// but must not be null. Hide the holder to hide the whole row.
QWidget* centredRow(QWidget* parent, std::initializer_list<QWidget*> items, int spacing) {
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    row->addStretch(1);
    for (QWidget* item : items) {
        item->setParent(holder);
        row->addWidget(item, 0, Qt::AlignVCenter);
    }
    row->addStretch(1);
    return holder;
}

// Appends three rows at the end of the card, so call it after the form's own rows. It connects no
// signals and does not hide the waiting row: both are up to the caller, through the returned
// pointers.
GoogleSignInControls addGoogleSignIn(AuthPage& page) {
    page.addWide(new OrDivider());
    auto* button = new AuthButton(QStringLiteral("Google"), QStringLiteral("Waiting for your browser..."),
                                  AuthGlyph::globe, page.card());
    button->setObjectName(QStringLiteral("googleButton"));
    button->setHoverEffect(false);
    button->setFont(interFont(AppFontWeights::medium, 13));
    // Added directly rather than through addWide, because the button already keeps 5 free at each
    // side when it paints.
    page.column()->addWidget(button);

    // While the browser has the sign-in: what to do there, and a way to stop waiting.
    auto* hint = authLabel(QStringLiteral("Finish signing in with Google in your browser."),
                           interFont(AppFontWeights::regular, 12), AuthLook::white(0.6), nullptr);
    hint->setWordWrap(false);
    auto* cancel = new AuthLinkButton(QStringLiteral("Cancel"), interFont(AppFontWeights::medium, 12), Qt::white);
    cancel->setObjectName(QStringLiteral("googleCancelButton"));
    QWidget* waiting = centredRow(page.card(), {hint, cancel}, 6);
    waiting->setObjectName(QStringLiteral("googleWaiting"));
    page.column()->addWidget(waiting);
    return {button, waiting, cancel};
}

} // namespace quorlai
