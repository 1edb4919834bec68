/*
 * Maps feedback types and ratings to labels and service values, validates the texts, and builds
 * the sheet that sends them. A dropdown row is an index into allFeedbackTypes or allRatingOptions,
 * so the placeholder has to stay first in both lists. Changes in the controls lead to refresh,
 * which updates the message error and passes canSubmit on to refreshStatus. submitFeedback gives
 * submitWith two steps, one that sends the values captured at the press and one that reports the
 * event and empties the form after success.
 */
#include "ui/account/FeedbackView.h"

#include "api/FeedbackService.h"
#include "base/Launch.h"
#include "base/Text.h"
#include "ui/kit/FormButton.h"
#include "ui/kit/FormControls.h"
#include "ui/kit/KitStyle.h"

#include <QHBoxLayout>
#include <QListView>
#include <QVBoxLayout>

namespace quorlai {

// These strings are what the service receives and differ from the enumerator names in places:
// general is sent as "other" and featureRequest as "suggestion". The placeholder has an empty
// value, which canSubmit keeps from being sent.
QString rawValue(FeedbackType type) {
    switch (type) {
    case FeedbackType::placeholder:
        return {};
    case FeedbackType::general:
        return QStringLiteral("other");
    case FeedbackType::bug:
        return QStringLiteral("bug");
    case FeedbackType::featureRequest:
        return QStringLiteral("suggestion");
    case FeedbackType::improvement:
        return QStringLiteral("improvement");
    case FeedbackType::compliment:
        return QStringLiteral("compliment");
    }
    // Reached just for a value outside the enumerators. With no default case above, compilers can
    // warn when a new enumerator is left out.
    return {};
}

QString feedbackTypeLabel(FeedbackType type) {
    switch (type) {
    case FeedbackType::placeholder:
        return QStringLiteral("Select feedback type");
    case FeedbackType::general:
        return QStringLiteral("General Feedback");
    case FeedbackType::bug:
        return QStringLiteral("Bug Report");
    case FeedbackType::featureRequest:
        return QStringLiteral("Feature Request");
    case FeedbackType::improvement:
        return QStringLiteral("Improvement Suggestion");
    case FeedbackType::compliment:
        return QStringLiteral("Compliment");
    }
    return {};
}

// The order defines the dropdown rows: row 2 is bug. A new type has to be added here too, or it
// can be neither chosen nor found by feedbackTypeFromRaw. The list is built once, so the reference
// stays valid.
const QList<FeedbackType>& allFeedbackTypes() {
    static const QList<FeedbackType> all{FeedbackType::placeholder, FeedbackType::general,
                                         FeedbackType::bug,         FeedbackType::featureRequest,
                                         FeedbackType::improvement, FeedbackType::compliment};
    return all;
}

// Inverts rawValue by searching the list, so the strings are kept in one place. "suggestion" gives
// featureRequest, an unknown or differently cased string gives nullopt, and an empty one gives the
// placeholder.
std::optional<FeedbackType> feedbackTypeFromRaw(const QString& raw) {
    for (FeedbackType type : allFeedbackTypes()) {
        if (rawValue(type) == raw)
            return type;
    }
    return std::nullopt;
}

// The cast relies on the enumerators being declared in order from placeholder at 0, which makes
// fourStars 4. Reordering them would change the rating that is sent.
int rawValue(RatingOption rating) {
    return static_cast<int>(rating);
}

QString ratingLabel(RatingOption rating) {
    switch (rating) {
    case RatingOption::placeholder:
        return QStringLiteral("Rate your experience (1-5 stars)");
    case RatingOption::oneStar:
        return QStringLiteral("1 star - Very Poor");
    case RatingOption::twoStars:
        return QStringLiteral("2 stars - Poor");
    case RatingOption::threeStars:
        return QStringLiteral("3 stars - Average");
    case RatingOption::fourStars:
        return QStringLiteral("4 stars - Good");
    case RatingOption::fiveStars:
        return QStringLiteral("5 stars - Excellent");
    }
    return {};
}

// The range is tested before the cast, since a cast alone would accept any number: 3 gives
// threeStars, 0 the placeholder, -1 and 6 nullopt. The bounds have to follow the enum.
std::optional<RatingOption> ratingFromRaw(int raw) {
    if (raw < 0 || raw > 5)
        return std::nullopt;
    return static_cast<RatingOption>(raw);
}

// Here the position equals the raw value as well, because the list follows the enum's own order.
const QList<RatingOption>& allRatingOptions() {
    static const QList<RatingOption> all{RatingOption::placeholder, RatingOption::oneStar,
                                         RatingOption::twoStars,    RatingOption::threeStars,
                                         RatingOption::fourStars,   RatingOption::fiveStars};
    return all;
}

namespace {

// Each limit feeds both the check and the number in the error text, so the two can't drift apart.
constexpr qsizetype subjectLimit = 200;
constexpr qsizetype messageLimit = 2000;

// A dropdown whose first entry is the placeholder: shown until a choice is made, never offered.
FormDropdown* placeholderDropdown(const QStringList& labels, const QString& placeholder, QWidget* parent) {
    auto* dropdown = new FormDropdown(labels, placeholder, parent);
    // The row is hidden, not removed, so the other rows keep their indexes into the option lists.
    if (auto* list = qobject_cast<QListView*>(dropdown->view()))
        list->setRowHidden(0, true);
    dropdown->setCurrentIndex(0);
    return dropdown;
}

} // namespace

// Returns the text to show, or nullopt when the subject is valid. The yes-or-no check below is
// derived from it, so the two agree.
std::optional<QString> feedbackSubjectError(const QString& subject) {
    return textLimitError(subject, subjectLimit, QStringLiteral("Subject is required"),
                          QStringLiteral("Subject must be less than %1 characters").arg(subjectLimit));
}

bool feedbackSubjectIsValid(const QString& subject) {
    return !feedbackSubjectError(subject);
}

std::optional<QString> feedbackMessageError(const QString& message) {
    return textLimitError(message, messageLimit, QStringLiteral("Feedback is required"),
                          QStringLiteral("Feedback must be less than %1 characters").arg(messageLimit));
}

bool feedbackMessageIsValid(const QString& message) {
    return !feedbackMessageError(message);
}

// m_service is bound through the m_services member, as the parameter has been moved from; the
// declaration order in the class makes that work.
FeedbackView::FeedbackView(AccountServices services, QWidget* parent)
    : SubmitSheet({QStringLiteral("feedbackSheet"), QStringLiteral("Share Your Feedback"),
                   AppFonts::font(AppFonts::Family::plusJakartaSans, AppFonts::Weight::bold, 22),
                   QStringLiteral("Submit Feedback"), QStringLiteral("Feedback submitted successfully!"),
                   closeDelayMs, QSize(500, 550), QMargins(24, 16, 24, 24), 12},
                  parent),
      m_services(std::move(services)), m_service(m_services.feedback) {
    QVBoxLayout* column = form();
    // Adds a labelled block to the form and returns its layout, so that the message block can take
    // its error line beneath the editor.
    auto field = [&](const QString& label, bool required, QWidget* control) {
        auto* box = new QVBoxLayout;
        box->setSpacing(6);
        box->addWidget(new FormLabel(label, required, this));
        box->addWidget(control);
        column->addLayout(box);
        return box;
    };

    // Labels are generated from the same list that the index is later looked up in, which keeps
    // row and type in step.
    QStringList typeLabels;
    for (FeedbackType type : allFeedbackTypes())
        typeLabels << feedbackTypeLabel(type);
    m_type = placeholderDropdown(typeLabels, QStringLiteral("Select feedback type"), this);
    m_type->setObjectName(QStringLiteral("typeDropdown"));
    field(QStringLiteral("Type"), true, m_type);

    m_subject = new FormTextField(QStringLiteral("Brief summary of your feedback"), false, this);
    m_subject->setObjectName(QStringLiteral("subjectField"));
    field(QStringLiteral("Subject"), true, m_subject);

    m_message = new FormTextEditor(QStringLiteral("Detailed description of your feedback"), 80, 120, this);
    m_message->setObjectName(QStringLiteral("messageEditor"));
    // Tab moves on to the next control instead of inserting a tab character into the message.
    m_message->editor()->setTabChangesFocus(true);
    auto* messageBox = field(QStringLiteral("Message"), true, m_message);
    // A container of its own lets refresh replace the error line and hide the whole area without
    // touching the editor.
    m_messageError = new QWidget(this);
    m_messageError->setLayout(new QVBoxLayout);
    m_messageError->layout()->setContentsMargins(0, 0, 0, 0);
    messageBox->addWidget(m_messageError);

    QStringList ratingLabels;
    for (RatingOption rating : allRatingOptions())
        ratingLabels << ratingLabel(rating);
    m_rating = placeholderDropdown(ratingLabels, QStringLiteral("Rate your experience (optional)"), this);
    m_rating->setObjectName(QStringLiteral("ratingDropdown"));
    field(QStringLiteral("Rating"), false, m_rating);

    column->addStretch(1);

    // Connected after the controls are built, because refresh reads the subject, the message and
    // the error area. The fallback covers index -1, which a combo box reports when nothing is
    // selected.
    connect(m_type, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_selectedType = allFeedbackTypes().value(index, FeedbackType::placeholder);
        refresh();
    });
    connect(m_rating, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_selectedRating = allRatingOptions().value(index, RatingOption::placeholder);
        refresh();
    });
    connect(m_subject, &QLineEdit::textChanged, this, &FeedbackView::refresh);
    connect(m_message->editor(), &QPlainTextEdit::textChanged, this, &FeedbackView::refresh);
    connect(submitButton(), &QAbstractButton::clicked, this, &FeedbackView::submitFeedback);
    refresh();
}

