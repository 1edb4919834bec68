#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace quorlai {

// How much reasoning a model spends on a reply.
enum class ReasoningEffort { low, medium, high, extra, max };

namespace reasoning {

inline constexpr ReasoningEffort allCases[] = {ReasoningEffort::low, ReasoningEffort::medium,
                                               ReasoningEffort::high, ReasoningEffort::extra,
                                               ReasoningEffort::max};

QString rawValue(ReasoningEffort effort);
// Exact raw values only ("High" is none).
std::optional<ReasoningEffort> fromRawValue(const QString& text);
QString displayName(ReasoningEffort effort);
QString summary(ReasoningEffort effort);

// Trimmed, lower-cased, "_" and " " read as "-"; "extra-high" is extra, "maximum" is max.
std::optional<ReasoningEffort> parseLenient(const QString& text);
// Unknown names and repeats dropped, first appearances kept in order; none stays none.
std::optional<std::vector<ReasoningEffort>> parseLevels(const std::optional<QStringList>& texts);
// Decoding of a single text: throws DecodingError "Unsupported reasoning effort: <text>".
ReasoningEffort decode(const QString& text);

} // namespace reasoning
} // namespace quorlai
