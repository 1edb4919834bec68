#pragma once

#include <QMetaType>
#include <QString>

namespace quorlai {

// Where the updater stands; progress is the downloaded fraction (0 to 1), message the error's text.
struct UpdateState {
    enum class Kind { idle, checking, available, downloading, installing, upToDate, error };
    Kind kind = Kind::idle;
    double progress = 0;
    QString message;

    static UpdateState downloading(double fraction) { return {Kind::downloading, fraction, {}}; }
    static UpdateState error(const QString& text) { return {Kind::error, 0, text}; }

    friend bool operator==(const UpdateState&, const UpdateState&) = default;
};

} // namespace quorlai

Q_DECLARE_METATYPE(quorlai::UpdateState)
