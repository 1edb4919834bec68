/*
 * Drives the real application window through one long session: sign in, pick a model, send a
 * question with a file, regenerate the reply, share it, open and revoke the link, and delete the
 * conversation. The steps build on each other, so their order matters and a failed ASSERT ends the
 * journey. Replies are scripted through hooks before the click that asks for them. After each
 * action the test waits for the store, view model or widgets to reach a state, then checks what is
 * shown or what the service received.
 */
#include "app/AccountSession.h"
#include "app/AppState.h"
#include "app/ChatList.h"
#include "app/ChatViewModel.h"
#include "app/DeepLinkRouter.h"
#include "app/ModelSelection.h"
#include "app/StoreFixture.h"
#include "platform/UrlOpener.h"
#include "start/MainWindow.h"
#include "start/ThemeManager.h"
#include "support/Wait.h"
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
#include "ui/shell/QuorlAIApp.h"
#include "ui/shell/RootView.h"
#include "update/UpdateService.h"

#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace quorlai::test {
namespace {

constexpr int kWait = 10000;

// The real application window over a store whose services talk to this test's own stand-in service.
class ChatJourneyTest : public StoreTest {
protected:
    // Returning true reports a link as opened, so the code under test carries on as after a
    // success.
    void SetUp() override {
        StoreTest::SetUp();
        UrlOpener::setHandlerForTesting([](const QUrl&) { return true; });
    }
    // The handler is set through a static function and would outlast this test, so it is cleared
    // here.
    void TearDown() override {
        UrlOpener::setHandlerForTesting({});
        StoreTest::TearDown();
    }

    // Searches all descendants and gives null when no child has both the type and the name.
    // Callers use the result unchecked, so the object names here must stay in step with the
    // widgets.
    template <typename T = QWidget> static T* find(QObject* root, const char* name) {
        return root->findChild<T*>(QString::fromLatin1(name));
    }

