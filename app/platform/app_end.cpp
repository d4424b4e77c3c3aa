#include "platform/app_end.h"

#include <QCoreApplication>

namespace nuvra {
namespace {

std::function<void()>& handlerSlot()
{
    static std::function<void()> handler;
    return handler;
}

}  // namespace

void setAppEndHandler(std::function<void()> handler)
{
    handlerSlot() = std::move(handler);
}

void endApp()
{
    if (handlerSlot()) {
        handlerSlot()();
    } else {
        QCoreApplication::exit(0);
    }
}

}  // namespace nuvra
