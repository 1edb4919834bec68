#pragma once

#include <QString>
#include <QStringView>

namespace quorlai::text {

// User-perceived characters (extended grapheme clusters).
qsizetype graphemeCount(const QString& text);
// The first `count` grapheme clusters of the text (the whole text when it has fewer).
QString graphemePrefix(const QString& text, qsizetype count);

// Equality under Unicode canonical equivalence (both sides compared in NFC).
bool canonicallyEqual(const QString& a, const QString& b);

// Unicode white space (categories Zs, Zl, Zp, tab) and line breaks (LF, VT, FF, CR, NEL).
bool isWhitespaceOrNewline(QChar c);
// The text without white space and line breaks at both ends.
QString trimmed(const QString& text);
// Tab and Unicode space separators (category Zs): white space within one line.
bool isWhitespace(QChar c);
// The text without such white space at both ends; line breaks stay.
QString trimmedWhitespace(const QString& text);
// Whether a character draws nothing or reorders the text around it, so that what is shown could
// differ from what runs: controls (tab and line feed included; callers keep them where they lay
// out), format characters (zero-width, bidirectional, tags), line and paragraph separators,
// private-use and unassigned code points, every default-ignorable one (variation selectors, fillers)
// and the blank-looking letters (Braille blank, Hangul fillers).
bool isHiddenCharacter(char32_t scalar);
// One word for the shell: in single quotes, each single quote written as '\''.
QString shellQuoted(const QString& word);

} // namespace quorlai::text
