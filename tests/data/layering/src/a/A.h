#pragma once

#include <functional>
#include <memory>

// Hooks of a: b may fill what the table lists, nothing else.
class RVAServices
{
public:
    virtual ~RVAServices() = default;
    virtual void serve() = 0;
    static void setShared(std::shared_ptr<RVAServices> services);
};

// An interface whose members have defaults.
class RVAOther
{
public:
    virtual void other();
};

class RVAHooks
{
public:
    using Factory = std::function<int()>;
    static void setHandler(std::function<void()> handler);
    static void setFactory(Factory factory);
    static void installServices(RVAServices *services);
    static void installOther(std::unique_ptr<RVAOther> other);
    static void setLimit(int limit);
    // A declaration the format wraps.
    static void setWrappedHandler(
        std::function<void(int first, int second, int third)> handler);
};
