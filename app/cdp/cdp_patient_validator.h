#pragma once

#include "cdp/cdp_client.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace nuvra {

class Preferences;

// Reads the open patient's name and e-mail address from the browser practice system through the
// shared client. Never fails: every failure is logged and answered with none.
class CdpPatientValidator {
public:
    static QCoro::Task<std::optional<QString>> loadCdpSettings(Preferences* preferences = nullptr);
    static QCoro::Task<std::optional<QString>> extractPatientName(Preferences* preferences = nullptr);
    static QCoro::Task<std::optional<QString>> readNameFields(std::shared_ptr<CdpClient> client, QStringList selectors,
                                                              QString separator);
    static bool isConfigured(Preferences* preferences = nullptr);
    static QCoro::Task<std::optional<QString>> extractPatientEmail(Preferences* preferences = nullptr);
    // The practice-system detection's browser step, installed at start-up: the open patient's name in
    // the browser mode, none in every other mode (no browser is asked then).
    static QCoro::Task<std::optional<QString>> readInBrowserMode(Preferences* preferences = nullptr);
};

// Whether a read value is a real value: not empty, not an error, not a pending editor.
bool isCdpReadValue(const QString& value);

}  // namespace nuvra
