/*
 * Draws a Markdown table as one widget that lays out, paints and hit-tests its cells itself, and
 * scrolls sideways when the columns are wider than the view. setTable passes rows to setRow, which
 * measures the changed cells, and arrange turns cell sizes into the positions that painting, mouse
 * handling and accessibility share. Formulas that finish later go through measure and arrange
 * again. A selection lives in one cell, named by m_selectionRow and m_selectionColumn, with -1 for
 * none. Two accessibility classes present the cells to assistive technology, reading the table's
 * current state when asked.
 */
#include "ui/kit/MarkdownTableView.h"

#include "platform/UrlOpener.h"
#include "start/ThemeManager.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/MarkdownInlineText.h"
#include "ui/kit/SlimScrollBar.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <map>

namespace quorlai {

namespace {

// A row may have more cells than the table has column alignments; the extra ones fall back to
// leading.
Qt::Alignment alignmentOf(const std::vector<MarkdownTable::Column>& columns, size_t column) {
    const auto c = column < columns.size() ? columns[column] : MarkdownTable::Column::leading;
    return c == MarkdownTable::Column::center     ? Qt::AlignHCenter
           : c == MarkdownTable::Column::trailing ? Qt::AlignRight
                                                  : Qt::AlignLeft;
}

// The word around a cursor position of a text.
// A cell for assistive technology, made when one asks and kept while the table lives. It reads the
// table as it is now, so a growing table announces nothing per update.
class TableCellAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    TableCellAccessible(MarkdownTableView* table, int row, int column) : m_table(table), m_row(row), m_column(column) {}

    // The table may be destroyed or shrink while this object lives on. QPointer turns null in the
    // first case; in the second, the row is checked before cellCount(m_row), so a row that is gone
    // is not looked up.
    bool isValid() const override {
        return m_table && m_row < m_table->rowCount() && m_column < m_table->cellCount(m_row);
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_table ? m_table->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_table.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name && isValid() ? m_table->cellText(m_row, m_column) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid())
            return {};
        const QRect r = m_table->cellRect(m_row, m_column);
        return QRect(m_table->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return m_row == 0 ? QAccessible::ColumnHeader : QAccessible::Cell; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.readOnly = true;
        s.invalid = !isValid();
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::TableCellInterface ? static_cast<QAccessibleTableCellInterface*>(this) : nullptr;
    }

    bool isSelected() const override { return false; }
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return m_column; }
    // Body rows count from 0, as the table counts them; the header row is -1.
    int rowIndex() const override { return m_row - 1; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

private:
    QPointer<MarkdownTableView> m_table;
    int m_row;
    int m_column;
};

// The table for assistive technology: its header row, then its body rows, cell by cell.
class TableAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit TableAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Table) {}
    // The map holds ids, not the cells themselves, so the cells are deleted through Qt's
    // accessibility cache along with the table's interface.
    ~TableAccessible() override {
        for (const auto& [place, id] : m_cells)
            QAccessible::deleteAccessibleInterface(id);
    }

    // Row 0 is the header; the rest are the body's.
    QAccessibleInterface* cell(int row, int column) const {
        if (row < 0 || column < 0 || row >= view()->rowCount() || column >= view()->cellCount(row))
            return nullptr;
        // One interface per place, made on first request: asking twice for row 2, column 1 gives
        // the same object, whose text follows whatever the table holds there later.
        const auto found = m_cells.find({row, column});
        if (found != m_cells.end())
            return QAccessible::accessibleInterface(found->second);
        auto* made = new TableCellAccessible(view(), row, column);
        m_cells[{row, column}] = QAccessible::registerAccessibleInterface(made);
        return made;
    }

    int childCount() const override {
        int count = 0;
        for (int r = 0; r < view()->rowCount(); ++r)
            count += view()->cellCount(r);
        return count;
    }
    QAccessibleInterface* child(int index) const override {
        // Counts through the rows in reading order. With rows of 3, 3 and 2 cells, index 4 passes
        // row 0 as 4 - 3 = 1 and lands on row 1, column 1.
        for (int r = 0; r < view()->rowCount() && index >= 0; ++r) {
            if (index < view()->cellCount(r))
                return cell(r, index);
            index -= view()->cellCount(r);
        }
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        auto* c = child ? const_cast<QAccessibleInterface*>(child)->tableCellInterface() : nullptr;
        if (!c || child->parent() != this)
            return -1;
        // The reverse of child(). rowIndex() leaves out the header, so 1 is added to get the
        // table's row: row 1, column 1 below a header of 3 cells gives 1 + 3 = 4.
        int index = c->columnIndex();
        for (int r = 0; r < c->rowIndex() + 1; ++r)
            index += view()->cellCount(r);
        return index;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint at = view()->mapFromGlobal(QPoint(x, y));
        for (int r = 0; r < view()->rowCount(); ++r)
            for (int c = 0; c < view()->cellCount(r); ++c)
                if (view()->cellRect(r, c).contains(at))
                    return cell(r, c);
        return nullptr;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    // Rows of the table interface leave out the header, so its row 0 is row 1 of cell().
    QAccessibleInterface* cellAt(int row, int column) const override { return cell(row + 1, column); }
    int selectedCellCount() const override { return 0; }
    QList<QAccessibleInterface*> selectedCells() const override { return {}; }
    QString columnDescription(int column) const override {
        return column < view()->cellCount(0) ? view()->cellText(0, column) : QString();
    }
    int columnCount() const override { return view()->columnCount(); }
    QString rowDescription(int) const override { return {}; }
    int rowCount() const override { return std::max(0, view()->rowCount() - 1); }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent*) override {}

