#pragma once

// Stand-ins for the desktop the window's logic asks: hot keys that record
// what was taken and can be "pressed", and a list of other programs' windows
// that close when asked to (or refuse to).

#include "platform/Desktop.h"

#include <QString>
#include <functional>
#include <map>
#include <vector>

namespace varlisk::test {

struct FakeHotKeys : IGlobalHotKeys {
    std::map<int, int> taken; // identifier -> shortcut value
    std::function<void(int)> handler;
    // Shortcut values another program holds: Register fails on them.
    std::vector<int> heldElsewhere;

    void SetActivationHandler(std::function<void(int)> h) override { handler = std::move(h); }
    bool Register(int id, int shortcut) override {
        taken.erase(id);
        if (shortcut == 0)
            return false;
        for (int held : heldElsewhere)
            if (held == shortcut)
                return false;
        taken[id] = shortcut;
        return true;
    }
    void Unregister(int id) override { taken.erase(id); }
    void UnregisterAll() override { taken.clear(); }

    // The user presses the combination somewhere on the desktop; false when
    // nobody holds it.
    bool Press(int shortcut) {
        for (const auto& [id, value] : taken)
            if (value == shortcut) {
                if (handler)
                    handler(id);
                return true;
            }
        return false;
    }
};

struct FakeDesktopWindows : IDesktopWindows {
    struct Window {
        unsigned long id;
        QString windowClass, title;
        bool closesWhenAsked = true;
    };
    std::vector<Window> windows;
    std::vector<unsigned long> closeRequests;

    unsigned long FindTopLevelWindow(const QString& windowClass, const QString& title) override {
        for (const Window& w : windows)
            if (w.windowClass == windowClass && w.title == title)
                return w.id;
        return 0;
    }
    void RequestWindowClose(unsigned long window) override {
        closeRequests.push_back(window);
        std::erase_if(windows, [window](const Window& w) { return w.id == window && w.closesWhenAsked; });
    }
};

} // namespace varlisk::test
