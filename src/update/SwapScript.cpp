/*
 * Composes a Bash script that swaps a staged folder for the installed one once the app has quit,
 * and starts it detached. writeAndStart() checks the process id, prepares the script folder,
 * writes the text from compose() into it and launches it, throwing at the first step that fails. A
 * successful return means only that the script was started; how the swap ends is not reported back
 * here.
 */
#include "update/SwapScript.h"

#include "base/Error.h"
#include "base/FileWrite.h"
#include "base/Text.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace quorlai::SwapScript {

QString compose(const Plan& plan) {
    QString s;
    s += QStringLiteral("#!/bin/bash\n"
                        "# Puts a staged copy of QuorlAI in place of the installed one. The app verified the\n"
                        "# package (signature, identifier, version) before writing this; nothing is checked\n"
                        "# here, and the installed folder is only ever renamed, never deleted before the new\n"
                        "# one is in place.\n"
                        "set -u\n");
    // Bash parses these lines, so the paths are quoted: an unquoted space would end the assignment
    // and run the rest as a command.
    s += QStringLiteral("STAGED=%1\n").arg(text::shellQuoted(plan.staged));
    s += QStringLiteral("DEST=%1\n").arg(text::shellQuoted(plan.destination));
    // Left for the shell to expand: $$ is the script's own process id, as in DEST.old-4321. The
    // backup sits beside the installed folder, so moving it there is a plain rename.
    s += QStringLiteral("BACKUP=\"$DEST.old-$$\"\n");
    s += QStringLiteral("PACKAGE=%1\n").arg(text::shellQuoted(plan.package));
    s += QStringLiteral("SCRIPT_DIR=%1\n").arg(text::shellQuoted(plan.scriptFolder));
    s += QStringLiteral("PID=%1\n").arg(plan.pid);
    s += QStringLiteral("RELAUNCH=%1\n").arg(text::shellQuoted(plan.relaunch));
    // Each pass sleeps half a second, so the default of 60 waits about 30 seconds.
    s += QStringLiteral("WAIT_PASSES=%1\n").arg(plan.waitPasses);
    // fail gets "keep" while the app still runs and "relaunch" once it has gone, so the user is
    // not left without a running copy. mv -T treats the target as the name itself; without it, a
    // folder still at that name would receive the source inside it.
    s += QStringLiteral(R"(
cleanup() {
    rm -f "$PACKAGE"
    rm -rf "$STAGED" "$SCRIPT_DIR"
}

relaunch() {
    if [ -x "$DEST/$RELAUNCH" ]; then
        setsid "$DEST/$RELAUNCH" </dev/null >/dev/null 2>&1 &
    fi
}

# fail MESSAGE relaunch|keep
fail() {
    if command -v notify-send >/dev/null 2>&1; then
        notify-send --app-name=QuorlAI "Update Failed" "$1" >/dev/null 2>&1
    fi
    cleanup
    if [ "$2" = relaunch ]; then
        relaunch
    fi
    exit 1
}

# The app is matched by its process id, never by name, so another running copy does not count.
exited=0
for _ in $(seq 1 "$WAIT_PASSES"); do
    if ! kill -0 "$PID" 2>/dev/null; then
        exited=1
        break
    fi
    sleep 0.5
done
if [ "$exited" -ne 1 ]; then
    # Never swap under a running app; it is still there, so nothing is started either.
    fail "QuorlAI did not quit, so the update was not installed." keep
fi
sleep 0.5

if [ -e "$DEST" ] || [ -L "$DEST" ]; then
    if ! mv -T -- "$DEST" "$BACKUP"; then
        fail "Could not replace the existing app." relaunch
    fi
fi
if ! mv -T -- "$STAGED" "$DEST"; then
    if [ -e "$BACKUP" ]; then
        mv -T -- "$BACKUP" "$DEST"
    fi
    fail "Could not move the new version into place." relaunch
fi
rm -rf "$BACKUP"
cleanup
relaunch
exit 0
)");
    return s;
}

qint64 writeAndStart(const Plan& plan) {
    // kill -0 on 0 or -1 would always succeed and the script would wait for nothing.
    if (plan.pid <= 1)
        throw Error(QStringLiteral("the app's process is unknown"));
    if (!QDir().mkpath(plan.scriptFolder) ||
        !QFile::setPermissions(plan.scriptFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        throw Error(QStringLiteral("the update folder could not be created"));
    const QString path = plan.scriptFolder + QStringLiteral("/swap.sh");
    if (!writeFileAtomically(path, compose(plan).toUtf8(), true).ok())
        throw Error(QStringLiteral("the update script could not be written"));
    if (!QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        throw Error(QStringLiteral("the update script could not be made executable"));

    // Its own session: quitting the app (and whatever it does to its children) does not reach it.
    QString program = QStandardPaths::findExecutable(QStringLiteral("setsid"));
    QStringList arguments{QStringLiteral("/bin/bash"), path};
    // Without setsid, /bin/bash becomes the program and the script path its only argument.
    if (program.isEmpty()) {
        program = arguments.takeFirst();
    }
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // The root folder is not one the script renames or removes, so its working directory stays
    // valid throughout.
    process.setWorkingDirectory(QStringLiteral("/"));
    process.setStandardInputFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!process.startDetached(&pid))
        throw Error(QStringLiteral("the update script could not be started"));
    return pid;
}

} // namespace quorlai::SwapScript
