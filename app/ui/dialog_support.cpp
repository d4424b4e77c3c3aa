#include "ui/dialog_support.h"

#include <qcoro/qcorosignal.h>

#include <memory>

namespace nuvra {

DialogWatch::DialogWatch(QDialog* dialog)
{
    connect(dialog, &QDialog::finished, this, [this](int result) { finish(result); });
    connect(dialog, &QObject::destroyed, this, [this] { finish(QDialog::Rejected); });
}

void DialogWatch::finish(int result)
{
    if (done_) {
        return;
    }
    done_ = true;
    result_ = result;
    emit done();
}

QCoro::Task<int> showDialog(QDialog* dialog)
{
    if (dialog == nullptr) {
        co_return QDialog::Rejected;
    }
    auto watch = std::make_unique<DialogWatch>(dialog);
    dialog->setModal(true);
    dialog->open();
    if (!watch->isDone()) {
        co_await qCoro(watch.get(), &DialogWatch::done);
    }
    co_return watch->result();
}

}  // namespace nuvra
