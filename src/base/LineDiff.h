#pragma once

// The line comparison behind DiffEngine, free of Qt: it works on UTF-16 text (QString's) and on UTF-8
// bytes alike, so a file can also be compared as read, without decoding it first.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorlai::linediff {

template <typename Char> using View = std::basic_string_view<Char>;

// The lines of a text as views into it, without their LF.
template <typename Char> struct Lines {
    std::vector<View<Char>> lines;
    bool lastLacksNewline = false;

    int size() const { return int(lines.size()); }
    bool lacksNewline(int index) const { return lastLacksNewline && index + 1 == size(); }
};

// Splits at every LF; `find(from)` returns the position of the next LF at or after `from`, or npos. A
// text ending in LF has no empty line after it.
template <typename Char, typename FindNewline> Lines<Char> splitLines(View<Char> text, FindNewline&& find) {
    Lines<Char> out;
    if (text.empty())
        return out;
    std::size_t count = 1;
    for (std::size_t at = find(std::size_t(0)); at != View<Char>::npos; at = find(at + 1))
        ++count;
    out.lines.reserve(count);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = find(start);
        if (end == View<Char>::npos) {
            out.lines.push_back(text.substr(start));
            out.lastLacksNewline = true;
            break;
        }
        out.lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Whether a line holds a character at or above U+0300: below it everything is already in NFC, as nothing
// there composes or decomposes. Eight bytes are looked at a time for the common case of plain text.
inline bool mayNeedNormalizing(View<char16_t> line) {
    std::size_t i = 0;
    for (; i + 4 <= line.size(); i += 4) {
        std::uint64_t word;
        std::memcpy(&word, line.data() + i, 8);
        if ((word & 0xFF00FF00FF00FF00ULL) == 0)
            continue;
        for (std::size_t k = i; k < i + 4; ++k)
            if (line[k] >= 0x300)
                return true;
    }
    for (; i < line.size(); ++i)
        if (line[i] >= 0x300)
            return true;
    return false;
}

// In UTF-8, U+0300 and above start with a byte of 0xCC or more; continuation bytes stay below it.
inline bool mayNeedNormalizing(View<char> line) {
    std::size_t i = 0;
    for (; i + 8 <= line.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, line.data() + i, 8);
        if ((word & 0x8080808080808080ULL) == 0)
            continue;
        for (std::size_t k = i; k < i + 8; ++k)
            if (static_cast<unsigned char>(line[k]) >= 0xCC)
                return true;
    }
    for (; i < line.size(); ++i)
        if (static_cast<unsigned char>(line[i]) >= 0xCC)
            return true;
    return false;
}

// A fast hash of a line's bytes for the interning table (equal lines are then compared in full).
inline std::uint64_t hashBytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ size;
    for (; size >= 8; p += 8, size -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        h = (h ^ word) * 0xBF58476D1CE4E5B9ULL;
        h ^= h >> 31;
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, p, size);
    h = (h ^ tail) * 0x94D049BB133111EBULL;
    return h ^ (h >> 29);
}

// Gives each distinct line (in NFC) a number so the comparison works on integers, not text. A last line
// without its line break gets a number of its own. `normalize(view)` returns the line in NFC as a string.
template <typename Char, typename Normalize> class LineIds {
public:
    LineIds(std::size_t expected, Normalize& normalize) : m_normalize(normalize) {
        std::size_t capacity = 64;
        while (capacity < expected + expected / 2)
            capacity *= 2;
        m_slots.assign(capacity, -1);
        m_keys.reserve(expected);
    }

    std::vector<int> idsOf(const Lines<Char>& text) {
        std::vector<int> ids;
        ids.reserve(text.lines.size());
        for (int k = 0; k < text.size(); ++k) {
            int id = intern(text.lines[std::size_t(k)]);
            if (text.lacksNewline(k))
                id = withoutNewline(id);
            ids.push_back(id);
        }
        return ids;
    }

    int count() const { return int(m_keys.size()); }

private:
    int intern(View<Char> line) {
        if (mayNeedNormalizing(line)) {
            m_normalized.push_back(m_normalize(line)); // a deque keeps earlier strings where they are
            line = m_normalized.back();
        }
        const std::uint64_t hash = hashBytes(line.data(), line.size() * sizeof(Char));
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t slot = std::size_t(hash) & mask;; slot = (slot + 1) & mask) {
            const int id = m_slots[slot];
            if (id < 0) {
                if (m_keys.size() + 1 > m_slots.size() / 4 * 3) {
                    grow();
                    return intern(line);
                }
                m_slots[slot] = int(m_keys.size());
                m_keys.push_back({line, hash});
                return m_slots[slot];
            }
            const Key& key = m_keys[std::size_t(id)];
            if (key.hash == hash && key.text.size() == line.size() &&
                std::memcmp(key.text.data(), line.data(), line.size() * sizeof(Char)) == 0)
                return id;
        }
    }

    void grow() {
        m_slots.assign(m_slots.size() * 2, -1);
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t id = 0; id < m_keys.size(); ++id) {
            if (m_keys[id].hash == 0 && m_keys[id].text.data() == nullptr)
                continue; // a no-newline twin, never looked up
            std::size_t slot = std::size_t(m_keys[id].hash) & mask;
            while (m_slots[slot] >= 0)
                slot = (slot + 1) & mask;
            m_slots[slot] = int(id);
        }
    }

    int withoutNewline(int id) {
        for (const auto& [with, without] : m_withoutNewline)
            if (with == id)
                return without;
        const int fresh = int(m_keys.size());
        m_keys.push_back({View<Char>(), 0}); // never found by a lookup
        m_withoutNewline.emplace_back(id, fresh);
        return fresh;
    }

    struct Key {
        View<Char> text;
        std::uint64_t hash;
    };
    Normalize& m_normalize;
    std::vector<Key> m_keys;
    std::vector<int> m_slots;
    std::deque<std::basic_string<Char>> m_normalized;
    std::vector<std::pair<int, int>> m_withoutNewline;
};

