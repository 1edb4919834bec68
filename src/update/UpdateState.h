#pragma once

#include <QMetaType>
#include <QString>

namespace quorlai {

// Where the updater stands; progress is the downloaded fraction (0 to 1), message the error's text,
// version the newer version that is available.
struct UpdateState {
    enum class Kind { idle, checking, available, downloading, installing, upToDate, error };
    Kind kind = Kind::idle;
    double progress = 0;
    QString message;
    QString version;

    static UpdateState checking() { return {Kind::checking, 0, {}, {}}; }
    static UpdateState available(const QString& version) { return {Kind::available, 0, {}, version}; }
    static UpdateState downloading(double fraction) { return {Kind::downloading, fraction, {}, {}}; }
    static UpdateState installing() { return {Kind::installing, 0, {}, {}}; }
    static UpdateState upToDate() { return {Kind::upToDate, 0, {}, {}}; }
    static UpdateState error(const QString& text) { return {Kind::error, 0, text, {}}; }

    // Checking, downloading and installing: the update actions wait until it is over.
    bool isBusy() const { return kind == Kind::checking || kind == Kind::downloading || kind == Kind::installing; }

    friend bool operator==(const UpdateState&, const UpdateState&) = default;
};

} // namespace quorlai

Q_DECLARE_METATYPE(quorlai::UpdateState)
