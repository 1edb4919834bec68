// Unified diffs of a cloud run's changes: every line of the patch becomes exactly one row, as written.
#include "FuzzCheck.h"
#include "cloud/CloudUnifiedDiff.h"

#include <QStringList>

using namespace quorlai;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString patch = fuzz::text(data, size);
    const std::vector<CloudDiffLine> rows = parseCloudUnifiedDiff(patch);
    QString normal = patch;
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines = normal.isEmpty() ? QStringList() : normal.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    FUZZ_CHECK(qsizetype(rows.size()) == lines.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        FUZZ_CHECK(rows[i].index == qint64(i));
        FUZZ_CHECK(rows[i].text == lines[qsizetype(i)]);
    }
    return 0;
}
