#pragma once

// Key-value observation as scripts ask for it: an observer object registered for a key path of an
// object receives observeValueForKeyPath:ofObject:change:context: (the key path, the object, the
// change dictionary and the context) after each change. The arrays' and sets' methods
// addObserver:toAllObjectsForKeyPath:options:context: and removeObserver:fromAllObjectsForKeyPath:
// register and end such observations for every member.
//
// Neither the observer nor the object is kept alive: an observation ends when either is destroyed.
// The context is kept while the observation lasts. An error raised while the observer handles a
// change is logged and goes no further, so it never reaches the code that made the change.
// Observations belong to the thread that makes them (the main thread).

#include "KTObject.h"

#include <QString>

#include <cstddef>

void KTAddObserver(kit::Object *observer, kit::Object *object, const QString &keyPath, unsigned options,
                   KTObjectRef context);
// Ends the most recent observation of the key path of the object by the observer; nothing when there
// is none.
void KTRemoveObserver(const kit::Object *observer, const kit::Object *object, const QString &keyPath);
// The observations that are still delivering (for tests).
std::size_t KTObservationCount();

// Runs a handler that a change, a notification or a forwarded observation triggered: errors of
// scripts (platform exceptions, thrown values, stray return, break and continue signals) are logged
// with `what` naming the handler, and end only the handler's run.
template <typename F>
void KTRunHandler(const QString &what, F &&handler);

void KTLogHandlerError(const QString &what, const QString &reason);

// ---- Implementation ----

#include "KTException.h"

#include <exception>

template <typename F>
void KTRunHandler(const QString &what, F &&handler)
{
    try {
        handler();
    } catch (const KTRaisedException &exception) {
        KTLogHandlerError(what, exception.reason());
    } catch (const KTThrownValue &thrown) {
        KTLogHandlerError(what,
                          kit::format("line: %d column %d: uncaught thrown value: %@", thrown.location.line,
                                      thrown.location.column, KTDescription(thrown.value.get())));
    } catch (const std::exception &exception) {
        KTLogHandlerError(what, QString::fromUtf8(exception.what()));
    } catch (...) {
        KTLogHandlerError(what, QStringLiteral("unexpected exception"));
    }
}
