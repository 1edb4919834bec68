#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QString>
#include <functional>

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

    // A symbol as a screen asks for it.
    struct Request {
        QString name;
        QColor color;
        qreal size = 0;
        qreal devicePixelRatio = 2.0;
        bool operator==(const Request&) const = default;
    };
    static QImage image(const Request& symbol) {
        return image(symbol.name, symbol.color, symbol.size, symbol.devicePixelRatio);
    }
    // Draws these on a worker thread into the shared images, so that a screen being built finds them drawn.
    static void drawAhead(QList<Request> requests);
    // Told of every symbol asked for, on the thread that asks (tests watch what a screen draws).
    static void setObserver(std::function<void(const Request&)> observer);

private:
    static QImage draw(const QString& name, const QColor& color, qreal size, qreal devicePixelRatio);
};

} // namespace quorlai
