/*
 * Checks that the bundled Inter and Plus Jakarta Sans faces reach Qt's font database, that a
 * family and weight resolve to the right face, and that the licence notices read as expected.
 * Registration is process-wide state that outlives a test, so the tests that depend on it start
 * with resetForTesting(). One test passes a temporary folder in place of the default source to
 * simulate missing files.
 */
#include "start/AppFonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QRawFont>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace quorlai;

namespace {

TEST(AppFontsTest, RegistersTheBundledFamiliesOnce) {
    AppFonts::resetForTesting();
    // The result lists the families that could not be registered, so empty means success. The
    // second call must give the same answer with the faces already in place.
    EXPECT_TRUE(AppFonts::registerBundledFonts().isEmpty());
    EXPECT_TRUE(AppFonts::registerBundledFonts().isEmpty());
    const QStringList families = QFontDatabase::families();
    EXPECT_TRUE(families.contains("Inter"));
    EXPECT_TRUE(families.contains("Plus Jakarta Sans"));
    // QFontInfo tells which font Qt matched, while QFont merely repeats the request; startsWith
    // accepts a style added to the family name.
    EXPECT_TRUE(QFontInfo(AppFonts::font(AppFonts::Family::plusJakartaSans, AppFonts::Weight::semibold, 20))
                    .family()
                    .startsWith("Plus Jakarta Sans"));
    // Registering again after a reset is no failure.
    AppFonts::resetForTesting();
    EXPECT_TRUE(AppFonts::registerBundledFonts().isEmpty());
}

// The start registers the window's face alone; asking for any other face registers the rest first, so
// that it is never drawn in a stand-in.
TEST(AppFontsTest, TheWindowFaceAloneAndTheRestOnFirstUse) {
    AppFonts::resetForTesting();
    ASSERT_TRUE(AppFonts::registerWindowFace());
    // Asked for before the heading below: that request registers the remaining faces, and the
    // state with one face would be gone.
    const QFont window = AppFonts::font(AppFonts::Family::inter, AppFonts::Weight::regular, 13);
    EXPECT_EQ(window.families(), QStringList{"Inter"});
    EXPECT_EQ(QFontInfo(window).family(), "Inter");

    const QFont heading = AppFonts::font(AppFonts::Family::plusJakartaSans, AppFonts::Weight::semibold, 20);
    // Its own face by name, then Inter of the same weight: named only once both are registered.
    EXPECT_EQ(heading.families().size(), 2) << heading.families().join(", ").toStdString();
    EXPECT_TRUE(QFontInfo(heading).family().startsWith("Plus Jakarta Sans"));
    EXPECT_TRUE(AppFonts::registerBundledFonts().isEmpty()) << "every face is registered by then";
}

// Every weight the themes use draws a heading in the face of that weight, every glyph from it: no
// subset without the basic letters, no nearest Regular or Bold face, no system fallback.
TEST(AppFontsTest, EachWeightDrawsWithItsOwnFace) {
    AppFonts::resetForTesting();
    ASSERT_TRUE(AppFonts::registerBundledFonts().isEmpty());
    using F = AppFonts::Family;
    using W = AppFonts::Weight;
    struct Case {
        F family;
        W weight;
        int weightClass;
    };
    const std::vector<Case> cases{{F::plusJakartaSans, W::regular, 400}, {F::plusJakartaSans, W::medium, 500},
                                  {F::plusJakartaSans, W::semibold, 600}, {F::plusJakartaSans, W::bold, 700},
                                  {F::inter, W::regular, 400},           {F::inter, W::medium, 500},
                                  {F::inter, W::semibold, 600},          {F::inter, W::bold, 700}};
    const QString heading = QStringLiteral("Solving the heat equation");
    for (const Case& c : cases) {
        SCOPED_TRACE(AppFonts::faceName(c.family, c.weight).toStdString());
        QTextLayout layout(heading, AppFonts::font(c.family, c.weight, 22));
        // Without a line made between beginLayout and endLayout there are no glyph runs to read.
        // No width is set, so the one line takes the whole heading.
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        int glyphs = 0;
        for (const QGlyphRun& run : layout.glyphRuns()) {
            const QRawFont raw = run.rawFont();
            EXPECT_TRUE(raw.familyName().startsWith(AppFonts::rawValue(c.family))) << raw.familyName().toStdString();
            // In the OS/2 table the weight class is a big-endian 16-bit number at bytes 4 and 5,
            // hence the minimum of 6 bytes. The family name alone would also match a face of a
            // neighbouring weight.
            const QByteArray os2 = raw.fontTable("OS/2");
            ASSERT_GE(os2.size(), 6);
            EXPECT_EQ(qFromBigEndian<quint16>(os2.constData() + 4), c.weightClass);
            for (quint32 index : run.glyphIndexes())
                EXPECT_NE(index, 0u) << "missing glyph";
            glyphs += int(run.glyphIndexes().size());
        }
        // One glyph per character, spaces included: 25 here. A heading with a ligature would give
        // fewer glyphs and fail.
        EXPECT_EQ(glyphs, heading.size());
    }
}

TEST(AppFontsTest, MissingFilesAreReportedPerFamily) {
    AppFonts::resetForTesting();
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("Fonts");
    // A single Inter file is enough to keep Inter off the list, while Plus Jakarta Sans has none
    // in this folder and is reported.
    QFile::copy(":/quorlai/Fonts/Inter-Regular.otf", dir.path() + "/Fonts/Inter-Regular.otf");
    EXPECT_EQ(AppFonts::registerBundledFonts(dir.path()), QList<AppFonts::Family>{AppFonts::Family::plusJakartaSans});
    // Leaves no partial registration behind for a later test in the same process.
    AppFonts::resetForTesting();
}

TEST(AppFontsTest, FaceNames) {
    using F = AppFonts::Family;
    using W = AppFonts::Weight;
    EXPECT_EQ(AppFonts::faceName(F::inter, W::regular), "Inter-Regular");
    EXPECT_EQ(AppFonts::faceName(F::inter, W::semibold), "Inter-SemiBold");
    // Plus Jakarta Sans gets its nearest face for the extreme weights, ExtraLight for thin and
    // ExtraBold for black; Inter has a Black of its own.
    EXPECT_EQ(AppFonts::faceName(F::plusJakartaSans, W::thin), "PlusJakartaSans-ExtraLight");
    EXPECT_EQ(AppFonts::faceName(F::plusJakartaSans, W::black), "PlusJakartaSans-ExtraBold");
    EXPECT_EQ(AppFonts::faceName(F::inter, W::black), "Inter-Black");
}

TEST(AppFontsTest, LicenceNotices) {
    const QString full = AppFonts::licenseNotices();
    const QStringList lines = full.split('\n');
    EXPECT_EQ(lines.mid(0, 3), QStringList({"Fonts", "Inter, SIL Open Font License 1.1",
                                            "Plus Jakarta Sans, SIL Open Font License 1.1"}));
    EXPECT_TRUE(full.contains("The Inter Project Authors"));
    EXPECT_TRUE(full.contains("Plus Jakarta Sans Project Authors"));

    QTemporaryDir dir;
    QFile::copy(":/quorlai/Fonts/OFL-PlusJakartaSans.txt", dir.path() + "/OFL-PlusJakartaSans.txt");
    // Three lines are the title and one line per family, as above, so no licence text follows them
    // for this folder.
    EXPECT_EQ(AppFonts::licenseNotices(dir.path()).split('\n').size(), 3);
}

} // namespace
