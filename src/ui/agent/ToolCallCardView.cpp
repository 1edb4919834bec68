/*
 * Draws the transcript's cards for tool calls, hook runs and subagent runs. Each card holds its
 * own copy of the record it shows and an expanded flag; its setters store a new value and call
 * refresh, which sets texts, colours and visibility again from that state. A palette change goes
 * through the same refresh, so a theme switch needs no other path. Construction must finish before
 * refresh may run, which m_built guards. An open subagent card hosts tool cards, hook rows and
 * Markdown views of its own, matched to the run's entries by id so that they survive updates.
 */
#include "ui/agent/ToolCallCardView.h"

#include "agent/tools/AgentTool.h"
#include "render/MarkdownParser.h"
#include "ui/agent/PaneWidgets.h"
#include "ui/kit/Alert.h"
#include "ui/kit/FocusChain.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/LoadingView.h"
#include "ui/kit/MarkdownView.h"
#include "ui/kit/ShellStyle.h"
#include "ui/kit/SymbolView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmapCache>
#include <QStackedLayout>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace quorlai {
namespace {

// Whole numbers lose their fraction and exponent, so 3.0 gives "3" and 1e20 gives
// "100000000000000000000"; others keep the shortest digits that read back to the same double, so
// 0.1 gives "0.1". Infinity and NaN fail the first test and go to to_chars as well.
QString numberText(double value) {
    if (std::isfinite(value) && value == std::floor(value)) {
        // A qint64 ends near 9.223e18 and casting a double beyond that is undefined, so the bound
        // stays a little inside the limit.
        if (value >= -9.2e18 && value <= 9.2e18)
            return QString::number(qint64(value));
        return QString::asprintf("%.0f", value); // beyond 64 bits: the whole number's digits
    }
    char buffer[64];
    // to_chars writes no terminating zero; the length has to come from result.ptr. The shortest
    // form of a double fits well within 64 characters.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

SymbolView* chevron(QWidget* parent) {
    return new SymbolView(QStringLiteral("chevron.down"), 12, agentColors().textTertiary, parent);
}

void setChevron(SymbolView* view, bool expanded) {
    view->setSymbol(expanded ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"));
}

void paintCard(QWidget* widget, const QColor& border) {
    // Stroking the antialiased outline costs more than all else a card draws, and a long transcript
    // repaints many cards of one size: each size and colouring is drawn once.
    const QColor fill = agentColors().backgroundSecondary;
    const qreal ratio = widget->devicePixelRatioF();
    // Whatever changes the picture must be part of the key: size, pixel ratio, fill and border. A
    // theme switch or a move to a screen of another ratio then finds no entry and draws anew,
    // where a missing part would bring back a stale card.
    const QString key = QStringLiteral("toolCard:%1x%2@%3:%4:%5")
                            .arg(widget->width())
                            .arg(widget->height())
                            .arg(ratio)
                            .arg(fill.rgba())
                            .arg(border.rgba());
    QPixmap card;
    if (!QPixmapCache::find(key, &card)) {
        // The pixmap is sized in device pixels, so a 400 by 36 card at ratio 1.5 takes 600 by 54.
        // Once the ratio is set on it, the painter below works in the widget's own coordinates.
        card = QPixmap(widget->size() * ratio);
        card.setDevicePixelRatio(ratio);
        card.fill(Qt::transparent);
        QPainter p(&card);
        p.setRenderHint(QPainter::Antialiasing);
        // The inset is half of the 0.5 wide pen: the stroke's outer edge then falls on the
        // widget's edge and is not cut off.
        const QPainterPath path = roundedPath(QRectF(widget->rect()).adjusted(0.25, 0.25, -0.25, -0.25), 8);
        p.fillPath(path, fill);
        p.setPen(QPen(border, 0.5));
        p.drawPath(path);
        // The painter has to let go of the pixmap before the cache takes a shared copy of it.
        p.end();
        QPixmapCache::insert(key, card);
    }
    QPainter(widget).drawPixmap(0, 0, card);
}

// The header shared by tool and subagent cards. Its corner radius matches the 8 that paintCard
// gives the card's outline.
RowButton* headerButton(QWidget* parent) {
    auto* header = new RowButton(parent);
    header->setCornerRadius(8);
    header->setHoverColor(std::nullopt);
    header->row()->setContentsMargins(12, 8, 12, 8);
    header->row()->setSpacing(8);
    return header;
}

// Eliding lays the text out once more than the label will; printable ASCII no wider than the font's
// widest glyph times its length is known to fit without it.
QString elidedMiddle(const QString& text, const QFont& font, int width) {
    const QFontMetrics metrics(font);
    // Only printable ASCII takes the shortcut, since other characters may come from a fallback
    // font with glyphs wider than this font's maxWidth.
    const bool plain =
        std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u' ' && c < u'\x7f'; });
    // With a widest glyph of 10 pixels and a width of 420, up to 42 characters return unmeasured.
    // The product is taken as qsizetype so that a very long argument can't overflow an int. Text
    // that fails this test may still fit; elidedText then returns it whole.
    if (plain && qsizetype(metrics.maxWidth()) * text.size() <= width)
        return text;
    return metrics.elidedText(text, Qt::ElideMiddle, width);
}

// Used for the subagent header's accessible description, as the status symbol itself carries no
// text.
QString statusWord(ToolInvocation::Status status) {
    switch (status) {
    case ToolInvocation::Status::running:
        return QStringLiteral("Running");
    case ToolInvocation::Status::succeeded:
        return QStringLiteral("Done");
    case ToolInvocation::Status::failed:
        return QStringLiteral("Failed");
    case ToolInvocation::Status::denied:
        return QStringLiteral("Declined");
    }
    return {};
}

} // namespace

