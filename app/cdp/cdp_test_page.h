#pragma once

#include "cdp/browser_emr_config.h"
#include "cdp/cdp_browser_sender.h"
#include "cdp/cdp_client.h"
#include "ui/app_page.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QFrame;

namespace nuvra {

class Preferences;

inline constexpr char kCdpTestRoute[] = "/cdp/test";

// The sample value of each mapping key, in their order.
const QList<std::pair<QString, QString>>& cdpSampleFieldValues();

// The counts and lines of one test send.
struct CdpTestSendReport {
    int verified = 0;
    int unverified = 0;
    int failed = 0;
    int skipped = 0;
    QStringList details;
    QList<std::pair<QString, QString>> preview;  // name, value
};
QString cdpTestSummary(const CdpTestSendReport& report);

struct CdpTestPageOptions {
    Preferences* preferences = nullptr;  // the process-wide store when none
    CdpClientOptions client{};
    std::chrono::milliseconds connectDelay{500};
    // Asked before sample data is written into, or saved in, the open form: the tab's address and
    // the patient's name when it can be read. The default is a dialog whose default is Cancel.
    std::function<QCoro::Task<bool>(QWidget* page, QString address, std::optional<QString> patient)> confirm{};
};

// Tries the stored browser settings against the live practice tab without a consultation.
class CdpTestPage : public AppPage {
    Q_OBJECT
public:
    using Options = CdpTestPageOptions;
    explicit CdpTestPage(Options options = {}, QWidget* parent = nullptr);
    ~CdpTestPage() override;

    QCoro::Task<void> loadCdpSettings();
    QCoro::Task<void> connect();
    QCoro::Task<void> testReadPatientName();
    QCoro::Task<void> testSendAllFields();
    QCoro::Task<void> testClickSubmit();
    QCoro::Task<void> testReadEmail();

    bool isConnected() const { return connected_; }
    bool isBusy() const { return busy_; }
    std::optional<QString> resultText() const { return result_; }
    std::optional<QString> errorText() const { return error_; }
    std::shared_ptr<CdpClient> client() const { return client_; }
    bool offersEmailTest() const;

protected:
    void startPage() override;

private:
    Preferences& preferences() const;
    bool guard();
    // A test runs with the page busy and the last outcome cleared.
    void beginTest();
    void endTest();
    QCoro::Task<bool> confirmWrite();
    void rebuild();

    Options options_;
    std::shared_ptr<CdpClient> client_;
    bool connected_ = false;
    bool busy_ = false;
    bool loadStarted_ = false;
    std::optional<QString> result_;
    std::optional<QString> error_;
    CdpFieldMapping mappings_;
    std::optional<QString> address_;
    std::optional<BrowserEmrConfig> preset_;
    QStringList broken_;

    QFrame* connectionCard_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* addressLine_ = nullptr;
    QPushButton* connectButton_ = nullptr;
    QList<QPushButton*> testButtons_;
    QPushButton* emailButton_ = nullptr;
    QLabel* resultsHeading_ = nullptr;
    class QProgressBar* progress_ = nullptr;
    QLabel* statusIcon_ = nullptr;
    QLabel* resultsIcon_ = nullptr;
    QPlainTextEdit* results_ = nullptr;
};

}  // namespace nuvra
