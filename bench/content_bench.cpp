// The billing linkages page: one search keystroke on a shown page of 1,000 linkages (3 rules each)
// against building that list's cards, in the same run. Goal: a keystroke costs at most 0.25x a build,
// since typing only shows and hides the cards that stand. Judge the figures from a Release build
// (preset "bench").
#include "bench_goals.h"

#include "content/billing_linkages_page.h"
#include "content/code_catalogs.h"

#include <QApplication>

#include <memory>

using namespace nuvra;

namespace {

QList<BillingLinkage> syntheticLinkages()
{
    QList<BillingLinkage> list;
    for (int i = 0; i < 1000; ++i) {
        BillingLinkage linkage;
        linkage.triggerCode = QStringLiteral("%1").arg(10000 + i);
        linkage.source = i % 7 == 0 ? QStringLiteral("user") : QStringLiteral("global");
        for (int r = 0; r < 3; ++r) {
            BillingLinkageRule rule;
            rule.satisfyingPrefixes = {QStringLiteral("J%1").arg(i % 90 + 10, 2, 10, QLatin1Char('0')),
                                       QStringLiteral("H%1").arg((i + r) % 90 + 10)};
            rule.defaultIcd = QStringLiteral("J%1.%2").arg(i % 90 + 10).arg(r);
            rule.defaultDescription = QStringLiteral("Diagnose %1 Regel %2").arg(i).arg(r);
            linkage.effectiveRules.append(rule);
        }
        list.append(linkage);
    }
    return list;
}

struct Fixture {
    BillingCodeCatalog ebm{QString::fromLatin1(kEbmCatalogPath)};
    std::unique_ptr<BillingLinkagesPage> page;
    QList<BillingLinkage> list = syntheticLinkages();

    Fixture()
    {
        BillingLinkagesPageOptions options;
        options.ebm = &ebm;
        page = std::make_unique<BillingLinkagesPage>(options);
        page->resize(900, 800);
        page->show();
        page->showLinkages(list);
        QApplication::processEvents();
    }
};

// Made on first use and gone before the application is.
std::unique_ptr<Fixture> instance;

Fixture& fixture()
{
    if (!instance)
        instance = std::make_unique<Fixture>();
    return *instance;
}

void BM_BuildLinkageList(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        f.page->showLinkages(f.list);
        QApplication::processEvents();
    }
}
BENCHMARK(BM_BuildLinkageList)->Unit(benchmark::kMillisecond)->MinTime(0.5);

void BM_SearchKeystroke(benchmark::State& state)
{
    Fixture& f = fixture();
    f.page->showLinkages(f.list);
    int n = 0;
    for (auto _ : state) {
        // Typing one more letter, then taking it back: each a keystroke on the shown page.
        f.page->setSearch((n++ % 2) == 0 ? QStringLiteral("j4") : QStringLiteral("j"));
        QApplication::processEvents();
    }
    f.page->setSearch(QString());
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int status = nuvra::bench::runWithGoals(argc, argv,
                                      {
                                          {"search keystroke / building the list", "BM_SearchKeystroke",
                                           "BM_BuildLinkageList", 0.25},
                                      },
                                      3);
    instance.reset();
    return status;
}
