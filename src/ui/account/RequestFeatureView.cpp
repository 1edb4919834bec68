/*
 * Builds a sheet around a single description editor, checks the text and sends it. Each edit runs
 * refresh, which derives the outline, the placeholder, the error line and the submit state from
 * the editor's current text, so no separate copy of the text has to be kept in step. submitRequest
 * passes a sending step and a success step to submitWith, and clearing the editor after success
 * goes through the same refresh.
 */
#include "ui/account/RequestFeatureView.h"

#include "api/FeatureRequestService.h"
#include "base/Launch.h"
#include "base/Text.h"
#include "start/FieldBorder.h"
#include "ui/kit/FormButton.h"
#include "ui/kit/KitStyle.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace quorlai {
namespace {

// Used for the check and for the number in the error text alike.
constexpr qsizetype descriptionLimit = 1000;

// The editor's frame: tertiary fill, and an outline that turns red while the text is invalid.
class OutlinedBox : public QWidget {
public:
    using QWidget::QWidget;
    // Stores the state and schedules a repaint; the colour is picked in paintEvent.
    void setInvalid(bool invalid) {
        m_invalid = invalid;
        update();
    }
    bool isInvalid() const { return m_invalid; }

protected:
    void paintEvent(QPaintEvent*) override {
        const ThemePalette& palette = ThemeManager::currentPalette();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the one-pixel pen on whole pixels: at a width of 100 the path
        // runs from 0.5 to 99.5, so the stroke covers 0 to 1 and 99 to 100 and isn't cut off at
        // the edge.
        const QPainterPath shape = roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8);
        p.fillPath(shape, palette.backgroundTertiary);
        p.setPen(QPen(m_invalid ? palette.error : fieldBorder(palette), 1));
        p.drawPath(shape);
    }

private:
    bool m_invalid = false;
};

} // namespace

// Returns nullopt for a valid description; featureRequestIsValid is defined through this, so the
// check and the message agree.
std::optional<QString> featureRequestError(const QString& description) {
    return textLimitError(
        description, descriptionLimit, QStringLiteral("Feature request is required"),
        QStringLiteral("Feature request must be less than %1 characters").arg(descriptionLimit));
}

bool featureRequestIsValid(const QString& description) {
    return !featureRequestError(description);
}

RequestFeatureView::RequestFeatureView(AccountServices services, QWidget* parent)
    : SubmitSheet({QStringLiteral("requestFeatureSheet"), QStringLiteral("Request a Feature"),
                   interFont(AppFontWeights::bold, 20), QStringLiteral("Submit Request"),
                   QStringLiteral("Feature request submitted successfully!"), closeDelayMs, QSize(500, 300),
                   QMargins(20, 12, 20, 20), 10},
                  parent),
      m_services(std::move(services)), m_service(m_services.featureRequests) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    QVBoxLayout* column = form();

    auto* labelRow = new QHBoxLayout;
    labelRow->setSpacing(2);
    labelRow->addWidget(accountLabel(QStringLiteral("Description"), interFont(AppFontWeights::medium, 13),
                                     palette.textPrimary, this));
    labelRow->addWidget(
        accountLabel(QStringLiteral("*"), interFont(AppFontWeights::medium, 13), palette.error, this));
    labelRow->addStretch(1);
    column->addLayout(labelRow);

    auto* box = new OutlinedBox(this);
    // Held as a plain QWidget because OutlinedBox is local to this source file. The static casts
    // further down are valid as long as nothing but an OutlinedBox is stored here.
    m_editorBox = box;
    box->setMinimumHeight(100);
    box->setMaximumHeight(150);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(6, 6, 6, 6);
    m_editor = new QPlainTextEdit(box);
    m_editor->setObjectName(QStringLiteral("descriptionEditor"));
    m_editor->setAccessibleName(QStringLiteral("Feature description"));
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setTabChangesFocus(true);
    m_editor->setFont(interFont(AppFontWeights::regular, 13));
    // The viewport and the style sheet both leave the background unpainted, so that the fill drawn
    // by the box shows through.
    m_editor->viewport()->setAutoFillBackground(false);
    m_editor->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: %1; }")
                                .arg(cssColor(palette.textPrimary)));
    boxLayout->addWidget(m_editor);
    // A child of the box outside its layout, created after the editor and so stacked above it.
    auto* placeholder =
        accountLabel(QStringLiteral("Describe the feature you'd like to see"),
                     interFont(AppFontWeights::regular, 13), palette.textTertiary, box);
    placeholder->setObjectName(QStringLiteral("descriptionPlaceholder"));
    // Clicks pass through to the editor below, so pressing on the hint still places the cursor.
    placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The 6 repeats the box layout's margin and the 4 moves the label further in, to (10, 10) in
    // the box. A change to the margins above has to be repeated here.
    placeholder->move(6 + 4, 6 + 4);
    // No layout manages the label, so it has to be sized to its text by hand.
    placeholder->adjustSize();
    m_placeholder = placeholder;
    column->addWidget(box, 1);
    m_lines = new QVBoxLayout;
    column->addLayout(m_lines);

    // Connected once the box, the placeholder and the line layout exist, since refresh uses all
    // three.
    connect(m_editor, &QPlainTextEdit::textChanged, this, &RequestFeatureView::refresh);
    connect(submitButton(), &QAbstractButton::clicked, this, &RequestFeatureView::submitRequest);
    refresh();
}

RequestFeatureView::~RequestFeatureView() = default;

bool RequestFeatureView::isValid() const {
    return featureRequestIsValid(m_editor->toPlainText());
}

bool RequestFeatureView::showsOutlineError() const {
    return static_cast<OutlinedBox*>(m_editorBox)->isInvalid();
}

void RequestFeatureView::refresh() {
    const ThemePalette& palette = ThemeManager::currentPalette();
    const QString text = m_editor->toPlainText();
    // Empty text can't be submitted but isn't marked as an error, so a new sheet opens without
    // red. Three spaces are marked: the text isn't empty, yet nothing is left after trimming.
    const bool invalid = !text.isEmpty() && !isValid();
    static_cast<OutlinedBox*>(m_editorBox)->setInvalid(invalid);
    m_placeholder->setVisible(text.isEmpty());

    // The old line is removed first, as this runs on each edit and lines would otherwise pile up.
    clearLayout(m_lines);
    if (invalid) {
        const QString message = featureRequestError(text).value_or(QString());
        auto* line = accountLabel(message, interFont(AppFontWeights::regular, 12), palette.error, this, true);
        line->setObjectName(QStringLiteral("validationError"));
        line->setAccessibleName(QStringLiteral("Validation error: ") + message);
        m_lines->addWidget(line);
    }
    // Receives the plain validity, not the flag used for the outline, so an empty description also
    // counts as not ready.
    refreshStatus(isValid());
}

void RequestFeatureView::submitRequest() {
    // Tested again here because the method is public and can be called without the button; a
    // second call during a running request does nothing.
    if (!isValid() || isSubmitting())
        return;
    // Copies the text at the press and passes it on untrimmed, although its length is judged after
    // trimming.
    auto send = [this, description = m_editor->toPlainText()] { return m_service.submit(description); };
    auto succeeded = [this] {
        if (m_services.track)
            m_services.track(AnalyticsEvent::featureRequestSubmitted());
        // Clearing emits textChanged, so refresh brings the placeholder back without a call here.
        m_editor->clear();
    };
    launch(submitWith(send, succeeded));
}

} // namespace quorlai
