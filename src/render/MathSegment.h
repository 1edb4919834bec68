#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace quorlai {

// A display formula that occupies whole lines.
struct DisplayMath {
    QString latex;
    QString source;

    bool operator==(const DisplayMath&) const = default;

    // The formula that starts at lines[index], with the index of the first line after it.
    static std::optional<std::pair<DisplayMath, qsizetype>> parse(std::span<const QStringView> lines, qsizetype index);
    static std::optional<std::pair<DisplayMath, qsizetype>> parse(const QStringList& lines, qsizetype index);
    // Whether the line begins a display formula that ends a paragraph.
    static bool opensBlock(QStringView line);
};

// A piece of inline text: plain text, or a formula with its body and its source as written.
struct MathSegment {
    enum class Kind { text, math };

    Kind kind = Kind::text;
    QString text;   // text
    QString latex;  // math
    QString source; // math

    static MathSegment makeText(const QString& text) { return {Kind::text, text, {}, {}}; }
    static MathSegment makeMath(const QString& latex, const QString& source) {
        return {Kind::math, {}, latex, source};
    }
    bool operator==(const MathSegment&) const = default;

    static std::vector<MathSegment> split(const QString& text);
    // The split of a text that holds a formula; nothing for one that does not.
    static std::vector<MathSegment> splitIfMath(const QString& text);
    static bool containsMath(const QString& text);

    static std::optional<qsizetype> findClosingBackticks(QStringView c, qsizetype start, qsizetype runLength);
    static std::optional<qsizetype> findClosingDoubleDollar(QStringView c, qsizetype start);
    static std::optional<qsizetype> findClosingDollar(QStringView c, qsizetype openingIndex);
};

} // namespace quorlai
