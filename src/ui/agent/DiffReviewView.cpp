/*
 * Shows pending file edits in a dialog, a file list beside the selected file's hunks, and lets the
 * user choose which hunks to keep. The edits, the selected path and the choices by path are the
 * shared state; syncSelection fits the last two to new edits and must run before rebuildList and
 * rebuildDetail, which read them. A ticked box goes through setHunkKept to refreshKeptState, which
 * updates cards, buttons and rows in place. Apply and revert just call the constructor's
 * callbacks: the edits change when setEdits is called, which makeDiffReviewSheet ties to the
 * session's signal.
 */
#include "ui/agent/DiffReviewView.h"

#include "agent/session/AgentSession.h"
#include "agent/session/WorktreeController.h"
#include "base/Launch.h"
#include "ui/agent/AgentViewKit.h"
#include "ui/agent/DiffLinesView.h"
#include "ui/kit/SlimScrollBar.h"
#include "ui/kit/StyledButton.h"
#include "ui/kit/SymbolView.h"
#include "ui/kit/WindowFit.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quorlai {

namespace {

const QChar minusSign(0x2212);
const QChar middleDot(0x00B7);

// Puts the count and its noun before the given word: 1 with "added" gives "1 line added", 0 gives
// "0 lines added".
QString lineCountText(int count, const char* what) {
    return QStringLiteral("%1 %2 %3")
        .arg(count)
        .arg(count == 1 ? QStringLiteral("line") : QStringLiteral("lines"), QLatin1String(what));
}

// The choice a file starts with. A file without hunks gives an empty set, which isFullyKept still
// counts as full.
QSet<int> allHunkIds(const PendingEdit& edit) {
    QSet<int> ids;
    for (const DiffHunk& hunk : edit.hunks)
        ids.insert(hunk.id);
    return ids;
}

} // namespace

// One hunk: its keep checkbox with the header, the counts, and the lines, muted when not kept.
class HunkCard : public QFrame {
public:
    // The checkbox starts unticked over unmuted lines; the refreshKeptState call that ends
    // rebuildDetail gives both their real state through setKept.
    HunkCard(const DiffHunk& hunk, QWidget* parent) : QFrame(parent), m_id(hunk.id) {
        const ThemePalette& palette = ThemePalette::current();
        setObjectName(QStringLiteral("hunkCard"));
        setProperty("hunkId", hunk.id);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto* header = new QWidget(this);
        header->setAutoFillBackground(true);
        QPalette headerPalette = header->palette();
        headerPalette.setColor(QPalette::Window, palette.backgroundSecondary);
        header->setPalette(headerPalette);
        auto* headerRow = new QHBoxLayout(header);
        headerRow->setContentsMargins(8, 4, 8, 4);
        headerRow->setSpacing(8);
        m_checkbox = new QCheckBox(hunk.header(), header);
        m_checkbox->setObjectName(QStringLiteral("hunkKeep"));
        m_checkbox->setFont(monospacedFont(12));
        QPalette checkPalette = m_checkbox->palette();
        checkPalette.setColor(QPalette::WindowText, palette.textSecondary);
        m_checkbox->setPalette(checkPalette);
        headerRow->addWidget(m_checkbox);
        headerRow->addStretch(1);
        auto* counts = plainLabel(
            QStringLiteral("+%1 %2%3").arg(hunk.addedLineCount()).arg(minusSign).arg(hunk.removedLineCount()),
            monospacedFont(11), palette.textTertiary, header);
        counts->setObjectName(QStringLiteral("hunkCounts"));
        headerRow->addWidget(counts);
        column->addWidget(header);
        // Only the lines dim: the header with its checkbox stays readable to be turned on again.
        m_lines = new DiffLinesView(hunk.lines, this);
        m_lines->setObjectName(QStringLiteral("hunkLines"));
        // Its text is the value a screen reader reads on; the name stays short.
        m_lines->setAccessibleName(hunk.header());
        column->addWidget(m_lines);
    }

    int hunkId() const { return m_id; }
    QCheckBox* checkbox() const { return m_checkbox; }
    // Shows a choice already stored. If setChecked could emit toggled here, it would reach
    // setHunkKept and enter refreshKeptState again in the middle of its loop over the cards.
    void setKept(bool kept) {
        const QSignalBlocker blocker(m_checkbox);
        m_checkbox->setChecked(kept);
        m_lines->setMuted(!kept);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QFrame::paintEvent(event);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(ThemePalette::current().borderSecondary, 0.5));
        // The path lies half the pen's width inside the edge, 0.25 for a pen of 0.5, so the whole
        // stroke falls within the widget and is not clipped.
        painter.drawPath(roundedPath(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 4));
    }

