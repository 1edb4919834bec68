/*
 * Unpacks a tar package into a staging folder through libarchive, and removes such a folder again.
 * unpack() takes the entries in order: it checks name, mode, type and link target, rewrites path
 * and owner, then passes header and data to the disk writer. Symbolic links are collected on the
 * way and examined by checkLink() after the last entry, when the whole tree exists. A refusal
 * throws UpdatePackageError and leaves what was already written, which removeUnpacked() can clear.
 */
#include "update/UpdatePackage.h"

#include "base/LoadedLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <archive.h>
#include <archive_entry.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace quorlai::UpdatePackage {
namespace {

// libarchive, with the compression and XML libraries it brings along, is loaded when a package is first
// unpacked: nothing else needs it, and linked it would be loaded and relocated at every start.
#define QUORLAI_LIBARCHIVE_FUNCTIONS(X)                                                                      \
    X(entry_filetype)                                                                                        \
    X(entry_hardlink)                                                                                        \
    X(entry_mode)                                                                                            \
    X(entry_pathname)                                                                                        \
    X(entry_pathname_utf8)                                                                                   \
    X(entry_perm)                                                                                            \
    X(entry_set_gid)                                                                                         \
    X(entry_set_hardlink)                                                                                    \
    X(entry_set_pathname)                                                                                    \
    X(entry_set_perm)                                                                                        \
    X(entry_set_uid)                                                                                         \
    X(entry_size)                                                                                            \
    X(entry_symlink)                                                                                         \
    X(error_string)                                                                                          \
    X(read_data_block)                                                                                       \
    X(read_free)                                                                                             \
    X(read_new)                                                                                              \
    X(read_next_header)                                                                                      \
    X(read_open_filename)                                                                                    \
    X(read_support_filter_gzip)                                                                              \
    X(read_support_format_tar)                                                                               \
    X(write_close)                                                                                           \
    X(write_data_block)                                                                                      \
    X(write_disk_new)                                                                                        \
    X(write_disk_set_options)                                                                                \
    X(write_finish_entry)                                                                                    \
    X(write_free)                                                                                            \
    X(write_header)

// Holds one function pointer for each name in the list above. The types come from decltype on the
// header's declarations, which is not evaluated and so creates no link-time need for the library.
struct Libarchive {
#define QUORLAI_DECLARE(name) decltype(&::archive_##name) name = nullptr;
    QUORLAI_LIBARCHIVE_FUNCTIONS(QUORLAI_DECLARE)
#undef QUORLAI_DECLARE
    bool isLoaded = false;
};

// The static is filled once, on the first call, even if several threads arrive together. A failed
// load is remembered as well and not tried again.
const Libarchive& libarchive() {
    static const Libarchive loaded = [] {
        Libarchive functions;
        // libarchive 3 is libarchive.so.13.
        LoadedLibrary library(QStringLiteral("archive"), 13, "UpdatePackage:");
#define QUORLAI_RESOLVE(name) library.resolve(functions.name, "archive_" #name);
        // The list is expanded a second time, so fields and symbols cannot drift apart: entry_size
        // is looked up as archive_entry_size.
        QUORLAI_LIBARCHIVE_FUNCTIONS(QUORLAI_RESOLVE)
#undef QUORLAI_RESOLVE
        functions.isLoaded = library.resolvedAll();
        return functions;
    }();
    return loaded;
}

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

// Throwing unwinds unpack(), whose unique_ptrs then free the reader and the writer.
[[noreturn]] void refuse(const QString& why) {
    throw UpdatePackageError(why);
}

// Reached only after unpack() has found the library loaded, so the pointers are not tested here.
// When the name cannot be given as UTF-8, its raw bytes are read in the local encoding.
QString entryName(archive_entry* entry) {
    const Libarchive& lib = libarchive();
    const char* utf8 = lib.entry_pathname_utf8(entry);
    return utf8 ? QString::fromUtf8(utf8) : QString::fromLocal8Bit(lib.entry_pathname(entry));
}

// The entry's path relative to the package root, without "./" and trailing slashes; refused when it is
// absolute or has a ".." part. Empty for the root itself.
QString relativePath(const QString& raw) {
    if (raw.startsWith(u'/'))
        refuse(QStringLiteral("the package holds an absolute path"));
    QStringList parts;
    // Empty parts cover doubled and trailing slashes: "./app//bin/" becomes "app/bin". A ".." is
    // refused even where it would stay inside, as in "a/../b".
    for (const QString& part : raw.split(u'/', Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            refuse(QStringLiteral("the package holds a path that leaves its folder"));
        if (part != QLatin1String("."))
            parts << part;
    }
    return parts.join(u'/');
}

// A link target, followed from the link's folder, must stay inside the root and must not pass through
// another link (whose own target could lead anywhere).
void checkLink(const QString& root, const QString& linkPath) {
    char buffer[4096];
    const QByteArray full = QFile::encodeName(root + u'/' + linkPath);
    const ssize_t length = ::readlink(full.constData(), buffer, sizeof buffer);
    // readlink() neither terminates the text nor reports that it was cut, so a completely filled
    // buffer counts as unreadable; 4095 bytes is the longest target accepted.
    if (length <= 0 || std::size_t(length) >= sizeof buffer)
        refuse(QStringLiteral("the package holds a link that cannot be read"));
    const QString text = QFile::decodeName(QByteArray(buffer, int(length)));
    if (text.startsWith(u'/'))
        refuse(QStringLiteral("the package holds a link that leaves its folder"));
    // The folders from the root down to the current position, starting with the link's own. For a
    // link "app/lib/x" to "../../y" this goes from app/lib to app to empty, then to y; a third
    // ".." would find the list empty and be refused.
    QStringList where = linkPath.split(u'/', Qt::SkipEmptyParts);
    where.removeLast();
    const QStringList parts = text.split(u'/', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (where.isEmpty())
                refuse(QStringLiteral("the package holds a link that leaves its folder"));
            where.removeLast();
            continue;
        }
        where << part;
        // The last part may itself be a link, since a symbolic link from the package gets its own
        // check. Only the parts before it must not be links.
        if (i + 1 < parts.size()) {
            struct stat info {};
            const QByteArray step = QFile::encodeName(root + u'/' + where.join(u'/'));
            // lstat() looks at the link itself, where stat() would follow it. A part that does not
            // exist makes the call fail and is let through, so a dangling link is not refused.
            if (::lstat(step.constData(), &info) == 0 && S_ISLNK(info.st_mode))
                refuse(QStringLiteral("the package holds a link that leads through another link"));
        }
    }
}

// Gives the owner full rights on `dir` and every folder under it (never through a link), so that they can
// be listed and emptied.
void openFolders(const QString& dir) {
    // The rights come before the listing, because a folder without read and execute rights cannot
    // be listed. Existing bits are kept.
    QFile::setPermissions(dir, QFile::permissions(dir) | QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                   QFileDevice::ExeOwner);
    // Hidden is needed for folders whose names start with a dot; left closed, they could stop the
    // removal.
    const QStringList children =
        QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& child : children)
        openFolders(dir + u'/' + child);
}

} // namespace

