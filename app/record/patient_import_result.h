#pragma once

#include <QString>

#include <optional>

namespace nuvra {

// The key under which a decrypted name is cached and compared: "Surname, Given 3.4.1980" becomes
// "Surname | Given | 3.4.1980"; a text that already uses "|" stays; otherwise ", " becomes "|".
// Callers lower-case it.
QString normalizePatientNameKey(const QString& text);

// A patient's name as the doctor reads it. The practice system's identity "Müller | Hans |
// 05.03.1961", which a GDT file or a link follows with the PVS number ("| 4711"), reads as a typed
// name does: "Müller, Hans 05.03.1961". Any other text is shown as it is; what is stored and
// compared stays the identity itself.
QString patientDisplayName(const QString& name);

// "Privat" when the marker, trimmed and upper-cased, starts with "P", else "GKV".
QString patientInsuranceLabel(const QString& marker);

// The outcome of opening a patient that arrived from outside the list.
struct PatientImportResult {
    bool success = false;
    std::optional<QString> patientId;
    std::optional<QString> message;

    static PatientImportResult succeeded(std::optional<QString> patientId);
    static PatientImportResult failed(QString message, std::optional<QString> patientId = std::nullopt);
    QString toString() const;
    bool operator==(const PatientImportResult&) const = default;
};

}  // namespace nuvra
