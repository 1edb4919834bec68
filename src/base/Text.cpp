#include "base/Text.h"

#include <memory>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>

namespace quorlai::text {
namespace {

struct BreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

// Calls `visit(end)` for each grapheme boundary after the start until it returns false.
template <typename Visit> void forEachGraphemeEnd(const QString& text, Visit visit) {
    const qsizetype size = text.size();
    // Between two ASCII characters only CR LF stays one cluster, and the rules can start again after an
    // ASCII character. So names and most titles are split without ICU's break rules, which it loads from
    // its data files when first asked for: the user's initials need them while the app starts.
    qsizetype start = 0;
    while (start < size && text.at(start).unicode() < 0x80) {
        qsizetype next = start + 1;
        if (next < size && text.at(next).unicode() >= 0x80)
            break;
        if (text.at(start) == u'\r' && next < size && text.at(next) == u'\n')
            ++next;
        if (!visit(next))
            return;
        start = next;
    }
    if (start >= size)
        return;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator(ubrk_open(
        UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(text.utf16()), int32_t(size), &status));
    if (U_FAILURE(status)) {
        // Without ICU's rules fall back to one cluster per code point.
        for (qsizetype i = start; i < size;) {
            i += (text.at(i).isHighSurrogate() && i + 1 < size) ? 2 : 1;
            if (!visit(i))
                return;
        }
        return;
    }
    for (int32_t end = ubrk_following(iterator.get(), int32_t(start)); end != UBRK_DONE;
         end = ubrk_next(iterator.get())) {
        if (!visit(qsizetype(end)))
            return;
    }
}

} // namespace

qsizetype graphemeCount(const QString& text) {
    qsizetype count = 0;
    forEachGraphemeEnd(text, [&](qsizetype) {
        ++count;
        return true;
    });
    return count;
}

QString graphemePrefix(const QString& text, qsizetype count) {
    if (count <= 0)
        return {};
    qsizetype seen = 0;
    qsizetype cut = text.size();
    forEachGraphemeEnd(text, [&](qsizetype end) {
        if (++seen == count) {
            cut = end;
            return false;
        }
        return true;
    });
    return text.left(cut);
}

bool canonicallyEqual(const QString& a, const QString& b) {
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool isWhitespaceOrNewline(QChar c) {
    switch (c.unicode()) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x85:
        return true;
    default:
        break;
    }
    const auto category = c.category();
    return category == QChar::Separator_Space || category == QChar::Separator_Line ||
           category == QChar::Separator_Paragraph;
}

namespace {

QString trimmedWhere(const QString& text, bool (*trims)(QChar)) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && trims(text.at(begin)))
        ++begin;
    while (end > begin && trims(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

QString trimmed(const QString& text) {
    return trimmedWhere(text, isWhitespaceOrNewline);
}

bool isWhitespace(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimmedWhitespace(const QString& text) {
    return trimmedWhere(text, isWhitespace);
}

QString shellQuoted(const QString& word) {
    QString quoted = word;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

bool isHiddenCharacter(char32_t scalar) {
    const UChar32 c = UChar32(scalar);
    switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SURROGATE:
        return true;
    default:
        break;
    }
    if (u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
        return true;
    // Letters that draw as blank space without being white space.
    return c == 0x2800 || c == 0x3164 || c == 0x115F || c == 0x1160 || c == 0xFFA0;
}

} // namespace quorlai::text
