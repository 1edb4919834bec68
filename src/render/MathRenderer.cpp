#include "render/MathRenderer.h"

#include "start/ProgramModule.h"
#include "render/MathJaxEngine.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QGuiApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QLoggingCategory>
#include <QPainter>
#include <QPromise>
#include <QRegularExpression>
#include <QSet>
#include <QSvgRenderer>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace quorlai {

namespace {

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

using Result = std::optional<MathRenderer::Rendered>;

struct Job {
    QString latex;
    QColor color;
    bool display = false;
    qreal fontSize = 16;
    qreal dpr = 2;
    QPromise<Result> promise;
    quint64 id = 0;
};

// Formulas that cover the common paths of the TeX parser and the SVG output, so that the engine has
// compiled them before the first reply arrives.
const char* const warmUpLatex[] = {
    "\\frac{a_1}{b^2} + \\sqrt[3]{x} - \\sum_{i=0}^{n} \\int_a^b f(t)\\,dt = \\lim_{x \\to 0} e^{-x}",
    "\\begin{pmatrix} 1 & 2 \\\\ 3 & 4 \\end{pmatrix} \\begin{cases} a & x > 0 \\\\ b & \\text{else} \\end{cases}",
    "\\mathbb{R} \\mathcal{L} \\mathbf{x} \\alpha \\le \\beta \\left( \\frac{1}{2} \\right) \\hat{x} \\vec{v} \\overline{z}",
};

QFunctionPointer mathJaxFactory(QString* error) {
    static const std::pair<QFunctionPointer, QString> loaded = []() -> std::pair<QFunctionPointer, QString> {
        QString reason;
        QLibrary* module = loadProgramModule(QStringLiteral(QUORLAI_MATHJAX_MODULE), &reason);
        if (!module)
            return {nullptr, reason};
        if (QFunctionPointer factory = module->resolve(QUORLAI_MATHJAX_FACTORY))
            return {factory, {}};
        return {nullptr, module->errorString()};
    }();
    if (!loaded.first)
        *error = loaded.second;
    return loaded.first;
}

} // namespace

std::unique_ptr<MathJaxEngine> makeMathJaxEngine(QString* error) {
    const auto factory = reinterpret_cast<QuorlaiMathJaxFactory>(mathJaxFactory(error));
    return std::unique_ptr<MathJaxEngine>(factory ? factory(error) : nullptr);
}

namespace {

// MathJax engines on worker threads of their own. A JavaScript engine belongs to the thread that made it
// and runs one script at a time, so each worker owns one engine and takes the next formula from a shared
// queue: the formulas of a reply are typeset side by side. Engines live as long as the process; at exit
// the workers finish the script they are in and are joined, so none is left inside the engine while
// statics go away. They are not interrupted: interrupting an engine inside compiled code crashes it.
class EnginePool {
public:
    static EnginePool& instance() {
        static auto* pool = new EnginePool;
        return *pool;
    }

    void start(int engines) {
        std::lock_guard lock(m_mutex);
        if (!m_threads.empty() || m_stopping)
            return;
        previousFilter = QLoggingCategory::installFilter(quietCompiler);
        // Each engine holds about 25 MB with the bundle loaded (the byte code is shared); two halve a
        // reply's wait on any machine and a third buys little for its memory. Without a number asked for,
        // one engine starts and the second only once formulas queue up behind it: the formulas a screen
        // shows at a time keep one busy for a moment, and the second's memory would stay for the whole run.
        m_limit = engines > 0 ? engines : 2;
        const int count = engines > 0 ? engines : 1;
        for (int i = 0; i < count; ++i)
            addEngine();
        if (QCoreApplication::instance())
            qAddPostRoutine([] { EnginePool::instance().stop(); });
    }

    int engineCount() {
        std::lock_guard lock(m_mutex);
        return int(m_threads.size());
    }

    bool waitUntilReady(int timeoutMs) {
        std::unique_lock lock(m_mutex);
        return m_readyChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                       [this] { return !m_threads.empty() && m_ready == int(m_threads.size()); });
    }

