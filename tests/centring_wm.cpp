// SPDX-License-Identifier: MIT
// A window manager that places every window itself, in the middle of the
// screen, whatever place the window asks for, as sway's XWayland does with
// a floating X window: the desktop the window tests meet when a stored
// place cannot be restored. Like sway's, it lists no _NET_WM_STATE_ABOVE.
//   centring_wm   (on $DISPLAY; prints "ready" once it manages the screen)
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using Reply = std::unique_ptr<void, decltype(&std::free)>;

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    const auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    Reply reply(xcb_intern_atom_reply(c, cookie, nullptr), &std::free);
    return reply ? static_cast<xcb_intern_atom_reply_t*>(reply.get())->atom : XCB_ATOM_NONE;
}

// The window's middle place for its size, as asked or as it is.
void Centre(xcb_connection_t* c, const xcb_screen_t* screen, xcb_window_t w, int width,
            int height) {
    const std::uint32_t values[] = {
        static_cast<std::uint32_t>((screen->width_in_pixels - width) / 2),
        static_cast<std::uint32_t>((screen->height_in_pixels - height) / 2),
        static_cast<std::uint32_t>(width),
        static_cast<std::uint32_t>(height),
    };
    xcb_configure_window(c, w,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         values);
}

}  // namespace

int main() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "centring_wm: cannot connect to the X server\n");
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const std::uint32_t redirect =
        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    Reply error(xcb_request_check(c, xcb_change_window_attributes_checked(
                                         c, screen->root, XCB_CW_EVENT_MASK, &redirect)),
                &std::free);
    if (error) {
        std::fprintf(stderr, "centring_wm: another window manager runs\n");
        return 1;
    }
    const xcb_atom_t supported[] = {Atom(c, "_NET_WM_STATE")};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, Atom(c, "_NET_SUPPORTED"),
                        XCB_ATOM_ATOM, 32, 1, supported);
    xcb_flush(c);
    std::printf("ready\n");
    std::fflush(stdout);

    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        switch (event->response_type & 0x7f) {
            case XCB_MAP_REQUEST: {
                const auto* e = reinterpret_cast<xcb_map_request_event_t*>(event);
                Reply geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, e->window), nullptr),
                               &std::free);
                if (geometry) {
                    const auto* g = static_cast<xcb_get_geometry_reply_t*>(geometry.get());
                    Centre(c, screen, e->window, g->width, g->height);
                }
                xcb_map_window(c, e->window);
                break;
            }
            case XCB_CONFIGURE_REQUEST: {
                // The size is granted, the place never: the window stays in the middle.
                const auto* e = reinterpret_cast<xcb_configure_request_event_t*>(event);
                Centre(c, screen, e->window, e->width, e->height);
                break;
            }
            case XCB_MAP_NOTIFY: {
                // Like sway, the new window takes the keyboard (and so shows its hints).
                const auto* e = reinterpret_cast<xcb_map_notify_event_t*>(event);
                if (!e->override_redirect) {
                    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, e->window,
                                        XCB_CURRENT_TIME);
                }
                break;
            }
            default:
                break;
        }
        std::free(event);
        xcb_flush(c);
    }
    return 0;
}
