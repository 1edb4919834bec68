#include "start/AppFonts.h"

#include "start/FontConfiguration.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QMap>
#include <QMutex>
#include <QResource>
#include <QSet>
#include <QtEndian>
#include <cstdlib>
#include <utility>

namespace quorlai {

namespace {

QMutex registrationLock;
bool registered = false;
// Whether a registration of every face has run, successful or not.
bool attempted = false;

// How Qt knows one registered face. Static faces of other weights often carry the weight in the family
// name ("Plus Jakarta Sans SemiBold"), so a family name with a weight alone would land on the nearest
// Regular or Bold face: each face is asked for by its own name, at its own weight class.
struct RegisteredFace {
    AppFonts::Family family;
    int designWeight; // the face's own weight class, 100 to 900
    QString qtFamily;
};
QMap<QString, RegisteredFace> registeredFaces; // by file

// The weight class of a face's OS/2 table, read straight from the file (an OpenType file or a WOFF one),
// 400 when the table is missing. Loading the face only to read this costs more than registering it.
int designWeight(const QByteArray& file) {
    constexpr int fallback = 400;
    const auto at = [&file](qsizetype offset, qsizetype size) { return offset >= 0 && offset + size <= file.size(); };
    const auto u16 = [&file](qsizetype offset) { return qFromBigEndian<quint16>(file.constData() + offset); };
    const auto u32 = [&file](qsizetype offset) { return qFromBigEndian<quint32>(file.constData() + offset); };
    if (!at(0, 12))
        return fallback;
    const bool woff = file.startsWith("wOFF");
    const qsizetype directory = woff ? 44 : 12;
    const qsizetype entrySize = woff ? 20 : 16;
    const int tables = u16(woff ? 12 : 4);
    for (int i = 0; i < tables; ++i) {
        const qsizetype entry = directory + i * entrySize;
        if (!at(entry, entrySize))
            return fallback;
        if (u32(entry) != 0x4F532F32) // 'OS/2'
            continue;
        // An OpenType entry is tag, checksum, offset, length; a WOFF one tag, offset, stored length, original
        // length, checksum.
        const qsizetype offset = u32(entry + (woff ? 4 : 8));
        const qsizetype length = u32(entry + (woff ? 8 : 12));
        if (!at(offset, length) || length < 6)
            return fallback;
        QByteArray table = file.mid(offset, length);
        // A WOFF table is zlib-compressed whenever that made it smaller than its original length.
        if (woff && qsizetype(u32(entry + 12)) > length) {
            QByteArray framed(4, Qt::Uninitialized);
            qToBigEndian<quint32>(u32(entry + 12), framed.data());
            table = qUncompress(framed + table);
            if (table.size() < 6)
                return fallback;
        }
        return qFromBigEndian<quint16>(table.constData() + 4);
    }
    return fallback;
}

// A face stored uncompressed in the resources is used where it lies; any other is read once (the database
// and the raw font would each read, and inflate, the resource again).
QByteArray fontData(const QString& file) {
    const QResource resource(file);
    if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression)
        return QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()), resource.size());
    QFile source(file);
    return source.open(QIODevice::ReadOnly) ? source.readAll() : QByteArray();
}

// The registered face of a family nearest to a weight.
const RegisteredFace* nearestFace(AppFonts::Family family, int weight) {
    const RegisteredFace* best = nullptr;
    for (const RegisteredFace& face : std::as_const(registeredFaces)) {
        if (face.family != family)
            continue;
        if (!best || std::abs(face.designWeight - weight) < std::abs(best->designWeight - weight))
            best = &face;
    }
    return best;
}

// Each family is a set of static faces; the files of a family begin with its file prefix.
QString filePrefix(AppFonts::Family family) {
    return family == AppFonts::Family::inter ? QStringLiteral("Inter-") : QStringLiteral("PlusJakartaSans-");
}

QString licenceFile(AppFonts::Family family) {
    return family == AppFonts::Family::inter ? QStringLiteral("OFL-Inter.txt")
                                             : QStringLiteral("OFL-PlusJakartaSans.txt");
}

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

