// Code search: the prepared index against the plain reference scan and Debian's fzf over synthetic
// ICD-shaped catalogues of 16,000 and 160,000 terminal codes, the loose ICD register (2,000 rows
// over the 16,000-code catalogue), index memory and load times.
//
// The catalogues come from a seeded generator and are written to a temporary folder at start (the
// data is not kept). Every query is timed singly; p50 and p99 are counters in microseconds.
// Goals: ours p99 < 1 ms at 16k and not above the in-process reference scan's p99, which gives the
// same answers, at 16k and 160k (fzf's per-query cost is printed beside it); p99 at 160k at most 10x
// that at 16k; the loose matcher at most 1.5x its two searches (the register's and the catalogue's);
// the three ENT assets load in under 50 ms together; the 16k synthetic file loads in under 300 ms
// (shown with its ratio to a bare JSON parse of the same bytes). Index memory is printed twice: as
// the index counts its strings, and as the process's resident growth while the catalogue loads,
// which is what the practice's machine gives. The code field: each keystroke typed into it (a real key
// event) until its suggestion list has repainted, offscreen, p99 at most 16 ms at 16k and 160k.
// Judge the figures from a Release build (preset "bench").
#include "content/code_catalogs.h"
#include "content/code_search_reference.h"
#include "content/icd_code_matcher.h"
#include "content/register_vocabulary_cache.h"
#include "platform/ordered_json.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/secure_store.h"
#include "platform/supabase/supabase_client.h"
#include "conversation/code_autocomplete_field.h"

#include <QApplication>
#include <QListWidget>
#include <QTest>
#include <QVBoxLayout>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include <unistd.h>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace nuvra;
using Clock = std::chrono::steady_clock;

namespace {

// ---- the synthetic catalogues

const char* const kWords[] = {
    "Entzündung", "Schwerhörigkeit", "Hörverlust", "Ohrgeräusch", "Gehörgang", "Trommelfell", "Mittelohr",
    "Innenohr", "Außenohr", "Ohrmuschel", "Felsenbein", "Warzenfortsatz", "Tube", "Labyrinth", "Schwindel",
    "Nasennebenhöhle", "Kieferhöhle", "Stirnhöhle", "Siebbein", "Keilbeinhöhle", "Nasenscheidewand",
    "Nasenmuschel", "Naseneingang", "Nasenrachen", "Rachenmandel", "Gaumenmandel", "Zungengrund", "Kehlkopf",
    "Stimmlippe", "Kehldeckel", "Luftröhre", "Speiseröhre", "Schilddrüse", "Speicheldrüse", "Ohrspeicheldrüse",
    "Unterkieferdrüse", "Lymphknoten", "Halszyste", "Gesichtsnerv", "Lähmung", "Blutung", "Geschwür",
    "Verletzung", "Fremdkörper", "Schädigung", "Störung", "Krankheit", "Neubildung", "Tumor", "Zyste", "Polyp",
    "Abszess", "Phlegmone", "Fistel", "Verengung", "Verschluss", "Erweiterung", "Verkrümmung", "Fehlbildung",
    "Hyperplasie", "Hypertrophie", "Atrophie", "Ödem", "Erguss", "Exsudat", "Cholesteatom", "Otosklerose",
    "Tinnitus", "Otitis", "Sinusitis", "Rhinitis", "Pharyngitis", "Laryngitis", "Tonsillitis", "Epiglottitis",
    "Stomatitis", "Glossitis", "Sialadenitis", "Parotitis", "Mastoiditis", "Labyrinthitis", "Neuronitis",
    "Dysphagie", "Dysphonie", "Heiserkeit", "Stridor", "Schnarchen", "Schlafapnoe", "Epistaxis", "Anosmie",
    "Hyposmie", "Geschmacksstörung", "Mundtrockenheit", "Zungenbrennen", "Globusgefühl", "Räusperzwang",
    "akut", "chronisch", "rezidivierend", "eitrig", "serös", "muzinös", "allergisch", "vasomotorisch",
    "toxisch", "traumatisch", "infektiös", "viral", "bakteriell", "mykotisch", "angeboren", "erworben",
    "beidseitig", "einseitig", "rechtsseitig", "linksseitig", "zentral", "peripher", "sensorineural",
    "kombiniert", "bösartig", "gutartig", "sekundär", "primär", "multipel", "lokalisiert", "generalisiert",
    "sonstige", "näher", "bezeichnet", "nicht", "mit", "ohne", "und", "der", "des", "bei", "nach", "durch",
    "Komplikation", "Zustand", "Folge", "Operation", "Eingriff", "Bestrahlung", "Medikament", "Lärm",
    "Barotrauma", "Überlastung", "Überempfindlichkeit", "Fehlfunktion", "Funktionsstörung", "Ausfall",
    "Übelkeit", "Erbrechen", "Kopfschmerz", "Gesichtsschmerz", "Ohrenschmerz", "Halsschmerz", "Räuspern",
    "Husten", "Atemnot", "Würgereiz", "Schluckbeschwerden", "Sprechstörung", "Stimmstörung", "Stottern",
};

// Parts of compound words, so that the vocabulary has a long tail as real titles do.
const char* const kHeads[] = {"Ohr", "Nasen", "Hals", "Rachen", "Kehlkopf", "Zungen", "Gaumen", "Mund",
                              "Kiefer", "Gesichts", "Schädel", "Hör", "Gleichgewichts", "Stimm", "Schluck",
                              "Speichel", "Mandel", "Lippen", "Wangen", "Hirn", "Nerven", "Gefäß", "Haut",
                              "Schleimhaut", "Knorpel", "Knochen", "Muskel", "Drüsen", "Lymph", "Tuben"};
const char* const kTails[] = {"entzündung", "schwellung", "verletzung", "blutung", "lähmung", "störung",
                              "schmerz", "geschwür", "verengung", "fehlbildung", "zyste", "fistel", "abszess",
                              "tumor", "polyp", "ödem", "narbe", "fremdkörper", "verkalkung", "ausfall",
                              "überempfindlichkeit", "schwäche", "krampf", "erkrankung", "veränderung",
                              "verdickung", "rötung", "trockenheit", "wucherung", "öffnung"};

struct SyntheticEntry {
    QString code;
    QString title;
    QStringList synonyms;
};

class Generator {
public:
    explicit Generator(quint64 seed) : random_(seed)
    {
        for (const char* word : kWords)
            vocabulary_ << QString::fromUtf8(word);
        for (const char* head : kHeads)
            for (const char* tail : kTails)
                vocabulary_ << QString::fromUtf8(head) + QString::fromUtf8(tail);
        std::shuffle(vocabulary_.begin(), vocabulary_.end(), random_);
        // As in real titles, the short joining words are the most frequent ones.
        for (const char* word : {"und", "der", "des", "mit", "nicht", "bezeichnet", "näher", "sonstige", "bei",
                                 "ohne", "akut", "chronisch", "nach", "durch"}) {
            const QString text = QString::fromUtf8(word);
            vocabulary_.removeAll(text);
            vocabulary_.prepend(text);
        }
        std::vector<double> weights;
        for (qsizetype rank = 0; rank < vocabulary_.size(); ++rank)
            weights.push_back(1.0 / double(rank + 1));
        zipf_ = std::discrete_distribution<qsizetype>(weights.begin(), weights.end());
    }

