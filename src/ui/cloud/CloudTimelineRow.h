#pragma once

#include "cloud/RunTimelineState.h"

#include <QWidget>

class QVBoxLayout;

namespace quorlai {

// One entry of a cloud run's timeline. A tool row expands to its output; the row keeps that state while
// its item changes (a tool call gaining its result).
class CloudTimelineRow : public QWidget {
    Q_OBJECT

public:
    explicit CloudTimelineRow(const TimelineItem& item, QWidget* parent = nullptr);

    const TimelineItem& item() const { return m_item; }
    void setItem(const TimelineItem& item);
    bool isExpanded() const { return m_isExpanded; }
    void setExpanded(bool expanded);

    // The approval line's text and symbol for a decision.
    static std::pair<QString, QString> approvalText(const TimelineItem::ApprovalItem& approval);
    // The tool header's accessibility label.
    static QString toolAccessibleName(const TimelineItem::ToolItem& tool);
    // The text of a tool's output panel.
    static QString toolOutput(const TimelineItem::ToolItem& tool);

private:
    void rebuild();
    QWidget* buildTool(const TimelineItem::ToolItem& tool);

    TimelineItem m_item;
    bool m_isExpanded = false;
    QVBoxLayout* m_layout;
};

} // namespace quorlai
