#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QWidget;

namespace nuvra {

class IcdCodeMatcher;
class Preferences;

enum class IcdRegisterNudgeChoice { upload, later };

struct IcdRegisterNudgeOptions {
    // The process-wide matcher and preferences when null.
    IcdCodeMatcher* matcher = nullptr;
    Preferences* preferences = nullptr;
    // The dialog; none when it was dismissed without a choice. The offer dialog when empty.
    std::function<QCoro::Task<std::optional<IcdRegisterNudgeChoice>>(QWidget* context)> ask{};
    // Opens the register page; the context's navigator when empty.
    std::function<void(QWidget* context)> openRegister{};
};

inline constexpr const char* kIcdRegisterNudgeDismissed = "icd_register_nudge_dismissed";

// Offers a Medistar practice without a row-strict register to upload its ICD register, until it
// answers once. Never reports a failure.
QCoro::Task<void> maybeShowIcdRegisterNudge(QWidget* context, QString pvs, IcdRegisterNudgeOptions options = {});

// The offer's dialog.
QCoro::Task<std::optional<IcdRegisterNudgeChoice>> askIcdRegisterNudge(QWidget* context);

}  // namespace nuvra
