/*
 * Builds and paints the form widgets: fields, an editor, a dropdown, labels, notices and a close
 * button. Colours come from the current theme palette at two moments: paint handlers fetch it
 * afresh, while colours put into style sheets by constructors keep their value from construction.
 * FormTextField also listens to PaletteNotifier, so its palette colours follow a theme change. The
 * boxed controls share one geometry: a rounded path of radius 12, filled, then outlined with a
 * one-pixel pen.
 */
#include "ui/kit/FormControls.h"

#include "start/FieldBorder.h"
#include "render/Symbols.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/SymbolView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QShortcut>
#include <QStyleOptionComboBox>
#include <QVBoxLayout>

namespace quorlai {

namespace {

// Through the palette, not the style sheet: a style sheet's colour also makes the placeholder a faint
// copy of it.
void applyFieldColors(QLineEdit* field) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    QPalette colors = field->palette();
    // The enabled state is read here, so this must run again after each change to it; disabled
    // text drops to 60% opacity.
    colors.setColor(QPalette::Text, withOpacity(palette.textPrimary, field->isEnabled() ? 1.0 : 0.6));
    colors.setColor(QPalette::PlaceholderText, palette.textTertiary);
    field->setPalette(colors);
}

} // namespace

FormTextField::FormTextField(const QString& placeholder, bool isSecure, QWidget* parent) : QLineEdit(parent) {
    setPlaceholderText(placeholder);
    setAccessibleName(placeholder);
    setEchoMode(isSecure ? QLineEdit::Password : QLineEdit::Normal);
    setFont(interFont(AppFonts::Weight::regular, 14));
    setFrame(false);
    setTextMargins(12, 8, 12, 8);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    // The base class draws over the box painted in paintEvent, so its own background has to let
    // that box show through.
    setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    applyFieldColors(this);
    connect(&PaletteNotifier::shared(), &PaletteNotifier::changed, this, [this] { applyFieldColors(this); });
}

// The field is enabled or disabled first because applyFieldColors picks the text opacity from
// isEnabled(); the other way round it would use the old state.
void FormTextField::setFieldDisabled(bool disabled) {
    setEnabled(!disabled);
    setFocusPolicy(disabled ? Qt::NoFocus : Qt::StrongFocus);
    applyFieldColors(this);
}

void FormTextField::paintEvent(QPaintEvent* event) {
    {
        // This painter lives in its own block so that it ends before QLineEdit::paintEvent opens
        // another; a widget can have only one active painter.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A box of its own on any ground: the card colour is the sheet's own in both quorlai themes.
        const ThemePalette& palette = ThemeManager::currentPalette();
        // The half-pixel inset centres the one-pixel outline inside the widget: at width 200 the
        // path runs from 0.5 to 199.5 and the stroke covers 0 to 200, so no edge is cut off.
        const QPainterPath box = roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12);
        p.fillPath(box, palette.controlBackground);
        p.setPen(QPen(fieldBorder(palette), 1));
        p.drawPath(box);
    }
    QLineEdit::paintEvent(event);
}

FormTextEditor::FormTextEditor(const QString& placeholder, qreal minHeight, qreal maxHeight, QWidget* parent)
    : QWidget(parent), m_editor(new QPlainTextEdit(this)), m_placeholder(new QLabel(placeholder, this)) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setFont(interFont(AppFonts::Weight::regular, 17));
    m_editor->viewport()->setAutoFillBackground(false);
    m_editor->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: transparent; color: %1; }").arg(cssColor(palette.textPrimary)));
    m_editor->setAccessibleName(placeholder);
    // The limits apply to the inner editor, not to the whole widget: with the 12-pixel margins a
    // minHeight of 80 makes the widget at least 104 high.
    m_editor->setMinimumHeight(qRound(minHeight));
    m_editor->setMaximumHeight(qRound(maxHeight));
    layout->addWidget(m_editor);
    m_placeholder->setFont(interFont(AppFonts::Weight::regular, 17));
    m_placeholder->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(palette.textTertiary)));
    // The label is created after the editor and so lies above it; clicks must pass through it to
    // reach the text.
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Both offsets come to 16: the layout margin of 12 plus 4, which is QTextDocument's default
    // margin, so the placeholder starts where typed text does.
    m_placeholder->move(12 + 4, 12 + 8 - 4);
    m_placeholder->adjustSize();
    // This also covers setText, which goes through the editor; a single space counts as text and
    // hides the placeholder.
    connect(m_editor, &QPlainTextEdit::textChanged, this,
            [this] { m_placeholder->setVisible(m_editor->toPlainText().isEmpty()); });
}

