/*
 * Draws the memory tab as a view over MemorySettings, which holds the state. User actions go to
 * its methods, and its changed signal leads to refresh(), which redraws from the state. The fixed
 * controls are updated on each pass, while the list and the messages are rebuilt when they differ
 * from the copies the tab keeps of what it last drew. The tab holds a plain reference, so the
 * MemorySettings object must outlive it.
 */
#include "base/Text.h"
#include "start/ThemeManager.h"
#include "ui/kit/FormButton.h"
#include "ui/kit/FormControls.h"
#include "ui/kit/LayoutClearing.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/LoadingView.h"
#include "ui/kit/SymbolView.h"
#include "ui/settings/SettingsTabViews.h"
#include "app/settings/MemorySettings.h"
#include "ui/settings/SettingsWidgets.h"
#include "ui/kit/ShellStyle.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace quorlai {

using namespace settingsui;

namespace {

// The memory switch, the add form and the saved memories.
class MemoryTab : public QWidget {
public:
    explicit MemoryTab(MemorySettings& memory) : m_memory(memory) {
        QVBoxLayout* column = stack(this, 20);
        column->addWidget(textLabel(QStringLiteral("Things you have asked the AI to remember, so you do not have to "
                                              "explain them again in every new chat. Nothing is added here on its "
                                              "own — only what you save, and you can edit or delete any of it."),
                               12, true, this, true));
        m_loading = new LoadingView(QStringLiteral("Loading memories..."), LoadingView::LoadingSize::small, this);
        m_loading->setObjectName(QStringLiteral("loadingView"));
        column->addWidget(m_loading, 0, Qt::AlignLeft);

        m_form = new QWidget(this);
        QVBoxLayout* form = stack(m_form, 20);
        m_switch = new SwitchToggle(QStringLiteral("Use memory in chats"));
        m_switch->setObjectName(QStringLiteral("memorySwitch"));
        // The clicked signal comes from the user and not from setChecked(), so refresh() can set
        // the switch without sending the value back as a new request.
        QObject::connect(m_switch, &QAbstractButton::clicked, this,
                         [this](bool on) { m_memory.setMemoryEnabled(on); });
        form->addWidget(toggleRow(QStringLiteral("Use memory in chats"),
                                  QStringLiteral("Turn this off to stop sending your memories without deleting them."),
                                  m_switch, m_form));
        form->addWidget(divider(0.5, m_form));
        form->addWidget(heading(QStringLiteral("Add something to remember"), m_form));

        auto* add = new QWidget(m_form);
        QVBoxLayout* addStack = stack(add, 6);
        addStack->addWidget(textLabel(QStringLiteral("One fact per entry"), 12, true, add));
        auto* addRow = new QHBoxLayout;
        addRow->setSpacing(12);
        m_field = new FormTextField(QStringLiteral("e.g. I fly a DJI Mini 4 Pro"), false, add);
        m_field->setObjectName(QStringLiteral("newMemoryField"));
        // Like clicked above, textEdited stays quiet when the program calls setText(), so
        // refresh() can write to the field without setting off another change.
        QObject::connect(m_field, &QLineEdit::textEdited, this,
                         [this](const QString& t) { m_memory.setNewMemory(t); });
        addRow->addWidget(m_field, 1);
        m_save = new FormButton(QStringLiteral("Save"), FormButton::FormButtonStyle::primary, add);
        m_save->setObjectName(QStringLiteral("saveMemoryButton"));
        m_save->setFixedWidth(90);
        QObject::connect(m_save, &QAbstractButton::clicked, this, [this] { m_memory.saveMemory(); });
        addRow->addWidget(m_save);
        addStack->addLayout(addRow);
        form->addWidget(add);

        m_count = plainTextLabel(QString(), interFont(AppFontWeights::regular, 11), m_form);
        m_count->setObjectName(QStringLiteral("memoryCount"));
        form->addWidget(m_count);
        form->addWidget(heading(QStringLiteral("Saved"), m_form));
        m_list = new QWidget(m_form);
        // This installs the layout that rebuildList() later fetches through layout(), so it has to
        // be in place before the first refresh(). The same holds for m_messages below.
        stack(m_list, 0);
        form->addWidget(m_list);
        m_messages = new QWidget(m_form);
        stack(m_messages, 6);
        form->addWidget(m_messages);
        column->addWidget(m_form);

        // With the tab as context object, the connection ends when the tab is destroyed. The
        // direct call that follows draws the state as it is now, before a change is signalled.
        QObject::connect(&m_memory, &MemorySettings::changed, this, [this] { refresh(); });
        refresh();
    }

private:
    void refresh() {
        const MemorySettings::State& s = m_memory.state();
        const ThemePalette& palette = ThemeManager::currentPalette();
        // The loading line and the form take turns. The form's controls are still updated while it
        // is hidden, so they are current when it appears.
        m_loading->setVisible(s.isLoadingMemories);
        m_form->setVisible(!s.isLoadingMemories);
        // The state decides the position: if a click did not take effect, the next pass moves the
        // switch back.
        m_switch->setChecked(s.memoryEnabled);
        m_switch->setEnabled(!s.isSavingMemoryEnabled);
        // Written just when it differs, because setText() moves the cursor to the end and would
        // disturb typing in the middle of the text. When the state's text is emptied, this clears
        // the field.
        if (m_field->text() != s.newMemory)
            m_field->setText(s.newMemory);
        const bool full = s.isMemoryFull();
        m_field->setFieldDisabled(full);
        m_save->setText(s.isSavingMemory ? QStringLiteral("Saving...") : QStringLiteral("Save"));
        m_save->setAccessibleName(m_save->text());
        // Spaces alone count as empty, since they trim to nothing. A save in progress or a full
        // memory also keeps the button off.
        m_save->setDisabled(s.isSavingMemory || full || text::trimmed(s.newMemory).isEmpty());
        if (full) {
            m_count->setText(QStringLiteral("Memory is full. Delete one to make room."));
            setTextColor(m_count, palette.warning);
        } else {
            m_count->setText(QStringLiteral("%1 of %2 saved").arg(qsizetype(s.memories.size())).arg(s.memoryLimit));
            setTextColor(m_count, palette.textSecondary);
        }
        // The flag covers the first pass: with no memories the state equals the still empty
        // m_shown, and the "Nothing saved yet." line would not be built.
        if (s.memories != m_shown || !m_listBuilt)
            rebuildList();
        const std::pair<std::optional<QString>, std::optional<QString>> messages{s.memoryNoticeMessage,
                                                                                 s.memoryErrorMessage};
        // Unchanged messages keep their widgets. On the first pass the comparison is with two
        // empty optionals, so without a message there is nothing to build.
        if (messages != m_shownMessages) {
            m_shownMessages = messages;
            clearLayout(m_messages->layout());
            if (s.memoryNoticeMessage) {
                auto* notice = new FormSuccessMessage(*s.memoryNoticeMessage, m_messages);
                notice->setObjectName(QStringLiteral("memoryNotice"));
                m_messages->layout()->addWidget(notice);
            }
            if (s.memoryErrorMessage) {
                auto* error = new FormErrorMessage(*s.memoryErrorMessage, m_messages);
                error->setObjectName(QStringLiteral("memoryError"));
                m_messages->layout()->addWidget(error);
            }
        }
    }

