#pragma once

#include "start/StartExport.h"

#include <QFont>
#include <QList>
#include <QString>

namespace quorlai {

// The app's two font families, carried in the resources and registered once per process.
class QUORLAI_START_EXPORT AppFonts {
public:
    AppFonts() = delete;

    enum class Family { inter, plusJakartaSans };
    enum class Weight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };

    static const QList<Family>& allFamilies();
    // The display name, also the family name the registered faces carry ("Inter", "Plus Jakarta Sans").
    static QString rawValue(Family family);

    // Registers the font files of each family found under `root` (then under root/Fonts); returns the
    // families that could not be registered. Safe from any thread.
    static QList<Family> registerBundledFonts(const QString& root = QStringLiteral(":/quorlai"));
    // Registers only the window's own face (Inter Regular), all the first frame draws with; false when it
    // is missing. The other faces follow with registerBundledFonts, which asking for any of them starts.
    static bool registerWindowFace(const QString& root = QStringLiteral(":/quorlai"));
    static QString faceName(Family family, Weight weight);
    static QString licenseNotices(const QString& root = QStringLiteral(":/quorlai"));

    // The face of a family at a weight and a fixed size in logical pixels.
    static QFont font(Family family, Weight weight, qreal pixelSize);
    static QFont::Weight qtWeight(Weight weight);

    static void resetForTesting();
};

} // namespace quorlai
