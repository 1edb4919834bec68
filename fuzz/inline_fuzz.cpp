// Inline Markdown of a paragraph: parsing never fails and never loses text outside the markup.
// Emphasis, code and strikethrough markup is punctuation, so without links and entities (whose
// titles and names are not shown) every letter and digit of the input is still in a run's text;
// text without any markup character comes back as one run, unchanged.
#include "FuzzCheck.h"
#include "render/InlineMarkdown.h"

#include <QHash>
#include <algorithm>

using namespace quorlai;

namespace {

QHash<char32_t, int> lettersAndDigits(const QString& text) {
    QHash<char32_t, int> counts;
    for (const char32_t c : text.toUcs4())
        if (QChar::isLetterOrNumber(c))
            ++counts[c];
    return counts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = fuzz::text(data, size);
    const std::vector<InlineMarkdown::Run> runs = InlineMarkdown::parse(text);
    static const QString markup = QStringLiteral("*_`~[]()<>&\\!");
    const auto hasAny = [&](const QString& chars) {
        return std::any_of(text.begin(), text.end(), [&](QChar c) { return chars.contains(c); });
    };
    if (!text.isEmpty() && !hasAny(markup)) {
        FUZZ_CHECK(runs.size() == 1);
        FUZZ_CHECK(runs.front().text == text);
    }
    if (hasAny(QStringLiteral("[]()<>&")))
        return 0;
    QString kept;
    for (const InlineMarkdown::Run& run : runs)
        kept += run.text;
    const QHash<char32_t, int> have = lettersAndDigits(kept);
    const QHash<char32_t, int> want = lettersAndDigits(text);
    for (auto it = want.begin(); it != want.end(); ++it)
        FUZZ_CHECK(have.value(it.key()) >= it.value());
    return 0;
}
