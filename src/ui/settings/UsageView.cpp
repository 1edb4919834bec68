/*
 * Shows the usage dialog: a credits card, a tokens card with chart and per-model list, a card of
 * model rates and a web link. The first showing starts one load, which refreshes credits, then
 * fetches usage, then pricing, and stores the results in members. Every change goes through
 * rebuild, which discards the cards and makes new ones from those members and the shared app
 * state. Signals for the user, the model catalog and the palette lead there too, so a rebuild can
 * happen in the middle of a load and must cope with partial data.
 */
#include "ui/settings/UsageView.h"

#include "api/APIClient.h"
#include "app/AccountSession.h"
#include "app/AppState.h"
#include "app/ModelSelection.h"
#include "base/Launch.h"
#include "chat/ModelCatalog.h"
#include "chat/UsageService.h"
#include "start/AppFonts.h"
#include "ui/kit/CardView.h"
#include "ui/kit/Credits.h"
#include "ui/kit/FormControls.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/LayoutClearing.h"
#include "ui/kit/LoadingView.h"
#include "ui/kit/ShellStyle.h"
#include "ui/settings/SheetHeader.h"
#include "ui/settings/TeamPoolSummary.h"
#include "ui/settings/UsageBarChart.h"
#include "ui/settings/UsageFormat.h"
#include "ui/settings/UsageWebLink.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace quorlai {
namespace {

QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    QLabel* l = plainTextLabel(text, font, parent);
    setTextColor(l, color);
    return l;
}

QFont regular(qreal size) {
    return interFont(AppFontWeights::regular, size);
}

// One line of the lists: a name on the left and a figure on the right, one element for accessibility.
QWidget* figureRow(const QString& name, const QString& figure, const QString& objectName, QWidget* parent) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    auto* row = new QWidget(parent);
    row->setObjectName(objectName);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    QLabel* left = label(name, regular(12), palette.textPrimary, row);
    // Ignores the name's own width, so a long name cannot push the row wider; it gets whatever the
    // figure leaves over.
    left->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QLabel* right = label(figure, regular(12), palette.textSecondary, row);
    line->addWidget(left, 1);
    line->addWidget(right);
    row->setAccessibleName(name);
    row->setAccessibleDescription(figure);
    return row;
}

} // namespace

UsageView::UsageView(AppState& state, APIClient& api, QString webBaseURL, ThemeManager* theme,
                     QWidget* parent)
    : QDialog(parent), m_state(state), m_api(api), m_webBaseURL(std::move(webBaseURL)) {
    setObjectName(QStringLiteral("usageView"));
    setWindowTitle(QStringLiteral("Usage"));
    setFixedSize(560, 620);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_header = new SheetHeader(QStringLiteral("Usage"), *this);
    m_header->setContentsMargins(24, 18, 24, 14);
    outer->addWidget(m_header);
    outer->addWidget(new Divider(this));

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("usageScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A bar that is always present keeps the width for the cards constant when a rebuild makes the
    // page longer or shorter.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_content = new QWidget(scroll);
    m_content->setAutoFillBackground(false);
    scroll->setWidget(m_content);
    scroll->viewport()->setAutoFillBackground(false);
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(24, 24, 24, 24);
    m_column->setSpacing(16);
    outer->addWidget(scroll, 1);

    // The credits card follows the store, as the 30-second refresh changes it.
    connect(&m_state.account(), &AccountSession::currentUserChanged, this, &UsageView::rebuild);
    // Model names in the tokens card are looked up in the catalog, so a catalog that arrives late
    // has to redraw them.
    connect(&m_state.models(), &ModelSelection::modelCatalogChanged, this, &UsageView::rebuild);
    if (theme)
        connect(theme, &ThemeManager::paletteChanged, this, &UsageView::applyPalette);
    // Comes last, since it uses m_header, m_content and m_column. It also builds the first set of
    // cards, before anything has been loaded.
    applyPalette();
}

void UsageView::applyPalette() {
    m_header->applyPalette(*this);
    // Label colours are set while the cards are built, so a new palette needs new cards.
    rebuild();
}

UsageView::~UsageView() {
    // Signals the token held by a running load, which may still be waiting for an answer when the
    // dialog goes away.
    m_cancel.cancel();
}

void UsageView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog can be shown more than once, for instance after being hidden. The flag keeps the
    // load to the first time.
    if (m_started)
        return;
    m_started = true;
    launch(load());
}

