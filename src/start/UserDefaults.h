#pragma once

#include "base/SettingKey.h"
#include "start/StartExport.h"

#include <QSettings>
#include <QString>
#include <QVariant>

namespace quorlai {

// The app's user defaults: an INI file under the XDG config folder (QuorlAI/QuorlAI.ini), with the
// keys exactly as the program passes them. The shared QSettings belongs to the main thread; the
// helpers below may be called from any thread.
class QUORLAI_START_EXPORT UserDefaults {
public:
    UserDefaults() = delete;

    static QSettings& settings();

    static QVariant value(const QString& key, const QVariant& defaultValue = {});
    static void setValue(const QString& key, const QVariant& value);
    static void remove(const QString& key);
    static bool contains(const QString& key);

    // The stored value under a declared key, or the key's default when nothing is stored there.
    template <typename T> static T value(const SettingKey<T>& key) {
        const QVariant stored = value(key.key());
        return stored.isValid() ? stored.value<T>() : key.fallback;
    }
    template <typename T> static void setValue(const SettingKey<T>& key, const T& value) {
        setValue(key.key(), QVariant::fromValue(value));
    }

    // From holdWrites() to writeHeldChanges(), changes are kept in memory and read back as usual, but not
    // written to the file: a first start writes its defaults after the window's first frame, since the
    // write waits on the disk.
    static void holdWrites();
    static void writeHeldChanges();

    // Writes what is pending now (unless held); false when the file could not be written (it then keeps
    // what it had).
    static bool writeNow();
    static QString fileName();

    // Points the defaults at a fresh, empty INI file that is removed when the process ends. A
    // reference from settings() taken before does not survive this.
    static void useTemporaryFileForTesting();
};

} // namespace quorlai
