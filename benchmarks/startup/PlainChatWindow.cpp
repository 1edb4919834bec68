// The reference the app's memory with many open conversations is measured against: a plain chat window,
// the conversation list beside a QTextBrowser that shows the chosen conversation's Markdown. It restores
// the signed-in session and fetches over the same client as the app, and takes the same links the app's
// instance socket takes (a 4-byte big-endian length, then one address a line), on the socket named by
// QUORLAI_BENCH_SOCKET.
#include "api/APIClient.h"
#include "api/AppConfig.h"
#include "api/CookieStore.h"
#include "api/SessionCookies.h"
#include "base/Launch.h"
#include "chat/ChatService.h"
#include "ui/shell/FirstFrameReport.h"

#include <QApplication>
#include <QListWidget>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMainWindow>
#include <QSplitter>
#include <QTextBrowser>
#include <QUrl>
#include <QtEndian>
#include <exception>
#include <memory>

namespace {

using namespace quorlai;

class PlainChatWindow : public QMainWindow {
public:
    PlainChatWindow() {
        auto* splitter = new QSplitter;
        splitter->addWidget(m_list);
        splitter->addWidget(m_browser);
        splitter->setSizes({240, 660});
        setCentralWidget(splitter);
        resize(900, 600);
    }

    QCoro::Task<> start() {
        co_await SessionCookies::restore(m_cookies);
        try {
            for (const Conversation& conversation : co_await m_chat.listConversations(ConversationKind::chat))
                m_list->addItem(conversation.displayTitle());
        } catch (const std::exception& error) {
            qWarning("plain chat: %s", error.what());
        }
    }

    QCoro::Task<> open(QString id) {
        try {
            const ChatService::ConversationContent content = co_await m_chat.fetchConversation(id);
            QString markdown;
            for (const ChatMessage& message : content.messages)
                markdown += QStringLiteral("**%1**\n\n%2\n\n").arg(message.role, message.content);
            m_browser->setMarkdown(markdown);
        } catch (const std::exception& error) {
            qWarning("plain chat: %s", error.what());
        }
    }

    void serve(const QString& path) {
        QLocalServer::removeServer(path);
        m_server.listen(path);
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
            }
        });
    }

private:
    void read(QLocalSocket* socket) {
        QByteArray& buffer = m_pending[socket];
        buffer += socket->readAll();
        if (buffer.size() < 4 || buffer.size() < 4 + qsizetype(qFromBigEndian<quint32>(buffer.constData())))
            return;
        const QStringList links = QString::fromUtf8(buffer.mid(4)).split(u'\n', Qt::SkipEmptyParts);
        m_pending.remove(socket);
        socket->disconnectFromServer();
        for (const QString& link : links) {
            const QUrl url(link);
            if (url.scheme() == u"quorlai" && url.host() == u"chat")
                launch(open(url.path().mid(1)));
        }
    }

    // The client the app would make, at the address it is built for.
    CookieStore m_cookies;
    APIClient m_api{AppConfig::apiBaseURL(), m_cookies};
    ChatService m_chat{m_api};
    QListWidget* m_list = new QListWidget;
    QTextBrowser* m_browser = new QTextBrowser;
    QLocalServer m_server;
    QHash<QLocalSocket*, QByteArray> m_pending;
};

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    PlainChatWindow window;
    quorlai::reportFirstFrame(window);
    window.show();
    if (const QString socket = qEnvironmentVariable("QUORLAI_BENCH_SOCKET"); !socket.isEmpty())
        window.serve(socket);
    quorlai::launch(window.start());
    return application.exec();
}