QCoro::Task<> UsageView::load() {
    // The coroutine can outlive the dialog. After each co_await it checks self before touching a
    // member, and any new await needs the same check.
    QPointer<UsageView> self(this);
    AppState* state = &m_state;
    UsageService service(m_api);
    // A local token, so the coroutine has its own handle to the cancellation state and does not go
    // through a member after a wait.
    const CancellationToken cancel = m_cancel.token();
    // Set before the rebuild, so that the tokens card shows its spinner at once instead of the
    // message for no usage.
    m_isLoading = true;
    rebuild();

    // Runs first, so the credits card can be brought up to date through currentUserChanged while
    // the other requests are still to come.
    co_await state->account().refreshCredits();
    if (!self || cancel.isCancelled())
        co_return;

    // Stays empty if the fetch throws, which turns any failure into the one message below. A throw
    // caused by closing the dialog ends at the check after the try block instead, so no member is
    // written.
    std::optional<UsageSummary> usage;
    try {
        UsageSummary fetched = co_await service.fetchUsage(cancel);
        usage = std::move(fetched);
    } catch (...) {
    }
    if (!self || cancel.isCancelled())
        co_return;
    if (usage) {
        // No rebuild follows here. The spinner stays until pricing has been tried as well, though
        // a rebuild by signal in between already shows the new totals per model.
        m_usage = std::move(*usage);
        m_errorMessage.reset();
    } else {
        m_errorMessage = QString::fromLatin1(loadFailedText);
    }

    std::vector<ModelPricingRow> pricing;
    try {
        std::vector<ModelPricingRow> fetched = co_await service.fetchPricing(cancel);
        pricing = std::move(fetched);
    } catch (...) {
        // Pricing is optional: a failure leaves the list empty, and rebuild then omits the rates
        // card without showing an error.
        pricing.clear();
    }
    if (!self || cancel.isCancelled())
        co_return;
    m_pricing = std::move(pricing);
    // Cleared only after usage, error text and pricing are all stored, so the rebuild that follows
    // shows the final state in one step.
    m_isLoading = false;
    rebuild();
}

// Picks the figures that the card, the bar and the cycle text share, so they always agree. A
// team's monthly cap takes precedence; a team without a cap falls through to the account's own
// credits.
UsageView::CreditFigures UsageView::creditFigures(const CreditsResponse& credits) {
    if (credits.team && credits.team->monthlyCreditCap) {
        // A cap of 500 with 120 used gives 380 of 500. With 520 used the difference is negative
        // and becomes 0.
        const double cap = *credits.team->monthlyCreditCap;
        return {std::max(0.0, cap - credits.team->usedThisPeriod.value_or(0)), cap};
    }
    // A missing total counts as 10 and missing usage as 0, so a response with neither reads as 10
    // of 10.
    const double total = credits.totalCredits.value_or(10);
    return {std::max(0.0, total - credits.usedCredits.value_or(0)), total};
}

double UsageView::creditProgress(const CreditsResponse& credits) {
    const CreditFigures figures = creditFigures(credits);
    // Remaining rather than used: 380 of 500 gives 0.76, and the bar empties as credits are spent.
    // A total of 0 gives 0 without dividing.
    const double value = figures.total > 0 ? figures.remaining / figures.total : 0;
    // A negative or unreadable figure never draws outside the bar.
    return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
}

QString UsageView::cycleText(const CreditsResponse& credits) {
    return QStringLiteral("remaining of %1 this cycle").arg(formatCreditAmount(creditFigures(credits).total));
}

