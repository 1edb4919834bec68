#pragma once

#include "base/DiffEngine.h"
#include "ui/kit/SelectableLines.h"

#include <QCache>
#include <QTextLayout>

namespace quorlai {

// The lines of one hunk: old and new numbers, the change mark and the text on the line's tint. Every
// row is one line high and only the rows on screen are shaped, so a hunk of any length costs one
// widget. The text selects and copies as the code view's does.
class DiffLinesView : public SelectableLines {
    Q_OBJECT

public:
    static constexpr int numberWidth = 44;
    static constexpr int markWidth = 14;
    static constexpr int textLeft = 2 * numberWidth + markWidth;
    static constexpr int rightMargin = 8;
    // A longer line is drawn cut short: shaping it would hold the window up.
    static constexpr int shownLineCap = 5000;

    explicit DiffLinesView(QList<DiffLine> lines, QWidget* parent = nullptr);

    // A hunk that is not kept: every line in the secondary colour on faint tints, still readable.
    void setMuted(bool muted);
    bool isMuted() const { return m_muted; }

    int lineCount() const { return int(m_lines.size()); }
    int rowHeight() const { return m_rowHeight; }
    // What a row shows of its line: without the CR of a CR LF line, and cut at the cap.
    QString shownText(int row) const;
    // Every line with its mark, as a screen reader reads the hunk.
    QString text() const;

    Position positionAt(const QPointF& point) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    int selectableLineCount() const override { return lineCount(); }
    // The whole line: one drawn cut short still copies whole.
    QString selectableLine(int line) const override;
    Position selectablePositionAt(const QPointF& point) const override { return positionAt(point); }
    void paintEvent(QPaintEvent* event) override;

private:
    QTextLayout* layoutOf(int row) const;
    int widestText() const;

    QList<DiffLine> m_lines;
    QFont m_font;
    int m_rowHeight = 0;
    mutable int m_widest = -1;
    bool m_muted = false;
    // The shaped rows last drawn or hit; a long hunk scrolled through keeps only these.
    mutable QCache<int, QTextLayout> m_layouts{600};
};

} // namespace quorlai