    QTemporaryDir files;
};

TEST_F(ChatJourneyTest, ChatSignInSendRegenerateShareOpenDelete) {
    AppState& store = makeState();
    // The updates and theme objects are declared before the app built from them, so they are
    // destroyed after it.
    UpdateService updates(QStringLiteral("1.0.0"));
    ThemeManager theme([] { return false; });
    QuorlAIApp app(store, updates, theme, appServices());
    RootView& root = app.root();
    app.launch();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app.window()));

    // Sign in.
    AuthView& authView = *root.authView();
    find<QLineEdit>(authView.currentView(), "email")->setText(kStoreEmail);
    find<QLineEdit>(authView.currentView(), "password")->setText(kStorePassword);
    find<QAbstractButton>(authView.currentView(), "loginButton")->click();
    // The dashboard can show while the user is still loading, so both conditions are awaited.
    ASSERT_TRUE(waitUntil(
        [&] { return root.screen() == RootView::Screen::dashboard && !store.account().isLoadingUser(); },
        kWait))
        << "signing in reaches the loaded dashboard";
    DashboardView* dashboard = root.dashboard();
    ASSERT_TRUE(dashboard);
    dashboard->setSurface(WorkspaceSurface::chat);
    auto* chatView = qobject_cast<ChatView*>(dashboard->currentDetail());
    ASSERT_TRUE(chatView);
    ASSERT_TRUE(waitUntil(
        [&] { return !store.models().modelCatalog().empty() && !chatView->rows().isEmpty(); }, kWait))
        << "the models and the welcome row load";

    // Pick a model.
    QComboBox* picker = chatView->toolbar()->modelPicker();
    const int gpt = picker->findData("gpt-6-sol");
    ASSERT_GE(gpt, 0);
    picker->setCurrentIndex(gpt);
    // QComboBox sends activated only for a choice made by the user; setCurrentIndex does not, so
    // the signal is sent by hand.
    Q_EMIT picker->activated(gpt);
    EXPECT_EQ(store.models().selectedModelId(), "gpt-6-sol");

    // Send a text with a file and watch the reply come in piece by piece.
    QImage picture(20, 20, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels until it is filled.
    picture.fill(Qt::darkCyan);
    const QString path = files.filePath("chart.png");
    picture.save(path);
    ChatViewModel& viewModel = dashboard->chatViewModel();
    EXPECT_EQ(viewModel.apiBaseURL(), server.baseUrl());
    // Held after three pieces until the test has seen the reply part way, however slowly the test runs.
    hooks.call("POST", "/__test/chat-stream", {{"delayMs", 40}, {"holdAfter", 3}});
    // Six pieces with a hold after three leave the reply at "Your chart shows " until the release
    // below. The script has to be in place before the send button is clicked.
    hooks.call("POST", "/__test/chat-reply",
               {{"tokens", {"Your ", "chart ", "shows ", "**growth**", " over ", "time."}}});
    chatView->composer()->editor()->setText("What does this chart show?");
    // Through the attach button and Qt's own file dialog, as a desktop without a file chooser of its own has.
    QTest::mouseClick(chatView->composer()->attachButton(), Qt::LeftButton);
    auto* chooser = chatView->window()->findChild<QFileDialog*>("chatFileChooser");
    ASSERT_TRUE(chooser && waitUntil([&] { return chooser->isVisible(); }, kWait)) << "the file dialog opens";
    chooser->selectFile(path);
    // QFileDialog makes accept protected, but it is public in QDialog. The call is virtual, so the
    // file dialog's own version still runs with the selected file.
    static_cast<QDialog*>(chooser)->accept(); // its Open button
    // Sending before the file is attached could let the message go out without it.
    ASSERT_TRUE(waitUntil([&] { return viewModel.selectedFiles().size() == 1; }, kWait))
        << "the file is attached";
    QTest::mouseClick(chatView->composer()->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil(
        [&] {
            // Just after the click the last row may still be the question or an empty reply, so
            // the row is looked up again on each try.
            return !chatView->rows().last()->message().isUser &&
                   chatView->rows().last()->message().isStreaming &&
                   !chatView->rows().last()->message().text.isEmpty();
        },
        kWait))
        << "the reply streams in";
    EXPECT_NE(chatView->rows().last()->message().text, "Your chart shows **growth** over time.");
    hooks.call("POST", "/__test/chat-stream/release", nlohmann::json::object());
    ASSERT_TRUE(waitUntil([&] { return !viewModel.isSending(); }, kWait)) << "the reply finishes";
    EXPECT_EQ(chatView->rows().last()->message().text, "Your chart shows **growth** over time.");
    // The message went out with its model and its file, and the file shows on the user's row.
    nlohmann::json message;
    // With no break, the loop keeps the last matching request. If none matches, message stays null
    // and the is_object check fails.
    for (const auto& request : hooks.requests("POST"))
        if (request.value("path", "").ends_with("/messages"))
            message = request;
    ASSERT_TRUE(message.is_object());
    bool sentModel = false;
    bool sentFile = false;
    for (const auto& part : message["form"]) {
        sentModel |= part.value("name", "") == "model" && part.value("value", "") == "gpt-6-sol";
        // Comparing with the size on disk shows that the whole file arrived, not just its name.
        sentFile |= part.value("name", "") == "files" && part.value("filename", "") == "chart.png" &&
                    part.value("size", 0) == QFileInfo(path).size();
    }
    EXPECT_TRUE(sentModel);
    EXPECT_TRUE(sentFile);
    const Message& question = chatView->rows().first()->message();
    ASSERT_TRUE(question.isUser);
    ASSERT_TRUE(question.attachments);
    ASSERT_EQ(question.attachments->size(), 1);
    EXPECT_EQ(question.attachments->first().fileName, "chart.png");

    // Regenerate.
    hooks.call("POST", "/__test/chat-reply", {{"tokens", {"A ", "fresh ", "answer."}}});
    find<QToolButton>(chatView->rows().last(), "regenerateButton")->click();
    ASSERT_TRUE(waitUntil(
        [&] {
            // Sending may not have begun right after the click, so the new text is awaited as
            // well.
            return !viewModel.isSending() && chatView->rows().last()->message().text == "A fresh answer.";
        },
        kWait))
        << "regenerating replaces the reply";

    // Share, and open the shared conversation from its link.
    chatView->toolbar()->shareButton()->click();
    ASSERT_TRUE(
        waitUntil([&] { return chatView->shareSheet() && chatView->shareSheet()->isVisible(); }, kWait))
        << "the share button opens the share sheet";
    // The token is either a query item or the last part of the path: "/share/abc" gives "abc".
    const QUrl link(chatView->shareSheet()->shareLink());
    QString token = QUrlQuery(link).queryItemValue(QStringLiteral("token"));
    if (token.isEmpty())
        token = link.path().section('/', -1);
    ASSERT_FALSE(token.isEmpty());
    chatView->shareSheet()->reject();
    ASSERT_TRUE(appServices().deepLinks.handle(QUrl("quorlai://share/" + token)));
    SharedConversationView* viewer = nullptr;
    // The assignment is meant: each try looks the viewer up again, and isLoading is asked only
    // once one exists.
    ASSERT_TRUE(waitUntil(
        [&] { return (viewer = app.window().findChild<SharedConversationView*>()) && !viewer->isLoading(); },
        kWait))
        << "the share link opens the shared conversation";
    // Two messages, the question and the new answer, show that regenerating replaced the first
    // reply instead of adding to it.
    ASSERT_EQ(viewer->messages().size(), 2);
    EXPECT_EQ(viewer->messages().last().text, "A fresh answer.");
    find<QAbstractButton>(viewer, "sharedClose")->click();
    // Once this holds the viewer has left the window, and the pointer to it must not be used
    // again.
    ASSERT_TRUE(waitUntil([&] { return !app.window().findChild<SharedConversationView*>(); }, kWait))
        << "closing the shared conversation removes it";

    // Stop sharing.
    chatView->toolbar()->shareButton()->click();
    ASSERT_TRUE(
        waitUntil([&] { return chatView->shareSheet() && chatView->shareSheet()->isVisible(); }, kWait))
        << "the share button opens the share sheet again";
    // Fetched after the second opening, since the sheet need not be the same object as the first
    // one.
    ShareLinkSheet* sheet = chatView->shareSheet();
    find<FormButton>(sheet, "stopSharingButton")->click();
    ASSERT_TRUE(waitFor([&] { return sheet->stopAlert() && sheet->stopAlert()->isVisible(); }, kWait))
        << "the sheet asks first";
    // The stop button only raises the question; sharing ends with this confirmation.
    sheet->stopAlert()->findChild<QAbstractButton*>("stopSharingConfirm")->click();
    ASSERT_TRUE(waitUntil([&] { return sheet->shareLink().isEmpty(); }, kWait))
        << "stopping sharing clears the link";
    EXPECT_EQ(viewModel.shareStatusMessage(), "Link disabled");
    sheet->reject();

    // Delete.
    const QString id = *store.chats().selectedConversationId();
    // The id was copied beforehand because deleting clears the selection, and the list is searched
    // for it afterwards.
    chatView->toolbar()->clearButton()->click();
    ASSERT_TRUE(
        waitUntil([&] { return chatView->deleteAlert() && chatView->deleteAlert()->isVisible(); }, kWait))
        << "the clear button asks to delete";
    chatView->deleteAlert()->findChild<QAbstractButton*>("deleteConfirm")->click();
    ASSERT_TRUE(
        waitUntil([&] { return !store.chats().selectedConversationId() && !viewModel.isDeleting(); }, kWait))
        << "deleting leaves no conversation selected";
    EXPECT_TRUE(std::none_of(store.chats().conversations().begin(), store.chats().conversations().end(),
                             [&](const Conversation& c) { return c.id == id; }));
    // With no conversation selected the chat falls back to its welcome row.
    EXPECT_EQ(chatView->rows().last()->message().id, "welcome");
    // Called by hand because the test ends without the application quitting, and while the app and
    // its store still exist.
    app.delegate().applicationWillTerminate();
}

} // namespace
} // namespace quorlai::test
