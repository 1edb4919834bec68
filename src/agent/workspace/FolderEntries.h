#pragma once

#include <QByteArray>
#include <optional>
#include <vector>

namespace quorlai {

// One entry of a folder: its name and its kind as dirent tells it (DT_DIR, DT_LNK, DT_REG, or
// DT_UNKNOWN for any other kind), never following a link.
struct FolderEntry {
    QByteArray name;
    unsigned char type = 0;
};

// The entries of an open folder, without "." and ".."; none when it cannot be listed (no
// descriptor left, or a descriptor opened only for its path). The descriptor stays open, and each
// listing of it reads the whole folder.
std::optional<std::vector<FolderEntry>> folderEntries(int folder);

} // namespace quorlai