    QString words(int count)
    {
        QStringList picked;
        for (int i = 0; i < count; ++i)
            picked << vocabulary_[zipf_(random_)];
        return picked.join(QLatin1Char(' '));
    }

    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    std::mt19937_64& random() { return random_; }

    // `terminals` terminal codes of the shapes "A00.0" and "A00.00", with their 3-character categories.
    std::vector<SyntheticEntry> catalogue(int terminals)
    {
        std::vector<QString> pool;
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            if (letter == 'U')
                continue;
            for (int category = 0; category < 100; ++category) {
                const QString base = QString(QLatin1Char(letter)) + QStringLiteral("%1").arg(category, 2, 10, QLatin1Char('0'));
                for (int sub = 0; sub < 10; ++sub)
                    pool.push_back(base + QLatin1Char('.') + QString::number(sub));
                for (int sub = 0; sub < 100; ++sub)
                    pool.push_back(base + QLatin1Char('.') + QStringLiteral("%1").arg(sub, 2, 10, QLatin1Char('0')));
            }
        }
        std::shuffle(pool.begin(), pool.end(), random_);
        pool.resize(std::size_t(terminals));
        std::sort(pool.begin(), pool.end());

        std::vector<SyntheticEntry> entries;
        QString category;
        QString categoryTitle;
        for (const QString& code : pool) {
            const QString parent = code.left(3);
            if (parent != category) {
                category = parent;
                categoryTitle = words(between(2, 4));
                entries.push_back({category, categoryTitle, {}});
            }
            SyntheticEntry entry;
            entry.code = code;
            const int shape = between(0, 9);
            if (shape < 5)
                entry.title = categoryTitle + QLatin1Char(' ') + words(between(1, 2));
            else if (shape < 7)
                entry.title = QStringLiteral("Sonstige ") + categoryTitle;
            else if (shape < 8)
                entry.title = categoryTitle + QStringLiteral(", nicht näher bezeichnet");
            else
                entry.title = words(between(2, 5));
            const int synonyms = between(0, 3);
            for (int i = 0; i < synonyms; ++i)
                entry.synonyms << words(between(1, 2));
            entries.push_back(entry);
        }
        return entries;
    }

private:
    std::mt19937_64 random_;
    QStringList vocabulary_;
    std::discrete_distribution<qsizetype> zipf_;
};

QByteArray assetDocument(const std::vector<SyntheticEntry>& entries)
{
    QJsonArray codes;
    for (const SyntheticEntry& entry : entries) {
        QJsonObject object{{QStringLiteral("code"), entry.code}, {QStringLiteral("klassentitel"), entry.title}};
        if (!entry.synonyms.isEmpty())
            object.insert(QStringLiteral("synonyms"), QJsonArray::fromStringList(entry.synonyms));
        codes.append(object);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("version"), QStringLiteral("synthetic")},
                                     {QStringLiteral("codes"), codes}})
        .toJson(QJsonDocument::Compact);
}

