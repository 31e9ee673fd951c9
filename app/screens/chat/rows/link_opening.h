#pragma once

// Opening a link from a message: at once when it is safe, otherwise only after the reader confirms
// in the in-app dialog, which shows the address with its hidden characters spelled out. A bot
// button's address takes the same dialog and opens only when it is an http or https address.
//
// What opens is always the address itself, never its shown form. `open` hands the address to the
// system (the caller owns it and keeps it alive until the returned task ends).

#include <functional>
#include <string>

#include <gtkmm/widget.h>

#include "app/async/task.h"
#include "app/message_list/rich_text.h"

namespace plimo::chat {

using OpenAddress = std::function<void(const std::string& url)>;

// True when the link was opened.
async::Task<bool> openMessageLink(Gtk::Widget& context, message_list::LiveSpan span, OpenAddress open);
async::Task<bool> openButtonLink(Gtk::Widget& context, std::string url, OpenAddress open);

}  // namespace plimo::chat
