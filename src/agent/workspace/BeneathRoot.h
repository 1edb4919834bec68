#pragma once

#include "base/Error.h"

#include <QByteArray>
#include <QString>

namespace quorlai {

// A file operation below the project root that failed; the message says which and why.
class BeneathRootError : public Error {
public:
    BeneathRootError(const QString& message, int errorNumber) : Error(message), m_errorNumber(errorNumber) {}
    int errorNumber() const { return m_errorNumber; }

private:
    int m_errorNumber;
};

// Writes that cannot leave the project folder, even when a component of the path is swapped for a
// symbolic link after the path was checked: every component is opened relative to the folder
// above it without following links (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the
// kernel has it, else openat with O_NOFOLLOW), starting from a descriptor of the root.
class BeneathRoot {
public:
    BeneathRoot() = delete;

    // Creates the missing folders of `relativePath`'s parent and replaces the file atomically (a
    // temporary file in the same folder renamed over it), keeping an existing file's permissions.
    // A link in the way fails with ELOOP or ENOTDIR. Throws BeneathRootError: for the folders with
    // "Could not create folder <name>: <reason>", for the file with the system's reason alone.
    static void writeFile(const QString& root, const QString& relativePath, const QByteArray& bytes);

    // Opens an absolute path that has no symbolic link in it (one resolved beforehand), refusing
    // with ELOOP or ENOTDIR a component that has become a link since: the descriptor is then of
    // the very file the path names, wherever a command moved links in the meantime. `flags` as for
    // open(2); O_CLOEXEC is added. -1 with errno set when it fails.
    static int openWithoutLinks(const QString& absolutePath, int flags);

    // Whether openat2 is used (false on kernels without it).
    static bool hasOpenat2();
    // Tests take the plain walk of kernels without openat2 while `plainWalk` is set; cleared, openat2 is
    // looked for again.
    static void setPlainWalkForTesting(bool plainWalk);
};

} // namespace quorlai
