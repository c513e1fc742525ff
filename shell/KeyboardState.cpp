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

std::optional<unsigned> CKeyboardState::Read() {
#ifdef QOR_HAVE_X11
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    unsigned state = 0;
    if (!display || XkbGetIndicatorState(display, XkbUseCoreKbd, &state) != 0)
        return std::nullopt;
    // Each lock's indicator is looked up by name, once per display: the
    // indicator numbers differ between keyboard maps.
    static const struct {
        const char* name;
        Lock lock;
    } kLocks[] = {{"Caps Lock", CapsLock}, {"Num Lock", NumLock}, {"Scroll Lock", ScrollLock}};
    static Display* known = nullptr;
    static int indicators[3];
    if (known != display) {
        known = display;
        for (int i = 0; i < 3; ++i) {
            const Atom atom = XInternAtom(display, kLocks[i].name, True);
            if (atom == 0 ||
                !XkbGetNamedIndicator(display, atom, &indicators[i], nullptr, nullptr, nullptr))
                indicators[i] = -1;
        }
    }
    unsigned locks = 0;
    for (int i = 0; i < 3; ++i)
        if (indicators[i] >= 0 && indicators[i] < 32 && (state & (1u << indicators[i])))
            locks |= kLocks[i].lock;
    return locks;
#else
    // Qt itself reports no lock state.
    return std::nullopt;
#endif
}
