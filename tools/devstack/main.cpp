// Serves the loopback fakes on the addresses of the local server mode, so that the app can run on
// one machine without the maker's backend.

#include "fakes/demo_content.h"
#include "fakes/demo_practices.h"
#include "platform/crypto.h"
#include "fakes/fake_billing_linkages.h"
#include "fakes/fake_icd_register.h"
#include "fakes/fake_screenshot_recognition.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_duria.h"
#include "fakes/fake_t2med.h"
#include "fakes/fake_legal.h"
#include "fakes/fake_report_sender.h"
#include "fakes/totp_code.h"
#include "fakes/fake_field_correction.h"
#include "fakes/fake_speech_backend.h"
#include "fakes/fake_documentation_routes.h"
#include "fakes/fake_speech_to_cursor.h"
#include "fakes/fake_error_service.h"
#include "fakes/fake_supabase.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A connected socket pair that carries a stop signal into the event loop: the handler writes to
// end 1, the notifier watches end 0. It is global because a signal handler is given no user data.
int g_signalPipe[2] = {-1, -1};

// Runs in signal context, where Qt calls or allocation could deadlock on a lock the interrupted
// code holds. It therefore just wakes the event loop, and the quit itself happens in the
// notifier's slot.
void onSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe work here; the event loop picks the byte up.
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

// Needs the application object to exist, since the notifier registers with its event loop. A false
// result makes main end with code 1.
bool installStopSignals(QCoreApplication& app)
{
    // The pair is made before the handlers are installed, so the handler does not run with the
    // initial -1 descriptors.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) {
        return false;
    }
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app, notifier] {
        // One stop is enough. Turning the notifier off first means that a second Ctrl+C does not
        // run this slot again; its byte simply stays unread in the socket.
        notifier->setEnabled(false);
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(g_signalPipe[0], &byte, 1);
        app.quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets restartable system calls that the signal interrupts carry on, instead of
    // failing with EINTR in code that does not expect it.
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}

// Gives nothing for text that is empty, negative, not a number or above 65535, and prints no
// message itself, so the caller decides whether that is fatal. Port 0 passes.
std::optional<quint16> parsePort(const QString& text)
{
    bool ok = false;
    // Parsed as a wider type and range-checked before the cast: 65616 narrowed straight to 16 bits
    // would silently become port 80.
    const uint port = text.toUInt(&ok);
    if (!ok || port > 65535) {
        return std::nullopt;
    }
    return quint16(port);
}

// The option's port, or none after saying that it is not one.
std::optional<quint16> requiredPort(const QCommandLineParser& parser, const QCommandLineOption& option)
{
    // Used for the three ports the stack cannot do without: backend, error service and hosted
    // tables. The practice systems call parsePort directly, because a bad port there must not end
    // the start.
    const std::optional<quint16> port = parsePort(parser.value(option));
    if (!port) {
        std::fprintf(stderr, "devstack: invalid port \"%s\"\n", qPrintable(parser.value(option)));
    }
    return port;
}

// "count=N" of a control request; 1 when absent, nothing when malformed.
std::optional<int> requestedCount(const nuvra::fakes::RecordedRequest& request)
{
    const QUrlQuery query(QString::fromLatin1(request.query));
    if (!query.hasQueryItem(QStringLiteral("count"))) {
        return 1;
    }
    bool ok = false;
    const int count = query.queryItemValue(QStringLiteral("count")).toInt(&ok);
    // "count=" with no value fails the conversion, so it is malformed and not the default of 1. 0,
    // -1, 1001 and "abc" give nothing as well, while 1 and 1000 are both accepted.
    if (!ok || count < 1 || count > 1000) {
        return std::nullopt;
    }
    return count;
}

// Loopback control of the live session, so that an outage can be played against the running app:
// POST /devstack/speech/{drop,stall,refuse,resume,script}, GET /devstack/speech/status.
void installSpeechControl(nuvra::fakes::FakeBackend& backend, nuvra::fakes::FakeSpeechBackend& speech)
{
    using nuvra::fakes::FakeResponse;
    using nuvra::fakes::RecordedRequest;
    // These two small responders are locals, so the routes below capture them by copy. The speech
    // fake is captured by reference instead and must stay alive for as long as the backend serves
    // requests; main keeps both until its event loop has ended.
    const auto ok = [] { return FakeResponse::json(200, QByteArray(R"({"status":"ok"})")); };
    const auto badCount = [] { return FakeResponse::json(400, QByteArray(R"({"detail":"count must be 1 to 1000"})")); };
    backend.addRoute("POST", QStringLiteral("/devstack/speech/drop"), [&speech, ok](const RecordedRequest&) {
        speech.dropAll();
        return ok();
    });
    // A route that takes a "count" of 1 to 1000.
    const auto counted = [&backend, ok, badCount](const QString& path, std::function<void(int)> apply) {
        // Wraps a plain setter into a route. The count is checked before apply runs, so a bad
        // request changes nothing: "?count=3" on the stall path calls stallHandshakes(3),
        // "?count=0" answers 400, and no query at all calls it with 1.
        backend.addRoute("POST", path, [ok, badCount, apply](const RecordedRequest& request) {
            const std::optional<int> count = requestedCount(request);
            if (!count) {
                return badCount();
            }
            apply(*count);
            return ok();
        });
    };
    counted(QStringLiteral("/devstack/speech/stall"), [&speech](int count) { speech.stallHandshakes(count); });
    counted(QStringLiteral("/devstack/speech/refuse"), [&speech](int count) { speech.refuseHandshakes(count); });
    backend.addRoute("POST", QStringLiteral("/devstack/speech/resume"), [&speech, ok](const RecordedRequest&) {
        speech.resume();
        return ok();
    });
    // The session's texts from now on (see FakeSpeechBackend::scriptFromJson), in place of the demo.
    backend.addRoute("POST", QStringLiteral("/devstack/speech/script"), [&speech, ok](const RecordedRequest& request) {
        // The parser fills in the reason when it gives no script, and that text goes back as the
        // detail of the 400. setScript is not reached then, so the script in use stays.
        QString error;
        const auto script = nuvra::fakes::FakeSpeechBackend::scriptFromJson(request.body, &error);
        if (!script) {
            return FakeResponse::json(400, QJsonDocument(QJsonObject{{QStringLiteral("detail"), error}}));
        }
        speech.setScript(*script);
        return ok();
    });
    backend.addRoute("GET", QStringLiteral("/devstack/speech/status"), [&speech](const RecordedRequest&) {
        QJsonArray connections;
        // Built anew for each request from the connections the fake lists at that moment. The byte
        // count goes out as a double, which holds whole numbers exactly up to 2^53.
        for (const nuvra::fakes::SpeechConnection& connection : speech.connections()) {
            connections.append(QJsonObject{{QStringLiteral("number"), connection.number},
                                           {QStringLiteral("path"), connection.path},
                                           {QStringLiteral("open"), connection.open},
                                           {QStringLiteral("audio_bytes"), double(connection.audioBytes)},
                                           {QStringLiteral("recording_stopped"), connection.recordingStopped}});
        }
        return FakeResponse::json(200, QJsonDocument(QJsonObject{{QStringLiteral("connections"), connections}}));
    });
}

