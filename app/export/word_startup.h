#pragma once

#include <QStringList>

#include <memory>

namespace nuvra {

class WordWorker;

// The Word worker start-up makes: over this system's Word transport, or, with the development flag
// "--word-documents PATH", over an in-memory Word holding the letters of that JSON file. A file
// that does not read is logged and leaves the system transport.
std::shared_ptr<WordWorker> createWordWorker(const QStringList& arguments);

}  // namespace nuvra