FeedbackView::~FeedbackView() = default;

// Moves the dropdown and leaves m_selectedType to the index handler, so the control and the member
// change together. Choosing the current type again emits nothing, and nothing needs to change.
void FeedbackView::setSelectedType(FeedbackType type) {
    m_type->setCurrentIndex(static_cast<int>(allFeedbackTypes().indexOf(type)));
}

void FeedbackView::setSelectedRating(RatingOption rating) {
    m_rating->setCurrentIndex(static_cast<int>(allRatingOptions().indexOf(rating)));
}

// The rating is optional and therefore not tested.
bool FeedbackView::canSubmit() const {
    return m_selectedType != FeedbackType::placeholder && feedbackSubjectIsValid(m_subject->text()) &&
           feedbackMessageIsValid(m_message->text());
}

void FeedbackView::refresh() {
    const QString message = m_message->text();
    // An empty message is invalid but shows no error, so a fresh form doesn't open in red. A
    // message of spaces alone does show one, as trimming leaves it with no characters.
    const bool showMessageError = !feedbackMessageIsValid(message) && !message.isEmpty();
    m_message->setShowError(showMessageError);
    clearLayout(m_messageError->layout());
    if (showMessageError)
        m_messageError->layout()->addWidget(validationLine(feedbackMessageError(message).value_or(QString()),
                                                           m_messageError,
                                                           QStringLiteral("messageValidation")));
    // A hidden widget takes no room in the layout, so no gap remains under the editor while there
    // is no error.
    m_messageError->setVisible(showMessageError);

    // The subject has no error line here; an invalid one shows up just through canSubmit.
    refreshStatus(canSubmit());
}

