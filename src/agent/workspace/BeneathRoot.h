#pragma once

#include "base/Error.h"

#include <QByteArray>
#include <QString>
#include <optional>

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

    // Which file a read found: a write made from what was read replaces only that file.
    struct FileIdentity {
        quint64 device = 0;
        quint64 inode = 0;
        friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
    };

    // The regular file at `relativePath`, opened beneath the root without following any link and
    // checked on the opened descriptor: its bytes (at most one past `limit`) and which file it is.
    // Throws BeneathRootError: ELOOP or ENOTDIR for a link in the way, EISDIR or EINVAL for what is
    // not a regular file.
    struct ReadFile {
        QByteArray bytes;
        FileIdentity identity;
    };
    static ReadFile readFile(const QString& root, const QString& relativePath, qint64 limit);

    // Creates the missing folders of `relativePath`'s parent and replaces the file atomically (a
    // temporary file in the same folder renamed over it), keeping an existing file's permissions.
    // A link in the way fails with ELOOP or ENOTDIR. With `expected`, the name must still lead to
    // that very file (the one read) right before it is replaced, else ESTALE and nothing changes.
    // Throws BeneathRootError: for the folders with "Could not create folder <name>: <reason>", for
    // the file with the system's reason alone.
    static void writeFile(const QString& root, const QString& relativePath, const QByteArray& bytes,
                          const std::optional<FileIdentity>& expected = std::nullopt);

    // Opens an absolute path that has no symbolic link in it (one resolved beforehand), refusing
    // with ELOOP or ENOTDIR a component that has become a link since: the descriptor is then of
    // the very file the path names, wherever a command moved links in the meantime. `flags` as for
    // open(2); O_CLOEXEC is added. -1 with errno set when it fails.
    static int openWithoutLinks(const QString& absolutePath, int flags);
    // openWithoutLinks for reading a regular file, checked on the descriptor: EISDIR or EINVAL for what is
    // not one. A FIFO swapped in never blocks the open.
    static int openRegularFileWithoutLinks(const QString& absolutePath);

    // Whether openat2 is used (false on kernels without it).
    static bool hasOpenat2();
    // Tests take the plain walk of kernels without openat2 while `plainWalk` is set; cleared, openat2 is
    // looked for again.
    static void setPlainWalkForTesting(bool plainWalk);
};

} // namespace quorlai
