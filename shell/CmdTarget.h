// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <span>

// Something that handles commands by id. A command is routed once: the
// route answers with the handler that carries it out, so that whoever asks
// can end an open edit first and then run it, or only note that it is there.
class CCmdTarget {
public:
    using Handler = std::function<void()>;

    virtual ~CCmdTarget() = default;

    // The handler of id on this target or further along its route; empty
    // when no one handles id (the command is then disabled).
    virtual Handler OnCmdMsg(int id) = 0;
};

// A command handler table of a class: id -> member function.
template <typename T> struct CCommandEntry {
    int id;
    void (T::*handler)();
};

// The handler of map's entry for id, bound to target; empty when map has none.
template <typename T>
CCmdTarget::Handler FindCommand(T* target, std::span<const CCommandEntry<T>> map, int id) {
    for (const CCommandEntry<T>& entry : map)
        if (entry.id == id)
            return [target, handler = entry.handler] { (target->*handler)(); };
    return {};
}
