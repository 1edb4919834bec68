// The MathJax engine module: the JavaScript runtime and the bundle compiled to byte code. Only this
// module links the runtime, so the program loads it when the first engine is made.
#include "render/MathJaxEngine.h"

#include <QJSEngine>
#include <QJSValue>

// Defined by the loader qmlcachegen generates for the bundle.
int qInitResources_quorlai_mathjax();

namespace {

class Engine final : public quorlai::MathJaxEngine {
public:
    bool load(QString* error) {
        // Registers the compiled unit before the first import looks for it.
        static const int registered = qInitResources_quorlai_mathjax();
        Q_UNUSED(registered);
        m_engine.installExtensions(QJSEngine::ConsoleExtension);
        m_engine.globalObject().setProperty(QStringLiteral("globalThis"), m_engine.globalObject());
        const QJSValue result = m_engine.importModule(QStringLiteral(":/quorlai/mathjax.mjs"));
        m_typeset = m_engine.globalObject().property(QStringLiteral("quorlaiTypeset"));
        if (result.isError() || !m_typeset.isCallable()) {
            *error = result.toString();
            return false;
        }
        return true;
    }

    std::optional<QString> typeset(const QString& latex, bool display) override {
        // The engine may keep the text it is given; a copy made on this thread keeps all that it holds
        // among the allocations the leak checker is told to pass over.
        const QJSValue svg =
            m_typeset.call({QJSValue(QString(latex.constData(), latex.size())), QJSValue(display)});
        if (svg.isError() || !svg.isString())
            return std::nullopt;
        return svg.toString();
    }

private:
    QJSEngine m_engine;
    QJSValue m_typeset;
};

} // namespace

extern "C" Q_DECL_EXPORT quorlai::MathJaxEngine* quorlai_make_mathjax_engine(QString* error) {
    auto engine = std::make_unique<Engine>();
    if (!engine->load(error))
        return nullptr;
    return engine.release();
}