// Replaces the whole content of the page from the current members. Widgets from an earlier run are
// gone afterwards, so no pointer to a card or its labels may be kept across calls.
void UsageView::rebuild() {
    // Painting is off until the new layout is complete, so the emptied page never appears on
    // screen.
    setUpdatesEnabled(false);
    clearLayout(m_column);
    m_column->addWidget(buildCreditsCard(m_content));
    m_column->addWidget(buildTokensCard(m_content));
    if (!m_pricing.empty())
        m_column->addWidget(buildRatesCard(m_content));
    // An address that cannot be formed from the base yields nothing, and the page simply has no
    // link.
    if (const auto url = UsageWebLink::address(m_webBaseURL, QStringLiteral("/dashboard/usage"))) {
        auto* link = new UsageWebLink(QStringLiteral("Open full usage on the web"), *url, 13, m_content,
                                      QStringLiteral("arrow.up.right.square"));
        link->setObjectName(QStringLiteral("usageWebLink"));
        m_column->addWidget(link, 0, Qt::AlignLeft);
    }
    // Takes up spare height, so that short content stays at the top.
    m_column->addStretch(1);
    // Shown now rather than by a posted call, so the page is laid out in one pass at its full height
    // instead of first squeezing the cards into the room the old ones left.
    for (int i = 0; i < m_column->count(); ++i) {
        // The stretch is an item without a widget, hence the check.
        if (QWidget* widget = m_column->itemAt(i)->widget())
            widget->setVisible(true);
    }
    m_column->activate();
    setUpdatesEnabled(true);
    // Emitted last, when the new cards are in place and laid out.
    Q_EMIT contentChanged();
}

QWidget* UsageView::buildCreditsCard(QWidget* parent) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    // Made without a parent, then handed to the CardView at the end, which is the widget that gets
    // the given parent. The other two cards follow the same pattern.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const std::optional<AppUser>& user = m_state.account().currentUser();
    // Null both without a user and without credits, so one test covers both cases. The pointer is
    // used only during this call, never stored.
    const CreditsResponse* credits = user && user->credits ? &*user->credits : nullptr;
    // The title depends on the team alone, so a team without a cap is also headed "Team pool",
    // although the figures below are then the account's own.
    QLabel* title = label(credits && credits->team ? QStringLiteral("Team pool") : QStringLiteral("Credits"),
                          interFont(AppFontWeights::semibold, 13), palette.textPrimary, content);
    title->setObjectName(QStringLiteral("usageCreditsTitle"));
    column->addWidget(title);
    if (!credits) {
        QLabel* none = label(QStringLiteral("Credit balance is unavailable right now."), regular(12),
                             palette.textSecondary, content);
        none->setObjectName(QStringLiteral("usageCreditsUnavailable"));
        column->addWidget(none);
    } else {
        const CreditFigures figures = creditFigures(*credits);
        QLabel* remaining =
            label(formatCreditAmount(figures.remaining),
                  AppFonts::font(AppFonts::Family::plusJakartaSans, AppFonts::Weight::bold, 28),
                  palette.textPrimary, content);
        remaining->setObjectName(QStringLiteral("usageRemaining"));
        column->addWidget(remaining);
        QLabel* cycle = label(cycleText(*credits), regular(12), palette.textSecondary, content);
        cycle->setObjectName(QStringLiteral("usageCycle"));
        column->addWidget(cycle);
        auto* bar = new CreditsBar(creditProgress(*credits), CreditsBar::Look::accent, content);
        bar->setObjectName(QStringLiteral("usageProgress"));
        bar->setAccessibleName(QStringLiteral("Credits remaining"));
        // Gives the bar's figures as text, since its fill alone says nothing to a screen reader.
        bar->setAccessibleDescription(formatCreditAmount(figures.remaining) + QStringLiteral(" of ") +
                                      formatCreditAmount(figures.total));
        column->addWidget(bar);
        if (credits->team) {
            column->addWidget(new Divider(content));
            column->addWidget(new TeamPoolSummary(*credits->team, m_webBaseURL, content));
        }
    }
    auto* card = new CardView(content, 16, 12, true, false, parent);
    // Cards keep their full height; the page scrolls instead of squeezing them.
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    card->setObjectName(QStringLiteral("usageCreditsCard"));
    return card;
}

