#pragma once

#include "support/LayoutCheck.h"

#include <QDir>
#include <QWidget>
#include <gtest/gtest.h>

namespace quorlai::test {

// Renders a widget to build/screenshots/<name>.png so a person can look at it, and fails the test for what
// that person would notice at once (see layoutFindings); returns the path.
inline QString saveScreenshot(QWidget& widget, const QString& name) {
    const QString dir = qEnvironmentVariable("QUORLAI_SCREENSHOTS", QDir::tempPath() + "/quorlai-screenshots");
    QDir().mkpath(dir);
    const QString path = dir + "/" + name + ".png";
    settleLayouts();
    const QImage shot = widget.grab().toImage();
    shot.save(path);
    const LayoutFindings findings = layoutFindings(widget, shot);
    for (const QString& finding : findings.layout + findings.contrast)
        ADD_FAILURE() << name.toStdString() << ": " << finding.toStdString();
    return path;
}

} // namespace quorlai::test
