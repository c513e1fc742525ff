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
    // Each lock's indicator by its name: the numbers differ between keyboard maps.
    static const struct {
        const char* name;
        Lock lock;
    } kLocks[] = {{"Caps Lock", CapsLock}, {"Num Lock", NumLock}, {"Scroll Lock", ScrollLock}};
    unsigned locks = 0;
    for (const auto& [name, lock] : kLocks) {
        const Atom atom = XInternAtom(display, name, True);
        int index = -1, on = 0;
        if (atom != 0 && XkbGetNamedIndicator(display, atom, &index, &on, nullptr, nullptr) && on)
            locks |= lock;
    }
    return locks;
#else
    // Qt itself reports no lock state.
    return std::nullopt;
#endif
}
