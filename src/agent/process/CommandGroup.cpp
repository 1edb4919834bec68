#include "agent/process/CommandGroup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorlai {

namespace {

// Memory a command may take at most: half the machine's, so a runaway one cannot take the app down.
constexpr qint64 memoryShareDivisor = 2;
// As RLIMIT_NPROC would: enough for any build, short of a fork bomb.
constexpr int taskLimit = 1024;

bool writeText(const QByteArray& path, const QByteArray& text) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return written;
}

QByteArray readSmallFile(const char* path) {
    QFile file(QString::fromLatin1(path));
    // /proc files report no size: read to their end.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qint64 machineMemory() {
    for (const QByteArray& line : readSmallFile("/proc/meminfo").split('\n')) {
        if (line.startsWith("MemTotal:")) {
            const QByteArray kilobytes = line.mid(9).trimmed().split(' ').value(0);
            return kilobytes.toLongLong() * 1024;
        }
    }
    return 0;
}

// "\040" and the like in mountinfo paths.
QByteArray unescapeMountPath(const QByteArray& text) {
    QByteArray path;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            path.append(char(text.mid(i + 1, 3).toInt(nullptr, 8)));
            i += 3;
        } else {
            path.append(text[i]);
        }
    }
    return path;
}

} // namespace

QString CommandGroup::ownFolder() {
    QByteArray mount;
    for (const QByteArray& line : readSmallFile("/proc/self/mountinfo").split('\n')) {
        const qsizetype separator = line.indexOf(" - ");
        if (separator < 0 || !line.mid(separator + 3).startsWith("cgroup2 "))
            continue;
        const QList<QByteArray> fields = line.left(separator).split(' ');
        if (fields.size() >= 5) {
            mount = unescapeMountPath(fields[4]);
            break;
        }
    }
    QByteArray own;
    for (const QByteArray& line : readSmallFile("/proc/self/cgroup").split('\n')) {
        if (line.startsWith("0::"))
            own = line.mid(3);
    }
    if (mount.isEmpty() || !own.startsWith('/') || own.contains("/.."))
        return {};
    const QByteArray folder = own == "/" ? mount : mount + own;
    // Making a group is not enough: moving into it takes write access to the parent's cgroup.procs.
    if (::access(folder.constData(), W_OK) != 0 ||
        ::access((folder + "/cgroup.procs").constData(), W_OK) != 0)
        return {};
    return QString::fromLocal8Bit(folder);
}

std::shared_ptr<CommandGroup> CommandGroup::create(const QString& root) {
    if (root.isEmpty())
        return nullptr;
    static std::atomic<int> made{0};
    const QByteArray path = QFile::encodeName(root) + "/quorlai-" + QByteArray::number(::getpid()) + '-' +
                            QByteArray::number(++made);
    if (::mkdir(path.constData(), 0755) != 0)
        return nullptr;
    // These files exist only where the parent hands the controllers down; without them the
    // command runs unlimited, as it would without a group.
    writeText(path + "/pids.max", QByteArray::number(taskLimit));
    static const qint64 memory = machineMemory();
    if (memory > 0)
        writeText(path + "/memory.max", QByteArray::number(memory / memoryShareDivisor));
    int procs = ::open((path + "/cgroup.procs").constData(), O_WRONLY | O_CLOEXEC);
    if (procs >= 0 && procs <= 2) {
        // Kept off the standard streams, which the launcher's command gets.
        const int moved = ::fcntl(procs, F_DUPFD_CLOEXEC, 3);
        ::close(procs);
        procs = moved;
    }
    if (procs < 0) {
        ::rmdir(path.constData());
        return nullptr;
    }
    return std::make_shared<CommandGroup>(Private{}, path, procs);
}

void CommandGroup::removeLeftovers(const QString& root) {
    if (root.isEmpty())
        return;
    const QString own = QString::number(::getpid());
    const QStringList groups =
        QDir(root).entryList({QStringLiteral("quorlai-*-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : groups) {
        const QString pid = name.section(QLatin1Char('-'), 1, 1);
        bool number = false;
        pid.toInt(&number);
        // Those of a running app are its own to remove; a populated one refuses.
        if (!number || pid == own || QFileInfo::exists(QStringLiteral("/proc/") + pid))
            continue;
        ::rmdir(QFile::encodeName(root + QLatin1Char('/') + name).constData());
    }
}

CommandGroup::CommandGroup(Private, QByteArray path, int procs) : m_path(std::move(path)), m_procs(procs) {}

CommandGroup::~CommandGroup() {
    closeProcsDescriptor();
}

void CommandGroup::closeProcsDescriptor() {
    if (m_procs >= 0)
        ::close(m_procs);
    m_procs = -1;
}

void CommandGroup::killMembers() const {
    writeText(m_path + "/cgroup.kill", "1");
}

bool CommandGroup::remove() const {
    return ::rmdir(m_path.constData()) == 0 || errno == ENOENT;
}

} // namespace quorlai
