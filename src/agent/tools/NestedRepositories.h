#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace quorlai {

// Git repositories below a project's folders other than the project's own: ".git" folders, files
// and links, and folders git takes as a repository by themselves (see isRepositoryShaped), the
// project folder included when it has no repository of its own. What a sandboxed command writes
// into one (a hook, an fsmonitor, a pager in its config) runs when the user next uses git there,
// outside the sandbox.
class NestedRepositories {
public:
    NestedRepositories() = delete;

    struct Entry {
        QString path; // the ".git" entry, or the repository's own folder
        dev_t device = 0;
        ino_t inode = 0;
        bool gitEntry = true; // named ".git" (else a folder that is a repository by itself)
        // The state of what git would run or follow there (config, config.worktree, commondir,
        // hooks), or of the ".git" file or link: any change to those shows here.
        QByteArray fingerprint;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // Which folder a walk saw, and its times: enough to tell at the next walk whether its entries
    // changed.
    struct FolderTimes {
        dev_t device = 0; // 0: not a folder when walked (or gone)
        ino_t inode = 0;
        qint64 modified = 0; // nanoseconds
        qint64 changed = 0;
    };

    struct Folder : FolderTimes {
        QByteArray name;                // its name in the folder above (a root's is empty)
        std::vector<Folder> subfolders; // the entries that were folders when it was listed
        bool repositoryShaped = false;
        bool hasGitEntry = false;
    };

    // The folders of a walk, one tree per root. Torn down without recursion: a command can make a
    // chain of folders deeper than any thread's stack.
    class FolderTrees {
    public:
        FolderTrees() = default;
        FolderTrees(FolderTrees&&) noexcept = default;
        FolderTrees& operator=(FolderTrees&& other) noexcept;
        FolderTrees(const FolderTrees&) = delete;
        FolderTrees& operator=(const FolderTrees&) = delete;
        ~FolderTrees();
        std::vector<Folder> roots;
    };

    // Every folder below the roots, and the repositories among them.
    struct Snapshot {
        QStringList roots;
        std::vector<Entry> entries; // sorted by path
        FolderTrees folders;        // in the order of `roots`
        qsizetype folderCount = 0;
        qint64 takenAt = 0; // the wall clock when the walk began, in nanoseconds
        // False when a folder could not be opened (not readable even to its owner, or no
        // descriptor left): what lies in it is not known.
        bool complete = true;
    };

    // Walks each root (resolved) completely, without following links, on several threads when
    // there is much to walk. With the walk of the same roots before, a folder whose identity and times are
    // those seen then (and were settled by then) is not listed again: its entries are the same, only its
    // subfolders are looked at. So a walk after a command costs a stat per folder plus a listing of what the
    // command changed. A folder that refuses even its owner is given the owner's read and search permission
    // for the walk, so that nothing can be hidden in one, and its own mode back once walked.
    static Snapshot find(const QStringList& roots, const Snapshot* previous = nullptr);

    // Whether `info` is of the folder `seen` describes, with the times seen then, and those older
    // than `settledBefore` (times within the clock's step of a walk could hide a change made right
    // after it).
    static bool isUnchanged(const FolderTimes& seen, const struct stat& info, qint64 settledBefore);

    // git's test of a repository folder, taken generously: a HEAD of any kind (git accepts a
    // link, and symbolic refs written several ways) with objects and refs of any kind (git
    // follows links to them), or with a commondir, which names where those are.
    static bool isRepositoryShaped(const std::vector<QByteArray>& names);

    // Whether `folder` would be a repository by itself once an entry named `added` is made in
    // it (an empty name: as it is).
    static bool wouldBeRepository(const QString& folder, const QString& added);

    // Takes from a repository a sandboxed command made what git would run or follow: a ".git"
    // file or link is removed (it names a folder of the command's choosing); in a folder, every
    // hook but the samples goes, the config keeps only an allow-list of plain settings (format,
    // remotes, branches), and commondir and config.worktree go; submodule folders under modules/
    // are treated the same. Works on descriptors opened without following links, so a link
    // swapped in meanwhile fails the step instead of reaching elsewhere. False when the entry is
    // no longer the one found. `fingerprintAfter` gets the disarmed folder's state (left empty
    // when the entry was removed).
    static bool disarm(const Entry& entry, QByteArray* fingerprintAfter = nullptr);

    // The config text with only the allowed settings, under their section headers. A line that
    // does not read plainly (continued, with text after a header, an include) is dropped, and
    // with it a section whose header does not read plainly.
    static QByteArray plainConfig(const QByteArray& config);
};

} // namespace quorlai
