// The chat turn of send_message.
#include "app/chat_turn.hpp"

#include "app/texts.hpp"

namespace tavrin::app {

Result<void> send_message_turn(AppContext&, SendMessageRequest)
{
    // The turn (settings, images, session restore, plan mode, runs, persistence) is
    // still to come; the entry, the event pump and the generation helpers are ready.
    return fail(fmt::format(fmt::runtime(texts::not_implemented), "send_message"));
}

} // namespace tavrin::app
