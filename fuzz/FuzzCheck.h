#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A broken invariant aborts, so that libFuzzer keeps the input as a crash.
#define FUZZ_CHECK(condition)                                                                        \
    do {                                                                                             \
        if (!(condition)) {                                                                          \
            std::fprintf(stderr, "invariant failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            std::abort();                                                                            \
        }                                                                                            \
    } while (false)

namespace quorlai::fuzz {

inline QByteArray bytes(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

inline QString text(const uint8_t* data, size_t size) {
    return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Two texts from one input, split at the first NUL (the second is empty without one).
inline std::pair<QString, QString> twoTexts(const uint8_t* data, size_t size) {
    const QByteArray all = bytes(data, size);
    const qsizetype cut = all.indexOf('\0');
    if (cut < 0)
        return {QString::fromUtf8(all), QString()};
    return {QString::fromUtf8(all.left(cut)), QString::fromUtf8(all.mid(cut + 1))};
}

// Whether `part` can be read out of `whole` in order, skipping characters.
inline bool isSubsequence(const QString& part, const QString& whole) {
    qsizetype at = 0;
    for (const QChar c : part) {
        while (at < whole.size() && whole[at] != c)
            ++at;
        if (at == whole.size())
            return false;
        ++at;
    }
    return true;
}

} // namespace quorlai::fuzz
