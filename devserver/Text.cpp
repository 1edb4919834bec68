/*
 * Trims, checks, counts and rewrites text held as UTF-8 bytes. The functions keep no state between
 * calls and leave their input alone; the rewriting ones return a new string. Some work on whole
 * code points through ICU, the others byte by byte, which works because bytes of a multi-byte
 * UTF-8 character are all 0x80 or above. Length in characters comes from ICU's break iterator,
 * with the plain code point count as its fallback.
 */
#include "Text.h"

#include <memory>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace devserver {

std::string trimmed(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = int32_t(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        // Ill-formed UTF-8 gives a negative c and ends the trimming, so broken bytes are kept.
        if (c < 0 || !u_isUWhiteSpace(c))
            break;
        begin = next;
    }
    int32_t end = length;
    // Stopping at begin keeps the length from going negative: for text that is all white space,
    // begin already equals end and the result is empty.
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(s, 0, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c))
            break;
        end = previous;
    }
    return std::string(text.substr(std::size_t(begin), std::size_t(end - begin)));
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

bool isPlausibleEmail(std::string_view email) {
    const std::size_t at = email.find('@');
    // The index of the '@' is also the byte length of the part before it, so that part may have 1
    // to 64 bytes.
    if (email.size() > 254 || at == std::string_view::npos || at == 0 || at > 64 ||
        email.find('@', at + 1) != std::string_view::npos)
        return false;
    for (unsigned char c : email)
        if (c <= ' ' || c == 0x7f)
            return false;
    // The domain needs at least two labels, none of them empty.
    std::string_view domain = email.substr(at + 1);
    if (domain.find('.') == std::string_view::npos)
        return false;
    std::size_t labelStart = 0;
    // Runs one step past the end so that the last label is checked too: in "b." the dot sets
    // labelStart to 2, and i == 2 then finds an empty label.
    for (std::size_t i = 0; i <= domain.size(); ++i) {
        if (i == domain.size() || domain[i] == '.') {
            if (i == labelStart)
                return false;
            labelStart = i + 1;
        } else {
            const unsigned char c = static_cast<unsigned char>(domain[i]);
            const bool ok = c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-';
            if (!ok)
                return false;
        }
    }
    return true;
}

std::size_t codePointCount(std::string_view utf8) {
    std::size_t count = 0;
    // Counts the bytes that start a code point by skipping continuation bytes (10xxxxxx): of C3 A9
    // only C3 counts, giving 1.
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80)
            ++count;
    return count;
}

std::size_t characterCount(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status))
        return codePointCount(utf8);
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), int32_t(utf8.size())));
    it->setText(text);
    std::size_t count = 0;
    it->first();
    // Each step reaches the boundary after one more character, so empty text gives 0.
    while (it->next() != icu::BreakIterator::DONE)
        ++count;
    return count;
}

std::string percentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += char(c);
        } else {
            // A space (0x20) becomes "%20". A slash is encoded as well, so pass a single
            // component, not a whole path.
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    return out;
}

std::string printable(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return out;
}

} // namespace devserver
