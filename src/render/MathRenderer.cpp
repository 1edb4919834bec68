#include "render/MathRenderer.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QFile>
#include <QGuiApplication>
#include <QJSEngine>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QThreadPool>
#include <QtConcurrent>
#include <QLoggingCategory>
#include <atomic>
#include <mutex>
#include <memory>

namespace quorlai {

namespace {

// One thread that never expires, so the engine created on it is always used from it.
QThreadPool& mathThread() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
}

std::atomic<int> typesetCounter{0};

// The engine's compiler lints the minified bundle loudly; none of that concerns us.
QLoggingCategory::CategoryFilter previousFilter = nullptr;
void quietCompiler(QLoggingCategory* category) {
    if (qstrcmp(category->categoryName(), "qt.qml.compiler") == 0) {
        category->setEnabled(QtWarningMsg, false);
        category->setEnabled(QtInfoMsg, false);
        category->setEnabled(QtDebugMsg, false);
    } else if (previousFilter) {
        previousFilter(category);
    }
}

// Lives on the math thread. Kept for the life of the process: tearing a JavaScript engine down
// during exit gains nothing.
QJSEngine* engine() {
    static thread_local QJSEngine* instance = nullptr;
    static thread_local bool failed = false;
    if (instance || failed)
        return instance;
    QFile file(QStringLiteral(":/quorlai/mathjax.js"));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "MathRenderer: the MathJax bundle is missing from the resources";
        failed = true;
        return nullptr;
    }
    static std::once_flag filterOnce;
    std::call_once(filterOnce, [] { previousFilter = QLoggingCategory::installFilter(quietCompiler); });
    auto* e = new QJSEngine;
    e->installExtensions(QJSEngine::ConsoleExtension);
    e->globalObject().setProperty(QStringLiteral("globalThis"), e->globalObject());
    const QJSValue result = e->evaluate(QString::fromUtf8(file.readAll()), QStringLiteral("mathjax.js"));
    if (result.isError()) {
        qWarning().noquote() << "MathRenderer: could not load MathJax:" << result.toString();
        delete e;
        failed = true;
        return nullptr;
    }
    instance = e;
    return instance;
}

double attributeEx(const QString& svg, const QString& name) {
    const QRegularExpression re(name + QStringLiteral("=\"([-0-9.]+)ex\""));
    const auto m = re.match(svg);
    return m.hasMatch() ? m.captured(1).toDouble() : 0.0;
}

std::optional<MathRenderer::Rendered> drawSvg(QString svg, const QColor& color, qreal fontSize, qreal dpr) {
    const auto vb = QRegularExpression(QStringLiteral("viewBox=\"([-0-9. ]+)\"")).match(svg);
    const auto va = QRegularExpression(QStringLiteral("vertical-align:\\s*([-0-9.]+)ex")).match(svg);
    if (!vb.hasMatch())
        return std::nullopt;
    const QStringList box = vb.captured(1).split(u' ', Qt::SkipEmptyParts);
    if (box.size() != 4)
        return std::nullopt;
    const double heightEx = attributeEx(svg, QStringLiteral("height"));
    const double widthEx = attributeEx(svg, QStringLiteral("width"));
    const double viewHeight = box[3].toDouble();
    if (heightEx <= 0 || widthEx <= 0 || viewHeight <= 0)
        return std::nullopt;
    // The view box is in thousandths of an em; that fixes the size of one ex at this font size.
    const double heightPx = viewHeight / 1000.0 * fontSize;
    const double exPx = heightPx / heightEx;
    const double widthPx = widthEx * exPx;
    const double descent = va.hasMatch() ? -va.captured(1).toDouble() * exPx : 0.0;

    svg.replace(QStringLiteral("currentColor"), color.name(QColor::HexRgb));
    QSvgRenderer renderer(svg.toUtf8());
    if (!renderer.isValid())
        return std::nullopt;
    QImage image(qCeil(widthPx * dpr), qCeil(heightPx * dpr), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return std::nullopt;
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(color.alphaF());
        renderer.render(&painter, QRectF(0, 0, widthPx * dpr, heightPx * dpr));
    }
    image.setDevicePixelRatio(dpr);
    return MathRenderer::Rendered{image, descent};
}

