#pragma once

#include "agent/process/HookRunRecord.h"
#include "agent/config/AgentPermissionMode.h"

#include <QString>
#include <QUuid>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>
#include <vector>

namespace quorlai {

// One tool call as the timeline shows it and the archive keeps it.
struct ToolInvocation {
    enum class Status { running, succeeded, failed, denied };

    QString id;
    QString name;
    QString arguments;
    Status status = Status::running;
    std::optional<QString> summary;
    std::optional<QString> output;
    std::optional<QUuid> editID;
    std::optional<QString> approvalNote;

    friend bool operator==(const ToolInvocation&, const ToolInvocation&) = default;
};

QString textValue(ToolInvocation::Status status);
std::optional<ToolInvocation::Status> toolInvocationStatusFromText(const QString& text);

// A subagent's card in the parent timeline, with the subagent's own items.
struct SubagentRun {
    struct TextEntry {
        QString id;
        QString text;
        friend bool operator==(const TextEntry&, const TextEntry&) = default;
    };
    using Entry = std::variant<TextEntry, ToolInvocation, HookRunRecord>;

    QString id;
    QString subagentId;
    QString label;
    std::optional<QString> agentName;
    QString model;
    ToolInvocation::Status status = ToolInvocation::Status::running;
    int steps = 0;
    double cost = 0;
    std::vector<Entry> entries;
    std::optional<QString> result;

    // Replaces the first entry of the same id, else appends.
    void upsertEntry(Entry entry);

    friend bool operator==(const SubagentRun&, const SubagentRun&) = default;
};

QString entryId(const SubagentRun::Entry& entry);

// A prompt waiting for the current run to end.
struct QueuedPrompt {
    QUuid id = QUuid::createUuid();
    QString text;
    QString model;
    friend bool operator==(const QueuedPrompt&, const QueuedPrompt&) = default;
};

// One item of a session's visible history.
struct AgentTimelineItem {
    struct UserPrompt {
        QString id;
        QString text;
        friend bool operator==(const UserPrompt&, const UserPrompt&) = default;
    };
    struct AssistantText {
        QString id;
        QString text;
        bool isStreaming = false;
        friend bool operator==(const AssistantText&, const AssistantText&) = default;
    };
    struct Notice {
        QString id;
        QString text;
        bool isError = false;
        friend bool operator==(const Notice&, const Notice&) = default;
    };

    std::variant<UserPrompt, AssistantText, ToolInvocation, Notice, SubagentRun, HookRunRecord> value;

    QString id() const;
    bool isTool() const { return std::holds_alternative<ToolInvocation>(value); }
    template <typename T> const T* as() const { return std::get_if<T>(&value); }
    template <typename T> T* as() { return std::get_if<T>(&value); }

    friend bool operator==(const AgentTimelineItem&, const AgentTimelineItem&) = default;
};

QString titleOf(AgentPermissionMode mode);

// A prefix and a new upper-case UUID, as every minted identifier is made.
QString newIdentifier(const char* prefix);
QString upperUuid(const QUuid& id);
std::optional<QUuid> uuidFromCanonicalText(const QString& text);

// JSON forms: optional fields are left out when absent; variants are one-key objects.
nlohmann::json toJson(const ToolInvocation& invocation);
ToolInvocation toolInvocationFromJson(const nlohmann::json& json);
nlohmann::json toJson(const SubagentRun& run);
SubagentRun subagentRunFromJson(const nlohmann::json& json);
nlohmann::json toJson(const SubagentRun::Entry& entry);
SubagentRun::Entry subagentEntryFromJson(const nlohmann::json& json);
nlohmann::json toJson(const QueuedPrompt& prompt);
QueuedPrompt queuedPromptFromJson(const nlohmann::json& json);
nlohmann::json toJson(const AgentTimelineItem& item);
AgentTimelineItem timelineItemFromJson(const nlohmann::json& json);

} // namespace quorlai
