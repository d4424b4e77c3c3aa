#include "content/shared_load.h"

#include <qcoro/qcorosignal.h>

namespace nuvra {

QCoro::Task<SharedLoad::Result> SharedLoad::run(std::shared_ptr<SharedLoad> load, Work work)
{
    if (load->outcome_)
        co_return *load->outcome_;
    if (load->started_) {
        co_await qCoro(load.get(), &SharedLoad::finished);
        co_return *load->outcome_;
    }
    load->started_ = true;
    Result result;
    try {
        result = co_await work();
    } catch (const std::exception& error) {
        result = std::unexpected(AppError::programming(QString::fromUtf8(error.what())));
    }
    load->outcome_ = result;
    emit load->finished();
    co_return result;
}

}  // namespace nuvra