private:
    int m_id;
    QCheckBox* m_checkbox = nullptr;
    DiffLinesView* m_lines = nullptr;
};

// Builds the fixed frame once; what depends on the edits is filled in by the three calls at the
// end, the same ones setEdits makes. Either callback may be empty, as applySelection and
// revertFile test them first.
DiffReviewView::DiffReviewView(QList<PendingEdit> edits, ApplyPartial onApplyPartial, Revert onRevert,
                               QWidget* parent)
    : QDialog(parent), m_edits(std::move(edits)), m_onApplyPartial(std::move(onApplyPartial)),
      m_onRevert(std::move(onRevert)) {
    setObjectName(QStringLiteral("diffReviewSheet"));
    setWindowTitle(QStringLiteral("Review Changes"));
    const ThemePalette& palette = ThemePalette::current();
    setAutoFillBackground(true);
    QPalette sheetPalette = this->palette();
    sheetPalette.setColor(QPalette::Window, palette.backgroundPrimary);
    sheetPalette.setColor(QPalette::Base, palette.backgroundPrimary);
    sheetPalette.setColor(QPalette::WindowText, palette.textPrimary);
    sheetPalette.setColor(QPalette::Text, palette.textPrimary);
    setPalette(sheetPalette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 16, 16, 16);
    header->setSpacing(12);
    header->addWidget(
        new SymbolView(agentSymbol(QStringLiteral("plusminus.circle")), 20, palette.accent, this));
    header->addWidget(plainLabel(QStringLiteral("Review Changes"),
                                 headingFont(AppFonts::Weight::semibold, 20), palette.textPrimary, this));
    m_summary = plainLabel(QString(), interFont(AppFonts::Weight::regular, 12), palette.textSecondary, this);
    m_summary->setObjectName(QStringLiteral("diffReviewSummary"));
    header->addWidget(m_summary);
    header->addStretch(1);
    auto* done = new StyledButton(QStringLiteral("Done"), StyledButton::Style::primary, this);
    done->setObjectName(QStringLiteral("diffReviewDone"));
    connect(done, &QAbstractButton::clicked, this, &QDialog::accept);
    header->addWidget(done);
    column->addLayout(header);
    column->addWidget(horizontalDivider(this));

    // rebuildList picks the page by index, so the order of adding counts: the empty page is 0 and
    // the split is 1.
    m_stack = new QStackedWidget(this);
    auto* empty = new QWidget(m_stack);
    empty->setObjectName(QStringLiteral("diffReviewEmpty"));
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setSpacing(8);
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(
        new SymbolView(QStringLiteral("checkmark.circle"), 32, palette.textTertiary, empty), 0,
        Qt::AlignHCenter);
    emptyColumn->addWidget(plainLabel(QStringLiteral("No file changes in this run."),
                                      interFont(AppFonts::Weight::regular, 13), palette.textSecondary, empty),
                           0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    m_stack->addWidget(empty);

    auto* split = new QSplitter(Qt::Horizontal, m_stack);
    split->setChildrenCollapsible(false);
    m_list = new QListWidget(split);
    m_list->setObjectName(QStringLiteral("diffReviewFiles"));
    m_list->setMinimumWidth(220);
    m_list->setMaximumWidth(340);
    m_list->setFrameShape(QFrame::NoFrame);
    QPalette listPalette = m_list->palette();
    listPalette.setColor(QPalette::Base, palette.backgroundSecondary);
    listPalette.setColor(QPalette::Highlight, withOpacity(palette.accent, 0.18));
    m_list->setPalette(listPalette);
    // Turns the chosen row into a path, since rows shift when the edits change. rebuildList moves
    // the current row too, and m_updatingList keeps those moves from being taken for a choice.
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (m_updatingList)
            return;
        if (row >= 0 && row < m_edits.size())
            selectPath(m_edits[row].path);
        else
            selectPath(std::nullopt);
    });
    m_detail = new QWidget(split);
    m_detail->setMinimumWidth(520);
    m_detailLayout = new QVBoxLayout(m_detail);
    m_detailLayout->setContentsMargins(0, 0, 0, 0);
    m_detailLayout->setSpacing(0);
    split->addWidget(m_list);
    split->addWidget(m_detail);
    split->setStretchFactor(1, 1);
    split->setSizes({260, 640});
    m_stack->addWidget(split);
    column->addWidget(m_stack, 1);
    resize(960, 620);
    // A small window gets a smaller sheet rather than one whose buttons lie beyond its edge.
    keepSheetWithinWindow(this);

    syncSelection();
    rebuildList();
    rebuildDetail();
}

