#include "support/LayoutCheck.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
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
    QString text = (shownText(w).isEmpty() ? fieldText(w) : shownText(w)).simplified();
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

} // namespace

std::optional<double> textContrast(const QImage& shot, const QRect& area) {
    const QImage image = shot.convertToFormat(QImage::Format_RGB32);
    const QRect inside = area & image.rect();
    if (inside.width() < 2 || inside.height() < 2)
        return std::nullopt;
    QHash<QRgb, int> counts;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    }
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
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
    for (QWidget* w : root.findChildren<QWidget*>()) {
        // Text boxes count for their text's contrast; their placing is checked where they are controls.
        const bool placed = isControl(w) || textLabel(w);
        const bool field = !fieldText(w).trimmed().isEmpty();
        if (w->window() != root.window() || !w->isVisibleTo(&root) || (!placed && !field))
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
        if ((textLabel(w) || field) && w->isEnabled() && lineShows) {
            const QRect text = field ? visible & fieldTextRect(w).translated(rectIn(w, &root).topLeft()) : visible;
            const QRect area(QPoint(int(text.left() * scale), int(text.top() * scale)),
                             QSize(int(text.width() * scale), int(text.height() * scale)));
            const QFont font = w->font();
            const bool large = font.pixelSize() >= 24 || (font.pixelSize() >= 19 && font.bold());
            const double needed = large ? 3.0 : 4.5;
            if (const auto ratio = textContrast(image, area); ratio && *ratio < needed)
                result.contrast << describe(w) + QStringLiteral(" has too little contrast: %1:1, needs %2:1")
                                              .arg(*ratio, 0, 'f', 2)
                                              .arg(needed, 0, 'f', 1);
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
