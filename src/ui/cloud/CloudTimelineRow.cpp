/*
 * Turns one timeline entry into widgets. The entry holds a variant, and rebuild() empties the
 * row's layout and visits that variant, with one branch for each kind of entry. setItem() and
 * setExpanded() store the new value and call rebuild() when it differs from the old one, so the
 * widgets inside a row are made anew at every change. What has to outlast a rebuild, the item and
 * the expanded flag, is kept in the row itself. Texts for approvals and tools come from static
 * functions that need no widget.
 */
#include "ui/cloud/CloudTimelineRow.h"

#include "agent/tools/AgentTool.h"
#include "render/MarkdownParser.h"
#include "ui/cloud/CloudStyle.h"
#include "ui/kit/Alert.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/LoadingView.h"
#include "ui/kit/MarkdownView.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace quorlai {
namespace {

// Joins several lambdas into one object whose call operator is overloaded by argument type, so
// std::visit() picks the lambda for the kind held. A kind that no lambda accepts fails to compile,
// which points to rebuild() when a new one is added.
template <class... Ts> struct Overloaded : Ts... {
    using Ts::operator()...;
};

// The tool row's header: the whole rectangle toggles the output.
class ToolHeader : public QAbstractButton {
public:
    explicit ToolHeader(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        // Strong focus lets the header be reached with the Tab key, and the space bar then presses
        // it like any button.
        setFocusPolicy(Qt::StrongFocus);
    }
    // The size is that of the layout put into the header. Before there is one the result is an
    // invalid size, which tells a parent layout that there is no preference.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }

protected:
    // QAbstractButton leaves this pure virtual, so it must exist; everything visible is drawn by
    // the child widgets.
    void paintEvent(QPaintEvent*) override {}
};

// A user's message as a rounded bubble.
class Bubble : public QWidget {
public:
    explicit Bubble(const QString& text, QWidget* parent) : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 12, 12, 12);
        // A CloudLabel shows the message as typed, with Markdown or HTML marks left as they are,
        // unlike the assistant's text.
        auto* label = new CloudLabel(text, cloudFont(QFont::Normal, 15), &ThemePalette::textPrimary, this);
        label->setObjectName("userMessageText");
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(label);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(roundedPath(QRectF(rect()), 12), ThemePalette::current().userMessageBackground);
    }
};

} // namespace

CloudTimelineRow::CloudTimelineRow(const TimelineItem& item, QWidget* parent) : QWidget(parent), m_item(item) {
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(4);
    // The name comes from the first item's id and setItem() does not renew it, so later items for
    // this row should carry the same id.
    setObjectName(QStringLiteral("timelineRow-") + item.id());
    rebuild();
}

void CloudTimelineRow::setItem(const TimelineItem& item) {
    // A rebuild would throw away a text selection and restart the spinner, so an equal item
    // changes nothing.
    if (item == m_item)
        return;
    m_item = item;
    rebuild();
}

// Only buildTool() reads the flag. A row of another kind stores it and is rebuilt with the same
// look.
void CloudTimelineRow::setExpanded(bool expanded) {
    if (expanded == m_isExpanded)
        return;
    m_isExpanded = expanded;
    rebuild();
}

std::pair<QString, QString> CloudTimelineRow::approvalText(const TimelineItem::ApprovalItem& approval) {
    // The two words are compared exactly, and any other decision reads as a request. With the
    // title "Run tests", "allow" gives "Allowed: Run tests" and a value such as "pending" gives
    // "Approval requested: Run tests".
    if (approval.decision == u"allow")
        return {QStringLiteral("Allowed: ") + escapedForApproval(approval.title),
                QStringLiteral("hand.raised")};
    if (approval.decision == u"deny")
        return {QStringLiteral("Denied: ") + escapedForApproval(approval.title),
                QStringLiteral("hand.raised.slash")};
    return {QStringLiteral("Approval requested: ") + escapedForApproval(approval.title),
            QStringLiteral("hand.raised")};
}

