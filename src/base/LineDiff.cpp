#include "base/LineDiff.h"

#include <algorithm>
#include <climits>

namespace quorlai::linediff {
namespace {

constexpr int unreachable = INT_MAX;

// Finds which lines of a and b stay (a longest common subsequence), on lines that all occur on both
// sides. Regions whose furthest-reaching table fits a budget linear in their size are solved exactly
// with the preferred choice among equal diffs; larger ones are first cut at a middle snake, so time
// grows with size times changes and memory with size alone.
class Matcher {
public:
    // gapBefore[y]: lines that occur only on the new side stand before b[y] (y == b.size(): at the end).
    Matcher(const std::vector<int>& a, const std::vector<int>& b, const std::vector<char>& gapBefore)
        : m_a(a), m_b(b), m_gapBefore(gapBefore), m_aKept(a.size(), 0), m_bKept(b.size(), 0) {}

    void run() {
        struct Region {
            int x0, y0, n, m;
        };
        std::vector<Region> pending{{0, 0, int(m_a.size()), int(m_b.size())}};
        while (!pending.empty()) {
            const Region r = pending.back();
            pending.pop_back();
            if (r.n == 0 || r.m == 0 || solveExactly(r.x0, r.y0, r.n, r.m))
                continue;
            const Snake s = middleSnake(r.x0, r.y0, r.n, r.m);
            for (int k = 0; k < s.xe - s.xs; ++k) {
                m_aKept[size_t(r.x0 + s.xs + k)] = 1;
                m_bKept[size_t(r.y0 + s.ys + k)] = 1;
            }
            pending.push_back({r.x0 + s.xe, r.y0 + s.ye, r.n - s.xe, r.m - s.ye});
            pending.push_back({r.x0, r.y0, s.xs, s.ys});
        }
    }

    const std::vector<char>& aKept() const { return m_aKept; }
    const std::vector<char>& bKept() const { return m_bKept; }

private:
    struct Snake {
        int xs, ys, xe, ye;
    };

    bool same(int x, int y) const { return m_a[size_t(x)] == m_b[size_t(y)]; }

    // Walks the region from its start the way the full comparison table would: keep equal lines,
    // else remove when that still leads to a shortest diff, else add. Whether a removal still leads to
    // one comes from the furthest-reaching points of a backward search, stored per edit count. Lines
    // that occur only on the new side sit between b's lines; before them the walk removes whenever a
    // removal keeps the diff shortest, even where the next lines are equal.
    bool solveExactly(int x0, int y0, int n, int m) {
        const int delta = n - m;
        const size_t budget = std::max<size_t>(size_t(1) << 16, 4 * size_t(n + m));
        std::vector<int>& trace = m_trace;
        trace.clear();
        int distance = -1;
        for (int d = 0; distance < 0; ++d) {
            const size_t base = trace.size();
            if (base + size_t(d) + 1 > budget)
                return false;
            trace.resize(base + size_t(d) + 1);
            const size_t previous = base - size_t(d);
            for (int t = 0; t <= d; ++t) {
                const int k = delta - d + 2 * t;
                int x = unreachable;
                if (k >= -m && k <= n) {
                    if (d == 0) {
                        x = n;
                    } else {
                        if (t < d) { // undo a removal from diagonal k + 1
                            const int v = trace[previous + size_t(t)];
                            if (v != unreachable && v >= 1)
                                x = v - 1;
                        }
                        if (t > 0) { // undo an addition from diagonal k - 1
                            const int v = trace[previous + size_t(t) - 1];
                            if (v != unreachable && v >= k)
                                x = std::min(x, v);
                        }
                    }
                    if (x != unreachable) {
                        int y = x - k;
                        while (x > 0 && y > 0 && same(x0 + x - 1, y0 + y - 1)) {
                            --x;
                            --y;
                        }
                    }
                }
                trace[base + size_t(t)] = x;
                if (k == 0 && x == 0)
                    distance = d;
            }
        }

        // Whether removing a[x] at (x, y), r edits from the end, leaves r - 1 edits to go.
        auto removalKeepsShortest = [&](int x, int y, int r) {
            if (r == 0 || x >= n)
                return false;
            const int d = r - 1;
            const int twice = (x + 1 - y) - (delta - d);
            if (twice < 0 || twice > 2 * d)
                return false;
            return trace[size_t(d) * size_t(d + 1) / 2 + size_t(twice / 2)] <= x + 1;
        };
        int x = 0;
        int y = 0;
        int r = distance;
        bool beforeNewOnly = m_gapBefore[size_t(y0)] != 0;
        while (x < n && y < m) {
            if (beforeNewOnly) {
                if (removalKeepsShortest(x, y, r)) {
                    ++x;
                    --r;
                    continue;
                }
                beforeNewOnly = false;
            }
            if (same(x0 + x, y0 + y)) {
                m_aKept[size_t(x0 + x)] = 1;
                m_bKept[size_t(y0 + y)] = 1;
                ++x;
                ++y;
                beforeNewOnly = m_gapBefore[size_t(y0 + y)] != 0;
            } else if (removalKeepsShortest(x, y, r)) {
                ++x;
                --r;
            } else {
                ++y;
                --r;
                beforeNewOnly = m_gapBefore[size_t(y0 + y)] != 0;
            }
        }
        return true;
    }

