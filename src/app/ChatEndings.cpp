/*
 * Remembers, per account, which replies failed or were stopped, in a list in memory backed by one
 * JSON file. setAccount chooses the file and loads it; until it has been given an account, record
 * does nothing. Each change rewrites the whole file from a snapshot on a single writer thread, so
 * callers do not wait for the disk. A failed write is logged and handed back to the application's
 * thread.
 */
#include "app/ChatEndings.h"

#include "platform/AppDataFolder.h"
#include "base/FileWrite.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <nlohmann/json.hpp>

namespace quorlai {
namespace {

// One thread, so that the files are written in the order they were asked for.
QThreadPool& writer() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

// JSON strings must be UTF-8: the library throws on anything else when it dumps them.
std::string utf8(const QString& text) {
    return text.toStdString();
}

// A missing field and one of another type both give an empty string, so a damaged entry cannot
// make the conversion throw.
QString stringField(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? QString::fromStdString(found->get<std::string>())
                                                       : QString();
}

} // namespace

ChatEndings::ChatEndings(QString folder) : m_folder(std::move(folder)) {}

// The line break keeps the two parts apart: without it "ab" with "c" and "a" with "bc" would hash
// alike. The first 24 hex digits are 96 bits of the digest, and hex is valid in a file name.
QString ChatEndings::accountKey(const QString& serviceURL, const QString& userId) {
    const QByteArray digest = QCryptographicHash::hash((serviceURL + QLatin1Char('\n') + userId).toUtf8(),
                                                       QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(24));
}

void ChatEndings::setAccount(const std::optional<QString>& accountKey) {
    const QString folder =
        (m_folder.isEmpty() ? appDataDirectory() : m_folder) + QStringLiteral("/chat-endings");
    const QString file =
        accountKey ? folder + QLatin1Char('/') + *accountKey + QStringLiteral(".json") : QString();
    // Choosing the same account again keeps the list in memory and skips the read.
    if (file == m_file)
        return;
    m_file = file;
    // Cleared before the file is opened, so a missing or malformed file leaves an empty list and
    // not the previous account's entries.
    m_endings.clear();
    if (m_file.isEmpty())
        return;
    // A few hundred short entries at most: read where it is asked for.
    QFile in(m_file);
    if (!in.open(QIODevice::ReadOnly))
        return;
    // With exceptions turned off, malformed text gives a discarded value, which fails the object
    // test below.
    const nlohmann::json json = nlohmann::json::parse(in.readAll().toStdString(), nullptr, false);
    if (!json.is_object() || !json.contains("endings") || !json["endings"].is_array())
        return;
    for (const nlohmann::json& entry : json["endings"]) {
        if (!entry.is_object())
            continue;
        Ending ending;
        const QString kind = stringField(entry, "kind");
        if (kind != QLatin1String("failed") && kind != QLatin1String("stopped"))
            continue;
        ending.kind = kind == QLatin1String("failed") ? Ending::Kind::failed : Ending::Kind::stopped;
        ending.conversationId = stringField(entry, "conversationId");
        ending.messageId = stringField(entry, "messageId");
        ending.createdAt = stringField(entry, "createdAt");
        if (const QString reply = stringField(entry, "replyId"); !reply.isEmpty())
            ending.replyId = reply;
        // A negative length is raised to 0, so -5 loads as 0; a missing or non-integer one keeps
        // the default.
        if (entry.contains("shownLength") && entry["shownLength"].is_number_integer())
            ending.shownLength = std::max<qsizetype>(0, entry["shownLength"].get<qsizetype>());
        // Both ids are needed: record finds an entry to replace by this pair.
        if (ending.conversationId.isEmpty() || ending.messageId.isEmpty())
            continue;
        m_endings.push_back(std::move(ending));
    }
}

void ChatEndings::record(Ending ending) {
    if (m_file.isEmpty())
        return;
    // An ending for the same message replaces the earlier one and moves to the back. The list thus
    // runs from oldest to newest, and trimming takes from the front: one entry over the maximum
    // drops the one recorded longest ago.
    std::erase_if(m_endings, [&](const Ending& e) {
        return e.conversationId == ending.conversationId && e.messageId == ending.messageId;
    });
    m_endings.push_back(std::move(ending));
    if (m_endings.size() > size_t(maxEndings))
        m_endings.erase(m_endings.begin(), m_endings.end() - maxEndings);
    save();
}

void ChatEndings::forgetConversation(const QString& conversationId) {
    // Saves only when something was removed. Without an account the list is empty, so no write
    // with an empty path is started.
    if (std::erase_if(m_endings, [&](const Ending& e) { return e.conversationId == conversationId; }) > 0)
        save();
}

std::vector<ChatEndings::Ending> ChatEndings::endings(const QString& conversationId) const {
    std::vector<Ending> found;
    std::copy_if(m_endings.begin(), m_endings.end(), std::back_inserter(found),
                 [&](const Ending& e) { return e.conversationId == conversationId; });
    return found;
}

void ChatEndings::save() {
    nlohmann::json list = nlohmann::json::array();
    for (const Ending& e : m_endings) {
        nlohmann::json entry{{"kind", e.kind == Ending::Kind::failed ? "failed" : "stopped"},
                             {"conversationId", utf8(e.conversationId)},
                             {"messageId", utf8(e.messageId)},
                             {"createdAt", utf8(e.createdAt)}};
        // Only a stopped reply stores how much was shown and which reply it was; a failed one
        // loads with the defaults for both.
        if (e.kind == Ending::Kind::stopped) {
            entry["shownLength"] = e.shownLength;
            if (e.replyId)
                entry["replyId"] = utf8(*e.replyId);
        }
        list.push_back(std::move(entry));
    }
    // The job gets its own copies of the path, bytes and handler, so a later change of account
    // cannot send this list to another file.
    const QByteArray bytes =
        QByteArray::fromStdString(nlohmann::json{{"version", 1}, {"endings", list}}.dump());
    (void)QtConcurrent::run(
        &writer(), [path = m_file, bytes, context = m_failureContext, handler = m_onWriteFailure] {
            const FileWriteResult result = writeFileAtomically(path, bytes);
            if (result.ok())
                return;
            qWarning().noquote() << "ChatEndings: could not write" << path << result.detail;
            // Posted to the application object so that the handler runs on its thread and not on
            // the writer's. The context is tested there, just before the call.
            if (handler)
                QMetaObject::invokeMethod(QCoreApplication::instance(),
                                          [context, handler, reason = result.reason()] {
                                              if (context)
                                                  handler(reason);
                                          });
        });
}

// Applies to saves started from now on; those already queued keep the handler they copied.
void ChatEndings::setWriteFailureHandler(QObject* context,
                                         std::function<void(const QString& reason)> handler) {
    m_failureContext = context;
    m_onWriteFailure = std::move(handler);
}

} // namespace quorlai
