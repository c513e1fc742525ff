// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/KeyboardState.h"

#include <QGuiApplication>

#ifdef QOR_HAVE_X11
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
// Xlib's macros clash with Qt names used below.
#undef Bool
#undef None
#undef Status
#include <QtGui/qguiapplication_platform.h>
#endif

namespace {

#ifdef QOR_HAVE_X11
// The indicator bit of each lock, looked up once per display by name: the
// indicator numbers differ between keyboard maps.
struct IndicatorBits {
    Display* display = nullptr;
    unsigned caps = 0, num = 0, scroll = 0;
};

unsigned BitOf(Display* display, const char* name) {
    const Atom atom = XInternAtom(display, name, True);
    if (atom == 0)
        return 0;
    int index = -1;
    if (!XkbGetNamedIndicator(display, atom, &index, nullptr, nullptr, nullptr) || index < 0 ||
        index >= 32)
        return 0;
    return 1u << index;
}

std::optional<unsigned> ReadX11() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return std::nullopt;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 ? x11->display() : nullptr;
    if (!display)
        return std::nullopt;
    static IndicatorBits bits;
    if (bits.display != display) {
        bits.display = display;
        bits.caps = BitOf(display, "Caps Lock");
        bits.num = BitOf(display, "Num Lock");
        bits.scroll = BitOf(display, "Scroll Lock");
    }
    unsigned state = 0;
    if (XkbGetIndicatorState(display, XkbUseCoreKbd, &state) != 0)
        return std::nullopt;
    unsigned locks = 0;
    if (state & bits.caps)
        locks |= CKeyboardState::CapsLock;
    if (state & bits.num)
        locks |= CKeyboardState::NumLock;
    if (state & bits.scroll)
        locks |= CKeyboardState::ScrollLock;
    return locks;
}
#endif

} // namespace

std::optional<unsigned> CKeyboardState::Read() {
#ifdef QOR_HAVE_X11
    return ReadX11();
#else
    // Qt itself reports no lock state.
    return std::nullopt;
#endif
}
