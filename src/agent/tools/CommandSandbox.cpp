#include "agent/tools/CommandSandbox.h"

#include "agent/history/CodingSessionArchive.h"
#include "agent/process/CappedBuffer.h"
#include "agent/process/ChildProcess.h"
#include "api/LenientDecoding.h"
#include "base/Background.h"
#include "base/LoadedLibrary.h"
#include "base/Text.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorlai {

namespace {

const char* const sandboxCommandsKey = "code.sandboxCommands";
const char* const sandboxAllowNetworkKey = "code.sandboxAllowNetwork";

// Caches the sandbox gets in its private temporary folder instead of the home folder's: what a
// command leaves in a shared cache (a planted package, a poisoned object file) would run later
// outside. They start empty for each run of the app.
const char* const privateCaches[][2] = {{"XDG_CACHE_HOME", "/tmp/.cache"},
                                        {"npm_config_cache", "/tmp/.cache/npm"},
                                        {"PIP_CACHE_DIR", "/tmp/.cache/pip"},
                                        {"CCACHE_DIR", "/tmp/.cache/ccache"},
                                        {"GOCACHE", "/tmp/.cache/go-build"},
                                        {"YARN_CACHE_FOLDER", "/tmp/.cache/yarn"}};

// Credentials a sandboxed command must not read: what it prints goes to the model. Kept as a list
// of the usual places; anything else in the home folder stays readable.
const char* const secretFolders[] = {".ssh",
                                     ".gnupg",
                                     ".local/share/keyrings",
                                     ".password-store",
                                     ".aws",
                                     ".azure",
                                     ".config/gcloud",
                                     ".kube",
                                     ".docker",
                                     ".config/gh",
                                       ".oci",
                                     ".terraform.d",
                                     ".cargo/registry/credentials",
                                     ".mozilla",
                                     ".thunderbird",
                                     ".config/google-chrome",
                                     ".config/chromium",
                                     ".config/BraveSoftware",
                                     ".config/microsoft-edge",
                                     ".config/vivaldi",
                                     ".config/opera",
                                     ".config/rclone",
                                     ".config/op",
                                     ".config/doctl",
                                     ".config/hcloud",
                                     ".config/sops",
                                     ".config/age",
                                     ".config/netlify",
                                     ".config/configstore",
                                     ".config/heroku",
                                     ".config/Signal",
                                     ".vault.d",
                                     ".wrangler",
                                     ".vercel",
                                     ".fly",
                                     ".mc",
                                     ".config/QuorlAI"};
const char* const secretFiles[] = {".npmrc",
                                   ".yarnrc.yml",
                                   ".pypirc",
                                   ".netrc",
                                   ".git-credentials",
                                   ".config/git/credentials",
                                   ".cargo/credentials",
                                   ".cargo/credentials.toml",
                                   ".gem/credentials",
                                   ".m2/settings.xml",
                                   ".m2/settings-security.xml",
                                   ".gradle/gradle.properties",
                                   ".config/pip/pip.conf",
                                   ".pip/pip.conf",
                                   ".Xauthority",
                                   ".ICEauthority",
                                   ".bash_history",
                                   ".zsh_history",
                                   ".zhistory",
                                   ".history",
                                   ".sh_history",
                                   ".local/share/fish/fish_history",
                                   ".python_history",
                                   ".node_repl_history",
                                   ".psql_history",
                                   ".mysql_history",
                                   ".sqlite_history",
                                   ".rediscli_history",
                                   ".lesshst",
                                   ".viminfo",
                                   ".pgpass",
                                   ".my.cnf",
                                   ".vault-token",
                                   ".s3cfg",
                                   ".boto",
                                   ".dockercfg",
                                   ".config/hub",
                                   ".config/containers/auth.json",
                                   ".config/Code/User/globalStorage/state.vscdb",
                                   ".npm/_authToken",
                                   ".composer/auth.json",
                                   ".config/composer/auth.json",
                                   ".nuget/NuGet/NuGet.Config",
                                   ".config/NuGet/NuGet.Config",
                                   ".ngrok2/ngrok.yml",
                                   ".config/ngrok/ngrok.yml",
                                   ".huggingface/token",
                                   ".cache/huggingface/token",
                                   ".kaggle/kaggle.json",
                                   ".databrickscfg",
                                   ".snowsql/config"};

// Variables that lead to host sockets; cleared always: they are not network, the network switch
// says nothing about them.
const char* const socketVariables[] = {
    "DBUS_SESSION_BUS_ADDRESS", "SSH_AUTH_SOCK", "SSH_AGENT_PID", "GPG_AGENT_INFO", "DISPLAY",
    "WAYLAND_DISPLAY",          "XAUTHORITY",    "DOCKER_HOST",   "XDG_RUNTIME_DIR"};

// The host's variables a sandboxed command gets; everything else (tokens, keys, passwords the app
// was started with) stays out. Whole names, then prefixes.
const char* const allowedVariables[] = {
    "PATH",        "HOME",          "USER",          "LOGNAME",       "SHELL",          "LANG",
    "LANGUAGE",    "TZ",            "TERM",          "COLORTERM",     "PWD",            "HOSTNAME",
    "EDITOR",      "VISUAL",        "PAGER",         "MANPATH",       "INFOPATH",       "TMPDIR",
    "JAVA_HOME",   "GOPATH",        "GOROOT",        "GOFLAGS",       "GOCACHE",        "GOMODCACHE",
    "CARGO_HOME",  "RUSTUP_HOME",   "RUSTUP_TOOLCHAIN", "NVM_DIR",    "NVM_BIN",        "NODE_PATH",
    "NODE_OPTIONS", "PYTHONPATH",   "PYTHONHOME",    "VIRTUAL_ENV",   "CONDA_PREFIX",   "CONDA_DEFAULT_ENV",
    "PKG_CONFIG_PATH", "LD_LIBRARY_PATH", "CPATH",   "LIBRARY_PATH",  "CC",             "CXX",
    "CFLAGS",      "CXXFLAGS",      "CPPFLAGS",      "LDFLAGS",       "MAKEFLAGS",      "CMAKE_GENERATOR",
    "CMAKE_PREFIX_PATH", "CMAKE_BUILD_PARALLEL_LEVEL", "CTEST_PARALLEL_LEVEL", "XDG_CONFIG_HOME",
    "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS",
    "SDKMAN_DIR",  "GRADLE_HOME",   "MAVEN_HOME",    "ANDROID_HOME",  "ANDROID_SDK_ROOT", "DOTNET_ROOT",
    "BUN_INSTALL", "DENO_INSTALL",  "PNPM_HOME",     "VOLTA_HOME",    "PYENV_ROOT",     "RBENV_ROOT",
    "GEM_HOME",    "GEM_PATH",      "PERL5LIB",      "CI",            "NO_COLOR",       "FORCE_COLOR",
    "COLUMNS",     "LINES",         "SOURCE_DATE_EPOCH", "http_proxy", "https_proxy",   "no_proxy",
    "HTTP_PROXY",  "HTTPS_PROXY",   "NO_PROXY",      "ALL_PROXY",     "all_proxy",      "SSL_CERT_FILE",
    "SSL_CERT_DIR", "NODE_EXTRA_CA_CERTS", "REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE", "RUSTFLAGS",
    "RUSTDOCFLAGS", "RUSTC_WRAPPER", "CARGO_TARGET_DIR", "CARGO_BUILD_JOBS", "GOOS", "GOARCH",
    "GOPRIVATE",   "GONOSUMDB",     "GOTOOLCHAIN",   "NODE_ENV",      "JAVA_OPTS",      "MAVEN_OPTS",
    "GRADLE_USER_HOME", "NIX_PATH", "NIX_PROFILES",  "NIX_SSL_CERT_FILE", "HOMEBREW_PREFIX",
    "DEBIAN_FRONTEND", "PYTHONDONTWRITEBYTECODE", "PYTHONUNBUFFERED"};
const char* const allowedPrefixes[] = {"LC_", "CCACHE_", "QT_", "ASAN_", "UBSAN_", "LSAN_", "TSAN_", "MSAN_"};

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

// Copies an INI-style settings file without the lines that hold credentials: keys naming an
// auth, a password, a token, a user, a certificate or a key, and addresses with a user in them.
// False when there is nothing to copy.
bool writeSettingsWithoutSecrets(const QString& from, const QString& to) {
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    static const QRegularExpression secretKey(QStringLiteral("auth|password|token|user|email|cert|key|secret"),
                                              QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression addressWithUser(QStringLiteral("://[^/\\s]*@"));
    QByteArray kept;
    for (const QByteArray& line : source.read(65536).split('\n')) {
        const QString text = QString::fromUtf8(line);
        if (text.section(QLatin1Char('='), 0, 0).contains(secretKey) || text.contains(addressWithUser))
            continue;
        kept += line + '\n';
    }
    // The copy lies where sandboxed commands write: one may have left a link there to a file of
    // the user's. A fresh file renamed over the name replaces the link, and never writes through.
    QByteArray pattern = QFile::encodeName(to) + ".XXXXXX";
    const int fd = ::mkstemp(pattern.data()); // 0600, made anew
    if (fd < 0)
        return false;
    const bool written = ::write(fd, kept.constData(), size_t(kept.size())) == kept.size();
    ::close(fd);
    if (written && ::rename(pattern.constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    ::unlink(pattern.constData());
    return false;
}

// The sockets under `folder`, walked without following links, at most a few levels deep and a
// few thousand entries far: /run holds a few dozen services' sockets. Folders in `skipped` are
// passed over.
QStringList socketsUnder(const QString& folder, const QStringList& skipped) {
    QStringList found;
    int budget = 4000;
    std::vector<std::pair<QString, int>> pending{{folder, 0}};
    while (!pending.empty() && budget > 0) {
        const auto [path, depth] = pending.back();
        pending.pop_back();
        const QDir directory(path);
        for (const QString& name :
             directory.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (--budget <= 0)
                break;
            const QString entry = path + QLatin1Char('/') + name;
            struct stat info {};
            if (::lstat(QFile::encodeName(entry).constData(), &info) != 0)
                continue;
            if (S_ISSOCK(info.st_mode))
                found.append(entry);
            else if (S_ISDIR(info.st_mode) && depth < 4 && !skipped.contains(entry))
                pending.emplace_back(entry, depth + 1);
        }
    }
    return found;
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
    QStringList arguments{
        QStringLiteral("--ro-bind"), QStringLiteral("/"),     QStringLiteral("/"),
        QStringLiteral("--dev"),     QStringLiteral("/dev"),  QStringLiteral("--unshare-pid"),
        QStringLiteral("--proc"),    QStringLiteral("/proc"), QStringLiteral("--new-session")};
    ChildProcessExtras extras;
    if (!allowNetwork) {
        // The filter too: a kernel without seccomp filters fails here, not at every command. Its first build
        // loads libseccomp, off the calling thread.
        auto building = runInBackground([] { return CommandSandbox::unixSocketFilter(); });
        extras.descriptorThree = co_await std::move(building);
        if (extras.descriptorThree.isEmpty())
            co_return QStringLiteral("no seccomp filter for Unix sockets could be built");
        arguments << QStringLiteral("--unshare-net") << QStringLiteral("--seccomp") << QStringLiteral("3");
    }
    arguments << QStringLiteral("--") << QStringLiteral("/bin/sh") << QStringLiteral("-c")
              << QStringLiteral(":");
    std::shared_ptr<ChildProcess> child;
    try {
        child = ChildProcess::spawn(bubblewrap, arguments, QProcessEnvironment::systemEnvironment(),
                                    QStringLiteral("/"), true, extras);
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

QStringList CommandSandbox::writablePlaces(const QStringList& writableRoots, const QString& temporaryDirectory) {
    QStringList places;
    for (const QString& root : writableRoots) {
        const QString normalized = normalizedPath(root);
        appendOnce(places, normalized);
        appendOnce(places, resolvedPath(normalized));
    }
    if (!temporaryDirectory.isEmpty())
        appendOnce(places, resolvedPath(normalizedPath(temporaryDirectory)));
    return places;
}

QStringList CommandSandbox::gitFolders(const QString& root) {
    QStringList folders;
    const QString dotGit = resolvedPath(normalizedPath(root) + QStringLiteral("/.git"));
    const QFileInfo info(dotGit);
    if (!info.exists())
        return folders;
    folders.append(dotGit);
    if (!info.isFile())
        return folders;
    // A linked worktree's ".git" file names its own folder, and that folder its shared one.
    QFile pointer(dotGit);
    if (!pointer.open(QIODevice::ReadOnly))
        return folders;
    const QString line =
        text::trimmed(QString::fromUtf8(pointer.read(4096)).section(QLatin1Char('\n'), 0, 0));
    if (!line.startsWith(QLatin1String("gitdir:")))
        return folders;
    QString gitDirectory = text::trimmed(line.mid(7));
    if (!gitDirectory.startsWith(QLatin1Char('/')))
        gitDirectory = normalizedPath(root) + QLatin1Char('/') + gitDirectory;
    gitDirectory = resolvedPath(normalizedPath(gitDirectory));
    if (!QFileInfo(gitDirectory).isDir())
        return folders;
    appendOnce(folders, gitDirectory);
    QFile common(gitDirectory + QStringLiteral("/commondir"));
    if (common.open(QIODevice::ReadOnly)) {
        QString shared = text::trimmed(QString::fromUtf8(common.read(4096)));
        if (!shared.startsWith(QLatin1Char('/')))
            shared = gitDirectory + QLatin1Char('/') + shared;
        shared = resolvedPath(normalizedPath(shared));
        if (QFileInfo(shared).isDir())
            appendOnce(folders, shared);
    }
    return folders;
}

QStringList CommandSandbox::sessionGitFolders(const QString& root) {
    static std::mutex mutex;
    static std::map<QString, QStringList> known;
    const QString key = resolvedPath(normalizedPath(root));
    std::lock_guard lock(mutex);
    const auto found = known.find(key);
    if (found != known.end() && !found->second.isEmpty())
        return found->second;
    if (found != known.end()) {
        // A repository made since (`git init`) is taken only as a real folder named .git: a file
        // there was written by a command and names a folder of its choosing.
        const QString dotGit = key + QStringLiteral("/.git");
        const QFileInfo info(dotGit);
        if (info.isDir() && !info.isSymLink())
            found->second = {dotGit};
        return found->second;
    }
    return known[key] = gitFolders(key);
}

QProcessEnvironment CommandSandbox::sandboxEnvironment(const QProcessEnvironment& host) {
    QProcessEnvironment environment;
    for (const QString& name : host.keys()) {
        const bool allowed =
            std::any_of(std::begin(allowedVariables), std::end(allowedVariables),
                        [&](const char* variable) { return name == QLatin1String(variable); }) ||
            std::any_of(std::begin(allowedPrefixes), std::end(allowedPrefixes),
                        [&](const char* prefix) { return name.startsWith(QLatin1String(prefix)); });
        if (allowed)
            environment.insert(name, host.value(name));
    }
    return environment;
}

QStringList CommandSandbox::bubblewrapArguments(const QStringList& writableRoots, bool allowNetwork,
                                                const QString& homeDirectory,
                                                const QString& temporaryDirectory,
                                                const std::vector<NestedRepositories::Entry>& nested) {
    // Everything readable and nothing writable, a private /dev with the harmless devices (null,
    // tty, the descriptor links), a process namespace of its own (no host process can be seen or
    // signalled, and everything the command started ends with it), a new session (no keystrokes
    // pushed into the app's terminal), then the writable places on top.
    QStringList arguments{QStringLiteral("--ro-bind"),
                          QStringLiteral("/"),
                          QStringLiteral("/"),
                          QStringLiteral("--dev"),
                          QStringLiteral("/dev"),
                          QStringLiteral("--unshare-pid"),
                          QStringLiteral("--proc"),
                          QStringLiteral("/proc"),
                          QStringLiteral("--new-session"),
                          QStringLiteral("--die-with-parent")};
    if (!allowNetwork)
        arguments << QStringLiteral("--unshare-net");
    if (::geteuid() == 0)
        arguments << QStringLiteral("--cap-drop") << QStringLiteral("ALL");

    // A private temporary folder instead of the host's /tmp and /var/tmp (and their sockets).
    const QString temporary =
        temporaryDirectory.isEmpty() ? QString() : resolvedPath(normalizedPath(temporaryDirectory));
    QStringList bound;
    if (!temporary.isEmpty() && QFileInfo(temporary).isDir()) {
        bound.append(temporary);
        arguments << QStringLiteral("--bind") << temporary << QStringLiteral("/tmp");
        arguments << QStringLiteral("--bind") << temporary << QStringLiteral("/var/tmp");
        arguments << QStringLiteral("--setenv") << QStringLiteral("TMPDIR") << QStringLiteral("/tmp");
        for (const auto& [variable, folder] : privateCaches)
            arguments << QStringLiteral("--setenv") << QString::fromLatin1(variable) << QString::fromLatin1(folder);
        // ~/.npmrc is hidden for its tokens; its other settings (a registry mirror) still apply,
        // from a copy without them.
        if (writeSettingsWithoutSecrets(homeDirectory + QStringLiteral("/.npmrc"), temporary + QStringLiteral("/.npmrc")))
            arguments << QStringLiteral("--setenv") << QStringLiteral("npm_config_userconfig")
                      << QStringLiteral("/tmp/.npmrc");
    }
    for (const QString& place : writablePlaces(writableRoots, temporaryDirectory)) {
        const QString target = resolvedPath(place);
        if (!QFileInfo::exists(target) || bound.contains(target))
            continue;
        bound.append(target);
        arguments << QStringLiteral("--bind") << target << target;
    }
    // A project's git folder holds hooks and configuration that git runs later, outside. Only a
    // folder inside the writable roots is bound again, read-only over itself: one outside is
    // read-only already, and binding it would show a host folder the sandbox should not see.
    QStringList roots;
    for (const QString& root : writableRoots) {
        appendOnce(roots, normalizedPath(root));
        appendOnce(roots, resolvedPath(normalizedPath(root)));
    }
    const auto insideRoots = [&](const QString& path) {
        return std::any_of(roots.begin(), roots.end(), [&](const QString& root) {
            return path == root || path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
        });
    };
    // The whole folder, index included: a writable index could stage a nested repository as a
    // submodule, and the user's next `git status` would run what that repository's config names.
    QStringList gitDirectories;
    for (const QString& root : writableRoots) {
        for (const QString& folder : sessionGitFolders(root)) {
            if (gitDirectories.contains(folder) || !insideRoots(folder) || !QFileInfo::exists(folder))
                continue;
            gitDirectories.append(folder);
            arguments << QStringLiteral("--ro-bind") << folder << folder;
        }
    }
    const bool projectHasRepository = !gitDirectories.isEmpty();
    // A nested repository's hooks and config run when the user uses git there: read-only as the
    // project's own. A ".git" file may lead anywhere in the roots, but never to a root or a folder
    // above one (the whole project would turn read-only).
    const auto aboveOrRoot = [&](const QString& path) {
        return std::any_of(roots.begin(), roots.end(), [&](const QString& root) {
            return root == path || root.startsWith(path + QLatin1Char('/'));
        });
    };
    for (const NestedRepositories::Entry& entry : nested) {
        const QStringList folders =
            entry.gitEntry ? gitFolders(QFileInfo(entry.path).path()) : QStringList{resolvedPath(entry.path)};
        for (const QString& folder : folders) {
            if (gitDirectories.contains(folder) || !insideRoots(folder) || aboveOrRoot(folder) ||
                !QFileInfo::exists(folder))
                continue;
            gitDirectories.append(folder);
            arguments << QStringLiteral("--ro-bind") << folder << folder;
        }
    }
    // A project with no repository of its own gets an empty, read-only .git: else a command could
    // `git init` one with a config of its choosing that the user's next `git status` obeys. The
    // empty folder stays behind; git passes over it.
    if (!writableRoots.isEmpty() && !projectHasRepository) {
        const QString project = resolvedPath(normalizedPath(writableRoots.first()));
        const QFileInfo dotGit(project + QStringLiteral("/.git"));
        if (!dotGit.exists() && !dotGit.isSymLink() && QFileInfo(project).isWritable())
            arguments << QStringLiteral("--tmpfs") << dotGit.filePath() << QStringLiteral("--remount-ro")
                      << dotGit.filePath();
    }

    QString home = resolvedPath(normalizedPath(homeDirectory));
    if (!home.endsWith(QLatin1Char('/')))
        home += QLatin1Char('/');
    const auto hideFolder = [&](const QString& path) {
        // A link to a folder is hidden where it leads: /dev/null cannot cover a folder.
        const QString target = resolvedPath(path);
        const QFileInfo info(target);
        if (info.isDir())
            arguments << QStringLiteral("--tmpfs") << target;
        else if (info.exists())
            arguments << QStringLiteral("--ro-bind") << QStringLiteral("/dev/null") << target;
    };
    const auto hideFile = [&](const QString& path) {
        const QFileInfo info(path);
        if (info.exists() && !info.isDir())
            arguments << QStringLiteral("--ro-bind") << QStringLiteral("/dev/null") << resolvedPath(path);
    };
    for (const char* folder : secretFolders)
        hideFolder(home + QLatin1String(folder));
    for (const char* file : secretFiles)
        hideFile(home + QLatin1String(file));
    hideFile(CodingSessionArchive::defaultFileURL());

    // Unix sockets are not network: the session bus, the keyring, agents, X11, the system bus and
    // container engines answer whatever the network switch says, so they are hidden either way.
    hideFolder(QStringLiteral("/run/user/") + QString::number(::getuid()));
    hideFolder(QStringLiteral("/tmp/.X11-unix"));
    for (const char* folder : {"/run/dbus", "/run/screen", "/run/containerd", "/run/podman", "/run/pcscd"})
        hideFolder(QString::fromLatin1(folder));
    for (const char* socket : {"/run/docker.sock", "/var/run/docker.sock", "/run/snapd.socket",
                               "/run/snapd-snap.socket", "/var/run/dbus/system_bus_socket"})
        hideFile(QString::fromLatin1(socket));
    // Without the network no command can make a Unix socket (the seccomp filter wrap adds); the
    // sockets of /run are hidden as well.
    if (!allowNetwork) {
        const QString runtime = QStringLiteral("/run/user");
        for (const QString& socket :
             socketsUnder(QStringLiteral("/run"), {runtime, QStringLiteral("/run/dbus")}))
            hideFile(socket);
    }
    const QString agent = qEnvironmentVariable("SSH_AUTH_SOCK");
    if (agent.startsWith(QLatin1Char('/'))) {
        const QString folder = QFileInfo(agent).absolutePath();
        const QStringList shared{QStringLiteral("/"), QStringLiteral("/tmp"), QStringLiteral("/run"),
                                 QStringLiteral("/var/run"), normalizedPath(homeDirectory)};
        const bool inTemporary =
            folder.startsWith(QLatin1String("/tmp/")) || folder.startsWith(QLatin1String("/var/tmp/"));
        if (shared.contains(normalizedPath(folder)))
            hideFile(agent);
        else if (!inTemporary) // the private /tmp hides those already
            hideFolder(folder);
    }
    for (const char* variable : socketVariables)
        arguments << QStringLiteral("--unsetenv") << QString::fromLatin1(variable);
    arguments << QStringLiteral("--");
    return arguments;
}

QString CommandSandbox::privateTemporaryDirectory() {
    static std::mutex mutex;
    static QString folder;
    std::lock_guard lock(mutex);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        // mkdtemp makes it 0700: only this user can see what sandboxed commands leave there.
        QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/quorlai-sandbox-XXXXXX"));
        if (::mkdtemp(pattern.data()))
            folder = QFile::decodeName(pattern);
    }
    return folder;
}

CommandSandbox::Launch CommandSandbox::contain(QString program, QStringList arguments) {
    return Launch{std::move(program), std::move(arguments), ChildProcessExtras{true, {}}, {}};
}

QCoro::Task<> CommandSandbox::disarmNewRepositories(std::vector<NestedRepositories::Entry> before,
                                                    QStringList writableRoots) {
    auto disarming = runInBackground([before = std::move(before), writableRoots] {
        for (const NestedRepositories::Entry& entry : NestedRepositories::find(writableRoots).entries) {
            if (std::find(before.begin(), before.end(), entry) != before.end())
                continue;
            if (NestedRepositories::disarm(entry))
                qInfo("sandbox: disarmed the repository a command made at %s", qUtf8Printable(entry.path));
        }
    });
    co_await std::move(disarming);
}

namespace {

// libseccomp is loaded when the first sandboxed command is prepared, not at every start.
struct SeccompFunctions {
    decltype(&::seccomp_init) init = nullptr;
    decltype(&::seccomp_release) release = nullptr;
    decltype(&::seccomp_arch_native) nativeArch = nullptr;
    decltype(&::seccomp_arch_add) addArch = nullptr;
    decltype(&::seccomp_arch_exist) hasArch = nullptr;
    decltype(&::seccomp_rule_add) addRule = nullptr;
    decltype(&::seccomp_export_bpf) exportBpf = nullptr;
    bool isComplete = false;
};

SeccompFunctions loadSeccomp() {
    SeccompFunctions functions;
    LoadedLibrary library(QStringLiteral("seccomp"), 2, "sandbox:");
    library.resolve(functions.init, "seccomp_init");
    library.resolve(functions.release, "seccomp_release");
    library.resolve(functions.nativeArch, "seccomp_arch_native");
    library.resolve(functions.addArch, "seccomp_arch_add");
    library.resolve(functions.hasArch, "seccomp_arch_exist");
    library.resolve(functions.addRule, "seccomp_rule_add");
    library.resolve(functions.exportBpf, "seccomp_export_bpf");
    functions.isComplete = library.resolvedAll();
    return functions;
}

} // namespace

QByteArray CommandSandbox::unixSocketFilter() {
    static const QByteArray program = [] {
        const SeccompFunctions seccomp = loadSeccomp();
        if (!seccomp.isComplete)
            return QByteArray();
        scmp_filter_ctx filter = seccomp.init(SCMP_ACT_ALLOW);
        if (!filter)
            return QByteArray();
        const auto release = qScopeGuard([&] { seccomp.release(filter); });
        // 32-bit programs reach the same calls by other numbers, and sockets through socketcall,
        // whose arguments lie in memory a filter cannot read: there any socket() is refused.
        if (seccomp.nativeArch() == SCMP_ARCH_X86_64 && seccomp.addArch(filter, SCMP_ARCH_X86) != 0)
            return QByteArray();
        const uint32_t refuse = SCMP_ACT_ERRNO(EPERM);
        // The kernel reads the family as an int: the upper half of the register must not matter.
        bool built = seccomp.addRule(filter, refuse, SCMP_SYS(socket), 1,
                                     SCMP_A0(SCMP_CMP_MASKED_EQ, 0xffffffffu, scmp_datum_t(AF_UNIX))) == 0;
        if (seccomp.hasArch(filter, SCMP_ARCH_X86) == 0)
            built = built && seccomp.addRule(filter, refuse, SCMP_SYS(socketcall), 1,
                                             SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(1 /* SYS_SOCKET */))) == 0;
        for (const int call :
             {SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register)})
            built = built && seccomp.addRule(filter, refuse, call, 0) == 0;
        if (!built)
            return QByteArray();
        const int memory = ::memfd_create("quorlai-seccomp", MFD_CLOEXEC);
        if (memory < 0)
            return QByteArray();
        QByteArray bytes;
        if (seccomp.exportBpf(filter, memory) == 0 && ::lseek(memory, 0, SEEK_SET) == 0) {
            char buffer[4096];
            for (ssize_t got; (got = ::read(memory, buffer, sizeof buffer)) > 0;)
                bytes.append(buffer, got);
        }
        ::close(memory);
        return bytes;
    }();
    return program;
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
    // The walks (nested repositories, /run's sockets) run off the caller's thread. The task is made
    // in its own statement: g++ 12 mishandles capturing lambdas that are temporaries of a co_await
    // expression.
    auto preparing = runInBackground([writableRoots, allowNetwork] {
        NestedRepositories::Found nested = NestedRepositories::find(writableRoots);
        QStringList launchArguments = bubblewrapArguments(writableRoots, allowNetwork, QDir::homePath(),
                                                          privateTemporaryDirectory(), nested.entries);
        return std::make_pair(std::move(nested), std::move(launchArguments));
    });
    auto [nested, launchArguments] = co_await std::move(preparing);
    if (!nested.complete)
        qWarning("sandbox: stopped looking for nested repositories after %d folders; those further in are "
                 "writable to the command",
                 NestedRepositories::defaultFolderLimit);
    ChildProcessExtras extras;
    if (!allowNetwork) {
        // Loopback is private without the network, but a Unix socket at a path reaches a host
        // service whatever the namespace: no command may make one.
        extras.descriptorThree = unixSocketFilter();
        if (extras.descriptorThree.isEmpty())
            throw CommandSandboxUnavailable(
                unusableMessage(QStringLiteral("no seccomp filter for Unix sockets could be built")));
        launchArguments.insert(launchArguments.size() - 1, QStringLiteral("--seccomp"));
        launchArguments.insert(launchArguments.size() - 1, QStringLiteral("3"));
    }
    launchArguments << program << arguments;
    co_return Launch{*bubblewrap, launchArguments, extras, nested.entries};
}

void CommandSandbox::resetAvailabilityForTesting() {
    AvailabilityCache& cache = availabilityCache();
    std::lock_guard lock(cache.mutex);
    cache.failures.clear();
}

} // namespace quorlai
