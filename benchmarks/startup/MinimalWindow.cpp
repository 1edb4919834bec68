// The reference the app's start is measured against: a main window with one label, started and
// marked at its first frame exactly as the app is. With --chat it is a plain chat window instead: a few
// messages above an input field, the peer of the app's open chat when both sit idle. The field is left
// unfocused, as the app's is when a chat opens from a link: a focused field's blinking caret would wake both.
#include "ui/shell/FirstFrameReport.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTextBrowser>
#include <QVBoxLayout>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QMainWindow window;
    if (QApplication::arguments().contains(QStringLiteral("--chat"))) {
        auto* chat = new QWidget;
        auto* layout = new QVBoxLayout(chat);
        auto* messages = new QTextBrowser;
        for (int i = 1; i <= 3; ++i)
            messages->append(QStringLiteral("<p><b>You</b><br>Question %1</p><p><b>Assistant</b><br>Answer %1, "
                                            "a few lines of text with <code>code</code> in it.</p>")
                                 .arg(i));
        auto* input = new QPlainTextEdit;
        input->setPlaceholderText(QStringLiteral("Message"));
        input->setMaximumHeight(80);
        layout->addWidget(messages, 1);
        layout->addWidget(input);
        window.setCentralWidget(chat);
        chat->setFocusPolicy(Qt::StrongFocus);
        chat->setFocus();
    } else {
        window.setCentralWidget(new QLabel(QStringLiteral("Sign in to QuorlAI")));
    }
    window.resize(900, 600);
    quorlai::reportFirstFrame(window);
    window.show();
    return application.exec();
}
