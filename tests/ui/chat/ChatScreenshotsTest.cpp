#include "ChatScreenFixture.h"
#include "app/ChatList.h"
#include "render/MathRenderer.h"
#include "start/AppFonts.h"
#include "support/Screenshot.h"
#include "support/Wait.h"
#include "ui/chat/ChatSheets.h"
#include "ui/chat/SharedConversationView.h"
#include "ui/kit/FormControls.h"
#include "ui/kit/MarkdownDisplayMathView.h"
#include "ui/kit/MarkdownInlineText.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>

namespace quorlai::test {
namespace {

// An answer with every kind of block the chat draws.
const char* const kShowcase =
    "# Rendering check\n\nA reply can hold **bold**, *italic*, `inline code` and a "
    "[link](https://example.com/docs).\n\n```python\ndef fib(n):\n    a, b = 0, 1\n    for _ in range(n):\n"
    "        a, b = b, a + b\n    return a\n```\n\n| Model | Context | Speed |\n|:------|:-------:|------:|\n"
    "| Small | 32k | fast |\n| Large | 200k | thorough |\n\nEuler's identity $e^{i\\pi} + 1 = 0$ inline, "
    "and:\n\n"
    "$$\n\\int_0^1 x^2\\,dx = \\frac{1}{3}\n$$\n\n> A quote.\n\n1. First step\n2. Second step\n";

std::vector<std::string> pieces(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size(); i += 16)
        out.push_back(text.substr(i, 16));
    return out;
}

class ChatScreenshotsTest : public ChatScreenTest {
protected:
    // Nothing in the widget still changes on its own: formulas typeset, pictures in, scrolling done.
    static bool settled(QWidget& widget) {
        for (const auto* text : widget.findChildren<MarkdownInlineText*>())
            if (text->isVisible() && text->hasPendingFormulas())
                return false;
        for (const auto* math : widget.findChildren<MarkdownDisplayMathView*>())
            if (math->isVisible() && math->state() == MathRenderer::State::pending)
                return false;
        for (const auto* loading : widget.findChildren<QWidget*>(QStringLiteral("attachmentLoading")))
            if (loading->isVisible())
                return false;
        for (const auto* animation : widget.findChildren<QAbstractAnimation*>())
            if (animation->state() == QAbstractAnimation::Running)
                return false;
        return true;
    }

