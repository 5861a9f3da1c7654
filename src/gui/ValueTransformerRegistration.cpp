/*
 * Gives the kit a closure for each class name; a closure asks for the shared transformer only when
 * it is called, not when it is registered.
 */
#include "ValueTransformerRegistration.h"

#include "RVAlwaysFalseValueTransformer.h"
#include "RVInstrumentStatusImageValueTransformer.h"

void registerInterfaceValueTransformers()
{
    kit::ValueTransformer::registerValueTransformerClass(u"RVInstrumentStatusImageValueTransformer", [] {
        return RVInstrumentStatusImageValueTransformer::sharedInstance();
    });
    kit::ValueTransformer::registerValueTransformerClass(
        u"RVAlwaysFalseValueTransformer", [] { return RVAlwaysFalseValueTransformer::sharedInstance(); });
}