// Keystroke prefixes (1 to 12 characters, short ones most often) of names, synonyms and codes,
// dotted codes and misses, drawn from a loaded catalogue.
QStringList keystrokeQueries(const CodeSearchIndex& index, Generator& generator, int count)
{
    const int lengthWeights[] = {14, 14, 12, 11, 9, 8, 7, 6, 5, 5, 5, 4};
    std::discrete_distribution<int> lengthOf(std::begin(lengthWeights), std::end(lengthWeights));
    const auto prefixAtWord = [&](const QString& text) {
        QList<qsizetype> starts{0};
        for (qsizetype i = 1; i < text.size(); ++i)
            if (text[i - 1] == QLatin1Char(' '))
                starts << i;
        const qsizetype start = starts[generator.between(0, int(starts.size() - 1))];
        return text.mid(start, lengthOf(generator.random()) + 1);
    };
    QStringList queries;
    const int last = int(index.size() - 1);
    while (queries.size() < count) {
        const int kind = generator.between(0, 99);
        const int at = generator.between(0, last);
        QString query;
        if (kind < 35) {
            query = prefixAtWord(index.entries()[at].description);
        } else if (kind < 55) {
            const QStringList& synonyms = index.synonymTerms()[at];
            if (synonyms.isEmpty())
                continue;
            query = prefixAtWord(synonyms[generator.between(0, int(synonyms.size() - 1))]);
        } else if (kind < 75) {
            const QString code = index.entries()[at].code;
            query = code.left(std::min<qsizetype>(code.size(), lengthOf(generator.random()) + 1));
            if (generator.between(0, 1) == 0)
                query = query.toLower();
        } else if (kind < 87) {
            const QString code = index.entries()[at].code;
            query = code.size() > 3 ? code : code + QLatin1Char('.');
        } else {
            static const char* const misses[] = {"qx", "zzq", "xylophon", "wqrt", "H9Z", "Ö0", "J99.99x", "ßßß"};
            query = QString::fromUtf8(misses[generator.between(0, 7)]);
        }
        if (!query.trimmed().isEmpty())
            queries << query;
    }
    return queries;
}

// ---- the set-up shared by the benchmarks

struct Synthetic {
    QString path;
    QByteArray bytes;
    std::unique_ptr<AssetIcdCatalog> catalog;
    QStringList queries;
    QStringList fzfLines;
    double firstLoadMillis = 0;  // the first load, into a fresh heap, as at the program's start
    double loadRssGrowthMB = 0;  // resident growth over that load, in MB
};

// The process's resident set from /proc, in bytes; 0 where it cannot be read.
double residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) : 0;
}

QTemporaryDir& workFolder()
{
    static QTemporaryDir folder;
    return folder;
}

Synthetic& synthetic(int terminals)
{
    static std::map<int, std::unique_ptr<Synthetic>> made;
    auto& slot = made[terminals];
    if (slot)
        return *slot;
    slot = std::make_unique<Synthetic>();
    Generator generator(quint64(20260101 + terminals));
    const std::vector<SyntheticEntry> entries = generator.catalogue(terminals);
    slot->bytes = assetDocument(entries);
    slot->path = workFolder().filePath(QStringLiteral("icd_synthetic_%1.json").arg(terminals));
    QFile file(slot->path);
    if (!file.open(QIODevice::WriteOnly) || file.write(slot->bytes) != slot->bytes.size() || !file.flush()) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(slot->path), qPrintable(file.errorString()));
        std::exit(2);
    }
    file.close();
    slot->catalog = std::make_unique<AssetIcdCatalog>(slot->path);
    const double residentBefore = residentBytes();
    const auto loadStart = Clock::now();
    const auto loaded = QCoro::waitFor(slot->catalog->ensureLoaded());
    slot->firstLoadMillis = std::chrono::duration<double, std::milli>(Clock::now() - loadStart).count();
    slot->loadRssGrowthMB = (residentBytes() - residentBefore) / 1e6;
    if (!loaded || slot->catalog->index().size() == 0) {
        std::fprintf(stderr, "synthetic catalogue failed to load: %s\n",
                     loaded ? "no entries" : qPrintable(loaded.error().message));
        std::exit(2);
    }
    slot->queries = keystrokeQueries(slot->catalog->index(), generator, 1000);
    for (const CodeEntry& entry : slot->catalog->index().entries())
        slot->fzfLines << entry.code + QLatin1Char('\t') + entry.description;
    return *slot;
}