// GET /devstack/correct-field/status: what each re-dictation socket received.
void installFieldCorrectionStatus(nuvra::fakes::FakeBackend& backend, nuvra::fakes::FakeFieldCorrection& correction)
{
    backend.addRoute("GET", QStringLiteral("/devstack/correct-field/status"), [&correction](const nuvra::fakes::RecordedRequest&) {
        QJsonArray list;
        for (const nuvra::fakes::CorrectionConnection& connection : correction.connections()) {
            // Two fields can be null: field_name while the socket has no init message, and
            // close_code while there is no close code from the client. "stopped" tells whether a
            // stop message is there, not what it said.
            list.append(QJsonObject{{QStringLiteral("patient_id"), connection.patientId},
                                    {QStringLiteral("request_id"), connection.requestId()},
                                    {QStringLiteral("field_name"), connection.init ? connection.init->value(QStringLiteral("field_name")) : QJsonValue()},
                                    {QStringLiteral("audio_bytes"), qint64(connection.audio.size())},
                                    {QStringLiteral("stopped"), connection.stopped.has_value()},
                                    {QStringLiteral("close_code"), connection.clientCloseCode ? QJsonValue(*connection.clientCloseCode) : QJsonValue()},
                                    {QStringLiteral("open"), connection.open}});
        }
        return nuvra::fakes::FakeResponse::json(200, QJsonDocument(QJsonObject{{QStringLiteral("connections"), list}}));
    });
}

// The dictation socket answers a German sentence; POST /devstack/speech-to-cursor/{sentence,snippet,
// error,no-audio,silence} switches what the next stops get.
void installSpeechToCursorControl(nuvra::fakes::FakeBackend& backend, nuvra::fakes::FakeSpeechToCursor& dictation)
{
    using nuvra::fakes::FakeResponse;
    using nuvra::fakes::RecordedRequest;
    // The name becomes the last part of the route's path, the value is what the dictation script
    // gives on a stop. "silence" has no value at all, which differs from an empty answer: the stop
    // then has nothing set to send.
    const std::pair<const char*, std::optional<QByteArray>> answers[] = {
        {"sentence", QByteArray(R"({"status":"success","text":"Der Patient klagt über Kopfschmerzen seit drei Tagen."})")},
        {"snippet", QByteArray(R"({"status":"success","text":"Ohrenspiegelung beidseits unauffällig.","snippet":{"name":"HNO-Befund","markup":"Ohrenspiegelung beidseits unauffällig."}})")},
        {"error", QByteArray(R"({"status":"error","message":"transcription_failed"})")},
        {"no-audio", QByteArray(R"({"status":"error","error":"no_audio"})")},
        {"silence", std::nullopt},
    };
    for (const auto& [name, answer] : answers) {
        // The table is a local array that is gone when the route runs, so the route needs its own
        // copy of the answer. A plain local also avoids capturing a structured binding, which
        // lambdas cannot do before C++20.
        const std::optional<QByteArray> chosen = answer;
        backend.addRoute("POST", QStringLiteral("/devstack/speech-to-cursor/") + QLatin1String(name),
                         [&dictation, chosen](const RecordedRequest&) {
                             // Writes into the fake's own script, so the choice holds until
                             // another of these routes is posted.
                             dictation.script().onStop = chosen;
                             return FakeResponse::json(200, QByteArray(R"({"status":"ok"})"));
                         });
    }
}

// Password of the seeded accounts unless --seed-password is given. The Duria fakes take this
// constant in either case, so changing the account password does not change their login.
const char* const kDemoPassword = "Devstack-Praxis-2026";

// Call it after the state is loaded and the accounts are seeded, because it looks each practice up
// in the hosted service as it stands. A practice without an account there is passed over with no
// output.
void announcePractices(const nuvra::fakes::FakeSupabase& hosted, const QList<nuvra::fakes::DemoPractice>& practices,
                       const QString& password)
{
    for (const nuvra::fakes::DemoPractice& practice : practices) {
        const std::optional<nuvra::fakes::FakeUser> user = hosted.userByEmail(practice.email);
        if (!user) {
            continue;
        }
        // Compared with the account itself, since a restored one may have been made with another
        // password. Printing the current password for it would send the reader to a sign-in that
        // fails.
        if (nuvra::fakes::FakeSupabase::passwordMatches(*user, password)) {
            std::printf("devstack: demo practice %s (%s), password %s\n", qPrintable(practice.email),
                        qPrintable(practice.summary), qPrintable(password));
        } else {
            // A kept state from before the password was made anew.
            std::printf("devstack: demo practice %s (%s) keeps the password of its first start; --fresh starts anew\n",
                        qPrintable(practice.email), qPrintable(practice.summary));
        }
    }
}

// Accounts, factors, sessions and rows survive a restart in this file, written owner-only.
class StateFile {
public:
    // Keeps a reference to the hosted service, which must therefore outlive this object. Nothing
    // is read or written here; load() and saveIfChanged() do that.
    StateFile(nuvra::fakes::FakeSupabase& hosted, QString path) : hosted_(hosted), path_(std::move(path)) {}

    // "none" means that there is no file yet, the ordinary first start. main seeds from scratch
    // for both none and corrupt, and after restored adds just the practices that are not there.
    enum class Loaded { none, restored, corrupt };
    // Meant to run once, before anything is seeded, because its result decides what main seeds.
    Loaded load()
    {
        QFile file(path_);
        if (!file.exists()) {
            return Loaded::none;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            return Loaded::corrupt;
        }
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        // The order of the tests matters: loadState() gets the object only when the text parsed
        // without error and the top level is an object. An empty file fails at the first test and
        // is treated like any other broken one.
        if (error.error != QJsonParseError::NoError || !document.isObject() || !hosted_.loadState(document.object())) {
            file.close();
            // Kept aside for a look; the next save writes a new file.
            QFile::remove(path_ + QStringLiteral(".corrupt"));
            // QFile::rename does not replace an existing file, hence the removal of an older
            // .corrupt copy just before. One broken state is kept, the latest.
            QFile::rename(path_, path_ + QStringLiteral(".corrupt"));
            return Loaded::corrupt;
        }
        // The file now matches memory, so the next save is skipped until the revision moves on
        // from this one.
        saved_ = hosted_.revision();
        return Loaded::restored;
    }

