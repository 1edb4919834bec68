#pragma once

#include <QColor>
#include <QImage>
#include <QString>

namespace quorlai {

// Named symbols (the names the screens use, such as "doc.on.doc") drawn from the bundled lucide
// icons, tinted when drawn.
class Symbols {
public:
    Symbols() = delete;

    // The resource path of the icon for a symbol name; empty for an unknown name.
    static QString resourcePath(const QString& name);
    // The symbol at a size in logical pixels, in a colour; a device pixel ratio of 2 keeps it sharp.
    // Drawn once per name, size, colour and ratio; later calls share that image.
    static QImage image(const QString& name, const QColor& color, qreal size, qreal devicePixelRatio = 2.0);

private:
    static QImage draw(const QString& name, const QColor& color, qreal size, qreal devicePixelRatio);
};

} // namespace quorlai
