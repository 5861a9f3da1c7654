#pragma once

// View controllers made by class name: a host that holds panes of other libraries (the portfolio
// view's tabs, the source list's content views) asks for a class by its name and gets a new
// controller, or null when no library registered that class (the host logs it and goes on without
// it). Libraries register their classes from their register<Library>Interface() function.
//
// Main thread only.

#include "kit/Object.h"

#include <QString>

#include <functional>

class RVViewController;

namespace RVViewControllerRegistry {

using Factory = std::function<kit::Ref<RVViewController>()>;

// Registers (or replaces) the factory of a class name; answers the one it replaces (empty if none),
// for one who puts it back.
Factory registerClass(const QString &className, Factory factory);
bool hasClass(const QString &className);
// A new controller of the class; null when the class is not registered.
kit::Ref<RVViewController> make(const QString &className);

// Registers T under its class name (T must be default-constructible).
template <typename T>
void registerClass()
{
    registerClass(T::staticClass().name(), [] { return kit::Ref<RVViewController>(kit::make<T>()); });
}

} // namespace RVViewControllerRegistry
