#pragma once

#include <QString>

namespace quorlai {

// The private temporary folder of each project's sandboxed commands (their /tmp, which also holds
// their package and build caches), and the user's package caches lent into it.
class SandboxTemporaryFolders {
public:
    SandboxTemporaryFolders() = delete;

    // Folders of the user's package caches lent to sandboxed commands: shown read-only where they
    // are, and linked file by file into the private cache the package manager uses there, so that it
    // reads what the user has and writes only its own. npm reads tarballs by digest from content-v2
    // alone; its index is left out, as npm appends to its files in place. Home-relative, then
    // relative to the private temporary folder.
    static constexpr const char* lentPackageCaches[][2] = {
        {".npm/_cacache/content-v2", ".cache/npm/_cacache/content-v2"},
        {".cache/pip/http-v2", ".cache/pip/http-v2"},
        {".cache/pip/http", ".cache/pip/http"},
        {".cache/pip/wheels", ".cache/pip/wheels"},
        {".yarn/berry/cache", ".cache/yarn-berry/cache"}};

    // Where the private temporary folders are made: the host's temporary folder, unless that holds
    // its files in memory (a tmpfs), where what commands write would count against no limit of
    // theirs; then a folder of the user's cache on disk.
    static QString parentFolder();

    // This process's private temporary folder for the sandboxed commands of `project` (0700, made
    // on first use, locked while this process lives). The first one made also starts the removal
    // of those that earlier runs of the app left behind.
    static QString forProject(const QString& project);

    // Removes each private temporary folder in `temporaryFolder` that no running app holds (its
    // lock is free) and that has not changed for `quietSeconds`, without following any link a
    // command left there.
    static void removeStale(const QString& temporaryFolder, int quietSeconds);

    // Lends the user's package caches to the commands whose private temporary folder is `temporaryDirectory`.
    static void lendPackageCaches(const QString& homeDirectory, const QString& temporaryDirectory);
    // Why the user's package caches cannot be lent, as sentences for the user, the first time it is
    // asked for `temporaryDirectory` in this process: the home folder lies in the host's temporary
    // folders (hidden behind the private one) and holds a cache. Empty otherwise.
    static QString unlentCachesNotice(const QString& homeDirectory, const QString& temporaryDirectory);
};

} // namespace quorlai