// Asks isHidden rather than isVisible, which would be false whenever the window itself is not
// shown.
bool FormTextEditor::placeholderVisible() const { return !m_placeholder->isHidden(); }

void FormTextEditor::setShowError(bool showError) {
    m_showError = showError;
    update();
}

void FormTextEditor::paintEvent(QPaintEvent*) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12);
    p.fillPath(shape, palette.backgroundTertiary);
    // An error changes only the outline colour; the width stays the same, so nothing shifts.
    p.setPen(QPen(m_showError ? palette.error : fieldBorder(palette), 1));
    p.drawPath(shape);
}

FormDropdown::FormDropdown(const QStringList& options, const QString& placeholder, QWidget* parent)
    : QComboBox(parent) {
    addItems(options);
    // The placeholder serves as the accessible name only. QComboBox selects the first item added
    // to an empty list, so the first option shows from the start.
    setAccessibleName(placeholder);
    setFont(interFont(AppFonts::Weight::regular, 17));
    // Leaves 12 pixels above and below the text: a font height of 20 gives 44.
    setMinimumHeight(QFontMetrics(font()).height() + 24);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Replaces the native drawing entirely, so the frame, text and arrow all have to be painted here.
void FormDropdown::paintEvent(QPaintEvent*) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12);
    p.fillPath(shape, palette.backgroundTertiary);
    p.setPen(QPen(palette.borderPrimary, 1));
    p.drawPath(shape);
    p.setPen(palette.textPrimary);
    p.setFont(font());
    // The 36 pixels kept free on the right hold a 12-pixel gap, the 12-pixel chevron and a
    // 12-pixel margin: at width 200 the text ends at 164 and the chevron spans 176 to 188.
    p.drawText(rect().adjusted(12, 0, -36, 0), Qt::AlignVCenter | Qt::AlignLeft, currentText());
    const QImage chevron = Symbols::image("chevron.down", palette.textSecondary, 12);
    p.drawImage(QRectF(width() - 12 - 12, (height() - 12) / 2.0, 12, 12), chevron);
}

FormLabel::FormLabel(const QString& text, bool isRequired, QWidget* parent) : QWidget(parent) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* label = new QLabel(text, this);
    label->setFont(interFont(AppFonts::Weight::medium, 15));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(palette.textPrimary)));
    row->addWidget(label);
    if (isRequired) {
        auto* star = new QLabel(QStringLiteral("*"), this);
        star->setObjectName("requiredMark");
        star->setFont(interFont(AppFonts::Weight::medium, 15));
        star->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(palette.error)));
        row->addWidget(star);
    }
    // Takes up the spare width, so the star stays right beside the text.
    row->addStretch(1);
}

FormMessage::FormMessage(Kind kind, const QString& message, QWidget* parent) : QWidget(parent) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    const QColor color = kind == Kind::success ? palette.success : palette.error;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    if (kind != Kind::validation)
        row->addWidget(new SymbolView(kind == Kind::error ? "exclamationmark.triangle.fill" : "checkmark.circle.fill",
                                      12, color, this));
    auto* label = new QLabel(message, this);
    label->setFont(interFont(AppFonts::Weight::regular, 12));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(color)));
    label->setWordWrap(true);
    row->addWidget(label, 1);
    // Puts into words what colour and symbol tell the eye, so a screen reader can tell the kinds
    // apart.
    const QString prefix = kind == Kind::error     ? tr("Error: ")
                           : kind == Kind::success ? tr("Success: ")
                                                   : tr("Validation error: ");
    setAccessibleName(prefix + message);
}

CloseButton::CloseButton(QWidget* parent) : QAbstractButton(parent) {
    setAccessibleName(tr("Close"));
    setToolTip(tr("Close"));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The button owns the shortcut, so the two go together. A second enabled Escape shortcut in
    // the same window would make the key ambiguous, and Qt then does not emit activated.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    // Going through click() gives Escape the same path as the mouse, and a disabled button ignores
    // it.
    connect(escape, &QShortcut::activated, this, &QAbstractButton::click);
}

void CloseButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = ThemeManager::currentPalette().textSecondary;
    // A filled circle with the cross cut out, in the hierarchical look: faint disc, strong cross.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(color, 0.25));
    p.drawEllipse(r);
    p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = r.center();
    // Half the extent of the cross: at the hinted size of 22 the disc is 20 wide, so d is 3.6 and
    // the strokes run from 7.4 to 14.6.
    const qreal d = r.width() * 0.18;
    p.drawLine(c + QPointF(-d, -d), c + QPointF(d, d));
    p.drawLine(c + QPointF(-d, d), c + QPointF(d, -d));
}

} // namespace quorlai
