/*
 * Passes the content and a 150 ms transition to Route and keeps the barrier settings.
 */
#include "toolkit/popup_route.h"

namespace toolkit {

PopupRoute::PopupRoute(std::unique_ptr<Gtk::Widget> content, bool barrierDismissible, double barrierOpacity)
    : Route(std::move(content), kTransition), _dismissible(barrierDismissible), _barrierOpacity(barrierOpacity) {}

}  // namespace toolkit
