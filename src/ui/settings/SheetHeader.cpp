/*
 * Lays out a dialog's title row and colours the dialog together with it. Construction sets no
 * colours, so applyPalette() has to run once before the sheet is shown and again after each
 * palette change. The close button goes straight to the dialog's reject().
 */
#include "ui/settings/SheetHeader.h"

#include "ui/kit/FormControls.h"
#include "ui/kit/KitStyle.h"
#include "ui/shell/ShellStyle.h"

#include <QDialog>
#include <QHBoxLayout>

namespace quorlai {

SheetHeader::SheetHeader(const QString& title, QDialog& sheet) : QWidget(&sheet) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_title = plainTextLabel(title, AppFonts::font(AppFonts::Family::plusJakartaSans, AppFonts::Weight::bold, 20), this);
    row->addWidget(m_title);
    row->addStretch(1);
    auto* close = new CloseButton(this);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAccessibleName(QStringLiteral("Close"));
    close->setToolTip(QStringLiteral("Close"));
    connect(close, &QAbstractButton::clicked, &sheet, &QDialog::reject);
    row->addWidget(close);
}

void SheetHeader::applyPalette(QDialog& sheet) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    // Starts from the sheet's own palette so that roles other than the two set here keep their
    // colours.
    QPalette surface = sheet.palette();
    surface.setColor(QPalette::Window, palette.backgroundPrimary);
    surface.setColor(QPalette::WindowText, palette.textPrimary);
    sheet.setPalette(surface);
    sheet.setAutoFillBackground(true);
    setTextColor(m_title, palette.textPrimary);
}

} // namespace quorlai
