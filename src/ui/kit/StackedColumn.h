#pragma once

#include <QRect>
#include <array>
#include <cstddef>
#include <vector>

class QObject;
class QWidget;

namespace quorlai {

// Child widgets stacked top to bottom at the full width of a column, for a widget that places its
// children itself instead of through a QLayout. Each child's height is kept for the width shown and
// the last few other widths asked (layouts above ask at a natural width and at widths of their own),
// so only a child marked changed is measured again, and placing moves only the children from the
// first changed one on: a growing last child costs the same however many stand before it. Hidden
// children take no room and no spacing. A space holds a place of a given height with no widget in it,
// for a list that builds only the widgets in view.
class StackedColumn {
public:
    explicit StackedColumn(int spacing) : m_spacing(spacing) {}

    std::size_t size() const { return m_children.size(); }
    // The child at index, or null for a space.
    QWidget* at(std::size_t index) const { return m_children[index]; }
    // The child's index, searched from the end (mostly the last one changes); -1 when not a child.
    std::ptrdiff_t indexOf(const QObject* child) const;

    void insert(std::size_t index, QWidget* child);
    void append(QWidget* child) { insert(size(), child); }
    void insertSpace(std::size_t index, int height);
    // Puts another widget in the place; the old one is the caller's to hide and delete.
    void replace(std::size_t index, QWidget* child);
    // Puts a space in the place; a widget there is the caller's to hide and delete.
    void replaceWithSpace(std::size_t index, int height);
    void erase(std::size_t index);
    // The child's size may have changed: measure it again when next asked.
    void invalidate(std::size_t index);
    void invalidateAll();

    // The height the children take at a width.
    int heightForWidth(int width) const;
    // The widest child's preferred width.
    int widestHint() const;
    // Places the children in the area's width from its top-left corner; returns their height.
    int place(const QRect& area);
    // How many children the last place() measured (the rest kept their heights).
    int lastMeasuredCount() const { return m_lastMeasured; }
    // Where the last place() put the child or space at index, below the area's top.
    int placedTop(std::size_t index) const { return index < m_tops.size() ? m_tops[index] : 0; }

private:
    struct Heights {
        int width = -1;
        std::vector<int> heights; // -1: to measure
    };
    bool takesNoRoom(std::size_t index) const;
    Heights& heightsAt(int width, bool shown) const;
    int measure(std::size_t index, Heights& at) const;
    void changedFrom(std::size_t index);

    int m_spacing;
    std::vector<QWidget*> m_children;
    std::vector<int> m_spaces; // a space's height, by index
    // The first is the width shown.
    mutable std::array<Heights, 4> m_heights;
    mutable std::size_t m_nextOther = 1;
    mutable std::vector<int> m_hintWidths; // -1: to ask
    mutable int m_measured = 0;
    // Where each child was placed (its top below the area's), and the first child to place again.
    std::vector<int> m_tops;
    std::size_t m_placeFrom = 0;
    QRect m_placedArea;
    int m_lastMeasured = 0;
};

} // namespace quorlai
