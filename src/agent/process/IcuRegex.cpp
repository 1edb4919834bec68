/*
 * Runs one compiled ICU pattern over Qt strings, whose UTF-16 storage ICU reads in place. The
 * constructor keeps the pattern only if it compiled, and every operation starts by testing for
 * that. Each operation then sets its own text on the shared regex object, which restarts matching,
 * so no result depends on an earlier call.
 */
#include "agent/process/IcuRegex.h"

#include <unicode/uregex.h>
#include <vector>

namespace quorlai {

namespace {

const UChar* units(const QString& text) {
    return reinterpret_cast<const UChar*>(text.utf16());
}

} // namespace

void IcuRegex::Closer::operator()(URegularExpression* regex) const {
    uregex_close(regex);
}

IcuRegex::IcuRegex(const QString& pattern) {
    UErrorCode status = U_ZERO_ERROR;
    URegularExpression* regex = uregex_open(units(pattern), int32_t(pattern.size()), 0, nullptr, &status);
    if (U_SUCCESS(status))
        m_regex.reset(regex);
    else if (regex)
        uregex_close(regex);
}

IcuRegex::~IcuRegex() = default;

bool IcuRegex::search(const QString& text) {
    if (!m_regex)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    uregex_setText(m_regex.get(), units(text), int32_t(text.size()), &status);
    const bool found = uregex_find(m_regex.get(), 0, &status);
    return U_SUCCESS(status) && found;
}

QStringList IcuRegex::groupOfEachMatch(const QString& text, int group) {
    QStringList result;
    if (!m_regex)
        return result;
    UErrorCode status = U_ZERO_ERROR;
    uregex_setText(m_regex.get(), units(text), int32_t(text.size()), &status);
    // Each search goes on from the end of the previous match. A group number the pattern lacks
    // sets a failure status, which ends the loop.
    while (U_SUCCESS(status) && uregex_findNext(m_regex.get(), &status)) {
        const int32_t start = uregex_start(m_regex.get(), group, &status);
        const int32_t end = uregex_end(m_regex.get(), group, &status);
        if (U_FAILURE(status))
            break;
        // ICU gives start -1 for a group that took no part; the null string keeps list positions
        // in step with the matches.
        result.append(start < 0 ? QString() : text.mid(start, end - start));
    }
    return result;
}

QString IcuRegex::replacingAll(const QString& text, const QString& replacement) {
    if (!m_regex)
        return text;
    UErrorCode status = U_ZERO_ERROR;
    uregex_setText(m_regex.get(), units(text), int32_t(text.size()), &status);
    // With no buffer ICU only measures the result, so an overflow status is the expected outcome
    // here.
    const int32_t needed = uregex_replaceAll(m_regex.get(), units(replacement), int32_t(replacement.size()),
                                             nullptr, 0, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return text;
    // The extra unit holds the terminating zero. The status is reset because ICU functions do
    // nothing when handed a failure.
    std::vector<UChar> buffer(size_t(needed) + 1);
    status = U_ZERO_ERROR;
    uregex_replaceAll(m_regex.get(), units(replacement), int32_t(replacement.size()), buffer.data(),
                      int32_t(buffer.size()), &status);
    if (U_FAILURE(status))
        return text;
    return QString(reinterpret_cast<const QChar*>(buffer.data()), needed);
}

} // namespace quorlai