// An equal list costs no rebuild. When the list differs but the selected file's edit does not,
// rebuildDetail leaves the cards standing, so their scroll position survives changes to other
// files.
void DiffReviewView::setEdits(QList<PendingEdit> edits) {
    if (edits == m_edits)
        return;
    m_edits = std::move(edits);
    syncSelection();
    rebuildList();
    rebuildDetail();
}

// Keeps the selected path while an edit still has it, and otherwise moves to the first edit, or to
// none when the list is empty. With b.txt selected, a new list of a.txt and c.txt selects a.txt.
void DiffReviewView::syncSelection() {
    bool selectedListed = false;
    for (const PendingEdit& edit : m_edits)
        selectedListed = selectedListed || (m_selectedPath && edit.path == *m_selectedPath);
    if (!selectedListed)
        m_selectedPath = m_edits.isEmpty() ? std::nullopt : std::optional(m_edits.first().path);

    // Filling a new table drops the choices of files no longer listed, so a file that comes back
    // later starts afresh. The stored ids must also lie within the edit's own; an empty set does,
    // so a file with every hunk turned off stays that way.
    QHash<QString, Choice> next;
    for (const PendingEdit& edit : m_edits) {
        const auto it = m_accepted.constFind(edit.path);
        // A choice stands only for the hunks it was made on; a file whose hunks changed since starts
        // again with every hunk kept.
        if (it != m_accepted.constEnd() && it->hunks == edit.hunks && allHunkIds(edit).contains(it->kept))
            next.insert(edit.path, *it);
        else
            next.insert(edit.path, Choice{edit.hunks, allHunkIds(edit)});
    }
    m_accepted = std::move(next);
}

// Returns a copy, or nothing when there are no edits. An unset or unlisted path falls back to the
// first edit, so the detail still has a file to show.
std::optional<PendingEdit> DiffReviewView::selectedEdit() const {
    if (m_edits.isEmpty())
        return std::nullopt;
    for (const PendingEdit& edit : m_edits) {
        if (m_selectedPath && edit.path == *m_selectedPath)
            return edit;
    }
    return m_edits.first();
}

// The stored choices are not touched, so going back to a file finds its ticks as they were.
void DiffReviewView::selectPath(const std::optional<QString>& path) {
    if (m_selectedPath == path)
        return;
    m_selectedPath = path;
    rebuildDetail();
}

// A choice counts only while its stored hunks equal those of the edit asked about. Without that
// test, ids chosen on older hunks could be applied to different hunks with the same numbers.
QSet<int> DiffReviewView::keptHunkIDs(const PendingEdit& edit) const {
    const auto it = m_accepted.constFind(edit.path);
    if (it == m_accepted.constEnd() || it->hunks != edit.hunks)
        return allHunkIds(edit);
    return it->kept;
}

// Comparing sizes is enough as long as the kept ids come from this edit and no two of its hunks
// share an id. A file without hunks gives 0 >= 0 and is fully kept.
bool DiffReviewView::isFullyKept(const PendingEdit& edit) const {
    return keptHunkIDs(edit).size() >= edit.hunks.size();
}

// Starts from the set in force: unticking hunk 2 of 1, 2 and 3 stores 1 and 3. The hunks are
// stored beside the ids because keptHunkIDs and syncSelection compare them to tell whether the
// choice still holds. An empty set is a choice too, not a return to the default.
void DiffReviewView::setHunkKept(const PendingEdit& edit, int hunkId, bool kept) {
    QSet<int> ids = keptHunkIDs(edit);
    if (kept)
        ids.insert(hunkId);
    else
        ids.remove(hunkId);
    m_accepted.insert(edit.path, Choice{edit.hunks, ids});
    refreshKeptState();
}

