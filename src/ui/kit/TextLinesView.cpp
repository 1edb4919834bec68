/*
 * Shows a long text as list rows by recording where each line starts and cutting a line out only
 * on request. The view draws what data() returns, which may be shortened, but copies through
 * line(), which returns the whole line. The text never changes after construction, so the recorded
 * starts stay valid.
 */
#include "ui/kit/TextLinesView.h"

#include "ui/kit/KitStyle.h"
#include "ui/kit/SlimScrollBar.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <algorithm>

namespace quorlai {

// Row r runs from its start to one before the next start, so there is one more start than rows.
// "a\nb" gives 0, 2, 4 and two rows; "a\n" gives 0, 2 and one row; an empty text gives 0, 1 and
// one empty row.
TextLinesModel::TextLinesModel(QString text, Kind kind, QObject* parent)
    : QAbstractListModel(parent), m_text(std::move(text)), m_kind(kind) {
    m_starts.push_back(0);
    for (qsizetype at = m_text.indexOf(u'\n'); at >= 0; at = m_text.indexOf(u'\n', at + 1))
        m_starts.push_back(at + 1);
    // A text ending in a line break has no empty line after it: the start found last closes its last
    // line. Otherwise a line break is imagined past the end.
    if (m_starts.size() == 1 || m_starts.back() != m_text.size())
        m_starts.push_back(m_text.size() + 1);
}

// The count is capped at INT_MAX because rows are ints while the starts are not. A valid parent
// has no rows, as the list is flat.
int TextLinesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(std::min<std::size_t>(m_starts.size() - 1, std::size_t(INT_MAX)));
}

QString TextLinesModel::line(int row) const {
    if (row < 0 || row >= rowCount())
        return {};
    const qsizetype from = m_starts[std::size_t(row)];
    const qsizetype to = m_starts[std::size_t(row) + 1] - 1;
    QString text = m_text.mid(from, to - from);
    // Lines that end in CR LF were split at the LF, so the CR is still there to remove.
    if (text.endsWith(u'\r'))
        text.chop(1);
    return text;
}

QVariant TextLinesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: {
        QString text = line(index.row());
        if (text.size() > shownLineCap) {
            // If the last character kept is the first half of a surrogate pair, the cut moves one
            // back to 4999, so that no half character is shown.
            text.truncate(text.at(shownLineCap - 1).isHighSurrogate() ? shownLineCap - 1 : shownLineCap);
            text += QChar(0x2026);
        }
        return text;
    }
    case Qt::BackgroundRole: {
        if (m_kind != Kind::unifiedDiff)
            return {};
        const QString text = line(index.row());
        const ThemePalette& palette = ThemePalette::current();
        // A file header such as "+++ b/x" also begins with a plus but gets no tint.
        if (text.startsWith(u'+') && !text.startsWith(QLatin1String("+++ ")))
            return withOpacity(palette.success, 0.14);
        if (text.startsWith(u'-') && !text.startsWith(QLatin1String("--- ")))
            return withOpacity(palette.error, 0.12);
        return {};
    }
    default:
        return {};
    }
}

TextLinesView::TextLinesView(QString text, TextLinesModel::Kind kind, QWidget* parent)
    : QListView(parent), m_model(new TextLinesModel(std::move(text), kind, this)) {
    setModel(m_model);
    setUniformItemSizes(true);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    useSlimScrollBar(verticalScrollBar());
    setFont(monospacedFont(12));
    setFrameShape(QFrame::NoFrame);
    setRowColours(this, ThemePalette::current().backgroundTertiary, 0.25);
}

QString TextLinesView::selectedText() const {
    QModelIndexList rows = selectionModel()->selectedRows();
    // The selection model gives rows in no promised order, so they are sorted into text order
    // before joining.
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList lines;
    lines.reserve(rows.size());
    for (const QModelIndex& row : rows)
        lines << m_model->line(row.row());
    return lines.join(u'\n');
}

void TextLinesView::keyPressEvent(QKeyEvent* event) {
    // Taken before the base class sees it, which would copy only the current row's displayed text.
    // With nothing to copy the clipboard keeps its content.
    if (event->matches(QKeySequence::Copy)) {
        if (const QString text = selectedText(); !text.isEmpty())
            QGuiApplication::clipboard()->setText(text);
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

} // namespace quorlai