    // Lets layouts, pictures and formulas settle, then saves the picture.
    void shoot(QWidget& widget, const QString& name, const QString& mode) {
        widget.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
        // The first formula loads MathJax, which can take a while on a busy machine.
        ASSERT_TRUE(MathRenderer::waitForEngines(60000));
        // What the last step queued (a scroll to the end, a layout) starts first.
        QApplication::processEvents();
        ASSERT_TRUE(waitUntil([&] { return settled(widget); }, 60000))
            << "formulas, pictures and animations settle";
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        saveScreenshot(widget, "chat-" + name + "-" + mode);
    }
};

// Each screen and sheet of the chat in light and dark, for a person to look at.
TEST_F(ChatScreenshotsTest, ChatEveryScreenAndSheet) {
    AppFonts::registerBundledFonts();
    // The formula engines load in the background from the start; every picture waits for them.
    MathRenderer::warmUp();
    for (const bool dark : {false, true}) {
        const QString mode = dark ? "dark" : "light";
        SCOPED_TRACE(mode.toStdString());
        if (view) {
            view.reset();
            viewModel.reset();
            state.reset();
        }
        showChat({1000, 760}, dark);
        shoot(*view, "welcome", mode);

        // A conversation: a question with a picture and a PDF, the showcase answer, a cut answer, an error.
        view->attachFiles(
            {QUrl::fromLocalFile(writePng("sunset.png", QColor(240, 140, 60))),
             QUrl::fromLocalFile(writeFile("quarterly-report-final-version-2026.pdf", "%PDF-1.4\n"))});
        ASSERT_TRUE(waitUntil([&] { return viewModel->selectedFiles().size() == 2; }, kChatWait))
            << "both files are attached";
        script({{"tokens", pieces(kShowcase)}});
        type("Show me *everything* you can render in Markdown, please.");
        shoot(*view, "composer-attachments", mode);
        QTest::mouseClick(view->composer()->sendButton(), Qt::LeftButton);
        ASSERT_TRUE(replyDone());
        script({{"tokens", {"This answer ", "was cut ", "short because"}}, {"finishReason", "length"}});
        send("And a long one?");
        ASSERT_TRUE(replyDone());
        viewModel->setErrorMessage(
            QStringLiteral("You have run out of credits. Add credits to keep chatting."));
        // The sent picture shows once its bytes are in, from the service when the chat was reloaded.
        ASSERT_TRUE(waitUntil([&] { return find(view.get(), "attachmentImage"); }, kChatWait))
            << "the sent picture shows";
        shoot(*view, "conversation", mode);
        view->messageList()->verticalScrollBar()->setValue(0);
        shoot(*view, "conversation-top", mode);
        viewModel->setErrorMessage(std::nullopt);

        // Waiting for the first token.
        hooks.delayNext("POST",
                        "/api/chat/conversations/" + state->chats().selectedConversationId()->toStdString() +
                            "/messages",
                        1500);
        script({{"tokens", {"Done."}}});
        send("One more thing");
        ASSERT_TRUE(waitUntil([&] { return view->thinkingRow()->isVisible(); }, kChatWait))
            << "the thinking row shows";
        shoot(*view, "thinking", mode);
        ASSERT_TRUE(replyDone());

        // Files dragged over the screen.
        QMimeData drag;
        drag.setUrls({QUrl::fromLocalFile(writePng("drag.png"))});
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &drag, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &enter);
        shoot(*view, "drop", mode);
        QDragLeaveEvent leave;
        QApplication::sendEvent(view.get(), &leave);

        // The share sheet, then after stopping.
        QTest::mouseClick(view->toolbar()->shareButton(), Qt::LeftButton);
        ASSERT_TRUE(
            waitUntil([&] { return view->shareSheet() && view->shareSheet()->isVisible(); }, kChatWait))
            << "the share button opens the share sheet";
        shoot(*view->shareSheet(), "share-sheet", mode);
        view->shareSheet()->requestStop();
        ASSERT_TRUE(waitFor([&] { return view->shareSheet()->stopAlert(); })) << "the sheet asks first";
        view->shareSheet()->stopAlert()->findChild<QAbstractButton*>("stopSharingConfirm")->click();
        ASSERT_TRUE(waitUntil([&] { return view->shareSheet()->shareLink().isEmpty(); }, kChatWait))
            << "stopping sharing clears the link";
        shoot(*view->shareSheet(), "share-sheet-stopped", mode);
        view->shareSheet()->reject();

        // The instructions sheet.
        QTest::mouseClick(view->toolbar()->instructionsButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil(
            [&] { return view->instructionsSheet() && !viewModel->isLoadingInstructions(); }, kChatWait))
            << "the instructions sheet opens loaded";
        view->instructionsSheet()->editor()->setText("Answer briefly. Prefer metric units.");
        shoot(*view->instructionsSheet(), "instructions-sheet", mode);
        view->instructionsSheet()->setState(viewModel->instructionsDraft(), true, false);
        shoot(*view->instructionsSheet(), "instructions-sheet-loading", mode);
        view->instructionsSheet()->reject();

        // The shared conversation viewer: loaded, and a link that no longer works.
        run(viewModel->shareConversation());
        const QString token = tokenOf(viewModel->shareLink());
        viewModel->setShowShareSheet(false);
        {
            SharedConversationView viewer(token, *chat, client->baseURL());
            ASSERT_TRUE(waitUntil([&] { return !viewer.isLoading(); }, kChatWait))
                << "the shared conversation loads";
            shoot(viewer, "shared-viewer", mode);
        }
        {
            SharedConversationView viewer("revoked", *chat, client->baseURL());
            ASSERT_TRUE(waitUntil([&] { return !viewer.isLoading(); }, kChatWait))
                << "the revoked link fails";
            shoot(viewer, "shared-viewer-unavailable", mode);
        }

        // A conversation that fails to load, then one the service does not have.
        const QString shown = *state->chats().selectedConversationId();
        hooks.respondNext("GET", "/api/chat/conversations/" + shown.toStdString(), 500,
                          R"({"message":"The service is down."})");
        state->chats().setSelectedConversationId(std::nullopt);
        state->chats().setSelectedConversationId(shown);
        ASSERT_TRUE(waitUntil([&] { return view->loadErrorView()->isVisible(); }, kChatWait))
            << "the load failure shows";
        shoot(*view, "load-error", mode);
        state->chats().setSelectedConversationId(QStringLiteral("424242"));
        ASSERT_TRUE(
            waitUntil([&] { return viewModel->loadError() && viewModel->loadError()->missing; }, kChatWait))
            << "the missing chat shows";
        shoot(*view, "unavailable", mode);
    }
}

} // namespace
} // namespace quorlai::test
