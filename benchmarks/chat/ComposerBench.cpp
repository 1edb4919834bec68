// The chat composer against a plain QPlainTextEdit, measured the same way in this process: what one typed
// key costs in an empty editor and after a 200 KB paste, and what the paste costs. A key should cost the
// same however long the text is, since nothing but the edit itself changes.
#include "api/APIClient.h"
#include "api/CookieStore.h"
#include "app/AppState.h"
#include "app/ChatViewModel.h"
#include "ui/chat/ComposerView.h"
#include "ui/kit/ComposerTextView.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <ctime>

using namespace quorlai;

namespace {

// Lines of prose and code as a long paste has them.
QString pastedText(qsizetype size) {
    QString text;
    for (int n = 1; text.size() < size; ++n)
        text +=
            QStringLiteral("%1: int lookup(const Cache& cache, int key) { return cache.value(key, -1); }\n")
                .arg(n);
    text.truncate(size);
    return text;
}

// A turn of the event loop after an edit, without painting.
void settle() {
    QApplication::removePostedEvents(nullptr, QEvent::UpdateRequest);
    QApplication::sendPostedEvents(nullptr, 0);
}

// The GUI thread's own time: other programs on the machine do not count.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double secondsOf(QWidget* editor, Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text) {
    const double start = threadSeconds();
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(editor, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(editor, &release);
    settle();
    return threadSeconds() - start;
}

// A letter and then Backspace, so the line typed on keeps its length (a longer line costs more to lay
// out in any editor): the time of one key.
double typeKey(QWidget* editor) {
    const double letter = secondsOf(editor, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    return (letter + secondsOf(editor, Qt::Key_Backspace, Qt::NoModifier, QString())) / 2;
}

// Ctrl+V with the clipboard's text: the path a user's paste takes in either editor.
double paste(QWidget* editor) {
    return secondsOf(editor, Qt::Key_V, Qt::ControlModifier, QString());
}

// The composer as the chat shows it, and a plain editor of the same font and size beside it.
struct Editors {
    AppState store{AppStateServices{}};
    // Typing never reaches the service; the client only has to exist.
    CookieStore cookies;
    APIClient api{QStringLiteral("http://127.0.0.1:9"), cookies};
    ChatViewModel viewModel{api, QStringLiteral("https://quorlai.example")};
    ComposerView view{viewModel, store};
    ComposerTextView* ours = nullptr;
    QPlainTextEdit plain;

    Editors() {
        view.resize(800, 300);
        view.show();
        ours = view.findChild<ComposerTextView*>();
        plain.setFont(ours->font());
        plain.setFrameShape(QFrame::NoFrame);
        plain.resize(ours->size());
        plain.show();
        ours->setFocus();
        plain.setFocus();
        settle();
    }

    void clear() {
        viewModel.composer().clear();
        plain.clear();
        settle();
    }

    void pasteIntoBoth(const QString& text) {
        QGuiApplication::clipboard()->setText(text);
        paste(ours);
        paste(&plain);
    }
};

void report(benchmark::State& state, const char* what, double ours, double plain, double scale,
            const char* unit) {
    const double iterations = double(state.iterations());
    state.counters[std::string("ours_") + unit] = ours / iterations * scale;
    state.counters[std::string("plain_") + unit] = plain / iterations * scale;
    state.counters["ratio"] = ours / plain;
    std::printf("%s: ours %.1f %s, QPlainTextEdit %.1f %s, ratio %.2f\n", what, ours / iterations * scale,
                unit, plain / iterations * scale, unit, ours / plain);
}

void BM_ComposerKey(benchmark::State& state) {
    Editors editors;
    editors.pasteIntoBoth(pastedText(state.range(0)));
    double ours = 0, plain = 0;
    for (auto _ : state) {
        const double one = typeKey(editors.ours);
        plain += typeKey(&editors.plain);
        ours += one;
        state.SetIterationTime(one);
    }
    if (editors.viewModel.composer().inputText().size() != editors.plain.toPlainText().size())
        state.SkipWithError("the editors do not hold the same text");
    const std::string what = "a key after " + std::to_string(state.range(0) / 1024) + " KB";
    report(state, what.c_str(), ours, plain, 1e6, "us");
}
// Fixed counts: the comparison is printed once per size.
BENCHMARK(BM_ComposerKey)
    ->Arg(0)
    ->Arg(200 * 1024)
    ->UseManualTime()
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond);

void BM_ComposerPaste(benchmark::State& state) {
    Editors editors;
    QGuiApplication::clipboard()->setText(pastedText(state.range(0)));
    double ours = 0, plain = 0;
    for (auto _ : state) {
        editors.clear();
        const double one = paste(editors.ours);
        plain += paste(&editors.plain);
        ours += one;
        state.SetIterationTime(one);
    }
    if (editors.viewModel.composer().inputText().size() != state.range(0))
        state.SkipWithError("the paste did not reach the composer");
    const std::string what = "a paste of " + std::to_string(state.range(0) / 1024) + " KB";
    report(state, what.c_str(), ours, plain, 1e3, "ms");
}
BENCHMARK(BM_ComposerPaste)->Arg(200 * 1024)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

} // namespace