    // Called once after seeding, then on a timer, and a last time when the event loop has ended.
    // Comparing revisions makes the frequent calls cheap, since an unchanged state is not
    // serialised.
    void saveIfChanged()
    {
        // While saved_ is empty nothing has been restored or written, so the first call writes
        // whatever the revision is. Afterwards, with 12 saved, a revision of 12 returns here and
        // any other value leads to a new file.
        if (saved_ && *saved_ == hosted_.revision()) {
            return;
        }
        // QSaveFile writes to a temporary file and puts it in place on commit, so a crash in the
        // middle leaves the previous state whole.
        QSaveFile file(path_);
        // With no fallback, open() fails where a temporary file cannot be made beside the target,
        // instead of overwriting the one good copy in place.
        file.setDirectWriteFallback(false);
        if (!file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "devstack: cannot write the state file %s: %s\n", qPrintable(path_),
                         qPrintable(file.errorString()));
            // saved_ is left as it was, here and after a failed commit, so the next timer tick
            // tries again and prints again.
            return;
        }
        // Set while the temporary file is still empty, so that the accounts and sessions are not
        // written into a file that others may read.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // The result of write() needs no check of its own: QSaveFile remembers a failed write, and
        // commit() then refuses to replace the old file.
        file.write(QJsonDocument(hosted_.saveState()).toJson(QJsonDocument::Compact));
        if (!file.commit()) {
            std::fprintf(stderr, "devstack: cannot write the state file %s: %s\n", qPrintable(path_),
                         qPrintable(file.errorString()));
            return;
        }
        saved_ = hosted_.revision();
    }

private:
    nuvra::fakes::FakeSupabase& hosted_;
    QString path_;
    // Revision of the hosted data that the file on disk holds. Empty until a load or a save has
    // succeeded, which forces the first save.
    std::optional<quint64> saved_;
};

// Reads that found a seeded row without a column the app needs are printed once each, and listed
// at GET /devstack/hosted/missing-columns.
void installColumnWatch(nuvra::fakes::FakeBackend& backend, nuvra::fakes::FakeSupabase& hosted, QObject* owner)
{
    using nuvra::fakes::FakeResponse;
    using nuvra::fakes::RecordedRequest;
    // Answers with the whole list on each request, whatever the timer below has printed already.
    backend.addRoute("GET", QStringLiteral("/devstack/hosted/missing-columns"), [&hosted](const RecordedRequest&) {
        return FakeResponse::json(200, QJsonDocument(QJsonObject{
                                           {QStringLiteral("missing"), QJsonArray::fromStringList(hosted.missingColumns())}}));
    });
    // Owned by the owner object, which is also the context of the connection, so the polling ends
    // with it. The hosted service is held by reference and has to be there for as long as the
    // timer fires.
    auto* timer = new QTimer(owner);
    // Number of list entries already printed, shared so that it keeps its value between ticks. It
    // doubles as an index, so it relies on the list growing at its end: with 2 printed and 3
    // entries, just entry 2 is printed.
    auto printed = std::make_shared<qsizetype>(0);
    QObject::connect(timer, &QTimer::timeout, owner, [&hosted, printed] {
        const QStringList missing = hosted.missingColumns();
        for (qsizetype i = *printed; i < missing.size(); ++i) {
            std::printf("devstack: a seeded row lacks the column %s that the app reads\n", qPrintable(missing[i]));
        }
        if (*printed != missing.size()) {
            *printed = missing.size();
            // Stdout is block-buffered when it goes to a pipe or a file, so without the flush
            // these lines could show up much later.
            std::fflush(stdout);
        }
    });
    timer->start(500);
}

// The second factors' current codes, printed once per factor and 30-second step, and the mails the
// hosted auth would have sent; so that the whole sign-in can be played on one machine.
void installAuthAnnouncements(nuvra::fakes::FakeSupabase& hosted, QObject* owner)
{
    // Polls once a second instead of being told of changes, so a new factor, a new code or a new
    // mail shows up about a second after it appears.
    auto* timer = new QTimer(owner);
    // Last 30-second step printed for each factor id. It lives in memory, so after a restart the
    // current codes are printed again.
    auto printed = std::make_shared<QHash<QString, qint64>>();
    auto mails = std::make_shared<qsizetype>(0);
    QObject::connect(timer, &QTimer::timeout, owner, [&hosted, printed, mails] {
        // The hosted service's own clock, not the system's, and read once per tick so that the
        // step, the code and the seconds left agree with one another.
        const qint64 now = hosted.now();
        for (const nuvra::fakes::FakeUser& user : hosted.users()) {
            for (const nuvra::fakes::FakeFactor& factor : user.factors) {
                // At now = 100 the step is 100 / 30 = 3 and the code has 30 - 100 % 30 = 20
                // seconds left. The ticks up to 119 find step 3 recorded and print nothing; 120
                // begins step 4.
                const qint64 step = now / 30;
                // The default of -1 is a step that the clock does not produce, so a factor seen
                // for the first time is printed at once.
                if (printed->value(factor.id, -1) == step) {
                    continue;
                }
                printed->insert(factor.id, step);
                // Factors are printed whatever their status, and the status is shown with the
                // code, so a factor still being set up can be told from one in use.
                std::printf("devstack: TOTP code for %s (%s, %s): %s, valid %llds\n", qPrintable(user.email),
                            qPrintable(factor.friendlyName.isEmpty() ? QStringLiteral("unnamed") : factor.friendlyName),
                            qPrintable(factor.status), qPrintable(nuvra::fakes::totp::codeAt(factor.secret, now)),
                            static_cast<long long>(30 - now % 30));
            }
        }
        const QList<QJsonObject> outbox = hosted.outbox();
        // Continues where the last tick stopped, which needs the outbox to grow at its end. Just
        // the type and the address are printed, not the content of the mail.
        for (qsizetype i = *mails; i < outbox.size(); ++i) {
            std::printf("devstack: mail (%s) to %s\n", qPrintable(outbox[i].value(QLatin1String("type")).toString()),
                        qPrintable(outbox[i].value(QLatin1String("email")).toString()));
        }
        *mails = outbox.size();
        std::fflush(stdout);
    });
    timer->start(1000);
}

// POST /devstack/auth/revoke[?email=...]: ends the sessions of one account (or of all) as if they were
// revoked elsewhere, so that the app's session-ended notice can be seen.
void installAuthControl(nuvra::fakes::FakeBackend& backend, nuvra::fakes::FakeSupabase& hosted)
{
    using nuvra::fakes::FakeResponse;
    using nuvra::fakes::RecordedRequest;
    backend.addRoute("POST", QStringLiteral("/devstack/auth/revoke"), [&hosted](const RecordedRequest& request) {
        const QString email = QUrlQuery(QString::fromLatin1(request.query)).queryItemValue(QStringLiteral("email"),
                                                                                            QUrl::FullyDecoded);
        // Counts the accounts that matched, not the sessions ended, so an account with no open
        // session still adds one.
        int revoked = 0;
        for (const nuvra::fakes::FakeUser& user : hosted.users()) {
            if (email.isEmpty() || user.email.compare(email, Qt::CaseInsensitive) == 0) {
                hosted.revokeSessions(user.id);
                ++revoked;
            }
        }
        // Without this answer a mistyped address would look like a successful revocation. It is
        // also what comes back when there are no accounts at all.
        if (revoked == 0) {
            return FakeResponse::json(404, QByteArray(R"({"detail":"no such account"})"));
        }
        return FakeResponse::json(200, QJsonDocument(QJsonObject{{QStringLiteral("revoked"), revoked}}));
    });
}

