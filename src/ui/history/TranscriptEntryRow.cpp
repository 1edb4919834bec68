/*
 * Builds the widgets for one transcript entry in the constructor, choosing the layout by the
 * entry's kind; the entry has no setter, so changed content needs a new row. Replies and
 * standalone results both hand their calls to TranscriptToolRow, which creates its text blocks at
 * once but hides them. A header click goes through setExpanded, which keeps the flag, the body and
 * the chevron in step. Colours are read from the current palette during construction and are not
 * read again here.
 */
#include "ui/history/TranscriptEntryRow.h"

#include "base/Text.h"
#include "render/MarkdownParser.h"
#include "ui/kit/HistoryStyle.h"
#include "ui/kit/MarkdownView.h"
#include "ui/kit/SymbolView.h"
#include "ui/kit/ShellStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quorlai {

namespace {

// Wrapping lets a long text grow downwards instead of forcing the row wider. The I-beam cursor
// shows that the text can be selected.
QLabel* selectableText(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = plainTextLabel(text, font, parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setCursor(Qt::IBeamCursor);
    return label;
}

// A text on a rounded fill with even padding.
QWidget* filledBlock(QLabel* label, const QColor& fill, qreal radius, int padding, QWidget* parent) {
    auto* box = new RoundedBox(radius, parent);
    box->setFill(fill);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(padding, padding, padding, padding);
    // The label was made under another parent; from here on the box owns it and deletes it.
    label->setParent(box);
    layout->addWidget(label);
    return box;
}

} // namespace

// The call is moved into m_call before the body runs, so everything below must read m_call and not
// the parameter, which has been moved from.
TranscriptToolRow::TranscriptToolRow(TranscriptToolCall call, QWidget* parent)
    : QWidget(parent), m_call(std::move(call)) {
    setObjectName(QStringLiteral("transcriptToolRow"));
    const ThemePalette& palette = ThemeManager::currentPalette();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    m_header = new RowButton(this);
    m_header->setObjectName(QStringLiteral("toolRowHeader"));
    m_header->setCornerRadius(4);
    m_header->setHoverColor(palette.messageHover);
    m_header->row()->setContentsMargins(4, 2, 4, 2);
    m_header->row()->setSpacing(6);
    const QString icon = m_call.isError ? QStringLiteral("exclamationmark.triangle")
                                        : availableSymbol(QStringLiteral("wrench.and.screwdriver"),
                                                          QStringLiteral("terminal"));
    m_header->add(new SymbolView(icon, 12, m_call.isError ? palette.error : palette.textSecondary, m_header));
    auto* name = plainTextLabel(m_call.name, monospacedFont(12, QFont::DemiBold), m_header);
    setTextColor(name, palette.textPrimary);
    m_header->add(name);
    // The stretch takes the spare width, keeping the name at the leading side and the chevron at
    // the trailing edge.
    m_header->row()->addStretch(1);
    m_chevron = new SymbolView(QStringLiteral("chevron.right"), 10, palette.textTertiary, m_header);
    m_header->add(m_chevron);
    // The failure is otherwise shown only by the icon and its colour, so the accessible name has
    // to say it in words.
    m_header->setAccessibleName(m_call.isError ? tr("Tool %1, failed").arg(m_call.name)
                                               : tr("Tool %1").arg(m_call.name));
    connect(m_header, &RowButton::clicked, this, [this] { setExpanded(!m_isExpanded); });
    column->addWidget(m_header);

    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("toolRowBody"));
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(4);
    // Both values are optional, and a missing or empty one gets no block. Arguments come before
    // the result, the order in which blockTexts later finds them. A call with neither still has a
    // header that toggles, over an empty body.
    for (const auto& value : {m_call.arguments, m_call.result}) {
        if (!value || value->isEmpty())
            continue;
        auto* text = selectableText(blockText(*value), monospacedFont(11), m_body);
        // blockTexts finds the labels by this name, so the two strings must stay the same.
        text->setObjectName(QStringLiteral("toolBlockText"));
        setTextColor(text, palette.textPrimary);
        body->addWidget(filledBlock(text, palette.backgroundSecondary, 4, 8, m_body));
    }
    // Matches the initial false of m_isExpanded; the two must start out in agreement.
    m_body->setVisible(false);
    column->addWidget(m_body);
}

