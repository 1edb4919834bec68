#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

namespace quorlai {

// A cold start reads a module's libraries one small read at a time, as the loader maps each in turn and
// faults its pages in: the disk is asked for one piece and the start waits on each. Read ahead on a thread
// beside the loader, the files are in the page cache as it comes to them.

// The module and, breadth first, every library it needs that is not in `loaded` (file names, as the
// loader's needed entries give them), each found in the first of `folders` that holds it. A library in
// none of them is left out: reading ahead is only a hint.
QStringList moduleFilesToReadAhead(const QString& modulePath, const QSet<QString>& loaded,
                                   const QStringList& folders);

// Starts reading the module's files ahead on a thread of its own; returns at once. The libraries the
// process has loaded are left out, and the others are looked for in the folders the loaded ones came from.
void readModuleAhead(const QString& modulePath);

} // namespace quorlai