std::optional<MathRenderer::Rendered> typesetOnMathThread(const QString& latex, const QColor& color, bool display,
                                                          qreal fontSize, qreal dpr) {
    QJSEngine* e = engine();
    if (!e)
        return std::nullopt;
    ++typesetCounter;
    QJSValue fn = e->globalObject().property(QStringLiteral("quorlaiTypeset"));
    const QJSValue svg = fn.call({QJSValue(latex), QJSValue(display)});
    if (svg.isError() || !svg.isString())
        return std::nullopt;
    return drawSvg(svg.toString(), color, fontSize, dpr);
}

QCache<QString, MathRenderer::Entry>& cache() {
    static QCache<QString, MathRenderer::Entry> c(MathRenderer::cacheLimit);
    return c;
}

QHash<QString, QFuture<std::optional<MathRenderer::Rendered>>>& pending() {
    static QHash<QString, QFuture<std::optional<MathRenderer::Rendered>>> p;
    return p;
}

qreal deviceRatio() {
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    return qMax<qreal>(2.0, ratio); // sharp on high-density screens and when scaled
}

} // namespace

MathRenderer* MathRenderer::notifier() {
    static auto* instance = new MathRenderer(nullptr);
    return instance;
}

QString MathRenderer::colorKey(const QColor& color) {
    const QColor c = color.toRgb();
    if (!c.isValid())
        return color.name();
    return QString::asprintf("%.3f,%.3f,%.3f,%.3f", c.redF(), c.greenF(), c.blueF(), c.alphaF());
}

QString MathRenderer::cacheKey(const QString& latex, const QColor& color, bool display, qreal fontSize) {
    // The shortest text that reads back as the same number, always with a fraction ("16.0", "17.6").
    QString size = QString::number(fontSize, 'g', QLocale::FloatingPointShortest);
    if (!size.contains(u'.') && !size.contains(u'e') && qIsFinite(fontSize))
        size += QStringLiteral(".0");
    return QStringList{display ? QStringLiteral("d") : QStringLiteral("i"), size,
                       colorKey(color), latex}
        .join(u'|');
}

bool MathRenderer::isCached(const QString& key) { return cache().contains(key); }

void MathRenderer::clearCacheForTesting() { cache().clear(); }

int MathRenderer::typesetCount() { return typesetCounter.load(); }

QFuture<std::optional<MathRenderer::Rendered>> MathRenderer::schedule(const QString& key, const QString& latex,
                                                                      const QColor& color, bool display,
                                                                      qreal fontSize) {
    if (const auto it = pending().find(key); it != pending().end())
        return *it;
    const qreal dpr = deviceRatio();
    auto future = QtConcurrent::run(&mathThread(), [latex, color, display, fontSize, dpr] {
        return typesetOnMathThread(latex, color, display, fontSize, dpr);
    });
    pending().insert(key, future);
    auto* watcher = new QFutureWatcher<std::optional<Rendered>>(notifier());
    connect(watcher, &QFutureWatcherBase::finished, notifier(), [watcher, key] {
        const auto result = watcher->result();
        cache().insert(key, new Entry{result});
        pending().remove(key);
        watcher->deleteLater();
        Q_EMIT notifier()->formulaReady(key);
    });
    watcher->setFuture(future);
    return future;
}

MathRenderer::Lookup MathRenderer::lookup(const QString& latex, const QColor& color, bool display, qreal fontSize) {
    const QString key = cacheKey(latex, color, display, fontSize);
    if (const Entry* entry = cache().object(key))
        return {entry->value ? State::ready : State::failed, entry->value};
    schedule(key, latex, color, display, fontSize);
    return {State::pending, std::nullopt};
}

QCoro::Task<std::optional<MathRenderer::Rendered>> MathRenderer::render(QString latex, QColor color, bool display,
                                                                         qreal fontSize) {
    const QString key = cacheKey(latex, color, display, fontSize);
    if (const Entry* entry = cache().object(key))
        co_return entry->value;
    auto future = schedule(key, latex, color, display, fontSize);
    auto result = co_await future;
    // The watcher may not have stored it yet; storing twice is harmless.
    if (!cache().contains(key))
        cache().insert(key, new Entry{result});
    co_return result;
}

std::optional<MathRenderer::Rendered> MathRenderer::typesetBlocking(const QString& latex, const QColor& color,
                                                                    bool display, qreal fontSize) {
    const qreal dpr = deviceRatio();
    auto future = QtConcurrent::run(&mathThread(), [latex, color, display, fontSize, dpr] {
        return typesetOnMathThread(latex, color, display, fontSize, dpr);
    });
    future.waitForFinished();
    return future.result();
}

} // namespace quorlai
