#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <sys/types.h>
#include <vector>

namespace quorlai {

// Git repositories below a project's folders other than the project's own: ".git" folders, files
// and links, and bare repositories (a folder with a valid HEAD, objects and refs). What a sandboxed
// command writes into one (a hook, an fsmonitor, a pager in its config) runs when the user next
// uses git there, outside the sandbox.
class NestedRepositories {
public:
    NestedRepositories() = delete;

    struct Entry {
        QString path; // the ".git" entry, or the bare repository's folder
        dev_t device = 0;
        ino_t inode = 0;
        bool gitEntry = true; // named ".git" (else a bare repository)
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    struct Found {
        std::vector<Entry> entries;
        bool complete = true; // false when the folder limit stopped the walk
    };

    // Walks each root (resolved) breadth first, without following links and without entering a
    // repository's own folder, over at most `folderLimit` folders in all: the cost stays bounded
    // in a project with a huge node_modules. What lies past the limit is not looked at. A root's
    // own ".git" is not listed.
    static Found find(const QStringList& roots, int folderLimit = defaultFolderLimit);

    // Takes from a repository a sandboxed command made what git would run or follow: a ".git"
    // file or link is removed (it names a folder of the command's choosing); in a folder, every
    // hook but the samples goes, the config keeps only an allow-list of plain settings (format,
    // remotes, branches), and commondir and config.worktree go; submodule folders under modules/
    // are treated the same. Works on descriptors opened without following links, so a link
    // swapped in meanwhile fails the step instead of reaching elsewhere. False when the entry is
    // no longer the one found.
    static bool disarm(const Entry& entry);

    // The config text with only the allowed settings, under their section headers. A line that
    // does not read plainly (continued, with text after a header, an include) is dropped, and
    // with it a section whose header does not read plainly.
    static QByteArray plainConfig(const QByteArray& config);

    static constexpr int defaultFolderLimit = 20000;
};

} // namespace quorlai
