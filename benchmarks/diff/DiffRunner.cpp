// Reads two files and writes their unified diff to standard output, as `diff -u OLD NEW` does, so that
// the diff engine and diff can be timed the same way: as whole processes. Exit status as diff's:
// 0 for equal files, 1 when they differ, 2 on trouble.
//
// It runs the engine's comparison on the files' UTF-8 bytes as read, and is built without Qt: most of a
// small diff's time would otherwise go to loading Qt's libraries. Lines that need Unicode normalization
// are put in NFC by a small module with Qt, loaded only when such a line turns up.
#include "base/LineDiff.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace quorlai::linediff;

// A file's bytes, mapped (and read in at once) rather than copied.
struct MappedFile {
    const char* data = nullptr;
    std::size_t size = 0;
    bool ok = false;

    explicit MappedFile(const char* path) {
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat info{};
        if (fstat(fd, &info) == 0) {
            size = std::size_t(info.st_size);
            if (size == 0) {
                ok = true;
            } else {
                void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
                if (mapped != MAP_FAILED) {
                    data = static_cast<const char*>(mapped);
                    ok = true;
                }
            }
        }
        ::close(fd);
    }
    ~MappedFile() {
        if (data)
            munmap(const_cast<char*>(data), size);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    View<char> view() const { return {data ? data : "", size}; }
};

Lines<char> lineViews(View<char> text) {
    return splitLines(text, [text](std::size_t from) {
        if (from >= text.size())
            return View<char>::npos;
        const void* at = std::memchr(text.data() + from, '\n', text.size() - from);
        return at ? std::size_t(static_cast<const char*>(at) - text.data()) : View<char>::npos;
    });
}

// NFC through the module, loaded on first use.
std::string normalizedNfc(View<char> line) {
    using Nfc = char* (*)(const char*, std::size_t, std::size_t*);
    static Nfc nfc = [] {
        void* module = dlopen(QUORLAI_DIFF_NFC, RTLD_NOW | RTLD_LOCAL);
        Nfc found = module ? reinterpret_cast<Nfc>(dlsym(module, "quorlai_diff_nfc")) : nullptr;
        if (!found) {
            std::fputs("diff_runner: cannot load the normalization module\n", stderr);
            std::exit(2);
        }
        return found;
    }();
    std::size_t size = 0;
    char* out = nfc(line.data(), line.size(), &size);
    std::string result(out, size);
    std::free(out);
    return result;
}

// Standard output through one buffer.
class Output {
public:
    ~Output() { flush(); }
    void write(const char* data, std::size_t size) {
        if (m_used + size > sizeof m_buffer) {
            flush();
            if (size > sizeof m_buffer) {
                std::fwrite(data, 1, size, stdout);
                return;
            }
        }
        std::memcpy(m_buffer + m_used, data, size);
        m_used += size;
    }
    void put(char c) { write(&c, 1); }
    void flush() {
        std::fwrite(m_buffer, 1, m_used, stdout);
        m_used = 0;
    }

    // The sink of writeHunks.
    void hunk(int oldStart, int oldCount, int newStart, int newCount) {
        char header[96];
        const int size = std::snprintf(header, sizeof header, "@@ -%d,%d +%d,%d @@\n", oldStart, oldCount,
                                       newStart, newCount);
        write(header, std::size_t(size));
    }
    void line(char prefix, View<char> text, bool lacksNewline) {
        put(prefix);
        write(text.data(), text.size());
        put('\n');
        if (lacksNewline)
            write("\\ No newline at end of file\n", 28);
    }

private:
    char m_buffer[1 << 16];
    std::size_t m_used = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: diff_runner OLD NEW\n", stderr);
        return 2;
    }
    const MappedFile oldFile(argv[1]);
    const MappedFile newFile(argv[2]);
    if (!oldFile.ok || !newFile.ok) {
        std::fputs("diff_runner: cannot read the files\n", stderr);
        return 2;
    }
    const Lines<char> oldLines = lineViews(oldFile.view());
    const Lines<char> newLines = lineViews(newFile.view());
    const Changes changes = compare(oldLines, newLines, normalizedNfc);
    if (changes.equal)
        return 0;
    const std::vector<HunkSpan> spans = hunkSpans(changes);
    if (spans.empty())
        return 0;
    Output out;
    out.write("--- a/file\n+++ b/file\n", 22);
    writeHunks(oldLines, newLines, changes, spans, out);
    return 1;
}
