// The sequence builder's list: one move in a 1000-action list against a 10-action one (goal: at most
// 2x), and storing 1000 actions through the automation set-up's writer against QSaveFile writing the
// same bytes (goal: at most 3x). Exits non-zero when a goal is missed.
#include "automation/sequence_builder_page.h"
#include "automation/sequence_saving.h"
#include "integration/automation_config_loader.h"
#include "integration/config_backup_trigger.h"
#include "integration/native_automation_config.h"
#include "platform/config_paths.h"

#include "bench_goals.h"

#include <QApplication>
#include <QDir>
#include <QListView>
#include <QSaveFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace nuvra;

std::vector<SequenceAction> sequenceOf(int count)
{
    std::vector<SequenceAction> out;
    for (int i = 0; i < count; ++i) {
        SequenceAction action;
        action.type = i % 3 == 0 ? QStringLiteral("delay") : QStringLiteral("pasteToTargetSimple");
        if (i % 3 == 0) {
            action.parameters = json::Object{{QStringLiteral("milliseconds"), i % 7 == 0 ? 123 : 40}};
        } else {
            action.targetId = QStringLiteral("field_%1").arg(i % 9);
            action.parameters = json::Object{{QStringLiteral("text"), QStringLiteral("{findings}")},
                                             {QStringLiteral("skipIfEmpty"), QStringLiteral("{findings}")}};
        }
        out.push_back(std::move(action));
    }
    return out;
}

void moveInList(benchmark::State& state, int count)
{
    SequenceListModel model;
    model.reset(sequenceOf(count));
    QListView view;
    view.setModel(&model);
    view.setItemDelegate(new SequenceRowDelegate(&view));
    view.resize(800, 700);
    view.show();
    QCoreApplication::processEvents();
    const int row = count / 2;
    for (auto _ : state) {
        model.moveAction(row, row + 1);
        view.viewport()->repaint();
        QCoreApplication::processEvents();
    }
}

void BM_MoveIn1000(benchmark::State& state) { moveInList(state, 1000); }
BENCHMARK(BM_MoveIn1000)->Unit(benchmark::kMicrosecond);
void BM_MoveIn10(benchmark::State& state) { moveInList(state, 10); }
BENCHMARK(BM_MoveIn10)->Unit(benchmark::kMicrosecond);

template <typename T>
T runNow(QCoro::Task<T> task)
{
    std::optional<T> result;
    auto runner = [&]() -> QCoro::Task<void> { result.emplace(co_await task); };
    auto started = runner();
    while (!result)
        QCoreApplication::processEvents();
    return std::move(*result);
}

void BM_Save1000(benchmark::State& state)
{
    const std::vector<SequenceAction> actions = sequenceOf(1000);
    for (auto _ : state) {
        const auto saved = runNow(saveAutomationSequence(actions, std::nullopt));
        if (!saved)
            state.SkipWithError(saved.error().toStdString().c_str());
    }
}
BENCHMARK(BM_Save1000)->Unit(benchmark::kMillisecond);

void BM_QSaveFile1000(benchmark::State& state)
{
    SetupData data;
    for (const SequenceAction& action : sequenceOf(1000))
        data.sequence.push_back(action.toJson());
    const QByteArray bytes = json::write(AutomationConfigDocument::toJson(data, QDateTime::currentDateTime())).value();
    const QString path = QFileInfo(ConfigPaths::instance().cachedConfigFilePath()).absolutePath() + "/plain.json";
    for (auto _ : state) {
        QSaveFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        file.commit();
    }
}
BENCHMARK(BM_QSaveFile1000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    QApplication app(argc, argv);
    ConfigPaths::setInstance(std::make_unique<ConfigPaths>());
    QDir().mkpath(QFileInfo(ConfigPaths::instance().cachedConfigFilePath()).absolutePath());
    setConfigBackupTrigger([](const QString&) {});
    return nuvra::bench::runWithGoals(argc, argv,
                                      {{"one move, 1000 actions / 10 actions", "BM_MoveIn1000", "BM_MoveIn10", 2.0},
                                       {"storing 1000 actions / QSaveFile of the bytes", "BM_Save1000", "BM_QSaveFile1000", 3.0}},
                                      3);
}