QWidget* UsageView::buildTokensCard(QWidget* parent) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    // The all-time figure adds up the totals per model, not the daily buckets, so it does not
    // depend on how many bars the chart shows. Before the first load it is 0.
    double sum = 0;
    for (const auto& total : m_usage.byModel)
        sum += total.tokens;
    auto* header = new QHBoxLayout;
    header->addWidget(label(QStringLiteral("Tokens"), interFont(AppFontWeights::semibold, 13),
                            palette.textPrimary, content));
    header->addStretch(1);
    QLabel* allTime = label(usage::formatTokenCount(sum) + QStringLiteral(" all time"), regular(12),
                            palette.textSecondary, content);
    allTime->setObjectName(QStringLiteral("usageAllTime"));
    header->addWidget(allTime);
    column->addLayout(header);

    // The order of the tests matters: while loading, the daily list may still be empty, and
    // testing that first would claim there is no usage. An error likewise comes before the empty
    // case, since a failed load leaves the list as it was.
    if (m_isLoading) {
        auto* spinner = new Spinner(18, content);
        spinner->setObjectName(QStringLiteral("usageLoading"));
        spinner->setColor(palette.textSecondary);
        column->addSpacing(16);
        column->addWidget(spinner, 0, Qt::AlignHCenter);
        column->addSpacing(16);
    } else if (m_errorMessage) {
        auto* error = new FormErrorMessage(*m_errorMessage, content);
        error->setObjectName(QStringLiteral("usageError"));
        column->addWidget(error);
    } else if (m_usage.daily.empty()) {
        QLabel* empty = label(QStringLiteral("No usage recorded yet. Send a message to see activity here."),
                              regular(12), palette.textSecondary, content);
        empty->setObjectName(QStringLiteral("usageEmpty"));
        empty->setWordWrap(true);
        column->addWidget(empty);
    } else {
        column->addSpacing(8);
        column->addWidget(new UsageBarChart(m_usage.daily, maxBars, content));
    }

    // Independent of the branches above, so the list can appear below the spinner or an error if
    // totals are present.
    if (!m_usage.byModel.empty()) {
        column->addWidget(new Divider(content));
        column->addWidget(label(QStringLiteral("By model"), interFont(AppFontWeights::semibold, 13),
                                palette.textPrimary, content));
        for (const auto& total : m_usage.byModel)
            column->addWidget(figureRow(modelDisplayName(total.model, m_state.models().modelCatalog()),
                                        usage::formatTokenCount(total.tokens),
                                        QStringLiteral("usageModelRow"), content));
    }
    auto* card = new CardView(content, 16, 12, true, false, parent);
    // Cards keep their full height; the page scrolls instead of squeezing them.
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    card->setObjectName(QStringLiteral("usageTokensCard"));
    return card;
}

QWidget* UsageView::buildRatesCard(QWidget* parent) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->addWidget(label(QStringLiteral("Model rates"), interFont(AppFontWeights::semibold, 13),
                            palette.textPrimary, content));
    header->addStretch(1);
    header->addWidget(
        label(QStringLiteral("Credits per 1K tokens"), regular(12), palette.textSecondary, content));
    column->addLayout(header);
    // Shows the first rows in the order received, up to maxRateRows; a shorter list is shown
    // whole.
    const std::size_t shown = std::min<std::size_t>(m_pricing.size(), maxRateRows);
    for (std::size_t i = 0; i < shown; ++i)
        column->addWidget(
            figureRow(m_pricing[i].model, m_pricing[i].inputCost, QStringLiteral("usageRateRow"), content));
    auto* card = new CardView(content, 16, 12, true, false, parent);
    // Cards keep their full height; the page scrolls instead of squeezing them.
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    card->setObjectName(QStringLiteral("usageRatesCard"));
    return card;
}

} // namespace quorlai
