/*
 * Keeps one map from class name to factory and makes view controllers from it; each public
 * function asserts the main thread, since nothing locks the map.
 */
#include "RVViewControllerRegistry.h"

#include "RVViewController.h"

#include "kit/Assert.h"

#include <map>
#include <utility>

namespace RVViewControllerRegistry {

namespace {

std::map<QString, Factory> &factories()
{
    static std::map<QString, Factory> registry;
    return registry;
}

} // namespace

Factory registerClass(const QString &className, Factory factory)
{
    KIT_ASSERT_MAIN_THREAD();
    return std::exchange(factories()[className], std::move(factory));
}

bool hasClass(const QString &className)
{
    KIT_ASSERT_MAIN_THREAD();
    return factories().count(className) != 0;
}

kit::Ref<RVViewController> make(const QString &className)
{
    KIT_ASSERT_MAIN_THREAD();
    auto found = factories().find(className);
    // An entry can hold an empty factory, as after putting back what a first registration
    // answered; calling it would throw std::bad_function_call.
    if (found == factories().end() || !found->second)
        return nullptr;
    return found->second();
}

} // namespace RVViewControllerRegistry
