#pragma once

#include "ui/kit/FormControls.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/ShellStyle.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QString>
#include <QWidget>

namespace quorlai {

// The title row of the usage and team sheets: the title on the left and the close button, which
// rejects the sheet, on the right.
class SheetHeader : public QWidget {
public:
    SheetHeader(const QString& title, QDialog& sheet) : QWidget(&sheet) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        m_title =
            plainTextLabel(title, AppFonts::font(AppFonts::Family::plusJakartaSans, AppFonts::Weight::bold, 20), this);
        row->addWidget(m_title);
        row->addStretch(1);
        auto* close = new CloseButton(this);
        close->setObjectName(QStringLiteral("closeButton"));
        close->setAccessibleName(QStringLiteral("Close"));
        close->setToolTip(QStringLiteral("Close"));
        connect(close, &QAbstractButton::clicked, &sheet, &QDialog::reject);
        row->addWidget(close);
    }

    // Paints `sheet` and the title in the palette of the moment.
    void applyPalette(QDialog& sheet) {
        const ThemePalette& palette = ThemeManager::currentPalette();
        QPalette surface = sheet.palette();
        surface.setColor(QPalette::Window, palette.backgroundPrimary);
        surface.setColor(QPalette::WindowText, palette.textPrimary);
        sheet.setPalette(surface);
        sheet.setAutoFillBackground(true);
        setTextColor(m_title, palette.textPrimary);
    }

private:
    QLabel* m_title;
};

} // namespace quorlai
