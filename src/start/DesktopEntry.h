#pragma once

#include "start/StartExport.h"

#include <QString>

namespace quorlai {

// The desktop entry that a package (or `cmake --install`) put beside the program at `executablePath`, in
// <prefix>/share/applications; empty for a copy that was not installed that way.
QUORLAI_START_EXPORT QString installedDesktopEntry(const QString& executablePath);

} // namespace quorlai
