#pragma once

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace nuvra {

class GlobalProviderContainer;
class PatientImportService;
class SupabaseClient;
class WordWorker;

struct WordImportFlowOptions {
    SupabaseClient* client = nullptr;         // null: the process-wide hosted client
    WordWorker* worker = nullptr;             // null: the process-wide Word worker
    PatientImportService* importer = nullptr; // null: the process-wide import service
    GlobalProviderContainer* container = nullptr;  // null: the process-wide container
    // The page on screen for the letter picker; empty: the root navigator's current page.
    std::function<QWidget*()> pageOnScreen;
    std::chrono::milliseconds wordLimit{10000};
    std::chrono::milliseconds importLimit{5000};
};

// The transfer hotkey's action in Word mode: finds the open patient letter and its quick template,
// opens the patient and leaves the letter for that patient's conversation page. Reports its own
// failures; never fails. Letter names, paths and identifiers are never logged.
QCoro::Task<void> importFromWord(WordImportFlowOptions options = {});

}  // namespace nuvra
