/*
 * Cuts text to a UTF-8 byte budget without splitting what a reader sees as one character. The text
 * is measured first; only if it is too long does an ICU character iterator walk it, adding up
 * bytes until the next character would pass the limit.
 */
#include "agent/process/TextTruncation.h"

#include <QStringView>
#include <memory>
#include <unicode/ubrk.h>

namespace quorlai {

namespace {

struct BreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

// Counts bytes without encoding: "é" adds 2, "€" adds 3 and a surrogate pair 4. A surrogate
// without its partner adds 3.
qsizetype utf8Length(QStringView text) {
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x80)
            bytes += 1;
        else if (unit < 0x800)
            bytes += 2;
        else if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            bytes += 4;
            ++i;
        } else
            bytes += 3;
    }
    return bytes;
}

} // namespace

QString truncatedToUTF8Bytes(const QString& text, qsizetype limit) {
    if (utf8Length(text) <= limit)
        return text;
    if (limit <= 0)
        return QString();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator(ubrk_open(
        UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()), &status));
    qsizetype end = 0;
    qsizetype bytes = 0;
    if (U_FAILURE(status)) {
        // Without ICU's rules cut between code points.
        for (qsizetype i = 0; i < text.size();) {
            const qsizetype next = (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? i + 2 : i + 1;
            bytes += utf8Length(QStringView(text).sliced(i, next - i));
            if (bytes > limit)
                break;
            end = i = next;
        }
        return text.left(end);
    }
    for (int32_t next = ubrk_next(iterator.get()); next != UBRK_DONE; next = ubrk_next(iterator.get())) {
        bytes += utf8Length(QStringView(text).sliced(end, next - end));
        // The end moves only past characters that fit. With limit 4, "a€€" adds up to 1, 4, then
        // 7, so the first two characters stay.
        if (bytes > limit)
            break;
        end = next;
    }
    return text.left(end);
}

} // namespace quorlai
