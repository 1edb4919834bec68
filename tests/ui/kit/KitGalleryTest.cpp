/*
 * Draws the shared interface widgets under chosen themes and saves pictures of them, so that
 * layout and colours can be looked at as well as tested. Each test first builds a ThemeManager and
 * sets its theme, then creates widgets and, in most cases, hands one top widget to shoot, which
 * sizes it, draws it and returns the path of the picture. Formulas arrive asynchronously, so tests
 * that draw them must let settleFormulas run the event loop before measuring or reading pixels.
 * The Markdown test checks picture height and the inline formula test checks colour; the two
 * widget pages assert nothing about their pictures.
 */
#include "start/UserDefaults.h"
#include "start/AppFonts.h"
#include "render/MarkdownParser.h"
#include "render/MathRenderer.h"
#include "start/ThemeManager.h"
#include "support/Screenshot.h"
#include "ui/kit/CardView.h"
#include "ui/kit/CodeBlockView.h"
#include "ui/kit/ComposerTextView.h"
#include "ui/kit/EmptyStateView.h"
#include "ui/kit/FormButton.h"
#include "ui/kit/FormControls.h"
#include "ui/kit/LoadingView.h"
#include "ui/kit/MarkdownInlineText.h"
#include "ui/kit/MarkdownView.h"
#include "ui/kit/OTPDigitFields.h"
#include "ui/kit/StyledButton.h"

#include <QEventLoop>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace quorlai;

namespace {

// One reply that mixes the block kinds with inline styles, so a single picture shows how they sit
// together. The raw string keeps the LaTeX backslashes as typed, and the en dash in the table is
// why the caller converts it with fromUtf8. The last line holds the edge cases: a command the
// typesetter does not know, and a lone dollar sign that must not open a formula.
const char* sampleReply = R"md(# Solving the heat equation

The **heat equation** describes how temperature $u(x, t)$ spreads through a rod. With a
diffusivity $\alpha > 0$ it reads $\partial_t u = \alpha\,\partial_x^2 u$, and *separation of
variables* gives each mode a decay rate $\lambda_n = \alpha (n\pi/L)^2$. See the
[lecture notes](https://example.com/heat) or run `make plot`.

## The steps

1. Write $u(x,t) = X(x)\,T(t)$.
2. Split the equation:
   - the spatial part $X'' + \lambda X = 0$
   - the time part $T' = -\alpha\lambda T$
3. Sum the modes with Fourier coefficients.

Display form of the solution:

$$
u(x,t) = \sum_{n=1}^{\infty} b_n \sin\left(\frac{n\pi x}{L}\right) e^{-\alpha (n\pi/L)^2 t}
$$

> Energy only leaves the rod: the total heat $\int_0^L u\,dx$ never grows.
> > Nested note: this holds for insulated ends.

### Costs of the methods

| Method | Order | Stable |
|:--|:-:|--:|
| Forward Euler | $O(\Delta t)$ | if $r \le 1/2$ |
| Crank–Nicolson | $O(\Delta t^2)$ | always |
| Spectral | exponential | always |

```python
import numpy as np

def step(u, r):
    """One explicit step; stable while r <= 0.5."""
    return u + r * (np.roll(u, 1) - 2 * u + np.roll(u, -1))  # periodic ends
```

```rust
fn step(u: &[f64], r: f64) -> Vec<f64> {
    let n = u.len();
    (0..n).map(|i| u[i] + r * (u[(i + n - 1) % n] - 2.0 * u[i] + u[(i + 1) % n])).collect()
}
```

```sql
SELECT method, AVG(error) AS mean_error FROM runs WHERE stable = TRUE GROUP BY method;
```

---

A rejected formula falls back to its source: $\badcommand{x}$, and prices like $5 stay text.
)md";

// Holds only static helpers and no members, so tests share nothing through the fixture itself;
// what they do share is process-wide, such as the settings file and the registered fonts.
class KitGalleryTest : public ::testing::Test {
protected:
    // Runs once, before the first test, so settings already point at the temporary file and the
    // bundled fonts are registered by the time a test builds a ThemeManager or measures text.
    static void SetUpTestSuite() {
        UserDefaults::useTemporaryFileForTesting();
        AppFonts::registerBundledFonts();
    }

