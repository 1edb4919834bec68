#pragma once

#include "app/SettingsNavigation.h"
#include "app/StoreFixture.h"
#include "ui/account/AccountUi.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

namespace quorlai::test {

// In milliseconds, as the limit for waiting on a signal.
inline constexpr int kWait = 10000;

// A signed-in demo account on the stand-in service and the account screens' services over the test's
// client; analytics events land in `events`.
class AccountTest : public StoreTest {
protected:
    // The clearing comes last, so whatever signing in left behind is not counted as the test's own
    // requests and events.
    void SetUp() override {
        StoreTest::SetUp();
        signedInState();
        hooks.clearRequests();
        events.clear();
    }

    AccountServices services() {
        TestServices& app = appServices();
        return {app.account,
                app.accessTokens,
                app.deviceApproval,
                app.featureRequests,
                app.feedback,
                navigation,
                [this](const AnalyticsEvent& event) {
                    // The name alone makes sequences easy to compare; the full event is kept
                    // beside it for its details.
                    events << event.name();
                    trackedEvents.push_back(event);
                },
                QStringLiteral("https://quorlai.example")};
    }

    // The next reply to method + path is computed on arrival and kept until release().
    void hold(const std::string& method, const std::string& path) {
        hooks.call("POST", "/__test/account-support/hold", {{"method", method}, {"path", path}});
    }
    void release() { hooks.call("POST", "/__test/account-support/release"); }
    bool heldReply() {
        return waitFor(
            [this] { return hooks.call("GET", "/__test/account-support/held").value("held", 0) > 0; });
    }
    void addDeviceCode(const std::string& code, const std::string& clientName) {
        hooks.call("POST", "/__test/device-code", {{"userCode", code}, {"clientName", clientName}});
    }

    // Searches all descendants and gives null when none has both this name and this type.
    template <typename T = QWidget> static T* find(const QObject* parent, const QString& name) {
        return parent->findChild<T*>(name);
    }
    // For a widget that is not a label itself, the non-empty texts of all labels inside it are
    // joined with spaces, hidden ones included. An unknown name gives an empty string.
    static QString labelText(const QObject* parent, const QString& name) {
        const auto* widget = find<QWidget>(parent, name);
        if (!widget)
            return {};
        if (const auto* label = qobject_cast<const QLabel*>(widget))
            return label->text();
        QStringList texts;
        for (const QLabel* label : widget->findChildren<QLabel*>())
            if (!label->text().isEmpty())
                texts << label->text();
        return texts.join(u' ');
    }
    // The question box open over `parent`, when there is one.
    static QMessageBox* openBox(const QObject* parent, const QString& name) {
        // A closed box may still be a child of its parent, so visibility decides.
        for (QMessageBox* box : parent->findChildren<QMessageBox*>(name))
            if (box->isVisible())
                return box;
        return nullptr;
    }
    // A missing box or button fails the test but returns only from this helper.
    static void answer(QMessageBox* box, const char* button) {
        ASSERT_TRUE(box);
        auto* choice = box->findChild<QAbstractButton*>(QString::fromLatin1(button));
        ASSERT_TRUE(choice) << button;
        choice->click();
    }

    nlohmann::json lastBody(const std::string& method, const std::string& path) {
        const nlohmann::json seen = hooks.requests(method, path);
        if (seen.empty())
            return nullptr;
        // With exceptions turned off, a body that is not JSON gives a discarded value, which
        // differs from the null returned when no request was made.
        return nlohmann::json::parse(seen.back().value("body", std::string()), nullptr, false);
    }

    // Tests set a device code here to act as an opened link.
    SettingsNavigation navigation;
    std::vector<AnalyticsEvent> trackedEvents;
};

} // namespace quorlai::test
