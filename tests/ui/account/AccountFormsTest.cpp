/*
 * Checks the feedback and feature request sheets, from their text rules up to the request body
 * that reaches the test server. The rule test calls the free validation functions directly. The
 * widget tests open a sheet, fill its fields, submit, and compare the sheet's state, the last
 * request body and the recorded events. These sheets delete themselves on closing, so a sheet may
 * be read after success only while it is known to be alive. The last test places the feature sheet
 * in a real dashboard, where a second sheet follows the first.
 */
#include "AccountFixture.h"
#include "start/ThemeManager.h"
#include "support/Wait.h"
#include "ui/account/FeedbackView.h"
#include "ui/account/RequestFeatureView.h"
#include "ui/kit/FormButton.h"
#include "ui/kit/FormControls.h"
#include "ui/shell/DashboardView.h"

#include <QPlainTextEdit>
#include <QSignalSpy>

namespace quorlai::test {
namespace {

// Three emoji joined by two zero-width joiners: five code points and eight UTF-16 units, so size()
// reports 8 for what a reader sees as one.
const QString emoji = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // one character

TEST(AccountFormRules, LimitsCountCharactersAfterTrimming) {
    // One input run through all three rules; nullopt means that the rule accepts the text.
    struct Case {
        QString text;
        std::optional<QString> subject;
        std::optional<QString> message;
        std::optional<QString> feature;
    };
    const QString subjectTooLong = "Subject must be less than 200 characters";
    // The rows sit on both sides of each limit: 200 and 201 for the subject, 1000 and 1001 for the
    // feature request, 2000 and 2001 for the feedback. Two spaces, 200 letters and a newline make
    // 203 units and pass only because the ends are trimmed before counting. The emoji row holds
    // 1600 UTF-16 units or 1000 code points and still passes the subject rule, so neither of those
    // may be the unit counted.
    const std::vector<Case> cases{
        {"", "Subject is required", "Feedback is required", "Feature request is required"},
        {" \n\t ", "Subject is required", "Feedback is required", "Feature request is required"},
        {QString(200, u'a'), std::nullopt, std::nullopt, std::nullopt},
        {"  " + QString(200, u'a') + "\n", std::nullopt, std::nullopt, std::nullopt},
        {QString(201, u'a'), subjectTooLong, std::nullopt, std::nullopt},
        {emoji.repeated(200), std::nullopt, std::nullopt, std::nullopt},
        {QString(1000, u'a'), subjectTooLong, std::nullopt, std::nullopt},
        {QString(1001, u'a'), subjectTooLong, std::nullopt,
         "Feature request must be less than 1000 characters"},
        {QString(2000, u'a'), subjectTooLong, std::nullopt,
         "Feature request must be less than 1000 characters"},
        {QString(2001, u'a'), subjectTooLong, "Feedback must be less than 2000 characters",
         "Feature request must be less than 1000 characters"},
    };
    for (const Case& c : cases) {
        // Twelve units alone would look the same for the long rows of letters; the size tells them
        // apart, as in "aaaaaaaaaaaa (201)".
        SCOPED_TRACE(c.text.left(12).toStdString() + " (" + std::to_string(c.text.size()) + ")");
        EXPECT_EQ(feedbackSubjectError(c.text), c.subject);
        EXPECT_EQ(feedbackSubjectIsValid(c.text), !c.subject);
        EXPECT_EQ(feedbackMessageError(c.text), c.message);
        EXPECT_EQ(feedbackMessageIsValid(c.text), !c.message);
        EXPECT_EQ(featureRequestError(c.text), c.feature);
    }
    // The raw value differs from the enumerator's name here, so one can't be derived from the
    // other.
    EXPECT_EQ(feedbackTypeFromRaw("suggestion"), FeedbackType::featureRequest);
    // Matching is case-sensitive: the form sends "bug", and "Bug" yields no type.
    EXPECT_FALSE(feedbackTypeFromRaw("Bug"));
    EXPECT_EQ(ratingFromRaw(3), RatingOption::threeStars);
    EXPECT_FALSE(ratingFromRaw(6));
}

class AccountFormsTest : public AccountTest {
protected:
    // The sheet has no parent and is deleted by Qt once it closes, so the returned reference is
    // good only until then. The 50 ms delay keeps the automatic close quick. EXPECT is used
    // because gtest's ASSERT macros need a function that returns void.
    template <typename Sheet> Sheet& open() {
        auto* sheet = new Sheet(services());
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setCloseDelayMs(50);
        sheet->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
        return *sheet;
    }
};

TEST_F(AccountFormsTest, FeedbackIsSentAsTypedAndTheSheetClosesAfterSuccess) {
    FeedbackView& sheet = open<FeedbackView>();
    // Turns null when the sheet is deleted, which can happen while a wait runs the event loop.
    QPointer<FeedbackView> guard(&sheet);
    auto* submit = find<FormButton>(&sheet, "submitButton");
    auto* subject = find<QLineEdit>(&sheet, "subjectField");
    auto* message = find<FormTextEditor>(&sheet, "messageEditor");
    EXPECT_EQ(find<QComboBox>(&sheet, "typeDropdown")->currentText(), "Select feedback type");
    EXPECT_EQ(find<QComboBox>(&sheet, "ratingDropdown")->currentText(), "Rate your experience (1-5 stars)");

    subject->setText("  Crash on start ");
    // Three spaces trim to nothing, so the editor is not empty but the message still counts as
    // missing.
    message->setText("   ");
    EXPECT_EQ(labelText(&sheet, "messageValidation"), "Feedback is required");
    EXPECT_FALSE(sheet.canSubmit());
    message->setText("\nIt crashes.\n");
    EXPECT_FALSE(find<QWidget>(&sheet, "messageValidation"));
    EXPECT_FALSE(sheet.canSubmit()) << "no type chosen";
    sheet.setSelectedType(FeedbackType::bug);
    ASSERT_TRUE(sheet.canSubmit());
    EXPECT_TRUE(submit->isEnabled());

    // A refusal keeps every entry; the next press clears the line.
    hooks.respondNext("POST", "/api/feedback", 500, R"({"message":"Feedback is closed today"})");
    submit->click();
    ASSERT_TRUE(waitFor([&] { return !sheet.isSubmitting(); }));
    EXPECT_EQ(sheet.errorMessage(), "Server error (500): Feedback is closed today");
    EXPECT_EQ(subject->text(), "  Crash on start ");
    EXPECT_EQ(sheet.selectedType(), FeedbackType::bug);
    EXPECT_TRUE(events.isEmpty());

    // The spy has to exist before the click, or an early close could go unrecorded.
    QSignalSpy closed(&sheet, &QDialog::finished);
    submit->click();
    // No events run between the click and this check, so the old error must be cleared on
    // submitting and not when the answer arrives.
    EXPECT_FALSE(sheet.errorMessage());
    // Success lasts about 50 ms before the sheet goes, so either state ends the wait. Testing the
    // guard first keeps the lambda from calling into a deleted sheet.
    ASSERT_TRUE(waitFor([&] { return !guard || sheet.showsSuccess(); }));
    // Trimming serves only the checks: spaces and newlines go out as typed, and without a chosen
    // rating the body has no rating key.
    EXPECT_EQ(
        lastBody("POST", "/api/feedback"),
        (nlohmann::json{{"type", "bug"}, {"subject", "  Crash on start "}, {"message", "\nIt crashes.\n"}}));
    ASSERT_EQ(trackedEvents.size(), 1u);
    EXPECT_EQ(trackedEvents.front().name(), "feedback_submitted");
    EXPECT_EQ(trackedEvents.front().properties().value("type"), AnalyticsValue("bug"));
    EXPECT_EQ(trackedEvents.front().properties().value("has_rating"), AnalyticsValue(false));
    if (guard) {
        EXPECT_TRUE(subject->text().isEmpty());
        EXPECT_EQ(sheet.selectedType(), FeedbackType::placeholder);
        EXPECT_FALSE(submit->isEnabled());
    }
    // wait() reports only new signals, so a close that happened during the earlier wait is caught
    // by the count.
    ASSERT_TRUE(closed.count() == 1 || closed.wait(kWait));
}

TEST_F(AccountFormsTest, FeedbackTypeAndRatingGoOutAsTheirRawValues) {
    FeedbackView& sheet = open<FeedbackView>();
    // A minute in place of 50 ms keeps the success message up for the checks; the test closes the
    // sheet itself.
    sheet.setCloseDelayMs(60000);
    find<QLineEdit>(&sheet, "subjectField")->setText("Nice");
    find<FormTextEditor>(&sheet, "messageEditor")->setText("Works well");
    sheet.setSelectedType(FeedbackType::general);
    sheet.setSelectedRating(RatingOption::threeStars);
    EXPECT_EQ(find<QComboBox>(&sheet, "ratingDropdown")->currentText(), "3 stars - Average");
    sheet.submitFeedback();
    ASSERT_TRUE(waitFor([&] { return sheet.showsSuccess(); }));
    const nlohmann::json body = lastBody("POST", "/api/feedback");
    EXPECT_EQ(body["type"], "other");
    EXPECT_EQ(body["rating"], 3);
    EXPECT_EQ(trackedEvents.back().properties().value("has_rating"), AnalyticsValue(true));
    EXPECT_EQ(labelText(&sheet, "successMessage"), "Feedback submitted successfully!");
    sheet.close();
}

TEST_F(AccountFormsTest, FeatureRequestIsSentAsTypedAndTheSheetClosesAfterSuccess) {
    RequestFeatureView& sheet = open<RequestFeatureView>();
    QPointer<RequestFeatureView> guard(&sheet);
    auto* submit = find<FormButton>(&sheet, "submitButton");
    EXPECT_TRUE(find<QWidget>(&sheet, "descriptionPlaceholder")->isVisible());
    EXPECT_FALSE(sheet.showsOutlineError());
    EXPECT_FALSE(submit->isEnabled());

    // Four characters that trim to nothing: the placeholder hides because the editor has content,
    // while the rule still reports missing text.
    sheet.editor()->setPlainText("  \n ");
    EXPECT_FALSE(find<QWidget>(&sheet, "descriptionPlaceholder")->isVisible());
    EXPECT_TRUE(sheet.showsOutlineError());
    EXPECT_EQ(labelText(&sheet, "validationError"), "Feature request is required");
    EXPECT_FALSE(submit->isEnabled());

    sheet.editor()->setPlainText(" Dark mode \n");
    // With an empty body, the wording checked below can't come from the server.
    hooks.respondNext("POST", "/api/feature-requests", 401, "");
    submit->click();
    ASSERT_TRUE(waitFor([&] { return !sheet.isSubmitting(); }));
    EXPECT_EQ(sheet.errorMessage(), "Unauthorized. Please log in again.");
    EXPECT_EQ(sheet.editor()->toPlainText(), " Dark mode \n");

    QSignalSpy closed(&sheet, &QDialog::finished);
    submit->click();
    EXPECT_FALSE(sheet.errorMessage());
    ASSERT_TRUE(closed.count() == 1 || closed.wait(kWait));
    EXPECT_EQ(lastBody("POST", "/api/feature-requests"), (nlohmann::json{{"description", " Dark mode \n"}}));
    // A single entry means that the refused first try recorded no event.
    EXPECT_EQ(events, QStringList{"feature_request_submitted"});
}

// The close timer of a sheet that was closed early must not close the next one the dashboard opens.
TEST_F(AccountFormsTest, AClosedSheetsTimerNeverClosesANewerSheet) {
    ThemeManager theme([] { return false; });
    DashboardView dashboard(*state, theme, appServices());
    QPointer<RequestFeatureView> first;
    int made = 0;
    dashboard.parts().addSheet(DashboardSheet::requestFeature, [&](QWidget* parent) -> QDialog* {
        auto* sheet = new RequestFeatureView(services(), parent);
        // Leaves 300 ms in which the test can dismiss the sheet by hand before its timer does.
        sheet->setCloseDelayMs(300);
        if (made++ == 0)
            first = sheet;
        return sheet;
    });
    ASSERT_EQ(dashboard.assemble(), QStringList());
    dashboard.resize(1100, 700);
    dashboard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dashboard));

