#pragma once

// The one hotkey preferences class lives with the hotkeys.
#include "dictation/hotkey_preferences.h"
