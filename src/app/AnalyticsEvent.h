/*
 * Models a product event as one of a closed set of payload structs held in a variant, so the
 * payload's type decides the event's name and its fields give the properties. Callers make an
 * event through a static factory or by converting a payload directly; AnalyticsService::track then
 * asks it for name() and properties(). Field values are stored as given, without checks. Adding an
 * event means a struct with an equality operator, an entry in Payload and a lambda for its name.
 */
#pragma once

#include "app/AnalyticsValue.h"

#include <QString>
#include <optional>
#include <variant>

namespace quorlai {

// One product event: its wire name and typed properties.
class AnalyticsEvent {
public:
    // Carries no data; the type alone is the message. The defaulted comparison is still needed,
    // because std::variant can be compared just when its alternatives can, and AnalyticsEvent's
    // own equality rests on that.
    struct AppOpened {
        friend bool operator==(const AppOpened&, const AppOpened&) = default;
    };
    struct SignInCompleted {
        QString method;
        friend bool operator==(const SignInCompleted&, const SignInCompleted&) = default;
    };
    // Same shape as SignInCompleted but a type of its own: the variant tells the two apart by
    // type, and the name sent follows from that.
    struct SignUpSubmitted {
        QString method;
        friend bool operator==(const SignUpSubmitted&, const SignUpSubmitted&) = default;
    };
    struct EmailVerified {
        friend bool operator==(const EmailVerified&, const EmailVerified&) = default;
    };
    struct ChatResponseCompleted {
        QString model;
        // Empty means no effort was given, and properties() then leaves the key out. An empty
        // string inside the optional would still be sent.
        std::optional<QString> reasoningEffort;
        // Also the source of has_attachments, which is true for counts above 0 and so isn't stored
        // a second time.
        int attachmentCount = 0;
        bool createdConversation = false;
        // 64 bits wide, as in AgentRunFinished; sent under the shorter key duration_ms.
        qint64 durationMilliseconds = 0;
        friend bool operator==(const ChatResponseCompleted&, const ChatResponseCompleted&) = default;
    };
    struct ConversationInstructionsUpdated {
        bool isSet = false;
        friend bool operator==(const ConversationInstructionsUpdated&,
                               const ConversationInstructionsUpdated&) = default;
    };
    struct ConversationDeleted {
        friend bool operator==(const ConversationDeleted&, const ConversationDeleted&) = default;
    };
    struct ChatShared {
        friend bool operator==(const ChatShared&, const ChatShared&) = default;
    };
    struct ModelSelected {
        QString model;
        QString surface;
        friend bool operator==(const ModelSelected&, const ModelSelected&) = default;
    };
    struct ReasoningEffortSelected {
        QString effort;
        friend bool operator==(const ReasoningEffortSelected&, const ReasoningEffortSelected&) = default;
    };
    struct AgentRunStarted {
        QString model;
        QString permissionMode;
        QString source;
        bool hasBudget = false;
        friend bool operator==(const AgentRunStarted&, const AgentRunStarted&) = default;
    };
    struct AgentRunFinished {
        QString outcome;
        // The three counts stand next to each other with the same type, so reordering them would
        // change what agentRunFinished() fills in without an error from the compiler.
        int stepCount = 0;
        int toolCallCount = 0;
        int editCount = 0;
        qint64 durationMilliseconds = 0;
        friend bool operator==(const AgentRunFinished&, const AgentRunFinished&) = default;
    };
    struct WorkspaceOpened {
        int count = 0;
        QString source;
        friend bool operator==(const WorkspaceOpened&, const WorkspaceOpened&) = default;
    };
    struct FeedbackSubmitted {
        QString type;
        bool hasRating = false;
        friend bool operator==(const FeedbackSubmitted&, const FeedbackSubmitted&) = default;
    };
    struct FeatureRequestSubmitted {
        friend bool operator==(const FeatureRequestSubmitted&, const FeatureRequestSubmitted&) = default;
    };
    struct UpdateStarted {
        bool required = false;
        friend bool operator==(const UpdateStarted&, const UpdateStarted&) = default;
    };
    struct UpdateInstallHandoff {
        bool required = false;
        friend bool operator==(const UpdateInstallHandoff&, const UpdateInstallHandoff&) = default;
    };