    void rebuildList() {
        const MemorySettings::State& s = m_memory.state();
        const ThemePalette& palette = ThemeManager::currentPalette();
        // Recorded before drawing, so that the early return for an empty list leaves it up to date
        // too.
        m_shown = s.memories;
        m_listBuilt = true;
        QLayout* layout = m_list->layout();
        clearLayout(layout);
        if (s.memories.empty()) {
            auto* empty = textLabel(QStringLiteral("Nothing saved yet."), 12, true, m_list);
            empty->setObjectName(QStringLiteral("noMemories"));
            layout->addWidget(empty);
            // Leaving here also skips the "Forget everything" button, which would have nothing to
            // act on.
            return;
        }
        for (std::size_t i = 0; i < s.memories.size(); ++i) {
            // A copy, because the click handler below keeps it beyond this loop and may run after
            // the state's list has changed.
            const Memory memory = s.memories[i];
            auto* row = new QWidget(m_list);
            row->setObjectName(QStringLiteral("memoryRow"));
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 8, 0, 8);
            line->setSpacing(12);
            auto* content = textLabel(memory.content, 13, false, row, true);
            content->setObjectName(QStringLiteral("memoryContent"));
            line->addWidget(content, 1, Qt::AlignTop);
            auto* forget = new RowButton(row);
            forget->setObjectName(QStringLiteral("forgetMemory:%1").arg(memory.id));
            forget->row()->setContentsMargins(2, 2, 2, 2);
            forget->add(new SymbolView(QStringLiteral("trash"), 12, palette.error, forget));
            forget->setToolTip(QStringLiteral("Forget this memory"));
            forget->setAccessibleName(QStringLiteral("Forget memory: ") + memory.content);
            forget->setCursor(Qt::PointingHandCursor);
            QObject::connect(forget, &QAbstractButton::clicked, this,
                             [this, memory] { m_memory.forgetMemory(memory); });
            line->addWidget(forget, 0, Qt::AlignTop);
            layout->addWidget(row);
            // Puts a line between rows but not after the last: with ids a, b and c, lines follow a
            // and b. This relies on distinct ids, as a row sharing the last id would get no line
            // either.
            if (memory.id != s.memories.back().id)
                layout->addWidget(divider(0.4, m_list));
        }
        auto* forgetAll = actionButton(QStringLiteral("trash"), QStringLiteral("Forget everything"), palette.error, m_list);
        forgetAll->setObjectName(QStringLiteral("forgetAllMemoriesButton"));
        QObject::connect(forgetAll, &QAbstractButton::clicked, this,
                         [this] { m_memory.confirmForgetAllMemories(); });
        // The cast rests on m_list having been given a QVBoxLayout by stack(); QLayout itself
        // offers neither addSpacing() nor an addWidget() with an alignment.
        static_cast<QVBoxLayout*>(layout)->addSpacing(8);
        static_cast<QVBoxLayout*>(layout)->addWidget(forgetAll, 0, Qt::AlignHCenter);
    }

    MemorySettings& m_memory;
    QWidget* m_loading;
    QWidget* m_form;
    SwitchToggle* m_switch;
    FormTextField* m_field;
    FormButton* m_save;
    QLabel* m_count;
    QWidget* m_list;
    QWidget* m_messages;
    std::vector<Memory> m_shown;
    bool m_listBuilt = false;
    std::pair<std::optional<QString>, std::optional<QString>> m_shownMessages;
};

} // namespace

// The tab is returned without a parent, so it belongs to the caller until a layout or container
// adopts it.
QWidget* makeMemoryTab(MemorySettings& memory) {
    return new MemoryTab(memory);
}

} // namespace quorlai
