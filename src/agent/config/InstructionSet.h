#pragma once

#include "agent/config/InstructionFile.h"

#include <optional>
#include <vector>

namespace quorlai {

// The instruction files of one project, in prompt order.
struct InstructionSet {
    std::vector<InstructionFile> files;

    static const InstructionSet& empty();

    std::vector<InstructionFile> includedFiles() const;
    std::vector<InstructionFile> skippedFiles() const;
    std::optional<InstructionFile> firstTruncatedFile() const;
    // What the budget cut, for a notice; nothing when every file is included whole.
    std::optional<QString> budgetSummary() const;

    friend bool operator==(const InstructionSet&, const InstructionSet&) = default;
};

} // namespace quorlai
