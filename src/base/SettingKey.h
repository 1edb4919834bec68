#pragma once

#include <QString>

namespace quorlai {

// A user-defaults key with the value a user who never set it gets. Each key is declared once, beside
// the code that owns it, and every reader goes through the declaration, so that no two places can
// disagree about the default.
template <typename T> struct SettingKey {
    const char* name;
    T fallback;

    QString key() const { return QString::fromLatin1(name); }
};

} // namespace quorlai
