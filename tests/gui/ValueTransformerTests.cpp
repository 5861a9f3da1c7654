// The interface's value transformers, as a table of inputs and answers, and how they are found.

#include "gui/RVAlwaysFalseValueTransformer.h"
#include "gui/RVInstrumentStatusImageValueTransformer.h"
#include "gui/ValueTransformerRegistration.h"

#include "kit/ui/ImageObject.h"

#include <gtest/gtest.h>

namespace {

// One input and the answer expected from the status transformer. The always-false transformer gets
// the same inputs but needs no column, as its answer does not vary.
struct TransformCase
{
    const char *name;
    kit::Value input;
    bool statusImage; // the status transformer answers the warning image
};

} // namespace

TEST(ValueTransformers, AnswerAsTheTableSays)
{
    // The number 1 counts in each of its integer, double and decimal forms, and so does true. The
    // neighbours 0 and 2, null and text must give a null value instead of an image.
    const TransformCase cases[] = {
        {"integer 1", kit::Value(1), true},
        {"double 1.0", kit::Value(1.0), true},
        {"decimal 1", kit::Value(kit::Decimal("1")), true},
        {"integer 0", kit::Value(0), false},
        {"integer 2", kit::Value(2), false},
        {"null", kit::Value(), false},
        {"yes", kit::Value(true), true},
        {"a string", kit::Value("warning"), false},
    };
    const auto status = RVInstrumentStatusImageValueTransformer::sharedInstance();
    const auto never = RVAlwaysFalseValueTransformer::sharedInstance();
    for (const TransformCase &c : cases) {
        SCOPED_TRACE(c.name);
        const kit::Value image = status->transformedValue(c.input);
        if (c.statusImage) {
            auto *object = image.toObject<kit::ImageObject>();
            // A fatal check, because the next two lines dereference the pointer.
            ASSERT_NE(object, nullptr);
            EXPECT_EQ(object->name(), u"error_triangle"_qs);
            EXPECT_FALSE(object->image().isNull());
        } else {
            EXPECT_TRUE(image.isNull());
        }
        const kit::Value no = never->transformedValue(c.input);
        // Checking the type as well as the value tells a real false from a null value, which the
        // status transformer uses for its own negative answer.
        EXPECT_TRUE(no.isBool());
        EXPECT_FALSE(no.toBool());
    }
    EXPECT_FALSE(status->allowsReverseTransformation());
    EXPECT_FALSE(never->allowsReverseTransformation());
    EXPECT_EQ(status->transformedValueClass(), u"image"_qs);
    EXPECT_EQ(never->transformedValueClass(), u"number"_qs);
}

TEST(ValueTransformers, EveryWayToTheAlwaysFalseTransformerGivesTheOneInstance)
{
    // The comparisons below are about identity: asking again, allocating twice and copying must
    // all lead back to this one object.
    const auto shared = RVAlwaysFalseValueTransformer::sharedInstance();
    EXPECT_EQ(RVAlwaysFalseValueTransformer::sharedInstance(), shared);
    EXPECT_EQ(RVAlwaysFalseValueTransformer::alloc(), shared);
    EXPECT_EQ(RVAlwaysFalseValueTransformer::alloc(), shared);
    EXPECT_EQ(shared->copy(), shared);
    EXPECT_EQ(RVInstrumentStatusImageValueTransformer::sharedInstance(),
              RVInstrumentStatusImageValueTransformer::sharedInstance());
}

TEST(ValueTransformers, BindingsFindThemByClassName)
{
    // An unknown name gives a null pointer, so the matches further down show that the names really
    // were found.
    EXPECT_EQ(kit::ValueTransformer::valueTransformerForName(u"NoSuchValueTransformer"), nullptr);
    registerInterfaceValueTransformers();
    // The lookups follow the second call, so they also show that registering twice still leaves
    // each name bound to its shared instance.
    registerInterfaceValueTransformers(); // harmless again
    EXPECT_EQ(kit::ValueTransformer::valueTransformerForName(u"RVAlwaysFalseValueTransformer"),
              RVAlwaysFalseValueTransformer::sharedInstance());
    EXPECT_EQ(kit::ValueTransformer::valueTransformerForName(u"RVInstrumentStatusImageValueTransformer"),
              RVInstrumentStatusImageValueTransformer::sharedInstance());
}
