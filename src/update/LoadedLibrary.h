#pragma once

#include <QLibrary>
#include <QString>

namespace quorlai {

// A system library loaded on first use, by its soname from the system's library path (never a path from
// elsewhere), for code that should not load it at every start. It stays loaded for the process.
class LoadedLibrary {
public:
    LoadedLibrary(const QString& name, int version, const char* user);
    bool isLoaded() const { return m_loaded; }
    // Sets `function` to the library's `symbol`; false when the library or the symbol is missing.
    template <typename Function>
    bool resolve(Function& function, const char* symbol) {
        function = m_loaded ? reinterpret_cast<Function>(m_library.resolve(symbol)) : nullptr;
        return function != nullptr;
    }

private:
    QLibrary m_library;
    bool m_loaded = false;
};

} // namespace quorlai
