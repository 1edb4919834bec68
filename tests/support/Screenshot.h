#pragma once

#include <QDir>
#include <QWidget>

namespace quorlai::test {

// Renders a widget to build/screenshots/<name>.png so a person can look at it; returns the path.
inline QString saveScreenshot(QWidget& widget, const QString& name) {
    const QString dir = qEnvironmentVariable("QUORLAI_SCREENSHOTS", QDir::tempPath() + "/quorlai-screenshots");
    QDir().mkpath(dir);
    const QString path = dir + "/" + name + ".png";
    widget.grab().save(path);
    return path;
}

} // namespace quorlai::test
