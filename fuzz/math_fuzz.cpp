// Formulas in model text: splitting keeps every character, as text or as a formula's source, except
// the backslash that escapes a dollar sign.
#include "FuzzCheck.h"
#include "render/MathSegment.h"

#include <QStringList>

using namespace quorlai;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = fuzz::text(data, size);
    QString joined;
    for (const MathSegment& segment : MathSegment::split(text))
        joined += segment.kind == MathSegment::Kind::math ? segment.source : segment.text;
    FUZZ_CHECK(QString(joined).remove(QLatin1Char('\\')) == QString(text).remove(QLatin1Char('\\')));
    (void)MathSegment::containsMath(text);

    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        (void)DisplayMath::opensBlock(lines[i]);
        if (const auto found = DisplayMath::parse(lines, i))
            FUZZ_CHECK(found->second > i && found->second <= lines.size());
    }
    return 0;
}
