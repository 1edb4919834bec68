/*
 * Tries its candidates in order and returns the first that is an absolute path to an executable
 * file; the last fallback is returned without that check.
 */
#include "agent/process/LoginShell.h"

#include <QFileInfo>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace quorlai {

namespace {

bool isExecutableFile(const QString& path) {
    if (!path.startsWith(QLatin1Char('/')))
        return false;
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

QString passwordDatabaseShell() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no limit to report. The storage must outlive the entry, whose
    // strings point into it.
    std::vector<char> storage(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives return value 0 with a null result, so both are tested.
    if (::getpwuid_r(::getuid(), &entry, storage.data(), storage.size(), &found) != 0 || !found ||
        !found->pw_shell)
        return {};
    return QString::fromLocal8Bit(found->pw_shell);
}

} // namespace

QString loginShellPath() {
    const QString fromEnvironment = qEnvironmentVariable("SHELL");
    if (isExecutableFile(fromEnvironment))
        return fromEnvironment;
    const QString fromDatabase = passwordDatabaseShell();
    if (isExecutableFile(fromDatabase))
        return fromDatabase;
    return QStringLiteral("/bin/sh");
}

} // namespace quorlai
