#pragma once

#include "start/AppFonts.h"
#include "render/MathRenderer.h"
#include "render/MathSegment.h"
#include "render/StyledText.h"
#include "start/ThemePalette.h"

#include <QTextLayout>
#include <array>
#include <optional>
#include <tuple>
#include <memory>
#include <utility>
#include <vector>

namespace quorlai {

// One piece of inline Markdown laid out as a single text: styled runs, and formulas as images on
// the text baseline lowered by their descent. A formula MathJax rejects, or one still being typeset,
// shows its source in the monospaced font. Selections copy formulas as their source.
class InlineTextLayout {
public:
    struct Options {
        AppFonts::Family family = AppFonts::Family::inter;
        AppFonts::Weight weight = AppFonts::Weight::regular;
        qreal fontSize = 15;
        QColor formulaColor = Qt::black;
        qreal lineSpacing = 0;
        Qt::Alignment alignment = Qt::AlignLeft;
        ThemePalette palette;
        // The view that shows the text: formulas it alone waited for leave the queue when it is destroyed.
        const QObject* requester = nullptr;
    };

    void setContent(const QString& markdown, const Options& options);
    // The text with each formula replaced by its numbered placeholder, the formulas appended in order;
    // a text without formulas comes back as it is.
    static QString withFormulaPlaceholders(const QString& markdown, std::vector<MathSegment>& formulas);
    // Takes formulas that became ready from the cache; true when anything changed.
    bool refreshFormulas();
    bool hasPendingFormulas() const;

    // Lays the text out at a width; returns the height.
    qreal layout(qreal width);
    qreal height() const { return m_height; }
    // The height at a width, remembered for the last few widths asked: layouts ask at the natural and
    // at the real width in turn, and a text that did not change need not be broken into lines again.
    // At the natural width or wider it needs no layout once the natural width is known.
    // The lines drawn may then be those of another width: draw after layout().
    qreal heightForWidth(qreal width);
    // The width of the longest line when nothing wraps; remembered until the content changes.
    qreal naturalWidth();
    // A width the text fits in without wrapping: told without shaping where it can be, then a little
    // wider than the natural width; the natural width otherwise.
    qreal preferredWidth();
    qreal firstBaseline() const;
    // A height given without laying out (an estimate) proved wrong when the text was laid out at that
    // width: the view that asked should ask again. Clears the flag.
    bool takeHeightCorrection() { return std::exchange(m_heightCorrected, false); }

    void draw(QPainter* painter, const QPointF& origin, int selectionStart = 0, int selectionEnd = 0,
              const QColor& selectionColor = {}) const;
    int cursorAt(const QPointF& point) const;
    QString anchorAt(const QPointF& point) const;
    // The text between two cursor positions, formulas as their source.
    QString copyText(int from, int to) const;
    // The start and end of the word at a position of a plain text (both the position when there is
    // none).
    static std::pair<int, int> wordAround(const QString& text, int position);
    int length() const { return int(m_text.text.size()); }
    // The plain characters with each formula's LaTeX in its place.
    QString accessibleText() const { return m_accessible; }
    const QString& markdown() const { return m_markdown; }

private:
    struct Formula {
        int position = -1; // the placeholder character in the text; -1 when shown as source
        QString latex;
        QString source;
        MathRenderer::State state = MathRenderer::State::pending;
        std::optional<MathRenderer::Rendered> image;
    };
    void build();
    std::unique_ptr<QTextLayout> makeLayout(qsizetype from) const;
    // Where the text's last laid-out line starts, when the new text differs from the old only after
    // it: the lines before it then stay as they are. -1 otherwise.
    qsizetype keptPrefix(const StyledText& next) const;
    // Keeps the lines before `from` and makes the layout of the rest.
    void freezeBefore(qsizetype from);
    // One layout of the whole text again.
    void collapse();
    // Every laid-out line in order, with the text offset of the layout it belongs to.
    template <typename F> void forEachLine(F&& f) const;
    int lineCount() const;
    // A width a text surely fits in on one line, and that line's height, from the remembered advances
    // of its words, without shaping it; nothing when it cannot be told.
    struct OneLine {
        qreal width;
        qreal height;
    };
    const std::optional<OneLine>& oneLine() const;
    // The height at a width of a text that surely fits on one line there; nothing otherwise.
    std::optional<qreal> oneLineHeight(qreal width) const;
    // Remembers a height at a width; returns the one remembered before for that width.
    std::optional<qreal> rememberHeight(qreal width, qreal height);
    // A line's ascent and descent with the formulas on it.
    std::pair<qreal, qreal> extent(const QTextLine& line) const;

    // Lines that a growing text keeps: the first `lines` lines of a layout made earlier.
    struct Frozen {
        std::unique_ptr<QTextLayout> layout;
        qsizetype offset = 0;
        int lines = 0;
    };

    QString m_markdown;
    Options m_options;
    StyledText m_text;
    std::vector<Formula> m_formulas;
    QString m_accessible;
    // The layout of the text from m_tailOffset on; the lines before are in m_frozen, laid out at
    // m_frozenWidth and ending at m_frozenBottom.
    std::unique_ptr<QTextLayout> m_layout;
    std::vector<Frozen> m_frozen;
    qsizetype m_tailOffset = 0;
    qreal m_frozenWidth = -1;
    qreal m_frozenBottom = 0;
    // What the laid-out lines were shaped with.
    std::tuple<AppFonts::Family, AppFonts::Weight, qreal, qreal, Qt::Alignment> m_shapedWith{};
    qreal m_width = -1;
    qreal m_height = 0;
    std::optional<qreal> m_naturalWidth;
    qreal m_noWrapHeight = 0;
    // The lines are laid out without wrapping, and moving them to another width would not move them.
    bool m_linesUnwrapped = false;
    bool m_widthFree = false;
    bool m_hardBreaks = false;
    std::array<std::pair<qreal, qreal>, 3> m_heights{}; // width and height; a width of 0 is unused
    size_t m_nextHeight = 0;
    // Widths whose remembered height is an estimate.
    std::array<qreal, 3> m_estimatedAt{};
    bool m_heightCorrected = false;
    mutable std::optional<std::optional<OneLine>> m_oneLine;
};

} // namespace quorlai
