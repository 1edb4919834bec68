/*
 * Checks how a link becomes a typed DeepLink and how the router keeps it until the app takes it. A
 * table drives the parser with custom-scheme and web addresses; the router tests then feed whole
 * URLs to handle() and look at the pending link, the pending share token and the change signal.
 * The last test sends a link through a second SingleInstance, so that it travels from the sending
 * instance to the primary's signal and on into the router.
 */
#include "app/DeepLink.h"

#include "app/DeepLinkRouter.h"
#include "platform/PlatformTestSupport.h"
#include "platform/SingleInstance.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>

using namespace quorlai;

namespace {

// Upper limit for the exchange between the two instances; a passing run goes on as soon as the
// message arrives.
constexpr int waitMs = 10'000;

// Both sides of a comparison go through this text, so two links count as equal when kind and text
// agree, and a failure prints something readable, such as share(tok1).
std::string describe(const std::optional<DeepLink>& link) {
    if (!link)
        return "none";
    // Indexed by the numeric value of the kind, so the order must follow the enumerators of
    // DeepLink's kind. A new kind needs its name here, or the index runs past the end.
    static const char* names[] = {"share", "chat", "cloudRun", "teamInvite", "device", "authCallback"};
    return std::string(names[static_cast<int>(link->kind)]) + "(" + link->text.toStdString() + ")";
}

// One row of the parser table. webHost is the host whose web links are accepted, and an empty one
// stands for having no web host at all.
struct ParseCase {
    const char* url;
    std::optional<DeepLink> expected;
    const char* webHost = "quorlai.example";
};

} // namespace

TEST(DeepLinkTest, ParsesEveryFormAndRefusesTheRest) {
    const std::vector<ParseCase> cases = {
        {"quorlai://auth/callback?token=abc", DeepLink::authCallback()},
        {"quorlai://auth/Callback", std::nullopt},
        {"https://quorlai.example/auth/callback", std::nullopt},
        {"quorlai://share/tok1", DeepLink::share("tok1")},
        {"quorlai://share?token=tok2", DeepLink::share("tok2")},
        {"quorlai://share/path?token=query", DeepLink::share("query")},
        {"quorlai://share/path?token=%20%0A", DeepLink::share("path")},
        {"quorlai://share?token=", std::nullopt},
        {"https://quorlai.example/share/tok3", DeepLink::share("tok3")},
        {"https://www.quorlai.example/share?token=tok4", DeepLink::share("tok4")},
        {"https://quorlai.example/share/tok5", DeepLink::share("tok5"), "www.quorlai.example"},
        {"HTTP://QUORLAI.EXAMPLE/share/tok6", DeepLink::share("tok6")},
        {"https://evil.example/share/tok", std::nullopt},
        {"https://quorlai.example.evil.example/share/tok", std::nullopt},
        {"https://www.www.quorlai.example/share/tok", std::nullopt},
        {"https:///share/tok", std::nullopt},
        {"https://quorlai.example@evil.example/share/tok", std::nullopt},
        {"https://quorlai.example:8443/share/tok7", DeepLink::share("tok7")},
        {"https://quorlai.example/share/tok", std::nullopt, ""},
        {"quorlai://chat/conv_1-A", DeepLink::chat("conv_1-A")},
        {"quorlai://chat?id=42", DeepLink::chat("42")},
        {"quorlai://chat/7?id=9", DeepLink::chat("7")},
        {"https://quorlai.example/chat/42", std::nullopt},
        // A conversation id must stay one plain path segment of the request it becomes.
        {"quorlai://chat/..%2F..%2Fauth%2Flogout", std::nullopt},
        {"quorlai://chat/..", std::nullopt},
        {"quorlai://chat?id=../../auth/me", std::nullopt},
        {"quorlai://chat?id=a%3Fb", std::nullopt},
        {"quorlai://chat/%C3%BC", std::nullopt},
        {"quorlai://chat/a%20b", std::nullopt},
        {"quorlai://chat?id=%20", std::nullopt},
        {"quorlai://chat", std::nullopt},
        {"quorlai://code/runs/run-9", DeepLink::cloudRun("run-9")},
        {"quorlai://CODE/runs/run-9", DeepLink::cloudRun("run-9")},
        {"quorlai://code/Runs/run-9", std::nullopt},
        {"quorlai://code/runs", std::nullopt},
        {"https://quorlai.example/code/runs/r1/diff", DeepLink::cloudRun("r1")},
        {"quorlai://teams/join?token=inv", DeepLink::teamInvite("inv")},
        {"https://quorlai.example/teams/join?token=%20inv%20", DeepLink::teamInvite("inv")},
        {"quorlai://teams/join", std::nullopt},
        {"quorlai://teams/Join?token=inv", std::nullopt},
        {"quorlai://device?code=ABCD-1234", DeepLink::device("ABCD-1234")},
        {"quorlai://device", DeepLink::device("")},
        {"https://quorlai.example/device?code=XY", DeepLink::device("XY")},
        {"QUORLAI://Device?code=c&code=d", DeepLink::device("c")},
        {"quorlai://", std::nullopt},
        {"quorlai://settings/general", std::nullopt},
        {"mailto:someone@quorlai.example", std::nullopt},
        {"file:///share/tok", std::nullopt},
        {"share/tok", std::nullopt},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " on " + c.webHost);
        const std::optional<QString> host = QString::fromLatin1(c.webHost).isEmpty()
                                                ? std::nullopt
                                                : std::optional(QString::fromLatin1(c.webHost));
        EXPECT_EQ(describe(DeepLink::parse(QUrl(QString::fromLatin1(c.url)), host)), describe(c.expected));
    }
}

