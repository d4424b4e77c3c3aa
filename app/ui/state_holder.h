#pragma once

#include <QObject>

#include <utility>

namespace nuvra {

// Signals live on a non-template base so that pages can connect to any holder.
class StateHolderBase : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void changed();
};

// An observable value: `changed` is emitted only when the value really changes.
template <typename T>
class StateHolder : public StateHolderBase {
public:
    explicit StateHolder(T initial = T{}, QObject* parent = nullptr)
        : StateHolderBase(parent), value_(std::move(initial))
    {
    }

    const T& value() const { return value_; }

    // Returns whether the value changed (and `changed` was emitted).
    bool setValue(T next)
    {
        if (value_ == next) {
            return false;
        }
        value_ = std::move(next);
        emit changed();
        return true;
    }

    template <typename F>
    bool update(F&& mutate)
    {
        T next = value_;
        std::forward<F>(mutate)(next);
        return setValue(std::move(next));
    }

private:
    T value_;
};

}  // namespace nuvra
