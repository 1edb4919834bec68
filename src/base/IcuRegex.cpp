/*
 * Wraps an ICU regular expression for use with QString. The constructor compiles the pattern; if
 * that fails, m_regex stays empty, m_error holds the reason, and the methods answer as if nothing
 * matched. Each matching method first sets its own text, which also puts the search back to the
 * start, so no position carries over between calls. ICU keeps a pointer to that text rather than a
 * copy, so it must stay alive while matching runs.
 */
#include "base/IcuRegex.h"

#include <unicode/uregex.h>
#include <vector>

namespace quorlai {

namespace {

// QString and ICU both use 16-bit units, so the text is passed on without conversion and ICU's
// offsets are valid QString positions.
const UChar* units(const QString& text) {
    return reinterpret_cast<const UChar*>(text.utf16());
}

} // namespace

void IcuRegex::Closer::operator()(URegularExpression* regex) const {
    uregex_close(regex);
}

IcuRegex::IcuRegex(const QString& pattern, Options options) {
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    URegularExpression* regex = uregex_open(units(pattern), int32_t(pattern.size()),
                                            options.caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, &parseError,
                                            &status);
    if (U_FAILURE(status)) {
        if (regex)
            uregex_close(regex);
        m_error = QString::fromLatin1(u_errorName(status));
        if (parseError.offset >= 0)
            m_error += QStringLiteral(" at offset %1").arg(parseError.offset);
        return;
    }
    m_regex.reset(regex);
    if (options.timeLimit > 0) {
        status = U_ZERO_ERROR;
        uregex_setTimeLimit(regex, options.timeLimit, &status);
    }
}

IcuRegex::Match IcuRegex::match(const QString& text) {
    if (!m_regex)
        return Match::notFound;
    UErrorCode status = U_ZERO_ERROR;
    uregex_setText(m_regex.get(), units(text), int32_t(text.size()), &status);
    const bool found = U_SUCCESS(status) && uregex_find(m_regex.get(), 0, &status);
    // Running out of time or of backtracking stack leaves the answer unknown, so it is kept apart
    // from notFound; search() reports both as false.
    if (status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW)
        return Match::tooSlow;
    return found && U_SUCCESS(status) ? Match::found : Match::notFound;
}

IcuRegex::~IcuRegex() = default;

bool IcuRegex::search(const QString& text) { return match(text) == Match::found; }

QStringList IcuRegex::groupOfEachMatch(const QString& text, int group) {
    QStringList result;
    if (!m_regex)
        return result;
    UErrorCode status = U_ZERO_ERROR;
    uregex_setText(m_regex.get(), units(text), int32_t(text.size()), &status);
    while (U_SUCCESS(status) && uregex_findNext(m_regex.get(), &status)) {
        const int32_t start = uregex_start(m_regex.get(), group, &status);
        const int32_t end = uregex_end(m_regex.get(), group, &status);
        if (U_FAILURE(status))
            break;
        // A group that took no part in the match starts at -1 and adds a null string, so the list
        // keeps one entry per match. Group 0 is the whole match.
        result.append(start < 0 ? QString() : text.mid(start, end - start));
    }
    return result;
}

QString IcuRegex::replacingAll(const QString& text, const QString& replacement) {
    if (!m_regex)
        return text;
    UErrorCode status = U_ZERO_ERROR;
    uregex_setText(m_regex.get(), units(text), int32_t(text.size()), &status);
    // This call has no buffer and only measures the result, so the overflow status is expected
    // here.
    const int32_t needed = uregex_replaceAll(m_regex.get(), units(replacement), int32_t(replacement.size()),
                                             nullptr, 0, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return text;
    // One unit more than needed leaves room for the terminating zero, which the returned length
    // leaves out.
    std::vector<UChar> buffer(size_t(needed) + 1);
    status = U_ZERO_ERROR;
    uregex_replaceAll(m_regex.get(), units(replacement), int32_t(replacement.size()), buffer.data(),
                      int32_t(buffer.size()), &status);
    if (U_FAILURE(status))
        return text;
    return QString(reinterpret_cast<const QChar*>(buffer.data()), needed);
}

} // namespace quorlai
