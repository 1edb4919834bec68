#include "agent/tools/CommandSandbox.h"

#include "agent/process/CappedBuffer.h"
#include "agent/process/ChildProcess.h"
#include "api/LenientDecoding.h"
#include "base/Text.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>

namespace quorlai {

namespace {

const char* const sandboxCommandsKey = "code.sandboxCommands";
const char* const sandboxAllowNetworkKey = "code.sandboxAllowNetwork";

// Caches in the home folder that package managers write to while building.
const char* const cacheFolders[] = {".npm", ".cache", ".cargo", ".gradle", ".pnpm-store", ".yarn", ".bun"};

QString resolvedPath(const QString& normalized) {
    char buffer[PATH_MAX];
    if (::realpath(normalized.toLocal8Bit().constData(), buffer))
        return QString::fromLocal8Bit(buffer);
    return normalized;
}

void appendOnce(QStringList& list, const QString& path) {
    if (!list.contains(path))
        list.append(path);
}

QString missingMessage() {
    return QStringLiteral(
        "The command sandbox is on, but bubblewrap (bwrap) is not installed, so nothing was "
        "run. Install the bubblewrap package or turn the command sandbox off.");
}

QString unusableMessage(const QString& reason) {
    QString message =
        QStringLiteral("The command sandbox is on, but bubblewrap cannot set up a sandbox on this "
                       "system (user namespaces may be unavailable), so nothing was run.");
    if (!reason.isEmpty())
        message += QStringLiteral(" bubblewrap said: ") + reason;
    return message;
}

// What the last check of each bubblewrap and network setting found: empty when it works.
struct AvailabilityCache {
    std::mutex mutex;
    std::map<std::pair<QString, bool>, QString> failures;
};

AvailabilityCache& availabilityCache() {
    static AvailabilityCache cache;
    return cache;
}

// Runs a trivial program under the same kind of sandbox; the failure text, or empty when it ran.
QCoro::Task<QString> probe(QString bubblewrap, bool allowNetwork) {
    QStringList arguments{QStringLiteral("--ro-bind"), QStringLiteral("/"), QStringLiteral("/"),
                          QStringLiteral("--dev"), QStringLiteral("/dev")};
    if (!allowNetwork)
        arguments << QStringLiteral("--unshare-net");
    arguments << QStringLiteral("--") << QStringLiteral("/bin/sh") << QStringLiteral("-c")
              << QStringLiteral(":");
    std::shared_ptr<ChildProcess> child;
    try {
        child = ChildProcess::spawn(bubblewrap, arguments, QProcessEnvironment::systemEnvironment(),
                                    QStringLiteral("/"), true);
    } catch (const ChildProcess::SpawnError& error) {
        co_return error.message();
    }
    child->closeStandardInput();
    auto output = std::make_shared<CappedBuffer>(4096);
    auto ignored = std::make_shared<CappedBuffer>(0);
    auto drainOutput = child->drainStandardOutput(output);
    auto drainError = child->drainStandardError(ignored);
    const int status = co_await child->waitForExit();
    co_await std::move(drainOutput);
    co_await std::move(drainError);
    if (status == 0)
        co_return QString();
    const QString said = text::trimmed(output->text());
    co_return said.isEmpty() ? QStringLiteral("exit status %1").arg(status) : said;
}

} // namespace

CommandSandboxSettings CommandSandboxSettings::fromUserDefaults() {
    return {userDefaultsBool(QLatin1String(sandboxCommandsKey), false),
            userDefaultsBool(QLatin1String(sandboxAllowNetworkKey), true)};
}

bool CommandSandboxSettings::userDefaultsBool(const QString& key, bool fallback) {
    if (!UserDefaults::contains(key))
        return fallback;
    return UserDefaults::value(key).toBool();
}

bool CommandSandboxSettings::looksBlocked(int exitStatus, const QString& output, bool allowNetwork) {
    if (exitStatus == 0)
        return false;
    const QString lowered = output.toLower();
    if (lowered.contains(QLatin1String("operation not permitted")) ||
        lowered.contains(QLatin1String("read-only file system")))
        return true;
    if (allowNetwork)
        return false;
    static const char* const networkFailures[] = {"could not resolve host",
                                                  "nodename nor servname",
                                                  "name or service not known",
                                                  "getaddrinfo",
                                                  "network is unreachable",
                                                  "enotfound",
                                                  "eai_again"};
    for (const char* phrase : networkFailures) {
        if (lowered.contains(QLatin1String(phrase)))
            return true;
    }
    return false;
}

void to_json(nlohmann::json& json, const CommandSandboxSettings& settings) {
    json = nlohmann::json{{"enabled", settings.enabled}, {"allowNetwork", settings.allowNetwork}};
}

void from_json(const nlohmann::json& json, CommandSandboxSettings& settings) {
    const auto required = [&](std::string_view key) {
        const nlohmann::json* value = decode::field(json, key);
        if (!value)
            throw DecodingError("missing value for key \"" + std::string(key) + "\"");
        const auto flag = decode::asBool(*value);
        if (!flag)
            throw DecodingError("value for key \"" + std::string(key) + "\" is not a boolean");
        return *flag;
    };
    settings.enabled = required("enabled");
    settings.allowNetwork = required("allowNetwork");
}

namespace {

std::mutex testingPathMutex;
std::optional<QString> testingPath;

} // namespace

void CommandSandbox::setBubblewrapPathForTesting(std::optional<QString> path) {
    std::lock_guard lock(testingPathMutex);
    testingPath = std::move(path);
}

std::optional<QString> CommandSandbox::bubblewrapPath() {
    {
        std::lock_guard lock(testingPathMutex);
        if (testingPath)
            return testingPath->isEmpty() ? std::nullopt : testingPath;
    }
    for (const char* candidate : {"/usr/bin/bwrap", "/usr/local/bin/bwrap", "/bin/bwrap"}) {
        const QFileInfo info(QString::fromLatin1(candidate));
        if (info.isFile() && info.isExecutable())
            return info.filePath();
    }
    return std::nullopt;
}

QString CommandSandbox::normalizedPath(const QString& path) {
    const QString absolute =
        path.startsWith(QLatin1Char('/')) ? path : QDir::currentPath() + QLatin1Char('/') + path;
    QStringList kept;
    for (const QString& piece : absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (piece == QLatin1String("."))
            continue;
        if (piece == QLatin1String("..")) {
            if (!kept.isEmpty())
                kept.removeLast();
            continue;
        }
        kept.append(piece);
    }
    return QLatin1Char('/') + kept.join(QLatin1Char('/'));
}

QStringList CommandSandbox::writablePlaces(const QStringList& writableRoots, const QString& homeDirectory,
                                           const QString& temporaryDirectory) {
    QStringList places;
    for (const QString& root : writableRoots) {
        const QString normalized = normalizedPath(root);
        appendOnce(places, normalized);
        appendOnce(places, resolvedPath(normalized));
    }
    appendOnce(places, resolvedPath(normalizedPath(temporaryDirectory)));
    appendOnce(places, QStringLiteral("/tmp"));
    appendOnce(places, QStringLiteral("/var/tmp"));
    QString home = resolvedPath(normalizedPath(homeDirectory));
    if (!home.endsWith(QLatin1Char('/')))
        home += QLatin1Char('/');
    for (const char* cache : cacheFolders)
        appendOnce(places, home + QLatin1String(cache));
    return places;
}

QStringList CommandSandbox::bubblewrapArguments(const QStringList& writableRoots, bool allowNetwork,
                                                const QString& homeDirectory,
                                                const QString& temporaryDirectory) {
    // Everything readable and nothing writable, a private /dev with the harmless devices
    // (null, tty, the descriptor links), then the writable places on top.
    QStringList arguments{QStringLiteral("--ro-bind"), QStringLiteral("/"), QStringLiteral("/"),
                          QStringLiteral("--dev"), QStringLiteral("/dev")};
    if (!allowNetwork)
        arguments << QStringLiteral("--unshare-net");
    arguments << QStringLiteral("--die-with-parent");
    QStringList bound;
    for (const QString& place : writablePlaces(writableRoots, homeDirectory, temporaryDirectory)) {
        const QString target = resolvedPath(place);
        if (!QFileInfo::exists(target) || bound.contains(target))
            continue;
        bound.append(target);
        arguments << QStringLiteral("--bind") << target << target;
    }
    arguments << QStringLiteral("--");
    return arguments;
}

QCoro::Task<std::optional<QString>> CommandSandbox::unavailableReason(bool allowNetwork) {
    const std::optional<QString> bubblewrap = bubblewrapPath();
    if (!bubblewrap)
        co_return missingMessage();

    AvailabilityCache& cache = availabilityCache();
    const auto key = std::make_pair(*bubblewrap, allowNetwork);
    std::optional<QString> failure;
    {
        std::lock_guard lock(cache.mutex);
        if (const auto known = cache.failures.find(key); known != cache.failures.end())
            failure = known->second;
    }
    if (!failure) {
        failure = co_await probe(*bubblewrap, allowNetwork);
        std::lock_guard lock(cache.mutex);
        cache.failures[key] = *failure;
    }
    if (failure->isEmpty())
        co_return std::nullopt;
    co_return unusableMessage(*failure);
}

QCoro::Task<CommandSandbox::Launch> CommandSandbox::wrap(QString program, QStringList arguments,
                                                         QStringList writableRoots, bool allowNetwork) {
    if (const std::optional<QString> reason = co_await unavailableReason(allowNetwork))
        throw CommandSandboxUnavailable(*reason);
    const std::optional<QString> bubblewrap = bubblewrapPath();
    if (!bubblewrap)
        throw CommandSandboxUnavailable(missingMessage());
    QStringList launchArguments =
        bubblewrapArguments(writableRoots, allowNetwork, QDir::homePath(), QDir::tempPath());
    launchArguments << program << arguments;
    co_return Launch{*bubblewrap, launchArguments};
}

void CommandSandbox::resetAvailabilityForTesting() {
    AvailabilityCache& cache = availabilityCache();
    std::lock_guard lock(cache.mutex);
    cache.failures.clear();
}

} // namespace quorlai
