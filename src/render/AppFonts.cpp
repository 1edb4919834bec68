/*
 * Loads the font files of the two bundled families into Qt's font database and builds fonts and
 * face names from a family and a weight. Registration looks for files by prefix under a resource
 * root, adds each one and reports the families that failed; it has to run before the fonts built
 * here can resolve to the bundled faces. The flag and the set of loaded paths are shared by the
 * process and used under one mutex. The other functions keep no state of their own beyond the
 * constant family list, and the licence text is read from disk on each call.
 */
#include "render/AppFonts.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QMutex>
#include <QSet>

namespace quorlai {

namespace {

QMutex registrationLock;
bool registered = false;
// Paths already added to the font database. They outlive a failed run, so a retry adds only what
// is still absent.
QSet<QString> registeredFiles;

// Each family is a set of static faces; the files of a family begin with its file prefix.
QString filePrefix(AppFonts::Family family) {
    return family == AppFonts::Family::inter ? QStringLiteral("Inter-") : QStringLiteral("PlusJakartaSans-");
}

QString licenceFile(AppFonts::Family family) {
    return family == AppFonts::Family::inter ? QStringLiteral("OFL-Inter.txt")
                                             : QStringLiteral("OFL-PlusJakartaSans.txt");
}

// The first directory with a match wins and the two are never merged: a single matching file in
// the root hides all of the family's files in Fonts. Empty when neither has one.
QStringList fontFiles(const QString& root, AppFonts::Family family) {
    for (const QString& dir : {root, root + QStringLiteral("/Fonts")}) {
        const QDir d(dir);
        const QStringList names = d.entryList({filePrefix(family) + "*.otf", filePrefix(family) + "*.ttf",
                                               filePrefix(family) + "*.woff", filePrefix(family) + "*.woff2"},
                                              QDir::Files, QDir::Name);
        if (!names.isEmpty()) {
            QStringList paths;
            for (const auto& name : names)
                paths << d.filePath(name);
            return paths;
        }
    }
    return {};
}

QString findResource(const QString& root, const QString& name) {
    for (const QString& path : {root + "/" + name, root + "/Fonts/" + name})
        if (QFile::exists(path))
            return path;
    return {};
}

} // namespace

const QList<AppFonts::Family>& AppFonts::allFamilies() {
    static const QList<Family> all{Family::inter, Family::plusJakartaSans};
    return all;
}

// Serves both as the name QFont looks the family up by and as the label in the licence notices, so
// it must equal the family name stored inside the font files.
QString AppFonts::rawValue(Family family) {
    return family == Family::inter ? QStringLiteral("Inter") : QStringLiteral("Plus Jakarta Sans");
}

// Returns the families with a missing or rejected file. An empty list means success, or that an
// earlier call already completed.
QList<AppFonts::Family> AppFonts::registerBundledFonts(const QString& root) {
    QMutexLocker lock(&registrationLock);
    if (registered)
        return {};
    QList<Family> failures;
    for (Family family : allFamilies()) {
        const QStringList files = fontFiles(root, family);
        if (files.isEmpty()) {
            qWarning().noquote() << "AppFonts:" << filePrefix(family) + "* is missing from the bundle";
            failures << family;
            continue;
        }
        // One rejected file marks the family as failed, but its remaining files are still added.
        bool ok = true;
        for (const auto& file : files) {
            if (registeredFiles.contains(file))
                continue; // already registered by an earlier, partial run: that counts as success
            if (QFontDatabase::addApplicationFont(file) < 0) {
                qWarning().noquote() << "AppFonts: could not register" << file;
                ok = false;
            } else {
                registeredFiles.insert(file);
            }
        }
        if (!ok)
            failures << family;
    }
    // Set only when nothing failed. If one Inter file is rejected, the next call runs again, skips
    // the files in the set and tries that one.
    registered = failures.isEmpty();
    return failures;
}

QString AppFonts::faceName(Family family, Weight weight) {
    const bool jakarta = family == Family::plusJakartaSans;
    QString suffix;
    switch (weight) {
    case Weight::ultraLight:
        suffix = "ExtraLight";
        break;
    case Weight::thin:
        // Plus Jakarta Sans uses its nearest face at both ends: thin gives
        // "PlusJakartaSans-ExtraLight", as ultraLight does, and black gives
        // "PlusJakartaSans-ExtraBold", as heavy does.
        suffix = jakarta ? "ExtraLight" : "Thin";
        break;
    case Weight::light:
        suffix = "Light";
        break;
    case Weight::medium:
        suffix = "Medium";
        break;
    case Weight::semibold:
        suffix = "SemiBold";
        break;
    case Weight::bold:
        suffix = "Bold";
        break;
    case Weight::heavy:
        suffix = "ExtraBold";
        break;
    case Weight::black:
        suffix = jakarta ? "ExtraBold" : "Black";
        break;
    case Weight::regular:
        suffix = "Regular";
        break;
    }
    return (jakarta ? QStringLiteral("PlusJakartaSans") : QStringLiteral("Inter")) + "-" + suffix;
}

QString AppFonts::licenseNotices(const QString& root) {
    QStringList lines{QStringLiteral("Fonts")};
    for (Family family : allFamilies())
        lines << rawValue(family) + QStringLiteral(", SIL Open Font License 1.1");
    QStringList texts;
    for (Family family : allFamilies()) {
        const QString path = findResource(root, licenceFile(family));
        QFile file(path);
        if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
            break;
        texts << QString::fromUtf8(file.readAll());
    }
    if (!texts.isEmpty())
        lines << texts.join(QStringLiteral("\n\n"));
    return lines.join(u'\n');
}

QFont::Weight AppFonts::qtWeight(Weight weight) {
    switch (weight) {
    case Weight::ultraLight:
        return QFont::ExtraLight;
    case Weight::thin:
        return QFont::Thin;
    case Weight::light:
        return QFont::Light;
    case Weight::medium:
        return QFont::Medium;
    case Weight::semibold:
        return QFont::DemiBold;
    case Weight::bold:
        return QFont::Bold;
    case Weight::heavy:
        return QFont::ExtraBold;
    case Weight::black:
        return QFont::Black;
    // Leaves the switch for the Normal return below, which also covers a value outside the enum.
    case Weight::regular:
        break;
    }
    return QFont::Normal;
}

QFont AppFonts::font(Family family, Weight weight, qreal pixelSize) {
    QFont font(rawValue(family));
    // Pixel sizes are whole and must be above zero: 13.4 becomes 13, and 0.3 rounds to 0 and is
    // raised to 1.
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    font.setWeight(qtWeight(weight));
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

void AppFonts::resetForTesting() {
    QMutexLocker lock(&registrationLock);
    // The set of paths stays, since the fonts remain in the database: the next registration
    // searches the directories again but does not add those files twice.
    registered = false;
}

} // namespace quorlai
