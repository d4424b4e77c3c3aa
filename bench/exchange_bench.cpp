// Exchange-file speed: the single-byte codecs against glibc iconv on 1 MB of German text, the GDT
// reader on a 1 MB file against a bare CR LF split of it, the generic and tomedo writers at three
// doubling sizes, the whole write (record to bytes) of kilobyte records as practices send them and of a
// 1 MB record against iconv encoding the same text (goal: at least half iconv's speed), and the
// cleaning of a send against the cleaning without folding. Prints the goals with PASS/FAIL after the table and exits non-zero when one is
// missed. Meaningful in an optimised build.
#include "automation/automation_text.h"
#include "export/export_strategy.h"
#include "export/gdt_parser.h"
#include "platform/text_codec.h"

#include "bench_goals.h"

#include <benchmark/benchmark.h>

#include <QRegularExpression>

#include <iconv.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

using namespace nuvra;

namespace {

constexpr qsizetype kTextSize = 1000 * 1000;

const QString& germanText()
{
    static const QString text = [] {
        const QString sentence = QStringLiteral(
            "Der Patient berichtet \u00FCber Halsschmerzen seit drei Tagen; Rachen ger\u00F6tet, Tonsillen vergr\u00F6\u00DFert. "
            "Empfehlung: viel trinken, Kontrolle in einer Woche, bei Verschlechterung fr\u00FCher. ");
        QString out;
        while (out.size() < kTextSize) out += sentence;
        out.truncate(kTextSize);
        return out;
    }();
    return text;
}

// iconv between UTF-16 and a single-byte charset.
class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() { iconv_close(cd_); }
    size_t run(const char* in, size_t inBytes, char* out, size_t outBytes)
    {
        char* src = const_cast<char*>(in);
        char* dst = out;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        iconv(cd_, &src, &inBytes, &dst, &outBytes);
        return size_t(dst - out);
    }

private:
    iconv_t cd_;
};

struct Charset {
    const char* ours;
    const char* iconvName;
};
constexpr Charset kCharsets[] = {{"cp1252", "WINDOWS-1252"}, {"iso-8859-1", "ISO-8859-1"}, {"ibm850", "CP850"}};

template <int I>
void BM_Encode(benchmark::State& state)
{
    const TextCodec& codec = textCodecForEncoding(QString::fromLatin1(kCharsets[I].ours));
    for (auto _ : state) benchmark::DoNotOptimize(codec.encode(germanText()));
    state.SetBytesProcessed(state.iterations() * kTextSize);
}

template <int I>
void BM_IconvEncode(benchmark::State& state)
{
    Iconv iconv(kCharsets[I].iconvName, "UTF-16LE");
    std::vector<char> out(kTextSize * 2);
    for (auto _ : state) {
        // A fresh result per run, as our encoder gives.
        QByteArray result(kTextSize, Qt::Uninitialized);
        const size_t n = iconv.run(reinterpret_cast<const char*>(germanText().utf16()), kTextSize * 2, result.data(), kTextSize);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(result.data());
    }
    state.SetBytesProcessed(state.iterations() * kTextSize);
}

template <int I>
void BM_Decode(benchmark::State& state)
{
    const TextCodec& codec = textCodecForEncoding(QString::fromLatin1(kCharsets[I].ours));
    const QByteArray bytes = codec.encode(germanText());
    for (auto _ : state) benchmark::DoNotOptimize(codec.decode(bytes));
    state.SetBytesProcessed(state.iterations() * kTextSize);
}

template <int I>
void BM_IconvDecode(benchmark::State& state)
{
    const QByteArray bytes = textCodecForEncoding(QString::fromLatin1(kCharsets[I].ours)).encode(germanText());
    Iconv iconv("UTF-16LE", kCharsets[I].iconvName);
    for (auto _ : state) {
        QString result(bytes.size(), Qt::Uninitialized);
        const size_t n = iconv.run(bytes.constData(), size_t(bytes.size()), reinterpret_cast<char*>(result.data()),
                                   size_t(bytes.size()) * 2);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(result.data());
    }
    state.SetBytesProcessed(state.iterations() * kTextSize);
}

