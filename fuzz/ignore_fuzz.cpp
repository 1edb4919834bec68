// A project's .gitignore and glob patterns from the model's tool calls: the prepared pattern agrees
// with the plain match, and no rule file makes a lookup fail.
#include "FuzzCheck.h"
#include "agent/workspace/IgnoreRules.h"

#include <QStringList>

using namespace quorlai;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto [patternText, subjects] = fuzz::twoTexts(data, size);
    const QStringList paths = subjects.split(QLatin1Char('\n'));
    const QString pattern = patternText.section(QLatin1Char('\n'), 0, 0);
    const GlobPattern prepared(pattern);
    for (const QString& path : paths)
        FUZZ_CHECK(prepared.matches(path) == globMatches(pattern, path));

    const IgnoreRules rules = IgnoreRules::parse(patternText.split(QLatin1Char('\n')));
    for (const QString& path : paths) {
        (void)rules.isIgnored(path, false);
        (void)rules.isIgnored(path, true);
    }
    return 0;
}
