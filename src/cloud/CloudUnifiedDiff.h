#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace quorlai {

enum class CloudDiffLineKind { fileHeader, hunkHeader, addition, deletion, context, noNewline };

// One line of a file's unified diff, numbered in the old and new file where it belongs to a hunk.
struct CloudDiffLine {
    qint64 index = 0;
    CloudDiffLineKind kind = CloudDiffLineKind::context;
    QString text; // as in the patch, marker included, without the line break
    std::optional<qint64> oldLine;
    std::optional<qint64> newLine;

    friend bool operator==(const CloudDiffLine&, const CloudDiffLine&) = default;
};

// Every line of the text becomes exactly one row; never fails.
std::vector<CloudDiffLine> parseCloudUnifiedDiff(const QString& patch);

} // namespace quorlai
