#pragma once

#include "ui/account/AccountUi.h"
#include "ui/account/SubmitSheet.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <memory>
#include <optional>

class QPlainTextEdit;
class QVBoxLayout;

namespace quorlai {

class FeatureRequestService;
class FormButton;

// A description of 1 to 1000 user-perceived characters after trimming.
bool featureRequestIsValid(const QString& description);
// The line under the editor for an invalid description.
std::optional<QString> featureRequestError(const QString& description);

// The feature-request sheet: one description, sent as typed. It closes itself shortly after a
// successful submission.
class RequestFeatureView : public SubmitSheet {
    Q_OBJECT
public:
    static constexpr int closeDelayMs = 2000;

    explicit RequestFeatureView(AccountServices services, QWidget* parent = nullptr);
    ~RequestFeatureView() override;

    bool isValid() const;
    void submitRequest();

    QPlainTextEdit* editor() const { return m_editor; }
    bool showsOutlineError() const;

private:
    void refresh() override;

    AccountServices m_services;
    FeatureRequestService& m_service;

    QWidget* m_editorBox = nullptr;
    QPlainTextEdit* m_editor = nullptr;
    QWidget* m_placeholder = nullptr;
    QVBoxLayout* m_lines = nullptr;
};

} // namespace quorlai
