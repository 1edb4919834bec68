// The command that starts the app. It needs nothing but the C library, so it runs before Qt and the rest are
// loaded. A cold start would read each library a small piece at a time, as the loader maps it and faults its
// pages in, and wait on each piece; asked for whole files first, the disk reads them while the loader works,
// and the loader finds its pages in the page cache.
#include "launch/ProgramEntry.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// `name` in the first of the program's folders that holds it.
bool findBeside(const char* folder, const char* name, char* path, std::size_t size) {
    for (const char* within : quorlai::launch::programFolders) {
        struct stat status;
        if (std::snprintf(path, size, "%s%s%s", folder, within, name) < int(size) &&
            ::stat(path, &status) == 0 && S_ISREG(status.st_mode))
            return true;
    }
    return false;
}

// Asks for the whole file and moves on.
void readAhead(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
    ::close(fd);
}

// The build lists the files the start reads, as this system has them: fontconfig's files and the libraries
// the program loads, then after an empty line the plugins and the libraries the app's module adds. Each
// object (the program, the module) is asked for after its section, in the order the loader comes to them. A
// file that is not there is skipped: this is only a hint; without the list only the program and the module
// are read ahead.
class StartFiles {
public:
    StartFiles(const char* list, const char* program, const char* module) : m_objects{program, module} {
        ssize_t size = -1;
        const int fd = list ? ::open(list, O_RDONLY | O_CLOEXEC) : -1;
        if (fd >= 0) {
            size = ::read(fd, m_text, sizeof m_text - 1);
            ::close(fd);
        }
        m_text[size < 0 ? 0 : size] = '\0';
        m_next = m_text;
    }

    // Asks for the files of the next section and its object; false once all have been asked for.
    bool readSection() {
        while (m_next) {
            char* line = m_next;
            char* end = std::strchr(line, '\n');
            if (end)
                *end = '\0';
            m_next = end ? end + 1 : nullptr;
            if (*line == '\0')
                break;
            readAhead(line);
        }
        if (m_object >= 2)
            return false;
        if (m_objects[m_object])
            readAhead(m_objects[m_object]);
        ++m_object;
        return true;
    }

private:
    char m_text[64 * 1024];
    char* m_next = nullptr;
    const char* m_objects[2];
    std::size_t m_object = 0;
};

void* readRemainingSections(void* files) {
    while (static_cast<StartFiles*>(files)->readSection()) {
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    char folder[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", folder, sizeof folder - 1);
    if (length <= 0) {
        std::fprintf(stderr, "quorlai: cannot tell where the program is installed\n");
        return 127;
    }
    folder[length] = '\0';
    *std::strrchr(folder, '/') = '\0';

    char program[PATH_MAX];
    if (!findBeside(folder, QUORLAI_PROGRAM_LIBRARY, program, sizeof program)) {
        std::fprintf(stderr, "quorlai: cannot start: %s is not installed beside %s\n",
                     QUORLAI_PROGRAM_LIBRARY, folder);
        return 127;
    }
    char module[PATH_MAX];
    char list[PATH_MAX];
    StartFiles files(findBeside(folder, QUORLAI_READ_AHEAD_LIST, list, sizeof list) ? list : nullptr, program,
                     findBeside(folder, QUORLAI_APP_MODULE, module, sizeof module) ? module : nullptr);
    // The program's libraries are asked for before the loader reads them; what the program reads once it runs
    // is asked for on a thread while the loader works.
    files.readSection();
    pthread_t reader;
    const bool reading = pthread_create(&reader, nullptr, readRemainingSections, &files) == 0;
    if (!reading)
        readRemainingSections(&files);

    // Lazily bound, as a program's libraries are when it is started itself.
    void* library = ::dlopen(program, RTLD_LAZY | RTLD_GLOBAL);
    using Entry = int (*)(int, char**);
    const auto entry = library ? reinterpret_cast<Entry>(::dlsym(library, QUORLAI_PROGRAM_ENTRY)) : nullptr;
    if (!entry)
        std::fprintf(stderr, "quorlai: cannot start: %s\n", ::dlerror());
    const int status = entry ? entry(argc, argv) : 127;
    // A short run (a link handed on) may end first: it leaves once the rest has been asked for.
    if (reading)
        pthread_join(reader, nullptr);
    return status;
}