// The p50 and p99 of one timed pass per iteration over the queries, in microseconds.
template <typename Search>
void timeQueries(benchmark::State& state, const QStringList& queries, Search search)
{
    std::vector<double> micros;
    micros.reserve(std::size_t(queries.size()) * std::size_t(std::max<benchmark::IterationCount>(state.max_iterations, 1)));
    for (auto _ : state) {
        for (const QString& query : queries) {
            const auto start = Clock::now();
            QList<CodeEntry> found = search(query);
            const auto end = Clock::now();
            benchmark::DoNotOptimize(found.constData());
            micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        }
    }
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double share) { return micros[std::min(micros.size() - 1, std::size_t(share * double(micros.size())))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["queries"] = double(queries.size());
}

// ---- memory and loading

void BM_IndexMemory(benchmark::State& state)
{
    Synthetic& data = synthetic(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(data.catalog->index().memoryBytes());
    state.counters["index_MiB"] = double(data.catalog->index().memoryBytes()) / (1024.0 * 1024.0);
    state.counters["entries"] = double(data.catalog->index().size());
    state.counters["file_MiB"] = double(data.bytes.size()) / (1024.0 * 1024.0);
    state.counters["first_load_ms"] = data.firstLoadMillis;
    state.counters["rss_growth_MB"] = data.loadRssGrowthMB;
    // Text per entry, to compare with real titles (the shipped ENT chapters: 41 characters of title).
    double names = 0, terms = 0;
    for (qsizetype i = 0; i < data.catalog->index().size(); ++i) {
        names += double(data.catalog->index().normalizedNames()[i].size());
        for (const QString& term : data.catalog->index().synonymTerms()[i])
            terms += double(term.size());
    }
    state.counters["name_chars"] = names / double(data.catalog->index().size());
    state.counters["term_chars"] = terms / double(data.catalog->index().size());
}
BENCHMARK(BM_IndexMemory)->Arg(16000)->Iterations(1);

QCoro::Task<bool> loadShippedAssets()
{
    AssetIcdCatalog icd;
    BillingCodeCatalog ebm(QString::fromLatin1(kEbmCatalogPath));
    BillingCodeCatalog goae(QString::fromLatin1(kGoaeCatalogPath));
    const auto icdLoaded = co_await icd.ensureLoaded();
    const auto schedules = co_await BillingCodeCatalog::ensureSchedulesLoaded(ebm, goae);
    co_return icdLoaded.has_value() && schedules.has_value() && icd.index().size() > 0;
}

void BM_LoadShippedAssets(benchmark::State& state)
{
    for (auto _ : state) {
        if (!QCoro::waitFor(loadShippedAssets())) {
            state.SkipWithError("the shipped catalogues did not load");
            return;
        }
    }
}
BENCHMARK(BM_LoadShippedAssets)->Repetitions(5)->Unit(benchmark::kMillisecond);

void BM_LoadSynthetic(benchmark::State& state)
{
    const QString path = synthetic(int(state.range(0))).path;
    for (auto _ : state) {
        auto catalog = std::make_unique<AssetIcdCatalog>(path);
        if (!QCoro::waitFor(catalog->ensureLoaded())) {
            state.SkipWithError("the synthetic catalogue did not load");
            return;
        }
        benchmark::DoNotOptimize(catalog->index().size());
        // The program keeps its catalogue; taking it down is not part of a load.
        state.PauseTiming();
        catalog.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadSynthetic)->Arg(16000)->Repetitions(3)->Unit(benchmark::kMillisecond);

// Where a load's time goes: the order-preserving parse, the whole document read and named, and the
// index built from it.
void BM_LoadPhases(benchmark::State& state)
{
    const QByteArray& bytes = synthetic(int(state.range(0))).bytes;
    double parse = 0, named = 0, indexed = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        const auto document = json::parse(bytes);
        auto t1 = Clock::now();
        benchmark::DoNotOptimize(document.has_value());
        auto data = parseIcdCatalog(bytes);
        auto t2 = Clock::now();
        if (!data) {
            state.SkipWithError("the synthetic catalogue did not parse");
            return;
        }
        CodeSearchIndex index;
        index.rebuild(data->entries, data->searchTerms);
        auto t3 = Clock::now();
        parse += std::chrono::duration<double, std::milli>(t1 - t0).count();
        named += std::chrono::duration<double, std::milli>(t2 - t1).count();
        indexed += std::chrono::duration<double, std::milli>(t3 - t2).count();
    }
    const double runs = double(state.iterations());
    state.counters["json_ms"] = parse / runs;
    state.counters["json_and_naming_ms"] = named / runs;
    state.counters["index_ms"] = indexed / runs;
}
BENCHMARK(BM_LoadPhases)->Arg(16000)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_BareJsonParse(benchmark::State& state)
{
    const QString path = synthetic(int(state.range(0))).path;
    for (auto _ : state) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            state.SkipWithError("cannot read the synthetic file");
            return;
        }
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        benchmark::DoNotOptimize(document.isObject());
    }
}
BENCHMARK(BM_BareJsonParse)->Arg(16000)->Repetitions(3)->Unit(benchmark::kMillisecond);
// The 160k figures after all 16k ones: a heap that has held 160k catalogues slows later loads.
BENCHMARK(BM_LoadSynthetic)->Arg(160000)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareJsonParse)->Arg(160000)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexMemory)->Arg(160000)->Iterations(1);

// ---- searches

