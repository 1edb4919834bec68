/*
 * Loads a library once, in the constructor, and looks symbols up either in it alone or across the
 * whole process.
 */
#include "base/LoadedLibrary.h"

#include <QDebug>
#include <dlfcn.h>

namespace quorlai {

LoadedLibrary::LoadedLibrary(const QString& name, int version, const char* user, Lookup lookup)
    : m_library(name, version), m_lookup(lookup) {
    // Has to come before load(): without this hint the library's symbols stay out of the global
    // scope that dlsym(RTLD_DEFAULT) searches.
    if (lookup == Lookup::process)
        m_library.setLoadHints(QLibrary::ExportExternalSymbolsHint);
    m_loaded = m_library.load();
    if (!m_loaded)
        qWarning().noquote() << user << "could not load" << name + QLatin1String(":") << m_library.errorString();
}

QFunctionPointer LoadedLibrary::address(const char* symbol) {
    if (m_lookup == Lookup::library)
        return m_library.resolve(symbol);
    return reinterpret_cast<QFunctionPointer>(::dlsym(RTLD_DEFAULT, symbol));
}

} // namespace quorlai
