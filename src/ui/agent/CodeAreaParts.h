#pragma once

namespace quorlai {

struct WorkspaceParts;

// Fills in the session pane's parts the code area provides: its toolbar controls, review sheet, project
// context popover and file tree.
void addCodeAreaParts(WorkspaceParts& parts);

} // namespace quorlai