QJsonObject demoLegalDocument()
{
    return QJsonObject{
        {QStringLiteral("document_id"), QStringLiteral("avv-devstack-1")},
        {QStringLiteral("kind"), QStringLiteral("avv")},
        {QStringLiteral("version"), QStringLiteral("1")},
        {QStringLiteral("title"), QStringLiteral("Auftragsverarbeitungsvertrag (Demo)")},
        {QStringLiteral("summary_markdown"),
         QStringLiteral("Dieser **Demo-Vertrag** regelt, wie Nuvra Gesprächsdaten im Auftrag der Praxis verarbeitet.")},
        {QStringLiteral("pdf_url"), QStringLiteral("https://example.org/nuvra-avv-demo.pdf")}};
}

}  // namespace

// Duria answers for patient 7, T2med for the kontext K-100; the link that opens it is printed.
// A LibreOsteo-shaped form for the browser mode, with Debian's AngularJS, on 127.0.0.1 (open
// "http://localhost:<port>/" in a Chromium that scripts/run started with remote debugging).
void startBrowserPracticeForm(nuvra::fakes::FakeBackend& server, std::optional<quint16> port)
{
    // A catch-all route, which is why the form gets a FakeBackend of its own: on the main backend
    // it would compete with the API paths. Any path but /angular.js gets the form's page.
    server.addRoute("GET", QStringLiteral("/*"), [](const nuvra::fakes::RecordedRequest& request) {
        const bool script = request.path == QLatin1String("/angular.js");
        // The script is read from the installed system library and the page from the program's own
        // resources. Both are opened on each request, so a library installed later is found
        // without a restart.
        QFile file(script ? QStringLiteral("/usr/share/javascript/angular.js/angular.min.js")
                          : QStringLiteral(":/devstack/libreosteo.html"));
        // If the system library is absent, just /angular.js answers 404 and the page itself still
        // loads, though without its script.
        if (!file.open(QIODevice::ReadOnly)) {
            return nuvra::fakes::FakeResponse::text(404, "not found");
        }
        return nuvra::fakes::FakeResponse::text(200, file.readAll(),
                                                script ? "application/javascript" : "text/html; charset=utf-8");
    });
    // An absent port means that the option was not a valid number; listen() is not tried then.
    // Either failure costs this form alone, and main goes on.
    if (port && server.listen(*port)) {
        std::printf("devstack: browser practice system demo form on http://localhost:%u/\n", unsigned(*port));
    } else {
        std::fprintf(stderr, "devstack: browser practice system demo form not started (port taken or invalid)\n");
    }
}

// Fills the fakes before they listen, so that the first request already finds the patient and the
// login. Nothing is returned: a system that cannot start prints its line on stderr and the others
// go on.
void startPracticeSystems(nuvra::fakes::FakeDuria& duria, nuvra::fakes::FakeDuria& duriaTest, nuvra::fakes::FakeT2med& t2med,
                          std::optional<quint16> duriaPort, std::optional<quint16> duriaTestPort,
                          std::optional<quint16> t2medPort)
{
    const QJsonObject erika{{"first_name", "Erika"}, {"last_name", "Mustermann"}, {"birth_date", "1985-03-12"}};
    duria.setApplicationId(QStringLiteral("3B1D7C42-5A90-4F6E-8C13-D27A64E0B5F8"));
    duriaTest.setApplicationId(QStringLiteral("C4A08F13-62EB-4B57-9D24-7E15A3C86F02"));
    // Both Duria systems get the same login, patient, search result and topics. They differ in
    // application id and port, which is what lets a client tell the test system from the other.
    for (nuvra::fakes::FakeDuria* system : {&duria, &duriaTest}) {
        system->setCredentials(QStringLiteral("praxis"), QString::fromLatin1(kDemoPassword));
        system->addPatient(QStringLiteral("7"), erika);
        system->setSearchResult(QJsonArray{QJsonObject{{"patient_id", "7"}, {"first_name", "Erika"}, {"last_name", "Mustermann"},
                                                       {"birth_date", "1985-03-12"}}});
        system->setTopics(QJsonArray{QJsonObject{{"id", "A"}, {"name", "Anamnese"}}, QJsonObject{{"id", "B"}, {"name", "Befund"}},
                                     QJsonObject{{"id", "T"}, {"name", "Therapie"}}, QJsonObject{{"id", "PRO"}, {"name", "Procedere"}}});
    }
    if (duriaPort && duria.listen(*duriaPort))
        std::printf("devstack: Duria on %s (user praxis, password %s)\n", qPrintable(duria.baseUrl().toString()), kDemoPassword);
    else
        std::fprintf(stderr, "devstack: Duria not started (port taken or invalid)\n");
    if (duriaTestPort && duriaTest.listen(*duriaTestPort))
        std::printf("devstack: Duria test system on %s (set duria_test_system_base_url to use it)\n",
                    qPrintable(duriaTest.baseUrl().toString()));
    else
        std::fprintf(stderr, "devstack: Duria test system not started (port taken or invalid)\n");
    t2med.addPatient(QStringLiteral("K-100"),
                     QJsonObject{{"resourceType", "Patient"}, {"id", "p-100"},
                                 {"name", QJsonArray{QJsonObject{{"family", "Mustermann"}, {"given", QJsonArray{"Erika"}}}}},
                                 {"birthDate", "1985-03-12"}});
    if (t2medPort && t2med.listen(*t2medPort)) {
        std::printf("devstack: T2med FHIR on %s (API key t2med-test-key-5c1e), sample link: "
                    "nuvra://t2med?kontextId=K-100&fhirBasisUrl=%s\n",
                    qPrintable(t2med.fhirBase().toString()),
                    QUrl::toPercentEncoding(t2med.fhirBase().toString()).constData());
    } else {
        std::fprintf(stderr, "devstack: T2med not started (port taken or invalid)\n");
    }
}

// The news item the home page offers three seconds after it opens.
void seedAnnouncement(nuvra::fakes::FakeSupabase& hosted)
{
    // After a restored state the table may hold rows already, perhaps edited; they are left alone.
    // The item is therefore seeded into an empty table and not added a second time on a restart.
    if (!hosted.rows(QStringLiteral("announcements")).isEmpty()) {
        return;
    }
    hosted.setRows(QStringLiteral("announcements"),
                   {QJsonObject{{QStringLiteral("announcement_id"), QStringLiteral("devstack-welcome")},
                                {QStringLiteral("title"), QStringLiteral("Neu in Nuvra")},
                                {QStringLiteral("markdown_body"),
                                 QStringLiteral("Die **Befundkategorien** lassen sich jetzt im Profil pflegen.")},
                                {QStringLiteral("video_url"), QStringLiteral("https://example.org/nuvra-video")},
                                {QStringLiteral("active"), true},
                                {QStringLiteral("created_at"), QStringLiteral("2026-12-01T09:00:00Z")}}});
}