private:
    MarkdownTableView* view() const { return static_cast<MarkdownTableView*>(widget()); }

    mutable std::map<std::pair<int, int>, QAccessible::Id> m_cells;
};

QList<QAccessibleInterface*> TableCellAccessible::columnHeaderCells() const {
    // Header cells have no header of their own. A body cell in a column beyond the header row also
    // gets an empty list, as cell() returns null there.
    if (!isValid() || m_row == 0)
        return {};
    auto* table = static_cast<TableAccessible*>(parent());
    QAccessibleInterface* header = table ? table->cell(0, m_column) : nullptr;
    return header ? QList<QAccessibleInterface*>{header} : QList<QAccessibleInterface*>{};
}

QAccessibleInterface* tableAccessible(const QString& key, QObject* object) {
    // Qt asks the installed factories about other classes too; returning null for those lets their
    // own factories answer.
    if (key == QLatin1String(MarkdownTableView::staticMetaObject.className()) && object->isWidgetType())
        return new TableAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

MarkdownTableView::MarkdownTableView(const MarkdownTable& table, qreal baseFontSize, const QColor& textColor,
                                     QWidget* parent)
    : QWidget(parent), m_fontSize(baseFontSize * 0.9), m_textColor(textColor),
      m_palette(ThemeManager::currentPalette()), m_bar(new QScrollBar(Qt::Horizontal, this)) {
    static const bool accessible = [] {
        QAccessible::installFactory(tableAccessible);
        return true;
    }();
    Q_UNUSED(accessible);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setFocusPolicy(Qt::ClickFocus);
    // Moves must arrive with no button held too, or the cursor could not change over links and
    // text.
    setMouseTracking(true);
    // A shared style rather than a style sheet: a streamed reply adds tables often.
    useSlimScrollBar(m_bar);
    m_bar->setSingleStep(20);
    m_bar->hide();
    // Asked on every measure; the styled bar's height does not change.
    m_barHeight = m_bar->sizeHint().height();
    // Scrolling moves no child widgets: the cells are painted shifted by the bar's value, so a new
    // value needs a repaint.
    connect(m_bar, &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
    // Comes last because arranging the table uses the bar and its height.
    setTable(table);
}

MarkdownTableView::~MarkdownTableView() = default;

InlineTextLayout::Options MarkdownTableView::options(bool header, size_t column) const {
    InlineTextLayout::Options o;
    o.family = AppFonts::Family::inter;
    o.weight = header ? AppFonts::Weight::semibold : AppFonts::Weight::regular;
    o.fontSize = m_fontSize;
    o.palette = m_palette;
    // Formulas are drawn in the colour of the text around them.
    o.formulaColor = m_textColor;
    o.alignment = alignmentOf(m_columns, column);
    o.requester = this;
    return o;
}

void MarkdownTableView::setTable(const MarkdownTable& table) {
    m_lastUpdated = 0;
    m_columns = table.columns;
    // Row 0 of m_rows is the header, and body row r sits at r + 1. Rows are filled in order, since
    // setRow can add only the row just past the end.
    setRow(0, table.headers);
    for (size_t r = 0; r < table.rows.size(); ++r)
        setRow(r + 1, table.rows[r]);
    m_rows.resize(table.rows.size() + 1);
    // The selected cell may have gone with the rows or cells just dropped; its indexes would then
    // point outside m_rows when the selection is copied.
    if (m_selectionRow >= rowCount() || (m_selectionRow >= 0 && m_selectionColumn >= cellCount(m_selectionRow)))
        clearSelection();
    arrange();
}

void MarkdownTableView::setRow(size_t row, const QStringList& texts) {
    if (row == m_rows.size())
        m_rows.emplace_back();
    std::vector<Cell>& cells = m_rows[row];
    cells.resize(size_t(texts.size()));
    for (size_t c = 0; c < cells.size(); ++c) {
        Cell& cell = cells[c];
        const QString& markdown = texts[qsizetype(c)];
        const Qt::Alignment alignment = alignmentOf(m_columns, c);
        // setTable gets the whole table on each update, so unchanged cells keep their layout and
        // size here. The weight needs no check, as it depends on the row, which is fixed for a
        // cell.
        if (cell.measured && cell.markdown == markdown && cell.alignment == alignment)
            continue;
        cell.markdown = markdown;
        cell.alignment = alignment;
        cell.text.setContent(markdown, options(row == 0, c));
        measure(cell);
        ++m_lastUpdated;
        // The old offsets belong to the text just replaced, so the range is emptied; the cell
        // stays the selected one.
        if (int(row) == m_selectionRow && int(c) == m_selectionColumn)
            m_selection.select({}, {});
        // Listens only while a formula is on its way: most tables have none.
        if (!m_listening && cell.text.hasPendingFormulas()) {
            m_listening = true;
            connect(MathRenderer::notifier(), &MathRenderer::formulaReady, this, &MarkdownTableView::formulasArrived);
        }
    }
}

void MarkdownTableView::measure(Cell& cell) {
    // A column is at least as wide as each of its cells asks, so a cell never wraps: its height is
    // that of its unwrapped lines, whatever the column's width. A short cell asks without being shaped.
    const qreal natural = cell.text.preferredWidth();
    // Rounding up and adding 1 leaves the text slightly more than it asked for, so rounding can't
    // make it wrap: 52.3 becomes 53 + 1 = 54 inside the padding.
    cell.width = std::max(minimumCellWidth, qCeil(natural) + 1 + 2 * cellPaddingX);
    cell.height = qCeil(cell.text.heightForWidth(cell.width - 2 * cellPaddingX)) + 2 * cellPaddingY;
    cell.measured = true;
}

void MarkdownTableView::arrange() {
    size_t columns = 0;
    for (const auto& cells : m_rows)
        columns = std::max(columns, cells.size());
    m_columnWidths.assign(columns, 0);
    m_rowHeights.assign(m_rows.size(), 0);
    for (size_t r = 0; r < m_rows.size(); ++r) {
        for (size_t c = 0; c < m_rows[r].size(); ++c) {
            m_columnWidths[c] = std::max(m_columnWidths[c], m_rows[r][c].width);
            m_rowHeights[r] = std::max(m_rowHeights[r], m_rows[r][c].height);
        }
    }
    m_columnLefts.resize(columns);
    // Lefts and tops are running sums: widths 80, 120 and 60 give lefts 0, 80 and 200 and a table
    // width of 260.
    int x = 0;
    for (size_t c = 0; c < columns; ++c) {
        m_columnLefts[c] = x;
        x += m_columnWidths[c];
    }
    m_rowTops.resize(m_rows.size());
    int y = 0;
    for (size_t r = 0; r < m_rows.size(); ++r) {
        m_rowTops[r] = y;
        y += m_rowHeights[r];
    }
    // The parent is asked to lay out again only when the outer size changes. New text or columns
    // within the same size need just the repaint below.
    if (x != m_tableWidth || y != m_tableHeight) {
        m_tableWidth = x;
        m_tableHeight = y;
        updateBar();
        updateGeometry();
    }
    update();
}

void MarkdownTableView::updateBar() {
    const bool scrolls = m_tableWidth > width() && width() > 0;
    if (scrolls) {
        // A table 500 wide in a view of 300 scrolls from 0 to 200, where its right edge meets the
        // view's.
        m_bar->setRange(0, m_tableWidth - width());
        m_bar->setPageStep(width());
        m_bar->setGeometry(0, spaceAbove + m_tableHeight + 1, width(), m_barHeight);
    } else {
        // An empty range also pulls the value back to 0, so a table that fits again isn't painted
        // shifted.
        m_bar->setRange(0, 0);
    }
    // isHidden tells the bar's own flag, whereas isVisible would also be false while a parent is
    // not shown.
    if (m_bar->isHidden() == scrolls)
        m_bar->setVisible(scrolls);
}

void MarkdownTableView::formulasArrived() {
    // This slot isn't told which formula is ready, so the cells still waiting are asked in turn,
    // and the table is arranged again only if one of them changed.
    bool changed = false;
    for (auto& cells : m_rows)
        for (Cell& cell : cells)
            if (cell.text.hasPendingFormulas() && cell.text.refreshFormulas()) {
                measure(cell);
                changed = true;
            }
    if (!changed)
        return;
    arrange();
    // A parent that places its blocks itself hears of their new sizes through a layout request
    // the block receives (a widget's updateGeometry tells only the parent's own layout).
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

int MarkdownTableView::heightForWidth(int width) const {
    // The same test as in updateBar, so room for the bar is counted just when the bar is shown.
    // Cells don't wrap, so the width matters in no other way.
    const bool scrolls = m_tableWidth > width && width > 0;
    return spaceAbove + m_tableHeight + 1 + (scrolls ? m_barHeight : 0) + spaceBelow;
}

QSize MarkdownTableView::sizeHint() const { return {m_tableWidth + 2, heightForWidth(width())}; }

QSize MarkdownTableView::minimumSizeHint() const { return {0, sizeHint().height()}; }

QString MarkdownTableView::cellText(int row, int column) const {
    return m_rows[size_t(row)][size_t(column)].text.accessibleText();
}

QRect MarkdownTableView::cellRect(int row, int column) const {
    // In widget coordinates: a column at 200 with the bar at 30 starts at 170. The rectangle spans
    // the full column and row, not just what this cell's text needs.
    return QRect(m_columnLefts[size_t(column)] - m_bar->value(), spaceAbove + m_rowTops[size_t(row)],
                 m_columnWidths[size_t(column)], m_rowHeights[size_t(row)]);
}

int MarkdownTableView::textWidth(size_t column) const {
    return std::max(1, m_columnWidths[column] - 2 * cellPaddingX);
}

InlineTextLayout& MarkdownTableView::shownText(int row, int column) const {
    InlineTextLayout& text = m_rows[size_t(row)][size_t(column)].text;
    // The cell was measured at its own width; here it gets the whole column's, which centring and
    // right alignment need. Painting and hit testing both come through here, so a click finds the
    // character drawn under it.
    text.layout(textWidth(size_t(column)));
    return text;
}

void MarkdownTableView::paintEvent(QPaintEvent* event) {
    if (m_rows.empty() || m_tableWidth == 0)
        return;
    const ThemePalette& palette = ThemeManager::currentPalette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(-m_bar->value(), spaceAbove);
    const QRectF table(0, 0, m_tableWidth, m_tableHeight);
    // Half of the 0.5 pen falls on each side of the path, so an inset of 0.25 keeps the line
    // inside the table.
    const QPainterPath outline = roundedPath(table.adjusted(0.25, 0.25, -0.25, -0.25), 8);
    p.setClipPath(outline);
    for (size_t row = 0; row < m_rows.size(); ++row) {
        const QRectF r(0, m_rowTops[row], m_tableWidth, m_rowHeights[row]);
        if (row == 0)
            p.fillRect(r, withOpacity(palette.backgroundSecondary, 0.7));
        else if (row % 2 == 0)
            p.fillRect(r, withOpacity(palette.backgroundSecondary, 0.4));
        if (row > 0)
            p.fillRect(QRectF(0, r.top(), m_tableWidth, 0.5), palette.borderSecondary);
        // Vertical dividers after every cell the row has, but its last.
        for (size_t c = 0; c + 1 < m_rows[row].size(); ++c)
            p.fillRect(QRectF(m_columnLefts[c] + m_columnWidths[c] - 0.5, r.top(), 0.5, r.height()),
                       palette.borderSecondary);
    }
    // The outline's antialiasing stays inside the table, as the cells' text does.
    p.setClipRect(QRect(0, 0, m_tableWidth, m_tableHeight));
    p.setPen(QPen(palette.borderSecondary, 0.5));
    p.drawPath(outline);

    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setPen(m_textColor);
    const QColor selection = withOpacity(palette.accent, 0.3);
    for (int row = 0; row < rowCount(); ++row) {
        for (int c = 0; c < cellCount(row); ++c) {
            const QRect cell = cellRect(row, c);
            // Both rectangles are in widget coordinates. Cells outside the area to repaint are
            // skipped before shownText lays them out.
            if (!cell.intersects(event->rect()))
                continue;
            const bool selected = row == m_selectionRow && c == m_selectionColumn;
            // Drawn where the cell is, as the transform puts it.
            const QRect at = cell.translated(m_bar->value(), -spaceAbove);
            p.setClipRect(at);
            shownText(row, c).draw(&p, at.topLeft() + QPoint(cellPaddingX, cellPaddingY),
                                   selected ? m_selection.start().column : 0,
                                   selected ? m_selection.end().column : 0, selection);
        }
    }
}

void MarkdownTableView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Column widths come from the cells alone, so a new view width changes only the scrolling.
    updateBar();
}

// Sideways wheels, and the vertical wheel with Shift, scroll the table; the plain vertical wheel
// scrolls the page.
void MarkdownTableView::wheelEvent(QWheelEvent* event) {
    const QPoint angle = event->angleDelta();
    const bool sideways = std::abs(angle.x()) > std::abs(angle.y());
    if (m_bar->isHidden() || (!sideways && !(event->modifiers() & Qt::ShiftModifier))) {
        // An ignored wheel event goes on to the parent, which lets the page scroll.
        event->ignore();
        return;
    }
    const QPoint pixels = event->pixelDelta();
    // Pixel deltas, where the device gives them, are used as they are. Otherwise a notch of 120 at
    // 3 lines scrolls 120 * 3 * 20 / 120 = 60. Dividing last keeps small angles: 15 gives 7, not
    // 0.
    const int delta = !pixels.isNull() ? (sideways ? pixels.x() : pixels.y())
                                       : (sideways ? angle.x() : angle.y()) * QApplication::wheelScrollLines() *
                                             m_bar->singleStep() / 120;
    m_bar->setValue(m_bar->value() - delta);
    event->accept();
}

MarkdownTableView::Hit MarkdownTableView::hitAt(const QPointF& point, int row, int column) const {
    const QPointF inTable = point + QPointF(m_bar->value(), -spaceAbove);
    // With no cell given, the point is looked up; one outside the table or right of a short row's
    // last cell gives an empty Hit. With a cell given the search is skipped, and the point may lie
    // outside that cell, as when a drag leaves it.
    if (row < 0) {
        for (int r = 0; r < rowCount() && row < 0; ++r)
            if (inTable.y() >= m_rowTops[size_t(r)] && inTable.y() < m_rowTops[size_t(r)] + m_rowHeights[size_t(r)])
                row = r;
        if (row < 0)
            return {};
        for (int c = 0; c < cellCount(row) && column < 0; ++c)
            if (inTable.x() >= m_columnLefts[size_t(c)] &&
                inTable.x() < m_columnLefts[size_t(c)] + m_columnWidths[size_t(c)])
                column = c;
        if (column < 0)
            return {};
    }
    // The text's corner inside the padding, so the result is in the coordinates that cursorAt and
    // anchorAt take.
    const QPointF origin(m_columnLefts[size_t(column)] + cellPaddingX, m_rowTops[size_t(row)] + cellPaddingY);
    return {row, column, inTable - origin};
}

void MarkdownTableView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    const Hit hit = hitAt(event->position());
    // Cleared before the early return, so a press beside the cells leaves no earlier link for the
    // release to open.
    m_pressedLink.clear();
    if (!hit.valid())
        return clearSelection();
    const InlineTextLayout& text = shownText(hit.row, hit.column);
    m_pressedLink = text.anchorAt(hit.point);
    m_selectionRow = hit.row;
    m_selectionColumn = hit.column;
    m_selection.press({0, text.cursorAt(hit.point)});
    update();
}

void MarkdownTableView::mouseMoveEvent(QMouseEvent* event) {
    const Hit hit = hitAt(event->position());
    const bool overLink = hit.valid() && !shownText(hit.row, hit.column).anchorAt(hit.point).isEmpty();
    const Qt::CursorShape shape = overLink ? Qt::PointingHandCursor : hit.valid() ? Qt::IBeamCursor : Qt::ArrowCursor;
    if (cursor().shape() != shape)
        setCursor(shape);
    if (m_selection.isDragging() && m_selectionRow >= 0) {
        // A drag selects within the cell it began in.
        const Hit in = hitAt(event->position(), m_selectionRow, m_selectionColumn);
        m_selection.drag({0, shownText(in.row, in.column).cursorAt(in.point)});
        update();
    }
}

void MarkdownTableView::mouseReleaseEvent(QMouseEvent* event) {
    m_selection.release();
    const Hit hit = hitAt(event->position());
    // A link opens only on a plain click: press and release on the same address in the same cell,
    // with nothing selected. Dragging across a link selects its text instead.
    if (event->button() == Qt::LeftButton && m_selection.isEmpty() && !m_pressedLink.isEmpty() &&
        hit.valid() && hit.row == m_selectionRow && hit.column == m_selectionColumn &&
        shownText(hit.row, hit.column).anchorAt(hit.point) == m_pressedLink) {
        const QUrl url(m_pressedLink);
        if (MarkdownInlineText::opensLink(this, url))
            UrlOpener::open(url);
    }
    m_pressedLink.clear();
}

void MarkdownTableView::mouseDoubleClickEvent(QMouseEvent* event) {
    const Hit hit = hitAt(event->position());
    if (!hit.valid())
        return;
    const InlineTextLayout& text = shownText(hit.row, hit.column);
    m_selectionRow = hit.row;
    m_selectionColumn = hit.column;
    m_selection.selectWord({0, text.cursorAt(hit.point)}, text.copyText(0, text.length()));
    update();
}

QString MarkdownTableView::selectedText() const {
    // This check is enough before indexing, because setTable clears the selection when its cell
    // goes.
    if (m_selectionRow < 0)
        return {};
    return m_rows[size_t(m_selectionRow)][size_t(m_selectionColumn)].text.copyText(m_selection.start().column,
                                                                                   m_selection.end().column);
}

void MarkdownTableView::copySelection() const {
    const QString text = selectedText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void MarkdownTableView::clearSelection() {
    // Both are set together, since the methods that index by them test just the row.
    m_selectionRow = m_selectionColumn = -1;
    m_selection.select({}, {});
    update();
}

void MarkdownTableView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    // Select All covers the cell last clicked, not the table. With no such cell the key goes on to
    // the base class.
    if (event->matches(QKeySequence::SelectAll) && m_selectionRow >= 0) {
        m_selection.selectAll({0, m_rows[size_t(m_selectionRow)][size_t(m_selectionColumn)].text.length()});
        update();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MarkdownTableView::contextMenuEvent(QContextMenuEvent* event) {
    const Hit hit = hitAt(event->pos());
    // Copy Link is about the link under the pointer, Copy about the selection, which may be in
    // another cell. No Select All action is passed, so the menu leaves it out.
    const QString link = hit.valid() ? shownText(hit.row, hit.column).anchorAt(hit.point) : QString();
    MarkdownInlineText::showTextMenu(
        this, event->globalPos(), !m_selection.isEmpty(), [this] { copySelection(); }, link);
}

void MarkdownTableView::focusOutEvent(QFocusEvent* event) {
    // A context menu takes the focus for a moment; keep the selection for its Copy.
    if (event->reason() != Qt::PopupFocusReason) {
        // Only the range is collapsed; the cell is kept, so Select All still has a cell to work on
        // when the focus returns.
        m_selection.collapse();
        update();
    }
    QWidget::focusOutEvent(event);
}

} // namespace quorlai
