#pragma once

namespace quorlai {

// Qt's own interface for a plain scroll area lists its scroll bars only while they show, and takes a
// child's index on trust: a screen reader asking with an index it read just before a bar hid was handed a
// stray pointer, and the app crashed. Ours lists the area's child widgets, shown or not, so indexes stay
// put, and checks every index. Once for the application; later calls do nothing.
void installScrollAreaAccessible();

} // namespace quorlai
