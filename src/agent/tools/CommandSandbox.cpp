#include "agent/tools/CommandSandbox.h"

#include "agent/config/CodeSettingKeys.h"
#include "agent/process/CappedBuffer.h"
#include "agent/process/ChildProcess.h"
#include "agent/tools/PackageCacheLinks.h"
#include "agent/workspace/WorkspaceService.h"
#include "base/Background.h"
#include "base/LoadedLibrary.h"
#include "base/Text.h"
#include "platform/AppDataFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScopeGuard>
#include <algorithm>
#include <atomic>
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

// Folders of the user's package caches lent to sandboxed commands: shown read-only where they
// are, and linked file by file into the private cache the package manager uses there, so that it
// reads what the user has and writes only its own. npm reads tarballs by digest from content-v2
// alone; its index is left out, as npm appends to its files in place. Home-relative, then
// relative to the private temporary folder.
const char* const lentPackageCaches[][2] = {{".npm/_cacache/content-v2", ".cache/npm/_cacache/content-v2"},
                                            {".cache/pip/http-v2", ".cache/pip/http-v2"},
                                            {".cache/pip/http", ".cache/pip/http"},
                                            {".cache/pip/wheels", ".cache/pip/wheels"},
                                            {".yarn/berry/cache", ".cache/yarn-berry/cache"}};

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