void FeedbackView::submitFeedback() {
    if (!canSubmit() || isSubmitting())
        return;
    // An unset rating is passed as nullopt, not as 0; fourStars is passed as 4.
    const std::optional<int> rating = m_selectedRating == RatingOption::placeholder
                                          ? std::nullopt
                                          : std::optional<int>(rawValue(m_selectedRating));
    // Type and rating flag are fixed now, as the user's later choices must not alter what the
    // event reports.
    const QString type = rawValue(m_selectedType);
    const bool hasRating = rating.has_value();
    // The texts are copied at the press, so the request doesn't depend on the fields afterwards.
    auto send = [this, type, subject = m_subject->text(), message = m_message->text(), rating] {
        return m_service.submit(type, subject, message, rating);
    };
    auto succeeded = [this, type, hasRating] {
        if (m_services.track)
            m_services.track(AnalyticsEvent::feedbackSubmitted(type, hasRating));
        {
            // Without the blockers each index change would run its handler and refresh a
            // half-reset form. With them the handlers don't run, so the two selection members are
            // reset by hand below.
            const QSignalBlocker blockType(m_type), blockRating(m_rating);
            m_type->setCurrentIndex(0);
            m_rating->setCurrentIndex(0);
        }
        m_selectedType = FeedbackType::placeholder;
        m_selectedRating = RatingOption::placeholder;
        // The selections are already back at the placeholder here, so the refresh set off by
        // clearing the text sees the form as not submittable.
        m_subject->clear();
        m_message->setText(QString());
    };
    launch(submitWith(send, succeeded));
}

} // namespace quorlai
