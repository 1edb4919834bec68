/*
 * Checks a login password against a PAM service. availableMethod reads the service's configuration
 * files as text to decide what the lock can offer, without starting PAM. authenticate gets the
 * password from the prompt and hands it to check on a background thread, where PAM calls converse
 * back for the answer; check then turns the final status into a result for the caller. A
 * Conversation on the stack of check carries the password in and a module's error text out, so it
 * has to live until the PAM handle is ended.
 */
#include "platform/PamDeviceOwnerAuthenticator.h"

#include "base/Background.h"
#include "base/LoadedLibrary.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <security/pam_appl.h>
#include <string.h>
#include <unistd.h>
#include <vector>

#ifndef QUORLAI_PAM_SERVICE
#define QUORLAI_PAM_SERVICE "login"
#endif

namespace quorlai {

namespace {

// Limit for one service file: 64 * 1024 = 65536 bytes; text past that is not looked at.
constexpr qint64 maxServiceFileBytes = 64 * 1024;

// State that check and converse share through PAM's opaque data pointer. The password is borrowed.
// answered stays set between calls, so a second hidden prompt is refused even when PAM sends it in
// a later call.
struct Conversation {
    const SecretBytes* password = nullptr;
    bool answered = false;
    QString errorMessage;
};

// Wipes and releases a response array that will not reach PAM. A half-filled array is fine: calloc
// left the unused entries null, and those are skipped.
void freeResponses(pam_response* responses, int count) {
    if (!responses)
        return;
    for (int i = 0; i < count; ++i) {
        if (char* text = responses[i].resp) {
            explicit_bzero(text, std::strlen(text));
            std::free(text);
        }
    }
    std::free(responses);
}

// Answers the one hidden prompt (the password) from our buffer. A second hidden prompt (a new
// password for an expired one) or a visible one is not ours to answer, and ends the conversation.
int converse(int count, const pam_message** messages, pam_response** out, void* data) {
    auto* conversation = static_cast<Conversation*>(data);
    if (count <= 0 || !out)
        return PAM_CONV_ERR;
    // PAM releases the array and its texts with free once converse succeeds, so both must come
    // from the malloc family.
    auto* responses =
        static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (!responses)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const pam_message* message = messages[i];
        switch (message->msg_style) {
        case PAM_PROMPT_ECHO_OFF: {
            if (conversation->answered || !conversation->password) {
                freeResponses(responses, count);
                return PAM_CONV_ERR;
            }
            const SecretBytes& password = *conversation->password;
            char* copy = static_cast<char*>(std::malloc(password.size() + 1));
            if (!copy) {
                freeResponses(responses, count);
                return PAM_BUF_ERR;
            }
            // The extra byte is the terminator that SecretBytes::takeText stores past the size: a
            // password of 8 bytes copies 9.
            std::memcpy(copy, password.data(), password.size() + 1);
            responses[i].resp = copy;
            conversation->answered = true;
            break;
        }
        case PAM_ERROR_MSG:
            // Kept for check to show; a later error message replaces it.
            if (message->msg)
                conversation->errorMessage = QString::fromUtf8(message->msg).trimmed();
            break;
        // Needs no answer; the entry keeps its null text from calloc.
        case PAM_TEXT_INFO:
            break;
        default:
            freeResponses(responses, count);
            return PAM_CONV_ERR;
        }
    }
    *out = responses;
    return PAM_SUCCESS;
}

// libpam is loaded when a password is first checked, not at every start. Its functions are looked up in the
// whole process, as for a linked library, so that a preloaded stand-in (pam_wrapper in tests) serves them.
struct PamFunctions {
    decltype(&::pam_start) start = nullptr;
    decltype(&::pam_authenticate) authenticate = nullptr;
    decltype(&::pam_acct_mgmt) accountManagement = nullptr;
    decltype(&::pam_strerror) errorText = nullptr;
    decltype(&::pam_end) end = nullptr;
    bool isComplete = false;
};

// Looks the functions up on the first call and keeps the outcome for the life of the process, a
// failed one too. Initialising a local static is thread-safe, which matters because authenticate
// runs its checks in the background.
const PamFunctions& pam() {
    static const PamFunctions loaded = [] {
        PamFunctions functions;
        LoadedLibrary library(QStringLiteral("pam"), 0, "DeviceOwnerAuthenticator:", LoadedLibrary::Lookup::process);
        library.resolve(functions.start, "pam_start");
        library.resolve(functions.authenticate, "pam_authenticate");
        library.resolve(functions.accountManagement, "pam_acct_mgmt");
        library.resolve(functions.errorText, "pam_strerror");
        library.resolve(functions.end, "pam_end");
        functions.isComplete = library.resolvedAll();
        return functions;
    }();
    return loaded;
}

bool fileExists(const QString& path) {
    return QFile::exists(path);
}

// A file that cannot be opened reads as empty; for the service's own file, availableMethod then
// reports unavailable.
QString readSmallFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(maxServiceFileBytes));
}

} // namespace

