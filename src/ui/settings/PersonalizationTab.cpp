/*
 * Shows the personalization form and keeps it in step with PersonalizationSettings, which holds
 * the values being edited. Edits go straight into the settings object, and its changed signal
 * leads to refresh(), which copies the state back into the widgets. Because data flows both ways,
 * the text widgets are written only when their content differs. Save sends the edits on, and a
 * DiscardGuard asks before unsaved ones are dropped.
 */
#include "app/settings/PersonalizationSettings.h"
#include "base/Text.h"
#include "ui/kit/Alert.h"
#include "ui/kit/DiscardGuard.h"
#include "ui/kit/FormButton.h"
#include "ui/kit/FormControls.h"
#include "ui/kit/LayoutClearing.h"
#include "ui/kit/LoadingView.h"
#include "ui/settings/SettingsTabViews.h"
#include "ui/settings/SettingsWidgets.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorlai {

using namespace settingsui;

namespace {

// Stacks a caption, the field and an optional help line into one block, and hands the field over
// to that block.
QWidget* group(const QString& label, QWidget* field, const std::optional<QString>& help, QWidget* parent) {
    auto* box = new QWidget(parent);
    QVBoxLayout* column = stack(box, 6);
    column->addWidget(textLabel(label, 12, true, box));
    auto* inner = new QVBoxLayout;
    inner->setSpacing(4);
    // The form's fields are created without a parent, and the inner layout is not attached to the
    // box yet, so the owner is set by hand here.
    field->setParent(box);
    inner->addWidget(field);
    if (help)
        inner->addWidget(textLabel(*help, 11, true, box, true));
    column->addLayout(inner);
    return box;
}

// QLineEdit::setText moves the cursor to the end and drops the selection and undo history.
// Skipping equal text lets someone edit in the middle of a word while refresh() runs.
void setIfDifferent(FormTextField* field, const QString& value) {
    if (field->text() != value)
        field->setText(value);
}

// The picker's index: 0 is "No preference", then the cases in order.
template <typename Choice>
int indexOf(const std::optional<Choice>& choice) {
    // Relies on the enum counting up from 0 in the same order as the picker's labels. An enum
    // value of 1 becomes index 2, the third segment.
    return choice ? int(*choice) + 1 : 0;
}

// The reverse of indexOf: index 2 gives enum value 1, and 0 or less gives no choice. The upper end
// is not checked, so the index has to be one the picker can produce.
template <typename Choice>
std::optional<Choice> choiceAt(int index) {
    return index <= 0 ? std::nullopt : std::optional<Choice>(Choice(index - 1));
}

// Shows the personalization form and writes every edit back to it.
class PersonalizationTab : public SettingsPageWidget {
public:
    // Keeps a reference to the settings, which must outlive the page. The widgets are built once
    // here and later only updated, unlike pages that are redrawn from scratch.
    explicit PersonalizationTab(PersonalizationSettings& settings) : m_settings(settings) {
        QVBoxLayout* column = stack(this, 20);
        column->addWidget(textLabel(QStringLiteral("These are sent to the AI with every message, so it knows who it is "
                                              "helping. Everything is optional, and you can see and change exactly "
                                              "what it is told."),
                               12, true, this, true));
        m_loading = new LoadingView(QStringLiteral("Loading preferences..."), LoadingView::LoadingSize::small, this);
        m_loading->setObjectName(QStringLiteral("loadingView"));
        column->addWidget(m_loading, 0, Qt::AlignLeft);

        m_form = new QWidget(this);
        QVBoxLayout* form = stack(m_form, 20);
        form->addWidget(heading(QStringLiteral("About you"), m_form));
        m_name = field(QStringLiteral("displayNameField"), QStringLiteral("Your name"),
                       [](PersonalizationSettings& v, const QString& t) { v.setDisplayName(t); });
        form->addWidget(group(QStringLiteral("What should the AI call you?"), m_name, std::nullopt, m_form));
        m_country = field(QStringLiteral("countryField"), QStringLiteral("e.g. United Arab Emirates"),
                          [](PersonalizationSettings& v, const QString& t) { v.setCountry(t); });
        form->addWidget(group(QStringLiteral("Country"), m_country,
                              QStringLiteral("Used for regional answers: mains voltage and plug type, where to buy "
                                             "something, shipping, currency and local rules."),
                              m_form));
        m_language = field(QStringLiteral("languageField"), QStringLiteral("e.g. Arabic"),
                           [](PersonalizationSettings& v, const QString& t) { v.setLanguage(t); });
        form->addWidget(group(QStringLiteral("Preferred reply language"), m_language,
                              QStringLiteral("Leave empty to have replies match the language you write in."), m_form));

        form->addWidget(heading(QStringLiteral("How replies should read"), m_form));
        m_units = new SegmentedPicker({QStringLiteral("No preference"), QStringLiteral("Metric"),
                                       QStringLiteral("Imperial")});
        m_units->setObjectName(QStringLiteral("unitsPicker"));
        m_units->setAccessibleName(QStringLiteral("Units"));
        // refresh() selects indexOf of the stored choice, and choiceAt turns that index back into
        // the same choice, so an echo of the signal would write the value already held.
        QObject::connect(m_units, &SegmentedPicker::selectedChanged, this,
                         [this](int i) { m_settings.setUnitSystem(choiceAt<UnitSystem>(i)); });
        form->addWidget(group(QStringLiteral("Units"), m_units, std::nullopt, m_form));
        m_style = new SegmentedPicker({QStringLiteral("No preference"), QStringLiteral("Concise"),
                                       QStringLiteral("Balanced"), QStringLiteral("Detailed")});
        m_style->setObjectName(QStringLiteral("answerLengthPicker"));
        m_style->setAccessibleName(QStringLiteral("Answer length"));
        QObject::connect(m_style, &SegmentedPicker::selectedChanged, this,
                         [this](int i) { m_settings.setResponseStyle(choiceAt<ResponseStyle>(i)); });
        form->addWidget(group(QStringLiteral("Answer length"), m_style, std::nullopt, m_form));

        form->addWidget(heading(QStringLiteral("Standing instructions"), m_form));
        auto* instructions = new QWidget;
        QVBoxLayout* instructionStack = stack(instructions, 4);
        m_instructions = new FormTextEditor(
            QStringLiteral("e.g. Always show the calculation. Tell me when you are not sure instead of guessing."), 90,
            200, instructions);
        m_instructions->setObjectName(QStringLiteral("customInstructionsField"));
        // textChanged also fires when refresh() sets the text, unlike the textEdited signal used
        // for the single-line fields. The comparison stops that echo from being written back as if
        // it were an edit.
        QObject::connect(m_instructions->editor(), &QPlainTextEdit::textChanged, this, [this] {
            if (m_instructions->text() != m_settings.state().customInstructions)
                m_settings.setCustomInstructions(m_instructions->text());
        });
        instructionStack->addWidget(m_instructions);
        m_counter = textLabel(QString(), 11, true, instructions);
        m_counter->setObjectName(QStringLiteral("instructionsCounter"));
        instructionStack->addWidget(m_counter);
        form->addWidget(group(QStringLiteral("Anything else the AI should always do"), instructions, std::nullopt,
                              m_form));

        auto* saveRow = new QHBoxLayout;
        saveRow->setSpacing(16);
        m_save = new FormButton(QStringLiteral("Save"), FormButton::FormButtonStyle::primary, m_form);
        m_save->setObjectName(QStringLiteral("savePreferencesButton"));
        m_save->setFixedWidth(120);
        QObject::connect(m_save, &QAbstractButton::clicked, this, [this] { m_settings.save(); });
        saveRow->addWidget(m_save);
        m_saved = new QWidget(m_form);
        // The empty layout is needed up front, because showMessage() clears and fills
        // holder->layout() without creating one. The same goes for m_error.
        stack(m_saved, 0);
        saveRow->addWidget(m_saved, 1);
        form->addLayout(saveRow);
        m_error = new QWidget(m_form);
        stack(m_error, 0);
        form->addWidget(m_error);
        column->addWidget(m_form);

        // Edits count as unsaved only while no save is running, so leaving during a save does not
        // bring up the question.
        m_unsaved = new DiscardGuard(
            this,
            [this] { return m_settings.preferencesChanged() && !m_settings.state().isSavingPreferences; },
            [this] { return askToDiscard(); });
        QObject::connect(&m_settings, &PersonalizationSettings::changed, this, [this] { refresh(); });
        // Has to come last: refresh() touches the widgets made above, and most of those pointers
        // have no value until they are assigned.
        refresh();
    }

