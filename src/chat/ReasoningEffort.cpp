/*
 * Converts reasoning levels to and from text and supplies their labels and descriptions.
 * rawValue() holds the spellings, and fromRawValue() searches them in reverse, so the two cannot
 * drift apart. parseLenient() normalises loose spellings before that search. parseLevels() and
 * decode() both build on it and differ on unknown text: the first drops it, the second throws.
 */
#include "chat/ReasoningEffort.h"

#include "api/Decoding.h"
#include "base/Text.h"

#include <algorithm>

namespace quorlai::reasoning {

// A new level needs a case here, in displayName() and in summary(), and an entry in allCases,
// without which fromRawValue() cannot find it.
QString rawValue(ReasoningEffort effort) {
    switch (effort) {
    case ReasoningEffort::low:
        return QStringLiteral("low");
    case ReasoningEffort::medium:
        return QStringLiteral("medium");
    case ReasoningEffort::high:
        return QStringLiteral("high");
    case ReasoningEffort::extra:
        return QStringLiteral("extra");
    case ReasoningEffort::max:
        return QStringLiteral("max");
    }
    return {};
}

std::optional<ReasoningEffort> fromRawValue(const QString& text) {
    for (ReasoningEffort effort : allCases)
        if (rawValue(effort) == text)
            return effort;
    return std::nullopt;
}

QString displayName(ReasoningEffort effort) {
    switch (effort) {
    case ReasoningEffort::low:
        return QStringLiteral("Low");
    case ReasoningEffort::medium:
        return QStringLiteral("Medium");
    case ReasoningEffort::high:
        return QStringLiteral("High");
    case ReasoningEffort::extra:
        return QStringLiteral("Extra");
    case ReasoningEffort::max:
        return QStringLiteral("Max");
    }
    return {};
}

QString summary(ReasoningEffort effort) {
    switch (effort) {
    case ReasoningEffort::low:
        return QStringLiteral("Quick reasoning for straightforward questions.");
    case ReasoningEffort::medium:
        return QStringLiteral("Balanced reasoning for most tasks.");
    case ReasoningEffort::high:
        return QStringLiteral("Deeper reasoning for complex problems.");
    case ReasoningEffort::extra:
        return QStringLiteral("Extended reasoning for difficult, multi-step work.");
    case ReasoningEffort::max:
        return QStringLiteral("Maximum reasoning for the hardest tasks.");
    }
    return {};
}

std::optional<ReasoningEffort> parseLenient(const QString& text) {
    QString normalized = text::trimmed(text).toLower();
    // Separators are replaced one for one: "Extra_High" becomes "extra-high" and matches below,
    // but two spaces between the words give "extra--high", which is no level.
    normalized.replace(u'_', u'-').replace(u' ', u'-');
    if (normalized == u"extra-high")
        return ReasoningEffort::extra;
    if (normalized == u"maximum")
        return ReasoningEffort::max;
    // The plain names, "extra" and "max" included, are matched here; only the two aliases need
    // their own tests above.
    return fromRawValue(normalized);
}

std::optional<std::vector<ReasoningEffort>> parseLevels(const std::optional<QStringList>& texts) {
    // None and an empty list stay distinct: a list of nothing but unknown names returns an empty
    // vector, not none.
    if (!texts)
        return std::nullopt;
    std::vector<ReasoningEffort> levels;
    for (const QString& text : *texts) {
        const auto level = parseLenient(text);
        // Repeats are judged after parsing, so "High", "high", "foo", "low" gives high, low. The
        // linear search stays short, as the list holds each level at most once.
        if (level && std::find(levels.begin(), levels.end(), *level) == levels.end())
            levels.push_back(*level);
    }
    return levels;
}

ReasoningEffort decode(const QString& text) {
    if (auto level = parseLenient(text))
        return *level;
    // The message quotes the text as it came, not its normalised form.
    throw DecodingError(("Unsupported reasoning effort: " + text).toStdString());
}

} // namespace quorlai::reasoning