// Every account has run this build before, so that its first home page already asks for updates
// (a first check only records the build).
void seedAppVersions(nuvra::fakes::FakeSupabase& hosted)
{
    // Works from the rows of the users table, so it has to run after all accounts are seeded.
    // Starting from the existing rows keeps what a restored state recorded for its accounts.
    QJsonArray versions = hosted.rows(QStringLiteral("app_version"));
    QSet<QString> known;
    for (const QJsonValue& row : versions) {
        known.insert(row.toObject().value(QLatin1String("user_id")).toString());
    }
    for (const QJsonValue& row : hosted.rows(QStringLiteral("users"))) {
        const QString userId = row.toObject().value(QLatin1String("user_id")).toString();
        // A row without a user id cannot be matched to an account and is left out. An account that
        // has a version row keeps it, even if that row names another build.
        if (userId.isEmpty() || known.contains(userId)) {
            continue;
        }
        // Build 28 is one below the 1.4.0+29 that seedSignedUpdate offers. If one of the two is
        // changed, the other has to follow, or the seeded accounts no longer stand just before the
        // update.
        versions.append(QJsonObject{{QStringLiteral("user_id"), userId},
                                    {QStringLiteral("current_version"), 28},
                                    {QStringLiteral("latest_available_version"), 28},
                                    {QStringLiteral("download_url"), QString()},
                                    {QStringLiteral("git_commit_hash"), QString()},
                                    {QStringLiteral("git_commit_message"), QString()},
                                    {QStringLiteral("build_timestamp"), QStringLiteral("2026-12-01T09:00:00.000")},
                                    {QStringLiteral("build_number"), 28},
                                    {QStringLiteral("last_check"), QStringLiteral("2026-12-01T09:00:00.000")}});
    }
    hosted.setRows(QStringLiteral("app_version"), versions);
}

// The update signing key of this build folder: made on the first start, kept owner-only beside the
// binary, so that an app configured with its public key accepts the devstack's update.
std::optional<QByteArray> updateSigningSeed()
{
    // Kept beside the binary and not in the working directory, so the same build finds the same
    // key wherever it is started from.
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/devstack_update_seed");
    // Gives nothing for a missing file and for one that does not decode to exactly the key size.
    // The size check is what catches a truncated file, because fromHex() reports no error and
    // skips characters that are not hex.
    const auto stored = [&path]() -> std::optional<QByteArray> {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        const QByteArray seed = QByteArray::fromHex(file.readAll().trimmed());
        return seed.size() == nuvra::crypto::ed25519KeySize ? std::optional<QByteArray>(seed) : std::nullopt;
    };
    // An existing key wins over a new one. An app already built with the public key would refuse
    // the update if the key changed between starts.
    if (const auto seed = stored()) {
        return seed;
    }
    const auto seed = nuvra::crypto::randomBytes(nuvra::crypto::ed25519KeySize);
    if (!seed) {
        return std::nullopt;
    }
    // Made in the same folder as the final file, because link() and rename() do not work across
    // file systems. The object removes the temporary name when the function returns.
    QTemporaryFile out(path + QStringLiteral(".XXXXXX"));
    // The flush matters: once link() has published the file, another start may read it straight
    // away and must find the whole key, not data still in this process's buffer.
    if (!out.open() || out.write(seed->toHex()) < 0 || !out.flush()) {
        return std::nullopt;
    }
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Published only where no key is yet: two devstacks started at once on a new build folder
    // must not each keep a key of their own. A broken file from before is replaced.
    if (::link(QFile::encodeName(out.fileName()).constData(), QFile::encodeName(path).constData()) == 0) {
        // The key now has two names for the same content. The temporary one goes away with the
        // object, the final one stays.
        return *seed;
    }
    // The final name is taken, either by a start that was quicker or by a broken file. Any other
    // error, such as a file system without hard links, ends in no key at all.
    if (errno == EEXIST) {
        // Reading again tells the two cases apart. If the other start published a good key, that
        // one is used and the key made here is dropped, so both offer updates signed alike.
        if (const auto other = stored()) {
            return other;
        }
        // What is there is no usable key, so it is replaced in one step; rename(), unlike link(),
        // overwrites an existing target.
        if (::rename(QFile::encodeName(out.fileName()).constData(), QFile::encodeName(path).constData()) == 0) {
            // The rename has taken the temporary name away, so there is nothing left for the
            // object to remove.
            out.setAutoRemove(false);
            return *seed;
        }
    }
    return std::nullopt;
}

// Gives the bytes of a zip archive with a single file in it, or nothing if a step fails. The
// archive is written to a temporary folder and read back whole, and the folder goes away on
// return.
std::optional<QByteArray> zipOf(const QString& name, const QByteArray& data)
{
    QTemporaryDir folder;
    if (!folder.isValid()) {
        return std::nullopt;
    }
    const QString path = folder.filePath(QStringLiteral("update.zip"));
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    bool ok = archive_write_open_filename(writer, QFile::encodeName(path).constData()) == ARCHIVE_OK;
    if (ok) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.toUtf8().constData());
        archive_entry_set_filetype(entry, AE_IFREG);
        // The mode is octal and marks the file as executable, since an AppImage has to be started
        // after it is unpacked.
        archive_entry_set_perm(entry, 0755);
        // The header carries the size, so it has to be known before the header is written. It must
        // match the data that follows.
        archive_entry_set_size(entry, data.size());
        // Success means that the header went through and that the byte count written equals the
        // full size. A short write counts as a failure, as does a negative error code.
        ok = archive_write_header(writer, entry) == ARCHIVE_OK
             && archive_write_data(writer, data.constData(), size_t(data.size())) == data.size();
        archive_entry_free(entry);
        // The close comes first in the expression so that it also runs after an earlier failure;
        // "ok && close" would skip it. It writes the zip's directory at the end of the file, so
        // the archive is not complete before it.
        ok = archive_write_close(writer) == ARCHIVE_OK && ok;
    }
    // Runs on the failed path too, so the writer is released even if the file could not be opened.
    // The file is read back after this point.
    archive_write_free(writer);
    QFile file(path);
    if (!ok || !file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
}

