#pragma once

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>

namespace nuvra {

// Hands an address to the system's browser, mail, telephone or PDF handler.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Whether a handler took it.
    virtual bool open(const QUrl& url) = 0;
    // The same, for an opener that can only tell a moment later whether the program it started
    // survived; by default what open() answers.
    virtual QCoro::Task<bool> launch(QUrl url);

    // The desktop's handlers unless start-up or a test sets another.
    static UrlOpener& instance();
    static void setInstance(std::shared_ptr<UrlOpener> opener);
};

struct DesktopOpenerOptions {
    // The Linux desktop's opener, looked up on PATH; the platform's own services where it is absent.
    QString program = QStringLiteral("xdg-open");
    // A program that ends with an error within this time did not open the address (a browser that
    // refuses to run, as Chromium does for root without --no-sandbox); one still running has.
    std::chrono::milliseconds grace{2000};
};

class DesktopUrlOpener final : public UrlOpener {
public:
    explicit DesktopUrlOpener(DesktopOpenerOptions options = {}) : options_(std::move(options)) {}
    bool open(const QUrl& url) override;
    QCoro::Task<bool> launch(QUrl url) override;

private:
    DesktopOpenerOptions options_;
};

// Whether the address was launched. Only web pages (https with a host), new e-mails (mailto) and
// telephone calls (tel with "+" and digits) are handed on: the addresses come from the backend, the
// hosted tables and Markdown, and a file:, smb: or custom scheme could run or reveal something here.
// A refused address is logged by its scheme only and answers false.
QCoro::Task<bool> openUrlExternally(QUrl url);

// The rule above, for callers that check before they offer a link.
bool isAllowedExternalAddress(const QUrl& url);

// An existing local file or folder, handed to the desktop as a file URL; an error text otherwise.
// Kept apart from openUrlExternally, which never takes file addresses from outside.
std::expected<void, QString> openLocalPath(const QString& path);

// "mailto:" + address, with a copy recipient, subject and body percent-encoded as UTF-8 (line breaks as %0D%0A, "&"
// and "+" escaped) so that every mail program reads the same text.
QUrl buildMailtoUrl(const QString& address, const QString& subject = {}, const QString& body = {},
                    const QString& cc = {});

// A telephone number as displayed ("+49 30 123 45-6", "(030) 1234") as a "tel:" address: blanks,
// "-", "/", "(", ")" and "." are dropped; anything else left but "+" and digits gives nothing.
std::optional<QUrl> buildTelUrl(const QString& displayedNumber);

}  // namespace nuvra
