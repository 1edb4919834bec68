/*
 * Turns an event's payload into what the analytics destination receives: a snake_case name and a
 * map of properties. Both methods visit the payload variant with a set of lambdas, one picked by
 * the payload's type, and neither changes the event. AnalyticsService::track calls the two
 * together for one send. A new payload needs a lambda in name() to compile, and one in
 * properties() as well if it has fields.
 */
#include "app/AnalyticsEvent.h"

namespace quorlai {
namespace {

// Merges several lambdas into one object: it inherits their call operators, and the using
// declaration puts them into one overload set for std::visit to choose from. As an aggregate it
// deduces its template arguments from the braces, which C++20 allows without a deduction guide.
template <typename... Handlers> struct Overloaded : Handlers... { using Handlers::operator()...; };

using E = AnalyticsEvent;

} // namespace

// There is no catch-all lambda, so a payload type without a name stops the build. The lambdas must
// share one return type, here const char*, and the literals they return have static storage, so
// the pointer stays valid after the visit.
QString AnalyticsEvent::name() const {
    const char* text = std::visit(
        Overloaded{
            [](const E::AppOpened&) { return "app_opened"; },
            [](const E::SignInCompleted&) { return "sign_in_completed"; },
            [](const E::SignUpSubmitted&) { return "sign_up_submitted"; },
            [](const E::EmailVerified&) { return "email_verified"; },
            [](const E::ChatResponseCompleted&) { return "chat_response_completed"; },
            [](const E::ConversationInstructionsUpdated&) { return "conversation_instructions_updated"; },
            [](const E::ConversationDeleted&) { return "conversation_deleted"; },
            [](const E::ChatShared&) { return "chat_shared"; },
            [](const E::ModelSelected&) { return "model_selected"; },
            [](const E::ReasoningEffortSelected&) { return "reasoning_effort_selected"; },
            [](const E::AgentRunStarted&) { return "agent_run_started"; },
            [](const E::AgentRunFinished&) { return "agent_run_finished"; },
            [](const E::WorkspaceOpened&) { return "workspace_opened"; },
            [](const E::FeedbackSubmitted&) { return "feedback_submitted"; },
            [](const E::FeatureRequestSubmitted&) { return "feature_request_submitted"; },
            [](const E::UpdateStarted&) { return "update_started"; },
            [](const E::UpdateInstallHandoff&) { return "update_install_handoff"; },
        },
        m_payload);
    return QString::fromLatin1(text);
}

// The generic lambda at the end takes payloads without a lambda of their own, such as AppOpened,
// and gives an empty map; an exact match is preferred over it. Because of it, a payload with
// fields but no lambda would compile and send none of them.
AnalyticsProperties AnalyticsEvent::properties() const {
    return std::visit(Overloaded{
                          [](const E::SignInCompleted& e) {
                              return AnalyticsProperties{{"method", e.method}};
                          },
                          [](const E::SignUpSubmitted& e) {
                              return AnalyticsProperties{{"method", e.method}};
                          },
                          [](const E::ChatResponseCompleted& e) {
                              // has_attachments is derived from the count: 2 gives
                              // attachment_count 2 and true, 0 gives 0 and false.
                              AnalyticsProperties result{{"model", e.model},
                                                         {"attachment_count", e.attachmentCount},
                                                         {"has_attachments", e.attachmentCount > 0},
                                                         {"created_conversation", e.createdConversation},
                                                         {"duration_ms", e.durationMilliseconds}};
                              // Without an effort the key is left out, not sent as empty text: the
                              // map then has five entries, otherwise six.
                              if (e.reasoningEffort)
                                  result.insert(QStringLiteral("reasoning_effort"), *e.reasoningEffort);
                              return result;
                          },
                          [](const E::ConversationInstructionsUpdated& e) {
                              return AnalyticsProperties{{"is_set", e.isSet}};
                          },
                          [](const E::ModelSelected& e) {
                              return AnalyticsProperties{{"model", e.model}, {"surface", e.surface}};
                          },
                          [](const E::ReasoningEffortSelected& e) {
                              return AnalyticsProperties{{"effort", e.effort}};
                          },
                          [](const E::AgentRunStarted& e) {
                              // These keys repeat the names AnalyticsServiceSink reads from the
                              // agent's report, but the two lists are separate: renaming one here
                              // changes what is sent and not what is read.
                              return AnalyticsProperties{{"model", e.model},
                                                         {"permission_mode", e.permissionMode},
                                                         {"source", e.source},
                                                         {"has_budget", e.hasBudget}};
                          },
                          [](const E::AgentRunFinished& e) {
                              return AnalyticsProperties{{"outcome", e.outcome},
                                                         {"step_count", e.stepCount},
                                                         {"tool_call_count", e.toolCallCount},
                                                         {"edit_count", e.editCount},
                                                         {"duration_ms", e.durationMilliseconds}};
                          },
                          [](const E::WorkspaceOpened& e) {
                              return AnalyticsProperties{{"count", e.count}, {"source", e.source}};
                          },
                          [](const E::FeedbackSubmitted& e) {
                              return AnalyticsProperties{{"type", e.type}, {"has_rating", e.hasRating}};
                          },
                          [](const E::UpdateStarted& e) {
                              return AnalyticsProperties{{"required", e.required}};
                          },
                          [](const E::UpdateInstallHandoff& e) {
                              return AnalyticsProperties{{"required", e.required}};
                          },
                          [](const auto&) { return AnalyticsProperties{}; },
                      },
                      m_payload);
}

} // namespace quorlai
