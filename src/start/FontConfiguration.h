#pragma once

namespace quorlai {

// The system's font configuration (its files and font caches) takes milliseconds to read, and the font
// database reads it on its first use. Started before the application object, it is read on a worker
// while the rest of the start goes on.
void startLoadingFontConfiguration();
// Returns once the configuration started above is read; at once when it was never started.
void waitForFontConfiguration();

} // namespace quorlai
