#pragma once

// One translated sentence for any error a page catches; raw errors never reach the screen.

#include "platform/app_error.h"
#include "ui/app_translator.h"

#include <QString>
#include <QStringList>

#include <exception>

class QObject;

namespace nuvra {

// In the page's language (German without a language holder). Never fails.
QString errorMessageFor(const QObject* context, const AppError& error);
QString errorMessageFor(const QObject* context, const std::exception& error);
QString databaseErrorMessageFor(const QObject* context, const AppError& error);
QString authErrorMessageFor(const QObject* context, const AppError& error);
QString weakPasswordMessageFor(const QObject* context, const QStringList& reasons);

// The same with a given translator.
QString errorMessageFor(const AppTranslator& translator, const AppError& error);
QString databaseErrorMessageFor(const AppTranslator& translator, const AppError& error);
QString authErrorMessageFor(const AppTranslator& translator, const AppError& error);
QString weakPasswordMessageFor(const AppTranslator& translator, const QStringList& reasons);

}  // namespace nuvra
