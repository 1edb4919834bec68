#pragma once

#include <QString>

// Small text tests shared by the Markdown and math scanners.
namespace quorlai::markdowntext {

// Tab and the Unicode space separators; line breaks are not in this set.
inline bool isHorizontalSpace(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// Unicode White_Space, line breaks included.
inline bool isWhiteSpace(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x09 && u <= 0x0D) || u == 0x85 || c.category() == QChar::Separator_Space ||
           u == 0x2028 || u == 0x2029;
}

inline QString trimHorizontal(QStringView s) {
    qsizetype a = 0, b = s.size();
    while (a < b && isHorizontalSpace(s[a]))
        ++a;
    while (b > a && isHorizontalSpace(s[b - 1]))
        --b;
    return s.mid(a, b - a).toString();
}

// A formula body loses horizontal space, line and paragraph separators and line breaks at both ends.
inline QString trimFormula(QStringView s) {
    auto strip = [](QChar c) {
        const char16_t u = c.unicode();
        return isHorizontalSpace(c) || u == 0x2028 || u == 0x2029 || (u >= 0x0A && u <= 0x0D) || u == 0x85;
    };
    qsizetype a = 0, b = s.size();
    while (a < b && strip(s[a]))
        ++a;
    while (b > a && strip(s[b - 1]))
        --b;
    return s.mid(a, b - a).toString();
}

inline bool isBlank(QStringView s) {
    for (QChar c : s)
        if (!isHorizontalSpace(c))
            return false;
    return true;
}

inline bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

inline bool isAsciiPunctuation(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 33 && u <= 47) || (u >= 58 && u <= 64) || (u >= 91 && u <= 96) || (u >= 123 && u <= 126);
}

} // namespace quorlai::markdowntext
