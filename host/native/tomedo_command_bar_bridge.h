#pragma once

#include "native/accessibility.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace nuvra::host {

// Books billing codes and ICD codes into tomedo's command bar the way a user would: through the
// accessibility interface and key events posted to tomedo's process, never bringing it to the front.
class TomedoCommandBarBridge {
public:
    static constexpr auto kBundleId = "com.zollsoft.tomedo-macOS";
    // A delay is whole milliseconds whose microseconds fit 32 bits.
    static constexpr qint64 kMaxDelayMs = 4'294'967;

    struct Timing {
        int keyPauseMs = 25;
        int lookupWaitMs = 450;
        int afterCodeWaitMs = 900;
        bool operator==(const Timing&) const = default;
    };

    enum class CodeStatus { booked, unresolved, stuck };
    static QString statusText(CodeStatus status);
    static std::optional<CodeStatus> statusFromText(const QString& text);

    struct ListOutcome {
        enum class Kind { sent, noHits, notSent };
        Kind kind = Kind::notSent;
        CodeStatus status = CodeStatus::stuck;  // for sent
        QString code;                           // for noHits
    };

    struct Result {
        bool ok = false;
        std::optional<QString> failure;
        std::optional<QString> window;
        QList<QPair<QString, QString>> results;
        bool operator==(const Result&) const = default;
    };

    TomedoCommandBarBridge(Accessibility& ax, WaitClock& clock) : ax_(ax), clock_(clock) {}

    Result book(const QString& patientNr, const QString& tab, const QStringList& codes, const QStringList& icds,
                qint64 timeoutMs, Timing timing);
    static Result failure(const QString& kind, const std::optional<QString>& window = std::nullopt);

    using ListOperation = std::function<ListOutcome(const QStringList& codes)>;
    using OneOperation = std::function<CodeStatus(const QString& code)>;
    static QList<QPair<QString, QString>> bookAll(const QStringList& codes, const QStringList& icds, const ListOperation& list,
                                                  const OneOperation& one);

    // The element reads; each gives the empty value when the attribute cannot be read.
    QString role(AxRef element);
    QString title(AxRef element);
    QList<AxRef> children(AxRef element);
    QString fieldValue(AxRef field);
    std::optional<AxRef> focusedElement(AxRef app);

    using Predicate = std::function<bool(AxRef)>;
    std::optional<AxRef> find(AxRef element, int depth, int maxDepth, bool skipDataContainers, const Predicate& where);
    std::optional<AxRef> findCommandBar(AxRef window);
    std::optional<QPair<AxRef, QString>> karteiWindow(AxRef app, const QString& patientNr);
    std::optional<QPair<AxRef, QString>> waitForKartei(AxRef app, const QString& patientNr, qint64 timeoutMs);
    bool selectTab(AxRef window, const QString& kind);
    std::optional<AxRef> suggestionWindow(AxRef app);
    bool lookupFoundNothing(AxRef element);
    bool confirmCertaintyDialog(AxRef app);
    QString focusDescription(AxRef app);

    bool focusCommandBar(AxRef field, AxRef app);
    bool commandBarHasFocus(AxRef field, AxRef app);
    void clearField(AxRef field, AxRef app, qint64 pid);
    void postText(const QString& text, qint64 pid, int keyPauseMs);
    void pressReturn(qint64 pid);

    ListOutcome typeList(const QStringList& codes, AxRef field, AxRef app, qint64 pid, Timing timing);
    CodeStatus typeOne(const QString& code, AxRef field, AxRef app, qint64 pid, Timing timing);

    // A radio button's cleaned title: no warning sign or variation selector, blanks and tabs trimmed.
    static QString cleanedTabTitle(const QString& title);

private:
    void sleepMs(qint64 ms);
    std::optional<QString> text(AxRef element, const QString& name);
    // The focus known to be on the command bar; an unreadable focus does not count.
    bool commandBarSurelyFocused(AxRef field, AxRef app);
    bool lookupSaysNoHits(AxRef app);

    Accessibility& ax_;
    WaitClock& clock_;
};

}  // namespace nuvra::host