// The totals take in whole edits, whatever is kept. Two edits of +3 −1 and +4 −0 give "2 files ·
// +7 −1".
QString DiffReviewView::summaryText(const QList<PendingEdit>& edits) {
    int added = 0;
    int removed = 0;
    for (const PendingEdit& edit : edits) {
        added += edit.addedLineCount();
        removed += edit.removedLineCount();
    }
    return QStringLiteral("%1 file%2 %3 +%4 %5%6")
        .arg(edits.size())
        .arg(edits.size() == 1 ? QString() : QStringLiteral("s"))
        .arg(middleDot)
        .arg(added)
        .arg(minusSign)
        .arg(removed);
}

// Empty when every hunk is kept, so the row's label shows nothing; with 1 of 3 kept it reads "·
// 1/3 kept".
QString DiffReviewView::keptMarker(const PendingEdit& edit) const {
    const QSet<int> kept = keptHunkIDs(edit);
    if (kept.size() >= edit.hunks.size())
        return QString();
    return QStringLiteral("%1 %2/%3 kept").arg(middleDot).arg(kept.size()).arg(edit.hunks.size());
}

// Gives, for example, "src/a.cpp, 1 line added, 2 removed, 1 of 3 changes kept", without the last
// part when all are kept. As the kept count is in it, refreshKeptState sets it again after each
// choice.
QString DiffReviewView::accessibleRowName(const PendingEdit& edit) const {
    QString name = edit.path + QStringLiteral(", ") + lineCountText(edit.addedLineCount(), "added") +
                   QStringLiteral(", ") + QString::number(edit.removedLineCount()) +
                   QStringLiteral(" removed");
    if (const int kept = int(keptHunkIDs(edit).size()); kept < edit.hunks.size())
        name += QStringLiteral(", %1 of %2 changes kept").arg(kept).arg(edit.hunks.size());
    return name;
}

void DiffReviewView::rebuildList() {
    const ThemePalette& palette = ThemePalette::current();
    m_summary->setText(m_edits.isEmpty() ? QString() : summaryText(m_edits));
    m_summary->setVisible(!m_edits.isEmpty());
    m_stack->setCurrentIndex(m_edits.isEmpty() ? 0 : 1);
    // clear and setCurrentRow can signal a new current row. Taken as the user's choice, the row -1
    // that clearing gives would unset the selected path before the loop below looks for it.
    m_updatingList = true;
    m_list->clear();
    int selectedRow = -1;
    for (qsizetype index = 0; index < m_edits.size(); ++index) {
        const PendingEdit& edit = m_edits[index];
        auto* item = new QListWidgetItem(m_list);
        item->setData(Qt::UserRole, edit.path);
        // The row is drawn by a widget: a screen reader learns of it from the item.
        item->setData(Qt::AccessibleTextRole, accessibleRowName(edit));
        auto* row = new QWidget(m_list);
        row->setObjectName(QStringLiteral("diffReviewFileRow"));
        row->setProperty("path", edit.path);
        auto* lines = new QVBoxLayout(row);
        lines->setContentsMargins(8, 6, 8, 6);
        lines->setSpacing(2);
        auto* first = new QHBoxLayout;
        first->setSpacing(4);
        const QString icon =
            edit.isCreation() ? QStringLiteral("doc.badge.plus") : QStringLiteral("doc.text");
        auto* symbol = new SymbolView(agentSymbol(icon), 12, palette.textSecondary, row);
        symbol->setObjectName(QStringLiteral("fileIcon"));
        symbol->setProperty("symbol", icon);
        first->addWidget(symbol);
        first->addWidget(new ElidedLabel(QFileInfo(edit.path).fileName(), Qt::ElideMiddle,
                                         interFont(AppFonts::Weight::medium, 15), palette.textPrimary, row),
                         1);
        lines->addLayout(first);
        lines->addWidget(new ElidedLabel(edit.path, Qt::ElideLeft, interFont(AppFonts::Weight::regular, 11),
                                         palette.textTertiary, row));
        auto* counts = new QHBoxLayout;
        counts->setSpacing(4);
        counts->addWidget(plainLabel(QStringLiteral("+%1").arg(edit.addedLineCount()), monospacedFont(11),
                                     palette.success, row));
        counts->addWidget(plainLabel(QStringLiteral("%1%2").arg(minusSign).arg(edit.removedLineCount()),
                                     monospacedFont(11), palette.error, row));
        auto* marker = plainLabel(keptMarker(edit), monospacedFont(11), palette.warning, row);
        marker->setObjectName(QStringLiteral("keptMarker"));
        counts->addWidget(marker);
        counts->addStretch(1);
        lines->addLayout(counts);
        // The item knows nothing of the widget laid over it, so it must be given the row's size
        // for the list to leave enough height.
        item->setSizeHint(row->sizeHint());
        m_list->setItemWidget(item, row);
        if (m_selectedPath && edit.path == *m_selectedPath)
            selectedRow = int(index);
    }
    m_list->setCurrentRow(selectedRow);
    m_updatingList = false;
}

