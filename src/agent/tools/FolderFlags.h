#pragma once

#include <QtGlobal>
#include <fcntl.h>
#include <time.h>

namespace quorlai {

// How the walks over a project open a folder: never through a link, never left to a child.
inline constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

inline qint64 nanoseconds(const struct timespec& time) {
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

} // namespace quorlai
