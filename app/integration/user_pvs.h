#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace nuvra {

class SupabaseClient;
class Preferences;

// The signed-in user's PVS from the table "users", lower-cased; kept per user once a lookup
// succeeded, none without a user or when the lookup failed (the next call asks again).
QCoro::Task<std::optional<QString>> fetchUserPvs(SupabaseClient* client = nullptr);
void forgetUserPvs();
// The time limit of the look-up (10 seconds); tests shorten it.
void setUserPvsLimit(std::chrono::milliseconds limit);

// The default automation mode of a PVS ("native", "file_transfer", "api"), none for any other.
std::optional<QString> integrationModeForPvs(const std::optional<QString>& pvs);
// Modes in which the app sends by itself: file transfer, GDT, CDP, API.
bool integrationKindSendsItself(const std::optional<QString>& mode);
bool hasSavedAutomationMode(const Preferences& preferences);
// Writes the window-title pattern set in force; false when the store failed.
bool saveWindowTitlePatternSet(Preferences& preferences, const QString& setName);

}  // namespace nuvra