TEST(DeepLinkTest, WebLinksNeedAWebBaseAddressWithAHost) {
    EXPECT_EQ(DeepLinkRouter::webHost("https://www.quorlai.example/"), "www.quorlai.example");
    EXPECT_EQ(DeepLinkRouter::webHost("http://127.0.0.1:8788"), "127.0.0.1");
    EXPECT_FALSE(DeepLinkRouter::webHost("not a url"));
    EXPECT_FALSE(DeepLinkRouter::webHost(""));

    // This base address yields no host, so the web link is refused while the custom scheme, which
    // needs no host, still works.
    DeepLinkRouter router([] { return QStringLiteral("nothing here"); });
    EXPECT_FALSE(router.handle(QUrl("https://quorlai.example/share/tok")));
    EXPECT_TRUE(router.handle(QUrl("quorlai://share/tok")));
}

TEST(DeepLinkRouterTest, KeepsShareTokensApartAndTheLatestOtherLink) {
    DeepLinkRouter router([] { return QStringLiteral("https://quorlai.example"); });
    QSignalSpy pendingChanged(&router, &DeepLinkRouter::pendingChanged);

    EXPECT_TRUE(router.handle(QUrl("quorlai://chat/1")));
    EXPECT_TRUE(router.handle(QUrl("https://quorlai.example/share/s1")));
    // The share token has its own place, so the later share link did not push out the chat link.
    EXPECT_EQ(router.pending(), DeepLink::chat("1"));
    EXPECT_EQ(router.pendingShareToken(), "s1");

    // The sign-in callback and unknown links are not taken and change nothing.
    EXPECT_FALSE(router.handle(QUrl("quorlai://auth/callback?token=secret")));
    EXPECT_FALSE(router.handle(QUrl("quorlai://chat/..%2Fx")));
    EXPECT_FALSE(router.handle(QUrl("https://other.example/chat/2")));
    EXPECT_EQ(router.pending(), DeepLink::chat("1"));
    // Only the chat link has given the signal so far: neither the share token nor a refused link
    // counts as a change of the pending link.
    EXPECT_EQ(pendingChanged.size(), 1);

    // A device link without a code is valid and has an empty text. It replaces the chat link,
    // since just one link other than a share token is kept.
    EXPECT_TRUE(router.handle(QUrl("quorlai://device")));
    EXPECT_EQ(router.pending(), DeepLink::device(""));
    router.setPending(std::nullopt);
    EXPECT_FALSE(router.pending());
}

TEST(DeepLinkRouterTest, ALinkFromASecondInstanceReachesTheRouter) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    test::ScopedEnvironment environment;
    // Set before either instance is made, so both of them see the temporary folder as their
    // runtime directory.
    environment.set("XDG_RUNTIME_DIR", runtime.path());
    // The letter t and 12 random hex digits, so that test runs going on at the same time do not
    // meet under one name.
    const QString name = u't' + QUuid::createUuid().toString(QUuid::Id128).left(12);

    DeepLinkRouter router([] { return QStringLiteral("https://quorlai.example"); });
    SingleInstance primary(name);
    ASSERT_TRUE(primary.listen());
    // The router is the context object, so the connection ends with it and the lambda cannot run
    // on a destroyed router.
    QObject::connect(&primary, &SingleInstance::urlsReceived, &router, [&](const QStringList& urls) {
        for (const QString& url : urls)
            router.handle(QUrl(url));
    });
    QSignalSpy pendingChanged(&router, &DeepLinkRouter::pendingChanged);

    SingleInstance second(name);
    ASSERT_FALSE(second.listen());
    ASSERT_TRUE(second.sendToPrimary({"quorlai://teams/join?token=inv%207"}, waitMs));
    // QSignalSpy::wait() counts only signals given while it runs. The link therefore has to reach
    // the router from the event loop that runs here, not already inside sendToPrimary. On the way
    // %20 is decoded, so the token reads "inv 7".
    ASSERT_TRUE(pendingChanged.wait(waitMs));
    EXPECT_EQ(router.pending(), DeepLink::teamInvite("inv 7"));
}
