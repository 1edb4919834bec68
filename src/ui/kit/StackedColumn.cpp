/*
 * Stacks child widgets and fixed gaps from top to bottom, remeasuring and moving as little as it
 * can. Heights are cached per width and hint widths per child, with -1 for a value not yet
 * measured. Each edit keeps these lists in step with the children and records the first changed
 * index, from which the next placing resumes. A child whose size or visibility changes must be
 * invalidated, or the cached values and positions stay.
 */
#include "ui/kit/StackedColumn.h"

#include <QWidget>
#include <QWidgetItem>
#include <algorithm>

namespace quorlai {

std::ptrdiff_t StackedColumn::indexOf(const QObject* child) const {
    // Compared as objects: a child being destroyed may be a QWidget no more.
    const auto it = std::find_if(m_children.rbegin(), m_children.rend(),
                                 [child](const QWidget* widget) { return static_cast<const QObject*>(widget) == child; });
    // Converts the reverse iterator to a forward index: index 2 of 5 is found with 3 steps left to
    // the end, and 3 - 1 = 2. The search runs from the back, so of equal entries the last one is
    // found.
    return it == m_children.rend() ? -1 : std::ptrdiff_t(m_children.rend() - it) - 1;
}

void StackedColumn::insert(std::size_t index, QWidget* child) {
    index = std::min(index, m_children.size());
    m_children.insert(m_children.begin() + std::ptrdiff_t(index), child);
    // Gaps and children share the indexes, so a widget gets an entry here too, which goes unread
    // while the widget is there.
    m_spaces.insert(m_spaces.begin() + std::ptrdiff_t(index), 0);
    // Caches shift instead of being dropped, so the other children keep their measured values. A
    // cache too short to reach the index is left alone and filled up when next used.
    for (Heights& h : m_heights)
        if (h.width >= 0 && index <= h.heights.size())
            h.heights.insert(h.heights.begin() + std::ptrdiff_t(index), -1);
    if (index <= m_hintWidths.size())
        m_hintWidths.insert(m_hintWidths.begin() + std::ptrdiff_t(index), -1);
    changedFrom(index);
}

void StackedColumn::insertSpace(std::size_t index, int height) {
    // Clamped here as well, because insert clamps only its own copy and the index is used again
    // below.
    index = std::min(index, m_children.size());
    insert(index, nullptr);
    m_spaces[index] = height;
}

void StackedColumn::replace(std::size_t index, QWidget* child) {
    // The index must be that of an existing entry; unlike in insert it is not clamped.
    m_children[index] = child;
    invalidate(index);
}

void StackedColumn::replaceWithSpace(std::size_t index, int height) {
    m_children[index] = nullptr;
    m_spaces[index] = height;
    invalidate(index);
}

// Forgets the entry but does not delete the widget. The index must exist, though the caches may be
// shorter than the list.
void StackedColumn::erase(std::size_t index) {
    m_children.erase(m_children.begin() + std::ptrdiff_t(index));
    m_spaces.erase(m_spaces.begin() + std::ptrdiff_t(index));
    for (Heights& h : m_heights)
        if (index < h.heights.size())
            h.heights.erase(h.heights.begin() + std::ptrdiff_t(index));
    if (index < m_hintWidths.size())
        m_hintWidths.erase(m_hintWidths.begin() + std::ptrdiff_t(index));
    changedFrom(index);
}

void StackedColumn::invalidate(std::size_t index) {
    for (Heights& h : m_heights)
        if (index < h.heights.size())
            h.heights[index] = -1;
    if (index < m_hintWidths.size())
        m_hintWidths[index] = -1;
    changedFrom(index);
}

// A width of -1 marks a height cache as unused; its old heights are wiped when the slot is next
// given a width.
void StackedColumn::invalidateAll() {
    for (Heights& h : m_heights)
        h.width = -1;
    m_hintWidths.clear();
    m_placeFrom = 0;
}

// Asks isHidden rather than isVisible, so children of a column not yet on screen still count. Gaps
// have no widget and do take room.
bool StackedColumn::takesNoRoom(std::size_t index) const {
    return m_children[index] && m_children[index]->isHidden();
}

void StackedColumn::changedFrom(std::size_t index) { m_placeFrom = std::min(m_placeFrom, index); }

// Slot 0 holds the heights for the width on screen; the other slots serve widths that were only
// asked about and are reused in turn, wrapping back to slot 1.
StackedColumn::Heights& StackedColumn::heightsAt(int width, bool shown) const {
    Heights* at = nullptr;
    for (Heights& h : m_heights)
        if (h.width == width)
            at = &h;
    // A width asked about earlier and now shown brings its heights along: with 400 in slot 0 and
    // 380 in slot 1, placing at 380 swaps the two, and nothing is measured again.
    if (at && shown && at != &m_heights[0])
        std::swap(*at, m_heights[0]);
    if (shown)
        at = &m_heights[0];
    if (!at || at->width != width) {
        if (!shown) {
            at = &m_heights[m_nextOther];
            m_nextOther = m_nextOther + 1 < m_heights.size() ? m_nextOther + 1 : 1;
        }
        at->width = width;
        at->heights.assign(m_children.size(), -1);
    }
    at->heights.resize(m_children.size(), -1);
    return *at;
}

// The cache must come from heightsAt, which makes it as long as the child list. The counter goes
// up only for a real measurement, not for a cached answer.
int StackedColumn::measure(std::size_t index, Heights& at) const {
    if (!m_children[index])
        return m_spaces[index];
    int& height = at.heights[index];
    if (height < 0) {
        // QWidgetItem applies the child's minimum and maximum sizes, and its own layout's caches.
        QWidgetItem item(m_children[index]);
        height = item.isEmpty() ? 0 : item.hasHeightForWidth() ? item.heightForWidth(at.width) : item.sizeHint().height();
        ++m_measured;
    }
    return height;
}

// Adds the spacing after each entry that takes room and removes the last one: heights 20 and 30
// with a spacing of 8 give 28 + 38 - 8 = 58. An empty column gives 0.
int StackedColumn::heightForWidth(int width) const {
    Heights& at = heightsAt(width, false);
    int y = 0;
    for (std::size_t i = 0; i < m_children.size(); ++i)
        if (!takesNoRoom(i))
            y += measure(i, at) + m_spacing;
    return y > 0 ? y - m_spacing : 0;
}

int StackedColumn::widestHint() const {
    m_hintWidths.resize(m_children.size(), -1);
    int widest = 0;
    for (std::size_t i = 0; i < m_children.size(); ++i) {
        // Gaps ask for no width of their own. A hidden child also counts as 0, and that is cached
        // until the child is invalidated.
        if (m_hintWidths[i] < 0 && !m_children[i]) {
            m_hintWidths[i] = 0;
        } else if (m_hintWidths[i] < 0) {
            QWidgetItem item(m_children[i]);
            m_hintWidths[i] = item.isEmpty() ? 0 : item.sizeHint().width();
        }
        widest = std::max(widest, m_hintWidths[i]);
    }
    return widest;
}

int StackedColumn::place(const QRect& area) {
    Heights& at = heightsAt(area.width(), true);
    // A change of height alone moves nothing, since the children are stacked from the top.
    if (area.topLeft() != m_placedArea.topLeft() || area.width() != m_placedArea.width()) {
        m_placedArea = area;
        m_placeFrom = 0;
    }
    m_tops.resize(m_children.size());
    const int measuredBefore = m_measured;
    std::size_t from = std::min(m_placeFrom, m_children.size());
    int y = 0;
    if (from > 0) {
        // Children before the first changed one keep their place.
        const std::size_t before = from - 1;
        // Resumes just below the last unchanged entry: with a top of 28, a height of 30 and a
        // spacing of 8, the next one starts at 66.
        y = m_tops[before] + (takesNoRoom(before) ? 0 : measure(before, at) + m_spacing);
    }
    for (std::size_t i = from; i < m_children.size(); ++i) {
        // A hidden child gets a top too, because a later run may resume from it, but its geometry
        // stays untouched.
        m_tops[i] = y;
        QWidget* child = m_children[i];
        if (takesNoRoom(i))
            continue;
        const int height = measure(i, at);
        const QRect slot(area.left(), area.top() + y, area.width(), height);
        if (child && child->geometry() != slot)
            child->setGeometry(slot);
        y += height + m_spacing;
    }
    // Everything is in place now, so until the next change another call for the same area skips
    // the loop.
    m_placeFrom = m_children.size();
    m_lastMeasured = m_measured - measuredBefore;
    // The total from the last child's place.
    if (m_children.empty())
        return 0;
    const std::size_t last = m_children.size() - 1;
    const int end = m_tops[last] + (takesNoRoom(last) ? 0 : measure(last, at) + m_spacing);
    return end > 0 ? end - m_spacing : 0;
}

} // namespace quorlai