    // Nothing is sent before Save: closing the settings with edits asks first. Another tab keeps them.
    bool canLeave(Leaving how, std::function<void()> leave) override {
        // For another page the right side is not evaluated, so leave is neither moved nor called
        // and the answer is simply true. Otherwise the guard decides and receives the callback.
        return how == Leaving::toAnotherPage || m_unsaved->confirm(std::move(leave));
    }

private:
    QMessageBox* askToDiscard() {
        QMessageBox* box = makeAlert(this, QMessageBox::Warning, QStringLiteral("Discard your changes?"),
                                     QStringLiteral("Your personalization changes are not saved yet."));
        box->setObjectName(QStringLiteral("discardEditsAlert"));
        // The returned button is kept so that the finished handler can tell discarding from every
        // other way of closing the box.
        QPushButton* discard = addCancelAndDestructive(box, QStringLiteral("Discard Changes"),
                                                       QStringLiteral("keepEditingButton"),
                                                       QStringLiteral("discardChangesButton"));
        box->escapeButton()->setText(QStringLiteral("Keep Editing"));
        QObject::connect(box, &QMessageBox::finished, this, [this, box, discard] {
            // Discarding puts the last loaded preferences back into the settings object, or
            // default ones if none were loaded. Closing the box any other way leaves the edits as
            // they are.
            if (box->clickedButton() == discard)
                m_settings.applyLoadedPreferences(
                    m_settings.state().preferencesLoaded.value_or(ChatPreferences{}));
        });
        // open() returns at once, so the answer arrives later through finished, and the box is
        // handed back while it is still showing.
        box->open();
        return box;
    }

