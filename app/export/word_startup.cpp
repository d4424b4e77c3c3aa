/*
 * Chooses the Word connection behind the process-wide worker and ties that worker to the root
 * hooks: the shown hook builds it from the command line and installs it, the dispose hook takes it
 * away again.
 */
#include "export/word_startup.h"

#include "platform/in_memory_word.h"
#include "platform/log.h"
#include "platform/startup_hooks.h"
#include "platform/word_worker.h"

#include <QCoreApplication>

namespace nuvra {

namespace {

const QString kFlag = QStringLiteral("--word-documents");

// The constant exists for its initialiser, which registers both hooks during static
// initialisation.
const bool registered = [] {
    StartupHooks::addRootShownHook(QStringLiteral("wordWorker"), [](channels::BinaryMessenger*) {
        WordWorker::setInstance(createWordWorker(StartupHooks::commandLine()));
    });
    StartupHooks::addRootDisposeHook(QStringLiteral("wordWorker"), [] { WordWorker::setInstance(nullptr); });
    return true;
}();

}  // namespace

std::shared_ptr<WordWorker> createWordWorker(const QStringList& arguments)
{
    std::optional<QString> path;
    // The scan runs to the end, so the last flag wins: "--word-documents a.json
    // --word-documents=b.json" gives b.json. A bare flag in last place has no path and is ignored.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == kFlag && i + 1 < arguments.size()) {
            path = arguments.at(i + 1);
        } else if (argument.startsWith(kFlag + QLatin1Char('='))) {
            path = argument.mid(kFlag.size() + 1);
        }
    }
    if (path) {
        auto word = InMemoryWord::fromFile(*path);
        if (word) {
            log(QStringLiteral("Word: in-memory Word with %1 letters").arg((*word)->openDocuments().size()));
            return std::make_shared<WordWorker>(std::shared_ptr<WordCom>(std::move(*word)));
        }
        log(QStringLiteral("Word: the letters file cannot be used: ") + word.error());
    }
    return std::make_shared<WordWorker>(std::shared_ptr<WordCom>(createSystemWordCom()));
}

}  // namespace nuvra
