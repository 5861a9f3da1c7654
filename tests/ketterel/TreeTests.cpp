/*
 * Builds messages, expression trees and templates directly through their factories, without the
 * parser, and checks them mostly through their text dump. The dump shows a tree's shape in one
 * string, with source positions added on request. Two very deep trees check that releasing nodes
 * needs no stack in proportion to depth, and the last test covers what a template requires before
 * it can be made.
 */
#include "ketterel/KTExpressionDump.h"
#include "ketterel/KTMessage.h"
#include "ketterel/KTTemplate.h"

#include <gtest/gtest.h>

namespace {

// Makes a leaf of depth 1 for the tests to build on; its position is fixed because they don't look
// at it.
KTExpressionPtr name(const char *identifier)
{
    return KTExpression::expressionWithIdentifier(QString::fromLatin1(identifier), {1, 1});
}

TEST(KTMessage, SelectorJoinsTheKeys)
{
    KTMessage message = KTMessage::messageWithKey(QStringLiteral("at:"), name("i"));
    // Each added key is appended to the selector and its argument to the list, so "at:" and "put:"
    // give "at:put:" with two arguments in the same order.
    message.addArgument(name("v"), QStringLiteral("put:"));
    EXPECT_EQ(message.selector(), QLatin1String("at:put:"));
    ASSERT_EQ(message.arguments().size(), 2u);
    EXPECT_EQ(KTDumpExpression(message.arguments()[1]), QLatin1String("v"));

    // A key without an argument.
    const KTMessage unary(QStringLiteral("count"), nullptr);
    EXPECT_EQ(unary.selector(), QLatin1String("count"));
    EXPECT_TRUE(unary.arguments().empty());
}

TEST(KTExpression, FactoriesAndDump)
{
    const KTLocation at{4, 2};
    const auto binary =
        KTExpression::binaryExpressionWithSelector(QStringLiteral("operatorPlus:"), name("a"), name("b"), at);
    EXPECT_FALSE(binary->isSafe());
    EXPECT_EQ(binary->location(), at);
    // The two names are leaves of depth 1, and the node above them adds one.
    EXPECT_EQ(binary->depth(), 2u);
    EXPECT_EQ(KTDumpExpression(binary), QLatin1String("(operatorPlus: a b)"));

    const auto environment = KTExpression::environmentExpressionWithLocation(at);
    EXPECT_EQ(environment->kind(), KTExpression::Kind::Environment);
    EXPECT_EQ(KTDumpExpression(environment, true), QLatin1String("(environment@4:2)"));

    const auto closure = KTExpression::closureExpressionFormalArguments(QStringList{}, nullptr, at);
    EXPECT_EQ(KTDumpExpression(closure), QLatin1String("(closure [])"));

    // Quote, backslash and newline each get a backslash form, and the control character is written
    // as hex, so a dumped string stays on one line.
    EXPECT_EQ(KTDumpConstant(QStringLiteral("a'b\\c\nd\x01")), QLatin1String("'a\\'b\\\\c\\nd\\x01'"));
    EXPECT_EQ(KTDumpConstant(KTConstantValue()), QLatin1String("nil"));
}

TEST(KTExpression, DeepTreesAreReleasedWithoutRecursion)
{
    // Far deeper than any parse allows: releasing it must not overflow the stack.
    KTExpressionPtr tree = name("x");
    for (int i = 0; i < 300000; ++i)
        tree = KTExpression::invocationWithSelector(QStringLiteral("count"), std::move(tree), {}, {1, 1});
    // One leaf plus 300000 wrapping nodes. Moving the tree into each new node leaves the root as
    // its only owner, so the reset below releases the entire chain.
    EXPECT_EQ(tree->depth(), 300001u);
    tree.reset();

    // Here the depth runs through a sequence's list of expressions instead of an invocation's
    // receiver, so both ways of holding a child are covered.
    KTExpressionPtr nested = name("y");
    for (int i = 0; i < 300000; ++i)
        nested = KTExpression::sequenceExpressionWithExpressions({std::move(nested), name("z")}, {1, 1});
    nested.reset();
}

TEST(KTTemplate, NeedsBothParts)
{
    const auto buffer = std::make_shared<QString>();
    const auto body = KTExpression::sequenceExpressionWithExpressions({}, {1, 1});
    EXPECT_FALSE(KTTemplate::templateWithExpression(nullptr, buffer));
    EXPECT_FALSE(KTTemplate::templateWithExpression(body, nullptr));
    const auto made = KTTemplate::templateWithExpression(body, buffer);
    ASSERT_TRUE(made);
    // Compares pointers: the template keeps the very body and buffer it was given, not copies.
    EXPECT_EQ(made->expression(), body);
    EXPECT_EQ(made->templateOutput(), buffer);
}

} // namespace
