#pragma once

#include "ui/account/AccountUi.h"
#include "ui/account/SubmitSheet.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>
#include <optional>

class QVBoxLayout;

namespace quorlai {

class FeedbackService;
class FormButton;
class FormDropdown;
class FormTextEditor;
class FormTextField;

// The kind of feedback; the raw value is what the service receives as "type".
enum class FeedbackType { placeholder, general, bug, featureRequest, improvement, compliment };
QString rawValue(FeedbackType type);
QString feedbackTypeLabel(FeedbackType type);
std::optional<FeedbackType> feedbackTypeFromRaw(const QString& raw);
const QList<FeedbackType>& allFeedbackTypes();

// A star rating; the raw value (1 to 5) is what the service receives, 0 means none.
enum class RatingOption { placeholder, oneStar, twoStars, threeStars, fourStars, fiveStars };
int rawValue(RatingOption rating);
QString ratingLabel(RatingOption rating);
std::optional<RatingOption> ratingFromRaw(int raw);
const QList<RatingOption>& allRatingOptions();

// The subject takes 1 to 200 characters and the message 1 to 2000, counted as user-perceived
// characters after trimming.
bool feedbackSubjectIsValid(const QString& subject);
std::optional<QString> feedbackSubjectError(const QString& subject);
bool feedbackMessageIsValid(const QString& message);
std::optional<QString> feedbackMessageError(const QString& message);

// The feedback sheet: type, subject, message and an optional rating. It closes itself a few seconds
// after a successful submission.
class FeedbackView : public SubmitSheet {
    Q_OBJECT
public:
    static constexpr int closeDelayMs = 3000;

    explicit FeedbackView(AccountServices services, QWidget* parent = nullptr);
    ~FeedbackView() override;

    bool canSubmit() const;
    void submitFeedback();

    FeedbackType selectedType() const { return m_selectedType; }
    RatingOption selectedRating() const { return m_selectedRating; }
    void setSelectedType(FeedbackType type);
    void setSelectedRating(RatingOption rating);

private:
    void refresh() override;

    AccountServices m_services;
    FeedbackService& m_service;
    FeedbackType m_selectedType = FeedbackType::placeholder;
    RatingOption m_selectedRating = RatingOption::placeholder;

    FormDropdown* m_type = nullptr;
    FormTextField* m_subject = nullptr;
    FormTextEditor* m_message = nullptr;
    QWidget* m_messageError = nullptr;
    FormDropdown* m_rating = nullptr;
};

} // namespace quorlai
