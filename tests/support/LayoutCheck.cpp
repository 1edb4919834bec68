#include "support/LayoutCheck.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTabBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QWidget>
#include <cmath>

namespace quorlai::test {
namespace {

double luminance(const QColor& color) {
    auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

// The WCAG contrast ratio, kept here apart from the app's own so the check does not trust what it checks.
double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool isControl(const QWidget* w) {
    if (qobject_cast<const QScrollBar*>(w))
        return false;
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
           qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QAbstractSlider*>(w) || qobject_cast<const QTabBar*>(w);
}

const QLabel* textLabel(const QWidget* w) {
    const auto* label = qobject_cast<const QLabel*>(w);
    if (!label || label->text().trimmed().isEmpty() || !label->pixmap().isNull())
        return nullptr;
    return label;
}

// A text field's own text, or the placeholder it shows while empty: both are read.
QString fieldText(const QWidget* w) {
    if (const auto* line = qobject_cast<const QLineEdit*>(w))
        return line->text().isEmpty() ? line->placeholderText() : line->text();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(w))
        return plain->document()->isEmpty() ? plain->placeholderText() : QString();
    if (const auto* rich = qobject_cast<const QTextEdit*>(w))
        return rich->document()->isEmpty() ? rich->placeholderText() : QString();
    return {};
}

// Where a field draws its text, inside its frame: the frame's own line is no text.
QRect fieldTextRect(const QWidget* w) {
    if (const auto* area = qobject_cast<const QAbstractScrollArea*>(w))
        return area->viewport()->geometry().adjusted(2, 2, -2, -2);
    return w->contentsRect().adjusted(3, 3, -3, -3);
}

// Text a control draws itself: a button's title, a closed combo box's choice, and the text a widget of
// ours publishes as its "text" property.
QString paintedText(const QWidget* w) {
    if (qobject_cast<const QLabel*>(w) || qobject_cast<const QLineEdit*>(w) ||
        qobject_cast<const QAbstractScrollArea*>(w))
        return {};
    if (const auto* button = qobject_cast<const QAbstractButton*>(w))
        return QString(button->text()).remove(u'&');
    if (const auto* combo = qobject_cast<const QComboBox*>(w))
        return combo->isEditable() ? QString() : combo->currentText();
    // Qt's own widgets with a "text" draw it through the style, over parts of their own (a progress bar).
    if (!QByteArray(w->metaObject()->className()).startsWith("quorlai::"))
        return {};
    const QVariant text = w->property("text");
    return text.typeId() == QMetaType::QString ? text.toString() : QString();
}

// Where a control's own text lies: a band one line high across its middle, clear of rounded ends and of
// the ground showing at its corners.
QRect paintedTextRect(const QWidget* w) {
    const QRect r = w->rect();
    const int line = std::min(r.height(), w->fontMetrics().height());
    const int end = std::min({r.height() / 2, 12, r.width() / 4});
    return QRect(r.left() + end, r.top() + (r.height() - line) / 2, r.width() - 2 * end, line);
}

// A field one types in, which must show where it is.
bool isEditableField(const QWidget* w) {
    if (const auto* line = qobject_cast<const QLineEdit*>(w)) {
        // The spin box or combo box around it draws the box.
        const QWidget* parent = w->parentWidget();
        return !line->isReadOnly() && !qobject_cast<const QAbstractSpinBox*>(parent) &&
               !qobject_cast<const QComboBox*>(parent);
    }
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(w))
        return !plain->isReadOnly();
    if (const auto* rich = qobject_cast<const QTextEdit*>(w))
        return !rich->isReadOnly();
    if (const auto* combo = qobject_cast<const QComboBox*>(w))
        return combo->isEditable();
    return qobject_cast<const QAbstractSpinBox*>(w) != nullptr;
}

QString shownText(const QWidget* w) {
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
        if (label->textFormat() == Qt::RichText || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()))) {
            QTextDocument document;
            document.setHtml(label->text());
            return document.toPlainText();
        }
        return label->text();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(w))
        return QString(button->text()).remove(u'&');
    return {};
}

