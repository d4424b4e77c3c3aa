#pragma once

#include "platform/ordered_json.h"

#include <QColor>
#include <QToolButton>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace nuvra {

// Where a help button stands; sent with the usage event.
enum class HelpMode { patientList, patientPage };
QString helpModeWireValue(HelpMode mode);

// Opens the maker's help centre in the browser. When that fails the address stays on screen for
// a while, selectable, so that it can be typed elsewhere.
class HelpButton : public QToolButton {
    Q_OBJECT
public:
    using Launcher = std::function<QCoro::Task<bool>(QUrl)>;

    explicit HelpButton(HelpMode mode, std::optional<QColor> iconColour = std::nullopt, bool compact = false,
                        QWidget* parent = nullptr);

    QCoro::Task<void> openHelpCenter();

    // Replaces openUrlExternally, for tests.
    void setLauncher(Launcher launcher) { launcher_ = std::move(launcher); }
    HelpMode mode() const { return mode_; }

    static constexpr std::chrono::milliseconds kFailureDuration{8000};

    // Usage events belong to the workspace, which hands its sender in when the library loads.
    using UsageEventSink = std::function<void(json::Object)>;
    static void setUsageEventSink(UsageEventSink sink);

signals:
    void helpCenterHandled(bool opened);

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    HelpMode mode_;
    Launcher launcher_;
};

// Puts the text on the clipboard and, where the page has room for it, says so for 2 seconds.
void copyToClipboardWithNotice(const QObject* context, const QString& text);

}  // namespace nuvra
