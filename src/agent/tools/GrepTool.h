#pragma once

#include "agent/tools/AgentTool.h"

namespace quorlai {

// grep: the lines of the project's text files that match a regular expression (ICU syntax).
class GrepTool : public NamedAgentTool {
public:
    static constexpr int maxMatches = 200;
    static constexpr int maxLineLength = 500;
    // ICU's step budget for one line (roughly milliseconds), for the patterns the compiled engine
    // does not take (that one has a backtracking step limit of its own): a pattern from the model that
    // backtracks catastrophically fails instead of hanging the search.
    static constexpr int matchTimeLimit = 1000;
    // Time spent matching in a whole call, in milliseconds (reading files does not count): many lines
    // that each stay under the limits above must not add up to minutes.
    static constexpr int callTimeLimit = 5000;

    using NamedAgentTool::NamedAgentTool;

    // Whether a code point above ASCII has a case folding that holds ASCII characters ("ſ" folds to
    // "s"): only such characters let a search without case match where the ASCII text is absent.
    static bool mayFoldToAscii(char32_t codePoint);

    JSONValue parameters() const override;
    QCoro::Task<ToolOutput> execute(JSONValue arguments, ToolContext context) override;
};

} // namespace quorlai
