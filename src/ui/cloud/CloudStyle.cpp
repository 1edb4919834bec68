/*
 * Draws the pieces the cloud screens share: text and symbols in theme colours, status badges,
 * banners, cards and text panels, and supplies their fonts and the opening of web addresses. A
 * colour travels as a pointer to a ThemePalette member and is looked up in the current palette at
 * each paint. cloudStatusLook() turns a run status into words, symbol and colour role, which the
 * badge passes on to its label and symbol. Symbol names stay as given in the widgets and are
 * swapped for drawable ones only while painting.
 */
#include "ui/cloud/CloudStyle.h"

#include "platform/UrlOpener.h"
#include "render/Symbols.h"
#include "ui/kit/KitStyle.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QtMath>
#include <QHBoxLayout>
#include <QHash>
#include <QPainter>
#include <QTextDocument>
#include <QVBoxLayout>
#include <cmath>

namespace quorlai {
namespace {

// The bundled icon set has no glyph for some of the names the screens use; those borrow the nearest one.
QString drawableSymbol(const QString& name) {
    static const QHash<QString, QString> stand_ins{
        {"shippingbox", "tray"},
        {"play.circle", "play.fill"},
        {"hand.raised", "exclamationmark.circle"},
        {"hand.raised.fill", "exclamationmark.circle"},
        {"hand.raised.slash", "xmark.circle"},
        {"xmark.octagon", "xmark.circle"},
        {"gauge.with.dots.needle.100percent", "chart.bar"},
        {"questionmark.circle", "info.circle"},
        {"arrow.branch", "arrow.triangle.branch"},
        {"wrench.and.screwdriver", "terminal"},
        {"chevron.up", "chevron.down"},
        {"plus.forwardslash.minus", "chevron.left.forwardslash.chevron.right"},
        {"circle.dotted.circle", "clock"},
        {"circle", "minus"},
    };
    return stand_ins.value(name, name);
}

} // namespace

// Set before the first paint too: a colour changed while painting shows only from the next frame.
static void applyTextRole(QLabel& label, PaletteRole role) {
    const QColor color = ThemePalette::current().*role;
    // This also runs inside paintEvent(), and a new palette asks for another repaint, so it is set
    // only when the colour really differs.
    if (label.palette().color(QPalette::WindowText) != color) {
        QPalette p = label.palette();
        p.setColor(QPalette::WindowText, color);
        p.setColor(QPalette::Text, color);
        // Inside a button (a run row) a label draws in the button's text colour.
        p.setColor(QPalette::ButtonText, color);
        label.setPalette(p);
    }
}

CloudLabel::CloudLabel(const QString& text, const QFont& font, PaletteRole role, QWidget* parent)
    : WrappedLabel(text, parent), m_role(role) {
    // QLabel would otherwise guess the format and render text that looks like HTML as rich text.
    setTextFormat(Qt::PlainText);
    setFont(font);
    applyTextRole(*this, m_role);
}

void CloudLabel::setRole(PaletteRole role) {
    m_role = role;
    applyTextRole(*this, m_role);
    update();
}

void CloudLabel::paintEvent(QPaintEvent* event) {
    // The theme may have changed since this label was made.
    applyTextRole(*this, m_role);
    QLabel::paintEvent(event);
}

CloudSymbol::CloudSymbol(const QString& name, qreal size, PaletteRole role, QWidget* parent)
    : QWidget(parent), m_name(name), m_size(size), m_role(role) {
    // The size is fixed here once; setSymbol() changes only the picture, so swapping a symbol
    // never moves its neighbours.
    setFixedSize(sizeHint());
    setAccessibleName(name);
}

void CloudSymbol::setSymbol(const QString& name, PaletteRole role) {
    m_name = name;
    m_role = role;
    setAccessibleName(name);
    update();
}

// Rounded up so that a fractional size is not cut off: 13.6 gives a square of 14.
QSize CloudSymbol::sizeHint() const { return QSize(qCeil(m_size), qCeil(m_size)); }

void CloudSymbol::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The pixel ratio is read at each paint because the window may have moved to a screen with
    // another density.
    const QImage image = Symbols::image(drawableSymbol(m_name), ThemePalette::current().*m_role, m_size,
                                        devicePixelRatioF());
    painter.drawImage(QPointF(0, 0), image);
}

// The returned box belongs to the given parent, but the caller still has to place it in a layout.
// The symbol follows the font: with a line height of 16 it gets 16 * 0.85 = 13.6 and so takes up
// 14 pixels. The label takes all remaining width and can be found under the object name "text".
QWidget* cloudSymbolLabel(const QString& symbol, const QString& text, const QFont& font, PaletteRole role,
                          QWidget* parent, int spacing) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    row->addWidget(new CloudSymbol(symbol, QFontMetricsF(font).height() * 0.85, role, box), 0, Qt::AlignVCenter);
    auto* label = new CloudLabel(text, font, role, box);
    label->setObjectName("text");
    row->addWidget(label, 1);
    return box;
}

