#pragma once

#include "ui/account/AccountUi.h"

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
// successful submission; that timer belongs to this sheet and ends with it.
class RequestFeatureView : public QDialog {
    Q_OBJECT
public:
    static constexpr int closeDelayMs = 2000;

    explicit RequestFeatureView(AccountServices services, QWidget* parent = nullptr);
    ~RequestFeatureView() override;

    bool isValid() const;
    void submitRequest();

    QPlainTextEdit* editor() const { return m_editor; }
    bool isSubmitting() const { return m_isSubmitting; }
    bool showsSuccess() const { return m_showSuccess; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    bool showsOutlineError() const;
    void setCloseDelayMs(int ms) { m_closeDelayMs = ms; }

private:
    QCoro::Task<> submit(QString description);
    void refresh();

    AccountServices m_services;
    std::unique_ptr<FeatureRequestService> m_service;
    bool m_isSubmitting = false;
    bool m_showSuccess = false;
    std::optional<QString> m_errorMessage;
    int m_closeDelayMs = closeDelayMs;

    QWidget* m_editorBox = nullptr;
    QPlainTextEdit* m_editor = nullptr;
    QWidget* m_placeholder = nullptr;
    QVBoxLayout* m_lines = nullptr;
    FormButton* m_submit = nullptr;
};

} // namespace quorlai
