/*
 * Starts a page's own load and passes its questions to the handler set.
 */
#include "app/settings/SettingsForm.h"

#include "base/Launch.h"

namespace quorlai {

void SettingsForm::load() {
    launch(runLoad());
}

void SettingsForm::ask(SettingsQuestion question) const {
    if (m_ask)
        m_ask(std::move(question));
}

} // namespace quorlai
