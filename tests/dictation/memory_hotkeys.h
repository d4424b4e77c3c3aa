/*
 * Stands in for the system's hotkey registry, so a test decides when registration fails and when a
 * key goes down or up. Registration checks availability, then the taken set, and only then spends
 * an id, so a refused call changes nothing.
 */
#pragma once

#include "platform/global_hotkeys.h"

#include <map>
#include <set>

namespace nuvra {

// System-wide hotkeys in memory: a set of combinations that "another program" holds.
class MemoryHotkeys final : public GlobalHotkeys {
public:
    bool available = true;
    std::set<GlobalHotkeyCombination> takenElsewhere;
    std::map<Id, GlobalHotkeyCombination> registered;

    bool isAvailable() const override { return available; }
    std::expected<Id, GlobalHotkeyError> registerHotkey(const GlobalHotkeyCombination& combination) override
    {
        if (!available)
            return std::unexpected(GlobalHotkeyError::unavailable);
        if (takenElsewhere.contains(combination))
            return std::unexpected(GlobalHotkeyError::taken);
        registered.emplace(next_, combination);
        return next_++;
    }
    void unregisterHotkey(Id id) override { registered.erase(id); }
    void press(bool down)
    {
        // Walks a copy, since a connected slot may unregister its id while the signal runs.
        for (const auto& [id, combination] : std::map(registered))
            down ? emit pressed(id) : emit released(id);
    }

private:
    Id next_ = 1;
};

}  // namespace nuvra
