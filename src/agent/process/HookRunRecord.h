#pragma once

#include "agent/process/HookOutcome.h"

#include <QString>
#include <nlohmann/json.hpp>

namespace quorlai {

// One hook run as the timeline shows it and the session archive keeps it.
struct HookRunRecord {
    QString id; // "hook-" and an upper-case UUID
    QString name;
    QString event; // the event's wire name
    HookOutcome::Kind kind = HookOutcome::Kind::success;
    QString summary;
    // What the hook said, trimmed and at most 4,096 UTF-8 bytes: standard output after a success,
    // else standard error.
    QString output;

    static HookRunRecord fromOutcome(const HookOutcome& outcome);

    friend bool operator==(const HookRunRecord&, const HookRunRecord&) = default;
};

void to_json(nlohmann::json& json, const HookRunRecord& record);
// Requires all six keys and a known kind; throws DecodingError otherwise.
void from_json(const nlohmann::json& json, HookRunRecord& record);

} // namespace quorlai