    QFuture<Result> submit(Job job, quint64* id = nullptr) {
        start(0);
        job.promise.start();
        QFuture<Result> future = job.promise.future();
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return future; // the promise goes away unfulfilled: the future reports cancelled
            job.id = ++m_lastId;
            if (id)
                *id = job.id;
            m_jobs.push_back(std::move(job));
            if (int(m_threads.size()) < m_limit && m_jobs.size() > backlogForAnotherEngine + m_idle)
                addEngine();
        }
        m_wake.notify_one();
        return future;
    }

    // Takes a job off the queue if no engine has started it; its future then reports cancelled.
    bool withdraw(quint64 id) {
        std::optional<Job> job;
        {
            std::lock_guard lock(m_mutex);
            const auto it = std::find_if(m_jobs.begin(), m_jobs.end(), [id](const Job& j) { return j.id == id; });
            if (it == m_jobs.end())
                return false;
            job.emplace(std::move(*it));
            m_jobs.erase(it);
        }
        // Destroyed outside the lock: an unfinished promise cancels and finishes its future here.
        return true;
    }

private:
    // Formulas waiting for an engine, beyond those an idle one takes at once, that start another engine.
    static constexpr size_t backlogForAnotherEngine = 4;

    // With the lock held.
    void addEngine() {
        QThread* thread = QThread::create([this] { work(); });
        thread->setObjectName(QStringLiteral("MathJax %1").arg(m_threads.size() + 1));
        m_threads.push_back(thread);
        thread->start(QThread::LowPriority);
    }

    void work() {
#if defined(__SANITIZE_ADDRESS__)
        // The JavaScript heap lives in mappings the leak checker does not scan, so all that the engine
        // holds would read as leaked at exit; the engines are meant to live as long as the process.
        __lsan_disable();
#endif
        MathJaxEngine* engine = load();
        if (engine)
            warm(engine);
        {
            std::lock_guard lock(m_mutex);
            ++m_ready;
        }
        m_readyChanged.notify_all();
        for (;;) {
            std::optional<Job> job;
            {
                std::unique_lock lock(m_mutex);
                ++m_idle;
                m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
                --m_idle;
                if (m_stopping)
                    return;
                job.emplace(std::move(m_jobs.front()));
                m_jobs.pop_front();
            }
            job->promise.addResult(engine ? typeset(engine, *job) : std::nullopt);
            job->promise.finish();
        }
    }

    // Kept for the life of the process: tearing a JavaScript engine down during exit gains nothing.
    MathJaxEngine* load() {
        if (isStopping())
            return nullptr;
        QString error;
        MathJaxEngine* engine = makeMathJaxEngine(&error).release();
        if (!engine && !isStopping())
            qWarning().noquote() << "MathRenderer: could not load MathJax:" << error;
        return engine;
    }

    void warm(MathJaxEngine* engine) {
        for (const char* latex : warmUpLatex)
            for (const bool display : {false, true}) {
                if (hasWork())
                    return; // a real formula waits: it warms the engine just as well
                engine->typeset(QString::fromLatin1(latex), display);
            }
    }

    static Result typeset(MathJaxEngine* engine, const Job& job) {
        ++typesetCounter;
        const std::optional<QString> svg = engine->typeset(job.latex, job.display);
        if (!svg)
            return std::nullopt;
        return drawSvg(*svg, job.color, job.fontSize, job.dpr);
    }

    bool hasWork() {
        std::lock_guard lock(m_mutex);
        return m_stopping || !m_jobs.empty();
    }

    bool isStopping() {
        std::lock_guard lock(m_mutex);
        return m_stopping;
    }

    void stop() {
        std::vector<QThread*> threads;
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_jobs.clear();
            threads = m_threads;
        }
        m_wake.notify_all();
        // The bundle's load is the longest step (well under a second on a quiet machine); a formula is
        // bounded by MathJax's own expansion limits.
        for (QThread* thread : threads)
            thread->wait();
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_readyChanged;
    int m_ready = 0;
    int m_limit = 0;
    size_t m_idle = 0; // engines waiting for a formula
    std::deque<Job> m_jobs;
    quint64 m_lastId = 0;
    std::vector<QThread*> m_threads;
    bool m_stopping = false;
};

QCache<QString, MathRenderer::Entry>& cache() {
    static QCache<QString, MathRenderer::Entry> c(MathRenderer::cacheLimit);
    return c;
}

