/*
 * Loads one versioned library at construction, remembers the outcome and logs a failure under the
 * caller's label.
 */
#include "update/LoadedLibrary.h"

#include <QDebug>

namespace quorlai {

LoadedLibrary::LoadedLibrary(const QString& name, int version, const char* user) : m_library(name, version) {
    m_loaded = m_library.load();
    if (!m_loaded)
        qWarning().noquote() << user << "could not load" << name + QLatin1String(":") << m_library.errorString();
}

} // namespace quorlai
