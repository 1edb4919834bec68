/*
 * Keeps an editable form of chat preferences beside the record it is compared with,
 * preferencesLoaded, and sends the service just the differences. Loading fills the form, or asks
 * first when that would replace unsaved edits. Saving needs a loaded record, and a successful save
 * sets the new record to compare with. m_saveGeneration ties the two together: a load or question
 * begun before a save has no say after it.
 */
#include "app/settings/PersonalizationSettings.h"

#include "base/Launch.h"
#include "base/Text.h"

#include <QPointer>

namespace quorlai {

namespace {

// An absent text and one not listed here both give nullopt. The form and the loaded record go
// through the same mapping, so an unknown value does not count as an edit, and a save leaves it
// alone unless the user makes a choice.
std::optional<UnitSystem> unitSystemFromText(const std::optional<QString>& text) {
    if (text == QStringLiteral("metric"))
        return UnitSystem::metric;
    if (text == QStringLiteral("imperial"))
        return UnitSystem::imperial;
    return std::nullopt;
}

std::optional<ResponseStyle> responseStyleFromText(const std::optional<QString>& text) {
    if (text == QStringLiteral("concise"))
        return ResponseStyle::concise;
    if (text == QStringLiteral("balanced"))
        return ResponseStyle::balanced;
    if (text == QStringLiteral("detailed"))
        return ResponseStyle::detailed;
    return std::nullopt;
}

// A text as the service stores it after a save: trimmed, and absent when nothing is left.
std::optional<QString> storedText(const QString& typed) {
    const QString trimmed = text::trimmed(typed);
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

} // namespace

// The service is held by reference and must outlive these calls.
PersonalizationSettings::Calls PersonalizationSettings::Calls::of(PersonalizationService& service) {
    return {.fetch = [&service] { return service.fetchPreferences(); },
            .put = [&service](
                       ChatPreferencesUpdate update) { return service.putPreferences(std::move(update)); }};
}

PersonalizationSettings::PersonalizationSettings(Calls calls, QObject* parent)
    : SettingsForm(parent), m_calls(std::move(calls)) {}

// The member pointer picks the field, so the text setters share one path. The text is kept as
// typed; trimming here would eat a space while the user is still writing.
void PersonalizationSettings::set(QString State::*field, const QString& value) {
    m_s.*field = value;
    Q_EMIT changed();
}

void PersonalizationSettings::setDisplayName(const QString& value) {
    set(&State::displayName, value);
}

void PersonalizationSettings::setCountry(const QString& value) {
    set(&State::country, value);
}

void PersonalizationSettings::setLanguage(const QString& value) {
    set(&State::language, value);
}

void PersonalizationSettings::setCustomInstructions(const QString& value) {
    set(&State::customInstructions, value);
}

void PersonalizationSettings::setUnitSystem(std::optional<UnitSystem> value) {
    m_s.unitSystem = value;
    Q_EMIT changed();
}

void PersonalizationSettings::setResponseStyle(std::optional<ResponseStyle> value) {
    m_s.responseStyle = value;
    Q_EMIT changed();
}

// Sets the record and the form together, so unsaved edits are lost; callers check for them first.
void PersonalizationSettings::applyLoadedPreferences(const ChatPreferences& preferences) {
    m_s.preferencesLoaded = preferences;
    m_s.displayName = preferences.displayName.value_or(QString());
    m_s.country = preferences.country.value_or(QString());
    m_s.language = preferences.language.value_or(QString());
    m_s.unitSystem = unitSystemFromText(preferences.unitSystem);
    m_s.responseStyle = responseStyleFromText(preferences.responseStyle);
    // Shown in full: cutting it here would lose the rest at the next save.
    m_s.customInstructions = preferences.customInstructions.value_or(QString());
    Q_EMIT changed();
}

bool PersonalizationSettings::preferencesChanged() const {
    // False until there is a loaded record, so save() cannot send a form that has nothing to be
    // compared with.
    return m_s.preferencesLoaded && preferencesDiffer(*m_s.preferencesLoaded);
}

bool PersonalizationSettings::preferencesDiffer(const ChatPreferences& loaded) const {
    // Typing "Ana " over a stored "Ana" is no change, and an empty field equals an absent one.
    const auto differs = [](const QString& typed, const std::optional<QString>& stored) {
        return text::trimmed(typed) != stored.value_or(QString());
    };
    return differs(m_s.displayName, loaded.displayName) || differs(m_s.country, loaded.country) ||
           differs(m_s.language, loaded.language) ||
           m_s.unitSystem != unitSystemFromText(loaded.unitSystem) ||
           m_s.responseStyle != responseStyleFromText(loaded.responseStyle) ||
           differs(m_s.customInstructions, loaded.customInstructions);
}

// MARK: - Load

QCoro::Task<> PersonalizationSettings::runLoad() {
    QPointer<PersonalizationSettings> self(this);
    const quint64 generation = beginLoad();
    const quint64 saves = m_saveGeneration;
    m_s.isLoadingPreferences = true;
    m_s.preferencesErrorMessage.reset();
    m_s.preferencesSavedMessage.reset();
    Q_EMIT changed();
    const std::optional<ChatPreferences> loaded = co_await settingsreply::orNone(m_calls.fetch());
    if (!self || !isCurrentLoad(generation))
        co_return;
    m_s.isLoadingPreferences = false;
    if (!loaded) {
        m_s.preferencesErrorMessage = QStringLiteral("Couldn't load your personalization settings.");
    } else if (saves == m_saveGeneration && !m_s.isSavingPreferences) {
        // A load begun before the latest save may hold what the save replaced: the save's reply decides.
        finishLoad(*loaded);
    }
    Q_EMIT changed();
}

void PersonalizationSettings::finishLoad(const ChatPreferences& loaded) {
    // Edits typed after a failed load count against an empty form.
    if (preferencesDiffer(m_s.preferencesLoaded.value_or(ChatPreferences{}))) {
        askToReplaceEdits(loaded);
        return;
    }
    applyLoadedPreferences(loaded);
}

void PersonalizationSettings::askToReplaceEdits(const ChatPreferences& loaded) {
    // If this is 2 when the question opens and a save starts before the answer, the count is 3 and
    // either answer does nothing.
    const quint64 saves = m_saveGeneration;
    QPointer<PersonalizationSettings> self(this);
    const auto decide = [self, loaded, saves](bool discard) {
        if (!self || saves != self->m_saveGeneration)
            return; // a save ran meanwhile; its reply is newer than this load
        if (discard) {
            self->applyLoadedPreferences(loaded);
        } else {
            // The edits stay; they are now compared with what the service holds.
            self->m_s.preferencesLoaded = loaded;
        }
        Q_EMIT self->changed();
    };
    ask({QStringLiteral("replaceEditsAlert"), QStringLiteral("Discard your changes?"),
         QStringLiteral(
             "You have personalization changes that are not saved yet. Replace them with your saved "
             "settings?"),
         QStringLiteral("Discard Changes"), QStringLiteral("Keep Editing"), true, [decide] { decide(true); },
         [decide] { decide(false); }});
}

// MARK: - Save

void PersonalizationSettings::save() {
    // preferencesChanged() also proves that preferencesLoaded holds a value, which runSave() reads
    // without checking.
    if (m_s.isSavingPreferences || !preferencesChanged())
        return;
    launch(runSave());
}

QCoro::Task<> PersonalizationSettings::runSave() {
    QPointer<PersonalizationSettings> self(this);
    // Raised before the wait, so loads already on their way and open questions find a different
    // count and leave the form alone.
    ++m_saveGeneration;
    m_s.isSavingPreferences = true;
    m_s.preferencesErrorMessage.reset();
    m_s.preferencesSavedMessage.reset();
    Q_EMIT changed();

    // Only what the user changed goes out, so fields changed elsewhere meanwhile are left alone.
    const ChatPreferences before = *m_s.preferencesLoaded;
    // A copy of the form as sent; the user can go on typing during the wait, and the comparison
    // after it needs these values.
    const State sent = m_s;
    ChatPreferencesUpdate update;
    ChatPreferences expected = before;
    // The update carries the text as typed, while the expected record gets the trimmed form.
    // Replacing a stored "Ana" with spaces sends the spaces, so the field is present in the
    // update, and expects an absent name.
    const auto changedText = [](const QString& typed, const std::optional<QString>& stored,
                                std::optional<QString>& field, std::optional<QString>& expectedField) {
        if (text::trimmed(typed) == stored.value_or(QString()))
            return;
        field = typed;
        expectedField = storedText(typed);
    };
    changedText(sent.displayName, before.displayName, update.displayName, expected.displayName);
    changedText(sent.country, before.country, update.country, expected.country);
    changedText(sent.language, before.language, update.language, expected.language);
    changedText(sent.customInstructions, before.customInstructions, update.customInstructions,
                expected.customInstructions);
    if (sent.unitSystem != unitSystemFromText(before.unitSystem)) {
        // The outer optional says the field is part of the update; the inner one, when empty, says
        // the choice was removed. A choice left alone keeps the outer one empty.
        update.unitSystem.emplace(sent.unitSystem);
        expected.unitSystem =
            sent.unitSystem ? std::optional<QString>(unitSystemText(*sent.unitSystem)) : std::nullopt;
    }
    if (sent.responseStyle != responseStyleFromText(before.responseStyle)) {
        update.responseStyle.emplace(sent.responseStyle);
        expected.responseStyle = sent.responseStyle
                                     ? std::optional<QString>(responseStyleText(*sent.responseStyle))
                                     : std::nullopt;
    }

    const std::optional<std::optional<ChatPreferences>> reply =
        co_await settingsreply::orNone(m_calls.put(update));
    if (!self)
        co_return;
    m_s.isSavingPreferences = false;
    // The form and the record stay as they are, so the edits still count as unsaved and can be
    // sent again.
    if (!reply) {
        m_s.preferencesErrorMessage = QStringLiteral("Couldn't save your settings. Please try again.");
        Q_EMIT changed();
        co_return;
    }
    // A reply without the record confirms what was sent.
    const ChatPreferences stored = reply->value_or(expected);
    // Compared exactly, not trimmed, so even a space typed during the wait keeps the form from
    // being overwritten.
    const bool editedMeanwhile = m_s.displayName != sent.displayName || m_s.country != sent.country ||
                                 m_s.language != sent.language || m_s.unitSystem != sent.unitSystem ||
                                 m_s.responseStyle != sent.responseStyle ||
                                 m_s.customInstructions != sent.customInstructions;
    // Say "France" was sent as the country and "Spain" typed during the wait: the record becomes
    // France, the form keeps Spain, and preferencesChanged() stays true for the next save.
    if (editedMeanwhile)
        m_s.preferencesLoaded = stored; // typing during the save stays
    else
        applyLoadedPreferences(stored);
    m_s.preferencesSavedMessage = QStringLiteral("Saved. New messages will use these settings.");
    Q_EMIT changed();
}

} // namespace quorlai
