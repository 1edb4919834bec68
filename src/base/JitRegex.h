#pragma once

#include <QString>
#include <cstddef>
#include <memory>

namespace quorlai {

// A pattern written in ICU's syntax, run by PCRE2's compiled matcher over UTF-8, for the searches
// where ICU's backtracking engine is too slow. Only patterns both engines read alike are taken; the
// caller keeps ICU for the rest. Not shared between threads.
class JitRegex {
public:
    enum class Match { found, notFound, tooSlow };

    // None when the pattern uses syntax outside the part both engines read alike (properties, nested
    // sets, back references, ...), or when case is ignored and the pattern holds text beyond ASCII
    // (ICU folds "ß" to "ss", PCRE2 does not).
    static std::unique_ptr<JitRegex> fromIcuPattern(const QString& pattern, bool caseInsensitive);
    ~JitRegex();
    JitRegex(const JitRegex&) = delete;
    JitRegex& operator=(const JitRegex&) = delete;

    // Whether the pattern matches anywhere in the valid UTF-8 text, or gave up after backtracking past
    // its step limit.
    Match match(const char* utf8, std::size_t size);
    // Whether the pattern uses \w, \b or their negations: beyond ASCII the two engines' word characters
    // differ (ICU counts marks, PCRE2 counts all numbers), so there only ASCII text gives ICU's answer.
    bool usesWordClasses() const { return m_usesWordClasses; }
    // Whether case is ignored anywhere in the pattern, by the option or by "(?i)": there ICU folds a
    // character into several ("ß" into "ss") where PCRE2 does not.
    bool ignoresCase() const { return m_ignoresCase; }

private:
    struct State;
    JitRegex(std::unique_ptr<State> state, bool usesWordClasses, bool ignoresCase);
    std::unique_ptr<State> m_state;
    bool m_usesWordClasses;
    bool m_ignoresCase;
};

} // namespace quorlai
