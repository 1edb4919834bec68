#pragma once

#include "agent/session/AgentTimelineItem.h"

#include <QWidget>
#include <map>

class QLabel;
class QVBoxLayout;

namespace quorlai {

class RowButton;
class SymbolView;
class Spinner;
class TextBox;
class TintedBox;
class MarkdownView;

// The header word of a tool ("Read", "Run", "MCP", or the name itself).
QString toolCallTitle(const QString& name);
// What the header shows beside the title: the call's summary, else one argument of the call.
QString toolCallSubtitle(const ToolInvocation& invocation);
// "3 steps · 0.12 credits".
QString subagentCounters(int steps, double cost);

// The running spinner or a status symbol.
class RunStatusSymbol : public QWidget {
    Q_OBJECT

public:
    explicit RunStatusSymbol(QWidget* parent = nullptr);
    void setStatus(ToolInvocation::Status status, const QString& toolName = {});
    QString symbolName() const { return m_symbol; }

private:
    SymbolView* m_symbolView;
    Spinner* m_spinner = nullptr;
    QString m_symbol;
};

// One tool call: a header (status, title, subtitle, approval note) that expands to the call's
// arguments and result.
class ToolCallCardView : public QWidget {
    Q_OBJECT

public:
    ToolCallCardView(const ToolInvocation& invocation, bool isExpanded, QWidget* parent = nullptr);
    void setInvocation(const ToolInvocation& invocation);
    const ToolInvocation& invocation() const { return m_invocation; }
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void refreshNote();
    void buildBody();

    ToolInvocation m_invocation;
    bool m_expanded;
    RowButton* m_header;
    RunStatusSymbol* m_status;
    QLabel* m_title;
    QLabel* m_subtitle;
    QLabel* m_note = nullptr; // made for the first approval note
    SymbolView* m_chevron;
    bool m_built = false;
    // Built when the card first opens.
    QWidget* m_body = nullptr;
    QWidget* m_divider = nullptr;
    QLabel* m_argumentsHeading = nullptr;
    TextBox* m_arguments = nullptr;
    QLabel* m_outputHeading = nullptr;
    TextBox* m_output = nullptr;
};

// One hook run: a tinted line that expands to what the hook printed.
class HookRunRowView : public QWidget {
    Q_OBJECT

public:
    HookRunRowView(const HookRunRecord& record, bool isExpanded, QWidget* parent = nullptr);
    void setRecord(const HookRunRecord& record);
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    HookRunRecord m_record;
    bool m_expanded;
    RowButton* m_header;
    SymbolView* m_symbol;
    QLabel* m_name;
    QLabel* m_line;
    SymbolView* m_chevron;
    bool m_built = false;
    QLabel* m_output;
};

// One subagent run: a summary line that expands to the subagent's own transcript.
class SubagentCardView : public QWidget {
    Q_OBJECT

public:
    SubagentCardView(const SubagentRun& run, bool isExpanded, QWidget* parent = nullptr);
    void setRun(const SubagentRun& run);
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void refreshEntries();

    SubagentRun m_run;
    bool m_expanded;
    RowButton* m_header;
    RunStatusSymbol* m_status;
    QLabel* m_label;
    QLabel* m_agent;
    QLabel* m_counters;
    SymbolView* m_people;
    SymbolView* m_chevron;
    bool m_built = false;
    QWidget* m_divider;
    QWidget* m_body;
    QVBoxLayout* m_entriesLayout;
    std::map<QString, QWidget*> m_entryViews;
    QLabel* m_empty;
    QLabel* m_failure;
};

} // namespace quorlai