QString describe(const QWidget* w) {
    QString text = shownText(w);
    for (const QString& other : {fieldText(w), paintedText(w)})
        text = text.isEmpty() ? other : text;
    text = text.simplified();
    if (text.size() > 40)
        text = text.left(39) + u'…';
    const QString name = w->objectName().isEmpty() ? QString() : u' ' + w->objectName();
    return QString::fromLatin1(w->metaObject()->className()) + name + (text.isEmpty() ? QString() : QStringLiteral(" \"") + text + u'"');
}

QRect rectIn(const QWidget* w, const QWidget* root) {
    return QRect(w->mapTo(root, QPoint(0, 0)), w->size());
}

// The part of `w` its ancestors leave showing.
QRect shownRect(const QWidget* w, const QWidget* root) {
    QRect rect = rectIn(w, root);
    for (const QWidget* p = w->parentWidget(); p && p != root; p = p->parentWidget())
        rect &= rectIn(p, root);
    return rect & root->rect();
}

// Content of a scrolling area is meant to be partly out of view.
bool insideScrolling(const QWidget* w, const QWidget* root) {
    for (const QWidget* p = w->parentWidget(); p && p != root; p = p->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea*>(p))
            return true;
    }
    return false;
}

// Covered whole by a visible sibling of it or of an ancestor stacked above (an overlay, the lock screen).
bool covered(const QWidget* w, const QWidget* root) {
    const QRect shown = shownRect(w, root);
    for (const QWidget* a = w; a && a != root; a = a->parentWidget()) {
        const QWidget* parent = a->parentWidget();
        if (!parent)
            break;
        const QObjectList& siblings = parent->children();
        for (qsizetype i = siblings.indexOf(const_cast<QWidget*>(a)) + 1; i < siblings.size(); ++i) {
            const auto* s = qobject_cast<const QWidget*>(siblings[i]);
            if (s && !s->isWindow() && s->isVisibleTo(root) && rectIn(s, root).contains(shown))
                return true;
        }
    }
    return false;
}

bool related(const QWidget* a, const QWidget* b) {
    return a->isAncestorOf(b) || b->isAncestorOf(a);
}

// Text wider than the room it is given (a label cut short by Qt, or a button's text running past it).
bool cutShort(const QWidget* w) {
    const QString text = shownText(w);
    if (text.isEmpty() || text.endsWith(u'…'))
        return false; // shortened on purpose, with the whole text at hand elsewhere
    const QFontMetrics metrics(w->font());
    int room = w->contentsRect().width();
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
        // Wrapped text, and a label that gives up its width on purpose and shortens itself when drawn.
        if (label->wordWrap() || label->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored)
            return false;
        room -= 2 * label->margin() + std::max(0, label->indent());
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
        if (!button->icon().isNull())
            room -= button->iconSize().width() + 4;
    }
    for (const QString& line : text.split(u'\n')) {
        if (metrics.horizontalAdvance(line) > room + 1)
            return true;
    }
    return false;
}

// How many pixels of each colour `area` of `image` has.
QHash<QRgb, int> colorCounts(const QImage& image, const QRect& area) {
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    }
    return counts;
}

// The colour most pixels have: the ground that text or lines are drawn on.
std::optional<QRgb> mostCommon(const QHash<QRgb, int>& counts) {
    if (counts.isEmpty())
        return std::nullopt;
    return std::max_element(counts.cbegin(), counts.cend(), [](int a, int b) { return a < b; }).key();
}

// The colour most pixels of the outline of `rect` have, counting only those inside `bounds`.
std::optional<QRgb> outlineColor(const QImage& image, const QRect& rect, const QRect& bounds) {
    QHash<QRgb, int> counts;
    for (const QRect& side :
         {QRect(rect.topLeft(), QSize(rect.width(), 1)), QRect(rect.bottomLeft(), QSize(rect.width(), 1)),
          QRect(rect.topLeft(), QSize(1, rect.height())), QRect(rect.topRight(), QSize(1, rect.height()))}) {
        const QHash<QRgb, int> sideCounts = colorCounts(image, side & bounds);
        for (auto it = sideCounts.cbegin(); it != sideCounts.cend(); ++it)
            counts[it.key()] += it.value();
    }
    return mostCommon(counts);
}

