#pragma once

#include <qcoro/qcorotask.h>

namespace nuvra {

class Preferences;
class SupabaseClient;

// Gives a practice the automation settings of its PVS without overriding a choice: the mode of a
// PVS that the app sends to by itself when no mode is saved, and the pattern set "C" for medistar
// when none is saved. Never fails towards its caller; a failure ends it silently.
QCoro::Task<void> applyPvsAutomationDefaults(Preferences* preferences = nullptr, SupabaseClient* client = nullptr);

// What the home page starts when it opens: the defaults, then the start-up cloud backup, which so
// backs up what they decided, and runs whatever became of them.
QCoro::Task<void> applyPvsAutomationDefaultsThenBackUp();

}  // namespace nuvra
