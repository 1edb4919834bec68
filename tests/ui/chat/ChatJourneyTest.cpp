#include "api/APIClient.h"
#include "api/AuthService.h"
#include "api/CookieStore.h"
#include "api/SessionCookies.h"
#include "app/AppState.h"
#include "app/ChatViewModel.h"
#include "app/DeepLinkRouter.h"
#include "chat/ChatService.h"
#include "chat/UserService.h"
#include "platform/BuildInfo.h"
#include "platform/SecretStore.h"
#include "platform/UrlOpener.h"
#include "platform/UserDefaults.h"
#include "render/ThemeManager.h"
#include "support/DevServer.h"
#include "support/ServiceHooks.h"
#include "support/TestUtil.h"
#include "ui/auth/AuthView.h"
#include "ui/chat/ChatSheets.h"
#include "ui/chat/ChatToolbar.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/ComposerView.h"
#include "ui/chat/MessageRowView.h"
#include "ui/chat/SharedConversationView.h"
#include "ui/kit/ComposerTextView.h"
#include "ui/kit/FormButton.h"
#include "ui/shell/DashboardView.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/QuorlAIApp.h"
#include "ui/shell/RootView.h"
#include "update/UpdateService.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace quorlai::test {
namespace {

constexpr int kWait = 10000;
constexpr auto kEmail = "journey@example.com";
constexpr auto kPassword = "correct horse battery";

struct JourneyPassword {
    JourneyPassword() { qputenv("QUORLAI_DEMO_PASSWORD", kPassword); }
};

// The real application window talks to the address the build compiled in, so the stand-in serves
// that port here; the test steps aside when the port is taken.
class ChatJourneyTest : public ::testing::Test, private JourneyPassword {
protected:
    void SetUp() override {
        if (!server.isRunning())
            GTEST_SKIP() << "the local service port is taken";
        ASSERT_EQ(server.baseUrl(), APIClient::shared().baseURL());
        UserDefaults::useTemporaryFileForTesting();
        CookieStore::shared().deleteAll();
        {
            std::lock_guard lock(sessionCookieLock());
            sessionCookiePersistenceEnabled = false;
        }
        UrlOpener::setHandlerForTesting([](const QUrl&) { return true; });
    }
    void TearDown() override { UrlOpener::setHandlerForTesting({}); }

    template <typename T = QWidget> static T* find(QObject* root, const char* name) {
        return root->findChild<T*>(QString::fromLatin1(name));
    }

