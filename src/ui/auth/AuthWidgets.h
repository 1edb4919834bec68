#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

class QLabel;
class QScrollArea;
class QVariantAnimation;
class QVBoxLayout;

namespace quorlai {

class Spinner;

// The fixed look of the signed-out screens: black window, one translucent card, white at set opacities.
namespace AuthLook {
QColor white(qreal opacity);
QColor red();   // errors, 90 %
QColor green(); // successes, 90 %
QColor solidRed();
QColor solidGreen();
} // namespace AuthLook

// Small drawn symbols the screens need beside the kit's icons.
enum class AuthGlyph { none, lockClosed, lockOpen, globe, arrowLeft, envelope };
void paintAuthGlyph(QPainter& painter, AuthGlyph glyph, const QRectF& box, const QColor& color);

// The app's mark: a rounded tile with a stylised "Q".
class LogoView : public QWidget {
    Q_OBJECT
public:
    explicit LogoView(int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A 380-wide card on the ultra-thin material: 30 of padding, 20 between items, radius 20.
class AuthCard : public QWidget {
    Q_OBJECT
public:
    explicit AuthCard(QWidget* parent = nullptr);
    QVBoxLayout* column() const { return m_column; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_column;
};

// Black to the window's edges with the card in the middle; scrolls when the window is too short.
class AuthPage : public QWidget {
    Q_OBJECT
public:
    explicit AuthPage(QWidget* parent = nullptr);
    AuthCard* card() const { return m_card; }
    QVBoxLayout* column() const;

    // The logo, title and subtitle every card opens with; returns the title and subtitle labels.
    std::pair<QLabel*, QLabel*> addHeader(const QString& title, const QString& subtitle);
    // A red (error) or green (success) line, hidden until it has text.
    QLabel* addMessage(bool isError, const QString& objectName);
    // Adds an item that spans the card like the main buttons do (inputs, rows, dividers).
    QWidget* addWide(QWidget* widget);

protected:
    void paintEvent(QPaintEvent* event) override;
    // A short window tightens the card's spacing before it makes the page scroll.
    void resizeEvent(QResizeEvent* event) override;
    // The card's content changed (a message, another step): it may fit again, or no longer.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitHeight();

    QScrollArea* m_scroll;
    AuthCard* m_card;
    bool m_compact = false;
};

// Plain text in one of the app's fonts and a fixed colour; outside text is never read as markup.
QLabel* authLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent,
                  Qt::Alignment alignment = Qt::AlignHCenter);
// Sets the label's text and shows it, or hides it when there is none.
void showMessage(QLabel* label, const std::optional<QString>& text);

// A one-line input in the screens' look. Return does nothing: only the buttons act.
class AuthTextField : public QLineEdit {
    Q_OBJECT
public:
    AuthTextField(const QString& placeholder, QWidget* parent = nullptr);
    static QString inputStyle();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// A password input with a button that shows or hides the text.
class AuthPasswordRow : public QFrame {
    Q_OBJECT
public:
    AuthPasswordRow(const QString& placeholder, const QString& objectName, QWidget* parent = nullptr);
    QLineEdit* field() const { return m_field; }
    QAbstractButton* revealButton() const { return m_reveal; }
    QString text() const { return m_field->text(); }
    bool isRevealed() const { return m_field->echoMode() == QLineEdit::Normal; }
    void setRevealed(bool revealed);

Q_SIGNALS:
    void textChanged(const QString& text);

private:
    QLineEdit* m_field;
    QAbstractButton* m_reveal;
};

// The screens' main buttons: white at 3 % with a faint outline, at least 44 high; grows to 103 % under
// the pointer; a spinner and the busy title while loading; 60 % opacity while it cannot be pressed.
class AuthButton : public QAbstractButton {
    Q_OBJECT
public:
    AuthButton(const QString& title, const QString& busyTitle, AuthGlyph glyph, QWidget* parent = nullptr);
    void setLoading(bool loading);
    bool isLoading() const { return m_loading; }
    // Grows under the pointer (the Google button does not).
    void setHoverEffect(bool on) { m_hoverEffect = on; }
    void setTitle(const QString& title);
    QString currentTitle() const { return m_loading ? m_busyTitle : m_title; }
    qreal hoverProgress() const { return m_hover; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void animateHover(bool over);
    void placeSpinner();

    QString m_title;
    QString m_busyTitle;
    AuthGlyph m_glyph;
    bool m_loading = false;
    bool m_hoverEffect = true;
    qreal m_hover = 0;
    QVariantAnimation* m_animation;
    Spinner* m_spinner;
};

// A borderless text button ("Sign Up", "Forgot Password?"), optionally with a leading glyph.
class AuthLinkButton : public QPushButton {
    Q_OBJECT
public:
    AuthLinkButton(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr,
                   AuthGlyph glyph = AuthGlyph::none);
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;
    QSize sizeHint() const override;

private:
    QColor m_color;
    AuthGlyph m_glyph;
};

// The "or" row between the form and the Google button.
class OrDivider : public QWidget {
    Q_OBJECT
public:
    explicit OrDivider(QWidget* parent = nullptr);
};

// Every label inside `widget` shows its text as plain text (the kit's message lines leave it to Qt).
template <typename T> T* asPlainText(T* widget) {
    for (QLabel* label : widget->template findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
    return widget;
}

// A row of widgets centred in the card, `spacing` apart.
QWidget* centredRow(QWidget* parent, std::initializer_list<QWidget*> items, int spacing);

// The "or" divider, the Google button and the row shown while the browser has the sign-in.
struct GoogleSignInControls {
    AuthButton* button;
    QWidget* waiting;
    AuthLinkButton* cancel;
};
GoogleSignInControls addGoogleSignIn(AuthPage& page);

} // namespace quorlai