    // The snake in the middle of a shortest path (forward and backward searches meet on it). Past a
    // number of edits that would make the search too slow, the point furthest from either end is
    // taken instead: the diff stays correct, only perhaps not the shortest.
    Snake middleSnake(int x0, int y0, int n, int m) {
        const int delta = n - m;
        const bool odd = (delta & 1) != 0;
        const int offset = m + 1;
        m_forward.assign(size_t(n + m + 3), -1);
        m_backward.assign(size_t(n + m + 3), unreachable);
        auto fwd = [&](int k) -> int& { return m_forward[size_t(k + offset)]; };
        auto bwd = [&](int k) -> int& { return m_backward[size_t(k + offset)]; };
        const int tooExpensive = 4096;
        for (int d = 0;; ++d) {
            for (int k = -d; k <= d; k += 2) {
                if (k < -m || k > n)
                    continue;
                int x = -1;
                if (d == 0) {
                    x = 0;
                } else {
                    if (k - 1 >= -m && fwd(k - 1) >= 0 && fwd(k - 1) < n)
                        x = fwd(k - 1) + 1;
                    if (k + 1 <= n && fwd(k + 1) >= 0 && fwd(k + 1) - (k + 1) < m)
                        x = std::max(x, fwd(k + 1));
                }
                if (x < 0) {
                    fwd(k) = -1;
                    continue;
                }
                int y = x - k;
                const int sx = x;
                const int sy = y;
                while (x < n && y < m && same(x0 + x, y0 + y)) {
                    ++x;
                    ++y;
                }
                fwd(k) = x;
                if (odd && k >= delta - (d - 1) && k <= delta + (d - 1) && bwd(k) <= x)
                    return {sx, sy, x, y};
            }
            for (int k = delta - d; k <= delta + d; k += 2) {
                if (k < -m || k > n)
                    continue;
                int x = unreachable;
                if (d == 0) {
                    x = n;
                } else {
                    if (k + 1 <= n && bwd(k + 1) != unreachable && bwd(k + 1) >= 1)
                        x = bwd(k + 1) - 1;
                    if (k - 1 >= -m && bwd(k - 1) != unreachable && bwd(k - 1) >= k)
                        x = std::min(x, bwd(k - 1));
                }
                if (x == unreachable) {
                    bwd(k) = unreachable;
                    continue;
                }
                int y = x - k;
                const int ex = x;
                const int ey = y;
                while (x > 0 && y > 0 && same(x0 + x - 1, y0 + y - 1)) {
                    --x;
                    --y;
                }
                bwd(k) = x;
                if (!odd && k >= -d && k <= d && fwd(k) >= x)
                    return {x, y, ex, ey};
            }
            if (d >= tooExpensive)
                return furthestPoint(d, n, m);
        }
    }

    Snake furthestPoint(int d, int n, int m) {
        const int delta = n - m;
        const int offset = m + 1;
        int best = -1;
        Snake split{0, 0, 0, 0};
        for (int k = std::max(-d, -m); k <= std::min(d, n); ++k) {
            const int x = m_forward[size_t(k + offset)];
            if (x >= 0 && 2 * x - k > best && 2 * x - k < n + m) {
                best = 2 * x - k;
                split = {x, x - k, x, x - k};
            }
        }
        for (int k = std::max(delta - d, -m); k <= std::min(delta + d, n); ++k) {
            const int x = m_backward[size_t(k + offset)];
            if (x != unreachable && n + m - (2 * x - k) > best && 2 * x - k > 0) {
                best = n + m - (2 * x - k);
                split = {x, x - k, x, x - k};
            }
        }
        if (best <= 0)
            split = {1, 0, 1, 0}; // n > 0 here; any split point is a correct one
        return split;
    }