void BM_IndexSearch(benchmark::State& state)
{
    Synthetic& data = synthetic(int(state.range(0)));
    const AssetIcdCatalog& catalog = *data.catalog;
    timeQueries(state, data.queries, [&](const QString& q) { return catalog.search(q, 12); });
}
BENCHMARK(BM_IndexSearch)->Arg(16000)->Arg(160000)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_IndexSearchCodeFirst(benchmark::State& state)
{
    Synthetic& data = synthetic(int(state.range(0)));
    const AssetIcdCatalog& catalog = *data.catalog;
    timeQueries(state, data.queries, [&](const QString& q) { return catalog.searchCodeFirst(q, 12); });
}
BENCHMARK(BM_IndexSearchCodeFirst)->Arg(16000)->Arg(160000)->Iterations(5)->Unit(benchmark::kMillisecond);

// The reference scan's answer to every query is compared with the index's (untimed): the same
// answers, or the comparison means nothing. At 160k a scan takes long, so 300 queries are timed.
template <typename Reference, typename Ours>
void timeReference(benchmark::State& state, Reference reference, Ours ours)
{
    Synthetic& data = synthetic(int(state.range(0)));
    const qsizetype count = state.range(0) > 16000 ? 300 : data.queries.size();
    std::vector<double> micros;
    for (auto _ : state) {
        for (qsizetype i = 0; i < count; ++i) {
            const QString& query = data.queries[i];
            const auto start = Clock::now();
            const QList<CodeEntry> found = reference(data.catalog->index(), query);
            const auto end = Clock::now();
            micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
            if (found != ours(data.catalog->index(), query)) {
                state.SkipWithError(("index and reference differ for " + query.toStdString()).c_str());
                return;
            }
        }
    }
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, std::size_t(0.99 * double(micros.size())))];
    state.counters["queries"] = double(count);
}

void BM_ReferenceSearch(benchmark::State& state)
{
    timeReference(
        state, [](const CodeSearchIndex& index, const QString& q) { return referenceSearch(index, q, 12); },
        [](const CodeSearchIndex& index, const QString& q) { return index.search(q, 12); });
}
BENCHMARK(BM_ReferenceSearch)->Arg(16000)->Arg(160000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ReferenceSearchCodeFirst(benchmark::State& state)
{
    timeReference(
        state, [](const CodeSearchIndex& index, const QString& q) { return referenceSearchCodeFirst(index, q, 12); },
        [](const CodeSearchIndex& index, const QString& q) { return index.searchCodeFirst(q, 12); });
}
BENCHMARK(BM_ReferenceSearchCodeFirst)->Arg(16000)->Arg(160000)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- fzf

double runFzf(const QString& program, const QString& query, const QByteArray& input)
{
    QProcess process;
    const auto start = Clock::now();
    process.start(program, {QStringLiteral("--filter"), query});
    if (!process.waitForStarted(5000))
        return -1;
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    process.readAllStandardOutput();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void BM_FzfFilter(benchmark::State& state)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("fzf"));
    if (program.isEmpty()) {
        state.SkipWithError("fzf is not installed (scripts/setup installs it): no fzf figures");
        return;
    }
    Synthetic& data = synthetic(int(state.range(0)));
    const QByteArray input = data.fzfLines.join(QLatin1Char('\n')).toUtf8() + '\n';
    const int queries = state.range(0) > 16000 ? 50 : 100;
    const int runs = 3;
    std::vector<double> micros;
    for (auto _ : state) {
        for (int i = 0; i < queries; ++i) {
            const QString& query = data.queries[i];
            double full = 0;
            double empty = 0;
            for (int run = 0; run < runs; ++run) {
                full += runFzf(program, query, input);
                empty += runFzf(program, query, QByteArray());
            }
            micros.push_back(std::max(0.0, (full - empty) / runs));
        }
    }
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, std::size_t(0.99 * double(micros.size())))];
    state.counters["queries"] = queries;
}
BENCHMARK(BM_FzfFilter)->Arg(16000)->Arg(160000)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- the loose register

struct LooseRegister {
    HttpClient http;
    InMemorySecureStore store;
    std::unique_ptr<SupabaseClient> client;
    std::unique_ptr<IcdCodeMatcher> matcher;
};

