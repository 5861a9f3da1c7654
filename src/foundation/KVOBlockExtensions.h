#pragma once

// Closure observation of any object, through the registry of RVKVOBlockNotificationCenter.h.
//
//     addObserverForKeyPath(portfolio, u"name", kit::Value(this), [this](const kit::Change &) { refresh(); });
//     ...
//     removeObserverForKeyPath(portfolio, u"name", kit::Value(this));
//
// The selector form sends the observer a registered method taking (key path, observed object,
// change dictionary), for example "observeKeyPath:ofObject:change:".

#include "RVKVOBlockNotificationCenter.h"

#include <QString>
#include <QStringView>

// Observes `keyPath` of `receiver` with no options: the change carries the kind and, for to-many
// key paths, the indexes.
void addObserverForKeyPath(kit::Object *receiver, QStringView keyPath, const kit::Value &identifier, RVKVOBlock block);
void addObserverForKeyPath(kit::Object *receiver, QStringView keyPath, kit::ObservingOptions options,
                           const kit::Value &identifier, RVKVOBlock block);
void removeObserverForKeyPath(kit::Object *receiver, QStringView keyPath, const kit::Value &identifier);

// The identifier of the selector form: [the object's address as a number, the selector]. Two calls
// with the same object and selector give equal values.
kit::Value RVIdentifierForObjectAndSelector(const kit::Object *object, QStringView selector);

// On every change `observer` receives `selector`, a method of its registered class with three
// parameters: the key path, the observed object and the change dictionary. False (and nothing
// observed) when the observer's class has no such method.
bool addObserver(kit::Object *receiver, kit::Object *observer, QStringView keyPath, kit::ObservingOptions options,
                 QStringView selector);
void removeObserver(kit::Object *receiver, kit::Object *observer, QStringView keyPath, QStringView selector);
