/*
 * Builds the page that tells the user a newer version is required and offers to install it, check
 * again, open the download page or quit. The constructor creates every widget once; after that,
 * refresh() rewrites texts, the visible status page and the buttons from the stored update record
 * and the update service. Both of the service's change signals lead to refresh(), so the view
 * keeps no copy of the update state. Clicks go the other way, to the service, whose signals then
 * bring the result back. Colours are kept apart in applyPalette(), which changes no text or state.
 */
#include "ui/update/RequiredUpdateView.h"

#include "base/Launch.h"
#include "platform/UrlOpener.h"
#include "start/ThemeManager.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/LoadingView.h"
#include "ui/kit/StyledButton.h"
#include "ui/kit/SymbolView.h"
#include "ui/update/UpdateIconView.h"
#include "update/UpdateService.h"
#include "update/UpdateVerification.h"

#include <QGraphicsOpacityEffect>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quorlai {
namespace {

constexpr int textWidth = 520;

// Plain text is set for every label made here, so messages that come from the service or from an
// error can't be read as markup.
QLabel* textLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return label;
}

QFont textFont(qreal size) {
    return AppFonts::font(AppFonts::Family::inter, AppFonts::Weight::regular, size);
}

// A spinner beside its label, for the indeterminate states.
QWidget* busyRow(const QString& text, QList<QLabel*>& labels, QList<Spinner*>& spinners, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* spinner = new Spinner(16, row);
    auto* label = textLabel(text, textFont(16), row);
    // Between two stretches a wrapping label could be laid out narrower than its text; without
    // wrapping it stays on one line beside the spinner.
    label->setWordWrap(false);
    layout->addStretch(1);
    layout->addWidget(spinner);
    layout->addWidget(label);
    layout->addStretch(1);
    // The row is returned as a bare widget, so its label and spinner are recorded here for
    // applyPalette() to find; left out, they would keep their first colours.
    labels << label;
    spinners << spinner;
    return row;
}

// The kit's buttons draw the same whether or not they can be pressed; a disabled one is dimmed here.
void setLive(QWidget* button, bool live) {
    button->setEnabled(live);
    // The button owns its effect, so the one made on the first call is found again later and only
    // its opacity changes. This matters as refresh() comes here on each progress step of a
    // download.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(button->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(button);
        button->setGraphicsEffect(effect);
    }
    effect->setOpacity(live ? 1.0 : 0.45);
}

} // namespace

