#pragma once

#include <QLibrary>
#include <QString>

namespace quorlai {

// A system library loaded on first use, by its soname from the system's library path (never a path from
// elsewhere), for code that should not load it at every start. It stays loaded for the process.
class LoadedLibrary {
public:
    // Where symbols are looked up: in the library alone, or in the whole process as for a linked library,
    // so that a preloaded library standing in for some of them (as in tests) takes their place.
    enum class Lookup { library, process };

    LoadedLibrary(const QString& name, int version, const char* user, Lookup lookup = Lookup::library);
    bool isLoaded() const { return m_loaded; }
    // Whether the library loaded and every symbol asked for so far was found.
    bool resolvedAll() const { return m_loaded && !m_missing; }
    // Sets `function` to the library's `symbol`; false when the library or the symbol is missing.
    template <typename Function>
    bool resolve(Function& function, const char* symbol) {
        function = m_loaded ? reinterpret_cast<Function>(address(symbol)) : nullptr;
        m_missing = m_missing || !function;
        return function != nullptr;
    }

private:
    QFunctionPointer address(const char* symbol);

    QLibrary m_library;
    Lookup m_lookup;
    bool m_loaded = false;
    bool m_missing = false;
};

} // namespace quorlai