QString AppFonts::rawValue(Family family) {
    return family == Family::inter ? QStringLiteral("Inter") : QStringLiteral("Plus Jakarta Sans");
}

namespace {

// Under registrationLock. A face registered before (by an earlier, partial run) counts as registered.
bool registerFace(const QString& file, AppFonts::Family family) {
    if (registeredFaces.contains(file))
        return true;
    // A configuration still being read would be read a second time by the first face added.
    waitForFontConfiguration();
    const QByteArray data = fontData(file);
    const int id = data.isEmpty() ? -1 : QFontDatabase::addApplicationFontFromData(data);
    const QStringList names = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (names.isEmpty()) {
        qWarning().noquote() << "AppFonts: could not register" << file;
        return false;
    }
    // The most specific name ("Inter Medium" rather than "Inter") names this face alone.
    registeredFaces.insert(file, {family, designWeight(data), names.last()});
    return true;
}

} // namespace

QList<AppFonts::Family> AppFonts::registerBundledFonts(const QString& root) {
    {
        QMutexLocker lock(&registrationLock);
        if (registered)
            return {};
    }
    // One face at a time: a thread that asks for a face meanwhile waits for one registration, not all of
    // them. Two threads registering at once share the work, face by face.
    QList<Family> failures;
    for (Family family : allFamilies()) {
        const QStringList files = fontFiles(root, family);
        if (files.isEmpty()) {
            qWarning().noquote() << "AppFonts:" << filePrefix(family) + "* is missing from the bundle";
            failures << family;
            continue;
        }
        bool ok = true;
        for (const auto& file : files) {
            QMutexLocker lock(&registrationLock);
            ok = registerFace(file, family) && ok;
        }
        if (!ok)
            failures << family;
    }
    QMutexLocker lock(&registrationLock);
    registered = failures.isEmpty();
    attempted = true;
    return failures;
}

bool AppFonts::registerWindowFace(const QString& root) {
    QMutexLocker lock(&registrationLock);
    if (registered)
        return true;
    // Looked up by its name: listing the folder through name filters took milliseconds of the start.
    const QString file = findResource(root, filePrefix(Family::inter) + QStringLiteral("Regular.otf"));
    return !file.isEmpty() && registerFace(file, Family::inter);
}

QString AppFonts::faceName(Family family, Weight weight) {
    const bool jakarta = family == Family::plusJakartaSans;
    QString suffix;
    switch (weight) {
    case Weight::ultraLight:
        suffix = "ExtraLight";
        break;
    case Weight::thin:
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
    case Weight::regular:
        break;
    }
    return QFont::Normal;
}

QFont AppFonts::font(Family family, Weight weight, qreal pixelSize) {
    QFont font(rawValue(family));
    font.setWeight(qtWeight(weight));
    {
        QMutexLocker lock(&registrationLock);
        // The faces may still be registering: one that is not in yet is registered first, with the rest.
        if (!attempted) {
            const RegisteredFace* face = nearestFace(family, qtWeight(weight));
            if (!face || face->designWeight != qtWeight(weight)) {
                lock.unlock();
                registerBundledFonts();
                lock.relock();
            }
        }
        if (const RegisteredFace* face = nearestFace(family, qtWeight(weight))) {
            QStringList families{face->qtFamily};
            // Characters beyond the bundled subset come from Inter of the same weight, not a system font.
            if (family != Family::inter) {
                const RegisteredFace* fallback = nearestFace(Family::inter, face->designWeight);
                if (fallback && fallback->designWeight == face->designWeight)
                    families << fallback->qtFamily;
            }
            font.setFamilies(families);
            font.setWeight(QFont::Weight(face->designWeight));
        }
    }
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

void AppFonts::resetForTesting() {
    QMutexLocker lock(&registrationLock);
    registered = false;
    attempted = false;
    registeredFaces.clear();
}

} // namespace quorlai