    // Takes write as a plain function pointer, so the lambdas passed in cannot capture; the
    // settings object reaches them as an argument. textEdited reports typing by the user but not
    // setText, so refresh() causes no write here.
    FormTextField* field(const QString& name, const QString& placeholder,
                         void (*write)(PersonalizationSettings&, const QString&)) {
        auto* f = new FormTextField(placeholder);
        f->setObjectName(name);
        QObject::connect(f, &QLineEdit::textEdited, this,
                         [this, write](const QString& t) { write(m_settings, t); });
        return f;
    }

    // Copies the whole state into the widgets after each change. It must stay harmless to repeat,
    // since it also runs in response to the user's own typing.
    void refresh() {
        const PersonalizationSettings::State& s = m_settings.state();
        m_loading->setVisible(s.isLoadingPreferences);
        m_form->setVisible(!s.isLoadingPreferences);
        setIfDifferent(m_name, s.displayName);
        setIfDifferent(m_country, s.country);
        setIfDifferent(m_language, s.language);
        if (m_instructions->text() != s.customInstructions)
            m_instructions->setText(s.customInstructions);
        m_units->setSelected(indexOf(s.unitSystem));
        m_style->setSelected(indexOf(s.responseStyle));
        // Counts the text held in the settings, so 12 counted characters read "12 / 2000". The
        // label only informs; the text is not shortened here.
        m_counter->setText(QStringLiteral("%1 / 2000").arg(text::graphemeCount(s.customInstructions)));
        m_save->setText(s.isSavingPreferences ? QStringLiteral("Saving...") : QStringLiteral("Save"));
        m_save->setAccessibleName(m_save->text());
        // Follows from the state alone: the button works when there is something to save and no
        // save is running.
        m_save->setDisabled(s.isSavingPreferences || !m_settings.preferencesChanged());
        showMessage(m_saved, s.preferencesSavedMessage, false, QStringLiteral("preferencesSaved"));
        showMessage(m_error, s.preferencesErrorMessage, true, QStringLiteral("preferencesError"));
    }

    static void showMessage(QWidget* holder, const std::optional<QString>& message, bool error, const QString& name) {
        // No message becomes an invalid QVariant, which is also what an unset property returns, so
        // a fresh holder with nothing to show is left alone. Only a changed message replaces the
        // line, although refresh() calls this each time.
        const QVariant wanted = message ? QVariant(*message) : QVariant();
        if (holder->property("shownMessage") == wanted)
            return;
        holder->setProperty("shownMessage", wanted);
        clearLayout(holder->layout());
        if (!message)
            return;
        // The two message types differ, so one branch is cast to their common base to give the
        // conditional a single type.
        FormMessage* line = error ? static_cast<FormMessage*>(new FormErrorMessage(*message, holder))
                                  : new FormSuccessMessage(*message, holder);
        line->setObjectName(name);
        holder->layout()->addWidget(line);
    }

    PersonalizationSettings& m_settings;
    QWidget* m_loading;
    QWidget* m_form;
    FormTextField* m_name;
    FormTextField* m_country;
    FormTextField* m_language;
    SegmentedPicker* m_units;
    SegmentedPicker* m_style;
    FormTextEditor* m_instructions;
    QLabel* m_counter;
    FormButton* m_save;
    QWidget* m_saved;
    QWidget* m_error;
    DiscardGuard* m_unsaved = nullptr;
};

} // namespace

QWidget* makePersonalizationTab(PersonalizationSettings& personalization) {
    // The page has no parent yet, so the caller must place it in a widget that will own it.
    return new PersonalizationTab(personalization);
}

} // namespace quorlai