    // Shows the widget on a themed surface, lets formulas finish, and saves the picture.
    static QString shoot(QWidget* content, const QString& name, int width, bool waitForMath = false) {
        // The surface lives on the stack and becomes the parent of content, so content is deleted
        // when shoot returns. Callers must pass a widget made with new and must not touch it
        // afterwards.
        QWidget surface;
        surface.setAutoFillBackground(true);
        QPalette pal = surface.palette();
        // The palette is read at this moment through a static call, so the caller's theme has to
        // be set before shoot is called.
        pal.setColor(QPalette::Window, ThemeManager::currentPalette().backgroundPrimary);
        surface.setPalette(pal);
        auto* layout = new QVBoxLayout(&surface);
        layout->setContentsMargins(24, 24, 24, 24);
        content->setParent(&surface);
        layout->addWidget(content);
        // Width is the fixed input; the height of 100 is only a start value, replaced below once
        // the content can be measured.
        surface.resize(width, 100);
        surface.show();
        if (waitForMath)
            settleFormulas();
        // heightForWidth gives -1 when the layout has no width-dependent height, and the size hint
        // is used then.
        surface.resize(width, surface.heightForWidth(width) > 0 ? surface.heightForWidth(width)
                                                                : surface.sizeHint().height());
        QCoreApplication::processEvents();
        // Heights settle over a few layout passes (wrapped text, then scroll bars).
        for (int pass = 0; pass < 5; ++pass) {
            // Measures again at the same width, because the previous pass may have changed the
            // children's heights. Handling events after each resize delivers the pending layout
            // requests that the next pass relies on. All five passes run, even if the height stops
            // changing early.
            const int height = surface.layout()->hasHeightForWidth() ? surface.layout()->totalHeightForWidth(width) : -1;
            surface.resize(width, height > 0 ? height : surface.sizeHint().height());
            QCoreApplication::processEvents();
        }
        return test::saveScreenshot(surface, name);
    }

    // Typesetting runs off the GUI thread; wait until nothing new arrives for a moment.
    static void settleFormulas() {
        // Each round ends at the first formulaReady or at its timeout, and a round without a
        // signal ends the wait. If three formulas arrive one by one, rounds 0 to 2 see them and
        // round 3 gives up after 500 ms. If nothing arrives at all, the call takes the full 20
        // seconds and returns without failing the test.
        for (int round = 0; round < 200; ++round) {
            // A new loop per round also drops that round's unfired timer, which is bound to the
            // loop; otherwise an old timeout could end a later round too soon.
            QEventLoop loop;
            bool got = false;
            auto c = QObject::connect(MathRenderer::notifier(), &MathRenderer::formulaReady, &loop, [&] {
                got = true;
                loop.quit();
            });
            // The first formula also loads MathJax; later ones arrive quickly.
            QTimer::singleShot(round == 0 ? 20000 : 500, &loop, &QEventLoop::quit);
            loop.exec();
            // The handler writes to got, which is destroyed before loop is, so the connection is
            // cut while both still exist.
            QObject::disconnect(c);
            if (!got)
                break;
        }
    }
};

TEST_F(KitGalleryTest, LongMarkdownReplyInDarkAndLight) {
    for (const auto theme : {AppTheme::quorlaiDark, AppTheme::githubLight}) {
        ThemeManager manager([] { return false; });
        manager.setTheme(theme);
        auto* view = new MarkdownView(MarkdownParser::parse(QString::fromUtf8(sampleReply)), 15);
        // The theme's raw value goes into the name to give each theme its own picture.
        const QString path = shoot(view, "kit-markdown-" + apptheme::rawValue(theme), 760, true);
        const QImage image(path);
        ASSERT_FALSE(image.isNull());
        // The surface starts 100 high, so passing 900 shows that it grew to fit the long reply
        // rather than cutting it off.
        EXPECT_GT(image.height(), 900);
    }
}

// A formula is drawn in the colour of the text around it (a quote's secondary colour, for one).
TEST_F(KitGalleryTest, InlineFormulasTakeTheTextColour) {
    ThemeManager manager([] { return false; });
    manager.setTheme(AppTheme::githubLight);
    MarkdownInlineText text("$x^2 + y^2$", 24, AppFonts::Family::inter, AppFonts::Weight::regular);
    text.setTextColor(QColor(220, 0, 0));
    text.resize(200, 60);
    text.show();
    settleFormulas();
    // The size hint is taken only after the wait, so that it can reflect the finished formula.
    text.resize(text.sizeHint());
    const QImage image = text.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // The top left pixel stands for the background, which relies on no ink reaching that corner.
    const QColor background = image.pixelColor(0, 0);
    int inked = 0, red = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Skips pixels close to the background, such as faint smoothed edges. On white, full
            // text colour (220, 0, 0) differs by 35 + 255 + 255 = 545 and counts, while (245, 200,
            // 200) differs by 120 and does not.
            if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                    std::abs(c.blue() - background.blue()) < 200)
                continue;
            ++inked;
            // Some edge pixels count as ink but not as red: at 40 percent cover on white, (241,
            // 153, 153) differs by 218, yet its red leads by only 88. The one-tenth allowance
            // below leaves room for these.
            if (c.red() > c.green() + 100 && c.red() > c.blue() + 100)
                ++red;
        }
    }
    // Stops here if almost nothing was drawn, which keeps a missing formula apart from one in the
    // wrong colour.
    ASSERT_GT(inked, 20);
    EXPECT_GT(red, inked * 9 / 10);
}

