#pragma once

// The bridge between scripts and the objects of the program: message sends through the methods each
// class registers with kit::Class, with the arguments converted to the parameters' types and the
// result turned back into an object, and property reads and writes through key-value coding.
//
// Argument conversion, by the parameter's type:
//   numbers (bool, the integer kinds, float, double, Decimal)  a number of any kind, converted as a C
//                                                              cast does (decimals exactly)
//   string, data, date                                         a string, data or date object
//   array, dictionary, set                                     the same kind of collection, as plain
//                                                              values
//   an object of a class                                       an object of that class or a subclass
//   any value (kit::Value)                                     the object's plain form
//   a structure (point, size, rect)                            a value object of the same kind
// nil and KTNull become the full-width zero of the parameter's type (0, NO, an empty string, nil);
// anything else raises an invalid-argument exception with the reason "Invalid Type". There are no
// pointer conversions.
//
// Result conversion: a method without result yields KTNull; integers become numbers of the
// parameter's kind (booleans come back as char numbers), decimals exact decimal numbers, texts,
// dates, data and collections the matching value objects (absent members of collections NSNull),
// objects themselves; nil becomes KTNull.
//
// Every object also answers the methods of the root (KTRootMethods.cpp): the comparisons, throw,
// description, ketterelDescription, refCount, operatorPlusPlus: and composeWith:using:. An object
// that forwards messages (KTMessageForwarding) answers the selectors it forwards last.

#include "KTLocation.h"
#include "KTObject.h"

#include <QString>
#include <QStringView>

#include <functional>
#include <span>
#include <vector>

// An object for a value of a declared type (property values, method results); null gives nil.
KTObjectRef KTObjectForValue(const kit::Value &value, const kit::TypeInfo &type);
// An object for a value by the value's own kind; null gives nil.
KTObjectRef KTObjectForValue(const kit::Value &value);
// A method's result: like KTObjectForValue, except that void and nil give KTNull.
KTObjectRef KTReturnObject(const kit::Value &value, const kit::TypeInfo &type);

// The value for a parameter of the type, or false when the object cannot be converted to it.
bool KTArgumentValue(const kit::Object *argument, const kit::TypeInfo &type, kit::Value &out);

// A method every object answers, over script objects (the root category); the arguments arrive with
// KTNull turned into nil.
using KTRootMethod = std::function<KTObjectRef(const KTObjectRef &receiver, std::span<const KTObjectRef> arguments)>;
const KTRootMethod *KTFindRootMethod(const QString &selector);

// An object that hands on the messages it does not answer itself (the event handler of sessions).
// It is asked after its registered methods and the root's.
class KTMessageForwarding
{
public:
    virtual ~KTMessageForwarding() = default;
    // Whether the object takes messages of the selector.
    virtual bool forwardsSelector(const QString &selector) const = 0;
    // Handles one such message; the arguments arrive with KTNull turned into nil.
    virtual KTObjectRef forwardMessage(const QString &selector, std::span<const KTObjectRef> arguments) = 0;
};

// One message send being made: what answers the selector for the receiver is found first (a class
// object's class methods, the receiver's registered methods, then the root's), then the arguments
// are added one by one, each converted as it comes, then the send is made.
class KTSend
{
public:
    // Raises "%@ does not respond to %s" at the location when nothing answers the selector. The
    // receiver must not be nil.
    KTSend(const KTObjectRef &receiver, const QString &selector, KTLocation location);
    KTSend(const KTSend &) = delete;
    KTSend &operator=(const KTSend &) = delete;

    std::size_t argumentCount() const;
    // Converts the next argument for its parameter; raises "Invalid Type" when it cannot be.
    // Arguments beyond the parameters are ignored.
    void addArgument(const KTObjectRef &argument);
    // Sends the message; missing arguments count as nil. Exceptions the method raises pass through,
    // except C++ exceptions that are not platform exceptions, which become evaluation errors here.
    KTObjectRef invoke();

private:
    KTObjectRef receiver_;
    QString selector_;
    KTLocation location_;
    const kit::Method *method_ = nullptr;
    kit::Object *self_ = nullptr;
    const KTRootMethod *root_ = nullptr;
    KTMessageForwarding *forwarder_ = nullptr;
    std::vector<kit::Value> values_;
    std::vector<KTObjectRef> objects_;
};

// Sends a message whose arguments are already evaluated (selector closures, built-in methods). No
// access checks are made (the caller made them); valueForKey: and setValue:forKey: are property
// access under the restrictions of the script being evaluated; any other selector goes to the
// receiver's registered method (a class object's class methods first), else to the root's, with the
// arguments converted. A missing argument counts as nil and extra arguments are ignored. A nil
// receiver yields the empty string. Raises "%@ does not respond to %s" at `location` when no method
// answers the selector.
KTObjectRef KTSendMessage(const KTObjectRef &receiver, const QString &selector, std::span<const KTObjectRef> arguments,
                          KTLocation location);

// Property access (valueForKey: and setValue:forKey:) with the checks of the restriction mask: bit 2
// asks the class whether the key is accessible or writable. While bit 4 is set, reads reach only
// registered properties and the stored attributes and relationships of managed objects (never
// methods). Collections map reads over their members, dictionaries read
// their entries. A read yields the value as it is (a missing value is nil); unknown keys raise.
KTObjectRef KTValueForKey(const KTObjectRef &receiver, const KTObjectRef &key, std::uint32_t restrictions,
                          KTLocation location);
void KTSetValueForKey(const KTObjectRef &receiver, const KTObjectRef &value, const KTObjectRef &key,
                      std::uint32_t restrictions, KTLocation location);

// Whether a restricted script may send the selector to the object (restriction bit 4): its class is
// available or allows the selector. Raises "%@ does not allow access to selector %s from script".
void KTCheckSelectorAccess(const kit::Object *receiver, const QString &selector, KTLocation location);

// The class whose availability answers decide for an object: a class object answers its class.
const kit::Class &KTAvailabilityClass(const kit::Object *object);

// The boolean value of a condition's result: the result's boolValue (numbers, KTNull). nil is NO.
bool KTBoolValue(const KTObjectRef &object, KTLocation location);

// The text a template writes for an object: its ketterelDescription; nil gives the empty string.
QString KTKetterelDescription(const KTObjectRef &object);

// Makes sure every class of the library is registered and its availability declared. Called before
// anything looks classes up by name.
void KTRegisterLibraryClasses();
