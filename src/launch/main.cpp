// The command that starts the app. It needs nothing but the C library, so it runs before Qt and the rest are
// loaded. A cold start would read each library a small piece at a time, as the loader maps it and faults its
// pages in, and wait on each piece; asked for whole files first, the disk reads them while the loader works,
// and the loader finds its pages in the page cache.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where the program's files lie beside this command, as the program looks for its modules: lib/quorlai in an
// installed tree (bin/ and lib/quorlai/, also the build folder's layout), lib/ inside an unpacked update's
// folder.
bool findBeside(const char* folder, const char* name, char* path, std::size_t size) {
    static const char* const withins[] = {"/../lib/quorlai/", "/lib/"};
    for (const char* within : withins) {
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

// The build lists the libraries the program and the app's module load, as this system's loader finds them:
// the program's first, then after an empty line those only the module adds. Each object is asked for after
// its libraries, in the order the loader comes to them. A file that is not there is skipped: this is only a
// hint; without the list only the program and the module are read ahead.
void readAheadAtStart(const char* list, const char* program, const char* module) {
    char text[64 * 1024];
    ssize_t size = -1;
    const int fd = list ? ::open(list, O_RDONLY | O_CLOEXEC) : -1;
    if (fd >= 0) {
        size = ::read(fd, text, sizeof text - 1);
        ::close(fd);
    }
    if (size < 0)
        size = 0;
    text[size] = '\0';
    const char* objects[] = {program, module};
    std::size_t object = 0;
    for (char* line = text;;) {
        char* end = std::strchr(line, '\n');
        if (end)
            *end = '\0';
        if (*line != '\0')
            readAhead(line);
        else if (object < 2 && objects[object])
            readAhead(objects[object++]);
        else
            ++object;
        if (!end)
            break;
        line = end + 1;
    }
    for (; object < 2; ++object) {
        if (objects[object])
            readAhead(objects[object]);
    }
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
    readAheadAtStart(findBeside(folder, QUORLAI_READ_AHEAD_LIST, list, sizeof list) ? list : nullptr, program,
                     findBeside(folder, QUORLAI_APP_MODULE, module, sizeof module) ? module : nullptr);

    // Lazily bound, as a program's libraries are when it is started itself.
    void* library = ::dlopen(program, RTLD_LAZY | RTLD_GLOBAL);
    using Entry = int (*)(int, char**);
    const auto entry = library ? reinterpret_cast<Entry>(::dlsym(library, "quorlai_program_main")) : nullptr;
    if (!entry) {
        std::fprintf(stderr, "quorlai: cannot start: %s\n", ::dlerror());
        return 127;
    }
    return entry(argc, argv);
}
