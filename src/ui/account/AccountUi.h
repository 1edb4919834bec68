#pragma once

#include "ui/kit/LayoutClearing.h"

#include "app/AnalyticsEvent.h"
#include "ui/kit/StyledButton.h"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <exception>
#include <functional>
#include <optional>

class QLayout;

namespace quorlai {

class AccessTokenService;
class AccountService;
class DeviceApprovalService;
class FeatureRequestService;
class FeedbackService;
class SettingsNavigation;
class Spinner;
class SymbolView;

// What the account screens talk to, taken by the account area from the application's services.
struct AccountServices {
    AccountService& account;
    AccessTokenService& accessTokens;
    DeviceApprovalService& deviceApproval;
    FeatureRequestService& featureRequests;
    FeedbackService& feedback;
    SettingsNavigation& navigation;
    // Product analytics (none: not reported).
    std::function<void(const AnalyticsEvent&)> track;
    QString webBaseURL;
};

// A label that never reads its text as markup, in a font and colour; wrapping when asked.
QLabel* accountLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent,
                     bool wrap = false);
// An error or success line of the kit whose text is always plain.
QWidget* errorLine(const QString& text, QWidget* parent, const QString& objectName);
QWidget* successLine(const QString& text, QWidget* parent, const QString& objectName);
QWidget* validationLine(const QString& text, QWidget* parent, const QString& objectName);
// The window colours of the theme on a sheet.
void paintSheetSurface(QWidget* sheet);
// The sentence a user is shown for a failure: ours, else the library's own description.
QString errorSentence(const std::exception& error);
// Draws a widget at half opacity while it cannot be used.
void setDimmed(QWidget* widget, bool dimmed);

// A kit button with a leading symbol, or a spinner in its place while busy.
class IconButton : public StyledButton {
    Q_OBJECT
public:
    IconButton(const QString& title, const QString& symbol, Style style, QWidget* parent = nullptr);
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    SymbolView* m_symbol = nullptr;
    Spinner* m_spinner;
    bool m_busy = false;
};

} // namespace quorlai
