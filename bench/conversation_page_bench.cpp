// The conversation page's card column under live frames: a frame that changes all 16 sections
// (1 to 3k characters each; the private fees are not shown for the statutory patient, with gaps and emphasis) goes through the documentation holder to the
// shown card column and is laid out, against the same texts set into 16 plain QTextDocuments laid out
// at the same width (what a page of bare editors would cost). A frame that changes one section is set
// against the all-section frame.
// Goals: all sections <= 3x the bare documents; one section <= 0.2x all sections. Judge the figures
// from a Release build (preset "bench"), offscreen.
#include "bench_goals.h"

#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "workspace/section_card_list.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QLayout>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace nuvra;

constexpr int kWidth = 760;

QCoro::Task<std::expected<void, AppError>> writeNothing(QString, json::Object)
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

struct Page {
    FieldProtection protection;
    IcdProvenanceNotifier icd;
    VoiceModeNotifier voice;
    PatientFormNotifier holder{&protection, &icd, &voice,
                               PatientFormNotifierOptions{.saveDebounce = std::chrono::hours(1),
                                                          .maxSaveWait = std::chrono::hours(1),
                                                          .updateRow = &writeNothing}};
    QWidget window;
    SectionCardList* list;

    Page()
    {
        list = new SectionCardList({}, &holder, {}, &window);
        auto* column = new QVBoxLayout(&window);
        column->addWidget(list);
        QList<CategoryConfiguration> categories;
        int order = 0;
        for (const QString& key : PatientFormData::sectionKeys()) {
            CategoryConfiguration category;
            category.key = key;
            category.displayName = key;
            category.order = order++;
            categories << category;
        }
        list->setCategories({false, std::nullopt, categories});
        QObject::connect(&holder, &PatientFormNotifier::changed, list, [this] { list->setRecord(holder.state()); });
        window.resize(kWidth, 900);
        window.show();
        settle();
    }
    void settle()
    {
        window.layout()->activate();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        window.layout()->activate();
    }
};

void runFrames(benchmark::State& state, int sections)
{
    Page page;
    const PatientFormData frames[] = {frame(1, sections), frame(2, sections)};
    page.holder.replaceState(frame(0, 16));
    page.settle();
    int i = 0;
    for (auto _ : state) {
        page.holder.replaceState(frames[i++ % 2]);
        page.settle();
    }
    // Every section but the private fees, which a statutory patient does not see.
    if (page.list->cards().size() != 15)
        state.SkipWithError("not every section has its card");
}

void BM_AllSectionsThroughTheCards(benchmark::State& state)
{
    runFrames(state, 16);
}
BENCHMARK(BM_AllSectionsThroughTheCards)->Unit(benchmark::kMillisecond);

void BM_OneSectionThroughTheCards(benchmark::State& state)
{
    runFrames(state, 1);
}
BENCHMARK(BM_OneSectionThroughTheCards)->Unit(benchmark::kMillisecond);

void BM_AllSectionsIntoBareDocuments(benchmark::State& state)
{
    std::vector<std::unique_ptr<QTextDocument>> documents;
    for (int i = 0; i < 16; ++i) {
        documents.push_back(std::make_unique<QTextDocument>());
        documents.back()->setTextWidth(kWidth - 64);
    }
    const PatientFormData frames[] = {frame(1, 16), frame(2, 16)};
    int n = 0;
    for (auto _ : state) {
        const PatientFormData& record = frames[n++ % 2];
        for (int i = 0; i < 16; ++i) {
            documents[i]->setPlainText(record.sectionByKey(PatientFormData::sectionKeys()[i]));
            benchmark::DoNotOptimize(documents[i]->size());
        }
    }
}
BENCHMARK(BM_AllSectionsIntoBareDocuments)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return nuvra::bench::runWithGoals(
        argc, argv,
        {{"all 16 sections / bare documents", "BM_AllSectionsThroughTheCards", "BM_AllSectionsIntoBareDocuments", 3.0},
         {"one section / all 16 sections", "BM_OneSectionThroughTheCards", "BM_AllSectionsThroughTheCards", 0.2}},
        3);
}
