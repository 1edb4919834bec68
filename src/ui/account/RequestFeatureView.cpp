#include "ui/account/RequestFeatureView.h"

#include "api/FeatureRequestService.h"
#include "base/Launch.h"
#include "base/Text.h"
#include "render/Symbols.h"
#include "ui/kit/FormButton.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/SymbolView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorlai {
namespace {

constexpr qsizetype descriptionLimit = 1000;

// The editor's frame: tertiary fill, and an outline that turns red while the text is invalid.
class OutlinedBox : public QWidget {
public:
    using QWidget::QWidget;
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
        const QPainterPath shape = roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8);
        p.fillPath(shape, palette.backgroundTertiary);
        p.setPen(QPen(m_invalid ? palette.error : withOpacity(QColor(Qt::gray), 0.3), 1));
        p.drawPath(shape);
    }

private:
    bool m_invalid = false;
};

// A symbol and a line of text in one colour.
QWidget* statusRow(const QString& symbol, const QString& text, const QColor& color, QWidget* parent,
                   const QString& objectName) {
    auto* row = new QWidget(parent);
    row->setObjectName(objectName);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new SymbolView(symbol, 13, color, row));
    layout->addWidget(accountLabel(text, interFont(AppFontWeights::regular, 13), color, row, true), 1);
    row->setAccessibleName(text);
    return row;
}

} // namespace

std::optional<QString> featureRequestError(const QString& description) {
    const QString trimmed = text::trimmed(description);
    if (trimmed.isEmpty())
        return QStringLiteral("Feature request is required");
    if (text::graphemeCount(trimmed) > descriptionLimit)
        return QStringLiteral("Feature request must be less than %1 characters").arg(descriptionLimit);
    return std::nullopt;
}

bool featureRequestIsValid(const QString& description) {
    return !featureRequestError(description);
}

RequestFeatureView::RequestFeatureView(AccountServices services, QWidget* parent)
    : QDialog(parent), m_services(std::move(services)),
      m_service(
          std::make_unique<FeatureRequestService>(m_services.api ? *m_services.api : APIClient::shared())) {
    setObjectName(QStringLiteral("requestFeatureSheet"));
    setWindowTitle(QStringLiteral("Request a Feature"));
    setFixedSize(500, 300);
    const ThemePalette& palette = ThemeManager::currentPalette();
    paintSheetSurface(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 12, 20, 20);
    column->setSpacing(10);

    auto* top = new QHBoxLayout;
    top->addStretch(1);
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAutoRaise(true);
    close->setIcon(QIcon(
        QPixmap::fromImage(Symbols::image(QStringLiteral("xmark.circle.fill"), palette.textSecondary, 18))));
    close->setIconSize(QSize(18, 18));
    close->setAccessibleName(QStringLiteral("Close"));
    close->setToolTip(QStringLiteral("Close"));
    close->setCursor(Qt::PointingHandCursor);
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    top->addWidget(close);
    column->addLayout(top);

    column->addWidget(accountLabel(QStringLiteral("Request a Feature"), interFont(AppFontWeights::bold, 20),
                                   palette.textPrimary, this));

    auto* labelRow = new QHBoxLayout;
    labelRow->setSpacing(2);
    labelRow->addWidget(accountLabel(QStringLiteral("Description"), interFont(AppFontWeights::medium, 13),
                                     palette.textPrimary, this));
    labelRow->addWidget(
        accountLabel(QStringLiteral("*"), interFont(AppFontWeights::medium, 13), palette.error, this));
    labelRow->addStretch(1);
    column->addLayout(labelRow);

    auto* box = new OutlinedBox(this);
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
    m_editor->viewport()->setAutoFillBackground(false);
    m_editor->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: %1; }")
                                .arg(cssColor(palette.textPrimary)));
    boxLayout->addWidget(m_editor);
    auto* placeholder =
        accountLabel(QStringLiteral("Describe the feature you'd like to see"),
                     interFont(AppFontWeights::regular, 13), withOpacity(palette.textSecondary, 0.6), box);
    placeholder->setObjectName(QStringLiteral("descriptionPlaceholder"));
    placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeholder->move(6 + 4, 6 + 4);
    placeholder->adjustSize();
    m_placeholder = placeholder;
    column->addWidget(box, 1);

    m_lines = new QVBoxLayout;
    m_lines->setSpacing(6);
    column->addLayout(m_lines);

    m_submit = new FormButton(QStringLiteral("Submit Request"), FormButton::FormButtonStyle::primary, this);
    m_submit->setObjectName(QStringLiteral("submitButton"));
    m_submit->setAccessibleName(QStringLiteral("Submit Request"));
    column->addWidget(m_submit);

    connect(m_editor, &QPlainTextEdit::textChanged, this, &RequestFeatureView::refresh);
    connect(m_submit, &QAbstractButton::clicked, this, &RequestFeatureView::submitRequest);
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
    const bool invalid = !text.isEmpty() && !isValid();
    static_cast<OutlinedBox*>(m_editorBox)->setInvalid(invalid);
    m_placeholder->setVisible(text.isEmpty());

    clearLayout(m_lines);
    if (invalid) {
        const QString message = featureRequestError(text).value_or(QString());
        auto* line = accountLabel(message, interFont(AppFontWeights::regular, 12), palette.error, this, true);
        line->setObjectName(QStringLiteral("validationError"));
        line->setAccessibleName(QStringLiteral("Validation error: ") + message);
        m_lines->addWidget(line);
    }
    if (m_errorMessage)
        m_lines->addWidget(statusRow(QStringLiteral("exclamationmark.triangle"), *m_errorMessage,
                                     palette.error, this, QStringLiteral("errorMessage")));
    if (m_showSuccess)
        m_lines->addWidget(statusRow(QStringLiteral("checkmark.circle.fill"),
                                     QStringLiteral("Feature request submitted successfully!"),
                                     palette.success, this, QStringLiteral("successMessage")));

    m_submit->setLoading(m_isSubmitting);
    m_submit->setDisabled(!isValid() || m_isSubmitting);
}

void RequestFeatureView::submitRequest() {
    if (!isValid() || m_isSubmitting)
        return;
    launch(submit(m_editor->toPlainText()));
}

QCoro::Task<> RequestFeatureView::submit(QString description) {
    QPointer<RequestFeatureView> self(this);
    m_isSubmitting = true;
    m_errorMessage.reset();
    refresh();
    std::optional<QString> failure;
    try {
        co_await m_service->submit(description);
    } catch (const std::exception& error) {
        failure = errorSentence(error);
    }
    if (!self)
        co_return;
    m_isSubmitting = false;
    if (failure) {
        m_errorMessage = failure;
        refresh();
        co_return;
    }
    if (m_services.track)
        m_services.track(AnalyticsEvent::featureRequestSubmitted());
    m_showSuccess = true;
    m_editor->clear();
    refresh();
    QTimer::singleShot(m_closeDelayMs, this, &QDialog::accept);
}

} // namespace quorlai