    DevServer server{{"--demo-email", kEmail, "--port", BuildInfo::localApiEndpoint().section(':', -1)}};
    ServiceHooks hooks{server};
    QTemporaryDir files;
};

TEST_F(ChatJourneyTest, ChatSignInSendRegenerateShareOpenDelete) {
    APIClient& api = APIClient::shared();
    AuthService auth(api);
    ChatService chat(api);
    UserService user(api);
    AppStateServices services;
    services.api = &api;
    services.auth = &auth;
    services.chat = &chat;
    services.user = &user;
    AppState store(services);
    UpdateService updates(QStringLiteral("1.0.0"));
    ThemeManager theme([] { return false; });
    QuorlAIApp app(store, updates, theme);
    RootView& root = app.root();
    app.launch();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app.window()));

    // Sign in.
    AuthView& authView = *root.authView();
    find<QLineEdit>(authView.currentView(), "email")->setText(kEmail);
    find<QLineEdit>(authView.currentView(), "password")->setText(kPassword);
    find<QAbstractButton>(authView.currentView(), "loginButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(root.screen() == RootView::Screen::dashboard && !store.isLoadingUser(), kWait);
    DashboardView* dashboard = root.dashboard();
    ASSERT_TRUE(dashboard);
    dashboard->setSurface(WorkspaceSurface::chat);
    auto* chatView = qobject_cast<ChatView*>(dashboard->currentDetail());
    ASSERT_TRUE(chatView);
    QTRY_VERIFY_WITH_TIMEOUT(!store.modelCatalog().empty() && !chatView->rows().isEmpty(), kWait);

    // Pick a model.
    QComboBox* picker = chatView->toolbar()->modelPicker();
    const int gpt = picker->findData("gpt-6-sol");
    ASSERT_GE(gpt, 0);
    picker->setCurrentIndex(gpt);
    Q_EMIT picker->activated(gpt);
    EXPECT_EQ(store.selectedModelId(), "gpt-6-sol");

    // Send a text with a file and watch the reply come in piece by piece.
    QImage picture(20, 20, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString path = files.filePath("chart.png");
    picture.save(path);
    ChatViewModel& viewModel = dashboard->chatViewModel();
    hooks.call("POST", "/__test/chat-stream", {{"delayMs", 40}});
    hooks.call("POST", "/__test/chat-reply",
               {{"tokens", {"Your ", "chart ", "shows ", "**growth**", " over ", "time."}}});
    chatView->composer()->editor()->setText("What does this chart show?");
    ASSERT_TRUE(chatView->attachFiles({QUrl::fromLocalFile(path)}));
    QTRY_COMPARE_WITH_TIMEOUT(viewModel.selectedFiles().size(), 1, kWait);
    QTest::mouseClick(chatView->composer()->sendButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!chatView->rows().last()->message().isUser && chatView->rows().last()->message().isStreaming &&
                                 !chatView->rows().last()->message().text.isEmpty(),
                             kWait);
    EXPECT_NE(chatView->rows().last()->message().text, "Your chart shows **growth** over time.");
    QTRY_VERIFY_WITH_TIMEOUT(!viewModel.isSending(), kWait);
    EXPECT_EQ(chatView->rows().last()->message().text, "Your chart shows **growth** over time.");
    const auto posted = hooks.requests("POST");
    ASSERT_FALSE(posted.empty());
    bool sentModel = false;
    for (const auto& part : posted.back()["form"])
        sentModel |= part.value("name", "") == "model" && part.value("value", "") == "gpt-6-sol";
    EXPECT_TRUE(sentModel);


    // Regenerate.
    hooks.call("POST", "/__test/chat-reply", {{"tokens", {"A ", "fresh ", "answer."}}});
    find<QToolButton>(chatView->rows().last(), "regenerateButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!viewModel.isSending() && chatView->rows().last()->message().text == "A fresh answer.",
                             kWait);

    // Share, and open the shared conversation from its link.
    chatView->toolbar()->shareButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(chatView->shareSheet() && chatView->shareSheet()->isVisible(), kWait);
    const QUrl link(chatView->shareSheet()->shareLink());
    QString token = QUrlQuery(link).queryItemValue(QStringLiteral("token"));
    if (token.isEmpty())
        token = link.path().section('/', -1);
    ASSERT_FALSE(token.isEmpty());
    chatView->shareSheet()->reject();
    ASSERT_TRUE(DeepLinkRouter::shared().handle(QUrl("quorlai://share/" + token)));
    SharedConversationView* viewer = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((viewer = dashboard->findChild<SharedConversationView*>()) && !viewer->isLoading(),
                             kWait);
    ASSERT_EQ(viewer->messages().size(), 2);
    EXPECT_EQ(viewer->messages().last().text, "A fresh answer.");
    find<QAbstractButton>(viewer, "sharedClose")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!dashboard->findChild<SharedConversationView*>(), kWait);

    // Stop sharing.
    chatView->toolbar()->shareButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(chatView->shareSheet() && chatView->shareSheet()->isVisible(), kWait);
    ShareLinkSheet* sheet = chatView->shareSheet();
    sheet->confirmStop = [](QWidget*) { return true; };
    find<FormButton>(sheet, "stopSharingButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(sheet->shareLink().isEmpty(), kWait);
    EXPECT_EQ(viewModel.shareStatusMessage(), "Link disabled");
    sheet->reject();

    // Delete.
    const QString id = *store.selectedConversationId();
    chatView->toolbar()->clearButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(chatView->deleteAlert() && chatView->deleteAlert()->isVisible(), kWait);
    chatView->deleteAlert()->findChild<QAbstractButton*>("deleteConfirm")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!store.selectedConversationId() && !viewModel.isDeleting(), kWait);
    EXPECT_TRUE(std::none_of(store.conversations().begin(), store.conversations().end(),
                             [&](const Conversation& c) { return c.id == id; }));
    EXPECT_EQ(chatView->rows().last()->message().id, "welcome");
    app.delegate().applicationWillTerminate();
}

} // namespace
} // namespace quorlai::test