LooseRegister& looseRegister()
{
    static std::unique_ptr<LooseRegister> made;
    if (made)
        return *made;
    made = std::make_unique<LooseRegister>();
    Synthetic& data = synthetic(16000);
    const QString user = QStringLiteral("00000000-0000-4000-8000-000000000001");
    // A signed-in session restored from the store; the hosted service itself is not reachable, so the
    // background comparison fails and the register from disk stays.
    const QJsonObject session{{QStringLiteral("access_token"), QStringLiteral("bench")},
                              {QStringLiteral("refresh_token"), QStringLiteral("bench")},
                              {QStringLiteral("expires_at"), QDateTime::currentSecsSinceEpoch() + 86400},
                              {QStringLiteral("user"), QJsonObject{{QStringLiteral("id"), user}}}};
    QCoro::waitFor(made->store.write(QStringLiteral("supabase.auth.token"),
                                     QString::fromUtf8(QJsonDocument(session).toJson(QJsonDocument::Compact))));
    SupabaseOptions options;
    options.url = QUrl(QStringLiteral("http://127.0.0.1:1"));
    options.anonKey = QStringLiteral("bench");
    options.autoRefresh = false;
    options.requestTimeout = std::chrono::seconds(2);
    made->client = std::make_unique<SupabaseClient>(made->http, made->store, options);
    QCoro::waitFor(made->client->auth().initialize());

    Generator generator(7);
    const QList<CodeEntry>& entries = data.catalog->index().entries();
    std::set<int> picked;
    while (picked.size() < 2000)
        picked.insert(generator.between(0, int(entries.size() - 1)));
    // The practice's own wording of each code: a few content words of the catalogue's name, at
    // times with the full name or a synonym as a second term.
    RegisterRows rows;
    for (const int at : picked) {
        QStringList content;
        for (const QString& word : entries[at].description.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            if (word.size() > 4 && content.size() < generator.between(1, 3))
                content << word;
        QString description = content.isEmpty() ? entries[at].description : content.join(QLatin1Char(' '));
        const QStringList& synonyms = data.catalog->index().synonymTerms()[at];
        const int second = generator.between(0, 3);
        if (second == 0)
            description += QLatin1Char('|') + entries[at].description;
        else if (second == 1 && !synonyms.isEmpty())
            description += QLatin1Char('|') + synonyms.back();
        rows.append({entries[at].code + (generator.between(0, 3) == 0 ? QStringLiteral("G") : QString()), description});
    }
    const QString folder = workFolder().filePath(QStringLiteral("config"));
    RegisterVocabularyCache cache(folder);
    if (!cache.write(user, rows, QStringLiteral("bench"), false))
        std::fprintf(stderr, "cannot write the register cache\n");
    made->matcher = std::make_unique<IcdCodeMatcher>(made->client.get(), folder, data.catalog.get());
    QCoro::waitFor(made->matcher->ensureLoaded());
    QCoro::waitFor(made->matcher->refreshVocabulary());
    if (!made->matcher->hasRegisterLoose())
        std::fprintf(stderr, "the loose register did not load\n");
    return *made;
}

void BM_LooseRegisterSearch(benchmark::State& state)
{
    LooseRegister& loose = looseRegister();
    if (!loose.matcher->hasRegisterLoose()) {
        state.SkipWithError("the loose register did not load");
        return;
    }
    const IcdCodeMatcher& matcher = *loose.matcher;
    const AssetIcdCatalog& catalog = *synthetic(16000).catalog;
    // Each query through the catalogue and through the loose register one after the other, so
    // that both meet the same load of the machine; which goes first alternates, as the second
    // finds the caches warmed by the first.
    std::vector<double> looseMicros, catalogMicros, registerMicros;
    const auto timeOne = [](auto&& search, std::vector<double>& into) {
        const auto start = Clock::now();
        QList<CodeEntry> found = search();
        const auto end = Clock::now();
        benchmark::DoNotOptimize(found.constData());
        into.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    };
    bool catalogueFirst = true;
    for (auto _ : state) {
        for (const QString& query : synthetic(16000).queries) {
            const auto inCatalogue = [&] { return catalog.search(query, 12); };
            const auto inRegister = [&] { return matcher.search(query, 12); };
            const auto registerOnly = [&] { return matcher.registerIndex().search(query, 12); };
            if (catalogueFirst) {
                timeOne(inCatalogue, catalogMicros);
                timeOne(registerOnly, registerMicros);
                timeOne(inRegister, looseMicros);
            } else {
                timeOne(inRegister, looseMicros);
                timeOne(registerOnly, registerMicros);
                timeOne(inCatalogue, catalogMicros);
            }
            catalogueFirst = !catalogueFirst;
        }
    }
    const auto percentile = [](std::vector<double>& micros, double share) {
        std::sort(micros.begin(), micros.end());
        return micros[std::min(micros.size() - 1, std::size_t(share * double(micros.size())))];
    };
    state.counters["p50_us"] = percentile(looseMicros, 0.50);
    state.counters["p99_us"] = percentile(looseMicros, 0.99);
    state.counters["catalogue_p50_us"] = percentile(catalogMicros, 0.50);
    state.counters["catalogue_p99_us"] = percentile(catalogMicros, 0.99);
    state.counters["register_only_p99_us"] = percentile(registerMicros, 0.99);
    state.counters["register_rows"] = double(matcher.registerIndex().size());
}
BENCHMARK(BM_LooseRegisterSearch)->Iterations(5)->Unit(benchmark::kMillisecond);

// Its two parts, to see where its time goes: the register's own index, and the catalogue search
// with the doubled limit that the top-up takes.
void BM_LooseRegisterIndexOnly(benchmark::State& state)
{
    LooseRegister& loose = looseRegister();
    const CodeSearchIndex& index = loose.matcher->registerIndex();
    timeQueries(state, synthetic(16000).queries, [&](const QString& q) { return index.search(q, 12); });
}
BENCHMARK(BM_LooseRegisterIndexOnly)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_IndexSearchLimit24(benchmark::State& state)
{
    const AssetIcdCatalog& catalog = *synthetic(16000).catalog;
    timeQueries(state, synthetic(16000).queries, [&](const QString& q) { return catalog.search(q, 24); });
}
BENCHMARK(BM_IndexSearchLimit24)->Iterations(5)->Unit(benchmark::kMillisecond);

// ---- the code field

// Counts the paints of the suggestion list: its viewport and the rows' widgets inside it.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* list) : list_(list) {}
    int paints = 0;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget*>(watched)->window() == list_)
            ++paints;
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* list_;
};

