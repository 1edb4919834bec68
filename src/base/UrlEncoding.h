#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace quorlai::url {

// Percent-encodes everything but the unreserved characters (A-Z a-z 0-9 - . _ ~), as UTF-8, so the
// result can stand as one path segment or one query name or value whatever the input holds.
QString encodeComponent(const QString& text);

// "name=value&..." with each name and value encoded; empty for no items.
QString query(const QList<QPair<QString, QString>>& items);

} // namespace quorlai::url
