/*
 * Provides the common ground for the tests of the signed-out screens: a fixture with a Google
 * sign-in that needs no real browser, helpers to find, fill and press widgets by object name, and
 * a device-owner check with a preset outcome. When the app opens a URL, the fixture's handler
 * records it and, if browserApproves is set, plays the browser's part and passes the resulting
 * callback to oauth. The handler is installed globally and refers to the fixture, so setup and
 * teardown have to run in the order given here.
 */
#pragma once

#include "api/OAuthService.h"
#include "app/AppLock.h"
#include "app/StoreFixture.h"
#include "base/Launch.h"
#include "platform/UrlOpener.h"

#include <QAbstractButton>
#include <QCoro/QCoroNetworkReply>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

namespace quorlai::test {

// The longest wait for steps that depend on the service. It is a limit and not a delay.
inline constexpr int kAuthWait = 10000;

// The signed-out screens against the stand-in service: the store of StoreTest, a Google sign-in over
// the test's own client, and a "browser" that goes through the stand-in's consent page.
class AuthScreensTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // Built on *auth, so StoreTest::SetUp() must have run.
        oauth = std::make_unique<OAuthService>(*auth);
        // approveInBrowser() hands the callback over itself, so the desktop need not know about
        // it.
        oauth->setRegistersUrlHandler(false);
        UrlOpener::setHandlerForTesting([this](const QUrl& url) {
            opened << url;
            // Approval waits for the next turn of the event loop, so the opener returns first, as
            // it does with a real browser. With oauth as the timer's context, a pending approval
            // is dropped when oauth is destroyed.
            if (browserApproves)
                QTimer::singleShot(0, oauth.get(), [this, url] { launch(approveInBrowser(url)); });
            return true;
        });
    }
    void TearDown() override {
        // The handler captures this fixture and uses oauth, so it is removed before either goes
        // away.
        UrlOpener::setHandlerForTesting({});
        oauth.reset();
        StoreTest::TearDown();
    }

    // What a browser does with the start page: show the consent page, submit it, follow the redirect
    // to the app's callback, which the desktop hands to the app.
    QCoro::Task<> approveInBrowser(QUrl start) {
        QNetworkRequest page(start);
        QNetworkReply* shown = m_browser.get(page);
        co_await qCoro(shown).waitForFinished();
        consentPageStatus = shown->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        shown->deleteLater();
        // Copies the start address to keep its scheme, host and port; only the path and the query
        // are replaced.
        QUrl approve = start;
        approve.setPath(QStringLiteral("/oauth/google/approve"));
        QUrlQuery query;
        // The state value must come back unchanged, since OAuth uses it to match a callback to the
        // sign-in that was started. If the start page has state=abc, so does the approval.
        query.addQueryItem(QStringLiteral("state"), QUrlQuery(start).queryItemValue(QStringLiteral("state")));
        query.addQueryItem(QStringLiteral("email"), QStringLiteral("gina@example.com"));
        approve.setQuery(query);
        QNetworkRequest submit(approve);
        // The redirect leads to the app and not to a web page, so it is read from the Location
        // header instead of being followed.
        submit.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* answer = m_browser.get(submit);
        co_await qCoro(answer).waitForFinished();
        const QUrl callback(QString::fromUtf8(answer->rawHeader("Location")));
        answer->deleteLater();
        // oauth may have been reset in teardown while the requests above were awaited.
        if (oauth)
            oauth->handleCallbackURL(callback);
    }

    // The qualified name is needed: inside the class, plain launch would mean this function and
    // call itself without end.
    static void launch(QCoro::Task<> task) { quorlai::launch(std::move(task)); }

    // Asks the service's test endpoint for the last code sent for that purpose. Returns an empty
    // string if there is none, which digitsOf() turns into an empty list.
    std::string lastCode(const QString& email, const char* purpose) {
        const nlohmann::json answer = hooks.call(
            "GET", "/__test/last-code?email=" + QUrl::toPercentEncoding(email) + "&purpose=" + purpose);
        return answer.is_object() ? answer.value("code", std::string()) : std::string();
    }

    // One string per character, the form the digit boxes take: "481" becomes "4", "8", "1".
    static QStringList digitsOf(const std::string& code) {
        QStringList digits;
        for (const char c : code)
            digits << QString(QChar(c));
        return digits;
    }

    // Searches all descendants and gives null if the name is missing or the widget is not a T.
    template <typename T = QWidget> static T* find(const QWidget* parent, const char* name) {
        return parent->findChild<T*>(QString::fromLatin1(name));
    }
    static void type(const QWidget* parent, const char* name, const QString& text) {
        auto* field = find<QLineEdit>(parent, name);
        ASSERT_TRUE(field) << name;
        // Replaces the whole content without key events, so it needs no focus and works before the
        // view is shown.
        field->setText(text);
    }
    static void press(const QWidget* parent, const char* name) {
        auto* button = find<QAbstractButton>(parent, name);
        ASSERT_TRUE(button) << name;
        // click() does nothing on a disabled button, so without this check a test would fail
        // later, at some wait, with no hint of the cause.
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << name << " cannot be pressed";
        button->click();
    }

    std::unique_ptr<OAuthService> oauth;
    QList<QUrl> opened;
    // Read each time a URL is opened, so set it before pressing the Google button.
    bool browserApproves = true;
    // Stays 0 until the consent page has answered.
    int consentPageStatus = 0;

private:
    QNetworkAccessManager m_browser;
};

// The device owner's check as a test sets it: a method label and a fixed outcome.
class FixedAuthenticator : public DeviceOwnerAuthenticator {
public:
    DeviceOwnerMethod method{DeviceOwnerMethod::Kind::label, QStringLiteral("your password")};
    DeviceOwnerAuthResult result{DeviceOwnerAuthResult::Status::failed, QStringLiteral("That password is not correct. Try again.")};
    // Counts the calls to authenticate().
    int asked = 0;

    DeviceOwnerMethod availableMethod() override { return method; }
    // Ignores its argument and answers with whatever result holds at that moment, so a test can
    // change the outcome between calls.
    QCoro::Task<DeviceOwnerAuthResult> authenticate(QString) override {
        ++asked;
        co_return result;
    }
};

} // namespace quorlai::test
