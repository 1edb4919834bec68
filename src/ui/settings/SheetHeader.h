#pragma once

#include <QString>
#include <QWidget>

class QDialog;
class QLabel;

namespace quorlai {

// The title row of the usage and team sheets: the title on the left and the close button, which
// rejects the sheet, on the right.
class SheetHeader : public QWidget {
    Q_OBJECT

public:
    SheetHeader(const QString& title, QDialog& sheet);

    // Paints `sheet` and the title in the palette of the moment.
    void applyPalette(QDialog& sheet);

private:
    QLabel* m_title;
};

} // namespace quorlai
