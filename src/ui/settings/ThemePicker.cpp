/*
 * Builds the Appearance tab: a preview of the current theme above grouped cards, one for each
 * theme on offer. The picker's content is a snapshot of the theme manager's state, with colours
 * and selection fixed while it is built. A click on a card only sets the theme on the manager; the
 * manager's signals then rebuild the section, which moves the check mark and recolours the
 * preview. A change of the desktop's appearance takes the same route.
 */
#include "start/AppTheme.h"
#include "render/SyntaxHighlighter.h"
#include "start/SystemAppearance.h"
#include "start/ThemeManager.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/SymbolView.h"
#include "ui/settings/SettingsTabViews.h"
#include "ui/settings/SettingsWidgets.h"
#include "ui/kit/ShellStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

namespace quorlai {

using namespace settingsui;

namespace {

// The newlines matter: each one starts a new text block in the preview and so adds to its fixed
// height.
const QString previewCode = QStringLiteral("// Ask the model for a reply\n"
                                           "func send(_ prompt: String) async throws -> Message {\n"
                                           "    let request = ChatRequest(prompt: prompt, temperature: 0.7)\n"
                                           "    guard !prompt.isEmpty else { return nil }\n"
                                           "    return try await client.send(request)\n"
                                           "}");

// The highlighted sample on the theme's code background.
class CodePreview : public QWidget {
public:
    // Fills the document once from the highlighter's output and derives the widget's height from
    // it. Both the colours and the height are settled here, so another palette needs a new
    // CodePreview.
    CodePreview(const SyntaxPalette& syntax, QWidget* parent) : QWidget(parent), m_syntax(syntax) {
        const StyledText styled = SyntaxHighlighter::highlight(previewCode, QStringLiteral("swift"), syntax, 11);
        m_document.setDefaultFont(SyntaxHighlighter::codeFont(11));
        m_document.setDocumentMargin(0);
        QTextCursor cursor(&m_document);
        QTextBlockFormat block;
        block.setLineHeight(3, QTextBlockFormat::LineDistanceHeight);
        // The document already holds one empty block, which insertBlock never touches, so the line
        // distance is set on it directly. Later lines get the same format as they are inserted.
        cursor.setBlockFormat(block);
        QTextCharFormat plain;
        plain.setForeground(syntax.plain);
        // Marks the end of the text copied so far. The walk relies on the ranges being in
        // ascending order without overlap; the text between them belongs to no range and is drawn
        // in the plain colour.
        qsizetype at = 0;
        const auto insert = [&](const QString& piece, const QTextCharFormat& format) {
            // A piece may span several lines. "a\nb" gives "a", a new block, then "b"; a piece
            // without a newline stays in the current block, so neighbouring pieces join up on one
            // line.
            const QStringList lines = piece.split(u'\n');
            for (qsizetype i = 0; i < lines.size(); ++i) {
                if (i > 0)
                    cursor.insertBlock(block);
                cursor.insertText(lines[i], format);
            }
        };
        for (const auto& range : styled.formats) {
            // With at 0 and a range of start 5 and length 4, characters 0 to 4 go in as plain
            // text, 5 to 8 with the range's format, and at becomes 9. A range that starts exactly
            // at the mark has no gap to fill.
            if (range.start > at)
                insert(styled.text.mid(at, range.start - at), plain);
            insert(styled.text.mid(range.start, range.length), range.format);
            at = range.start + range.length;
        }
        // Text after the last range would otherwise be lost. Without any ranges this inserts the
        // whole sample as plain text.
        if (at < styled.text.size())
            insert(styled.text.mid(at), plain);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Measured only after all text is in. The 24 is the padding of 12 above and 12 below that
        // paintEvent applies, so the two must change together. No text width is set on the
        // document, so long lines do not wrap and the height does not depend on the widget's
        // width.
        setFixedHeight(int(m_document.size().height()) + 24);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Inset by half of the 0.5 pen width, so the outline falls inside the widget and is not
        // cut off at its edge.
        const QRectF r = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
        // The outline contrasts with the code background rather than with the window: faint white
        // on dark, faint black on light.
        p.setPen(QPen(withOpacity(m_syntax.isDarkBackground ? Qt::white : Qt::black, 0.08), 0.5));
        p.setBrush(m_syntax.background);
        p.drawRoundedRect(r, 8, 8);
        p.translate(12, 12);
        // The rectangle is in translated coordinates, so taking 24 off each dimension leaves the
        // same padding of 12 on the right and bottom; text beyond it is clipped.
        m_document.drawContents(&p, QRectF(0, 0, width() - 24, height() - 24));
    }

private:
    SyntaxPalette m_syntax;
    QTextDocument m_document;
};

// A small tile of a theme's code background with its keyword, string and accent colours.
class Swatch : public QWidget {
public:
    Swatch(const ThemePalette& palette, QWidget* parent) : QWidget(parent), m_palette(palette) {
        setFixedSize(40, 24);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The border comes from the palette in use, while fill and bars come from the theme being
        // shown, so all swatches have matching edges.
        p.setPen(QPen(ThemeManager::currentPalette().borderPrimary, 0.5));
        p.setBrush(m_palette.syntax.background);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 4, 4);
        p.setPen(Qt::NoPen);
        const QColor colours[] = {m_palette.syntax.keyword, m_palette.syntax.string, m_palette.accent};
        // Centres three bars 4 wide with two gaps of 3, 18 in total. At a width of 40 the first
        // starts at (40 - 18) / 2 = 11, the others at 18 and 25, and the last ends at 29, leaving
        // 11 on the right.
        qreal x = (width() - (3 * 4 + 2 * 3)) / 2.0;
        for (const QColor& c : colours) {
            p.setBrush(c);
            p.drawRoundedRect(QRectF(x, (height() - 12) / 2.0, 4, 12), 2, 2);
            // Bar width 4 plus gap 3; this has to agree with the sum used for the starting
            // position.
            x += 7;
        }
    }

private:
    ThemePalette m_palette;
};

QString groupHeading(ThemeFamily family) {
    switch (family) {
    case ThemeFamily::system:
        return QStringLiteral("AUTOMATIC");
    case ThemeFamily::light:
        return QStringLiteral("LIGHT THEMES");
    case ThemeFamily::dark:
        return QStringLiteral("DARK THEMES");
    }
    // Reached only by a value outside the enumerators. Having no default case lets the compiler
    // warn when a family is added without a heading.
    return {};
}

// Adds the preview, the three groups and the closing note to items. It runs again for each
// rebuild, so it reads the theme afresh and keeps no state between runs.
void buildPicker(ThemeManager& theme, QVBoxLayout* items, QWidget* owner) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    const AppTheme current = theme.theme();
    // The System card follows the desktop's colour scheme.
    const bool systemIsDark =
        current == AppTheme::system ? theme.palette().isDark : SystemAppearance::shared().isDark();