// How a box at `box` (in `image`) stands out from the ground just around it: its strongest line near its
// edge, and its fill.
struct BoxContrast {
    double line = 1.0;
    double fill = 1.0;
};
std::optional<BoxContrast> boxContrast(const QImage& image, const QRect& box, const QRect& bounds) {
    constexpr int ground = 4;
    const auto around = outlineColor(image, box.adjusted(-ground, -ground, ground, ground), bounds);
    const auto fill = mostCommon(colorCounts(image, box.adjusted(ground, ground, -ground, -ground) & bounds));
    if (!around || !fill)
        return std::nullopt; // nowhere to stand out from
    BoxContrast result;
    for (int d = -2; d < ground; ++d) {
        if (const auto edge = outlineColor(image, box.adjusted(-d, -d, d, d), bounds))
            result.line = std::max(result.line, contrastRatio(QColor(*edge), QColor(*around)));
    }
    result.fill = contrastRatio(QColor(*fill), QColor(*around));
    return result;
}

// What keeps an editable field from showing as a box: nothing when a line around it stands out 3:1 from
// the ground it sits on (WCAG's non-text contrast), or its fill differs plainly from that ground. The box
// may be the field's own or that of a wrapper drawn close around it (`boxes`, the field's first).
std::optional<QString> missingFieldBox(const QImage& image, const QList<QRect>& boxes, const QRect& bounds) {
    constexpr double lineNeeded = 3.0;
    constexpr double fillNeeded = 1.5;
    std::optional<BoxContrast> own;
    for (const QRect& box : boxes) {
        const auto contrast = boxContrast(image, box, bounds);
        if (!contrast || contrast->line >= lineNeeded || contrast->fill >= fillNeeded)
            return std::nullopt;
        own = own.value_or(*contrast);
    }
    return QStringLiteral("shows no box: its edge stands out %1:1 (needs %2:1), its fill %3:1 (needs %4:1)")
        .arg(own->line, 0, 'f', 2)
        .arg(lineNeeded, 0, 'f', 1)
        .arg(own->fill, 0, 'f', 2)
        .arg(fillNeeded, 0, 'f', 2);
}

} // namespace

void settleLayouts() {
    // A pass delivers only what was queued before it began; the layouts it activates queue their parents'.
    struct Counter : QObject {
        int delivered = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            delivered += event->type() == QEvent::LayoutRequest;
            return false;
        }
    } counter;
    QCoreApplication::instance()->installEventFilter(&counter);
    do {
        counter.delivered = 0;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    } while (counter.delivered > 0);
    QCoreApplication::instance()->removeEventFilter(&counter);
}

std::optional<double> textContrast(const QImage& shot, const QRect& area) {
    const QImage image = shot.convertToFormat(QImage::Format_RGB32);
    const QRect inside = area & image.rect();
    if (inside.width() < 2 || inside.height() < 2)
        return std::nullopt;
    const QHash<QRgb, int> counts = colorCounts(image, inside);
    const QRgb background = *mostCommon(counts);
    if (counts.size() < 2)
        return std::nullopt; // nothing drawn on it
    double best = 1.0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, contrastRatio(QColor(it.key()), QColor(background)));
    return best;
}