// The service is held by reference and must outlive the view. The order inside counts: all widgets
// first, then the connections, then applyPalette() and refresh(), which use nearly every member
// and would meet unset pointers if called earlier.
RequiredUpdateView::RequiredUpdateView(UpdateService& updateService, RequiredUpdateRecord update, QWidget* parent)
    : QWidget(parent), m_updateService(updateService), m_update(std::move(update)) {
    setObjectName(QStringLiteral("requiredUpdateView"));
    // One centred column, at most textWidth wide, so that wrapped texts get their full width and height.
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(32, 24, 32, 24);
    page->addStretch(1);
    auto* row = new QHBoxLayout;
    auto* column = new QWidget(this);
    column->setMaximumWidth(textWidth);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addStretch(1);
    // The large stretch gives the column almost all the width until its maximum stops it. In a
    // page 1200 wide, 1136 remain inside the margins; the column takes 520 and the side stretches
    // share the other 616, about 308 each.
    row->addWidget(column, 100);
    row->addStretch(1);
    page->addLayout(row);
    page->addStretch(1);
    auto* outer = new QVBoxLayout(column);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(18);

    // The view is only the first parent: adding a widget to the column's layout makes it a child
    // of the column.
    m_icon = new UpdateIconView(this);
    outer->addWidget(m_icon, 0, Qt::AlignHCenter);

    m_title = new QLabel(QStringLiteral("Update Required"), this);
    m_title->setObjectName(QStringLiteral("requiredUpdateTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(AppFonts::font(AppFonts::Family::plusJakartaSans, AppFonts::Weight::bold, 34));
    m_title->setAlignment(Qt::AlignHCenter);
    m_message = textLabel(QString(), textFont(16), this);
    m_message->setObjectName(QStringLiteral("requiredUpdateMessage"));
    auto* heading = new QVBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(m_title, 0, Qt::AlignHCenter);
    heading->addWidget(m_message);
    outer->addLayout(heading);

    m_notesBox = new QGroupBox(QStringLiteral("What's new"), this);
    m_notesBox->setObjectName(QStringLiteral("releaseNotesBox"));
    m_notesBox->setFont(interFont(AppFontWeights::semibold, 13));
    auto* notesLayout = new QVBoxLayout(m_notesBox);
    notesLayout->setContentsMargins(12, 4, 12, 4);
    auto* scroll = new QScrollArea(m_notesBox);
    scroll->setFrameShape(QFrame::NoFrame);
    // With the horizontal bar off, the label follows the viewport's width and wraps, so long notes
    // grow downwards only.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Longer notes scroll within this height instead of pushing the status and the buttons down.
    scroll->setMaximumHeight(160);
    m_notes = new QLabel(scroll);
    m_notes->setObjectName(QStringLiteral("releaseNotes"));
    // Notes come from the service: shown as they are, never as markup.
    m_notes->setTextFormat(Qt::PlainText);
    m_notes->setFont(textFont(13));
    m_notes->setWordWrap(true);
    m_notes->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_notes->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_notes->setContentsMargins(0, 4, 0, 4);
    scroll->setWidget(m_notes);
    scroll->viewport()->setAutoFillBackground(false);
    // setWidget() switches background filling on for its widget, so this must come after it;
    // otherwise the label would paint over the background of the box.
    m_notes->setAutoFillBackground(false);
    notesLayout->addWidget(scroll);
    outer->addWidget(m_notesBox);

    // Shows one page at a time, chosen in refresh(). The stack is sized for its largest page, so
    // changing the page doesn't by itself move the buttons below.
    m_status = new QStackedWidget(this);
    m_status->setObjectName(QStringLiteral("requiredUpdateStatus"));
    m_explanation = textLabel(QString(), textFont(16), m_status);
    m_explanation->setObjectName(QStringLiteral("requiredUpdateExplanation"));
    m_checking = busyRow(QStringLiteral("Checking for the latest release…"), m_busyLabels, m_spinners, m_status);
    m_checking->setObjectName(QStringLiteral("requiredUpdateChecking"));
    m_installing = busyRow(QStringLiteral("Verifying and installing…"), m_busyLabels, m_spinners, m_status);
    m_installing->setObjectName(QStringLiteral("requiredUpdateInstalling"));
    m_downloading = new QWidget(m_status);
    auto* downloadLayout = new QVBoxLayout(m_downloading);
    downloadLayout->setContentsMargins(0, 0, 0, 0);
    downloadLayout->setSpacing(6);
    m_progress = new QProgressBar(m_downloading);
    m_progress->setObjectName(QStringLiteral("requiredUpdateProgress"));
    // Steps of a tenth of a percent let the bar move more smoothly than the whole percents in the
    // text under it.
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(6);
    m_progressText = textLabel(QString(), textFont(12), m_downloading);
    m_progressText->setObjectName(QStringLiteral("requiredUpdateProgressText"));
    downloadLayout->addWidget(m_progress);
    downloadLayout->addWidget(m_progressText);
    m_errorPage = new QWidget(m_status);
    auto* errorLayout = new QVBoxLayout(m_errorPage);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->setSpacing(6);
    // Red holds only until applyPalette() sets the theme's error colour at the end of the
    // constructor.
    m_errorIcon = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 18, Qt::red, m_errorPage);
    m_errorText = textLabel(QString(), textFont(16), m_errorPage);
    m_errorText->setObjectName(QStringLiteral("requiredUpdateError"));
    m_errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorLayout->addWidget(m_errorIcon, 0, Qt::AlignHCenter);
    errorLayout->addWidget(m_errorText);
    // A braced list in a loop needs a single element type; the cast brings the QLabel pointer in
    // line with the QWidget pointers.
    for (QWidget* page : {static_cast<QWidget*>(m_explanation), m_checking, m_downloading, m_installing, m_errorPage})
        m_status->addWidget(page);
    outer->addWidget(m_status);

    m_install = new StyledButton(QStringLiteral("Update & Restart"), StyledButton::Style::primary, this);
    m_install->setObjectName(QStringLiteral("updateAndRestartButton"));
    m_install->setFont(interFont(AppFontWeights::semibold, 15));
    m_install->setMinimumWidth(220);
    m_retry = new StyledButton(QStringLiteral("Retry Update Check"), StyledButton::Style::secondary, this);
    m_retry->setObjectName(QStringLiteral("retryUpdateCheckButton"));
    m_retry->setMinimumWidth(220);
    m_downloadLink = new QPushButton(QStringLiteral("Download from quorlai.com"), this);
    m_downloadLink->setObjectName(QStringLiteral("downloadPageLink"));
    m_downloadLink->setFlat(true);
    m_downloadLink->setCursor(Qt::PointingHandCursor);
    m_downloadLink->setToolTip(QString::fromLatin1(UpdateVerification::downloadPage));
    m_quit = new QPushButton(QStringLiteral("Quit QuorlAI"), this);
    m_quit->setObjectName(QStringLiteral("quitQuorlAIButton"));
    m_quit->setFlat(true);
    // Return presses nothing here: installing must be a deliberate click.
    for (QPushButton* button : {m_downloadLink, m_quit}) {
        button->setAutoDefault(false);
        button->setDefault(false);
        button->setFont(textFont(13));
    }
    auto* actions = new QVBoxLayout;
    actions->setSpacing(8);
    actions->addWidget(m_install, 0, Qt::AlignHCenter);
    actions->addWidget(m_retry, 0, Qt::AlignHCenter);
    actions->addWidget(m_downloadLink, 0, Qt::AlignHCenter);
    actions->addWidget(m_quit, 0, Qt::AlignHCenter);
    outer->addLayout(actions);

    // The service is asked again at the click, so a start depends on its state at that moment and
    // not on what the last refresh() saw. Without a trusted download, or during other work, the
    // click does nothing.
    connect(m_install, &QAbstractButton::clicked, this, [this] {
        if (m_updateService.hasTrustedDownload() && !m_updateService.state().isBusy())
            m_updateService.downloadAndInstall();
    });
    connect(m_retry, &QAbstractButton::clicked, this, [this] {
        if (m_updateService.state().isBusy())
            return;
        // The service goes in as a parameter because a coroutine keeps its parameters in its own
        // frame, while captures would vanish with this temporary lambda. The guarded pointer
        // covers a service destroyed before the body runs.
        launch([](QPointer<UpdateService> service) -> QCoro::Task<> {
            if (service)
                co_await service->checkForUpdates(true);
        }(&m_updateService));
    });
    connect(m_downloadLink, &QAbstractButton::clicked, this,
            [] { UrlOpener::open(QUrl(QString::fromLatin1(UpdateVerification::downloadPage))); });
    // The view only passes the wish on; whoever is connected to the signal decides how the app
    // ends.
    connect(m_quit, &QAbstractButton::clicked, this, &RequiredUpdateView::quitRequested);
    connect(&m_updateService, &UpdateService::stateChanged, this, &RequiredUpdateView::refresh);
    connect(&m_updateService, &UpdateService::downloadChanged, this, &RequiredUpdateView::refresh);
    applyPalette();
    refresh();
}

// Replaces the record, for instance when a still newer version becomes required, and redraws; a
// running check or download is left alone.
void RequiredUpdateView::setUpdate(const RequiredUpdateRecord& update) {
    m_update = update;
    refresh();
}

// Clamps first, then cuts off the fraction: 0.999 gives 99%, so 100% appears only when the
// progress reaches 1, and a value below 0 reads as 0%.
QString RequiredUpdateView::downloadingText(double progress) {
    return QStringLiteral("Downloading… %1%").arg(qint64(std::clamp(progress, 0.0, 1.0) * 100));
}

// Sets everything anew from the record and the service, so it can be called at any time and as
// often as needed, and callers needn't say what has changed.
void RequiredUpdateView::refresh() {
    m_message->setText(QStringLiteral("QuorlAI ") + m_update.latestVersion +
                       QStringLiteral(" is required to keep using QuorlAI. You're currently on ") +
                       m_updateService.currentVersion() + QStringLiteral("."));
    // Absent and empty notes are treated alike: the box is hidden and its old text cleared, so
    // notes of an earlier record can't linger.
    const bool hasNotes = m_update.releaseNotes && !m_update.releaseNotes->isEmpty();
    m_notesBox->setVisible(hasNotes);
    m_notes->setText(hasNotes ? *m_update.releaseNotes : QString());

    const UpdateState& state = m_updateService.state();
    const bool selfInstall = m_updateService.canInstallInPlace();
    switch (state.kind) {
    case UpdateState::Kind::checking:
        m_status->setCurrentWidget(m_checking);
        break;
    case UpdateState::Kind::downloading:
        // Bar and text come from the same value: 0.4567 sets the bar to 456 of 1000 and the text
        // to 45%.
        m_progress->setValue(int(std::clamp(state.progress, 0.0, 1.0) * 1000));
        m_progressText->setText(downloadingText(state.progress));
        m_status->setCurrentWidget(m_downloading);
        break;
    case UpdateState::Kind::installing:
        m_status->setCurrentWidget(m_installing);
        break;
    case UpdateState::Kind::error:
        m_errorText->setText(state.message);
        m_status->setCurrentWidget(m_errorPage);
        break;
    // Any kind not listed above lands on the explanation. Its text is set each time because it
    // depends on the required version and on whether this copy can install in place.
    default:
        // A system-installed copy is never replaced by the app itself.
        m_explanation->setText(selfInstall
                                   ? QStringLiteral("The update must be installed before the app can be used again.")
                                   : m_updateService.cannotInstallNote(m_update.latestVersion));
        m_status->setCurrentWidget(m_explanation);
        break;
    }
    // A copy that can't replace itself gets no install button at all, while the download link
    // stays in both cases.
    m_install->setVisible(selfInstall);
    // Visible but dimmed means that in-place installing is possible, yet the service has no
    // trusted download or is busy just now.
    setLive(m_install, selfInstall && m_updateService.hasTrustedDownload() && !state.isBusy());
    setLive(m_retry, !state.isBusy());
}

// Colours are written into the style sheets as fixed values, so a theme change shows only after
// this is called again. A new coloured widget has to be added here too.
void RequiredUpdateView::applyPalette() {
    const ThemePalette& palette = ThemeManager::currentPalette();
    const QString secondary = QStringLiteral("color: %1;").arg(cssColor(palette.textSecondary));
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(palette.textPrimary)));
    m_message->setStyleSheet(secondary);
    m_explanation->setStyleSheet(secondary);
    m_progressText->setStyleSheet(secondary);
    for (QLabel* label : m_busyLabels)
        label->setStyleSheet(secondary);
    for (Spinner* spinner : m_spinners)
        spinner->setColor(palette.textSecondary);
    m_errorText->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(palette.error)));
    m_errorIcon->setColor(palette.error);
    m_notes->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(palette.textPrimary)));
    // The title is placed in the box's margin, so the 10px top margin is what gives it room above
    // the border.
    m_notesBox->setStyleSheet(
        QStringLiteral("QGroupBox { color: %1; border: 1px solid %2; border-radius: 8px; margin-top: 10px;"
                       " padding-top: 8px; background: %3; }"
                       "QGroupBox::title { subcontrol-origin: margin; left: 12px; padding: 0 4px; }")
            .arg(cssColor(palette.textSecondary), cssColor(palette.borderPrimary),
                 cssColor(palette.backgroundSecondary)));
    m_progress->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                                             "QProgressBar::chunk { background: %2; border-radius: 3px; }")
                                  .arg(cssColor(palette.borderPrimary), cssColor(palette.accent)));
    // arg() returns a new string and leaves the template as it is, so both flat buttons can fill
    // it with their own colour.
    const QString link = QStringLiteral("QPushButton { color: %1; border: none; padding: 4px 8px; }"
                                        "QPushButton:hover { text-decoration: underline; }");
    m_downloadLink->setStyleSheet(link.arg(cssColor(palette.accent)));
    m_quit->setStyleSheet(link.arg(cssColor(palette.textSecondary)));
    // The icon is handed no colour here, only asked to paint itself again.
    m_icon->update();
}

} // namespace quorlai
