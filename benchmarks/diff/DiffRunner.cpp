// Reads two files and writes their unified diff to standard output, as `diff -u OLD NEW` does, so that
// the diff engine and diff can be timed the same way: as whole processes. Exit status as diff's:
// 0 for equal files, 1 when they differ, 2 on trouble.
#include "agent/history/DiffEngine.h"

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <sys/stat.h>

namespace {

// The file's text, read in one go (its size known up front, so nothing is copied twice).
bool readFile(const char* path, QString& text) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return false;
    struct stat info{};
    QByteArray bytes;
    if (fstat(fileno(file), &info) == 0 && info.st_size > 0) {
        bytes.resize(qsizetype(info.st_size));
        bytes.resize(qsizetype(std::fread(bytes.data(), 1, size_t(bytes.size()), file)));
    }
    const bool ok = !std::ferror(file);
    std::fclose(file);
    text = QString::fromUtf8(bytes);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: diff_runner OLD NEW\n", stderr);
        return 2;
    }
    QString oldText;
    QString newText;
    if (!readFile(argv[1], oldText) || !readFile(argv[2], newText)) {
        std::fputs("diff_runner: cannot read the files\n", stderr);
        return 2;
    }
    const QString diff = quorlai::DiffEngine::unifiedDiff(QStringLiteral("file"), oldText, newText);
    const QByteArray out = diff.toUtf8();
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    return diff.isEmpty() ? 0 : 1;
}