LayoutFindings layoutFindings(QWidget& root, const QImage& shot) {
    LayoutFindings result;
    QStringList& findings = result.layout;
    std::vector<const QWidget*> shown;
    const QImage image = shot.convertToFormat(QImage::Format_RGB32);
    const double scale = shot.width() > 0 && root.width() > 0 ? double(shot.width()) / root.width() : 1.0;
    // How much larger than a field a wrapper drawing its box may be: above and below, and on either side,
    // where an input row holds its buttons and icons beside the field.
    constexpr int wrapperMargin = 40;
    constexpr int wrapperSideMargin = 160;
    // From logical pixels of `root` to pixels of the shot.
    auto inShot = [scale](const QRect& r) {
        return QRect(QPoint(int(r.left() * scale), int(r.top() * scale)),
                     QSize(int(r.width() * scale), int(r.height() * scale)));
    };
    for (QWidget* w : root.findChildren<QWidget*>()) {
        // Text boxes count for their text's contrast; their placing is checked where they are controls.
        const bool placed = isControl(w) || textLabel(w);
        const bool field = !fieldText(w).trimmed().isEmpty();
        const bool painted = !paintedText(w).trimmed().isEmpty();
        const bool editable = isEditableField(w);
        if (w->window() != root.window() || !w->isVisibleTo(&root) ||
            (!placed && !field && !painted && !editable))
            continue;
        const QRect visible = shownRect(w, &root);
        if (visible.isEmpty() || covered(w, &root))
            continue;
        if (placed) {
            shown.push_back(w);
            if (!insideScrolling(w, &root) && visible != rectIn(w, &root))
                findings << describe(w) + QStringLiteral(" is cut off: %1x%2 of its %3x%4 show")
                                              .arg(visible.width())
                                              .arg(visible.height())
                                              .arg(w->width())
                                              .arg(w->height());
            if ((textLabel(w) || qobject_cast<const QAbstractButton*>(w)) && cutShort(w))
                findings << describe(w) + QStringLiteral(" is cut short: its text needs more than its %1 px")
                                              .arg(w->contentsRect().width());
        }
        // Disabled controls need not stand out; text scrolled nearly out of view shows only glyph edges.
        const bool lineShows = visible.height() >= w->fontMetrics().height() || visible == rectIn(w, &root);
        if ((textLabel(w) || field || painted) && w->isEnabled() && lineShows) {
            const QPoint at = rectIn(w, &root).topLeft();
            const QRect text = field     ? visible & fieldTextRect(w).translated(at)
                               : painted ? visible & paintedTextRect(w).translated(at)
                                         : visible;
            const QFont font = w->font();
            const bool large = font.pixelSize() >= 24 || (font.pixelSize() >= 19 && font.bold());
            const double needed = large ? 3.0 : 4.5;
            if (const auto ratio = textContrast(image, inShot(text)); ratio && *ratio < needed)
                result.contrast << describe(w) + QStringLiteral(" has too little contrast: %1:1, needs %2:1")
                                              .arg(*ratio, 0, 'f', 2)
                                              .arg(needed, 0, 'f', 1);
        }
        // A field scrolled partly out of view shows no whole box to measure.
        if (editable && w->isEnabled() && visible == rectIn(w, &root)) {
            // A wrapper close around the field may draw its box (a text editor inside its frame, an input
            // row).
            QList<QRect> boxes{inShot(visible)};
            for (const QWidget* p = w->parentWidget(); p && p != &root; p = p->parentWidget()) {
                const QRect outer = rectIn(p, &root);
                const QMargins margins(visible.left() - outer.left(), visible.top() - outer.top(),
                                       outer.right() - visible.right(), outer.bottom() - visible.bottom());
                if (std::max(margins.top(), margins.bottom()) > wrapperMargin ||
                    std::max(margins.left(), margins.right()) > wrapperSideMargin)
                    break;
                boxes << inShot(outer & root.rect());
            }
            if (const auto missing = missingFieldBox(image, boxes, inShot(root.rect())))
                result.contrast << describe(w) + u' ' + *missing;
        }
    }
    for (std::size_t i = 0; i < shown.size(); ++i) {
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            if (related(shown[i], shown[j]))
                continue;
            const QRect overlap = shownRect(shown[i], &root) & shownRect(shown[j], &root);
            if (overlap.width() > 1 && overlap.height() > 1)
                findings << describe(shown[i]) + QStringLiteral(" and ") + describe(shown[j]) +
                                QStringLiteral(" overlap by %1x%2").arg(overlap.width()).arg(overlap.height());
        }
    }
    return result;
}

} // namespace quorlai::test
