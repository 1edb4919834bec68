#include "agent/process/CommandGroup.h"

#include <QDebug>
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

QByteArray readSmallFile(const QString& path) {
    QFile file(path);
    // /proc and cgroup files report no size: read to their end.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray readSmallFile(const char* path) {
    return readSmallFile(QString::fromLatin1(path));
}

// The words of a cgroup list file (cgroup.controllers, cgroup.subtree_control, cgroup.procs).
QList<QByteArray> listIn(const QString& folder, const char* name) {
    return readSmallFile(folder + QLatin1Char('/') + QLatin1String(name)).simplified().split(' ');
}

// Only these two keep a command from taking the machine down; the others are not asked for.
constexpr const char* limitingControllers[] = {"memory", "pids"};

constexpr const char* appLeafPrefix = "quorlai-app-";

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

QString CommandGroup::prepareRoot() {
    const QString folder = ownFolder();
    if (folder.isEmpty() || controllersToHandDown(folder, ::getpid()).isEmpty())
        return folder;
    if (!handDownControllers(folder, ::getpid()))
        qDebug("CommandGroup: commands get no memory or task limits: the controllers could not be "
               "handed down");
    return folder;
}

QByteArray CommandGroup::controllersToHandDown(const QString& folder, pid_t self) {
    // A threaded group cannot take a leaf of its own, nor the memory controller.
    const QByteArray type = readSmallFile(folder + QStringLiteral("/cgroup.type")).trimmed();
    if (!type.isEmpty() && type != "domain")
        return {};
    // Never when others share the group (a terminal's, say): they would have to move too.
    if (listIn(folder, "cgroup.procs") != QList<QByteArray>{QByteArray::number(self)})
        return {};
    const QList<QByteArray> offered = listIn(folder, "cgroup.controllers");
    const QList<QByteArray> handed = listIn(folder, "cgroup.subtree_control");
    QByteArrayList wanted;
    for (const char* controller : limitingControllers) {
        if (offered.contains(controller) && !handed.contains(controller))
            wanted.append(QByteArray("+") + controller);
    }
    return wanted.join(' ');
}

bool CommandGroup::handDownControllers(const QString& folder, pid_t self) {
    const QByteArray controllers = controllersToHandDown(folder, self);
    if (controllers.isEmpty())
        return false;
    const QByteArray own = QFile::encodeName(folder);
    const QByteArray pid = QByteArray::number(self);
    const QByteArray leaf = own + '/' + appLeafPrefix + pid;
    if (::mkdir(leaf.constData(), 0755) != 0)
        return false;
    if (!writeText(leaf + "/cgroup.procs", pid)) {
        ::rmdir(leaf.constData());
        return false;
    }
    if (writeText(own + "/cgroup.subtree_control", controllers))
        return true;
    // Refused, as it is once another process joined meanwhile: back to where it was.
    writeText(own + "/cgroup.procs", pid);
    ::rmdir(leaf.constData());
    return false;
}

std::vector<CommandGroup::Limit> CommandGroup::limitsUnder(const QString& root) {
    const QList<QByteArray> handed = listIn(root, "cgroup.subtree_control");
    std::vector<Limit> limits;
    if (handed.contains("pids"))
        limits.push_back({"pids.max", QByteArray::number(taskLimit)});
    static const qint64 memory = machineMemory();
    if (handed.contains("memory") && memory > 0)
        limits.push_back({"memory.max", QByteArray::number(memory / memoryShareDivisor)});
    return limits;
}

std::shared_ptr<CommandGroup> CommandGroup::create(const QString& root) {
    if (root.isEmpty())
        return nullptr;
    static std::atomic<int> made{0};
    const QByteArray path = QFile::encodeName(root) + "/quorlai-" + QByteArray::number(::getpid()) + '-' +
                            QByteArray::number(++made);
    if (::mkdir(path.constData(), 0755) != 0)
        return nullptr;
    // Where the parent hands no controller down, the command runs unlimited, as without a group.
    for (const Limit& limit : limitsUnder(root))
        writeText(path + '/' + limit.file, limit.value);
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
        // quorlai-<pid>-<n> for commands, quorlai-app-<pid> for the app itself.
        const int field = name.startsWith(QLatin1String(appLeafPrefix)) ? 2 : 1;
        const QString pid = name.section(QLatin1Char('-'), field, field);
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
