#include "render/AppFonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quorlai;

namespace {

TEST(AppFontsTest, RegistersTheBundledFamiliesOnce) {
    AppFonts::resetForTesting();
    EXPECT_TRUE(AppFonts::registerBundledFonts().isEmpty());
    EXPECT_TRUE(AppFonts::registerBundledFonts().isEmpty());
    const QStringList families = QFontDatabase::families();
    EXPECT_TRUE(families.contains("Inter"));
    EXPECT_TRUE(families.contains("Plus Jakarta Sans"));
    EXPECT_EQ(QFontInfo(AppFonts::font(AppFonts::Family::plusJakartaSans, AppFonts::Weight::semibold, 20)).family(),
              "Plus Jakarta Sans");
    // Registering again after a reset is no failure.
    AppFonts::resetForTesting();
    EXPECT_TRUE(AppFonts::registerBundledFonts().isEmpty());
}

TEST(AppFontsTest, MissingFilesAreReportedPerFamily) {
    AppFonts::resetForTesting();
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("Fonts");
    QFile::copy(":/quorlai/Fonts/Inter-Regular.otf", dir.path() + "/Fonts/Inter-Regular.otf");
    EXPECT_EQ(AppFonts::registerBundledFonts(dir.path()), QList<AppFonts::Family>{AppFonts::Family::plusJakartaSans});
    AppFonts::resetForTesting();
}

TEST(AppFontsTest, FaceNames) {
    using F = AppFonts::Family;
    using W = AppFonts::Weight;
    EXPECT_EQ(AppFonts::faceName(F::inter, W::regular), "Inter-Regular");
    EXPECT_EQ(AppFonts::faceName(F::inter, W::semibold), "Inter-SemiBold");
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
    EXPECT_EQ(AppFonts::licenseNotices(dir.path()).split('\n').size(), 3);
}

} // namespace
