// Line diffs of files the agent edits: the hunks between two texts applied to the old one give the
// new one, and applying any subset of them never fails.
#include "FuzzCheck.h"
#include "base/DiffEngine.h"

using namespace quorlai;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto [oldText, newText] = fuzz::twoTexts(data, size);
    const QList<DiffHunk> hunks = DiffEngine::hunks(oldText, newText);
    // Lines equal under canonical equivalence stay as they were in the old text.
    const QString applied = DiffEngine::apply(hunks, oldText);
    FUZZ_CHECK(applied.normalized(QString::NormalizationForm_C) ==
               newText.normalized(QString::NormalizationForm_C));
    if (hunks.isEmpty())
        FUZZ_CHECK(oldText.normalized(QString::NormalizationForm_C) ==
                   newText.normalized(QString::NormalizationForm_C));
    (void)DiffEngine::unifiedDiff(QStringLiteral("a.txt"), oldText, newText);

    // Every other hunk, as when the user accepts only some.
    QList<DiffHunk> some;
    for (qsizetype i = 0; i < hunks.size(); i += 2)
        some.append(hunks[i]);
    (void)DiffEngine::apply(some, oldText);
    return 0;
}
