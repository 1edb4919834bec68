#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace quorlai {

// Replaces every "${env:NAME}" in `text` by NAME's value in `environment` (nothing when unset). A
// reference without its closing brace, and everything after it, stays as written.
QString expandEnvironmentReferences(const QString& text, const QProcessEnvironment& environment);

} // namespace quorlai