bool sameCodes(const QList<CodeEntry>& a, const QList<CodeEntry>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const CodeEntry& x, const CodeEntry& y) {
        return x.code == y.code && x.description == y.description;
    });
}

// Each query typed a character at a time into the field as the conversation page sets it up; one
// keystroke is timed from its key event until the events it caused are done, the list's repaint among
// them. A keystroke that changed what the list shows and did not repaint it is an error.
void BM_CodeFieldKeystroke(benchmark::State& state)
{
    Synthetic& data = synthetic(int(state.range(0)));
    const AssetIcdCatalog& catalog = *data.catalog;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new CodeAutocompleteField(
        QString(), [&catalog](const QString& text) { return catalog.searchCodeFirst(text); },
        [](const CodeEntry& entry) { return entry.code; }, &window);
    layout->addWidget(field);
    layout->addStretch();
    window.resize(420, 120);
    window.show();
    window.activateWindow();
    field->setFocus();
    if (!QTest::qWaitForWindowExposed(&window)) {
        state.SkipWithError("the window was not exposed");
        return;
    }
    PaintCounter counter(field->suggestionList());
    qApp->installEventFilter(&counter);
    const QStringList queries = data.queries.mid(0, 300);
    std::vector<double> millis;
    qint64 listed = 0;
    for (auto _ : state) {
        for (const QString& query : queries) {
            field->clear();
            QTest::keyClick(field, Qt::Key_Escape);
            QApplication::processEvents();
            QList<CodeEntry> shown;
            bool wasShowing = false;
            for (const QChar ch : query) {
                const int paintsBefore = counter.paints;
                const auto start = Clock::now();
                if (ch.unicode() < 0x80)
                    QTest::keyClick(field, char(ch.unicode()));
                else
                    QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(ch), Qt::NoModifier);
                QApplication::processEvents();
                const bool showing = field->isSuggesting();
                const bool changed = showing && (!wasShowing || !sameCodes(shown, field->suggestions()));
                for (int turn = 0; turn < 1000 && changed && counter.paints == paintsBefore; ++turn)
                    QApplication::processEvents();
                const auto end = Clock::now();
                if (changed && counter.paints == paintsBefore) {
                    qApp->removeEventFilter(&counter);
                    state.SkipWithError("the suggestion list did not repaint");
                    return;
                }
                wasShowing = showing;
                shown = field->suggestions();
                listed += shown.size();
                millis.push_back(std::chrono::duration<double, std::milli>(end - start).count());
            }
        }
    }
    qApp->removeEventFilter(&counter);
    if (listed == 0) {
        state.SkipWithError("no keystroke gave suggestions");
        return;
    }
    std::sort(millis.begin(), millis.end());
    const auto at = [&](double share) { return millis[std::min(millis.size() - 1, std::size_t(share * double(millis.size())))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["keystrokes"] = double(millis.size());
}
BENCHMARK(BM_CodeFieldKeystroke)->Arg(16000)->Arg(160000)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- goals

class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0)
                continue;
            const std::string name = run.benchmark_name();
            const std::string base = name.substr(0, name.find("/iterations"));
            const std::string key = base.substr(0, base.find("/repeats"));
            for (const auto& [counter, value] : run.counters)
                counters_[key][counter] = value.value;
            seconds_[key].push_back(run.real_accumulated_time / double(run.iterations));
        }
        ConsoleReporter::ReportRuns(runs);
    }

    double counter(const std::string& run, const std::string& name) const
    {
        const auto found = counters_.find(run);
        if (found == counters_.end())
            return -1;
        const auto value = found->second.find(name);
        return value == found->second.end() ? -1 : value->second;
    }
    double medianMillis(const std::string& run) const
    {
        const auto found = seconds_.find(run);
        if (found == seconds_.end() || found->second.empty())
            return -1;
        std::vector<double> times = found->second;
        std::sort(times.begin(), times.end());
        return times[times.size() / 2] * 1000.0;
    }

private:
    std::map<std::string, std::map<std::string, double>> counters_;
    std::map<std::string, std::vector<double>> seconds_;
};

bool g_failed = false;