    const std::vector<int>& m_a;
    const std::vector<int>& m_b;
    const std::vector<char>& m_gapBefore;
    std::vector<char> m_aKept;
    std::vector<char> m_bKept;
    std::vector<int> m_trace;
    std::vector<int> m_forward;
    std::vector<int> m_backward;
};

} // namespace

Changes changedLines(const std::vector<int>& oldIds, const std::vector<int>& newIds, int idCount) {
    Changes diff;
    const int n = int(oldIds.size());
    const int m = int(newIds.size());
    int prefix = 0;
    while (prefix < n && prefix < m && oldIds[size_t(prefix)] == newIds[size_t(prefix)])
        ++prefix;
    int suffix = 0;
    while (suffix < n - prefix && suffix < m - prefix &&
           oldIds[size_t(n - 1 - suffix)] == newIds[size_t(m - 1 - suffix)])
        ++suffix;
    diff.oldChanged.assign(size_t(n), 0);
    diff.newChanged.assign(size_t(m), 0);
    if (prefix == n && prefix == m) {
        diff.equal = true;
        return diff;
    }

    // A line that does not occur on the other side can never stay: leave it out of the search.
    std::vector<char> inOld(size_t(idCount), 0);
    std::vector<char> inNew(size_t(idCount), 0);
    for (int i = prefix; i < n - suffix; ++i)
        inOld[size_t(oldIds[size_t(i)])] = 1;
    for (int j = prefix; j < m - suffix; ++j)
        inNew[size_t(newIds[size_t(j)])] = 1;
    std::vector<int> a;
    std::vector<int> aAt;
    for (int i = prefix; i < n - suffix; ++i) {
        diff.oldChanged[size_t(i)] = 1;
        if (inNew[size_t(oldIds[size_t(i)])]) {
            a.push_back(oldIds[size_t(i)]);
            aAt.push_back(i);
        }
    }
    std::vector<int> b;
    std::vector<int> bAt;
    std::vector<char> gapBefore;
    bool gap = false;
    for (int j = prefix; j < m - suffix; ++j) {
        diff.newChanged[size_t(j)] = 1;
        if (inOld[size_t(newIds[size_t(j)])]) {
            b.push_back(newIds[size_t(j)]);
            bAt.push_back(j);
            gapBefore.push_back(gap ? 1 : 0);
            gap = false;
        } else {
            gap = true;
        }
    }
    gapBefore.push_back(gap ? 1 : 0);
    if (a.empty() || b.empty())
        return diff; // nothing in common: every line in between changed

    Matcher matcher(a, b, gapBefore);
    matcher.run();
    for (size_t x = 0; x < a.size(); ++x)
        if (matcher.aKept()[x])
            diff.oldChanged[size_t(aAt[x])] = 0;
    for (size_t y = 0; y < b.size(); ++y)
        if (matcher.bKept()[y])
            diff.newChanged[size_t(bAt[y])] = 0;
    return diff;
}

std::vector<HunkSpan> hunkSpans(const Changes& changes) {
    struct Group {
        int first, oldIndex, newIndex, removed, added;
    };
    std::vector<Group> groups;
    const int n = int(changes.oldChanged.size());
    const int m = int(changes.newChanged.size());
    int i = 0;
    int j = 0;
    int position = 0;
    while (i < n || j < m) {
        if (i < n && j < m && !changes.oldChanged[size_t(i)] && !changes.newChanged[size_t(j)]) {
            ++i;
            ++j;
            ++position;
            continue;
        }
        Group group{position, i, j, 0, 0};
        for (; i < n && changes.oldChanged[size_t(i)]; ++i)
            ++group.removed;
        for (; j < m && changes.newChanged[size_t(j)]; ++j)
            ++group.added;
        if (group.removed + group.added == 0)
            break; // unpaired unchanged lines cannot happen; never loop on them
        position += group.removed + group.added;
        groups.push_back(group);
    }
    const int total = position;

    std::vector<HunkSpan> spans;
    const int context = contextLines;
    for (size_t g = 0; g < groups.size();) {
        const Group& head = groups[g];
        const int lead = std::min(context, head.first);
        HunkSpan span{head.first - lead, head.oldIndex - lead, head.newIndex - lead, 0, lead, lead};
        int end = 0; // one past the last line of the window
        for (;;) {
            const Group& group = groups[g];
            span.oldCount += group.removed;
            span.newCount += group.added;
            const int groupEnd = group.first + group.removed + group.added;
            end = std::min(groupEnd + context, total);
            ++g;
            // Windows that touch are joined: at most twice the context lies between the changes.
            if (g < groups.size() && groups[g].first <= groupEnd + 2 * context) {
                span.oldCount += groups[g].first - groupEnd;
                span.newCount += groups[g].first - groupEnd;
                continue;
            }
            span.oldCount += end - groupEnd;
            span.newCount += end - groupEnd;
            break;
        }
        span.count = end - span.first;
        spans.push_back(span);
    }
    return spans;
}

} // namespace quorlai::linediff
