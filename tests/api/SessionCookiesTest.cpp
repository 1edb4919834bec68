/*
 * Checks how session cookies travel between a CookieStore and the one item in the secret store
 * that keeps them across launches. The tests fill the store, save it under the session cookie lock
 * and play a new launch by flushing, emptying the store and restoring. What is then left in the
 * store and in the item shows which cookies are kept and which are dropped. Where the number of
 * reads or writes matters, a counting wrapper takes the place of the shared secret store.
 */
#include "ServiceFixture.h"

#include <QPromise>

using namespace quorlai;
using quorlai::test::run;

namespace {

QNetworkCookie cookie(const QByteArray& name, const QByteArray& value, const QString& domain,
                      std::optional<QDateTime> expires = std::nullopt) {
    QNetworkCookie result(name, value);
    result.setDomain(domain);
    result.setPath("/");
    if (expires)
        result.setExpirationDate(*expires);
    return result;
}

QSet<QString> names(const QList<QNetworkCookie>& cookies) {
    QSet<QString> result;
    for (const auto& c : cookies)
        result.insert(QString::fromUtf8(c.name()) + "@" + c.domain());
    return result;
}

class SessionCookiesTest : public test::ServiceTest {
protected:
    void save() {
        // save runs with the lock held, as clear and dropCsrfCookie do further down; flush and
        // restore run without it.
        std::lock_guard lock(sessionCookieLock());
        SessionCookies::save(cookies);
    }
    void relaunch() {
        // The flush puts the last save into the item before the cookies go, so whatever comes back
        // can only come from the item.
        run(SessionCookies::flush());
        cookies.deleteAll();
        run(SessionCookies::restore(cookies));
    }
};

} // namespace

TEST_F(SessionCookiesTest, KeepsOnlyTheServiceSessionCookiesAcrossALaunch) {
    const QDateTime later = QDateTime::currentDateTimeUtc().addDays(1);
    CookieStore& store = cookies;
    store.setCookie(cookie("token", "t1", "127.0.0.1", later));
    store.setCookie(cookie("__csrf", "c1", "127.0.0.1"));
    // Three near misses: the name differs only in case, the name is another one on the right host,
    // or the name is right on a foreign host. None of them may come back.
    store.setCookie(cookie("Token", "no", "127.0.0.1", later));
    store.setCookie(cookie("other", "no", "127.0.0.1", later));
    store.setCookie(cookie("token", "foreign", "tracker.example", later));
    save();
    const QString item = storedItem();
    EXPECT_FALSE(item.contains("t1") && item.contains("foreign"));

    relaunch();
    EXPECT_EQ(names(store.cookies()), (QSet<QString>{"token@127.0.0.1", "__csrf@127.0.0.1"}));
    EXPECT_TRUE(SessionCookies::hasSessionToken(cookies));
    for (const auto& c : store.cookies()) {
        if (c.name() == "token") {
            EXPECT_EQ(c.expirationDate().toSecsSinceEpoch(), later.toSecsSinceEpoch());
        }
    }
}

TEST_F(SessionCookiesTest, ExpiryAndEmptyValues) {
    CookieStore& store = cookies;
    // An empty token is kept like any session cookie but is no session.
    store.setCookie(cookie("token", "", "127.0.0.1"));
    save();
    relaunch();
    // Asserted first, so that the false below comes from the empty value and not from a missing
    // cookie.
    ASSERT_EQ(store.cookies().size(), 1);
    EXPECT_FALSE(SessionCookies::hasSessionToken(cookies));

    // A session-only token counts and survives.
    store.setCookie(cookie("token", "live", "127.0.0.1"));
    EXPECT_TRUE(SessionCookies::hasSessionToken(cookies));

    // A token whose expiry has come is neither a session nor restored; the item keeps it.
    store.deleteAll();
    // The expiry is the current moment, the edge case: by the time of the check it is equal or
    // just past, and that already counts as expired.
    store.setCookie(cookie("token", "gone", "127.0.0.1", QDateTime::currentDateTimeUtc()));
    EXPECT_FALSE(SessionCookies::hasSessionToken(cookies));
    const QByteArray expired =
        R"([{"name":"token","value":"old","domain":"127.0.0.1","path":"/","expires":"2001-01-01T00:00:00.000Z"}])";
    // Written straight to the secret store, because the restore needs an item whose token has
    // expired since it was saved.
    run(SecretStore::shared().write(SessionCookies::keychainService, SessionCookies::keychainAccount,
                                    expired));
    relaunch();
    EXPECT_TRUE(store.cookies().isEmpty());
    EXPECT_EQ(storedItem().toUtf8(), expired);
}

TEST_F(SessionCookiesTest, ASaveWithoutSessionCookiesDeletesTheItem) {
    cookies.setCookie(cookie("token", "t", "127.0.0.1"));
    save();
    EXPECT_FALSE(storedItem().isEmpty());
    // With only an unrelated cookie left, the save has to remove the earlier item, or the old
    // token would return at the next launch.
    cookies.deleteAll();
    cookies.setCookie(cookie("other", "x", "127.0.0.1"));
    save();
    EXPECT_TRUE(storedItem().isEmpty());
    relaunch();
    EXPECT_FALSE(SessionCookies::hasSessionToken(cookies));
}

TEST_F(SessionCookiesTest, SignOutWipesEverything) {
    CookieStore& store = cookies;
    store.setCookie(cookie("token", "t", "127.0.0.1"));
    store.setCookie(cookie("unrelated", "u", "elsewhere.example"));
    save();
    {
        std::lock_guard lock(sessionCookieLock());
        SessionCookies::clear(cookies);
        // clear switches persistence off itself; SetUp switches it on again for the next test.
        EXPECT_FALSE(sessionCookiePersistenceEnabled);
    }
    // The unrelated cookie is gone too: clear empties the whole store, while a save picks out the
    // service's session cookies.
    EXPECT_TRUE(store.cookies().isEmpty());
    EXPECT_TRUE(storedItem().isEmpty());
}

