#pragma once

#include <QAbstractButton>
#include <QWidget>

#include "ui/agent/PaneWidgets.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace quorlai {

class AgentSessionPane;
class ComposerTextView;
class StyledButton;
class SymbolButton;

// The round send and stop buttons of the input bar.
class RoundButton : public QAbstractButton {
    Q_OBJECT

public:
    enum class Look { send, stop };
    RoundButton(Look look, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol);
    QString symbol() const { return m_symbol; }
    QSize sizeHint() const override { return {34, 34}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look m_look;
    QString m_symbol;
};

// The lower part of the pane: the queue of waiting prompts, the last error and the input bar.
// The editor is the session's draft; files and folders dropped on it become mentions.
class SessionComposer : public QWidget {
    Q_OBJECT

public:
    SessionComposer(AgentSessionPane& pane, QWidget* parent = nullptr);

    ComposerTextView* editor() const { return m_editor; }
    RoundButton* sendButton() const { return m_send; }
    RoundButton* stopButton() const { return m_stop; }
    StyledButton* continueButton() const { return m_continue; }
    QLabel* placeholder() const { return m_placeholder; }
    QLabel* errorLine() const { return m_error; }
    QWidget* queuePanel() const { return m_queue; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void refreshQueue();
    void writeDraftBack();

    AgentSessionPane& m_pane;
    TintedBox* m_queue;
    QLabel* m_queueCount;
    QLabel* m_queueState;
    SymbolButton* m_runNow;
    QWidget* m_queueRows;
    QScrollArea* m_queueScroll;
    QVBoxLayout* m_queueRowsLayout;
    QLabel* m_error;
    TintedBox* m_bar;
    ComposerTextView* m_editor;
    QLabel* m_placeholder;
    StyledButton* m_continue;
    RoundButton* m_stop;
    RoundButton* m_send;
    bool m_writingDraft = false;
};

} // namespace quorlai
