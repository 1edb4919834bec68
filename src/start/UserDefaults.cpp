/*
 * Keeps one QSettings object for the whole process behind a mutex and serves reads, writes and
 * flushes of the user defaults through it. Each public method locks the store and, where it needs
 * the settings, reaches them through settingsLocked(), which opens the INI file on first use.
 * While writes are held, an event filter on that object keeps changes in memory; releasing them
 * removes the filter and flushes.
 */
#include "start/UserDefaults.h"

#include <QEvent>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <memory>

namespace quorlai {
namespace {

// QSettings writes its changes when the update request it posts to itself arrives; held back, they stay
// pending until sync().
class HeldWrites : public QObject {
protected:
    // Returning true swallows the event before QSettings sees it; other event types pass through.
    bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::UpdateRequest; }
};

struct Store {
    QMutex mutex;
    // Doubles as the flag for held writes: non-null from holdWrites() until writeHeldChanges().
    std::unique_ptr<HeldWrites> held;
    // Declared before the settings so that the settings are written back before the folder goes.
    std::unique_ptr<QTemporaryDir> temporaryFolder;
    std::unique_ptr<QSettings> settings;
};

Store& store() {
    static Store instance;
    return instance;
}

// The caller must hold s.mutex, or two threads could both find the pointer empty and create the
// object twice.
QSettings& settingsLocked(Store& s) {
    if (!s.settings)
        s.settings = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                 QStringLiteral("QuorlAI"), QStringLiteral("QuorlAI"));
    return *s.settings;
}

} // namespace

// The lock ends with the return, so it covers the creation but not later calls on the reference.
QSettings& UserDefaults::settings() {
    Store& s = store();
    QMutexLocker lock(&s.mutex);
    return settingsLocked(s);
}

QVariant UserDefaults::value(const QString& key, const QVariant& defaultValue) {
    Store& s = store();
    QMutexLocker lock(&s.mutex);
    return settingsLocked(s).value(key, defaultValue);
}

void UserDefaults::setValue(const QString& key, const QVariant& value) {
    Store& s = store();
    QMutexLocker lock(&s.mutex);
    settingsLocked(s).setValue(key, value);
}

void UserDefaults::remove(const QString& key) {
    Store& s = store();
    QMutexLocker lock(&s.mutex);
    settingsLocked(s).remove(key);
}

bool UserDefaults::contains(const QString& key) {
    Store& s = store();
    QMutexLocker lock(&s.mutex);
    return settingsLocked(s).contains(key);
}

void UserDefaults::holdWrites() {
    Store& s = store();
    QMutexLocker lock(&s.mutex);
    if (s.held)
        return;
    s.held = std::make_unique<HeldWrites>();
    // Qt refuses a filter that lives in another thread than the watched object, so this must run
    // on the thread where the settings were created.
    settingsLocked(s).installEventFilter(s.held.get());
}

void UserDefaults::writeHeldChanges() {
    Store& s = store();
    QMutexLocker lock(&s.mutex);
    if (!s.held)
        return;
    // Removing the filter alone writes nothing, because the swallowed request is not delivered
    // again; the sync() below does the writing.
    s.held.reset();
    QSettings& settings = settingsLocked(s);
    settings.sync();
    // QSettings keeps the old file when it cannot write the new one; the store says so after a sign-in.
    if (settings.status() == QSettings::AccessError)
        qWarning("UserDefaults: %s could not be written", qPrintable(settings.fileName()));
}

bool UserDefaults::writeNow() {
    Store& s = store();
    QMutexLocker lock(&s.mutex);
    QSettings& settings = settingsLocked(s);
    // While writes are held, the result is only the status left by earlier file access.
    if (!s.held)
        settings.sync();
    return settings.status() != QSettings::AccessError;
}

QString UserDefaults::fileName() {
    Store& s = store();
    QMutexLocker lock(&s.mutex);
    return settingsLocked(s).fileName();
}

void UserDefaults::useTemporaryFileForTesting() {
    Store& s = store();
    QMutexLocker lock(&s.mutex);
    // Destroying the old object first writes its pending changes to its own file, and lets the
    // assignment to temporaryFolder below delete an earlier folder that is no longer in use.
    s.settings.reset();
    auto folder = std::make_unique<QTemporaryDir>();
    if (!folder->isValid())
        qFatal("UserDefaults: cannot make a temporary folder for the test defaults");
    s.settings =
        std::make_unique<QSettings>(folder->filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
    s.temporaryFolder = std::move(folder);
}

} // namespace quorlai
