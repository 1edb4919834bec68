/*
 * Reduces a hook outcome to a compact record and converts that record to and from JSON.
 * fromOutcome takes kind and summary from the outcome's own methods; to_json stores the kind as
 * its text, and from_json turns that text back into a kind.
 */
#include "agent/process/HookRunRecord.h"

#include "agent/process/TextTruncation.h"
#include "api/LenientDecoding.h"
#include "base/Text.h"

#include <QUuid>

namespace quorlai {

namespace {

constexpr qsizetype recordOutputLimit = 4096;
constexpr qsizetype streamLimit = 10240;

} // namespace

HookRunRecord HookRunRecord::fromOutcome(const HookOutcome& outcome) {
    HookRunRecord record;
    record.id = QStringLiteral("hook-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    record.name = outcome.hook.name;
    record.event = wireName(outcome.hook.event);
    record.kind = outcome.kind();
    record.summary = outcome.summary();
    // Without success the explanation is on standard error; for a hook that never started, that is
    // the reason HookRunner put there.
    const QString said = record.kind == HookOutcome::Kind::success
                             ? outcome.addedOutput()
                             : truncatedToUTF8Bytes(text::trimmed(outcome.standardError), streamLimit);
    // Of 12,000 ASCII bytes the first cut keeps at most 10,240 and this one at most 4,096.
    record.output = truncatedToUTF8Bytes(said, recordOutputLimit);
    return record;
}

void to_json(nlohmann::json& json, const HookRunRecord& record) {
    json = nlohmann::json{
        {"id", record.id.toStdString()},           {"name", record.name.toStdString()},
        {"event", record.event.toStdString()},     {"kind", kindText(record.kind).toStdString()},
        {"summary", record.summary.toStdString()}, {"output", record.output.toStdString()}};
}

void from_json(const nlohmann::json& json, HookRunRecord& record) {
    decode::requireObject(json);
    record.id = decode::requiredText(json, "id");
    record.name = decode::requiredText(json, "name");
    record.event = decode::requiredText(json, "event");
    const QString kind = decode::requiredText(json, "kind");
    const auto known = hookOutcomeKindFromText(kind);
    // By now id, name and event are already assigned, so a throw leaves the record partly filled.
    if (!known)
        throw DecodingError("Cannot initialize Kind from invalid String value " + kind.toStdString());
    record.kind = *known;
    record.summary = decode::requiredText(json, "summary");
    record.output = decode::requiredText(json, "output");
}

} // namespace quorlai
