/*
 * Keeps a selection as two positions, the fixed anchor and the moving cursor, which may stand in
 * either order. Whatever reads the selection goes through start() and end(), so a drag upwards
 * gives the same result as one downwards.
 */
#include "ui/kit/TextSelection.h"

#include "render/InlineTextLayout.h"

namespace quorlai {

void TextSelection::select(Position from, Position to) {
    m_anchor = from;
    m_cursor = to;
}

void TextSelection::press(Position at, bool extend) {
    m_cursor = at;
    if (!extend)
        m_anchor = at;
    m_dragging = true;
}

bool TextSelection::drag(Position at) {
    if (!m_dragging)
        return false;
    m_cursor = at;
    return true;
}

bool TextSelection::selectWord(Position at, const QString& lineText) {
    const auto [first, last] = InlineTextLayout::wordAround(lineText, at.column);
    // No word here: the selection stays as it was.
    if (last <= first)
        return false;
    select({at.line, first}, {at.line, last});
    return true;
}

void TextSelection::clamp(int lineCount, const std::function<int(int line)>& lineLength) {
    const auto inside = [&](Position& p) {
        p.line = std::clamp(p.line, 0, std::max(0, lineCount - 1));
        p.column = std::clamp(p.column, 0, lineLength(p.line));
    };
    inside(m_anchor);
    inside(m_cursor);
}

std::pair<int, int> TextSelection::columnsOn(int line, int length) const {
    const Position from = start(), to = end();
    if (isEmpty() || line < from.line || line > to.line)
        return {0, 0};
    return {line == from.line ? from.column : 0, line == to.line ? to.column : length};
}

QString TextSelection::text(const std::function<QString(int line)>& lineText) const {
    const Position from = start(), to = end();
    if (from == to)
        return {};
    if (from.line == to.line)
        return lineText(from.line).mid(from.column, to.column - from.column);
    QString out = lineText(from.line).mid(from.column);
    for (int i = from.line + 1; i < to.line; ++i)
        out += u'\n' + lineText(i);
    out += u'\n' + lineText(to.line).left(to.column);
    return out;
}

} // namespace quorlai