// The table is asked first, then the "mcp__" prefix, and any other name is shown as it is: "grep"
// gives "Search", "mcp__a__b" gives "MCP", and "foo" stays "foo".
QString toolCallTitle(const QString& name) {
    static const std::map<QString, QString> titles = {
        {"read_file", "Read"},  {"list_directory", "List"}, {"glob", "Find files"}, {"grep", "Search"},
        {"write_file", "Write"}, {"edit_file", "Edit"},      {"run_command", "Run"},  {"use_skill", "Skill"},
        {"task", "Subagent"},
    };
    if (const auto it = titles.find(name); it != titles.end())
        return it->second;
    if (name.startsWith(QStringLiteral("mcp__")))
        return QStringLiteral("MCP");
    return name;
}

namespace {

// Picks the text in a fixed order: the summary if there is one, even an empty one, then the first
// usable argument. Blank arguments give an empty text, and arguments that don't parse to a JSON
// object are shown raw. The result is unescaped, so callers go through toolCallSubtitle.
QString subtitleText(const ToolInvocation& invocation) {
    if (invocation.summary)
        return *invocation.summary;
    const QString& arguments = invocation.arguments;
    if (arguments.trimmed().isEmpty())
        return {};
    // The last argument turns exceptions off: malformed text yields a discarded value, which the
    // next check catches.
    const nlohmann::json value = nlohmann::json::parse(arguments.toStdString(), nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return arguments;
    // The order of this list decides, not the order in the call: {"command":"ls","path":"src"}
    // gives "src". A key that holds null, an array or an object matches no branch below, and the
    // search goes on with the next key.
    for (const char* key : {"path", "pattern", "command", "working_directory", "name", "description"}) {
        const auto it = value.find(key);
        if (it == value.end())
            continue;
        if (it->is_boolean())
            return it->get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
        // is_number_integer holds for unsigned numbers too, so they must be tested first; read as
        // qint64, a value above 9223372036854775807 would turn negative. The parser stores 5 as
        // unsigned and -5 as signed.
        if (it->is_number_integer() && it->is_number_unsigned())
            return QString::number(it->get<quint64>());
        if (it->is_number_integer())
            return QString::number(it->get<qint64>());
        // Integers too large for 64 bits are parsed as floating point and also arrive here, which
        // is why numberText handles whole numbers of that size.
        if (it->is_number_float())
            return numberText(it->get<double>());
        if (it->is_string())
            return QString::fromStdString(it->get<std::string>());
    }
    return {};
}

} // namespace

// A command or path as the approval showed it: nothing hidden or reordered in the transcript either.
QString toolCallSubtitle(const ToolInvocation& invocation) {
    return escapedForApproval(subtitleText(invocation));
}

// Only exactly one step takes the singular: 1 and 0.5 give "1 step · 0.50 credits", while 0 steps
// keeps the plural.
QString subagentCounters(int steps, double cost) {
    return QString::number(steps) + QStringLiteral(" step") + (steps == 1 ? QString() : QStringLiteral("s")) +
           QStringLiteral(" · ") + QString::asprintf("%.2f", cost) + QStringLiteral(" credits");
}

RunStatusSymbol::RunStatusSymbol(QWidget* parent)
    : QWidget(parent), m_symbolView(new SymbolView(QString(), 14, agentColors().success, this)) {
    // The symbol and, once made, the spinner are pages of one stack, so switching between them
    // leaves the widget's size at 14 by 14 and the header's row doesn't shift.
    auto* layout = new QStackedLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_symbolView);
    setFixedSize(14, 14);
    // Lets mouse events pass through to the header button this sits in, so a click on the symbol
    // toggles the card too.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The tool's name matters only for a succeeded call. Callers that pass none, such as the subagent
// card, get the plain check mark.
void RunStatusSymbol::setStatus(ToolInvocation::Status status, const QString& toolName) {
    auto* layout = static_cast<QStackedLayout*>(this->layout());
    switch (status) {
    case ToolInvocation::Status::running:
        // While running, symbolName() is empty: the spinner stands in for a symbol. The early
        // return skips the code below, which would bring the symbol's page back to the front.
        m_symbol.clear();
        // Most calls have finished: the spinner is made only for one still running.
        if (!m_spinner) {
            m_spinner = new Spinner(12, this);
            layout->addWidget(m_spinner);
        }
        layout->setCurrentWidget(m_spinner);
        return;
    case ToolInvocation::Status::succeeded: {
        // Tools that can change something get a pencil instead of the check mark. These are the
        // tools' raw names, not the titles from toolCallTitle.
        const bool changes = toolName == QLatin1String("write_file") || toolName == QLatin1String("edit_file") ||
                             toolName == QLatin1String("run_command");
        m_symbol = changes ? QStringLiteral("pencil.circle.fill") : QStringLiteral("checkmark.circle.fill");
        m_symbolView->setColor(agentColors().success);
        break;
    }
    case ToolInvocation::Status::failed:
        m_symbol = QStringLiteral("exclamationmark.circle.fill");
        m_symbolView->setColor(agentColors().error);
        break;
    case ToolInvocation::Status::denied:
        m_symbol = QStringLiteral("hand.raised.circle.fill");
        m_symbolView->setColor(agentColors().warning);
        break;
    }
    m_symbolView->setSymbol(m_symbol);
    layout->setCurrentWidget(m_symbolView);
}

// Tool call card.

ToolCallCardView::ToolCallCardView(const ToolInvocation& invocation, bool isExpanded, QWidget* parent)
    : QWidget(parent), m_invocation(invocation), m_expanded(isExpanded) {
    setObjectName(QStringLiteral("toolCallCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_header = headerButton(this);
    m_header->setObjectName(QStringLiteral("toolCallHeader"));
    m_status = new RunStatusSymbol;
    m_title = paneLabel({}, interFont(AppFontWeights::medium, 13), agentColors().textPrimary);
    m_subtitle = paneLabel({}, monospaceFont(12), agentColors().textSecondary);
    m_subtitle->setObjectName(QStringLiteral("toolCallSubtitle"));
    // Ignoring the label's width hint keeps a long subtitle from widening the card; the label
    // takes what the row has left through its stretch of 1.
    m_subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_chevron = chevron(nullptr);
    m_header->add(m_status);
    m_header->add(m_title);
    m_header->add(m_subtitle, 1);
    m_header->row()->addSpacing(8);
    m_header->add(m_chevron);
    column->addWidget(m_header);

    connect(m_header, &QAbstractButton::clicked, this, [this] { setExpanded(!m_expanded); });
    // Set only now because changeEvent may arrive while the members are still being made, and
    // refresh uses all of the header's. From here on a palette change may call it.
    m_built = true;
    refresh();
}

// Runs once, from the first refresh that finds the card open. A non-null m_body is the sign that
// the divider, headings and text boxes exist too, so they must all be made here together.
void ToolCallCardView::buildBody() {
    // Most cards stay closed: what they hold is built the first time they open.
    auto* column = static_cast<QVBoxLayout*>(layout());
    m_divider = new Divider(this);
    column->addWidget(m_divider);
    m_body = new QWidget(this);
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(12, 12, 12, 12);
    body->setSpacing(8);
    m_argumentsHeading = sectionHeading(QStringLiteral("Arguments"));
    m_arguments = new TextBox({}, 140);
    m_arguments->setObjectName(QStringLiteral("toolCallArguments"));
    m_outputHeading = sectionHeading(QStringLiteral("Result"));
    m_output = new TextBox({}, 320);
    m_output->setObjectName(QStringLiteral("toolCallOutput"));
    // The casts give the list one element type; the pointers are of different classes and would
    // not deduce otherwise.
    for (QWidget* w : {static_cast<QWidget*>(m_argumentsHeading), static_cast<QWidget*>(m_arguments),
                       static_cast<QWidget*>(m_outputHeading), static_cast<QWidget*>(m_output)})
        body->addWidget(w);
    column->addWidget(m_body);
    // Widgets made late join the end of the window's focus chain. Without this, Tab would leave
    // the header for whatever follows the card and reach the body much later.
    chainTabOrder(m_header, m_body);
}

// An equal invocation is dropped here, so callers can pass every update without causing new layout
// or repainting. The expanded state is left as it is.
void ToolCallCardView::setInvocation(const ToolInvocation& invocation) {
    if (invocation == m_invocation)
        return;
    m_invocation = invocation;
    refresh();
}

void ToolCallCardView::setExpanded(bool expanded) {
    if (m_expanded == expanded)
        return;
    m_expanded = expanded;
    refresh();
}

void ToolCallCardView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The window's palette follows the theme: take the new colours.
    if (event->type() == QEvent::PaletteChange && m_built)
        refresh();
}

// Once made, the note is kept and merely hidden when a later invocation has none, so the member
// goes from null to set just once.
void ToolCallCardView::refreshNote() {
    // Few calls carry a note, and a style sheet is dear to polish: the note is made when one does.
    if (!m_note && !m_invocation.approvalNote)
        return;
    if (!m_note) {
        m_note = paneLabel({}, interFont(AppFontWeights::medium, 11), agentColors().textSecondary);
        m_note->setContentsMargins(8, 1, 8, 1);
        m_note->setAttribute(Qt::WA_TransparentForMouseEvents);
        // After the subtitle, before the spacing and the chevron.
        m_header->row()->insertWidget(m_header->row()->indexOf(m_subtitle) + 1, m_note);
    }
    const QString noteSheet =
        QStringLiteral("background: %1; border-radius: 8px;").arg(cssColor(agentColors().backgroundTertiary));
    // Setting a sheet polishes the label again even if the text is the same, so it is compared
    // first; it differs only after a theme change.
    if (m_note->styleSheet() != noteSheet)
        m_note->setStyleSheet(noteSheet);
    m_note->setVisible(m_invocation.approvalNote.has_value());
    m_note->setText(m_invocation.approvalNote.value_or(QString()));
}

// The single place where the invocation and the expanded flag become visible state. The header is
// always brought up to date; the body only matters once the card has been opened.
void ToolCallCardView::refresh() {
    refreshNote();
    m_chevron->setColor(agentColors().textTertiary);
    m_status->setStatus(m_invocation.status, m_invocation.name);
    m_title->setText(toolCallTitle(m_invocation.name));
    const QString subtitle = toolCallSubtitle(m_invocation);
    // The label gets a text cut in the middle to 420 pixels, which keeps both the start and the
    // end of a path. The tooltip and the accessible name carry the whole subtitle.
    m_subtitle->setText(elidedMiddle(subtitle, m_subtitle->font(), 420));
    m_subtitle->setToolTip(plainToolTip(subtitle));
    setChevron(m_chevron, m_expanded);
    m_header->setAccessibleName(toolCallTitle(m_invocation.name) + QStringLiteral(" ") + subtitle);

    // A card that was never opened stops here without building a body. One that was opened and
    // closed again goes on, because its divider and body still have to be hidden.
    if (!m_expanded && !m_body) {
        update();
        return;
    }
    if (!m_body)
        buildBody();
    // A call without parameters may arrive as "{}", which counts as no arguments. The comparison
    // is exact, so "{ }" would be shown.
    const bool showArguments =
        !m_invocation.arguments.isEmpty() && m_invocation.arguments != QLatin1String("{}");
    const bool showOutput = m_invocation.output && !m_invocation.output->isEmpty();
    m_divider->setVisible(m_expanded);
    // An open card with neither arguments nor output shows just its divider, not an empty padded
    // box.
    m_body->setVisible(m_expanded && (showArguments || showOutput));
    m_argumentsHeading->setVisible(showArguments);
    m_arguments->setVisible(showArguments);
    m_outputHeading->setVisible(showOutput);
    m_output->setVisible(showOutput);
    // Large outputs are laid out only while they can be seen. A closed card's boxes may hold old
    // text; opening it calls refresh, which fills them before they show.
    if (m_expanded) {
        m_arguments->setText(m_invocation.arguments);
        m_outputHeading->setText(m_invocation.status == ToolInvocation::Status::succeeded ? QStringLiteral("RESULT")
                                                                                           : QStringLiteral("ERROR"));
        m_output->setText(m_invocation.output.value_or(QString()));
    }
    // The border's colour is chosen in paintEvent from the status, so the card itself must be
    // repainted, not just the labels that changed.
    update();
}

void ToolCallCardView::paintEvent(QPaintEvent*) {
    QColor border;
    switch (m_invocation.status) {
    case ToolInvocation::Status::running:
        border = agentColors().borderPrimary;
        break;
    case ToolInvocation::Status::succeeded:
        border = agentColors().borderSecondary;
        break;
    case ToolInvocation::Status::failed:
        border = withOpacity(agentColors().error, 0.4);
        break;
    case ToolInvocation::Status::denied:
        border = withOpacity(agentColors().warning, 0.4);
        break;
    }
    paintCard(this, border);
}

// Hook run row.

HookRunRowView::HookRunRowView(const HookRunRecord& record, bool isExpanded, QWidget* parent)
    : QWidget(parent), m_record(record), m_expanded(isExpanded) {
    setObjectName(QStringLiteral("hookRunRow"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(4);
    m_header = new RowButton(this);
    m_header->setObjectName(QStringLiteral("hookRunHeader"));
    m_header->setHoverColor(std::nullopt);
    m_header->row()->setContentsMargins(0, 0, 0, 0);
    m_header->row()->setSpacing(4);
    m_symbol = new SymbolView(QString(), 12, agentColors().info);
    m_name = paneLabel({}, interFont(AppFontWeights::medium, 12), agentColors().textPrimary);
    m_line = paneLabel({}, interFont(AppFontWeights::regular, 12), agentColors().textSecondary);
    m_chevron = chevron(nullptr);
    m_header->add(m_symbol);
    m_header->add(m_name);
    m_header->add(m_line);
    m_header->row()->addStretch(1);
    m_header->add(m_chevron);
    column->addWidget(m_header);
    m_output = paneLabel({}, monospaceFont(12), agentColors().textPrimary, this);
    m_output->setObjectName(QStringLiteral("hookRunOutput"));
    m_output->setWordWrap(true);
    m_output->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_output->setContentsMargins(8, 8, 8, 8);
    column->addWidget(m_output);
    // Without output there is nothing to open, so the click is ignored; refresh hides the chevron
    // on the same condition.
    connect(m_header, &QAbstractButton::clicked, this, [this] {
        if (!m_record.output.isEmpty())
            setExpanded(!m_expanded);
    });
    m_built = true;
    refresh();
}

void HookRunRowView::setRecord(const HookRunRecord& record) {
    if (record == m_record)
        return;
    m_record = record;
    refresh();
}

// The request is granted only if the hook printed something, so isExpanded() can be false right
// after setExpanded(true). There is no early return: refresh runs even if the flag stays the same.
void HookRunRowView::setExpanded(bool expanded) {
    m_expanded = expanded && !m_record.output.isEmpty();
    refresh();
}

void HookRunRowView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_built)
        refresh();
}

// Symbol and colour go by the outcome's kind. paintEvent maps the same kinds to its tint, so a new
// kind has to be added in both places.
void HookRunRowView::refresh() {
    const QString outputSheet =
        QStringLiteral("background: %1; border-radius: 4px;").arg(cssColor(agentColors().backgroundTertiary));
    if (m_output->styleSheet() != outputSheet)
        m_output->setStyleSheet(outputSheet);
    m_chevron->setColor(agentColors().textTertiary);
    switch (m_record.kind) {
    case HookOutcome::Kind::success:
        m_symbol->setSymbol(QStringLiteral("bolt.circle"));
        m_symbol->setColor(agentColors().info);
        break;
    case HookOutcome::Kind::block:
        m_symbol->setSymbol(QStringLiteral("hand.raised.fill"));
        m_symbol->setColor(agentColors().error);
        break;
    case HookOutcome::Kind::warning:
        m_symbol->setSymbol(QStringLiteral("exclamationmark.triangle.fill"));
        m_symbol->setColor(agentColors().warning);
        break;
    }
    m_name->setText(QStringLiteral("Hook ") + m_record.name);
    m_line->setText(m_record.event + QStringLiteral(" · ") + m_record.summary);
    m_header->setAccessibleName(QStringLiteral("Hook ") + m_record.name + QStringLiteral(", ") + m_record.event);
    m_header->setAccessibleDescription(m_record.summary);
    m_chevron->setVisible(!m_record.output.isEmpty());
    setChevron(m_chevron, m_expanded);
    m_output->setText(m_record.output);
    m_output->setVisible(m_expanded);
    update();
}

// The background is the kind's colour at 6 percent opacity; success keeps the initial info colour.
// It is read at paint time, so update() in refresh is enough to show a new record or theme.
void HookRunRowView::paintEvent(QPaintEvent*) {
    QColor tint = agentColors().info;
    if (m_record.kind == HookOutcome::Kind::block)
        tint = agentColors().error;
    else if (m_record.kind == HookOutcome::Kind::warning)
        tint = agentColors().warning;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(roundedPath(QRectF(rect()), 4), withOpacity(tint, 0.06));
}

// Subagent card.

SubagentCardView::SubagentCardView(const SubagentRun& run, bool isExpanded, QWidget* parent)
    : QWidget(parent), m_run(run), m_expanded(isExpanded) {
    // Unlike a tool card, this one makes its divider and body at once; the costly part, the views
    // of the entries, waits for refreshEntries.
    setObjectName(QStringLiteral("subagentCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = headerButton(this);
    m_header->setObjectName(QStringLiteral("subagentHeader"));
    m_status = new RunStatusSymbol;
    m_people = new SymbolView(QStringLiteral("person.2.circle"), 14, agentColors().textSecondary);
    m_label = paneLabel({}, interFont(AppFontWeights::medium, 13), agentColors().textPrimary);
    m_agent = paneLabel({}, interFont(AppFontWeights::regular, 11), agentColors().textSecondary);
    m_counters = paneLabel({}, monospaceFont(12), agentColors().textSecondary);
    m_counters->setObjectName(QStringLiteral("subagentCounters"));
    m_chevron = chevron(nullptr);
    m_header->add(m_status);
    m_header->add(m_people);
    m_header->add(m_label);
    m_header->add(m_agent);
    m_header->row()->addStretch(1);
    m_header->row()->addSpacing(8);
    m_header->add(m_counters);
    m_header->add(m_chevron);
    column->addWidget(m_header);
    m_divider = new Divider(this);
    column->addWidget(m_divider);
    m_body = new QWidget(this);
    m_entriesLayout = new QVBoxLayout(m_body);
    m_entriesLayout->setContentsMargins(12, 12, 12, 12);
    m_entriesLayout->setSpacing(8);
    m_empty = paneLabel({}, interFont(AppFontWeights::regular, 12), agentColors().textTertiary);
    m_failure = paneLabel({}, interFont(AppFontWeights::regular, 12), agentColors().error);
    m_failure->setWordWrap(true);
    m_failure->setObjectName(QStringLiteral("subagentFailure"));
    // These two labels stay at the end of the layout: refreshEntries inserts from index 0 and so
    // pushes them down.
    m_entriesLayout->addWidget(m_empty);
    m_entriesLayout->addWidget(m_failure);
    column->addWidget(m_body);
    connect(m_header, &QAbstractButton::clicked, this, [this] { setExpanded(!m_expanded); });
    m_built = true;
    refresh();
}

void SubagentCardView::setRun(const SubagentRun& run) {
    if (run == m_run)
        return;
    m_run = run;
    refresh();
}

void SubagentCardView::setExpanded(bool expanded) {
    if (m_expanded == expanded)
        return;
    m_expanded = expanded;
    refresh();
}

void SubagentCardView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_built)
        refresh();
}

void SubagentCardView::refresh() {
    m_chevron->setColor(agentColors().textTertiary);
    m_people->setColor(agentColors().textSecondary);
    m_status->setStatus(m_run.status);
    m_label->setText(m_run.label);
    m_agent->setVisible(m_run.agentName.has_value());
    m_agent->setText(m_run.agentName.value_or(QString()));
    m_counters->setText(subagentCounters(m_run.steps, m_run.cost));
    m_header->setAccessibleName(QStringLiteral("Subagent ") + m_run.label);
    m_header->setAccessibleDescription(statusWord(m_run.status) + QStringLiteral(", ") +
                                       QString::number(m_run.steps) + QStringLiteral(" steps"));
    setChevron(m_chevron, m_expanded);
    m_divider->setVisible(m_expanded);
    m_body->setVisible(m_expanded);
    // A closed card skips its entries, however many updates arrive. Opening it calls refresh
    // again, which brings the views up to date in one pass.
    if (m_expanded)
        refreshEntries();
    update();
}

// Matches the entries to the existing views by id and moves each view still in use into a new map.
// With views for a and b and entries b and c, b is kept, c is made, and a remains in the old map
// to be deleted. Reuse is what keeps a nested card open while the run goes on.
void SubagentCardView::refreshEntries() {
    std::map<QString, QWidget*> kept;
    int index = 0;
    for (const SubagentRun::Entry& entry : m_run.entries) {
        const QString id = entryId(entry);
        QWidget* view = nullptr;
        if (auto it = m_entryViews.find(id); it != m_entryViews.end()) {
            view = it->second;
            // Taking the view out of the old map marks it as in use: whatever is left there after
            // the loop gets deleted.
            m_entryViews.erase(it);
        }
        if (const auto* text = std::get_if<SubagentRun::TextEntry>(&entry)) {
            // The cast gives null both when there is no view and when the id now belongs to
            // another kind of entry. Deleting the old view covers both, as deleting null does
            // nothing. The tool and hook branches work the same way.
            auto* markdown = qobject_cast<MarkdownView*>(view);
            if (!markdown) {
                delete view;
                markdown = new MarkdownView(12, m_body);
            }
            markdown->setNodes(MarkdownParser::parse(text->text));
            view = markdown;
        } else if (const auto* tool = std::get_if<ToolInvocation>(&entry)) {
            auto* card = qobject_cast<ToolCallCardView*>(view);
            if (!card) {
                delete view;
                // Nested cards start closed; a card the reader opened keeps its state through the
                // reuse above. For a new card the setInvocation below finds an equal value and
                // returns at once.
                card = new ToolCallCardView(*tool, false, m_body);
            }
            card->setInvocation(*tool);
            view = card;
        } else if (const auto* hook = std::get_if<HookRunRecord>(&entry)) {
            auto* row = qobject_cast<HookRunRowView*>(view);
            if (!row) {
                delete view;
                row = new HookRunRowView(*hook, false, m_body);
            }
            row->setRecord(*hook);
            view = row;
        }
        // Inserting a widget that is already in the layout first takes it out of its old place, so
        // this both adds new views and puts kept ones in the entries' order. Views about to be
        // deleted slide behind index and don't disturb it.
        m_entriesLayout->insertWidget(index++, view);
        kept[id] = view;
    }
    // Deleting a widget also removes it from its layout. The map's pointers dangle from here until
    // the next line replaces them.
    for (auto& [id, view] : m_entryViews)
        delete view;
    m_entryViews = std::move(kept);
    m_empty->setVisible(m_run.entries.empty());
    // An empty list means two things: a run that has not got to its first step yet, or one that
    // ended without any.
    m_empty->setText(m_run.status == ToolInvocation::Status::running ? QStringLiteral("Starting…")
                                                                      : QStringLiteral("No steps."));
    // The result is shown only as the reason of a failure; for other statuses the label stays
    // hidden even though its text is set.
    const bool showFailure = m_run.status == ToolInvocation::Status::failed && m_run.result.has_value();
    m_failure->setVisible(showFailure);
    m_failure->setText(m_run.result.value_or(QString()));
}

// The border is the same for each status, unlike a tool card's; here only the symbol in the header
// tells how the run stands.
void SubagentCardView::paintEvent(QPaintEvent*) { paintCard(this, agentColors().borderSecondary); }

} // namespace quorlai
