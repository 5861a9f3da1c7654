#pragma once

// What restricted scripts may reach: the availability protocol, answered for every class of the
// registry from the scripting data in its annotation slot.
//
//   isClassAvailableFromKetterel             default NO
//   isSelectorAvailableFromKetterel:         default YES only for the root whitelist (isEqualTo:,
//                                            isIdenticalTo:, the ordering tests, isNotEqualTo:, throw,
//                                            ketterelDescription, description, refCount, operatorPlusPlus:)
//   isAttributeAccessibleFromKetterel:       default YES
//   isAttributeWritableFromKetterel:         default NO
//
// A class without an answer of its own answers as its superclass does. The library declares the
// answers of its own classes (numbers, arrays, sets, dictionaries, the null objects, closures, the
// break and continue signals, KTSystem); the application declares those of the classes that reports
// may touch, and may widen a library class's answers:
//
//     KTAvailability::declare(RVLot::staticClass())
//         .selectors({"valueAtDate:", "unrealizedGainBetweenDate:andDate:"});
//     KTAvailability::declare(*kit::Class::named(u"NSDate")).classAvailable(true);
//
// "Every selector" means every selector registered for scripts on the class: a send can only ever
// reach a method registered with kit::Class, so a class opens exactly what it registers.

#include "kit/Class.h"

#include <QString>
#include <QStringList>
#include <QStringView>

class KTAvailability
{
public:
    static bool isClassAvailableFromKetterel(const kit::Class &cls);
    static bool isSelectorAvailableFromKetterel(const kit::Class &cls, QStringView selector);
    static bool isAttributeAccessibleFromKetterel(const kit::Class &cls, QStringView key);
    static bool isAttributeWritableFromKetterel(const kit::Class &cls, QStringView key);

    // Changes the answers of one class; every call takes effect at once and replaces that answer of
    // the class (its other answers stay). Declarations belong to start-up, before scripts run.
    class Declaration
    {
    public:
        Declaration &classAvailable(bool available);
        // YES for these selectors and for whatever the superclass allows.
        Declaration &selectors(const QStringList &selectors);
        // YES for these selectors only.
        Declaration &onlySelectors(const QStringList &selectors);
        Declaration &everySelector();
        // Readable keys: only these, none, or every key.
        Declaration &accessibleAttributes(const QStringList &keys);
        Declaration &noAccessibleAttributes();
        Declaration &everyAttributeAccessible();
        // Writable keys: only these.
        Declaration &writableAttributes(const QStringList &keys);

    private:
        friend class KTAvailability;
        friend void KTRegisterLibraryClasses();
        explicit Declaration(const kit::Class &cls) : class_(cls) { }
        const kit::Class &class_;
    };

    static Declaration declare(const kit::Class &cls);

    // The root whitelist (selector names).
    static const QStringList &rootWhitelist();
};
