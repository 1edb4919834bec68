#pragma once

#include "app/AppUser.h"
#include "base/CancellationToken.h"
#include "chat/ModelPricingRow.h"
#include "chat/UsageSummary.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace quorlai {

class APIClient;
class AppState;
class SheetHeader;
class ThemeManager;

// The usage sheet: the credit balance (and a team pool), tokens over the last periods and per model,
// and the models' credit rates. It loads once each time it is shown and changes nothing on the service.
class UsageView : public QDialog {
    Q_OBJECT

public:
    static constexpr int maxBars = 14;
    static constexpr int maxRateRows = 8;
    static constexpr auto loadFailedText = "Unable to load usage data";

    // `theme` (none: not followed) redraws the sheet when the palette changes.
    UsageView(AppState& state, APIClient& api, QString webBaseURL, ThemeManager* theme = nullptr,
              QWidget* parent = nullptr);
    ~UsageView() override;

    const UsageSummary& usage() const { return m_usage; }
    const std::vector<ModelPricingRow>& pricing() const { return m_pricing; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }

    // Credits, then usage, then rates, one after the other. Started when the sheet first shows.
    QCoro::Task<> load();

    // What the card counts: a team member's card is titled for the pool and counts the pool (its cap
    // and what is left of it); anyone else's counts their own credits (the total is 10 when the record
    // has none).
    struct CreditFigures {
        double remaining = 0;
        double total = 0;
    };
    static CreditFigures creditFigures(const CreditsResponse& credits);
    // The share of those credits left, from 0 to 1: the bar shows what the big figure says.
    static double creditProgress(const CreditsResponse& credits);
    // "remaining of <total> this cycle".
    static QString cycleText(const CreditsResponse& credits);

Q_SIGNALS:
    void contentChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void applyPalette();
    QWidget* buildCreditsCard(QWidget* parent);
    QWidget* buildTokensCard(QWidget* parent);
    QWidget* buildRatesCard(QWidget* parent);

    AppState& m_state;
    APIClient& m_api;
    QString m_webBaseURL;
    CancellationSource m_cancel;
    UsageSummary m_usage;
    std::vector<ModelPricingRow> m_pricing;
    bool m_isLoading = true;
    std::optional<QString> m_errorMessage;
    bool m_started = false;
    QWidget* m_content = nullptr;
    SheetHeader* m_header = nullptr;
    QVBoxLayout* m_column = nullptr;
};

} // namespace quorlai