// A signed "linux" entry for 1.4.0+29 in the public installers storage. The AppImage inside is a
// small system program, enough for the checks of a real install.
void seedSignedUpdate(nuvra::fakes::FakeSupabase& hosted)
{
    // Each failure on the way prints its reason and returns before anything is stored, so the
    // stack then runs without an update instead of with a half-made one. It runs at each start,
    // after a restored state too.
    const std::optional<QByteArray> seed = updateSigningSeed();
    QFile program(QStringLiteral("/usr/bin/true"));
    if (!seed || !program.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "devstack: no signed update offered (no signing key or no program to pack)\n");
        return;
    }
    const std::optional<QByteArray> zip = zipOf(QStringLiteral("Nuvra-1.4.0+29-x86_64.AppImage"), program.readAll());
    const auto publicKey = nuvra::crypto::ed25519PublicKey(*seed);
    if (!zip || !publicKey) {
        std::fprintf(stderr, "devstack: no signed update offered (the archive could not be made)\n");
        return;
    }
    // The signature is made over the 32 raw bytes of this digest, not over the archive itself. The
    // manifest carries the same digest as hex and the signature as base64, so whoever verifies has
    // to decode the hex first.
    const QByteArray digest = QCryptographicHash::hash(*zip, QCryptographicHash::Sha256);
    const auto signature = nuvra::crypto::ed25519Sign(*seed, digest);
    if (!signature) {
        std::fprintf(stderr, "devstack: no signed update offered (signing failed)\n");
        return;
    }
    // Used both as the object's name in storage and as the manifest's download_url, so the two
    // agree. It is a bare name without a host, which the reader has to resolve against the storage
    // address.
    const QString archiveName = QStringLiteral("nuvra-1.4.0-29-linux.zip");
    const QJsonObject manifest{
        {QStringLiteral("linux"),
         QJsonObject{{QStringLiteral("version"), QStringLiteral("1.4.0+29")},
                     {QStringLiteral("version_name"), QStringLiteral("1.4.29")},
                     {QStringLiteral("release_notes"), QStringLiteral("Befundkategorien und Schreibstil im Profil.")},
                     {QStringLiteral("download_url"), archiveName},
                     {QStringLiteral("sha256"), QString::fromLatin1(digest.toHex())},
                     {QStringLiteral("signature"), QString::fromLatin1(signature->toBase64())}}}};
    // The archive is stored before latest.json, so the manifest does not name an object that is
    // not there yet.
    hosted.putObject(QStringLiteral("installers"), archiveName, *zip, true);
    hosted.putObject(QStringLiteral("installers"), QStringLiteral("latest.json"),
                     QJsonDocument(manifest).toJson(QJsonDocument::Compact), true);
    std::printf("devstack: update 1.4.0+29 offered, signed with this build's key; an app built with "
                "-DNUVRA_UPDATE_PUBLIC_KEY=%s accepts it\n",
                publicKey->toBase64().constData());
}