CloudStatusLook cloudStatusLook(RunStatus status) {
    // There is no default branch, so a compiler can warn when a new status is not handled. A value
    // outside the list ends at the last return, just like unknown.
    switch (status) {
    case RunStatus::queued:
        return {QStringLiteral("Queued"), QStringLiteral("clock"), &ThemePalette::info};
    case RunStatus::provisioning:
        return {QStringLiteral("Starting"), QStringLiteral("shippingbox"), &ThemePalette::info};
    case RunStatus::running:
        return {QStringLiteral("Running"), QStringLiteral("play.circle"), &ThemePalette::info};
    case RunStatus::awaitingApproval:
        return {QStringLiteral("Needs approval"), QStringLiteral("hand.raised"), &ThemePalette::warning};
    case RunStatus::succeeded:
        return {QStringLiteral("Succeeded"), QStringLiteral("checkmark.circle"), &ThemePalette::success};
    case RunStatus::failed:
        return {QStringLiteral("Failed"), QStringLiteral("xmark.octagon"), &ThemePalette::error};
    case RunStatus::stopped:
        return {QStringLiteral("Stopped"), QStringLiteral("stop.circle"), &ThemePalette::textSecondary};
    case RunStatus::budgetExceeded:
        return {QStringLiteral("Budget reached"), QStringLiteral("gauge.with.dots.needle.100percent"),
                &ThemePalette::error};
    case RunStatus::unknown:
        break;
    }
    return {QStringLiteral("Unknown"), QStringLiteral("questionmark.circle"), &ThemePalette::textSecondary};
}

CloudStatusBadge::CloudStatusBadge(RunStatus status, QWidget* parent) : QWidget(parent), m_status(status) {
    const CloudStatusLook look = cloudStatusLook(status);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_symbol = new CloudSymbol(look.symbol, 13, look.color, this);
    m_label = new CloudLabel(look.label, cloudFont(QFont::DemiBold, 12), look.color, this);
    row->addWidget(m_symbol, 0, Qt::AlignVCenter);
    row->addWidget(m_label);
    // The children already show this look; the call is needed for the accessible name, which only
    // setStatus() writes.
    setStatus(status);
}

// Symbol, words, colour and accessible name are all set from one look, so what is seen and what a
// screen reader says stay in step.
void CloudStatusBadge::setStatus(RunStatus status) {
    m_status = status;
    const CloudStatusLook look = cloudStatusLook(status);
    m_symbol->setSymbol(look.symbol, look.color);
    m_label->setText(look.label);
    m_label->setRole(look.color);
    setAccessibleName(QStringLiteral("Status: ") + look.label);
}

QString CloudStatusBadge::text() const { return m_label->text(); }

CloudBanner::CloudBanner(const QString& message, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(6);
    // Aligned to the top so that the sign stays beside the first line when a long message wraps.
    row->addWidget(new CloudSymbol(QStringLiteral("exclamationmark.triangle.fill"), 13, &ThemePalette::error, this), 0,
                   Qt::AlignTop);
    m_label = new CloudLabel(message, cloudFont(QFont::Normal, 12), &ThemePalette::error, this);
    m_label->setObjectName("bannerText");
    m_label->setWordWrap(true);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(m_label, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAccessibleName(message);
}

void CloudBanner::setMessage(const QString& message) {
    m_label->setText(message);
    // The accessible name is a copy of the message and has to be renewed together with the label.
    setAccessibleName(message);
}

QString CloudBanner::message() const { return m_label->text(); }

void CloudBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedPath(QRectF(rect()), 4), withOpacity(ThemePalette::current().error, 0.1));
}

CloudCard::CloudCard(QWidget* parent) : QWidget(parent) {
    // This is the card's own layout. Callers fill the card through content(), and the margins keep
    // their widgets off the border.
    m_content = new QVBoxLayout(this);
    m_content->setContentsMargins(12, 12, 12, 12);
    m_content->setSpacing(8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void CloudCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemePalette& palette = ThemePalette::current();
    // The pen is 0.5 wide and centred on the path, so it reaches 0.25 to each side. With this
    // inset a card 200 wide has its path from 0.25 to 199.75 and the border covers 0 to 200, with
    // nothing clipped at the edge.
    const QRectF r = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    painter.fillPath(roundedPath(r, 16), palette.backgroundSecondary);
    painter.setPen(QPen(palette.borderPrimary, 0.5));
    painter.drawPath(roundedPath(r, 16));
}

CloudTextPanel::CloudTextPanel(const QString& text, const QFont& font, const QString& labelName, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    auto* label = new CloudLabel(text, font, &ThemePalette::textPrimary, this);
    // The caller names the label inside; the panel's own object name is left for the caller to
    // set.
    label->setObjectName(labelName);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(label);
}

void CloudTextPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedPath(QRectF(rect()), 4), ThemePalette::current().backgroundTertiary);
}

bool isSecureWebAddress(const QUrl& url) {
    // The host is checked as well, since a URL can be valid with the https scheme and a path but
    // no host.
    return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
           !url.host().isEmpty();
}

bool openSecureWebAddress(const QUrl& url) {
    // Checked here even if the caller has done so before, so no other address reaches the opener.
    // For an https address the result is the opener's own answer.
    if (!isSecureWebAddress(url))
        return false;
    return UrlOpener::open(url);
}

QFont cloudFont(int weight, qreal size) {
    // Weights are rounded down to the three on offer: Bold counts as semibold, and Light as
    // regular.
    const AppFonts::Weight w = weight >= QFont::DemiBold ? AppFonts::Weight::semibold
                               : weight >= QFont::Medium ? AppFonts::Weight::medium
                                                         : AppFonts::Weight::regular;
    return interFont(w, size);
}

QFont cloudMonoFont(qreal size, bool bold) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Pixel sizes are whole numbers in QFont, so 11.5 becomes 12; a size below 0.5 would round to
    // 0, which QFont does not accept.
    font.setPixelSize(qRound(size));
    if (bold)
        font.setWeight(QFont::DemiBold);
    return font;
}

} // namespace quorlai