BENCHMARK_TEMPLATE(BM_Encode, 0);
BENCHMARK_TEMPLATE(BM_IconvEncode, 0);
BENCHMARK_TEMPLATE(BM_Decode, 0);
BENCHMARK_TEMPLATE(BM_IconvDecode, 0);
BENCHMARK_TEMPLATE(BM_Encode, 1);
BENCHMARK_TEMPLATE(BM_IconvEncode, 1);
BENCHMARK_TEMPLATE(BM_Decode, 1);
BENCHMARK_TEMPLATE(BM_IconvDecode, 1);
BENCHMARK_TEMPLATE(BM_Encode, 2);
BENCHMARK_TEMPLATE(BM_IconvEncode, 2);
BENCHMARK_TEMPLATE(BM_Decode, 2);
BENCHMARK_TEMPLATE(BM_IconvDecode, 2);

// A 1 MB GDT file of findings lines in the charset.
QByteArray gdtFile(const char* charset)
{
    const TextCodec& codec = textCodecForEncoding(QString::fromLatin1(charset));
    QString text;
    int i = 0;
    while (codec.encodedLength(text) < kTextSize) {
        const QString content = QStringLiteral("Befund %1: Rachen ger\u00F6tet, Tonsillen vergr\u00F6\u00DFert, Lymphknoten tastbar").arg(i++);
        const qsizetype length = codec.encodedLength(content) + 9;
        text += QStringLiteral("%1").arg(length, 3, 10, QLatin1Char('0')) + QStringLiteral("6220") + content + QStringLiteral("\r\n");
    }
    return codec.encode(text);
}