void DiffReviewView::rebuildDetail() {
    const std::optional<PendingEdit> edit = selectedEdit();
    // The pane already shows this very edit, or is empty because there is none: the widgets are
    // kept and only their state is brought up to date.
    if (edit == m_detailEdit && (m_detailEdit || m_cards.isEmpty())) {
        refreshKeptState();
        return;
    }
    // The members are reset before the widgets go, since refreshKeptState works through them and
    // must not reach a deleted card or button.
    m_detailEdit = edit;
    m_cards.clear();
    m_detailPath = nullptr;
    m_keepAll = m_apply = m_revert = nullptr;
    clearLayout(m_detailLayout);
    if (!edit)
        return;
    const ThemePalette& palette = ThemePalette::current();
    auto* header = new QWidget(m_detail);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(8);
    m_detailPath =
        new ElidedLabel(edit->path, Qt::ElideLeft, monospacedFont(13), palette.textPrimary, header);
    m_detailPath->setObjectName(QStringLiteral("diffReviewPath"));
    // An ignored width hint lets a long path shrink and be cut on the left, where it would
    // otherwise press on the buttons or widen the pane.
    m_detailPath->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    row->addWidget(m_detailPath, 1);
    m_keepAll = new StyledButton(QStringLiteral("Keep All"), StyledButton::Style::secondary, header);
    m_keepAll->setObjectName(QStringLiteral("diffReviewKeepAll"));
    connect(m_keepAll, &QAbstractButton::clicked, this, &DiffReviewView::keepAll);
    row->addWidget(m_keepAll);
    m_apply = new StyledButton(QStringLiteral("Apply Selection"), StyledButton::Style::primary, header);
    m_apply->setObjectName(QStringLiteral("diffReviewApply"));
    connect(m_apply, &QAbstractButton::clicked, this, &DiffReviewView::applySelection);
    row->addWidget(m_apply);
    // With no contents from before the change, going back means the file goes away, hence the
    // other label; both lead to revertFile.
    m_revert = new StyledButton(edit->before ? QStringLiteral("Revert File") : QStringLiteral("Delete File"),
                                StyledButton::Style::destructive, header);
    m_revert->setObjectName(QStringLiteral("diffReviewRevert"));
    connect(m_revert, &QAbstractButton::clicked, this, &DiffReviewView::revertFile);
    row->addWidget(m_revert);
    m_detailLayout->addWidget(header);
    m_detailLayout->addWidget(horizontalDivider(m_detail));

    auto* scroll = new QScrollArea(m_detail);
    scroll->setObjectName(QStringLiteral("diffReviewHunks"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The content fills the view's width but does not go below its minimum, which follows the
    // widest line of the hunks, so long lines are scrolled sideways rather than squeezed.
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    useSlimScrollBar(scroll->verticalScrollBar());
    auto* hunks = new QWidget(scroll);
    hunks->setAutoFillBackground(true);
    QPalette hunksPalette = hunks->palette();
    hunksPalette.setColor(QPalette::Window, palette.backgroundTertiary);
    hunks->setPalette(hunksPalette);
    auto* list = new QVBoxLayout(hunks);
    list->setContentsMargins(16, 16, 16, 16);
    list->setSpacing(16);
    // An edit can be listed without hunks. Keep All and Apply Selection are then disabled, as it
    // counts as fully kept, while the revert button stays usable.
    if (edit->hunks.isEmpty()) {
        auto* unchanged = plainLabel(QStringLiteral("This file's contents are unchanged."),
                                     interFont(AppFonts::Weight::regular, 13), palette.textSecondary, hunks);
        unchanged->setObjectName(QStringLiteral("diffReviewUnchanged"));
        unchanged->setContentsMargins(16, 16, 16, 16);
        list->addWidget(unchanged);
    }
    for (const DiffHunk& hunk : edit->hunks) {
        auto* card = new HunkCard(hunk, hunks);
        // The connected function needs its own copy, as the local edit ends with this call. A tick
        // is thus stored against the hunks its card shows.
        const PendingEdit shown = *edit;
        const int id = hunk.id;
        connect(card->checkbox(), &QCheckBox::toggled, this,
                [this, shown, id](bool kept) { setHunkKept(shown, id, kept); });
        m_cards.append(card);
        list->addWidget(card);
    }
    // Takes up spare height, so that a few short cards stay at the top.
    list->addStretch(1);
    scroll->setWidget(hunks);
    m_detailLayout->addWidget(scroll, 1);
    refreshKeptState();
}

void DiffReviewView::refreshKeptState() {
    const std::optional<PendingEdit> edit = selectedEdit();
    // The cards and buttons belong to m_detailEdit. If another edit were selected, one file's hunk
    // ids would be looked up in the other's set, so they are left alone until a rebuild.
    if (edit && m_detailEdit == edit) {
        const QSet<int> kept = keptHunkIDs(*edit);
        for (HunkCard* card : std::as_const(m_cards))
            card->setKept(kept.contains(card->hunkId()));
        const bool full = isFullyKept(*edit);
        // With everything kept there is nothing to restore and nothing to leave out, so both
        // buttons are disabled. With no hunk kept both are enabled, and applying passes an empty
        // set.
        if (m_keepAll)
            m_keepAll->setEnabled(!full);
        if (m_apply)
            m_apply->setEnabled(!full);
    }
    // Rows are matched to edits by index, which holds because rebuildList adds them in the order
    // of m_edits. Changing the text in place leaves the list's scroll position and current row as
    // they are.
    for (int row = 0; row < m_list->count() && row < m_edits.size(); ++row) {
        m_list->item(row)->setData(Qt::AccessibleTextRole, accessibleRowName(m_edits[row]));
        if (QWidget* widget = m_list->itemWidget(m_list->item(row)))
            if (auto* marker = widget->findChild<QLabel*>(QStringLiteral("keptMarker")))
                marker->setText(keptMarker(m_edits[row]));
    }
}

// Stores the full set again but applies nothing; the ticks and markers follow from the refresh.
void DiffReviewView::keepAll() {
    if (const std::optional<PendingEdit> edit = selectedEdit()) {
        m_accepted.insert(edit->path, Choice{edit->hunks, allHunkIds(*edit)});
        refreshKeptState();
    }
}

// Hands over the edit with the ids to keep. Neither the edits nor the choices change here; the
// sheet waits for setEdits to bring a new list.
void DiffReviewView::applySelection() {
    if (const std::optional<PendingEdit> edit = selectedEdit(); edit && m_onApplyPartial)
        m_onApplyPartial(*edit, keptHunkIDs(*edit));
}

// Passes on the edit alone: which hunks are ticked plays no part.
void DiffReviewView::revertFile() {
    if (const std::optional<PendingEdit> edit = selectedEdit(); edit && m_onRevert)
        m_onRevert(*edit);
}

// The review sheet of a session, following its pending edits while open; decisions go to the session,
// which acts only on the change the user looked at.
QDialog* makeDiffReviewSheet(AgentSession& session, QWidget* parent) {
    // The sheet's callbacks may run after the session is gone, so they hold a pointer that turns
    // null with it, and then do nothing.
    QPointer<AgentSession> target(&session);
    auto* sheet = new DiffReviewView(
        session.git().pendingEdits(),
        [target](const PendingEdit& edit, const QSet<int>& kept) {
            if (target)
                launch(target->git().keepSelectedHunks(edit, kept));
        },
        [target](const PendingEdit& edit) {
            if (target)
                launch(target->git().revertPendingEdit(edit));
        },
        parent);
    // The sheet is the context object, so Qt drops the connection when it is destroyed and the
    // captured pointer is not used after that. Each signal reads the whole list afresh, and
    // setEdits ignores it when nothing changed.
    QObject::connect(&session.git(), &WorktreeController::pendingEditsChanged, sheet, [sheet, target] {
        if (target)
            sheet->setEdits(target->git().pendingEdits());
    });
    return sheet;
}

} // namespace quorlai
