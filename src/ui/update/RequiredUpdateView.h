#pragma once

#include "update/RequiredUpdateRecord.h"

#include <QWidget>

class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace quorlai {

class Spinner;
class StyledButton;
class SymbolView;
class UpdateService;

// The screen that stands in for the whole app while an update is required: what is required, the
// release notes, the updater's progress or failure, and the ways on (install, check again, the web
// download page, quit). It keeps no state: it follows the service and forwards every action to it.
class RequiredUpdateView : public QWidget {
    Q_OBJECT
public:
    RequiredUpdateView(UpdateService& updateService, RequiredUpdateRecord update, QWidget* parent = nullptr);

    void setUpdate(const RequiredUpdateRecord& update);
    // The status line for the download's progress: "Downloading… N%", N truncated.
    static QString downloadingText(double progress);

    // Colours from the current palette; the root calls it when the theme changes.
    void applyPalette();

Q_SIGNALS:
    // "Quit QuorlAI": the application's quit request.
    void quitRequested();

private:
    void refresh();

    UpdateService& m_updateService;
    RequiredUpdateRecord m_update;
    QWidget* m_icon = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_message = nullptr;
    QGroupBox* m_notesBox = nullptr;
    QLabel* m_notes = nullptr;
    QStackedWidget* m_status = nullptr;
    QLabel* m_explanation = nullptr;
    QWidget* m_checking = nullptr;
    QWidget* m_installing = nullptr;
    QWidget* m_downloading = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_progressText = nullptr;
    QWidget* m_errorPage = nullptr;
    SymbolView* m_errorIcon = nullptr;
    QLabel* m_errorText = nullptr;
    QList<QLabel*> m_busyLabels;
    QList<Spinner*> m_spinners;
    StyledButton* m_install = nullptr;
    StyledButton* m_retry = nullptr;
    QPushButton* m_downloadLink = nullptr;
    QPushButton* m_quit = nullptr;
};

} // namespace quorlai