// "scheme://user:password@host:port/" without "user:password@"; the text unchanged when it has none.
QString withoutUserInfo(const QString& address) {
    const qsizetype scheme = address.indexOf(QLatin1String("://"));
    const qsizetype authorityStart = scheme < 0 ? 0 : scheme + 3;
    qsizetype authorityEnd = address.indexOf(QLatin1Char('/'), authorityStart);
    if (authorityEnd < 0)
        authorityEnd = address.size();
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'), authorityEnd - 1);
    if (at < authorityStart)
        return address;
    return address.left(authorityStart) + address.mid(at + 1);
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
    // The filter too: a kernel without seccomp filters fails here, not at every command. Its first
    // build loads libseccomp, off the calling thread.
    auto building = runInBackground([allowNetwork] { return CommandSandbox::commandFilter(allowNetwork); });
    extras.descriptorThree = co_await std::move(building);
    if (extras.descriptorThree.isEmpty())
        co_return QStringLiteral("no seccomp filter could be built");
    if (!allowNetwork)
        arguments << QStringLiteral("--unshare-net");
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
    const int status = co_await child->waitForExit();
    co_await std::move(drainOutput);
    co_await std::move(drainError);
    if (status == 0)
        co_return QString();
    const QString said = text::trimmed(output->text());
    co_return said.isEmpty() ? QStringLiteral("exit status %1").arg(status) : said;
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
        if (!allowed)
            continue;
        QString value = host.value(name);
        // A proxy address may carry its password: the command gets the address without it.
        if (name.endsWith(QLatin1String("_proxy"), Qt::CaseInsensitive) &&
            !name.startsWith(QLatin1String("no_"), Qt::CaseInsensitive))
            value = withoutUserInfo(value);
        environment.insert(name, value);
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

    // Folders closed by an empty tmpfs; made read-only last, once the mounts inside them are made.
    QStringList closed;
    // /run holds the host's services' sockets (buses, agents, databases, container engines): Unix
    // sockets are not network, so it is private whatever the switch says. Name lookups still need
    // the resolver's file when /etc/resolv.conf leads there.
    for (const char* folder : {"/run", "/var/run"}) {
        const QFileInfo info(QString::fromLatin1(folder));
        if (info.isDir() && !info.isSymLink()) {
            closed.append(info.filePath());
            arguments << QStringLiteral("--tmpfs") << info.filePath();
        }
    }
    const QString resolver = resolvedPath(QStringLiteral("/etc/resolv.conf"));
    if (resolver != QLatin1String("/etc/resolv.conf") && QFileInfo(resolver).isFile() &&
        std::any_of(closed.begin(), closed.end(),
                    [&](const QString& folder) { return resolver.startsWith(folder + QLatin1Char('/')); }))
        arguments << QStringLiteral("--ro-bind") << resolver << resolver;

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
    // The home folder is closed; only the tool chains in it are opened, read-only. A project or a
    // writable place in the home folder is bound on top further down.
    const QString home = resolvedPath(normalizedPath(homeDirectory));
    // One in the host's temporary folders is out of sight already, behind the private one.
    const bool homeInTemporary = !bound.isEmpty() && (home.startsWith(QLatin1String("/tmp/")) ||
                                                      home.startsWith(QLatin1String("/var/tmp/")));
    if (home != QLatin1String("/") && !homeInTemporary && QFileInfo(home).isDir()) {
        closed.append(home);
        arguments << QStringLiteral("--tmpfs") << home;
        for (const char* toolChain : homeToolChains) {
            const QString path = home + QLatin1Char('/') + QLatin1String(toolChain);
            const QString target = resolvedPath(path);
            if (QFileInfo::exists(target))
                arguments << QStringLiteral("--ro-bind") << target << path;
        }
        for (const auto& cache : lentPackageCaches) {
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
    static std::mutex mutex;
    static std::map<QString, QString> folders;
    std::lock_guard lock(mutex);
    QString& folder = folders[resolvedPath(normalizedPath(project))];
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        // mkdtemp makes it 0700: only this user can see what sandboxed commands leave there. One
        // per project: what a command leaves in /tmp never reaches another project's commands.
        QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/quorlai-sandbox-XXXXXX"));
        if (::mkdtemp(pattern.data()))
            folder = QFile::decodeName(pattern);
    }
    return folder;
}

CommandSandbox::Launch CommandSandbox::contain(QString program, QStringList arguments) {
    return Launch{std::move(program), std::move(arguments), ChildProcessExtras{true, {}}, {}};
}

namespace {

// The last walk of each project's folders: a command's walks list only what changed since.
std::mutex walksMutex;
std::map<QStringList, std::shared_ptr<const NestedRepositories::Snapshot>> lastWalks;

std::shared_ptr<const NestedRepositories::Snapshot> lastWalk(const QStringList& roots) {
    std::lock_guard lock(walksMutex);
    const auto found = lastWalks.find(roots);
    return found == lastWalks.end() ? nullptr : found->second;
}

void rememberWalk(const QStringList& roots, std::shared_ptr<const NestedRepositories::Snapshot> walk) {
    std::lock_guard lock(walksMutex);
    lastWalks[roots] = std::move(walk);
}

// The walks made ahead of a project's first command, while they last.
std::map<QStringList, QFuture<void>> pendingWalks;

std::optional<QFuture<void>> pendingWalk(const QStringList& roots) {
    std::lock_guard lock(walksMutex);
    const auto found = pendingWalks.find(roots);
    return found == pendingWalks.end() ? std::nullopt : std::optional(found->second);
}

// What the last lending of the caches into each private temporary folder saw.
std::mutex lentCachesMutex;
std::map<QString, std::vector<PackageCacheLinks::Seen>> lentCaches;

// Lends the user's package caches to the commands whose private temporary folder is `temporaryDirectory`.
void lendPackageCaches(const QString& homeDirectory, const QString& temporaryDirectory) {
    const QString home = resolvedPath(CommandSandbox::normalizedPath(homeDirectory));
    // A home folder in the host's temporary folders lies behind the private one: nothing there shows.
    if (temporaryDirectory.isEmpty() || home == QLatin1String("/") ||
        home.startsWith(QLatin1String("/tmp/")) || home.startsWith(QLatin1String("/var/tmp/")))
        return;
    const QString temporary = resolvedPath(CommandSandbox::normalizedPath(temporaryDirectory));
    std::lock_guard lock(lentCachesMutex);
    std::vector<PackageCacheLinks::Seen>& seen = lentCaches[temporary];
    seen.resize(std::size(lentPackageCaches));
    for (size_t i = 0; i < seen.size(); ++i) {
        // A private folder a command put a link in the way of is its own doing: its commands go
        // without the user's packages.
        (void)PackageCacheLinks::update(home + QLatin1Char('/') + QLatin1String(lentPackageCaches[i][0]),
                                        temporary, QLatin1String(lentPackageCaches[i][1]), seen[i]);
    }
}

QString runMarkerFolder() {
    return appDataDirectory() + QStringLiteral("/sandbox-runs");
}

// Names this process's notes, so that the check at start never takes a run still going here.
const QString& runMarkerPrefix() {
    static const QString prefix = randomHex(8) + QLatin1Char('-');
    return prefix;
}

// Notes a sandboxed run as unchecked, with the repositories there before it. Empty when it
// cannot be written (the run goes on; only a crash of the app would then leave it unchecked).
QString writeRunMarker(const NestedRepositories::Snapshot& walk) {
    static std::atomic<int> counter{0};
    nlohmann::json repositories = nlohmann::json::array();
    for (const NestedRepositories::Entry& entry : walk.entries)
        repositories.push_back({{"path", entry.path.toStdString()},
                                {"device", quint64(entry.device)},
                                {"inode", quint64(entry.inode)},
                                {"gitEntry", entry.gitEntry},
                                {"fingerprint", entry.fingerprint.toBase64().toStdString()}});
    nlohmann::json roots = nlohmann::json::array();
    for (const QString& root : walk.roots)
        roots.push_back(root.toStdString());
    const nlohmann::json note{{"roots", roots}, {"repositories", repositories}};
    const QString folder = runMarkerFolder();
    const QString path =
        folder + QLatin1Char('/') + runMarkerPrefix() + QString::number(counter++) + QStringLiteral(".json");
    const QByteArray bytes = QByteArray::fromStdString(note.dump());
    QSaveFile file(path);
    const bool noted = QDir().mkpath(folder) && file.open(QIODevice::WriteOnly) &&
                       file.write(bytes) == bytes.size() && file.commit();
    if (!noted) {
        qWarning("sandbox: could not note the run in %s", qUtf8Printable(folder));
        return {};
    }
    return path;
}

void disarmAllBut(const std::vector<NestedRepositories::Entry>& before,
                  const std::vector<NestedRepositories::Entry>& after) {
    for (const NestedRepositories::Entry& entry : after) {
        if (std::find(before.begin(), before.end(), entry) != before.end())
            continue;
        if (NestedRepositories::disarm(entry))
            qInfo("sandbox: disarmed the repository a command made or changed at %s",
                  qUtf8Printable(entry.path));
    }
}

void warnIfIncomplete(const NestedRepositories::Snapshot& walk) {
    if (!walk.complete)
        qWarning("sandbox: some folders of %s could not be opened to look for repositories",
                 qUtf8Printable(walk.roots.join(QStringLiteral(", "))));
}

void checkAfterRun(const NestedRepositories::Snapshot& before, const QStringList& writableRoots,
                   const QString& marker) {
    auto after = std::make_shared<const NestedRepositories::Snapshot>(
        NestedRepositories::find(writableRoots, &before));
    warnIfIncomplete(*after);
    disarmAllBut(before.entries, after->entries);
    rememberWalk(writableRoots, after);
    if (!marker.isEmpty())
        QFile::remove(marker);
}

} // namespace

struct CommandSandbox::RunCheck::State {
    std::shared_ptr<const NestedRepositories::Snapshot> before;
    QStringList writableRoots;
    QString marker;
    std::atomic<bool> checked{false};

    ~State() {
        if (checked || !before)
            return;
        (void)QtConcurrent::run([before = before, writableRoots = writableRoots, marker = marker] {
            checkAfterRun(*before, writableRoots, marker);
        });
    }
};

QCoro::Task<> CommandSandbox::disarmNewRepositories(RunCheck before, QStringList writableRoots) {
    auto disarming = runInBackground([state = before.state, writableRoots] {
        if (!state || !state->before || state->checked.exchange(true))
            return;
        checkAfterRun(*state->before, writableRoots, state->marker);
    });
    co_await std::move(disarming);
}

void CommandSandbox::finishInterruptedRuns() {
    const QDir folder(runMarkerFolder());
    for (const QFileInfo& note : folder.entryInfoList({QStringLiteral("*.json")}, QDir::Files)) {
        if (note.fileName().startsWith(runMarkerPrefix()))
            continue;
        QFile file(note.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        try {
            const nlohmann::json json = nlohmann::json::parse(file.readAll().toStdString());
            QStringList roots;
            for (const nlohmann::json& root : json.at("roots"))
                roots.append(QString::fromStdString(root.get<std::string>()));
            std::vector<NestedRepositories::Entry> before;
            for (const nlohmann::json& entry : json.at("repositories"))
                before.push_back({QString::fromStdString(entry.at("path").get<std::string>()),
                                  dev_t(entry.at("device").get<quint64>()),
                                  ino_t(entry.at("inode").get<quint64>()), entry.at("gitEntry").get<bool>(),
                                  QByteArray::fromBase64(QByteArray::fromStdString(
                                      entry.at("fingerprint").get<std::string>()))});
            const NestedRepositories::Snapshot now = NestedRepositories::find(roots);
            warnIfIncomplete(now);
            disarmAllBut(before, now.entries);
            qInfo("sandbox: checked %s after a run the app did not see end",
                  qUtf8Printable(roots.join(QStringLiteral(", "))));
        } catch (const nlohmann::json::exception&) {
            qWarning("sandbox: the note of an unchecked run could not be read: %s",
                     qUtf8Printable(note.fileName()));
        }
        file.close();
        QFile::remove(note.filePath());
    }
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

QByteArray CommandSandbox::commandFilter(bool allowNetwork) {
    const auto build = [](bool networked) {
        const SeccompFunctions seccomp = loadSeccomp();
        if (!seccomp.isComplete)
            return QByteArray();
        scmp_filter_ctx filter = seccomp.init(SCMP_ACT_ALLOW);
        if (!filter)
            return QByteArray();
        const auto release = qScopeGuard([&] { seccomp.release(filter); });
        // 32-bit programs reach the same calls by other numbers, and sockets through socketcall,
        // whose arguments lie in memory a filter cannot read.
        if (seccomp.nativeArch() == SCMP_ARCH_X86_64 && seccomp.addArch(filter, SCMP_ARCH_X86) != 0)
            return QByteArray();
        const bool hasX86 = seccomp.hasArch(filter, SCMP_ARCH_X86) == 0;
        const uint32_t refuse = SCMP_ACT_ERRNO(EPERM);
        // The session keyring is the app's: a command may neither read its keys nor add its own.
        bool built = true;
        for (const int call : {SCMP_SYS(add_key), SCMP_SYS(request_key), SCMP_SYS(keyctl)})
            built = built && seccomp.addRule(filter, refuse, call, 0) == 0;
        if (!networked) {
            // The kernel reads the family and type as ints: the upper half of a register must not matter.
            built = built &&
                    seccomp.addRule(filter, refuse, SCMP_SYS(socket), 1,
                                    SCMP_A0(SCMP_CMP_MASKED_EQ, 0xffffffffu, scmp_datum_t(AF_UNIX))) == 0;
            // A pair of datagram sockets can still send to any socket's path (sendto names one): only
            // connected kinds are left, stream and seqpacket. The low four bits are the kind.
            for (int kind = 0; kind < 16; ++kind) {
                if (kind == SOCK_STREAM || kind == SOCK_SEQPACKET)
                    continue;
                built = built && seccomp.addRule(filter, refuse, SCMP_SYS(socketpair), 1,
                                                 SCMP_A1(SCMP_CMP_MASKED_EQ, 0xfu, scmp_datum_t(kind))) == 0;
            }
            // Refused whole: rules on some of its calls beside the socketpair ones above leak
            // inside libseccomp 2.5, and without the network 32-bit programs need none of it.
            if (hasX86)
                built = built && seccomp.addRule(filter, refuse, SCMP_SYS(socketcall), 0) == 0;
            for (const int call :
                 {SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register)})
                built = built && seccomp.addRule(filter, refuse, call, 0) == 0;
        }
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
    };
    static const QByteArray networked = build(true);
    static const QByteArray offline = build(false);
    return allowNetwork ? networked : offline;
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
    // A writable home folder would let a command plant what runs at the user's next login.
    for (const QString& root : writableRoots) {
        if (const std::optional<QString> refusal = WorkspaceService::refusalReason(root))
            throw CommandSandboxUnavailable(*refusal);
    }
    // The walks (nested repositories, /run's sockets) run off the caller's thread. The task is made
    // in its own statement: g++ 12 mishandles capturing lambdas that are temporaries of a co_await
    // expression.
    if (std::optional<QFuture<void>> ahead = pendingWalk(writableRoots))
        co_await *ahead;
    auto preparing = runInBackground([writableRoots, allowNetwork] {
        const QString temporary = privateTemporaryDirectory(writableRoots.value(0));
        // Beside the walk: neither waits for the other.
        QFuture<void> lending = QtConcurrent::run(lendPackageCaches, QDir::homePath(), temporary);
        RunCheck check{std::make_shared<RunCheck::State>()};
        auto walk = std::make_shared<const NestedRepositories::Snapshot>(
            NestedRepositories::find(writableRoots, lastWalk(writableRoots).get()));
        warnIfIncomplete(*walk);
        rememberWalk(writableRoots, walk);
        check.state->before = walk;
        check.state->writableRoots = writableRoots;
        check.state->marker = writeRunMarker(*walk);
        lending.waitForFinished();
        QStringList launchArguments =
            bubblewrapArguments(writableRoots, allowNetwork, QDir::homePath(), temporary, walk->entries);
        return std::make_pair(std::move(check), std::move(launchArguments));
    });
    auto [nested, launchArguments] = co_await std::move(preparing);
    ChildProcessExtras extras;
    // Without the network loopback is private, but a Unix socket at a path reaches a host service
    // whatever the namespace: no command may make one. The session keyring is refused either way.
    extras.descriptorThree = commandFilter(allowNetwork);
    if (extras.descriptorThree.isEmpty()) {
        // Nothing ran: nothing to check.
        nested.state->checked = true;
        QFile::remove(nested.state->marker);
        throw CommandSandboxUnavailable(unusableMessage(QStringLiteral("no seccomp filter could be built")));
    }
    launchArguments.insert(launchArguments.size() - 1, QStringLiteral("--seccomp"));
    launchArguments.insert(launchArguments.size() - 1, QStringLiteral("3"));
    launchArguments << program << arguments;
    co_return Launch{*bubblewrap, launchArguments, extras, std::move(nested)};
}

QFuture<void> CommandSandbox::prepare(QStringList writableRoots) {
    std::lock_guard lock(walksMutex);
    if (const auto pending = pendingWalks.find(writableRoots); pending != pendingWalks.end())
        return pending->second;
    if (lastWalks.count(writableRoots))
        return QtFuture::makeReadyFuture();
    // Entered under the lock: the walk ends by taking it, so it finds itself in the table to leave.
    const auto walk = [writableRoots, home = QDir::homePath()] {
        lendPackageCaches(home, privateTemporaryDirectory(writableRoots.value(0)));
        auto found =
            std::make_shared<const NestedRepositories::Snapshot>(NestedRepositories::find(writableRoots));
        std::lock_guard lock(walksMutex);
        // A command's walk made meanwhile is the newer.
        lastWalks.try_emplace(writableRoots, std::move(found));
        pendingWalks.erase(writableRoots);
    };
    return pendingWalks[writableRoots] = QtConcurrent::run(walk);
}

void CommandSandbox::forgetWalksForTesting() {
    for (;;) {
        std::optional<QFuture<void>> pending;
        {
            std::lock_guard lock(walksMutex);
            if (pendingWalks.empty()) {
                lastWalks.clear();
                return;
            }
            pending = pendingWalks.begin()->second;
        }
        pending->waitForFinished();
    }
}

void CommandSandbox::resetAvailabilityForTesting() {
    AvailabilityCache& cache = availabilityCache();
    std::lock_guard lock(cache.mutex);
    cache.failures.clear();
}

} // namespace quorlai