// The order is options, signals, backend and its routes, error service, practice systems, hosted
// tables, accounts, then what needs accounts. The checks here return 2 for a bad option value and
// 1 when the signals or a required listener fail; otherwise the event loop's code is returned. The
// fakes are locals of this function, so the references held by routes and timers stay valid for as
// long as the loop runs.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nuvra_devstack"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Loopback backend for running Nuvra locally."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Backend port (default 8000)."),
                                        QStringLiteral("port"), QStringLiteral("8000"));
    const QCommandLineOption tokenOption(QStringLiteral("speech-token"),
                                         QStringLiteral("Bearer token the live session accepts (default: any)."),
                                         QStringLiteral("token"));
    const QCommandLineOption errorsPortOption(QStringLiteral("errors-port"),
                                              QStringLiteral("Error service port (default 8001)."),
                                              QStringLiteral("port"), QStringLiteral("8001"));
    const QCommandLineOption hostedPortOption(QStringLiteral("hosted-port"),
                                              QStringLiteral("Port of the hosted auth and tables (default 54321)."),
                                              QStringLiteral("port"), QStringLiteral("54321"));
    const QCommandLineOption anonKeyOption(QStringLiteral("anon-key"),
                                           QStringLiteral("Project key of the hosted auth and tables."),
                                           QStringLiteral("key"), QStringLiteral("devstack-anon-key"));
    const QCommandLineOption jwtSecretOption(QStringLiteral("jwt-secret"),
                                             QStringLiteral("Key that signs the hosted auth's tokens."),
                                             QStringLiteral("secret"));
    const QCommandLineOption tokenLifetimeOption(QStringLiteral("token-lifetime"),
                                                 QStringLiteral("Seconds an access token lasts (default 120)."),
                                                 QStringLiteral("seconds"), QStringLiteral("120"));
    const QCommandLineOption seedEmailOption(QStringLiteral("seed-email"),
                                             QStringLiteral("Account to create at start (needs --seed-password)."),
                                             QStringLiteral("email"));
    const QCommandLineOption seedPasswordOption(
        QStringLiteral("seed-password"), QStringLiteral("Password of the seeded account and the demo practices."),
        QStringLiteral("password"));
    const QCommandLineOption seedPvsOption(QStringLiteral("seed-pvs"),
                                           QStringLiteral("Practice system recorded in the seeded account's profile."),
                                           QStringLiteral("name"));
    const QCommandLineOption seedProposalOption(
        QStringLiteral("seed-proposal"),
        QStringLiteral("Adds a pending configuration proposal to the seeded account (praxis@ unless named)."));
    const QCommandLineOption duriaPortOption(QStringLiteral("duria-port"),
                                             QStringLiteral("Port of the Duria REST fake (default 52773)."),
                                             QStringLiteral("port"), QStringLiteral("52773"));
    const QCommandLineOption duriaTestPortOption(QStringLiteral("duria-test-port"),
                                                 QStringLiteral("Port of the Duria test system fake (default 52774)."),
                                                 QStringLiteral("port"), QStringLiteral("52774"));
    const QCommandLineOption t2medPortOption(QStringLiteral("t2med-port"),
                                             QStringLiteral("Port of the T2med FHIR fake (default 16567)."),
                                             QStringLiteral("port"), QStringLiteral("16567"));
    const QCommandLineOption pvsFormPortOption(QStringLiteral("pvs-form-port"),
                                               QStringLiteral("Port of the browser practice system's demo form (default 8085)."),
                                               QStringLiteral("port"), QStringLiteral("8085"));
    const QCommandLineOption stateFileOption(
        QStringLiteral("state-file"),
        QStringLiteral("Keep accounts, factors, sessions and rows in this file across restarts."),
        QStringLiteral("path"));
    parser.addOptions({
        portOption, tokenOption, errorsPortOption, hostedPortOption, anonKeyOption, jwtSecretOption,
        tokenLifetimeOption, seedEmailOption, seedPasswordOption, seedPvsOption, seedProposalOption,
        duriaPortOption, duriaTestPortOption, t2medPortOption, pvsFormPortOption, stateFileOption
    });
    // Ends the program by itself for --help or an unknown option, so the code below deals with
    // wrong values and not with wrong names.
    parser.process(app);

    // The three required ports are checked before a service starts, so a mistyped one is reported
    // without the others having been opened.
    const std::optional<quint16> backendPort = requiredPort(parser, portOption);
    if (!backendPort) {
        return 2;
    }
    const std::optional<quint16> errorsPort = requiredPort(parser, errorsPortOption);
    if (!errorsPort) {
        return 2;
    }
    const std::optional<quint16> hostedPort = requiredPort(parser, hostedPortOption);
    if (!hostedPort) {
        return 2;
    }
    // Installed before the services start, so that a Ctrl+C during the start does not kill the
    // process in the middle of seeding. Its byte waits in the socket, and the stack stops in order
    // once the event loop runs.
    if (!installStopSignals(app)) {
        std::fprintf(stderr, "devstack: cannot install signal handlers\n");
        return 1;
    }

    // Each service listens on its own port; a failure to listen ends the whole stack.
    nuvra::fakes::FakeBackend backend;
    if (!backend.listen(*backendPort)) {
        std::fprintf(stderr, "devstack: cannot listen on 127.0.0.1:%u: %s\n", unsigned(*backendPort),
                     qPrintable(backend.errorString()));
        return 1;
    }
    nuvra::fakes::FakeSpeechBackend speech(backend);
    speech.setScript(nuvra::fakes::FakeSpeechBackend::germanConsultation());
    // The one --speech-token covers three fakes: the live session here, and the dictation and
    // field correction further down. Without the option none of them is given an expected token.
    if (parser.isSet(tokenOption)) {
        speech.setExpectedToken(parser.value(tokenOption));
    }
    installSpeechControl(backend, speech);
    // Re-sorting and template fill work from what the live session streamed.
    nuvra::fakes::FakeDocumentationRoutes documentation(backend, &speech);
    nuvra::fakes::FakeSpeechToCursor dictation(backend);
    if (parser.isSet(tokenOption)) {
        dictation.setExpectedToken(parser.value(tokenOption));
    }
    installSpeechToCursorControl(backend, dictation);
    // A swiped section gets this sentence back, a word more per quarter second while the doctor speaks.
    nuvra::fakes::FakeFieldCorrection correction(backend);
    correction.setScript(nuvra::fakes::FakeFieldCorrection::answering(
        QStringLiteral("Neu diktiert: Beschwerden seit drei Tagen, kein Fieber, keine Vorerkrankungen.")));
    if (parser.isSet(tokenOption)) {
        correction.setExpectedToken(parser.value(tokenOption));
    }
    installFieldCorrectionStatus(backend, correction);

    std::printf("devstack: backend on %s\n", qPrintable(backend.httpBase().toString()));

    // Error reports of the run build land here; each one is printed so that what left the app is seen.
    nuvra::fakes::FakeErrorService errors;
    if (!errors.listen(*errorsPort)) {
        std::fprintf(stderr, "devstack: cannot listen on 127.0.0.1:%u: %s\n", unsigned(*errorsPort),
                     qPrintable(errors.errorString()));
        return 1;
    }
    // Prints the newest envelope, so it relies on the new one having been appended before the
    // signal is sent. value(0) gives an empty pair for an envelope without items, where indexing
    // would run past the end.
    QObject::connect(&errors, &nuvra::fakes::FakeErrorService::envelopeReceived, &errors, [&errors] {
        std::printf("devstack: error report %s\n", errors.envelopes().back().items.value(0).second.constData());
        std::fflush(stdout);
    });
    std::printf("devstack: error service on %s\n", qPrintable(errors.dsn()));

    // The practice systems. They are extras: a port already taken only costs that system.
    nuvra::fakes::FakeDuria duria;
    nuvra::fakes::FakeDuria duriaTest;
    nuvra::fakes::FakeT2med t2med;
    // parsePort and not requiredPort, so that a malformed number is handled like a port already
    // taken: that system stays off and the start goes on.
    startPracticeSystems(duria, duriaTest, t2med, parsePort(parser.value(duriaPortOption)),
                         parsePort(parser.value(duriaTestPortOption)), parsePort(parser.value(t2medPortOption)));
    nuvra::fakes::FakeBackend pvsForm;
    startBrowserPracticeForm(pvsForm, parsePort(parser.value(pvsFormPortOption)));

    bool lifetimeOk = false;
    const int tokenLifetime = parser.value(tokenLifetimeOption).toInt(&lifetimeOk);
    // "abc", an empty value and anything up to 9 seconds end the start with code 2; 10 is the
    // shortest lifetime accepted.
    if (!lifetimeOk || tokenLifetime < 10) {
        std::fprintf(stderr, "devstack: invalid token lifetime \"%s\"\n", qPrintable(parser.value(tokenLifetimeOption)));
        return 2;
    }
    const QString password =
        parser.isSet(seedPasswordOption) ? parser.value(seedPasswordOption) : QString::fromLatin1(kDemoPassword);
    nuvra::fakes::FakeSupabase hosted;
    // Lifetime, signing secret and project key are set before listen(), so that the service does
    // not open with other values than the ones asked for.
    hosted.setTokenLifetime(tokenLifetime);
    if (parser.isSet(jwtSecretOption)) {
        hosted.setJwtSecret(parser.value(jwtSecretOption).toUtf8());
    }
    hosted.setAnonKey(parser.value(anonKeyOption));
    if (!hosted.listen(*hostedPort)) {
        std::fprintf(stderr, "devstack: cannot listen on 127.0.0.1:%u for the hosted tables\n", unsigned(*hostedPort));
        return 1;
    }
    QList<nuvra::fakes::DemoPractice> practices = nuvra::fakes::demoPractices();
    if (parser.isSet(seedEmailOption)) {
        const QString email = parser.value(seedEmailOption);
        // The demo password is not taken as a silent default for a named account, so the password
        // has to be given along with the address.
        if (!parser.isSet(seedPasswordOption) || email.trimmed().isEmpty()) {
            std::fprintf(stderr, "devstack: --seed-email needs --seed-password and an address\n");
            return 2;
        }
        // An address that belongs to a demo practice, in whatever case it is typed, adds no second
        // entry. The existing practice is then the one that the options below refer to.
        const bool known = std::any_of(practices.begin(), practices.end(), [&](const nuvra::fakes::DemoPractice& p) {
            return p.email.compare(email, Qt::CaseInsensitive) == 0;
        });
        if (!known) {
            // Copies the first practice and changes its address and summary, so the extra account
            // gets the same kind of profile. This needs demoPractices() to return at least one
            // entry, as do the later uses of practices.first().
            nuvra::fakes::DemoPractice extra = practices.first();
            extra.email = email;
            extra.summary = QStringLiteral("extra account");
            practices.append(extra);
        }
    }
    // Stays null without --state-file, and the later uses check for that; the data then lives in
    // memory and ends with the process.
    std::unique_ptr<StateFile> state;
    StateFile::Loaded loaded = StateFile::Loaded::none;
    if (parser.isSet(stateFileOption)) {
        state = std::make_unique<StateFile>(hosted, parser.value(stateFileOption));
        loaded = state->load();
        if (loaded == StateFile::Loaded::corrupt) {
            std::printf("devstack: the state file %s is unreadable; starting empty (the old one is kept as .corrupt)\n",
                        qPrintable(parser.value(stateFileOption)));
        } else if (loaded == StateFile::Loaded::restored) {
            std::printf("devstack: restored accounts, factors and rows from %s\n",
                        qPrintable(parser.value(stateFileOption)));
        }
    }
    // Covers the first start, a start without a state file and a corrupt file. A restored state
    // skips this, since seeding again could disturb accounts that have been changed since.
    if (loaded != StateFile::Loaded::restored) {
        nuvra::fakes::seedDemoPractices(hosted, password, practices);
        // The first practice has one documented patient to open straight away.
        const QString patient = nuvra::fakes::seedDemoPatient(hosted, practices.first().email, password);
        if (patient.isEmpty()) {
            std::printf("devstack: the demo patient could not be seeded\n");
        }
    } else {
        // A practice added since the state was written is seeded beside the kept ones.
        QList<nuvra::fakes::DemoPractice> missing;
        for (const nuvra::fakes::DemoPractice& practice : practices) {
            // Just the accounts that are absent get the current password. The restored ones keep
            // theirs, which is why announcePractices checks before it prints one.
            if (!hosted.userByEmail(practice.email)) {
                missing.append(practice);
            }
        }
        if (!missing.isEmpty()) {
            nuvra::fakes::seedDemoPractices(hosted, password, missing);
        }
    }
    if (parser.isSet(seedPvsOption)) {
        // The practice system in the profile of the seeded account (praxis@ unless another is named).
        const QString email =
            parser.isSet(seedEmailOption) ? parser.value(seedEmailOption) : QStringLiteral("praxis@devstack.local");
        const QString pvs = parser.value(seedPvsOption);
        // Applies to a restored account as well, so the option can switch the practice system of
        // an existing state. If no account has the address, nothing is changed or printed.
        if (const std::optional<nuvra::fakes::FakeUser> user = hosted.userByEmail(email)) {
            QJsonArray users = hosted.rows(QStringLiteral("users"));
            for (qsizetype i = 0; i < users.size(); ++i) {
                // toObject() gives a copy, so the changed row has to be put back into the array,
                // and the array back into the table with setRows(). Leaving out either step would
                // lose the change.
                QJsonObject row = users[i].toObject();
                if (row.value(QStringLiteral("user_id")).toString() == user->id) {
                    row.insert(QStringLiteral("pvs"), pvs);
                    users[i] = row;
                }
            }
            hosted.setRows(QStringLiteral("users"), users);
            std::printf("devstack: account %s uses the PVS %s\n", qPrintable(email), qPrintable(pvs));
        }
    }
    nuvra::fakes::seedIntegrationDemo(hosted);
    if (parser.isSet(seedProposalOption)) {
        const QString email =
            parser.isSet(seedEmailOption) ? parser.value(seedEmailOption) : QStringLiteral("praxis@devstack.local");
        // A restored state may hold the proposal from an earlier start, and it must not be added
        // twice. The test goes by the proposal's id alone, so one that belongs to another account
        // also counts as present.
        const bool pending = [&] {
            for (const QJsonValue& row : hosted.rows(QStringLiteral("automation_config_proposals"))) {
                if (row.toObject().value(QStringLiteral("id")).toString() == QLatin1String("demo-proposal-1"))
                    return true;
            }
            return false;
        }();
        if (const std::optional<nuvra::fakes::FakeUser> user = hosted.userByEmail(email); user && !pending) {
            nuvra::fakes::seedConfigProposal(hosted, user->id);
            std::printf("devstack: account %s has a pending configuration proposal\n", qPrintable(email));
        }
    }
    // A second account whose practice system is Medistar, for the ICD register offer.
    if (!hosted.userByEmail(QStringLiteral("medistar@devstack.local"))) {
        nuvra::fakes::DemoPractice medistar = practices.first();
        medistar.email = QStringLiteral("medistar@devstack.local");
        medistar.summary = QStringLiteral("practice system Medistar");
        // The seeding gives back the new ids by address. The id is needed to find the account's
        // row in the users table, where the practice system is set the same way as for --seed-pvs.
        const QString medistarId = nuvra::fakes::seedDemoPractices(hosted, password, {medistar}).value(medistar.email);
        QJsonArray users = hosted.rows(QStringLiteral("users"));
        for (qsizetype i = 0; i < users.size(); ++i) {
            QJsonObject row = users[i].toObject();
            if (row.value(QStringLiteral("user_id")).toString() == medistarId) {
                row.insert(QStringLiteral("pvs"), QStringLiteral("medistar"));
                users[i] = row;
            }
        }
        hosted.setRows(QStringLiteral("users"), users);
        // Added to the list so that announcePractices, which comes next, prints its login too.
        practices.append(medistar);
    }
    announcePractices(hosted, practices, password);
    if (state) {
        // Written once straight away, so that the seeded accounts do not depend on the first timer
        // tick. Rows seeded further down reach the file with a later tick or with the save at the
        // end.
        state->saveIfChanged();
        auto* saver = new QTimer(&app);
        QObject::connect(saver, &QTimer::timeout, &app, [&state] { state->saveIfChanged(); });
        // A process killed without a chance to save loses about a quarter of a second of changes.
        // Ticks without a change cost one comparison.
        saver->start(250);
    }
    seedAnnouncement(hosted);
    seedAppVersions(hosted);
    seedSignedUpdate(hosted);
    // Clinical content: the billing linkages and ICD register routes, and the first practice's
    // templates, text modules and linkages.
    nuvra::fakes::FakeBillingLinkages billing(backend);
    nuvra::fakes::FakeIcdRegister icdRegister(backend, &hosted);
    // The backend takes only live tokens of the hosted service, so a token that expired in sleep is refused.
    const auto liveToken = [&hosted](const QString& token) { return hosted.acceptsAccessToken(token); };
    billing.setTokenCheck(liveToken);
    icdRegister.setTokenCheck(liveToken);
    // The practice window a hotkey-created patient is recognised from.
    nuvra::fakes::FakeScreenshotRecognition recognition(backend);
    recognition.setTokenCheck(liveToken);
    // The demo content belongs to one account, so it needs that account's id. Without the account
    // the routes still exist, just without the seeded content.
    if (const std::optional<nuvra::fakes::FakeUser> first = hosted.userByEmail(practices.first().email)) {
        nuvra::fakes::seedDemoContent(hosted, billing, first->id);
    }
    std::printf("devstack: register files to upload: %s/icd_register/register_good.csv and register_bad.csv\n",
                NUVRA_FIXTURES_DIR);
    std::printf("devstack: hosted auth and tables on %s (tokens last %ds)\n", qPrintable(hosted.baseUrl().toString()),
                tokenLifetime);
    installAuthAnnouncements(hosted, &app);
    installAuthControl(backend, hosted);
    installColumnWatch(backend, hosted, &app);
    nuvra::fakes::FakeReportSender reports(backend);
    reports.setTokenCheck(liveToken);
    nuvra::fakes::FakeLegal legal(backend);
    legal.setPendingDocument(demoLegalDocument());
    // Pushes out the start messages before the loop blocks; a script that reads them through a
    // pipe would otherwise wait for a buffer to fill.
    std::fflush(stdout);

    // Returns after SIGTERM or SIGINT, when the notifier from installStopSignals calls quit().
    const int code = app.exec();
    if (state) {
        // Catches what changed between the last timer tick and the stop. The hosted service is
        // still alive here, as the save needs it.
        state->saveIfChanged();
    }
    std::printf("devstack: stopped\n");
    std::fflush(stdout);
    return code;
}