void goal(const char* what, double measured, double limit, const char* unit)
{
    if (measured < 0 || limit < 0) {
        std::printf("%-58s  not run                       SKIP\n", what);
        return;
    }
    const bool pass = measured <= limit;
    g_failed = g_failed || !pass;
    std::printf("%-58s  %10.3f %-3s (goal <= %.3f)  %s\n", what, measured, unit, limit, pass ? "PASS" : "FAIL");
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QApplication app(argc, argv);
    // The loose register's background comparison has no service to reach; its log lines are noise here.
    setLogSink([](const QString&) {});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto c = [&](const char* run, const char* name) { return reporter.counter(run, name); };
    const double ours16 = c("BM_IndexSearch/16000", "p99_us");
    const double ours160 = c("BM_IndexSearch/160000", "p99_us");
    const double codeFirst16 = c("BM_IndexSearchCodeFirst/16000", "p99_us");
    const double codeFirst160 = c("BM_IndexSearchCodeFirst/160000", "p99_us");
    const double reference16 = c("BM_ReferenceSearch/16000", "p99_us");
    const double reference160 = c("BM_ReferenceSearch/160000", "p99_us");
    const double fzf16 = c("BM_FzfFilter/16000", "p50_us");
    const double loose = c("BM_LooseRegisterSearch", "p99_us");
    const double looseCatalogue = c("BM_LooseRegisterSearch", "catalogue_p99_us");
    const double looseRegisterOnly = c("BM_LooseRegisterSearch", "register_only_p99_us");
    const double loadAssets = reporter.medianMillis("BM_LoadShippedAssets");
    const double load16 = reporter.medianMillis("BM_LoadSynthetic/16000");
    const double parse16 = reporter.medianMillis("BM_BareJsonParse/16000");

    std::printf("\nper query, microseconds          p50        p99\n");
    for (const char* run : {"BM_IndexSearch/16000", "BM_IndexSearch/160000", "BM_IndexSearchCodeFirst/16000",
                            "BM_IndexSearchCodeFirst/160000", "BM_ReferenceSearch/16000", "BM_ReferenceSearch/160000",
                            "BM_ReferenceSearchCodeFirst/16000", "BM_ReferenceSearchCodeFirst/160000",
                            "BM_FzfFilter/16000", "BM_FzfFilter/160000", "BM_LooseRegisterSearch",
                            "BM_LooseRegisterIndexOnly", "BM_IndexSearchLimit24"}) {
        std::printf("%-34s %10.1f %10.1f\n", run, c(run, "p50_us"), c(run, "p99_us"));
    }
    const double field16 = c("BM_CodeFieldKeystroke/16000", "p99_ms");
    const double field160 = c("BM_CodeFieldKeystroke/160000", "p99_ms");
    std::printf("code field, keystroke to repainted list: p50 %.2f ms, p99 %.2f ms at 16k; p50 %.2f ms, p99 %.2f ms "
                "at 160k\n",
                c("BM_CodeFieldKeystroke/16000", "p50_ms"), field16, c("BM_CodeFieldKeystroke/160000", "p50_ms"),
                field160);
    std::printf("index memory: %.1f MiB counted, %.1f MB resident growth at 16k; %.1f MiB counted, %.1f MB resident "
                "growth at 160k\n",
                c("BM_IndexMemory/16000", "index_MiB"), c("BM_IndexMemory/16000", "rss_growth_MB"),
                c("BM_IndexMemory/160000", "index_MiB"), c("BM_IndexMemory/160000", "rss_growth_MB"));
    std::printf("fzf, per query (a process start and its whole output): p50 %.1f us at 16k, %.1f us at 160k\n",
                fzf16, c("BM_FzfFilter/160000", "p50_us"));
    std::printf("load: ENT assets %.1f ms; 16k synthetic %.1f ms (%.1fx a bare JSON parse of %.1f ms); "
                "160k synthetic %.1f ms (%.1fx)\n\n",
                loadAssets, load16, parse16 > 0 ? load16 / parse16 : -1, parse16,
                reporter.medianMillis("BM_LoadSynthetic/160000"),
                reporter.medianMillis("BM_BareJsonParse/160000") > 0
                    ? reporter.medianMillis("BM_LoadSynthetic/160000") / reporter.medianMillis("BM_BareJsonParse/160000")
                    : -1);

    goal("search p99 at 16k", ours16, 1000, "us");
    goal("code-first search p99 at 16k", codeFirst16, 1000, "us");
    goal("search p99 at 16k, against the reference scan's p99", ours16, reference16, "us");
    goal("search p99 at 160k, against the reference scan's p99", ours160, reference160, "us");
    goal("search p99 at 160k, against 10x that at 16k", ours160, ours16 < 0 ? -1 : 10 * ours16, "us");
    goal("code-first p99 at 160k, against 10x that at 16k", codeFirst160, codeFirst16 < 0 ? -1 : 10 * codeFirst16,
         "us");
    // The loose search is the register's own search topped up from the catalogue's (searched again with
    // twice the limit when duplicates leave it short), so its yardstick is the sum of those two searches,
    // not twice the catalogue's: that one fails whenever the register search costs anything.
    std::printf("loose register p99 %.1f us against 2x the catalogue's p99 %.1f us (same pass; printed only)\n",
                loose, looseCatalogue < 0 ? -1 : 2 * looseCatalogue);
    goal("loose register p99, against 1.5x its two searches (same pass)", loose,
         looseCatalogue < 0 || looseRegisterOnly < 0 ? -1 : 1.5 * (looseCatalogue + looseRegisterOnly), "us");
    goal("three ENT assets loaded", loadAssets, 50, "ms");
    goal("16k synthetic catalogue loaded", load16, 300, "ms");
    goal("code field keystroke to repainted list, p99 at 16k", field16, 16, "ms");
    goal("code field keystroke to repainted list, p99 at 160k", field160, 16, "ms");
    return g_failed ? 1 : 0;
}
