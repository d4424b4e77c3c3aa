#pragma once

#include "native/accessibility.h"

#include <QHash>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <expected>
#include <memory>
#include <optional>

namespace nuvra::host {

// tomedo in memory, behind the accessibility interface: record windows ("Kartei") with their
// billing tabs and command bar, the lookup's suggestion window and the certainty dialog of ICDs.
// It books what a user's keys would book and records every event, so that a booking can be checked
// against what tomedo would hold. Driven by a script (JSON) or by a test.
class SimulatedTomedo final : public QObject, public Accessibility {
    Q_OBJECT
public:
    static constexpr qint64 kPid = 4242;

    struct Patient {
        QString nr;
        QString name;
        // The window title; empty makes "<name> (Nr.: <nr> ) - Kartei".
        QString title;
        bool open = true;
        QString kvLabel = QStringLiteral("GKV");
        QString privatLabel = QStringLiteral("Privat");
        QString selected = QStringLiteral("kv");  // "kv", "privat" or "" for none
    };

    struct Script {
        bool trusted = true;
        bool running = true;
        // When not empty, only these codes exist; otherwise every code but the unknown ones.
        QStringList knownCodes;
        QStringList unknownCodes;
        QList<Patient> patients;
        // "ok", "refused" (the focus stays elsewhere), "unreadable" (the focused element cannot be read)
        QString focus = QStringLiteral("ok");
        // After this many typed characters the focus jumps to tomedo's search field; -1 never.
        int stealFocusAfterKeys = -1;
        // Key events of this many characters are lost before keys arrive again; -1 all of them.
        int lostKeys = 0;
        qint64 returnDelayMs = 0;
        bool returnNever = false;
        // "ok", "noEffect" (the press changes nothing), "unreadable" (a tab's state cannot be read)
        QString tabPress = QStringLiteral("ok");
        bool certaintyDialog = true;
        // Without it the record window shows no command bar.
        bool commandBar = true;
        qint64 certaintyDelayMs = 100;
        // Where tomedo picks up exchange files; empty takes none.
        QString importFolder;

        static std::expected<Script, QString> fromJson(const QByteArray& json);
    };

    explicit SimulatedTomedo(Script script, std::shared_ptr<WaitClock> clock, QObject* parent = nullptr);
    static std::expected<std::unique_ptr<SimulatedTomedo>, QString> fromFile(const QString& path, std::shared_ptr<WaitClock> clock);

    // Accessibility
    bool isProcessTrusted(bool prompt) override;
    QList<qint64> runningApplications(const QString& bundleId) override;
    AxRef applicationElement(qint64 pid) override;
    std::optional<AxValue> attribute(AxRef element, const QString& name) override;
    bool setAttribute(AxRef element, const QString& name, const AxValue& value) override;
    bool performAction(AxRef element, const QString& action) override;
    void postKey(qint64 pid, int keyCode, bool down, bool command, const QString& text) override;

    // What tomedo holds: the codes booked per patient and tab ("kv", "privat"), in booking order.
    QStringList booked(const QString& patientNr, const QString& tab) const;
    // Every event in order ("focus", "key", "stray", "return", "book", "press", "certainty", "import", ...).
    QStringList events() const;
    QString strayText() const;
    int permissionPrompts() const;
    bool isKarteiOpen(const QString& patientNr) const;
    void openKartei(const QString& patientNr);
    QString commandBarText(const QString& patientNr) const;
    QString searchFieldText(const QString& patientNr) const;
    void setFocusToSearchField(const QString& patientNr);

    // Takes the exchange files of the import folder in as tomedo does: reads the patient, removes the
    // file and opens that patient's record. Polls while started.
    void startWatchingImports(int intervalMs = 100);
    int takeImports();

private:
    struct Node {
        quint64 id = 0;
        QString kind;  // app, kartei, tab, commandBar, search, table, suggestion, suggestionText, dialog, ok
        QString patientNr;
        QString tab;
    };

    void settle();
    void record(const QString& event);
    quint64 add(const QString& kind, const QString& patientNr = {}, const QString& tab = {});
    const Node* node(AxRef element) const;
    QString karteiTitle(const Patient& patient) const;
    Patient* patient(const QString& nr);
    const Patient* patient(const QString& nr) const;
    bool isKnown(const QString& code) const;
    bool isIcd(const QString& code) const;
    QList<AxRef> windows() const;
    QList<AxRef> childrenOf(const Node& n) const;
    QString& fieldText(const QString& patientNr, const QString& kind);
    void takeLine(const QString& patientNr);

    mutable QRecursiveMutex mutex_;
    Script script_;
    std::shared_ptr<WaitClock> clock_;
    QHash<quint64, Node> nodes_;
    quint64 next_ = 1;
    quint64 app_ = 0;
    // Per patient: the ids of its window's elements.
    QHash<QString, QHash<QString, quint64>> elements_;
    QHash<QString, QString> commandBar_;
    QHash<QString, QString> search_;
    QString focusedPatient_;
    QString focusedKind_;  // "commandBar", "search" or ""
    bool selectAll_ = false;
    int typedKeys_ = 0;
    int lostSoFar_ = 0;
    std::optional<qint64> returnAt_;
    QString returnPatient_;
    // ICD codes whose certainty dialog is to show, with the time it appears.
    QList<QPair<qint64, QString>> pendingDialogs_;
    QList<QPair<quint64, QString>> dialogs_;  // dialog node, ICD
    QMap<QString, QMap<QString, QStringList>> booked_;
    QStringList events_;
    QString stray_;
    int prompts_ = 0;
    QTimer importTimer_;
};

}  // namespace nuvra::host