QString PamDeviceOwnerAuthenticator::defaultServiceName() {
    return QStringLiteral(QUORLAI_PAM_SERVICE);
}

QStringList PamDeviceOwnerAuthenticator::defaultConfigFolders() {
    return {QStringLiteral("/etc/pam.d"), QStringLiteral("/usr/lib/pam.d")};
}

PamDeviceOwnerAuthenticator::PamDeviceOwnerAuthenticator(QString serviceName, DevicePasswordPrompt& prompt,
                                                         QStringList configFolders)
    : m_serviceName(std::move(serviceName)), m_prompt(prompt), m_configFolders(std::move(configFolders)) {}

QString PamDeviceOwnerAuthenticator::currentUserName() {
    // sysconf returns -1 when the system suggests no size; the buffer then gets 16384 bytes.
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user id without an entry returns 0 and leaves found null, so both are tested. pw_name
    // points into buffer, hence the copy into a QString before returning.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_name)
        return {};
    return QString::fromLocal8Bit(found->pw_name);
}

// Every folder is tried for the service before "other" gets its turn: with the default folders, a
// login file in /usr/lib/pam.d wins over an other file in /etc/pam.d.
QString PamDeviceOwnerAuthenticator::stackText() const {
    // PAM falls back to "other" when the service has no file.
    for (const QString& name : {m_serviceName, QStringLiteral("other")}) {
        for (const QString& folder : m_configFolders) {
            const QString path = QDir(folder).filePath(name);
            if (!fileExists(path))
                continue;
            QString text = readSmallFile(path);
            // Captures the file name from both include forms: "@include common-auth" gives
            // common-auth, "auth substack system-auth" gives system-auth. The multiline option
            // lets ^ match at every line.
            static const QRegularExpression include(
                QStringLiteral(R"(^\s*(?:@include|\S+\s+(?:include|substack))\s+(\S+))"),
                QRegularExpression::MultilineOption);
            QString included;
            for (auto it = include.globalMatch(text); it.hasNext();) {
                const QString other = it.next().captured(1);
                // Only plain names are looked up in the configuration folders; paths are skipped.
                if (other.contains(u'/'))
                    continue;
                for (const QString& otherFolder : m_configFolders) {
                    const QString otherPath = QDir(otherFolder).filePath(other);
                    if (fileExists(otherPath)) {
                        // The line break keeps this file's first line from joining the text before
                        // it, where a pattern anchored with ^ would miss it.
                        included += u'\n' + readSmallFile(otherPath);
                        break;
                    }
                }
            }
            return text + included;
        }
    }
    return {};
}

DeviceOwnerMethod PamDeviceOwnerAuthenticator::availableMethod() {
    const QString stack = stackText();
    if (!m_prompt.canAsk() || stack.isEmpty() || currentUserName().isEmpty())
        return {DeviceOwnerMethod::Kind::unavailable, {}};
    // The line has to begin with auth and name the module further on: "auth sufficient
    // pam_fprintd.so" matches, while an account line or one starting with "#auth" does not.
    static const QRegularExpression fingerprint(QStringLiteral(R"(^\s*auth\b.*\bpam_fprintd\.so)"),
                                                QRegularExpression::MultilineOption);
    if (fingerprint.match(stack).hasMatch())
        return {DeviceOwnerMethod::Kind::label,
                QStringLiteral("your fingerprint or computer login password")};
    // Named outright: the account's own password is the one people try first.
    return {DeviceOwnerMethod::Kind::label, QStringLiteral("your computer login password")};
}