TEST_F(KitGalleryTest, SharedViewsAndButtons) {
    ThemeManager manager([] { return false; });
    manager.setTheme(AppTheme::quorlaiLight);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setSpacing(16);
    column->addWidget(new CodeBlockView(QString("swift"), "let greeting = \"Hello\" // say hi\nprint(greeting.count + 42)"));
    column->addWidget(new CodeBlockView(std::nullopt, "plain text block without a language"));
    // This row has no parent yet; its buttons become children of page when addLayout attaches it
    // to the column, so they are deleted along with page.
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(new StyledButton("Continue", StyledButton::Style::primary));
    buttons->addWidget(new StyledButton("Cancel", StyledButton::Style::secondary));
    buttons->addWidget(new StyledButton("Delete", StyledButton::Style::destructive));
    buttons->addStretch(1);
    column->addLayout(buttons);
    auto* row = new QHBoxLayout;
    row->addWidget(new LoadingView(std::nullopt, LoadingView::LoadingSize::small));
    row->addWidget(new LoadingView(QString("Loading conversations…"), LoadingView::LoadingSize::large));
    column->addLayout(row);
    auto* cardContent = new QLabel("A card holds any content, padded and rounded.");
    cardContent->setFont(AppFonts::font(AppFonts::Family::inter, AppFonts::Weight::regular, 14));
    column->addWidget(new CardView(cardContent, 16, 12, true, true));
    column->addWidget(new EmptyStateView("bubble.left", "No conversations yet",
                                         QString("Start a new chat to see it here."), QString("New Chat"), [] {}));
    // The returned path is ignored: the test passes if the widgets can be built and drawn, and the
    // picture is there to be looked at.
    shoot(page, "kit-shared-views", 640);
}

TEST_F(KitGalleryTest, FormControlsComposerAndCodeBoxes) {
    ThemeManager manager([] { return false; });
    manager.setTheme(AppTheme::quorlaiDark);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setSpacing(12);
    column->addWidget(new FormLabel("Email", true));
    auto* field = new FormTextField("you@example.com");
    field->setText("ada@example.com");
    column->addWidget(field);
    column->addWidget(new FormTextField("Password", true));
    auto* editor = new FormTextEditor("Tell us what happened", 80, 160);
    // The error look is switched on by hand, since nothing here validates the input.
    editor->setShowError(true);
    column->addWidget(editor);
    column->addWidget(new FormDropdown({"Bug report", "Feature request"}, "Kind"));
    column->addWidget(new FormErrorMessage("That code has expired."));
    column->addWidget(new FormSuccessMessage("Your feedback was sent."));
    column->addWidget(new FormValidationError("Enter at least 10 characters."));
    auto* loading = new FormButton("Sending", FormButton::FormButtonStyle::primary);
    loading->setLoading(true);
    column->addWidget(loading);
    column->addWidget(new FormButton("Save", FormButton::FormButtonStyle::secondary));
    auto* composer = new ComposerTextView;
    composer->setText("Write a haiku about snow\nand one about rain");
    composer->setFixedHeight(70);
    // The screens draw the box it is typed in around it; here its own frame stands for that box.
    composer->setFrameShape(QFrame::StyledPanel);
    column->addWidget(composer);
    auto* otp = new OTPDigitFields(OTPDigitFields::Style::verificationSheet());
    // Three of the six places are filled, so one picture shows both filled and empty boxes.
    otp->setDigits({"4", "2", "7", "", "", ""});
    column->addWidget(otp);
    auto* close = new CloseButton;
    // The alignment keeps the button at its own size at the right edge instead of giving it the
    // whole row.
    column->addWidget(close, 0, Qt::AlignRight);
    shoot(page, "kit-forms", 520);
}

} // namespace
