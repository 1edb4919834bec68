/*
 * Registers the chat with the dashboard: a factory that builds its view, and a keyboard action
 * that stops a running reply.
 */
#include "app/AppServices.h"
#include "app/ChatViewModel.h"
#include "ui/chat/ChatView.h"
#include "ui/parts/DashboardAreas.h"
#include "ui/parts/DashboardParts.h"

namespace quorlai {

// Both lambdas keep a reference to parts and run later, so parts must outlive them.
void addChatArea(DashboardParts& parts) {
    parts.addSurface(WorkspaceSurface::chat, [&parts]() -> QWidget* {
        return new ChatView(parts.host().chatViewModel(), parts.state(), parts.theme(),
                            parts.services().attachmentImages);
    });
    // Stops the chat's reply while the chat shows; elsewhere the key is left alone.
    parts.addAction({.id = QString::fromLatin1(CommandId::stopReply),
                     .text = QStringLiteral("Stop Generating"),
                     .shortcut = QKeySequence(Qt::CTRL | Qt::Key_Period),
                     .trigger = [&parts] {
                         // Looked up on each press, so surface and sending state are current.
                         ChatViewModel& chat = parts.host().chatViewModel();
                         if (parts.host().surface() == WorkspaceSurface::chat && chat.isSending())
                             chat.stopGenerating();
                     }});
}

} // namespace quorlai
