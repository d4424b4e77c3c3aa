#pragma once

#include <QStringList>

#include <optional>

namespace nuvra {

class Navigator;

// The development flag "--open-route NAME" (or "--open-route=NAME"); the last one counts.
std::optional<QString> openRouteOption(const QStringList& arguments);

// Opens the route over the first page the start gate leads to (sign-in or home), once.
void openRouteAfterGate(Navigator* navigator, const QString& route);

}  // namespace nuvra
