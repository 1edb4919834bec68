/*
 * Draws named icons from SVG resources in a requested colour, size and pixel ratio, and keeps the
 * results in a cache shared by all threads. A request is looked up under the mutex, drawn outside
 * it when missing, then stored under it again. Names go through a fixed table to a resource path;
 * a name without an entry ends as a transparent image of the requested size. Work can also be
 * queued on the thread pool before the images are needed.
 */
#include "render/Symbols.h"

#include <QCache>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QSvgRenderer>
#include <QThreadPool>

namespace quorlai {

namespace {

const QHash<QString, QString>& table() {
    // Built once on the first call and only read afterwards, so lookups from several threads need
    // no lock. Several names may share one icon: the filled and the plain "checkmark.circle" both
    // give "circle-check".
    static const QHash<QString, QString> names{
        {"doc.on.doc", "copy"},
        {"checkmark", "check"},
        {"chevron.down", "chevron-down"},
        {"chevron.right", "chevron-right"},
        {"checkmark.circle.fill", "circle-check"},
        {"checkmark.circle", "circle-check"},
        {"xmark.circle.fill", "circle-x"},
        {"xmark.circle", "circle-x"},
        {"xmark", "x"},
        {"exclamationmark.triangle.fill", "triangle-alert"},
        {"exclamationmark.triangle", "triangle-alert"},
        {"exclamationmark.circle", "circle-alert"},
        {"info.circle", "info"},
        {"bubble.left", "message-square"},
        {"bubble.left.and.bubble.right", "messages-square"},
        {"folder", "folder"},
        {"folder.badge.plus", "folder-open"},
        {"tray", "inbox"},
        {"magnifyingglass", "search"},
        {"sparkles", "sparkles"},
        {"cpu", "bot"},
        {"terminal", "terminal"},
        {"doc", "file"},
        {"doc.text", "file-text"},
        {"plus", "plus"},
        {"minus", "minus"},
        {"trash", "trash-2"},
        {"pencil", "pencil"},
        {"gearshape", "settings"},
        {"person", "user"},
        {"person.2", "users"},
        {"clock", "clock"},
        {"clock.arrow.circlepath", "history"},
        {"cloud", "cloud"},
        {"arrow.triangle.branch", "git-branch"},
        {"arrow.triangle.pull", "git-pull-request"},
        {"lock", "lock"},
        {"key", "key"},
        {"envelope", "mail"},
        {"link", "link"},
        {"square.and.arrow.up", "share"},
        {"arrow.up", "arrow-up"},
        {"stop.fill", "square"},
        {"stop.circle", "circle-stop"},
        {"arrow.clockwise", "refresh-cw"},
        {"play.fill", "play"},
        {"pause.fill", "pause"},
        {"checklist", "list-checks"},
        {"photo", "image"},
        {"paperclip", "paperclip"},
        {"chevron.left.forwardslash.chevron.right", "code"},
        {"wifi.slash", "wifi-off"},
        {"lightbulb", "lightbulb"},
        {"book", "book-open"},
        {"arrow.up.right.square", "external-link"},
        // The window's sidebar and account menu.
        {"arrow.up.right", "arrow-up-right"},
        {"chart.bar", "chart-column"},
        {"ellipsis", "ellipsis"},
        {"message", "message-circle"},
        {"rectangle.portrait.and.arrow.right", "log-out"},
        {"sidebar.left", "panel-left"},
        // The agent session pane and its cards and sheets.
        {"person.crop.circle", "circle-user"},
        {"lock.shield", "shield-check"},
        {"slider.horizontal.3", "sliders-horizontal"},
        {"brain", "brain"},
        {"paintbrush", "paintbrush"},
        {"bell", "bell"},
        {"creditcard", "credit-card"},
        {"switch.2", "toggle-right"},
        {"laptopcomputer.and.arrow.down", "laptop"},
        {"shield.slash", "shield-off"},
        {"exclamationmark.shield", "shield-alert"},
        {"doc.text.magnifyingglass", "file-search"},
        {"icloud.and.arrow.up", "cloud-upload"},
        {"gauge.medium", "gauge"},
        {"plusminus.circle", "diff"},
        {"arrow.counterclockwise", "rotate-ccw"},
        {"chevron.up", "chevron-up"},
        {"text.line.first.and.arrowtriangle.forward", "list-start"},
        {"square.and.pencil", "square-pen"},
        {"puzzlepiece.extension", "puzzle"},
        {"pencil.circle.fill", "pencil"},
        {"exclamationmark.circle.fill", "circle-alert"},
        {"hand.raised.circle.fill", "hand"},
        {"hand.raised.fill", "hand"},
        {"person.2.circle", "users-round"},
        {"bolt.circle", "zap"},
        {"circle", "circle"},
    };
    return names;
}

} // namespace

// An empty path marks an unknown name; "xmark", for example, gives ":/quorlai/icons/x.svg".
QString Symbols::resourcePath(const QString& name) {
    const auto it = table().find(name);
    if (it == table().end())
        return {};
    return QStringLiteral(":/quorlai/icons/") + *it + QStringLiteral(".svg");
}

namespace {
// Guards both the observer and the image cache inside image().
QMutex mutex;
std::function<void(const Symbols::Request&)> observer;
} // namespace

QImage Symbols::image(const QString& name, const QColor& color, qreal size, qreal dpr) {
    // Rows, buttons and badges ask for the same few icons over and over: each size and colour is parsed
    // and drawn once. Screens on other threads may ask too, hence the lock.
    static QCache<QString, QImage> drawn(256);
    // Everything that changes the pixels is part of the key, alpha included: "xmark" in opaque
    // black at size 16 and ratio 2 becomes "xmark|ff000000|16|2".
    const QString key = name + u'|' + QString::number(color.rgba(), 16) + u'|' + QString::number(size) + u'|' +
                        QString::number(dpr);
    {
        QMutexLocker lock(&mutex);
        // The observer hears of every request, cached or not, on the thread that asked. It runs
        // with the mutex held, which is not recursive, so it must not call image() or
        // setObserver() itself.
        if (observer)
            observer({name, color, size, dpr});
        // Even a lookup needs the lock, since QCache reorders its entries on access. The image is
        // copied out before the lock is released, because a later insert may delete the cached
        // object.
        if (const QImage* cached = drawn.object(key))
            return *cached;
    }
    // Drawn without the lock, so a slow icon does not hold up other threads. Two threads may then
    // draw the same icon at once; the later insert simply replaces the earlier one.
    QImage image = draw(name, color, size, dpr);
    QMutexLocker lock(&mutex);
    // The cache takes ownership of the new image. Each costs the default 1, so at most 256 are
    // kept.
    drawn.insert(key, new QImage(image));
    return image;
}

void Symbols::drawAhead(QList<Request> requests) {
    // One pool task works through the whole list in order; the list is moved into it, so the
    // caller need not keep anything alive.
    QThreadPool::globalInstance()->start([requests = std::move(requests)] {
        for (const Request& request : requests)
            image(request);
    });
}

void Symbols::setObserver(std::function<void(const Request&)> watcher) {
    // Once this returns, the previous observer is no longer running, as it is only called under
    // the same lock. An empty function turns the watching off.
    QMutexLocker lock(&mutex);
    observer = std::move(watcher);
}

QImage Symbols::draw(const QString& name, const QColor& color, qreal size, qreal dpr) {
    // Rounded up so that a fractional size is not cut off: 15 at ratio 1.25 is 18.75, giving 19
    // pixels.
    QImage image(qCeil(size * dpr), qCeil(size * dpr), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialized pixels, and this cleared image is also the result when the
    // file cannot be opened.
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(dpr);
    QFile file(resourcePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return image;
    QString svg = QString::fromUtf8(file.readAll());
    // The colour is written into the SVG text before parsing. HexRgb leaves out the alpha, which
    // the painter's opacity adds below: half-transparent red is "#ff0000" drawn at about 0.5.
    svg.replace(QStringLiteral("currentColor"), color.name(QColor::HexRgb));
    QSvgRenderer renderer(svg.toUtf8());
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(color.alphaF());
    // The rectangle is in logical units; the pixel ratio set on the image scales it to device
    // pixels.
    renderer.render(&painter, QRectF(0, 0, size, size));
    return image;
}

} // namespace quorlai
