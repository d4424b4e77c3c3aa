// Live frames on the conversation page: a frame that changes all 16 sections (1 to 3k characters
// each, with gaps and emphasis) goes through the documentation holder to the shown page, whose
// section cards are laid out, against the same texts set into 16 plain QTextDocuments laid out at
// the cards' text width (what a page of bare editors would cost). A frame that changes one section
// is set against the all-section frame.
// Goals: all sections <= 3x the bare documents; one section <= 0.2x all sections. Judge the figures
// from a Release build (preset "bench"), offscreen.
#include "bench_goals.h"
#include "platform/preferences.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_data.h"
#include "record/patient_form_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "conversation/conversation_page.h"
#include "conversation/section_card.h"
#include "conversation/section_card_list.h"
#include "conversation/section_card_read_view.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QLayout>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <memory>

using namespace nuvra;

namespace {

QCoro::Task<std::expected<void, AppError>> keepRow(QString, json::Object)
{
    co_return std::expected<void, AppError>{};
}

// Section i of variant v: prose of 1k to 3k characters with a gap or two and some emphasis.
QString sectionText(int i, int variant)
{
    const int length = 1000 + (i * 137) % 2000;
    QString text;
    int n = 0;
    while (text.size() < length) {
        text += QStringLiteral("Befund %1.%2: Trommelfell **reizlos**, Gehörgang frei, ").arg(variant).arg(n++);
        if (n % 5 == 0)
            text += QStringLiteral("Seite [[Seite: rechts|links]], Weite [[=12 mm]]. *Kontrolle* in [[Wochen]].\n");
    }
    return text;
}

// Variant `variant` in the first `sections` sections, the base text in the others.
PatientFormData frame(int variant, int sections)
{
    PatientFormData record;
    const QStringList& keys = PatientFormData::sectionKeys();
    for (int i = 0; i < keys.size(); ++i) {
        // Code sections hold prose here too: the cost measured is the text path.
        record.setKnownField(keys[i], i < sections ? sectionText(i, variant) : sectionText(i, 0));
    }
    return record;
}

QList<CategoryConfiguration> everySection()
{
    QList<CategoryConfiguration> categories;
    int order = 0;
    for (const QString& key : PatientFormData::sectionKeys()) {
        CategoryConfiguration category;
        category.key = key;
        category.displayName = key;
        category.order = order++;
        categories << category;
    }
    return categories;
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
    bool ready = false;
    int textWidth = 0;

    Fixture()
    {
        holder.setPatientId(QStringLiteral("1"));
        ConversationPageOptions options;
        options.holder = [this] { return &holder; };
        options.preferences = &preferences;
        options.listMicrophones = [] {
            return []() -> QCoro::Task<std::expected<QList<InputDevice>, QString>> { co_return QList<InputDevice>{}; }();
        };
        options.categories = []() -> QCoro::Task<QList<CategoryConfiguration>> { co_return everySection(); };
        page = std::make_unique<ConversationPage>(
            ConversationPageArguments{QStringLiteral("1"), QString(), std::nullopt, std::nullopt, false, std::nullopt},
            options);
        page->resize(1280, 900);
        page->show();
        // Every section but the private fees, which a statutory patient does not see.
        QElapsedTimer waited;
        waited.start();
        while (page->cardList()->cards().size() != 15 && waited.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        show(frame(0, 16));
        SectionCard* card = page->cardFor(QStringLiteral("history"));
        ready = page->cardList()->cards().size() == 15 && card;
        textWidth = card ? card->readView()->width() : 0;
    }

    void show(const PatientFormData& record)
    {
        holder.replaceState(record);
        page->layout()->activate();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        page->layout()->activate();
    }
};

// Made in main, after the application and gone before it.
std::unique_ptr<Fixture> current;

void runFrames(benchmark::State& state, int sections)
{
    Fixture& f = *current;
    if (!f.ready) {
        state.SkipWithError("the page shows no card for every section");
        return;
    }
    const PatientFormData frames[] = {frame(1, sections), frame(2, sections)};
    f.show(frame(0, 16));
    int i = 0;
    for (auto _ : state)
        f.show(frames[i++ % 2]);
    if (f.page->cardFor(QStringLiteral("history"))->text() != frames[(i + 1) % 2].history.trimmed())
        state.SkipWithError("the last frame did not reach its card");
}

void BM_AllSectionsThroughThePage(benchmark::State& state)
{
    runFrames(state, 16);
}
BENCHMARK(BM_AllSectionsThroughThePage)->Unit(benchmark::kMillisecond);

void BM_OneSectionThroughThePage(benchmark::State& state)
{
    runFrames(state, 1);
}
BENCHMARK(BM_OneSectionThroughThePage)->Unit(benchmark::kMillisecond);

void BM_AllSectionsIntoBareDocuments(benchmark::State& state)
{
    std::vector<std::unique_ptr<QTextDocument>> documents;
    for (int i = 0; i < 16; ++i) {
        documents.push_back(std::make_unique<QTextDocument>());
        documents.back()->setTextWidth(current->textWidth > 0 ? current->textWidth : 700);
    }
    const PatientFormData frames[] = {frame(1, 16), frame(2, 16)};
    int n = 0;
    for (auto _ : state) {
        const PatientFormData& record = frames[n++ % 2];
        for (int i = 0; i < 16; ++i) {
            documents[i]->setPlainText(record.sectionByKey(PatientFormData::sectionKeys()[i]));
            benchmark::DoNotOptimize(documents[i]->documentLayout()->documentSize());
        }
    }
}
BENCHMARK(BM_AllSectionsIntoBareDocuments)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    current = std::make_unique<Fixture>();
    const int status = nuvra::bench::runWithGoals(
        argc, argv,
        {{"all 16 sections / bare documents", "BM_AllSectionsThroughThePage", "BM_AllSectionsIntoBareDocuments", 3.0},
         {"one section / all 16 sections", "BM_OneSectionThroughThePage", "BM_AllSectionsThroughThePage", 0.2}},
        3);
    current.reset();
    return status;
}