TEST_F(SessionCookiesTest, DroppingTheCsrfCookie) {
    CookieStore& store = cookies;
    store.setCookie(cookie("token", "t", "127.0.0.1"));
    store.setCookie(cookie("__csrf", "c", "127.0.0.1"));
    save();
    {
        std::lock_guard lock(sessionCookieLock());
        sessionCookiePersistenceEnabled = false;
        SessionCookies::dropCsrfCookie(cookies);
    }
    EXPECT_EQ(names(store.cookies()), QSet<QString>{"token@127.0.0.1"});
    EXPECT_TRUE(storedItem().contains("__csrf")) << "with persistence off the item is left alone";
    {
        std::lock_guard lock(sessionCookieLock());
        sessionCookiePersistenceEnabled = true;
        // The store lost __csrf in the first call, so nothing changes in memory here. The call
        // still brings the item up to date now that persistence is on.
        SessionCookies::dropCsrfCookie(cookies);
    }
    EXPECT_FALSE(storedItem().contains("__csrf"));
}

TEST_F(SessionCookiesTest, AnUnreadableItemRestoresNothing) {
    run(SecretStore::shared().write(SessionCookies::keychainService, SessionCookies::keychainAccount,
                                    "not json"));
    relaunch();
    EXPECT_TRUE(cookies.cookies().isEmpty());
    // A restore neither deletes nor rewrites an item it cannot parse.
    EXPECT_EQ(storedItem(), "not json");
}

namespace {

// Passes everything through to the keyring and counts the writes that reach it.
class CountingStore final : public SecretStore {
public:
    // Keeps only a reference, so the wrapped store must outlive this one. It is fetched before
    // setShared installs the wrapper, so forwarded calls do not come back here.
    explicit CountingStore(SecretStore& inner) : m_inner(inner) {}
    QCoro::Task<ReadResult> read(QString service, QString account) override {
        ++reads;
        co_return co_await m_inner.read(service, account);
    }
    QCoro::Task<Status> write(QString service, QString account, QByteArray data) override {
        ++writes;
        co_return co_await m_inner.write(service, account, data);
    }
    QCoro::Task<Status> remove(QString service, QString account) override {
        co_return co_await m_inner.remove(service, account);
    }
    int reads = 0;
    int writes = 0;

private:
    SecretStore& m_inner;
};

} // namespace

TEST_F(SessionCookiesTest, ASessionRestoredAsKeptIsNotWrittenBack) {
    const QDateTime later = QDateTime::currentDateTimeUtc().addDays(1);
    cookies.setCookie(cookie("token", "kept", "127.0.0.1", later));
    cookies.setCookie(cookie("__csrf", "c1", "127.0.0.1"));
    save();
    const QByteArray kept = storedItem().toUtf8();
    // The item as an earlier run left it, while this process last wrote something else.
    cookies.deleteAll();
    cookies.setCookie(cookie("token", "other", "127.0.0.1", later));
    save();
    run(SessionCookies::flush());
    // Goes past save, so the last session this process saved is still the one with "other". That
    // the next save writes nothing must therefore rest on what the restore read.
    run(SecretStore::shared().write(SessionCookies::keychainService, SessionCookies::keychainAccount, kept));

    CountingStore counting(SecretStore::shared());
    SecretStore::setShared(&counting);
    relaunch();
    save(); // what signing in with the restored session does
    run(SessionCookies::flush());
    EXPECT_EQ(counting.writes, 0);
    // A change made after the restore is written as before.
    cookies.setCookie(cookie("token", "renewed", "127.0.0.1", later));
    save();
    run(SessionCookies::flush());
    EXPECT_EQ(counting.writes, 1);
    // The wrapper is a local object, so it is taken out before it goes out of scope; storedItem
    // then reads through the default store again.
    SecretStore::setShared(nullptr);
    EXPECT_TRUE(storedItem().contains("renewed"));
}

// The program reads the kept session while it loads the app's module: the restore takes that read as it is,
// and asks the store only where the read left the item to qtkeychain.
TEST_F(SessionCookiesTest, ARestoreTakesTheReadTheProgramStarted) {
    cookies.setCookie(cookie("token", "kept", "127.0.0.1", QDateTime::currentDateTimeUtc().addDays(1)));
    save();
    run(SessionCookies::flush());
    const QByteArray kept = storedItem().toUtf8();
    CountingStore counting(SecretStore::shared());
    SecretStore::setShared(&counting);
    const auto restoredWith = [&](SecretServiceItem::Outcome outcome) {
        // Each round starts without cookies, so a token can only come from this restore. The
        // future is already finished when it is handed over.
        cookies.deleteAll();
        SecretServiceItem item;
        item.outcome = outcome;
        if (outcome == SecretServiceItem::Outcome::found)
            item.data = kept;
        QPromise<SecretServiceItem> read;
        read.start();
        read.addResult(item);
        read.finish();
        run(SessionCookies::restore(cookies, read.future()));
        return SessionCookies::hasSessionToken(cookies);
    };
    EXPECT_TRUE(restoredWith(SecretServiceItem::Outcome::found));
    // The keyring does hold a token here, so a false result shows that "missing" is taken as the
    // answer and not checked against the store.
    EXPECT_FALSE(restoredWith(SecretServiceItem::Outcome::missing));
    EXPECT_EQ(counting.reads, 0);
    EXPECT_TRUE(restoredWith(SecretServiceItem::Outcome::askKeychain));
    EXPECT_EQ(counting.reads, 1);
    SecretStore::setShared(nullptr);
}
