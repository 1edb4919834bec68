#pragma once

#include <QMainWindow>

namespace quorlai {

// The one main window ("main"); its content area is filled by the application shell.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
};

} // namespace quorlai
