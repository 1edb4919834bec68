#pragma once

#include <QCache>
#include <QColor>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QCoro/QCoroTask>
#include <optional>

namespace quorlai {

// Typesets LaTeX with MathJax (in a module loaded with the first engine) on a small pool of JavaScript engines, each on a
// worker thread of its own, and caches the images on the GUI thread. warmUp() loads the engines in the
// background at start; until a formula is ready its views show the source, and MathRenderer::notifier()
// tells them when to look again.
class MathRenderer : public QObject {
    Q_OBJECT

public:
    struct Rendered {
        QImage image;       // device pixel ratio set; logicalSize() is the size to draw
        qreal descent = 0;  // from the formula's baseline down to the image's bottom edge, logical pixels
        QSizeF logicalSize() const { return image.deviceIndependentSize(); }
    };
    // One cache entry: an absent value records that the formula could not be typeset.
    struct Entry {
        std::optional<Rendered> value;
    };
    enum class State { ready, failed, pending };
    struct Lookup {
        State state = State::pending;
        std::optional<Rendered> value;
    };

    static constexpr int cacheLimit = 512;

    static MathRenderer* notifier();

    // Starts the engines and warms them on their own threads; returns at once. With engines 0, one starts
    // and a second once formulas queue up behind it. Only the first start decides the number; a formula
    // asked for earlier starts them.
    static void warmUp(int engines = 0);
    static int engineCount();

    // Cache lookup from the main thread; a formula not yet typeset is scheduled and reported pending. A
    // formula whose requesters have all been destroyed before an engine took it is dropped from the queue;
    // without a requester it is always typeset.
    static Lookup lookup(const QString& latex, const QColor& color, bool display, qreal fontSize,
                         const QObject* requester = nullptr);
    // Typesets (or takes from the cache) and returns the result; failures are cached like successes.
    static QCoro::Task<std::optional<Rendered>> render(QString latex, QColor color, bool display, qreal fontSize);

    static QString colorKey(const QColor& color);
    static QString cacheKey(const QString& latex, const QColor& color, bool display, qreal fontSize);
    static bool isCached(const QString& key);
    static void clearCacheForTesting();
    // How many formulas went to MathJax so far (tests check that the cache spares the work).
    static int typesetCount();

    // For benchmarks, never on the GUI thread of the app: waits until every engine has loaded and warmed.
    static bool waitForEngines(int timeoutMs);
    // The formulas each engine typesets once after loading, so that their paths are compiled.
    static QStringList warmUpFormulas();
    // Runs MathJax itself on an engine of the pool and waits: for benchmarks, never on the GUI thread.
    static std::optional<Rendered> typesetBlocking(const QString& latex, const QColor& color, bool display,
                                                   qreal fontSize);

Q_SIGNALS:
    // A formula scheduled by lookup() is now in the cache (typeset or failed).
    void formulaReady(const QString& key);

private:
    using QObject::QObject;
    static QFuture<std::optional<Rendered>> schedule(const QString& key, const QString& latex, const QColor& color,
                                                     bool display, qreal fontSize, const QObject* requester);
};

} // namespace quorlai
