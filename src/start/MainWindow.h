#pragma once

#include "start/StartExport.h"

#include <QMainWindow>
#include <memory>

namespace quorlai {

// The one main window ("main"); its content area is filled by the application shell. It keeps its size
// and place between launches.
class QUORLAI_START_EXPORT MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr QSize defaultSize{900, 600};
    static constexpr QSize smallestSize{800, 600};
    static inline const QString geometryKey = QStringLiteral("mainWindowGeometry");

    explicit MainWindow(QWidget* parent = nullptr);
    // The window as its first frame shows it, before any screen is built into it: the app's style, the
    // window's face and the application menu's title on the current palette.
    static std::unique_ptr<MainWindow> make();

    // Stores the size, place and maximised state for the next launch.
    void rememberGeometry();

protected:
    void closeEvent(QCloseEvent* event) override;
};

} // namespace quorlai