// The limit counts user-perceived characters while size() counts UTF-16 units, so the length is
// not compared with the limit. A prefix as long as the value is the whole value, which means
// nothing was cut. 4001 letters "a" give a prefix of 4000 and a result of 4002 units: the prefix,
// the line break and the ellipsis.
QString TranscriptToolRow::blockText(const QString& value) {
    const QString prefix = text::graphemePrefix(value, maxBlockCharacters);
    return prefix.size() == value.size() ? value : prefix + QStringLiteral("\n…");
}

// Sets the state outright, so it works from code as well as from the header's click. A hidden body
// takes no room in the column, so the collapsed row shrinks to its header.
void TranscriptToolRow::setExpanded(bool expanded) {
    m_isExpanded = expanded;
    m_body->setVisible(expanded);
    // The member is declared as a plain QWidget; this cast holds only as long as the constructor
    // stores a SymbolView in it.
    static_cast<SymbolView*>(m_chevron)->setSymbol(expanded ? QStringLiteral("chevron.down")
                                                            : QStringLiteral("chevron.right"));
}

// Reads the labels, so a long value comes back shortened as displayed; the full one is in call().
// The search must be recursive because each label sits inside its filled box, not directly in the
// body.
QStringList TranscriptToolRow::blockTexts() const {
    QStringList texts;
    for (const QLabel* label : m_body->findChildren<QLabel*>(QStringLiteral("toolBlockText")))
        texts.append(label->text());
    return texts;
}

// Keeps its own copy of the entry, so the caller's may go away afterwards. Each case installs the
// one layout this widget can have.
TranscriptEntryRow::TranscriptEntryRow(const TranscriptEntry& entry, QWidget* parent)
    : QWidget(parent), m_entry(entry) {
    setObjectName(QStringLiteral("transcriptEntryRow"));
    const ThemePalette& palette = ThemeManager::currentPalette();
    switch (entry.kind) {
    case TranscriptEntry::Kind::user: {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        // The bubble sits at the trailing edge and never comes closer than 80 to the leading one.
        row->addSpacing(80);
        row->addStretch(1);
        auto* text = selectableText(entry.text, interFont(AppFonts::Weight::regular, 17), this);
        text->setObjectName(QStringLiteral("userBubbleText"));
        setTextColor(text, palette.textPrimary);
        auto* bubble = filledBlock(text, palette.userMessageBackground, 12, 12, this);
        bubble->setObjectName(QStringLiteral("userBubble"));
        bubble->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // The alignment keeps the bubble at its preferred width instead of letting it fill its
        // cell.
        row->addWidget(bubble, 0, Qt::AlignRight | Qt::AlignVCenter);
        break;
    }
    case TranscriptEntry::Kind::assistant: {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        // A reply may consist of tool calls alone; an empty view would still add the column's
        // spacing of 8 above the first of them.
        if (!entry.text.isEmpty()) {
            auto* markdown = new MarkdownView(MarkdownParser::parse(entry.text), 16, this);
            markdown->setObjectName(QStringLiteral("assistantMarkdown"));
            markdown->setTextColor(palette.textPrimary);
            column->addWidget(markdown);
        }
        for (const TranscriptToolCall& call : entry.toolCalls)
            column->addWidget(new TranscriptToolRow(call, this));
        break;
    }
    case TranscriptEntry::Kind::tool: {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        // Shows the first call only, so an entry of this kind must hold at least one.
        column->addWidget(new TranscriptToolRow(entry.toolCalls.front(), this));
        break;
    }
    }
}

} // namespace quorlai