DeviceOwnerAuthResult PamDeviceOwnerAuthenticator::check(const QString& serviceName, const QString& user,
                                                         const SecretBytes& password) {
    Conversation conversation;
    conversation.password = &password;
    const pam_conv callbacks{&converse, &conversation};
    pam_handle_t* handle = nullptr;
    const QByteArray service = serviceName.toUtf8();
    const QByteArray login = user.toLocal8Bit();
    const PamFunctions& functions = pam();
    // With any function unresolved, start is not called, since its pointer may be null; the system
    // error takes the failure path below.
    int status = functions.isComplete ? functions.start(service.constData(), login.constData(), &callbacks, &handle)
                                        : PAM_SYSTEM_ERR;
    if (status != PAM_SUCCESS) {
        qWarning("DeviceOwnerAuthenticator: PAM could not start the %s service (%d)", service.constData(),
                 status);
        return {DeviceOwnerAuthResult::Status::failed,
                QStringLiteral("Your password cannot be checked on this computer.")};
    }
    status = functions.authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
    // A correct password is not enough, as the account itself may be expired or barred. This
    // status replaces the first, so the switch judges both steps.
    if (status == PAM_SUCCESS)
        status = functions.accountManagement(handle, PAM_DISALLOW_NULL_AUTHTOK);
    // Fetched while the handle is still valid, and copied into a QString that outlasts it.
    const QString pamText = QString::fromUtf8(functions.errorText(handle, status));
    functions.end(handle, status);

    switch (status) {
    case PAM_SUCCESS:
        return {DeviceOwnerAuthResult::Status::success, std::nullopt};
    case PAM_AUTH_ERR:
    case PAM_USER_UNKNOWN:
    case PAM_CRED_INSUFFICIENT:
        return {DeviceOwnerAuthResult::Status::failed,
                QStringLiteral("That password is not correct. Try again.")};
    case PAM_MAXTRIES:
        return {DeviceOwnerAuthResult::Status::failed, QStringLiteral("Too many attempts. Try again later.")};
    // Other refusals, such as PAM_ACCT_EXPIRED, land here. Text that a module sent through
    // converse is preferred to PAM's general wording.
    default:
        qWarning("DeviceOwnerAuthenticator: PAM refused (%d)", status);
        if (!conversation.errorMessage.isEmpty())
            return {DeviceOwnerAuthResult::Status::failed, conversation.errorMessage};
        return {DeviceOwnerAuthResult::Status::failed, pamText};
    }
}

QCoro::Task<DeviceOwnerAuthResult> PamDeviceOwnerAuthenticator::authenticate(QString reason) {
    // Copied before the first suspension: this object may be gone when the prompt returns.
    DevicePasswordPrompt* prompt = &m_prompt;
    const QString user = currentUserName();
    const QString service = m_serviceName;
    if (!prompt->canAsk() || user.isEmpty())
        co_return DeviceOwnerAuthResult{DeviceOwnerAuthResult::Status::failed,
                                        QStringLiteral("Your password cannot be checked on this computer.")};
    std::optional<SecretBytes> password = co_await prompt->askPassword(std::move(reason));
    // No value is a cancel, kept apart from an empty password, which fails below without a message
    // and without asking PAM.
    if (!password)
        co_return DeviceOwnerAuthResult{DeviceOwnerAuthResult::Status::cancelled, std::nullopt};
    if (password->isEmpty())
        co_return DeviceOwnerAuthResult{DeviceOwnerAuthResult::Status::failed, std::nullopt};
    // The buffer is shared with the worker and wiped when the last holder lets go.
    auto secret = std::make_shared<SecretBytes>(std::move(*password));
    // Captures copies and not this: check is static, so the work can finish after the
    // authenticator is gone.
    auto work = [secret, service, user] { return check(service, user, *secret); };
    const DeviceOwnerAuthResult result = co_await runInBackground(std::move(work));
    co_return result;
}

} // namespace quorlai