void removeUnpacked(const QString& folder) {
    // QDir takes an empty path for the current directory, so it is turned away first.
    if (folder.isEmpty())
        return;
    const QFileInfo info(folder);
    // Tested before isDir(), which follows links: the link is removed and the folder it points to
    // is left alone.
    if (info.isSymLink()) {
        QFile::remove(folder);
        return;
    }
    if (!info.isDir())
        return;
    // Unpacked folders carry the package's modes and may lack write permission, which would keep
    // their contents from being deleted.
    openFolders(folder);
    QDir(folder).removeRecursively();
}

void unpack(const QString& archivePath, const QString& destination) {
    // mkpath() also succeeds for a folder that already exists, and whatever it holds is not
    // cleared.
    if (!QDir().mkpath(destination))
        refuse(QStringLiteral("the staging folder could not be created"));
    // Without links above it, so that the guard against writing through links does not trip on them.
    const QString root = QFileInfo(destination).canonicalFilePath();
    if (root.isEmpty())
        refuse(QStringLiteral("the staging folder could not be created"));

    const Libarchive& lib = libarchive();
    if (!lib.isLoaded)
        refuse(QStringLiteral("the unpacking library could not be loaded"));
    Reader reader(lib.read_new(), lib.read_free);
    // Filters and formats have to be enabled before the package is opened.
    lib.read_support_filter_gzip(reader.get());
    lib.read_support_format_tar(reader.get());
    const QByteArray path = QFile::encodeName(archivePath);
    if (lib.read_open_filename(reader.get(), path.constData(), 64 * 1024) != ARCHIVE_OK)
        refuse(QStringLiteral("the package could not be opened"));

    // libarchive's own guards as a second line: no "..", nothing written through a link. Paths are made
    // absolute here, after the checks above them.
    Writer writer(lib.write_disk_new(), lib.write_free);
    // PERM applies the entry's mode exactly instead of reducing it by the process's umask.
    lib.write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                 ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                 ARCHIVE_EXTRACT_SECURE_NODOTDOT);

    QStringList links;
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = lib.read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        // Warnings count as damage too: a status other than OK or end of file stops the unpacking.
        if (status != ARCHIVE_OK)
            refuse(QStringLiteral("the package is damaged"));
        const QString relative = relativePath(entryName(entry));
        const mode_t mode = lib.entry_mode(entry);
        if (mode & (S_ISUID | S_ISGID))
            refuse(QStringLiteral("the package holds a file with a setuid or setgid bit"));
        const char* hardlink = lib.entry_hardlink(entry);
        const mode_t type = lib.entry_filetype(entry);
        // A hard link names another entry from the package root, not from its own folder, so it
        // obeys the same path rule as names. The target is made absolute like the entry's path;
        // left relative, it would be looked up from the process's working directory.
        if (hardlink) {
            const QString target = relativePath(QString::fromLocal8Bit(hardlink));
            if (target.isEmpty())
                refuse(QStringLiteral("the package holds a link that leaves its folder"));
            lib.entry_set_hardlink(entry, QFile::encodeName(root + u'/' + target).constData());
        } else if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
            refuse(QStringLiteral("the package holds a device, FIFO or socket"));
        }
        // Packages often list their root as "./". That folder already exists, so the entry is
        // skipped and its mode and time are not applied.
        if (relative.isEmpty()) {
            if (type == AE_IFDIR)
                continue;
            refuse(QStringLiteral("the package holds an entry without a name"));
        }
        // An absolute target is refused before the link is written. A relative one can only be
        // judged against the finished tree, so it waits in the list.
        if (type == AE_IFLNK && !hardlink) {
            const char* target = lib.entry_symlink(entry);
            if (!target || target[0] == '/')
                refuse(QStringLiteral("the package holds a link that leaves its folder"));
            links << relative;
        }
        // Never the archive's owner: the files belong to whoever installs them.
        lib.entry_set_uid(entry, ::getuid());
        lib.entry_set_gid(entry, ::getgid());
        // Keeps the plain permission bits and drops the sticky bit, so 01755 becomes 0755. Setuid
        // and setgid were refused above.
        lib.entry_set_perm(entry, lib.entry_perm(entry) & 0777);
        lib.entry_set_pathname(entry, QFile::encodeName(root + u'/' + relative).constData());
        if (lib.write_header(writer.get(), entry) != ARCHIVE_OK)
            refuse(QStringLiteral("an entry could not be written (") +
                   QString::fromLocal8Bit(lib.error_string(writer.get())) + QStringLiteral(")"));
        // Folders, links and empty files have no data to copy. Each block comes with its offset,
        // so gaps in a sparse file are preserved.
        if (lib.entry_size(entry) > 0) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int read = lib.read_data_block(reader.get(), &block, &size, &offset);
                if (read == ARCHIVE_EOF)
                    break;
                if (read != ARCHIVE_OK)
                    refuse(QStringLiteral("the package is damaged"));
                if (lib.write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
                    refuse(QStringLiteral("a file could not be written"));
            }
        }
        if (lib.write_finish_entry(writer.get()) != ARCHIVE_OK)
            refuse(QStringLiteral("a file could not be written"));
    }
    // Folder modes and times are applied on closing, so that a read-only folder can still be
    // filled before. Closing explicitly lets a failure be reported; the deleter's result would be
    // lost.
    if (lib.write_close(writer.get()) != ARCHIVE_OK)
        refuse(QStringLiteral("a file could not be written"));
    // Checked during the loop, a link to "b/c" would pass while b is missing, though a later entry
    // could make b a link.
    for (const QString& link : links)
        checkLink(root, link);
}

} // namespace quorlai::UpdatePackage
