// Text lookups: translate over every key of the table against a QHash<QString, QString> lookup of the
// same keys, and translateWith with two placeholders against two QString::replace on the looked-up
// text. Goal: at most 1.5 times the plain Qt way for both.
#include "bench_goals.h"
#include "ui/app_translator.h"

#include <QHash>
#include <QString>

#include <benchmark/benchmark.h>

#include <vector>

using namespace nuvra;

namespace {

// Built on the first call and shared by the benchmarks. They fetch it before their loops, so
// building it is not timed.
const AppTranslator& english()
{
    static const AppTranslator translator(QStringLiteral("en"));
    return translator;
}

// Resolves every key name to a TextKey ahead of the timed loop. The dereference relies on find()
// knowing each key that entries() of the same table yields.
std::vector<TextKey> allKeys()
{
    std::vector<TextKey> keys;
    for (const TranslationEntry& entry : TranslationTable::builtIn().entries()) {
        keys.push_back(*TranslationTable::builtIn().find(QString::fromLatin1(entry.key)));
    }
    return keys;
}

// The plain Qt counterpart of the table: keys read as Latin-1, English texts as UTF-8. If a key
// came twice, the later text would replace the earlier one.
QHash<QString, QString> englishHash()
{
    QHash<QString, QString> texts;
    for (const TranslationEntry& entry : TranslationTable::builtIn().entries()) {
        texts.insert(QString::fromLatin1(entry.key), QString::fromUtf8(entry.en));
    }
    return texts;
}

void BM_TranslateAllKeys(benchmark::State& state)
{
    const std::vector<TextKey> keys = allKeys();
    const AppTranslator& tr = english();
    for (auto _ : state) {
        for (const TextKey key : keys) {
            QString text = tr.translate(key);
            // Uses the result, so that the compiler cannot drop the lookup as dead code.
            benchmark::DoNotOptimize(text.constData());
        }
    }
    // One iteration covers the whole table, so the item count is iterations times keys, and the
    // reported rate is per single lookup.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}
BENCHMARK(BM_TranslateAllKeys);

void BM_QHashAllKeys(benchmark::State& state)
{
    const QHash<QString, QString> texts = englishHash();
    // The key strings are made before timing and in table order, as in allKeys(). The loop then
    // measures hashing, comparing and a shared copy of the text, not the making of keys.
    QStringList keys;
    for (const TranslationEntry& entry : TranslationTable::builtIn().entries()) {
        keys << QString::fromLatin1(entry.key);
    }
    for (auto _ : state) {
        for (const QString& key : keys) {
            QString text = texts.value(key);
            benchmark::DoNotOptimize(text.constData());
        }
    }
    state.SetItemsProcessed(state.iterations() * keys.size());
}
BENCHMARK(BM_QHashAllKeys);

const QString kPvsPatient = QStringLiteral("Erika Musterfrau");
const QString kCurrentPatient = QStringLiteral("Max Mustermann");

void BM_TranslateWithTwoPlaceholders(benchmark::State& state)
{
    const AppTranslator& tr = english();
    for (auto _ : state) {
        // Placeholder names are given without braces here, whereas the baseline has to search for
        // them with braces.
        QString text = tr.translateWith("conversation.patientMismatchWarning",
                                        {{"pvsPatient", kPvsPatient}, {"currentPatient", kCurrentPatient}});
        benchmark::DoNotOptimize(text.constData());
    }
}
BENCHMARK(BM_TranslateWithTwoPlaceholders);

void BM_QHashAndTwoReplace(benchmark::State& state)
{
    const QHash<QString, QString> texts = englishHash();
    const QString key = QStringLiteral("conversation.patientMismatchWarning");
    for (auto _ : state) {
        // The copy shares its data with the hash until a replace changes it, and that detaches the
        // copy, so the hash keeps its placeholders for the next round. An unknown key would give
        // an empty string and leave the replaces nothing to do.
        QString text = texts.value(key);
        text.replace(QLatin1String("{pvsPatient}"), kPvsPatient);
        text.replace(QLatin1String("{currentPatient}"), kCurrentPatient);
        benchmark::DoNotOptimize(text.constData());
    }
}
BENCHMARK(BM_QHashAndTwoReplace);

}  // namespace

int main(int argc, char** argv)
{
    // The benchmark names are matched as text, so keep them equal to the function names above.
    return nuvra::bench::runWithGoals(
        argc, argv,
        {
            {"translate, all keys / QHash lookup", "BM_TranslateAllKeys", "BM_QHashAllKeys", 1.5},
            {"translateWith, two placeholders / two replace", "BM_TranslateWithTwoPlaceholders",
             "BM_QHashAndTwoReplace", 1.5},
        });
}
