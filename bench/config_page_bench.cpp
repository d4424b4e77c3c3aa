// One keystroke into the exchange-file page's "Export Prefix" (tomedo chosen, its nine category
// records in the state) against one into a lone QLineEdit, both through QTest. Every keystroke
// updates the page from its state; the goal is at most 20 times the lone field.
#include "bench_goals.h"
#include "export/file_transfer_configuration_screen.h"
#include "platform/preferences.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <benchmark/benchmark.h>

using namespace nuvra;

namespace {

void typeAndErase(QLineEdit* edit)
{
    QTest::keyClick(edit, Qt::Key_A);
    QTest::keyClick(edit, Qt::Key_Backspace);
}

void BM_ExportPrefixKeystroke(benchmark::State& state)
{
    InMemoryPreferences preferences;
    FileTransferScreenOptions options;
    options.preferences = &preferences;
    options.home = QStringLiteral("/tmp");
    FileTransferConfigurationScreen page(options);
    page.resize(1100, 900);
    page.show();
    while (page.isLoading()) {
        QCoreApplication::processEvents();
    }
    page.selectFormat(FileTransferFormat::tomedo);
    if (page.state().tomedoSettings.categoryRecords.size() != 9) {
        state.SkipWithError("the tomedo preset does not hold nine category records");
        return;
    }
    QLineEdit* prefix = page.exportPrefixField();
    prefix->setFocus();
    for (auto _ : state) {
        typeAndErase(prefix);
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_ExportPrefixKeystroke);

void BM_LoneLineEditKeystroke(benchmark::State& state)
{
    QLineEdit edit;
    edit.setText(QStringLiteral("nuv2pvs"));
    edit.show();
    edit.setFocus();
    for (auto _ : state) {
        typeAndErase(&edit);
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_LoneLineEditKeystroke);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QApplication app(argc, argv);
    return nuvra::bench::runWithGoals(
        argc, argv, {{"Export Prefix keystroke / lone QLineEdit", "BM_ExportPrefixKeystroke", "BM_LoneLineEditKeystroke", 20.0}});
}
