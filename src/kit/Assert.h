#pragma once

// Assertions that stay on in every build type. A failed assertion reports the
// function, file and line and stops the program.

namespace kit {

[[noreturn]] void assertionFailed(const char *expression, const char *function, const char *file, int line,
                                  const char *message = nullptr);

} // namespace kit

#define KIT_ASSERT(cond)                                                                                               \
    do {                                                                                                               \
        if (!(cond)) [[unlikely]]                                                                                      \
            ::kit::assertionFailed(#cond, __func__, __FILE__, __LINE__);                                               \
    } while (0)

#define KIT_ASSERT_MSG(cond, msg)                                                                                      \
    do {                                                                                                               \
        if (!(cond)) [[unlikely]]                                                                                      \
            ::kit::assertionFailed(#cond, __func__, __FILE__, __LINE__, (msg));                                        \
    } while (0)

namespace kit {

// True on the thread of the application object (and when there is none yet).
bool isMainThread();

} // namespace kit

// For the entry points of objects that belong to the main thread (controllers, views, the document).
#define KIT_ASSERT_MAIN_THREAD() KIT_ASSERT_MSG(::kit::isMainThread(), "must run on the main thread")
