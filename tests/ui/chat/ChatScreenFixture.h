#pragma once

#include "app/ChatViewModel.h"
#include "app/ModelSelection.h"
#include "app/StoreFixture.h"
#include "platform/UrlOpener.h"
#include "start/ThemeManager.h"
#include "support/Wait.h"
#include "ui/chat/ChatToolbar.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/ComposerView.h"
#include "ui/chat/MessageListView.h"
#include "ui/chat/MessageRowView.h"
#include "ui/chat/StreamingMarkdownView.h"
#include "ui/kit/ComposerTextView.h"

#include <QAbstractButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrlQuery>
#include <memory>

namespace quorlai::test {

inline constexpr auto kChatWebBase = "https://quorlai.example";
inline constexpr int kChatWait = 10000;

// A signed-in store with its models against the stand-in service, and the chat screen on screen over
// a view model of its own.
class ChatScreenTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        UrlOpener::setHandlerForTesting([this](const QUrl& url) {
            opened << url;
            return true;
        });
    }
    void TearDown() override {
        view.reset();
        viewModel.reset();
        UrlOpener::setHandlerForTesting({});
        StoreTest::TearDown();
    }

    ChatView& showChat(QSize size = {900, 700}, bool dark = false) {
        AppState& s = signedInState();
        run(s.models().loadModels(1));
        theme = std::make_unique<ThemeManager>([dark] { return dark; });
        theme->setTheme(AppTheme::system);
        viewModel = std::make_unique<ChatViewModel>(*client, kChatWebBase);
        view = std::make_unique<ChatView>(*viewModel, s, *theme, appServices().attachmentImages);
        view->resize(size);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
        EXPECT_TRUE(waitFor([&] { return !view->rows().isEmpty(); }));
        return *view;
    }

    // The next reply of the stand-in: its tokens, finish reason or error.
    void script(nlohmann::json reply) { hooks.call("POST", "/__test/chat-reply", reply); }
    void slowStream(int delayMs) { hooks.call("POST", "/__test/chat-stream", {{"delayMs", delayMs}}); }

    void type(const QString& text) { view->composer()->editor()->setText(text); }
    void send(const QString& text) {
        type(text);
        QTest::mouseClick(view->composer()->sendButton(), Qt::LeftButton);
    }
    // The reply has ended and the list, which scrolls there on its own, has built its last row.
    bool replyDone() {
        return waitFor([&] { return !viewModel->isSending() && shownToTheEnd(); }, kChatWait);
    }
    bool shownToTheEnd() const {
        return viewModel->messages().isEmpty() ||
               (lastRow() && lastRow()->message().id == viewModel->messages().last().id);
    }
    // The token of a share link ("…/share?token=T" or "…/share/T").
    static QString tokenOf(const QString& link) {
        const QUrl url(link);
        const QString query = QUrlQuery(url).queryItemValue(QStringLiteral("token"));
        return query.isEmpty() ? url.path().section('/', -1) : query;
    }
    MessageRowView* lastRow() const { return view->rows().isEmpty() ? nullptr : view->rows().last(); }
    QStringList shownTexts() const {
        QStringList texts;
        for (MessageRowView* row : view->rows())
            texts << row->message().text;
        return texts;
    }
    // In a new conversation: a reply that completes, a send that fails (its words go back to the
    // composer, which the user then clears) and a reply stopped part way, whose text is `stopped`.
    void endSendsThreeWays(QString& stopped) {
        script({{"tokens", {"Hi there."}}});
        send("First");
        ASSERT_TRUE(replyDone());
        script({{"error", {{"code", "MODEL_ERROR"}, {"message", "The model could not answer."}}}});
        send("Will fail");
        ASSERT_TRUE(replyDone());
        ASSERT_EQ(view->composer()->editor()->text(), "Will fail");
        type("");
        ASSERT_NO_FATAL_FAILURE(stopPartWay("Go on"));
        slowStream(0);
        stopped = lastRow()->message().text;
    }
    // Sends `text` and stops its slow reply with the stop button once part of it has come.
    void stopPartWay(const QString& text) {
        slowStream(150);
        script({{"tokens", std::vector<std::string>(40, "word ")}});
        send(text);
        ASSERT_TRUE(waitUntil(
            [&] { return !lastRow()->message().isUser && !lastRow()->message().text.isEmpty(); }, kChatWait))
            << "part of the reply arrives";
        QTest::mouseClick(view->composer()->findChild<QAbstractButton*>("stopButton"), Qt::LeftButton);
        ASSERT_TRUE(replyDone());
    }
    template <typename T = QWidget> static T* find(QWidget* root, const char* name) {
        return root->findChild<T*>(QString::fromLatin1(name));
    }
    static bool shown(QWidget* root, const char* name) {
        QWidget* w = find(root, name);
        return w && w->isVisibleTo(root);
    }

    // A small picture file on disk.
    QString writePng(const QString& name, QColor color = Qt::red) {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(color);
        const QString path = files.filePath(name);
        image.save(path, "PNG");
        return path;
    }
    QString writeFile(const QString& name, const QByteArray& bytes) {
        QFile file(files.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return file.fileName();
    }

    std::unique_ptr<ThemeManager> theme;
    std::unique_ptr<ChatViewModel> viewModel;
    std::unique_ptr<ChatView> view;
    QList<QUrl> opened;
    QTemporaryDir files;
};

} // namespace quorlai::test