    using Payload =
        std::variant<AppOpened, SignInCompleted, SignUpSubmitted, EmailVerified, ChatResponseCompleted,
                     ConversationInstructionsUpdated, ConversationDeleted, ChatShared, ModelSelected,
                     ReasoningEffortSelected, AgentRunStarted, AgentRunFinished, WorkspaceOpened,
                     FeedbackSubmitted, FeatureRequestSubmitted, UpdateStarted, UpdateInstallHandoff>;

    // Any payload above makes an event: AnalyticsEvent(AnalyticsEvent::ModelSelected{model, "chat"}).
    template <typename Case>
    requires std::is_constructible_v<Payload, Case> AnalyticsEvent(Case payload)
        : m_payload(std::move(payload)) {}

    // Returns a payload where an AnalyticsEvent is expected: the constructor template above isn't
    // explicit, so the conversion is implicit. The factories below work the same way.
    static AnalyticsEvent appOpened() { return AppOpened{}; }
    static AnalyticsEvent signInCompleted(const QString& method) { return SignInCompleted{method}; }
    static AnalyticsEvent signUpSubmitted(const QString& method) { return SignUpSubmitted{method}; }
    static AnalyticsEvent emailVerified() { return EmailVerified{}; }
    static AnalyticsEvent chatResponseCompleted(const QString& model,
                                                const std::optional<QString>& reasoningEffort,
                                                int attachmentCount, bool createdConversation,
                                                qint64 durationMilliseconds) {
        // Braces fill the fields by position, so the arguments must follow the struct's
        // declaration order.
        return ChatResponseCompleted{model, reasoningEffort, attachmentCount, createdConversation,
                                     durationMilliseconds};
    }
    static AnalyticsEvent conversationInstructionsUpdated(bool isSet) {
        return ConversationInstructionsUpdated{isSet};
    }
    static AnalyticsEvent conversationDeleted() { return ConversationDeleted{}; }
    static AnalyticsEvent chatShared() { return ChatShared{}; }
    static AnalyticsEvent modelSelected(const QString& model, const QString& surface) {
        return ModelSelected{model, surface};
    }
    static AnalyticsEvent reasoningEffortSelected(const QString& effort) {
        return ReasoningEffortSelected{effort};
    }
    static AnalyticsEvent agentRunStarted(const QString& model, const QString& permissionMode,
                                          const QString& source, bool hasBudget) {
        return AgentRunStarted{model, permissionMode, source, hasBudget};
    }
    static AnalyticsEvent agentRunFinished(const QString& outcome, int stepCount, int toolCallCount,
                                           int editCount, qint64 durationMilliseconds) {
        // agentRunFinished("done", 12, 7, 3, 4500) is sent as step_count 12, tool_call_count 7,
        // edit_count 3 and duration_ms 4500.
        return AgentRunFinished{outcome, stepCount, toolCallCount, editCount, durationMilliseconds};
    }
    static AnalyticsEvent workspaceOpened(int count, const QString& source) {
        return WorkspaceOpened{count, source};
    }
    static AnalyticsEvent feedbackSubmitted(const QString& type, bool hasRating) {
        return FeedbackSubmitted{type, hasRating};
    }
    static AnalyticsEvent featureRequestSubmitted() { return FeatureRequestSubmitted{}; }
    static AnalyticsEvent updateStarted(bool required) { return UpdateStarted{required}; }
    static AnalyticsEvent updateInstallHandoff(bool required) { return UpdateInstallHandoff{required}; }

    // A reference into the event, valid as long as the event lives, so don't keep one taken from a
    // temporary.
    const Payload& payload() const { return m_payload; }
    // The snake_case wire name, "chat_response_completed" and so on.
    QString name() const;
    // The event's own properties; an absent optional field is left out.
    AnalyticsProperties properties() const;

    // Compares the held type first and then its fields, so a sign-in and a sign-up with the method
    // "email" are unequal.
    friend bool operator==(const AnalyticsEvent&, const AnalyticsEvent&) = default;

private:
    // The class has no default constructor, so an event starts out with a payload its maker chose.
    Payload m_payload;
};

} // namespace quorlai