// A formula on its way, and the views that wait for it. A formula asked for without a view is kept to the
// end; one whose views have all gone is taken off the queue if no engine has started it.
struct Pending {
    QFuture<Result> future;
    quint64 job = 0;
    QSet<const QObject*> requesters;
    bool keep = false;
};

QHash<QString, Pending>& pending() {
    static QHash<QString, Pending> p;
    return p;
}

QSet<const QObject*>& watchedRequesters() {
    static QSet<const QObject*> w;
    return w;
}

void requesterGone(const QObject* requester) {
    watchedRequesters().remove(requester);
    for (auto it = pending().begin(); it != pending().end();) {
        Pending& entry = it.value();
        if (entry.requesters.remove(requester) && entry.requesters.isEmpty() && !entry.keep &&
            EnginePool::instance().withdraw(entry.job)) {
            // Forgotten at once, so that a view asking again schedules it afresh.
            it = pending().erase(it);
        } else {
            ++it;
        }
    }
}

void addRequester(Pending& entry, const QObject* requester) {
    if (!requester) {
        entry.keep = true;
        return;
    }
    entry.requesters.insert(requester);
    if (!watchedRequesters().contains(requester)) {
        watchedRequesters().insert(requester);
        QObject::connect(requester, &QObject::destroyed, MathRenderer::notifier(),
                         [requester] { requesterGone(requester); });
    }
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
                                                                      qreal fontSize, const QObject* requester) {
    if (const auto it = pending().find(key); it != pending().end()) {
        addRequester(*it, requester);
        return it->future;
    }
    Pending entry;
    entry.future = EnginePool::instance().submit(Job{latex, color, display, fontSize, deviceRatio(), {}}, &entry.job);
    addRequester(entry, requester);
    const auto future = entry.future;
    const quint64 job = entry.job;
    pending().insert(key, std::move(entry));
    auto* watcher = new QFutureWatcher<std::optional<Rendered>>(notifier());
    connect(watcher, &QFutureWatcherBase::finished, notifier(), [watcher, key, job] {
        watcher->deleteLater();
        // Only the entry this watcher belongs to: a withdrawn formula may have been asked for again.
        if (const auto it = pending().find(key); it != pending().end() && it->job == job)
            pending().erase(it);
        if (watcher->future().resultCount() == 0)
            return; // withdrawn, or cancelled at exit
        cache().insert(key, new Entry{watcher->result()});
        Q_EMIT notifier()->formulaReady(key);
    });
    watcher->setFuture(future);
    return future;
}

MathRenderer::Lookup MathRenderer::lookup(const QString& latex, const QColor& color, bool display, qreal fontSize,
                                          const QObject* requester) {
    const QString key = cacheKey(latex, color, display, fontSize);
    if (const Entry* entry = cache().object(key))
        return {entry->value ? State::ready : State::failed, entry->value};
    schedule(key, latex, color, display, fontSize, requester);
    return {State::pending, std::nullopt};
}

QCoro::Task<std::optional<MathRenderer::Rendered>> MathRenderer::render(QString latex, QColor color, bool display,
                                                                         qreal fontSize) {
    const QString key = cacheKey(latex, color, display, fontSize);
    if (const Entry* entry = cache().object(key))
        co_return entry->value;
    auto future = schedule(key, latex, color, display, fontSize, nullptr);
    auto result = co_await future;
    // The watcher may not have stored it yet; storing twice is harmless.
    if (!cache().contains(key))
        cache().insert(key, new Entry{result});
    co_return result;
}

std::optional<MathRenderer::Rendered> MathRenderer::typesetBlocking(const QString& latex, const QColor& color,
                                                                    bool display, qreal fontSize) {
    auto future = EnginePool::instance().submit(Job{latex, color, display, fontSize, deviceRatio(), {}});
    future.waitForFinished();
    return future.resultCount() > 0 ? future.result() : std::nullopt;
}

void MathRenderer::warmUp(int engines) { EnginePool::instance().start(engines); }

int MathRenderer::engineCount() { return EnginePool::instance().engineCount(); }

bool MathRenderer::waitForEngines(int timeoutMs) { return EnginePool::instance().waitUntilReady(timeoutMs); }

QStringList MathRenderer::warmUpFormulas() {
    QStringList formulas;
    for (const char* latex : warmUpLatex)
        formulas << QString::fromLatin1(latex);
    return formulas;
}

} // namespace quorlai
