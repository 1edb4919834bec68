/*
 * Gives the usage tests their set-up and reading helpers. The set-up helpers post JSON to the
 * service's test routes and leave the store alone, so a store that has already loaded has to read
 * again before it can show new values. The reading helpers find widgets by object name or type
 * anywhere below a root.
 */
#pragma once

#include "app/StoreFixture.h"
#include "start/AppFonts.h"
#include "start/ThemeManager.h"
#include "support/Screenshot.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

namespace quorlai::test {

inline constexpr auto kUsageWebBase = "https://quorlai.example";

// A signed-in store against the stand-in service, with helpers to set the account's usage, team
// invites and pool, and to read the screens' texts.
class UsageTest : public StoreTest {
protected:
    void setUsage(const nlohmann::json& rows) {
        hooks.call("POST", "/__test/usage", {{"email", kStoreEmail}, {"rows", rows}});
    }
    // Passing nullopt leaves monthlyCreditCap out of the body, so the service sees an invite
    // without a cap rather than a null one; leaving the argument out sends 100.
    void offerInvite(const std::string& token, const std::string& name, std::optional<double> cap = 100) {
        nlohmann::json body{{"token", token}, {"name", name}, {"id", 7}};
        if (cap)
            body["monthlyCreditCap"] = *cap;
        hooks.call("POST", "/__test/teams/invite", body);
    }
    void setTeam(const nlohmann::json& team) {
        hooks.call("POST", "/__test/account", {{"email", kStoreEmail}, {"team", team}});
    }

    template <typename T = QLabel> static T* child(QWidget& root, const char* name) {
        return root.findChild<T*>(QString::fromLatin1(name));
    }
    // A missing label yields a marker with its name, so a comparison fails readably instead of
    // dereferencing null.
    static QString text(QWidget& root, const char* name) {
        QLabel* label = child(root, name);
        return label ? label->text() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
    }
    static QStringList texts(QWidget* root) {
        QStringList result;
        for (QLabel* label : root->findChildren<QLabel*>())
            if (!label->text().isEmpty())
                result << label->text();
        return result;
    }

    // ASSERT_TRUE returns from this helper only: the calling test goes on, marked as failed and
    // without a screenshot.
    void shoot(QWidget& widget, const QString& name, bool dark) {
        widget.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
        QCoreApplication::processEvents();
        saveScreenshot(widget, name + (dark ? "-dark" : "-light"));
    }
};

} // namespace quorlai::test
