/*
 * Checks that screens left open across a theme change end up looking exactly like screens opened
 * after it. One set of screens is opened in the dark theme and kept; after each switch a new set
 * is opened, and named parts of both are grabbed and compared pixel by pixel. The new set also
 * serves to measure contrast, and the kept run and usage screens go through a layout check. Both
 * sets must have finished loading before any grab, or differences in content would pass for
 * differences in theme.
 */
#include "CloudUiFixture.h"

#include "support/Wait.h"
#include "ui/cloud/CloudRunDetailView.h"
#include "ui/cloud/CloudRunDiffView.h"
#include "ui/cloud/CloudTimelineRow.h"
#include "ui/kit/MarkdownView.h"
#include "ui/settings/UsageView.h"

#include <QPlainTextEdit>

namespace quorlai::test {
namespace {

class ThemeSwitchTest : public CloudUiTest {
protected:
    // The screens left open across the switch, and the same screens opened after it.
    struct Screens {
        std::unique_ptr<CloudRunDetailView> run;
        std::unique_ptr<CloudDiffFileView> diff;
        std::unique_ptr<UsageView> usage;
    };

    Screens open(const QString& runId, ThemeManager& theme) {
        Screens s;
        s.run = std::make_unique<CloudRunDetailView>(runId, *state, context());
        s.run->resize(900, 700);
        s.run->show();
        // The patch is fixed text with one context line, one removed and one added, so the diff
        // rows need no loading and ready() does not ask about them.
        s.diff = std::make_unique<CloudDiffFileView>(RunDiffFile{QStringLiteral("src/a.cpp"), QStringLiteral("modified"), 1, 1,
                                                                 QStringLiteral("@@ -1,3 +1,3 @@\n ctx\n-old line\n+new line\n")});
        s.diff->resize(600, 200);
        s.diff->show();
        s.usage = std::make_unique<UsageView>(*state, *client, QStringLiteral("https://quorlai.example"), &theme);
        s.usage->show();
        return s;
    }

    static bool ready(const Screens& s) {
        // Delivers events already queued, so that child widgets due from them exist before they
        // are searched for.
        QCoreApplication::sendPostedEvents();
        return !s.usage->isLoading() && s.usage->findChild<QWidget*>("usageProgress") &&
               !s.run->findChildren<MarkdownView*>().isEmpty();
    }

    // What a named part of a screen looks like now, with `margin` pixels of what it stands on.
    static QImage look(QWidget& screen, QWidget* part, int margin) {
        // Lets pending restyling and layout happen first, so the grab does not catch a
        // half-changed screen.
        QCoreApplication::processEvents();
        const QImage shot = screen.grab().toImage();
        // The whole screen is grabbed and then cut, so the part keeps its real background. A part
        // of 100 by 8 with a margin of 6 gives an image of 112 by 20.
        return shot.copy(QRect(part->mapTo(&screen, QPoint(0, 0)), part->size()).adjusted(-margin, -margin, margin, margin));
    }
};

// Screens left open while the user picks another theme look as they would opened afresh in it: the
// cloud diff's rows, the run timeline's text and the usage sheet's credits bar.
TEST_F(ThemeSwitchTest, OpenScreensTakeTheNewThemeAtOnce) {
    ThemeManager theme([] { return false; });
    theme.setTheme(AppTheme::quorlaiDark);
    const CloudRun created = createRun();
    Screens before = open(created.id, theme);
    ASSERT_TRUE(waitUntil([&] { return ready(before); }, kCloudWait)) << "the run, its diff and the usage loaded";

    // The kept screens start in dark, go to light and come back, so both directions are tried on
    // the same widgets.
    for (const AppTheme next : {AppTheme::quorlaiLight, AppTheme::quorlaiDark}) {
        SCOPED_TRACE(apptheme::rawValue(next).toStdString());
        theme.setTheme(next);
        Screens after = open(created.id, theme);
        ASSERT_TRUE(waitUntil([&] { return ready(after); }, kCloudWait)) << "the screens opened after the switch";

        // Text reads at AA; the empty bar's track at least shows on the sheet.
        const struct {
            const char* what;
            QWidget& openBefore;
            QWidget* partBefore;
            QWidget& openAfter;
            QWidget* partAfter;
            int margin;
            double needed;
        } parts[] = {
            {"diff rows", *before.diff, before.diff->findChild<QPlainTextEdit*>("patchRows"), *after.diff,
             after.diff->findChild<QPlainTextEdit*>("patchRows"), 0, 4.5},
            {"timeline text", *before.run, before.run->findChildren<MarkdownView*>().value(0), *after.run,
             after.run->findChildren<MarkdownView*>().value(0), 0, 4.5},
            {"credits bar", *before.usage, before.usage->findChild<QWidget*>("usageProgress"), *after.usage,
             after.usage->findChild<QWidget*>("usageProgress"), 6, 1.1},
        };
        for (const auto& part : parts) {
            SCOPED_TRACE(part.what);
            ASSERT_TRUE(part.partBefore && part.partAfter);
            const QImage kept = look(part.openBefore, part.partBefore, part.margin);
            const QImage fresh = look(part.openAfter, part.partAfter, part.margin);
            // Images of different sizes would compare as unequal anyway; checking the size first
            // tells a layout difference from a colour one.
            ASSERT_EQ(kept.size(), fresh.size());
            EXPECT_TRUE(kept == fresh) << "the open screen differs from one opened in the new theme";
            // Measuring the new screen covers the kept one too, since the two images have just
            // been compared.
            const auto contrast = textContrast(fresh, fresh.rect());
            ASSERT_TRUE(contrast.has_value()) << "nothing drawn";
            EXPECT_GE(*contrast, part.needed);
        }
        for (QWidget* screen : {static_cast<QWidget*>(before.run.get()), static_cast<QWidget*>(before.usage.get())}) {
            const LayoutFindings findings = layoutFindings(*screen, screen->grab().toImage());
            EXPECT_TRUE(findings.contrast.isEmpty()) << findings.contrast.join(u'\n').toStdString();
        }
    }
    // Goes back to the system setting, so the theme picked here is not left behind.
    theme.setTheme(AppTheme::system);
}

} // namespace
} // namespace quorlai::test