QString CloudTimelineRow::toolAccessibleName(const TimelineItem::ToolItem& tool) {
    // A missing result means that the call is still going on. A tool "grep" with the summary "find
    // uses" and a result without error reads "Tool grep, done, find uses".
    const QString state = !tool.result ? QStringLiteral("running")
                          : tool.result->isError ? QStringLiteral("failed")
                                                 : QStringLiteral("done");
    QString name = QStringLiteral("Tool ") + tool.name + QStringLiteral(", ") + state;
    if (tool.summary)
        name += QStringLiteral(", ") + *tool.summary;
    return name;
}

QString CloudTimelineRow::toolOutput(const TimelineItem::ToolItem& tool) {
    // The result's content comes first, even when it is an empty text; until there is one, the
    // summary of the call stands in.
    if (tool.result && tool.result->content)
        return *tool.result->content;
    if (tool.summary)
        return *tool.summary;
    return QStringLiteral("Running…");
}

// Builds the clickable header and, if expanded, the output below it. The box is a child of the
// row, but the caller puts it into the layout.
QWidget* CloudTimelineRow::buildTool(const TimelineItem::ToolItem& tool) {
    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    auto* header = new ToolHeader(box);
    header->setObjectName("toolHeader");
    header->setAccessibleName(toolAccessibleName(tool));
    header->setAccessibleDescription(m_isExpanded ? QStringLiteral("Collapses the tool output")
                                                  : QStringLiteral("Shows the tool output"));
    header->setToolTip(header->accessibleDescription());
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    QWidget* icon = nullptr;
    if (!tool.result) {
        auto* spinner = new Spinner(10, header);
        spinner->setObjectName("toolRunning");
        icon = spinner;
    } else if (tool.result->isError) {
        icon = new CloudSymbol(QStringLiteral("exclamationmark.triangle"), 12, &ThemePalette::error, header);
    } else {
        icon = new CloudSymbol(QStringLiteral("wrench.and.screwdriver"), 12, &ThemePalette::textSecondary, header);
    }
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto* name = new CloudLabel(tool.name, cloudMonoFont(12, true), &ThemePalette::textPrimary, header);
    name->setObjectName("toolName");
    row->addWidget(name);
    // The summary that came with the result replaces the one the call started with.
    const std::optional<QString> summary =
        tool.result && tool.result->summary ? tool.result->summary : tool.summary;
    if (summary) {
        // The header is a single line: of "3 files\nmore" only "3 files" is shown.
        auto* text = new CloudLabel(summary->section(u'\n', 0, 0), cloudFont(QFont::Normal, 12),
                                    &ThemePalette::textSecondary, header);
        text->setObjectName("toolSummary");
        // Ignoring the label's own width lets a long summary make do with the space left over
        // instead of widening the row.
        text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(text, 1);
    } else {
        // Takes the place of the summary, so the chevron stays at the right edge.
        row->addStretch(1);
    }
    // CloudSymbol draws "chevron.up" with the glyph "chevron.down", so the arrow points right when
    // collapsed and down when expanded.
    auto* chevron = new CloudSymbol(m_isExpanded ? QStringLiteral("chevron.up") : QStringLiteral("chevron.right"), 11,
                                    &ThemePalette::textTertiary, header);
    chevron->setObjectName("toolChevron");
    row->addWidget(chevron, 0, Qt::AlignVCenter);
    // Without this the labels and icons would receive the clicks instead of the button. It has to
    // run after the last child has been added, since it covers only those present.
    for (QWidget* child : header->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The click rebuilds the row and so replaces the very header that sent the signal; the old
    // header has to live until its handler has returned.
    connect(header, &QAbstractButton::clicked, this, [this] { setExpanded(!m_isExpanded); });
    column->addWidget(header);

    if (m_isExpanded) {
        // Made only when expanded, so a long output costs no layout work while it is hidden.
        auto* panel = new CloudTextPanel(toolOutput(tool), cloudMonoFont(11), QStringLiteral("toolOutput"), box);
        panel->setObjectName("toolOutputPanel");
        column->addWidget(panel);
    }
    return box;
}

void CloudTimelineRow::rebuild() {
    // Emptied first, so that afterwards the row holds one widget for the current item, or none for
    // a pull request whose address is not usable.
    clearLayout(m_layout);
    std::visit(
        Overloaded{
            [this](const TimelineItem::Assistant& a) {
                auto* view = new MarkdownView(MarkdownParser::parse(a.text), 15, this);
                view->setObjectName("assistantText");
                m_layout->addWidget(view);
            },
            [this](const TimelineItem::UserMessage& m) {
                auto* row = new QWidget(this);
                auto* h = new QHBoxLayout(row);
                h->setContentsMargins(0, 0, 0, 0);
                // The spacing keeps at least 24 pixels free on the left even for a long message,
                // and the stretch pushes a short one to the right.
                h->addSpacing(24);
                h->addStretch(1);
                h->addWidget(new Bubble(m.content, row));
                row->setAccessibleName(QStringLiteral("You: ") + m.content);
                m_layout->addWidget(row);
            },
            [this](const TimelineItem::ToolItem& t) { m_layout->addWidget(buildTool(t)); },
            [this](const TimelineItem::Status& s) {
                // Only the words and the symbol are taken from the look; the line itself stays in
                // the secondary colour.
                const CloudStatusLook look = cloudStatusLook(s.status);
                m_layout->addWidget(cloudSymbolLabel(look.symbol, QStringLiteral("Status: ") + look.label,
                                                     cloudFont(QFont::Normal, 12), &ThemePalette::textSecondary,
                                                     this));
            },
            [this](const TimelineItem::ApprovalItem& a) {
                const auto [text, symbol] = approvalText(a);
                m_layout->addWidget(
                    cloudSymbolLabel(symbol, text, cloudFont(QFont::Normal, 12), &ThemePalette::warning, this));
            },
            [this](const TimelineItem::PullRequest& pr) {
                // Strict mode rejects a malformed address instead of repairing it. Without a
                // scheme the address is only relative, and nothing is drawn.
                const QUrl url(pr.url, QUrl::StrictMode);
                if (!url.isValid() || url.scheme().isEmpty())
                    return;
                const QString text = pr.number ? QStringLiteral("Pull request #%1 opened").arg(*pr.number)
                                               : QStringLiteral("Pull request opened");
                // Only a secure address is a link, opened on a click; any other stays plain text.
                const bool secure = isSecureWebAddress(url);
                QWidget* line = cloudSymbolLabel(QStringLiteral("arrow.triangle.pull"), text,
                                                 cloudFont(QFont::DemiBold, 12),
                                                 secure ? &ThemePalette::accent : &ThemePalette::textSecondary, this);
                if (secure) {
                    auto* link = new ToolHeader(this);
                    auto* h = new QHBoxLayout(link);
                    h->setContentsMargins(0, 0, 0, 0);
                    line->setParent(link);
                    // Set on the box, this covers its symbol and label as well, so a click
                    // anywhere on the line reaches the link.
                    line->setAttribute(Qt::WA_TransparentForMouseEvents);
                    h->addWidget(line);
                    h->addStretch(1);
                    link->setToolTip(plainToolTip(url.toDisplayString()));
                    link->setAccessibleName(text);
                    // The address is captured by value because the local variable is gone by the
                    // time of the click.
                    connect(link, &QAbstractButton::clicked, this, [url] { openSecureWebAddress(url); });
                    line = link;
                }
                line->setObjectName("pullRequestLink");
                m_layout->addWidget(line);
            },
            [this](const TimelineItem::Error& e) {
                // The code follows in brackets if there is one: "Timed out" with the code "E1"
                // becomes "Timed out (E1)".
                m_layout->addWidget(new CloudBanner(e.code ? e.message + QStringLiteral(" (") + *e.code + u')'
                                                           : e.message,
                                                    this));
            },
            [this](const TimelineItem::Done& d) {
                const CloudStatusLook look = cloudStatusLook(d.status);
                m_layout->addWidget(cloudSymbolLabel(look.symbol, QStringLiteral("Finished: ") + look.label,
                                                     cloudFont(QFont::DemiBold, 12), &ThemePalette::textSecondary,
                                                     this));
            },
        },
        m_item.value);
}

} // namespace quorlai
