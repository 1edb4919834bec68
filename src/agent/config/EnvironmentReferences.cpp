/*
 * Copies the text from left to right, swapping each complete reference for its variable's value.
 * Inserted values are not searched again, so a value that itself contains a reference stays
 * literal and expansion cannot loop.
 */
#include "agent/config/EnvironmentReferences.h"

namespace quorlai {

QString expandEnvironmentReferences(const QString& text, const QProcessEnvironment& environment) {
    static const QString opening = QStringLiteral("${env:");
    qsizetype start = text.indexOf(opening);
    if (start < 0)
        return text;
    QString result;
    qsizetype position = 0;
    while (start >= 0) {
        // For "a${env:X}b", start is 1: "a" is copied, the name begins at 7, the brace is at 8,
        // and position becomes 9, where "b" stands.
        result += QStringView(text).mid(position, start - position);
        const qsizetype nameStart = start + opening.size();
        const qsizetype end = text.indexOf(QLatin1Char('}'), nameStart);
        if (end < 0) {
            // An unfinished reference is kept as written, with everything after it.
            result += QStringView(text).mid(start);
            return result;
        }
        const QString name = text.mid(nameStart, end - nameStart);
        if (!name.isEmpty())
            result += environment.value(name);
        position = end + 1;
        start = text.indexOf(opening, position);
    }
    result += QStringView(text).mid(position);
    return result;
}

} // namespace quorlai
