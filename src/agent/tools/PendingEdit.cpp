#include "agent/tools/PendingEdit.h"

namespace quorlai {

int PendingEdit::addedLineCount() const {
    int count = 0;
    for (const DiffHunk& hunk : hunks)
        count += hunk.addedLineCount();
    return count;
}

int PendingEdit::removedLineCount() const {
    int count = 0;
    for (const DiffHunk& hunk : hunks)
        count += hunk.removedLineCount();
    return count;
}

} // namespace quorlai
