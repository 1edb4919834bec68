#pragma once

#include <QObject>

class QSocketNotifier;

namespace quorlai {

// Turns SIGTERM and SIGINT into a signal on the main thread: the handler only writes the signal's
// number into a pipe (all a handler may safely do), and a socket notifier reads it in the event loop.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; one instance per process.
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    bool isInstalled() const { return m_notifier != nullptr; }

Q_SIGNALS:
    void terminationRequested(int signalNumber);

private:
    void drain();

    QSocketNotifier* m_notifier = nullptr;
};

} // namespace quorlai
