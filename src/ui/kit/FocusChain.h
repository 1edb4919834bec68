#pragma once

class QWidget;

namespace quorlai {

// Puts the controls inside `container` that Tab reaches into the focus chain right after `previous`, in
// the order they were made, and returns the last one (or `previous` when there is none). Widgets built
// after their neighbours come last into the window's chain; this puts them back in reading order.
QWidget* chainTabOrder(QWidget* previous, QWidget* container);

} // namespace quorlai