template <int Utf8>
void BM_ReadGdt(benchmark::State& state)
{
    const char* charset = Utf8 ? "utf-8" : "ibm850";
    const QByteArray bytes = gdtFile(charset);
    for (auto _ : state) {
        auto record = GdtParser::parseBytes(bytes, QString::fromLatin1(charset));
        if (!record) state.SkipWithError("the file did not parse");
        benchmark::DoNotOptimize(record);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

template <int Utf8>
void BM_SplitGdt(benchmark::State& state)
{
    const QByteArray bytes = gdtFile(Utf8 ? "utf-8" : "ibm850");
    for (auto _ : state) {
        std::vector<QByteArrayView> lines;
        qsizetype start = 0;
        while (true) {
            const qsizetype end = bytes.indexOf("\r\n", start);
            if (end < 0) break;
            lines.push_back(QByteArrayView(bytes).sliced(start, end - start));
            start = end + 2;
        }
        benchmark::DoNotOptimize(lines.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

BENCHMARK_TEMPLATE(BM_ReadGdt, 1);
BENCHMARK_TEMPLATE(BM_SplitGdt, 1);
BENCHMARK_TEMPLATE(BM_ReadGdt, 0);
BENCHMARK_TEMPLATE(BM_SplitGdt, 0);

PatientFormData findingsOf(int kilobytes)
{
    PatientFormData form;
    QStringList lines;
    qsizetype size = 0;
    while (size < kilobytes * 1000) {
        lines << QStringLiteral("Befund %1: Rachen ger\u00F6tet, Tonsillen vergr\u00F6\u00DFert, Lymphknoten tastbar").arg(lines.size());
        size += lines.back().size() + 1;
    }
    form.findings = lines.join(QLatin1Char('\n'));
    return form;
}

template <int Format, int Kilobytes>
void BM_Writer(benchmark::State& state)
{
    const PatientFormData form = findingsOf(Kilobytes);
    const FileTransferFormat format = Format == 0 ? FileTransferFormat::gdt : FileTransferFormat::tomedo;
    const QString charset = Format == 0 ? QStringLiteral("iso-8859-1") : QStringLiteral("cp1252");
    auto strategy = std::move(*createExportStrategy(format));
    const json::Object settings = Format == 0 ? json::Object{} : json::Object{{"nativeBilling", false}};
    const TextCodec& codec = textCodecForEncoding(charset);
    for (auto _ : state) {
        auto files = strategy->buildFiles(charset, settings, form, QStringLiteral("4711"));
        if (!files) state.SkipWithError("the writer refused");
        for (const ExportFileContent& file : *files) benchmark::DoNotOptimize(codec.encode(file.content));
    }
    state.SetBytesProcessed(state.iterations() * Kilobytes * 1000);
}

template <int Format, int Kilobytes>
void BM_IconvText(benchmark::State& state)
{
    const QString text = findingsOf(Kilobytes).findings;
    Iconv iconv(Format == 0 ? "ISO-8859-1" : "CP1252", "UTF-16LE");
    for (auto _ : state) {
        QByteArray result(text.size(), Qt::Uninitialized);
        benchmark::DoNotOptimize(iconv.run(reinterpret_cast<const char*>(text.utf16()), size_t(text.size()) * 2, result.data(),
                                           size_t(text.size())));
    }
    state.SetBytesProcessed(state.iterations() * Kilobytes * 1000);
}

// Tomedo records hold at most 99,999 bytes, so its sizes stay below that.
BENCHMARK_TEMPLATE(BM_Writer, 0, 200);
BENCHMARK_TEMPLATE(BM_Writer, 0, 400);
BENCHMARK_TEMPLATE(BM_Writer, 0, 800);
BENCHMARK_TEMPLATE(BM_Writer, 1, 12);
BENCHMARK_TEMPLATE(BM_Writer, 1, 24);
BENCHMARK_TEMPLATE(BM_Writer, 1, 48);
// Records as practices send them, and the 1 MB file; each beside iconv on the same text.
BENCHMARK_TEMPLATE(BM_Writer, 0, 1);
BENCHMARK_TEMPLATE(BM_Writer, 0, 4);
BENCHMARK_TEMPLATE(BM_Writer, 0, 1000);
BENCHMARK_TEMPLATE(BM_Writer, 1, 1);
BENCHMARK_TEMPLATE(BM_Writer, 1, 4);
BENCHMARK_TEMPLATE(BM_IconvText, 0, 1);
BENCHMARK_TEMPLATE(BM_IconvText, 0, 4);
BENCHMARK_TEMPLATE(BM_IconvText, 0, 1000);
BENCHMARK_TEMPLATE(BM_IconvText, 1, 1);
BENCHMARK_TEMPLATE(BM_IconvText, 1, 4);

// The cleaning of a send: 16 sections of plain German text, as they leave the documentation page.
PatientFormData germanRecord()
{
    PatientFormData form;
    const QString paragraph = QStringLiteral(
        "Patient berichtet \u00FCber *Halsschmerzen* seit drei Tagen - Rachen ger\u00F6tet, Tonsillen vergr\u00F6\u00DFert.\r\n"
        "\r\nEmpfehlung: viel trinken, Kontrolle in einer Woche, bei Verschlechterung fr\u00FCher.\n");
    int i = 0;
    for (QString* field : {&form.history, &form.findings, &form.procedures, &form.recommendation, &form.diagnosis, &form.rezept,
                           &form.icd, &form.ebmleistung, &form.privatleistung, &form.therapy, &form.ultrasound, &form.opIndikation,
                           &form.roentgen, &form.allergies, &form.vorderabschnitt, &form.augenhintergrund})
        *field = paragraph.repeated(8 + i++ % 5);
    return form;
}

// The cleaning as it was before characters above U+00FF were folded: the typographic table, then
// every unit above U+00FF dropped. Kept as the yardstick of the folding's cost.
QString baselineFold(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (QChar qc : text) {
        switch (qc.unicode()) {
        case 0x2013: case 0x2014: case 0x2012: case 0x2015: case 0x2022: case 0x2212: out += QLatin1Char('-'); break;
        case 0x2018: case 0x2019: case 0x201A: out += QLatin1Char('\''); break;
        case 0x201C: case 0x201D: case 0x201E: out += QLatin1Char('"'); break;
        case 0x00A0: case 0x2002: case 0x2003: case 0x2009: out += QLatin1Char(' '); break;
        case 0x2026: out += QLatin1String("..."); break;
        case 0x2023: out += QLatin1Char('>'); break;
        case 0x00D7: out += QLatin1Char('x'); break;
        case 0x2264: out += QLatin1String("<="); break;
        case 0x2265: out += QLatin1String(">="); break;
        default: out += qc;
        }
    }
    return out;
}

QString baselineClean(const QString& text)
{
    QString out = text;
    out.remove(QLatin1Char('*'));
    out = baselineFold(out);
    QString latin1;
    latin1.reserve(out.size());
    for (QChar c : out)
        if (c.unicode() <= 0xFF) latin1 += c;
    latin1.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    static const QRegularExpression blankLines(QStringLiteral("\\n\\s*\\n+"));
    latin1.replace(blankLines, QStringLiteral("\n"));
    return expandTemplateBlocks(latin1.trimmed(), QString());
}

template <int Baseline>
void BM_CleanRecord(benchmark::State& state)
{
    const PatientFormData form = germanRecord();
    const QString* fields[] = {&form.history, &form.findings, &form.procedures, &form.recommendation, &form.diagnosis,
                               &form.rezept, &form.icd, &form.ebmleistung, &form.privatleistung, &form.therapy,
                               &form.ultrasound, &form.opIndikation, &form.roentgen, &form.allergies,
                               &form.vorderabschnitt, &form.augenhintergrund};
    for (auto _ : state) {
        for (const QString* field : fields) {
            if (Baseline) {
                benchmark::DoNotOptimize(baselineClean(*field));
            } else {
                qsizetype dropped = 0;
                benchmark::DoNotOptimize(normalizeAutomationText(*field, QString(), false, &dropped));
            }
        }
    }
}

BENCHMARK_TEMPLATE(BM_CleanRecord, 0);
BENCHMARK_TEMPLATE(BM_CleanRecord, 1);

}  // namespace

int main(int argc, char** argv)
{
    nuvra::bench::CollectingReporter reporter;
    if (!nuvra::bench::runBenchmarks(argc, argv, reporter)) {
        return 1;
    }

    bool failed = false;
    std::printf("\n");
    const auto goal = [&](const char* what, double value, double limit, bool atMost, const char* unit) {
        if (value < 0) {
            std::printf("%-48s  not run  SKIP\n", what);
            return;
        }
        const bool pass = atMost ? value <= limit : value >= limit;
        failed = failed || !pass;
        std::printf("%-48s  %8.2f%s (goal %s %.1f%s)  %s\n", what, value, unit, atMost ? "<=" : ">=", limit, unit, pass ? "PASS" : "FAIL");
    };
    const auto ratio = [&](const char* a, const char* b) {
        const double x = reporter.secondsPerIteration(a);
        const double y = reporter.secondsPerIteration(b);
        return x < 0 || y <= 0 ? -1.0 : x / y;
    };
    const char* names[] = {"cp1252", "iso-8859-1", "ibm850"};
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i);
        goal((std::string("encode ") + names[i] + " / iconv").c_str(),
             ratio(("BM_Encode<" + n + ">").c_str(), ("BM_IconvEncode<" + n + ">").c_str()), 3.0, true, "x");
        goal((std::string("decode ") + names[i] + " / iconv").c_str(),
             ratio(("BM_Decode<" + n + ">").c_str(), ("BM_IconvDecode<" + n + ">").c_str()), 3.0, true, "x");
    }
    for (const auto& [name, label] : {std::pair{"BM_ReadGdt<1>", "read 1 MB GDT, UTF-8 with umlauts"},
                                      std::pair{"BM_ReadGdt<0>", "read 1 MB GDT, CP850"}}) {
        const double seconds = reporter.secondsPerIteration(name);
        goal(label, seconds < 0 ? -1.0 : double(kTextSize) / seconds / 1e6, 100.0, false, " MB/s");
    }
    // Linear growth: four times the text takes at most 1.5 times as long per byte.
    goal("generic GDT writer 800 kB / 200 kB per byte", ratio("BM_Writer<0, 800>", "BM_Writer<0, 200>") / 4.0, 1.5, true, "x");
    goal("tomedo writer 48 kB / 12 kB per byte", ratio("BM_Writer<1, 48>", "BM_Writer<1, 12>") / 4.0, 1.5, true, "x");
    // Speed against iconv: iconv's time over the writer's for the same text.
    for (const auto& [writer, iconvText, label] :
         {std::tuple{"BM_Writer<0, 1>", "BM_IconvText<0, 1>", "generic GDT write, 1 kB record / iconv"},
          std::tuple{"BM_Writer<0, 4>", "BM_IconvText<0, 4>", "generic GDT write, 4 kB record / iconv"},
          std::tuple{"BM_Writer<0, 1000>", "BM_IconvText<0, 1000>", "generic GDT write, 1 MB record / iconv"},
          std::tuple{"BM_Writer<1, 1>", "BM_IconvText<1, 1>", "tomedo write, 1 kB record / iconv"},
          std::tuple{"BM_Writer<1, 4>", "BM_IconvText<1, 4>", "tomedo write, 4 kB record / iconv"}}) {
        const double r = ratio(iconvText, writer);
        goal(label, r, 0.5, false, "x");
    }
    goal("cleaning a 16-section record / the unfolded cleaning", ratio("BM_CleanRecord<0>", "BM_CleanRecord<1>"), 1.1, true, "x");
    return failed ? 1 : 0;
}
