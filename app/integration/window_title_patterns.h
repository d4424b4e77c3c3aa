#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace nuvra {

// The patient in a PVS window title by the named pattern set ("A", "B", "C"; another name takes
// "A"). Set "C" answers "Last | First | d.m.yyyy" when a birth date follows, else "Last, First".
// The flag tells that a trailing birth date was removed from a two- or one-group name.
std::pair<bool, std::optional<QString>> matchPatientInWindowTitle(const QString& title, const QString& setName);

// The same search with patterns compiled on every call: the baseline of the benchmark.
std::pair<bool, std::optional<QString>> matchPatientInWindowTitleUncached(const QString& title,
                                                                          const QString& setName);

}  // namespace nuvra
