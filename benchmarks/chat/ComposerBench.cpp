// The chat composer: what one typed key costs after a long paste. A key should cost the same in an empty
// composer and after 200 KB, since nothing but the edit itself changes.
#include "api/APIClient.h"
#include "app/AppState.h"
#include "app/ChatViewModel.h"
#include "ui/chat/ComposerView.h"
#include "ui/kit/ComposerTextView.h"

#include <QApplication>
#include <QKeyEvent>
#include <benchmark/benchmark.h>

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

// A turn of the event loop after a key, without painting.
void settle() {
    QApplication::removePostedEvents(nullptr, QEvent::UpdateRequest);
    QApplication::sendPostedEvents(nullptr, 0);
}

void BM_ComposerKeyAfterPaste(benchmark::State& state) {
    AppState store{AppStateServices{}};
    // Typing never reaches the service; the client only has to exist.
    APIClient api(QStringLiteral("http://127.0.0.1:9"));
    ChatViewModel viewModel(api, QStringLiteral("https://quorlai.example"));
    ComposerView view(viewModel, store);
    view.resize(800, 300);
    view.show();
    auto* editor = view.findChild<ComposerTextView*>();
    editor->setFocus();
    editor->insertPlainText(pastedText(state.range(0)));
    settle();
    for (auto _ : state) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(editor, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(editor, &release);
        settle();
    }
    state.counters["chars"] = double(viewModel.composer().inputText().size());
}
BENCHMARK(BM_ComposerKeyAfterPaste)->Arg(0)->Arg(2 * 1024)->Arg(200 * 1024)->Unit(benchmark::kMicrosecond);

} // namespace
