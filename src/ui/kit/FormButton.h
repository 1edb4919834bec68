#pragma once

#include <QAbstractButton>

namespace quorlai {

class Spinner;

// A full-width form button with a loading state: disabled while loading or disabled, with a
// spinner before the title while loading.
class FormButton : public QAbstractButton {
    Q_OBJECT

public:
    enum class FormButtonStyle { primary, secondary, destructive };

    FormButton(const QString& title, FormButtonStyle style = FormButtonStyle::primary, QWidget* parent = nullptr);

    void setLoading(bool loading);
    void setDisabled(bool disabled);
    bool isLoading() const { return m_loading; }
    Spinner* spinner() const { return m_spinner; }
    QColor spinnerTint() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshState();

    FormButtonStyle m_style;
    bool m_loading = false;
    bool m_disabled = false;
    Spinner* m_spinner;
};

} // namespace quorlai
