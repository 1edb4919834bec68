#include "platform/UrlSchemeHandler.h"

#include "base/FileWrite.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPromise>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <chrono>
#include <cstdio>
#include <optional>

namespace quorlai {
namespace {

constexpr auto schemeMimeType = "x-scheme-handler/quorlai";
constexpr std::chrono::seconds xdgMimeTimeout{30};

// Whether an Exec argument must be quoted: it is empty or holds one of the reserved characters.
bool needsQuoting(const QString& argument) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    for (const QChar c : argument) {
        if (reserved.contains(c))
            return true;
    }
    return argument.isEmpty();
}

// One argument of an Exec line, quoted only when it must be: some launchers (xdg-open's generic
// path) take quotes as part of the program's name. Inside quotes ", `, $ and \ take a backslash;
// then the whole value gets the escapes of a string value (so a literal backslash ends up as four)
// and a literal % is doubled so that it is not read as a field code.
QString execArgument(const QString& argument) {
    QString quoted;
    if (needsQuoting(argument)) {
        quoted = QStringLiteral("\"");
        for (const QChar c : argument) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                quoted += u'\\';
            quoted += c;
        }
        quoted += u'"';
    } else {
        quoted = argument;
    }

    QString escaped;
    for (const QChar c : quoted) {
        switch (c.unicode()) {
        case u'\\':
            escaped += QStringLiteral("\\\\");
            break;
        case u'\n':
            escaped += QStringLiteral("\\n");
            break;
        case u'\t':
            escaped += QStringLiteral("\\t");
            break;
        case u'\r':
            escaped += QStringLiteral("\\r");
            break;
        case u'%':
            escaped += QStringLiteral("%%");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

enum class EntryWrite { Unchanged, Written, Failed };

// Writes the entry unless the file already holds exactly this text.
EntryWrite writeIfChanged(const QString& directory, const QString& path, const QByteArray& content) {
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == content)
        return EntryWrite::Unchanged;
    existing.close();
    if (!QDir().mkpath(directory) || !writeFileAtomically(path, content).ok())
        return EntryWrite::Failed;
    return EntryWrite::Written;
}

// The first handler that `list` (a mimeapps.list) names as the scheme's default, as xdg-mime reads it:
// only the first entry of [Default Applications] counts, and only its first desktop file.
std::optional<QString> defaultHandlerIn(const QString& list) {
    QFile file(list);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray prefix = QByteArray(schemeMimeType) + '=';
    bool inDefaults = false;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith("[Default Applications]"))
            inDefaults = true;
        else if (line.startsWith('['))
            inDefaults = false;
        else if (inDefaults && line.startsWith(prefix))
            return QString::fromUtf8(line.mid(prefix.size()).split(';').first());
    }
    return std::nullopt;
}

// Whether the user's mimeapps.list files already make our entry the scheme's default, looked up as
// `xdg-mime query default` does in the config folder `xdg-mime default` writes to: each desktop's own
// list first, then the common one; the first that names a handler decides. Saves running xdg-mime (a
// script of a dozen processes) on every start.
bool alreadyDefault(const QString& configHome, const QStringList& desktops) {
    QStringList lists;
    for (const QString& desktop : desktops) {
        if (!desktop.isEmpty())
            lists << configHome + u'/' + desktop.toLower() + QStringLiteral("-mimeapps.list");
    }
    lists << configHome + QStringLiteral("/mimeapps.list");
    for (const QString& list : lists) {
        if (const auto handler = defaultHandlerIn(list); handler && !handler->isEmpty())
            return *handler == QLatin1String(urlSchemeHandlerFileName);
    }
    return false;
}

struct EntryState {
    EntryWrite write = EntryWrite::Failed;
    bool isDefault = false;
};

// Makes `link` a symbolic link to `target`, replacing what was there in one step.
bool pointLink(const QString& link, const QString& target) {
    if (QFileInfo(link).symLinkTarget() == target)
        return true;
    if (!QDir().mkpath(QFileInfo(link).path()))
        return false;
    const QString fresh = link + QStringLiteral(".new");
    QFile::remove(fresh);
    if (!QFile::link(target, fresh))
        return false;
    if (::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(link).constData()) != 0) {
        QFile::remove(fresh);
        return false;
    }
    return true;
}

