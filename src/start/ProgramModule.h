#pragma once

#include <QString>

class QLibrary;

namespace quorlai {

// Loads one of the program's modules (the app's, MathJax's) from beside the program's folder: lib/quorlai in
// an installed tree (bin/ and lib/quorlai/, also the build folder's layout), lib/ inside an unpacked update's
// folder; never anywhere a setting or the environment names. The module stays loaded for the process. Null,
// with the reason in `error`, when it is not there or does not load.
QLibrary* loadProgramModule(const QString& fileName, QString* error);

} // namespace quorlai