    auto* preview = new QWidget(owner);
    preview->setObjectName(QStringLiteral("themePreview"));
    preview->setAccessibleName(QStringLiteral("Preview of the %1 theme").arg(apptheme::displayName(current)));
    QVBoxLayout* previewStack = stack(preview, 8);
    auto* name = plainTextLabel(apptheme::displayName(current), interFont(AppFontWeights::semibold, 12), preview);
    name->setObjectName(QStringLiteral("themePreviewTitle"));
    setTextColor(name, palette.textPrimary);
    previewStack->addWidget(name);
    // Uses the manager's own palette, so the sample shows the colours the current theme resolves
    // to.
    previewStack->addWidget(new CodePreview(theme.palette().syntax, preview));
    items->addWidget(preview);

    for (ThemeFamily family : {ThemeFamily::system, ThemeFamily::light, ThemeFamily::dark}) {
        auto* group = new QWidget(owner);
        QVBoxLayout* groupStack = stack(group, 8);
        auto* title = plainTextLabel(groupHeading(family), interFont(AppFontWeights::semibold, 11), group);
        title->setContentsMargins(12, 0, 12, 0);
        setTextColor(title, palette.textTertiary);
        groupStack->addWidget(title);
        for (AppTheme option : apptheme::themes(family)) {
            const bool selected = option == current;
            auto* card = new RowButton(group);
            card->setObjectName(QStringLiteral("themeCard:") + apptheme::rawValue(option));
            card->setAccessibleName(apptheme::displayName(option));
            card->setAccessibleDescription(apptheme::subtitle(option));
            card->setCheckable(true);
            card->setChecked(selected);
            card->row()->setContentsMargins(12, 8, 12, 8);
            card->row()->setSpacing(12);
            // Selection shows in the symbol and the tint as well as in the checked state, all
            // derived from the one comparison above.
            card->add(new SymbolView(selected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"), 14,
                                     selected ? palette.accent : withOpacity(palette.textSecondary, 0.5), card));
            // Each swatch needs the palette of its own theme rather than the current one. The dark
            // flag is passed along so that the System option can be resolved to the desktop's
            // scheme.
            card->add(new Swatch(ThemePalette::forTheme(option, systemIsDark), card));
            auto* texts = new QWidget(card);
            QVBoxLayout* textStack = stack(texts, 1);
            textStack->addWidget(textLabel(apptheme::displayName(option), 13, false, texts));
            textStack->addWidget(textLabel(apptheme::subtitle(option), 11, true, texts));
            card->add(texts, 1);
            card->setCornerRadius(8);
            if (selected)
                card->setFill(withOpacity(palette.accent, 0.08));
            else
                card->setHoverColor(withOpacity(palette.textPrimary, 0.04));
            card->setCursor(Qt::PointingHandCursor);
            // Captures option by value, as the loop variable is gone by the time of a click. With
            // theme as the context object, the connection also ends if the manager is destroyed
            // first.
            QObject::connect(card, &QAbstractButton::clicked, &theme, [&theme, option] { theme.setTheme(option); });
            groupStack->addWidget(card);
        }
        items->addWidget(group);
    }
    items->addWidget(textLabel(QStringLiteral("System follows your desktop's appearance setting. Every other theme keeps "
                                         "its own colours whatever the desktop is set to."),
                          12, true, owner, true));
}

} // namespace

// Returns a tab without a parent, so the caller has to take ownership. The builder keeps a
// reference to theme, which must therefore outlive the tab.
QWidget* makeAppearanceTab(ThemeManager& theme) {
    auto* tab = new QWidget;
    QVBoxLayout* column = stack(tab, 20);
    column->addWidget(heading(QStringLiteral("Theme"), tab));
    auto* picker = new RebuildingSection(
        20, [&theme](QVBoxLayout* items, QWidget* owner) { buildPicker(theme, items, owner); }, tab);
    picker->setObjectName(QStringLiteral("themePicker"));
    // The picker is the receiver in all three connections, so they are dropped when it is
    // destroyed.
    QObject::connect(&theme, &ThemeManager::themeChanged, picker, &RebuildingSection::rebuild);
    QObject::connect(&theme, &ThemeManager::paletteChanged, picker, &RebuildingSection::rebuild);
    // Needed even while a fixed theme is selected: the System card's swatch then takes its dark
    // flag from the desktop, which can change without the app's theme changing.
    QObject::connect(&SystemAppearance::shared(), &SystemAppearance::isDarkChanged, picker,
                     &RebuildingSection::rebuild);
    column->addWidget(picker);
    return tab;
}

} // namespace quorlai