// Starts `process` and resumes once it has ended, failed to start or overrun `timeout`; true when it
// ran to its end (whatever its exit status). The process is killed when it overruns.
// (QCoroProcess of QCoro 0.8 waits out its whole timeout when the program cannot be started.)
QCoro::Task<bool> runToEnd(QProcess& process, std::chrono::milliseconds timeout) {
    QPromise<bool> promise;
    QFuture<bool> ended = promise.future();
    promise.start();
    bool settled = false;
    // Declared after the promise, so the connections below are gone before the promise is.
    QObject context;
    const auto settle = [&promise, &settled](bool ranToEnd) {
        if (settled)
            return;
        settled = true;
        promise.addResult(ranToEnd);
        promise.finish();
    };
    QObject::connect(&process, &QProcess::finished, &context, [settle] { settle(true); });
    QObject::connect(&process, &QProcess::errorOccurred, &context, [settle](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            settle(false);
    });
    // A timer of the frame's own, so it ends with the run: a single shot would still wake the app once
    // its time is up, long after the program ended.
    QTimer overrun;
    overrun.setSingleShot(true);
    QObject::connect(&overrun, &QTimer::timeout, &context, [settle, &process] {
        settle(false);
        process.kill();
    });
    overrun.start(timeout);
    process.start(QIODevice::ReadOnly);
    co_return co_await ended;
}

} // namespace

QString urlSchemeHandlerDesktopEntry(const QString& executablePath) {
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=QuorlAI\n"
                          "Exec=%1 %u\n"
                          "NoDisplay=true\n"
                          "Terminal=false\n"
                          "MimeType=%2;\n")
        .arg(execArgument(executablePath), QLatin1String(schemeMimeType));
}

QCoro::Task<bool> installUrlSchemeHandler(QString executablePath) {
    if (executablePath.isEmpty()) {
        qWarning("UrlSchemeHandler: no program path to register");
        co_return false;
    }
    if (!installedDesktopEntry(executablePath).isEmpty())
        co_return true;
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString directory = dataFolder + QStringLiteral("/applications");
    const QString path = directory + u'/' + QLatin1String(urlSchemeHandlerFileName);
    // A launcher that splits the Exec line at blanks and keeps quotes cannot start a program whose
    // path needs quoting: the entry names a link at a plain path instead, where there is one.
    QString program = executablePath;
    const QString link = dataFolder + QStringLiteral("/quorlai/url-handler");
    if (needsQuoting(executablePath) && !needsQuoting(link)) {
        QFuture<bool> linking =
            QtConcurrent::run([link, executablePath] { return pointLink(link, executablePath); });
        if (co_await linking)
            program = link;
    }
    const QByteArray content = urlSchemeHandlerDesktopEntry(program).toUtf8();

    // xdg-mime's own view of the folders: $XDG_CONFIG_HOME when set, else ~/.config.
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (configHome.isEmpty())
        configHome = QDir::homePath() + QStringLiteral("/.config");
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':');

    // Built in a statement of its own: g++ 12 destroys a capturing lambda that is made inside a
    // co_await expression twice (which is also why runInBackground cannot be used here for now).
    QFuture<EntryState> writing = QtConcurrent::run([directory, path, content, configHome, desktops] {
        EntryState state;
        state.write = writeIfChanged(directory, path, content);
        if (state.write == EntryWrite::Unchanged)
            state.isDefault = alreadyDefault(configHome, desktops);
        return state;
    });
    const EntryState state = co_await writing;
    if (state.write == EntryWrite::Failed) {
        qWarning().noquote() << "UrlSchemeHandler: cannot write" << path;
        co_return false;
    }
    // A freshly written entry is always registered: the desktop may not have seen it yet.
    if (state.isDefault)
        co_return true;

    QProcess process;
    process.setProgram(QStringLiteral("xdg-mime"));
    process.setArguments(
        {QStringLiteral("default"), QLatin1String(urlSchemeHandlerFileName), QLatin1String(schemeMimeType)});
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!co_await runToEnd(process, xdgMimeTimeout)) {
        qWarning().noquote() << "UrlSchemeHandler: xdg-mime did not run to its end:" << process.errorString();
        co_return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << "UrlSchemeHandler: xdg-mime failed with status" << process.exitCode() << ":"
                             << QString::fromLocal8Bit(process.readAll()).trimmed();
        co_return false;
    }
    co_return true;
}

} // namespace quorlai
