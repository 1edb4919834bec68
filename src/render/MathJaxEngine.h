#pragma once

#include <QString>
#include <memory>
#include <optional>

namespace quorlai {

// One MathJax engine. It belongs to the thread that made it and runs one formula at a time.
// The engine and the JavaScript runtime under it live in a module of their own, loaded by the first
// engine made: a start that shows no formula never maps the runtime.
class MathJaxEngine {
public:
    virtual ~MathJaxEngine() = default;
    // The formula as an SVG document, or nothing when MathJax failed on it.
    virtual std::optional<QString> typeset(const QString& latex, bool display) = 0;
};

// Loads the module on first use and makes an engine with the bundle imported; on failure returns null and
// says why in `error`.
std::unique_ptr<MathJaxEngine> makeMathJaxEngine(QString* error);

} // namespace quorlai

// What the module exports; the name is looked up when it loads.
#define QUORLAI_MATHJAX_FACTORY "quorlai_make_mathjax_engine"
using QuorlaiMathJaxFactory = quorlai::MathJaxEngine* (*)(QString* error);
