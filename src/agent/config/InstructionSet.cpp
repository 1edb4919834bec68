/*
 * Sorts an instruction set's files by how much of each was included and sums up what the budget
 * cut. The filters return copies in the order of files, and budgetSummary builds its text from
 * them.
 */
#include "agent/config/InstructionSet.h"

#include <QStringList>

namespace quorlai {

const InstructionSet& InstructionSet::empty() {
    // Built on the first call and shared by later ones, so callers may hold the reference without
    // owning a set.
    static const InstructionSet set;
    return set;
}

std::vector<InstructionFile> InstructionSet::includedFiles() const {
    std::vector<InstructionFile> result;
    for (const InstructionFile& file : files) {
        // Truncated files count as included, since part of their text remains.
        if (file.inclusion != InstructionFile::Inclusion::skipped)
            result.push_back(file);
    }
    return result;
}

std::vector<InstructionFile> InstructionSet::skippedFiles() const {
    std::vector<InstructionFile> result;
    for (const InstructionFile& file : files) {
        if (file.inclusion == InstructionFile::Inclusion::skipped)
            result.push_back(file);
    }
    return result;
}

std::optional<InstructionFile> InstructionSet::firstTruncatedFile() const {
    for (const InstructionFile& file : files) {
        if (file.inclusion == InstructionFile::Inclusion::truncated)
            return file;
    }
    return std::nullopt;
}

// Two skipped files and a truncated AGENTS.md give both parts, joined by "; ". Further truncated
// files are not mentioned.
std::optional<QString> InstructionSet::budgetSummary() const {
    QStringList parts;
    const qsizetype skipped = qsizetype(skippedFiles().size());
    if (skipped >= 1) {
        parts.append(QString::number(skipped) + QStringLiteral(" instruction file") +
                     (skipped == 1 ? QString() : QStringLiteral("s")) +
                     QStringLiteral(" skipped: over the 20K-token budget"));
    }
    if (const auto truncated = firstTruncatedFile())
        parts.append(truncated->source + QStringLiteral(" truncated to fit the 20K-token budget"));
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral("; "));
}

} // namespace quorlai
