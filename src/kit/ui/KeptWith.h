#pragma once

// Keeps a value (an observation, a list of them) alive exactly as long as a QObject: the value lives
// in a child of the object and goes when the object is destroyed. Unlike a lambda connected to
// QObject::destroyed, nothing that disconnects the object's signals (QObject::disconnect() in a
// controller's destructor) can leave the value behind.

#include <QObject>

#include <utility>

namespace kit {

namespace detail {

template <typename T>
class KeptValue final : public QObject
{
public:
    KeptValue(QObject *owner, T value) : QObject(owner), value_(std::move(value)) { }

private:
    T value_;
};

} // namespace detail

template <typename T>
void keepWith(QObject *owner, T value)
{
    new detail::KeptValue<T>(owner, std::move(value));
}

} // namespace kit
