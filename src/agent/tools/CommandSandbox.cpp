#include "agent/tools/CommandSandbox.h"

#include "agent/config/CodeSettingKeys.h"
#include "agent/process/CappedBuffer.h"
#include "agent/process/ChildProcess.h"
#include "agent/tools/CommandFilter.h"
#include "agent/tools/SandboxTemporaryFolders.h"
#include "agent/tools/SandboxWalks.h"
#include "agent/tools/ToolChainSettings.h"
#include "agent/workspace/WorkspaceService.h"
#include "base/Background.h"
#include "base/Text.h"
#include "platform/AppDataFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace quorlai {

namespace {

// Caches the sandbox gets in its private temporary folder instead of the home folder's: what a
// command leaves in a shared cache (a planted package, a poisoned object file) would run later
// outside. They start empty for each run of the app.
const char* const privateCaches[][2] = {{"XDG_CACHE_HOME", "/tmp/.cache"},
                                        {"npm_config_cache", "/tmp/.cache/npm"},
                                        {"PIP_CACHE_DIR", "/tmp/.cache/pip"},
                                        {"CCACHE_DIR", "/tmp/.cache/ccache"},
                                        {"GOCACHE", "/tmp/.cache/go-build"},
                                        {"YARN_CACHE_FOLDER", "/tmp/.cache/yarn"},
                                        {"YARN_GLOBAL_FOLDER", "/tmp/.cache/yarn-berry"}};

// What a sandboxed command sees of the home folder: nothing but these tool chains and package
// stores, read-only. Whatever else lies there (credentials, shell start files, the app's own data,
// sockets of agents and container engines) is out of sight by default, not by a list of secrets.
const char* const homeToolChains[] = {".cargo/bin",
                                      ".cargo/registry",
                                      ".cargo/git",
                                      ".rustup",
                                      ".nvm",
                                      ".pyenv",
                                      ".rbenv",
                                      ".sdkman",
                                      ".volta",
                                      ".bun/bin",
                                      ".deno",
                                      "go/bin",
                                      "go/pkg",
                                      ".local/bin",
                                      ".local/lib",
                                      ".local/share/pnpm",
                                      ".m2/repository",
                                      ".gradle/caches",
                                      ".gradle/wrapper",
                                      ".ivy2/cache",
                                      ".cache/coursier",
                                      ".conda",
                                      "miniconda3",
                                      "anaconda3",
                                      "miniforge3",
                                      "mambaforge",
                                      ".dotnet",
                                      ".nuget/packages",
                                      ".ghcup",
                                      ".cabal/bin",
                                      ".cabal/packages",
                                      ".cabal/store",
                                      ".stack/programs",
                                      ".stack/snapshots",
                                      ".opam",
                                      ".elan",
                                      ".juliaup",
                                      ".julia/packages",
                                      ".julia/artifacts",
                                      ".gem/ruby",
                                      ".local/share/gem",
                                      ".pub-cache",
                                      ".swiftpm",
                                      ".nix-profile"};

// Variables that lead to host sockets; cleared always: they are not network, the network switch
// says nothing about them.
const char* const socketVariables[] = {
    "DBUS_SESSION_BUS_ADDRESS", "SSH_AUTH_SOCK", "SSH_AGENT_PID", "GPG_AGENT_INFO", "DISPLAY",
    "WAYLAND_DISPLAY",          "XAUTHORITY",    "DOCKER_HOST",   "XDG_RUNTIME_DIR"};

// The host's variables a sandboxed command gets, by whole name; everything else (tokens, keys,
// passwords the app was started with, a remote cache's address with its password) stays out.
const char* const allowedVariables[] = {
    "PATH", "HOME", "USER", "LOGNAME", "SHELL", "LANG", "LANGUAGE", "TZ", "TERM", "COLORTERM", "PWD",
    "HOSTNAME", "EDITOR", "VISUAL", "PAGER", "MANPATH", "INFOPATH", "TMPDIR", "JAVA_HOME", "GOPATH", "GOROOT",
    "GOFLAGS", "GOCACHE", "GOMODCACHE", "CARGO_HOME", "RUSTUP_HOME", "RUSTUP_TOOLCHAIN", "NVM_DIR", "NVM_BIN",
    "NODE_PATH", "NODE_OPTIONS", "PYTHONPATH", "PYTHONHOME", "VIRTUAL_ENV", "CONDA_PREFIX",
    "CONDA_DEFAULT_ENV", "PKG_CONFIG_PATH", "LD_LIBRARY_PATH", "CPATH", "LIBRARY_PATH", "CC", "CXX", "CFLAGS",
    "CXXFLAGS", "CPPFLAGS", "LDFLAGS", "MAKEFLAGS", "CMAKE_GENERATOR", "CMAKE_PREFIX_PATH",
    "CMAKE_BUILD_PARALLEL_LEVEL", "CTEST_PARALLEL_LEVEL", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
    "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "SDKMAN_DIR", "GRADLE_HOME",
    "MAVEN_HOME", "ANDROID_HOME", "ANDROID_SDK_ROOT", "DOTNET_ROOT", "BUN_INSTALL", "DENO_INSTALL",
    "PNPM_HOME", "VOLTA_HOME", "PYENV_ROOT", "RBENV_ROOT", "GEM_HOME", "GEM_PATH", "PERL5LIB", "CI",
    "NO_COLOR", "FORCE_COLOR", "COLUMNS", "LINES", "SOURCE_DATE_EPOCH", "http_proxy", "https_proxy",
    "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "ALL_PROXY", "all_proxy", "SSL_CERT_FILE",
    "SSL_CERT_DIR", "NODE_EXTRA_CA_CERTS", "REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE", "RUSTFLAGS",
    "RUSTDOCFLAGS", "RUSTC_WRAPPER", "CARGO_TARGET_DIR", "CARGO_BUILD_JOBS", "GOOS", "GOARCH", "GOPRIVATE",
    "GONOSUMDB", "GOTOOLCHAIN", "NODE_ENV", "JAVA_OPTS", "MAVEN_OPTS", "GRADLE_OPTS", "JDK_JAVA_OPTIONS",
    "GRADLE_USER_HOME", "NIX_PATH", "NIX_PROFILES", "NIX_SSL_CERT_FILE", "HOMEBREW_PREFIX", "DEBIAN_FRONTEND",
    "PYTHONDONTWRITEBYTECODE", "PYTHONUNBUFFERED",
    // Locale categories.
    "LC_ALL", "LC_CTYPE", "LC_COLLATE", "LC_MESSAGES", "LC_MONETARY", "LC_NUMERIC", "LC_TIME", "LC_ADDRESS",
    "LC_IDENTIFICATION", "LC_MEASUREMENT", "LC_NAME", "LC_PAPER", "LC_TELEPHONE",
    // The compiler cache's local settings; not its remote storage, whose address carries a password.
    "CCACHE_BASEDIR", "CCACHE_COMPILERCHECK", "CCACHE_COMPRESS", "CCACHE_COMPRESSLEVEL", "CCACHE_DEPEND",
    "CCACHE_DIRECT", "CCACHE_DISABLE", "CCACHE_MAXSIZE", "CCACHE_NOHASHDIR", "CCACHE_SLOPPINESS",
    // Qt's and the sanitizers' run-time settings.
    "QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME", "QT_LOGGING_RULES", "QT_PLUGIN_PATH", "QT_SCALE_FACTOR",
    "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "MSAN_OPTIONS", "ASAN_SYMBOLIZER_PATH"};

bool isPortNumber(QStringView text) {
    return !text.isEmpty() && text.size() <= 5 &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
}

// One word of a value with the user information of its addresses removed: "scheme://user:pw@host/"
// becomes "scheme://host/". `bare` takes a word without a scheme as an address too
// ("user:pw@host:3128", as proxies are written).
QString withoutUserInfo(const QString& word, bool bare) {
    static const QRegularExpression scheme(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://"));
    const QRegularExpressionMatch found = scheme.match(word);
    if (!found.hasMatch() && !bare)
        return word;
    const qsizetype authorityStart = found.hasMatch() ? found.capturedEnd() : 0;
    qsizetype authorityEnd = authorityStart;
    while (authorityEnd < word.size() && !QStringLiteral("/?#").contains(word[authorityEnd]))
        ++authorityEnd;
    qsizetype at = authorityEnd > authorityStart ? word.lastIndexOf(QLatin1Char('@'), authorityEnd - 1) : -1;
    // A password with a bare "/" in it ends the authority early: a colon not followed by a port,
    // then a later "@", is user information all the same.
    const qsizetype colon = word.indexOf(QLatin1Char(':'), authorityStart);
    const qsizetype laterAt = word.indexOf(QLatin1Char('@'), authorityEnd);
    if (at < authorityStart && colon >= 0 && colon < authorityEnd && laterAt >= 0 &&
        !isPortNumber(QStringView(word).mid(colon + 1, authorityEnd - colon - 1)))
        at = laterAt;
    const qsizetype rest = at < authorityStart ? authorityStart : at + 1;
    // The rest may hold another address (one given as a parameter of the first).
    return word.left(authorityStart) + withoutUserInfo(word.mid(rest), false);
}

// A host value as a sandboxed command gets it: every address in it (one or a list, separated by
// white space, commas or semicolons) without user information, and no "-D…password=…" property
// among options (JAVA_OPTS, MAVEN_OPTS, GRADLE_OPTS and their kind).
QString withoutCredentials(const QString& name, const QString& value) {
    static const QRegularExpression secretProperty(
        QStringLiteral(
            "(^|\\s)-D[^=\\s]*(password|passwd|secret|token|credential)[^=\\s]*=(\"[^\"]*\"?|'[^']*'?|\\S*)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression separator(QStringLiteral("[\\s,;]+"));
    QString cleaned = value;
    if (cleaned.contains(secretProperty))
        cleaned = cleaned.replace(secretProperty, QStringLiteral("\\1")).simplified();
    const bool proxy = name.endsWith(QLatin1String("_proxy"), Qt::CaseInsensitive);
    QString result;
    qsizetype from = 0;
    for (const QRegularExpressionMatch& gap : separator.globalMatch(cleaned)) {
        result += withoutUserInfo(cleaned.mid(from, gap.capturedStart() - from), proxy) + gap.captured();
        from = gap.capturedEnd();
    }
    return result + withoutUserInfo(cleaned.mid(from), proxy);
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
    static const QRegularExpression secretKey(
        QStringLiteral("auth|password|token|user|email|cert|key|secret"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression addressWithUser(QStringLiteral("://[^/\\s]*@"));
    QByteArray kept;
    // npm ends a line at a carriage return too: a token after one must not ride along a kept line.
    for (const QByteArray& line : source.read(65536).replace('\r', '\n').split('\n')) {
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

// A resolver file that names the network stack's resolver, in the app's data folder (out of the
// sandbox's reach). Empty when it cannot be written.
QString stubResolverFile() {
    const QString folder = appDataDirectory();
    const QString path = folder + QStringLiteral("/sandbox-resolv.conf");
    if (QFileInfo(path).isFile())
        return path;
    QDir().mkpath(folder);
    QFile out(path);
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write("nameserver 10.0.2.3\n") > 0)
        return path;
    return QString();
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
    QStringList arguments = CommandSandbox::wholeSystemArguments();
    arguments << SandboxStart::bubblewrapOptions();
    const std::shared_ptr<SandboxStart> start = SandboxStart::make(allowNetwork);
    if (!start)
        co_return QStringLiteral("no pipes left");
    ChildProcessExtras extras;
    extras.passed = start->passedDescriptors();
    extras.ownGroup = true;
    // The filter too: a kernel without seccomp filters fails here, not at every command. Its first
    // build loads libseccomp, off the calling thread.
    auto building = runInBackground([] { return CommandFilter::program(); });
    extras.descriptorThree = co_await std::move(building);
    if (extras.descriptorThree.isEmpty())
        co_return QStringLiteral("no seccomp filter could be built");
    arguments << QStringLiteral("--seccomp") << QStringLiteral("3");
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
    QString notStarted;
    try {
        co_await start->release(child);
    } catch (const CommandSandboxUnavailable& error) {
        notStarted = error.message();
    }
    const int status = co_await child->waitForExit();
    co_await std::move(drainOutput);
    co_await std::move(drainError);
    if (status == 0 && notStarted.isEmpty())
        co_return QString();
    // bubblewrap's own words first: they say why it could not even tell its pid.
    const QString said = text::trimmed(output->text());
    if (!said.isEmpty())
        co_return said;
    co_return notStarted.isEmpty() ? QStringLiteral("exit status %1").arg(status) : notStarted;
}

// Covers the settings and credential files inside the tool chains bound read-only (`toolChains`:
// the real folder and where the sandbox shows it): an empty file in their place, or for INI-style
// ones a copy without the secret lines, made in the private temporary folder.
QStringList toolChainSettingsCovers(const std::vector<std::pair<QString, QString>>& toolChains,
                                    const QString& home, const QString& temporary) {
    QStringList arguments;
    int copies = 0;
    const auto shownAt = [&](const QString& real) -> QString {
        for (const auto& [target, path] : toolChains) {
            if (real == target || real.startsWith(target + QLatin1Char('/')))
                return path + real.mid(target.size());
        }
        // Outside the home folder the sandbox shows it where it lies; inside, it is out of sight.
        return real == home || real.startsWith(home + QLatin1Char('/')) ? QString() : real;
    };
    for (const auto& [target, path] : toolChains) {
        for (const QString& found : ToolChainSettings::find(target)) {
            const QFileInfo info(found);
            // A link is covered where it leads, as the sandbox would read it there.
            const QString real = info.isSymLink() ? info.canonicalFilePath() : found;
            const QString shown = real.isEmpty() ? QString() : shownAt(real);
            if (shown.isEmpty())
                continue;
            if (QFileInfo(real).isDir()) {
                arguments << QStringLiteral("--tmpfs") << shown;
                continue;
            }
            QString cover = QStringLiteral("/dev/null");
            if (!temporary.isEmpty() && ToolChainSettings::keepsCopyWithoutSecrets(info.fileName())) {
                const QString folder = temporary + QStringLiteral("/.tool-chain-settings");
                const QString copy = folder + QLatin1Char('/') + QString::number(copies);
                if (QDir().mkpath(folder) && writeSettingsWithoutSecrets(real, copy)) {
                    cover = copy;
                    ++copies;
                }
            }
            arguments << QStringLiteral("--ro-bind") << cover << shown;
        }
    }
    return arguments;
}

} // namespace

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

QString CommandSandbox::resolvedPath(const QString& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.toLocal8Bit().constData(), buffer))
        return QString::fromLocal8Bit(buffer);
    return path;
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

QStringList CommandSandbox::writablePlaces(const QStringList& writableRoots,
                                           const QString& temporaryDirectory) {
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
        if (std::any_of(std::begin(allowedVariables), std::end(allowedVariables),
                        [&](const char* variable) { return name == QLatin1String(variable); }))
            environment.insert(name, withoutCredentials(name, host.value(name)));
    }
    return environment;
}

QStringList CommandSandbox::isolationArguments() {
    // Abstract sockets (an X display, session buses) belong to a network namespace, and SysV shared memory
    // to an IPC one: neither is the host's, whatever the network switch says.
    QStringList arguments{QStringLiteral("--unshare-pid"), QStringLiteral("--new-session"),
                          QStringLiteral("--die-with-parent"), QStringLiteral("--unshare-net"),
                          QStringLiteral("--unshare-ipc")};
    if (::geteuid() == 0)
        arguments << QStringLiteral("--cap-drop") << QStringLiteral("ALL");
    return arguments;
}

QStringList CommandSandbox::wholeSystemArguments() {
    return QStringList{QStringLiteral("--ro-bind"), QStringLiteral("/"),    QStringLiteral("/"),
                       QStringLiteral("--dev"),     QStringLiteral("/dev"), QStringLiteral("--proc"),
                       QStringLiteral("/proc")} +
           isolationArguments();
}

QStringList CommandSandbox::bubblewrapArguments(const QStringList& writableRoots, bool allowNetwork,
                                                const QString& homeDirectory,
                                                const QString& temporaryDirectory,
                                                const std::vector<NestedRepositories::Entry>& nested) {
    // Everything readable and nothing writable, a private /dev with the harmless devices (null,
    // tty, the descriptor links), a process namespace of its own (no host process can be seen or
    // signalled, and everything the command started ends with it), a new session (no keystrokes
    // pushed into the app's terminal), then the writable places on top.
    QStringList arguments = wholeSystemArguments();
    // Every tmpfs has a size: its pages are memory that no process of the command is charged for.
    const auto tmpfs = [&arguments](const QString& path, qint64 bytes) {
        arguments << QStringLiteral("--size") << QString::number(bytes) << QStringLiteral("--tmpfs") << path;
    };
    constexpr qint64 closedBytes = 1 << 20;
    tmpfs(QStringLiteral("/dev/shm"), sharedMemoryBytes);

    // Folders closed by an empty tmpfs; made read-only last, once the mounts inside them are made.
    // /dev too: only /dev/shm in it is for writing.
    QStringList closed{QStringLiteral("/dev")};
    // /run holds the host's services' sockets (buses, agents, databases, container engines): Unix
    // sockets are not network, so it is private whatever the switch says. Name lookups still need
    // the resolver's file when /etc/resolv.conf leads there.
    for (const char* folder : {"/run", "/var/run"}) {
        const QFileInfo info(QString::fromLatin1(folder));
        if (info.isDir() && !info.isSymLink()) {
            closed.append(info.filePath());
            tmpfs(info.filePath(), closedBytes);
        }
    }
    // Names resolve through the network stack's resolver; the host's may be on its loopback.
    const QString resolver = resolvedPath(QStringLiteral("/etc/resolv.conf"));
    if (allowNetwork) {
        if (const QString stub = stubResolverFile(); !stub.isEmpty())
            arguments << QStringLiteral("--ro-bind") << stub << resolver;
    }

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
            arguments << QStringLiteral("--setenv") << QString::fromLatin1(variable)
                      << QString::fromLatin1(folder);
        // ~/.npmrc is hidden for its tokens; its other settings (a registry mirror) still apply,
        // from a copy without them.
        if (writeSettingsWithoutSecrets(homeDirectory + QStringLiteral("/.npmrc"),
                                        temporary + QStringLiteral("/.npmrc")))
            arguments << QStringLiteral("--setenv") << QStringLiteral("npm_config_userconfig")
                      << QStringLiteral("/tmp/.npmrc");
    }
    // The home folder is closed; only the tool chains in it are opened, read-only. A project or a
    // writable place in the home folder is bound on top further down.
    const QString home = resolvedPath(normalizedPath(homeDirectory));
    // One in the host's temporary folders is out of sight already, behind the private one.
    const bool homeInTemporary = !bound.isEmpty() && (home.startsWith(QLatin1String("/tmp/")) ||
                                                      home.startsWith(QLatin1String("/var/tmp/")));
    if (home != QLatin1String("/") && !homeInTemporary && QFileInfo(home).isDir()) {
        closed.append(home);
        tmpfs(home, closedBytes);
        std::vector<std::pair<QString, QString>> toolChains;
        for (const char* toolChain : homeToolChains) {
            const QString path = home + QLatin1Char('/') + QLatin1String(toolChain);
            const QString target = resolvedPath(path);
            if (QFileInfo::exists(target)) {
                arguments << QStringLiteral("--ro-bind") << target << path;
                toolChains.emplace_back(target, path);
            }
        }
        // Their own settings files are the user's too: tokens in a version's npmrc, a conda condarc.
        arguments << toolChainSettingsCovers(toolChains, home, bound.isEmpty() ? QString() : temporary);
        for (const auto& cache : SandboxTemporaryFolders::lentPackageCaches) {
            const QString path = home + QLatin1Char('/') + QLatin1String(cache[0]);
            const QString target = resolvedPath(path);
            if (QFileInfo(target).isDir())
                arguments << QStringLiteral("--ro-bind") << target << path;
        }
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
            return path == root ||
                   path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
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
        if (!dotGit.exists() && !dotGit.isSymLink() && QFileInfo(project).isWritable()) {
            tmpfs(dotGit.filePath(), closedBytes);
            arguments << QStringLiteral("--remount-ro") << dotGit.filePath();
        }
    }

    const auto hideFolder = [&](const QString& path) {
        // A link to a folder is hidden where it leads: /dev/null cannot cover a folder.
        const QString target = resolvedPath(path);
        const QFileInfo info(target);
        if (info.isDir()) {
            tmpfs(target, closedBytes);
            closed.append(target);
        } else if (info.exists())
            arguments << QStringLiteral("--ro-bind") << QStringLiteral("/dev/null") << target;
    };
    const auto hideFile = [&](const QString& path) {
        const QFileInfo info(path);
        if (info.exists() && !info.isDir())
            arguments << QStringLiteral("--ro-bind") << QStringLiteral("/dev/null") << resolvedPath(path);
    };
    // The app's own data folder may lie outside the home folder.
    hideFile(codingSessionsFile());

    // An agent's socket named in the app's environment may lie anywhere.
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
    for (const QString& folder : closed)
        arguments << QStringLiteral("--remount-ro") << folder;
    arguments << QStringLiteral("--");
    return arguments;
}

QString CommandSandbox::privateTemporaryDirectory(const QString& project) {
    return SandboxTemporaryFolders::forProject(project);
}

CommandSandbox::Launch CommandSandbox::contain(QString program, QStringList arguments) {
    return Launch{std::move(program), std::move(arguments), ChildProcessExtras{true, {}}, {}};
}

QCoro::Task<> CommandSandbox::disarmNewRepositories(RunCheck before) {
    if (const std::shared_ptr<SandboxStart> start = std::exchange(before.start, nullptr))
        co_await start->end();
    co_await RunCheck::finish(std::move(before));
}

void CommandSandbox::finishInterruptedRuns() {
    RunCheck::finishInterruptedRuns();
}

QCoro::Task<std::optional<QString>> CommandSandbox::unavailableReason(bool allowNetwork) {
    const std::optional<QString> bubblewrap = bubblewrapPath();
    if (!bubblewrap)
        co_return missingMessage();

    if (allowNetwork && !SandboxStart::networkStackPath())
        co_return SandboxStart::missingStackMessage();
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
    // A writable home folder would let a command plant what runs at the user's next login.
    for (const QString& root : writableRoots) {
        if (const std::optional<QString> refusal = WorkspaceService::refusalReason(root))
            throw CommandSandboxUnavailable(*refusal);
    }
    // The walks (nested repositories, /run's sockets) run off the caller's thread. The task is made
    // in its own statement: g++ 12 mishandles capturing lambdas that are temporaries of a co_await
    // expression.
    if (std::optional<QFuture<void>> ahead = SandboxWalks::underWay(writableRoots))
        co_await *ahead;
    auto preparing = runInBackground([writableRoots, allowNetwork] {
        const QString temporary = privateTemporaryDirectory(writableRoots.value(0));
        // Beside the walk: neither waits for the other.
        QFuture<void> lending =
            QtConcurrent::run(SandboxTemporaryFolders::lendPackageCaches, QDir::homePath(), temporary);
        auto walk = std::make_shared<const NestedRepositories::Snapshot>(
            NestedRepositories::find(writableRoots, SandboxWalks::last(writableRoots).get()));
        SandboxWalks::warnIfIncomplete(*walk);
        SandboxWalks::remember(writableRoots, walk);
        RunCheck check = RunCheck::begin(walk, writableRoots);
        lending.waitForFinished();
        QStringList launchArguments =
            bubblewrapArguments(writableRoots, allowNetwork, QDir::homePath(), temporary, walk->entries);
        QString notice = SandboxTemporaryFolders::unlentCachesNotice(QDir::homePath(), temporary);
        return std::make_tuple(std::move(check), std::move(launchArguments), std::move(notice));
    });
    auto [nested, launchArguments, notice] = co_await std::move(preparing);
    ChildProcessExtras extras;
    // A Unix socket at a path reaches a host service whatever the namespace: no command may make
    // one. The session keyring is refused too.
    extras.descriptorThree = CommandFilter::program();
    std::shared_ptr<SandboxStart> start = SandboxStart::make(allowNetwork);
    if (extras.descriptorThree.isEmpty() || !start) {
        // Nothing ran: nothing to check.
        nested.cancel();
        throw CommandSandboxUnavailable(unusableMessage(
            start ? QStringLiteral("no seccomp filter could be built") : QStringLiteral("no pipes left")));
    }
    extras.passed = start->passedDescriptors();
    // Memory and task limits of its own, and nothing it starts outlives it.
    extras.ownGroup = true;
    nested.start = start;
    launchArguments.insert(launchArguments.size() - 1, QStringLiteral("--seccomp"));
    launchArguments.insert(launchArguments.size() - 1, QStringLiteral("3"));
    for (const QString& option : SandboxStart::bubblewrapOptions())
        launchArguments.insert(launchArguments.size() - 1, option);
    launchArguments << program << arguments;
    co_return Launch{*bubblewrap,       launchArguments,  extras,
                     std::move(nested), std::move(start), std::move(notice)};
}

QCoro::Task<> CommandSandbox::started(Launch& launch, std::shared_ptr<ChildProcess> child) {
    if (!launch.start)
        co_return;
    std::optional<QString> failure;
    try {
        co_await launch.start->release(child);
    } catch (const CommandSandboxUnavailable& error) {
        failure = error.message();
    }
    if (!failure)
        co_return;
    // Nothing ran: what bubblewrap said is the reason, and there is nothing to check.
    auto said = std::make_shared<CappedBuffer>(4096);
    auto draining = child->drainStandardOutput(said);
    auto drainingErrors = child->drainStandardError(said);
    co_await child->waitForExit();
    co_await std::move(draining);
    co_await std::move(drainingErrors);
    launch.repositories.cancel();
    const QString words = text::trimmed(said->text());
    throw CommandSandboxUnavailable(
        words.isEmpty() ? *failure : *failure + QStringLiteral(" bubblewrap said: ") + words);
}

QFuture<void> CommandSandbox::prepare(QStringList writableRoots) {
    return SandboxWalks::prepare(std::move(writableRoots));
}

void CommandSandbox::forgetWalksForTesting() {
    SandboxWalks::forgetForTesting();
}

void CommandSandbox::resetAvailabilityForTesting() {
    AvailabilityCache& cache = availabilityCache();
    std::lock_guard lock(cache.mutex);
    cache.failures.clear();
}

} // namespace quorlai
