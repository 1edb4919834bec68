#pragma once

#include "start/StartExport.h"

#include <QString>

class QLibrary;

namespace quorlai {

class AppModule;

// Loads one of the program's modules (the app's, MathJax's) from beside the program's folder: lib/quorlai in
// an installed tree (bin/ and lib/quorlai/, also the build folder's layout), lib/ inside an unpacked update's
// folder; never anywhere a setting or the environment names. The module stays loaded for the process, and
// every symbol it needs is bound as it loads, so that one the program or a library lacks stops it there.
// Null, with the reason in `error`, when it is not there or does not load.
QUORLAI_START_EXPORT QLibrary* loadProgramModule(const QString& fileName, QString* error);

// Loads the app's module and checks its version (start/AppModule.h); null, with the reason in `error`, when
// it is missing, does not load or was built for another program.
AppModule* loadAppModule(const QString& fileName, QString* error);

} // namespace quorlai
