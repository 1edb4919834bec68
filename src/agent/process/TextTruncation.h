#pragma once

#include <QString>

namespace quorlai {

// The longest prefix of `text` whose UTF-8 form has at most `limit` bytes and that ends between two
// user-perceived characters; the text itself when it fits. No marker is added.
QString truncatedToUTF8Bytes(const QString& text, qsizetype limit);

} // namespace quorlai