    dashboard.setSheetRaised(DashboardSheet::requestFeature, true);
    ASSERT_TRUE(first);
    first->editor()->setPlainText("Export chats");
    first->submitRequest();
    ASSERT_TRUE(waitFor([&] { return first && first->showsSuccess(); }));
    first->reject();
    ASSERT_FALSE(dashboard.isSheetRaised(DashboardSheet::requestFeature));

    // Without this wait, findChild below could return the old sheet, which is still a child of the
    // dashboard until it is deleted.
    ASSERT_TRUE(waitUntil([&] { return !first; }, kWait)) << "the first sheet is gone";
    dashboard.setSheetRaised(DashboardSheet::requestFeature, true);
    auto* second = dashboard.findChild<RequestFeatureView*>();
    ASSERT_TRUE(second);
    // Longer than the first sheet's wait: the second stays, and closes only through its own timer.
    QSignalSpy secondClosed(second, &QDialog::finished);
    // 900 ms is three times the first sheet's delay. A false result means that the wait timed out
    // with no finished signal; the second sheet is never submitted here.
    EXPECT_FALSE(secondClosed.wait(900));
    EXPECT_TRUE(dashboard.isSheetRaised(DashboardSheet::requestFeature));
    dashboard.setSheetRaised(DashboardSheet::requestFeature, false);
}

} // namespace
} // namespace quorlai::test
