#include "start/ModuleReadAhead.h"

#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorlai {
namespace {

// A string table larger than this is not one the loader would be given.
constexpr Elf64_Xword largestStringTable = 1 << 20;
constexpr Elf64_Half mostProgramHeaders = 256;
// Read ahead in pieces, so that the loader's own reads are not queued behind one long request.
constexpr off_t readAheadPiece = 1 << 20;

class File {
public:
    explicit File(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)) {}
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int fd() const { return m_fd; }

    template <typename T> bool readAt(off_t offset, T* out, std::size_t count = 1) const {
        const auto size = ssize_t(sizeof(T) * count);
        return m_fd >= 0 && ::pread(m_fd, out, std::size_t(size), offset) == size;
    }

private:
    int m_fd;
};

// The needed entries of a 64-bit little-endian ELF object, in its order; none for anything else.
QStringList neededLibraries(const File& file) {
    Elf64_Ehdr header;
    if (!file.readAt(0, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum > mostProgramHeaders)
        return {};
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    if (!file.readAt(off_t(header.e_phoff), segments.data(), segments.size()))
        return {};
    const auto dynamic = std::find_if(segments.begin(), segments.end(),
                                      [](const Elf64_Phdr& s) { return s.p_type == PT_DYNAMIC; });
    if (dynamic == segments.end())
        return {};
    std::vector<Elf64_Dyn> entries(dynamic->p_filesz / sizeof(Elf64_Dyn));
    if (!file.readAt(off_t(dynamic->p_offset), entries.data(), entries.size()))
        return {};
    std::vector<Elf64_Xword> needed;
    Elf64_Addr tableAddress = 0;
    Elf64_Xword tableSize = 0;
    for (const Elf64_Dyn& entry : entries) {
        if (entry.d_tag == DT_NULL)
            break;
        if (entry.d_tag == DT_NEEDED)
            needed.push_back(entry.d_un.d_val);
        else if (entry.d_tag == DT_STRTAB)
            tableAddress = entry.d_un.d_ptr;
        else if (entry.d_tag == DT_STRSZ)
            tableSize = entry.d_un.d_val;
    }
    // The string table is named by its address once loaded: the loaded segment that holds it says where it
    // lies in the file.
    const auto holder = std::find_if(segments.begin(), segments.end(), [&](const Elf64_Phdr& s) {
        return s.p_type == PT_LOAD && tableAddress >= s.p_vaddr && tableAddress - s.p_vaddr < s.p_filesz &&
               tableSize <= s.p_filesz - (tableAddress - s.p_vaddr);
    });
    if (needed.empty() || holder == segments.end() || tableSize == 0 || tableSize > largestStringTable)
        return {};
    std::vector<char> table(tableSize);
    if (!file.readAt(off_t(holder->p_offset + (tableAddress - holder->p_vaddr)), table.data(), table.size()))
        return {};
    QStringList names;
    for (const Elf64_Xword offset : needed) {
        if (offset >= tableSize)
            continue;
        const char* start = table.data() + offset;
        const auto* end = static_cast<const char*>(std::memchr(start, '\0', tableSize - offset));
        if (!end)
            continue;
        const QString name = QFile::decodeName(QByteArray(start, end - start));
        // A name with a slash is a path the loader takes as it is; none of the module's libraries has one.
        if (!name.isEmpty() && !name.contains(u'/'))
            names << name;
    }
    return names;
}

bool isRegularFile(const QString& path) {
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

void readAhead(const QString& path) {
    const File file(path);
    struct stat status;
    if (file.fd() < 0 || ::fstat(file.fd(), &status) != 0)
        return;
    for (off_t offset = 0; offset < status.st_size; offset += readAheadPiece)
        ::readahead(file.fd(), offset, std::size_t(readAheadPiece));
}

} // namespace

QStringList moduleFilesToReadAhead(const QString& modulePath, const QSet<QString>& loaded,
                                   const QStringList& folders) {
    QStringList files{modulePath};
    QSet<QString> seen = loaded;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QStringList needed = neededLibraries(File(files.at(i)));
        for (const QString& name : needed) {
            if (seen.contains(name))
                continue;
            seen.insert(name);
            for (const QString& folder : folders) {
                const QString path = folder + u'/' + name;
                if (isRegularFile(path)) {
                    files << path;
                    break;
                }
            }
        }
    }
    return files;
}

void readModuleAhead(const QString& modulePath) {
    struct Loaded {
        QSet<QString> names;
        QStringList folders;
    } loaded;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) -> int {
            if (!info->dlpi_name || !*info->dlpi_name)
                return 0;
            auto* into = static_cast<Loaded*>(data);
            const QFileInfo library(QFile::decodeName(info->dlpi_name));
            into->names.insert(library.fileName());
            if (!into->folders.contains(library.path()))
                into->folders.append(library.path());
            return 0;
        },
        &loaded);
    // A module the process has loaded already (its load on another thread) has nothing left to read.
    if (loaded.names.contains(QFileInfo(modulePath).fileName()))
        return;
    // Started before the loader takes its lock: a thread's start waits for that lock. The thread itself only
    // reads files.
    std::thread([modulePath, loaded = std::move(loaded)] {
        // Libraries first: the loader maps them before it relocates the module, whose own pages come last.
        QStringList files = moduleFilesToReadAhead(modulePath, loaded.names, loaded.folders);
        files.move(0, files.size() - 1);
        for (const QString& file : files)
            readAhead(file);
    }).detach();
}

} // namespace quorlai
