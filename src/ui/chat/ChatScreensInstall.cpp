#include "app/AppServices.h"
#include "app/ChatViewModel.h"
#include "ui/chat/ChatView.h"
#include "ui/parts/DashboardAreas.h"
#include "ui/parts/DashboardParts.h"

namespace quorlai {

void addChatArea(DashboardParts& parts) {
    parts.addSurface(WorkspaceSurface::chat, [&parts]() -> QWidget* {
        return new ChatView(parts.host().chatViewModel(), parts.state(), parts.theme(),
                            parts.services().attachmentImages);
    });
}

} // namespace quorlai