// Which lines of each side are changed. Unchanged lines pair up in order; between two of them every
// removal comes before every addition.
struct Changes {
    std::vector<char> oldChanged;
    std::vector<char> newChanged;
    bool equal = false;
};

// The changes between two texts given as line numbers (equal numbers for equal lines, all below
// idCount). Finds a longest common subsequence in time and memory that grow with the size of the texts
// and the number of changes, never with their product. Where several equally short diffs exist, an
// unchanged line is kept as early as possible and otherwise a removal comes before an addition.
Changes changedLines(const std::vector<int>& oldIds, const std::vector<int>& newIds, int idCount);

template <typename Char, typename Normalize>
Changes compare(const Lines<Char>& oldLines, const Lines<Char>& newLines, Normalize&& normalize) {
    LineIds<Char, std::remove_reference_t<Normalize>> interning(
        std::size_t(oldLines.size()) + std::size_t(newLines.size()) + 2, normalize);
    const std::vector<int> oldIds = interning.idsOf(oldLines);
    const std::vector<int> newIds = interning.idsOf(newLines);
    return changedLines(oldIds, newIds, interning.count());
}

constexpr int contextLines = 3;

// One hunk's place: its lines run from position `first` of the full-file line list, where old line
// `oldIndex` and new line `newIndex` (0-based) are next, and hold `count` lines.
struct HunkSpan {
    int first;
    int oldIndex;
    int newIndex;
    int count;
    int oldCount;
    int newCount;
};

// The hunks of the changes, with contextLines of context; hunks whose context would touch are joined.
std::vector<HunkSpan> hunkSpans(const Changes& changes);

// The 1-based start a hunk header shows: 0 for a side without lines.
inline int startOf(int index, int count) {
    return count > 0 ? index + 1 : 0;
}

enum class LineKind { context, addition, removal };

// Calls line(kind, oldIndex, newIndex, position) for every line of the span, in order; an index is -1
// on the side the line does not have.
template <typename LineFn> void forEachLine(const Changes& changes, const HunkSpan& span, LineFn&& line) {
    const int n = int(changes.oldChanged.size());
    const int m = int(changes.newChanged.size());
    int i = span.oldIndex;
    int j = span.newIndex;
    const int end = span.first + span.count;
    for (int position = span.first; position < end; ++position) {
        if (i < n && changes.oldChanged[std::size_t(i)]) {
            line(LineKind::removal, i, -1, position);
            ++i;
        } else if (j < m && changes.newChanged[std::size_t(j)]) {
            line(LineKind::addition, -1, j, position);
            ++j;
        } else {
            line(LineKind::context, i, j, position);
            ++i;
            ++j;
        }
    }
}

// Writes the hunks as unified-diff text, without the two file lines. The sink takes
// `hunk(oldStart, oldCount, newStart, newCount)` for each header and `line(prefix, text, lacksNewline)`
// for each line, the prefix being ' ', '-' or '+'.
template <typename Char, typename Sink>
void writeHunks(const Lines<Char>& oldLines, const Lines<Char>& newLines, const Changes& changes,
                const std::vector<HunkSpan>& spans, Sink& sink) {
    for (const HunkSpan& span : spans) {
        sink.hunk(startOf(span.oldIndex, span.oldCount), span.oldCount, startOf(span.newIndex, span.newCount),
                  span.newCount);
        forEachLine(changes, span, [&](LineKind kind, int i, int j, int) {
            if (kind == LineKind::addition)
                sink.line('+', newLines.lines[std::size_t(j)], newLines.lacksNewline(j));
            else
                sink.line(kind == LineKind::context ? ' ' : '-', oldLines.lines[std::size_t(i)],
                          oldLines.lacksNewline(i));
        });
    }
}

} // namespace quorlai::linediff
