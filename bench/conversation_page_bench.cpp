// A live frame on the conversation page: the record of all sixteen sections changes (1 to 3 thousand
// characters each, with template gaps) and goes through the holder to the shown, laid-out page,
// against setting the same texts into sixteen QTextDocuments and laying those out. Goals: at most
// 3 times the documents, and a frame that changes one section at most 0.2 times the one that changes
// all of them.
#include "bench_goals.h"
#include "platform/preferences.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_data.h"
#include "record/patient_form_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "workspace/conversation_page.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QLayout>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <array>
#include <memory>

using namespace nuvra;

namespace {

QCoro::Task<std::expected<void, AppError>> keepRow(QString, json::Object)
{
    co_return std::expected<void, AppError>{};
}

// Section i of variant v: sentences with a gap now and then, 1000 to 3000 characters.
QString sectionText(int i, int variant)
{
    QString text;
    const int length = 1000 + (i * 137) % 2000;
    int sentence = 0;
    while (text.size() < length) {
        text += QStringLiteral("Befund %1.%2: Schleimhaut reizlos, [[Seite]] ohne Befund, Trommelfell intakt. ")
                    .arg(variant)
                    .arg(sentence++);
    }
    return text.left(length);
}

struct Fixture {
    FieldProtection protection;
    IcdProvenanceNotifier icd;
    VoiceModeNotifier voice;
    PatientFormNotifier holder{&protection, &icd, &voice,
                               PatientFormNotifierOptions{.saveDebounce = std::chrono::hours(1),
                                                          .maxSaveWait = std::chrono::hours(2),
                                                          .updateRow = keepRow}};
    InMemoryPreferences preferences;
    std::unique_ptr<ConversationPage> page;
    std::array<PatientFormData, 2> records;

    Fixture()
    {
        holder.setPatientId(QStringLiteral("1"));
        ConversationPageOptions options;
        options.holder = [this] { return &holder; };
        options.preferences = &preferences;
        options.listMicrophones = [] {
            return []() -> QCoro::Task<std::expected<QList<InputDevice>, QString>> { co_return QList<InputDevice>{}; }();
        };
        page = std::make_unique<ConversationPage>(
            ConversationPageArguments{QStringLiteral("1"), QString(), std::nullopt, std::nullopt, false, std::nullopt},
            options);
        page->resize(1280, 900);
        page->show();
        QApplication::processEvents();
        for (int v = 0; v < 2; ++v) {
            PatientFormData record;
            const QStringList& keys = PatientFormData::sectionKeys();
            for (int i = 0; i < keys.size(); ++i) {
                record.setKnownField(keys[i], sectionText(i, v));
            }
            records[v] = record;
        }
    }

    void show(const PatientFormData& record)
    {
        holder.replaceState(record);
        page->layout()->activate();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
};

// Made in main, after the application and gone before it.
std::unique_ptr<Fixture> current;

Fixture& fixture()
{
    return *current;
}

void BM_PageFrameAllSections(benchmark::State& state)
{
    Fixture& f = fixture();
    int v = 0;
    for (auto _ : state) {
        f.show(f.records[v]);
        v ^= 1;
    }
}
BENCHMARK(BM_PageFrameAllSections)->Unit(benchmark::kMillisecond);

void BM_PageFrameOneSection(benchmark::State& state)
{
    Fixture& f = fixture();
    const QString key = QStringLiteral("findings");
    std::array<PatientFormData, 2> variants{f.records[0], f.records[0]};
    variants[1].setKnownField(key, sectionText(1, 1));
    f.show(variants[0]);
    int v = 1;
    for (auto _ : state) {
        f.show(variants[v]);
        v ^= 1;
    }
}
BENCHMARK(BM_PageFrameOneSection)->Unit(benchmark::kMillisecond);

void BM_SixteenDocuments(benchmark::State& state)
{
    Fixture& f = fixture();
    std::array<QTextDocument, 16> documents;
    const QStringList& keys = PatientFormData::sectionKeys();
    int v = 0;
    for (auto _ : state) {
        for (int i = 0; i < keys.size(); ++i) {
            documents[i].setTextWidth(1000);
            documents[i].setPlainText(f.records[v].sectionByKey(keys[i]));
            benchmark::DoNotOptimize(documents[i].documentLayout()->documentSize());
        }
        v ^= 1;
    }
}
BENCHMARK(BM_SixteenDocuments)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    current = std::make_unique<Fixture>();
    const int status = nuvra::bench::runWithGoals(
        argc, argv,
        {
            {"all-section frame / sixteen documents", "BM_PageFrameAllSections", "BM_SixteenDocuments", 3.0},
            {"one-section frame / all-section frame", "BM_PageFrameOneSection", "BM_PageFrameAllSections", 0.2},
        });
    current.reset();
    return status;
}
