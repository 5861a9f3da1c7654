/*
 * Builds entity models through chained declarations and checks what finish() makes of them.
 * Entities, parents, destinations and inverses are declared by name, so nothing is looked up
 * through the model until finish() has succeeded. The first test follows one inheritance chain and
 * one relationship pair through the finished model, and the second feeds finish() descriptions it
 * has to refuse with a matching problem text. The remaining tests cover which names are allowed
 * and how properties are found by name across parent and child entities.
 */
#include "kit/ManagedObjectModel.h"

#include <gtest/gtest.h>

#include <functional>

using kit::AttributeType;
using kit::DeleteRule;
using kit::ManagedObjectModel;

TEST(ManagedObjectModel, InheritedPropertiesComeFirstAndKeepTheirPositions)
{
    ManagedObjectModel model(3, QStringLiteral("three"));
    // Child names Base as its parent, and Base names Owner as a destination, before either is
    // declared. Declaration order must not matter, because names are only resolved in finish().
    model.entity("Child", "Base").attribute("extra", AttributeType::Integer);
    model.entity("Base").setAbstract().attribute("name", AttributeType::String).toOne("owner", "Owner", "bases");
    model.entity("Owner").toMany("bases", "Base", "owner", DeleteRule::Cascade);
    model.entity("GrandChild", "Child").attribute("more", AttributeType::Decimal);
    QString problem;
    ASSERT_TRUE(model.finish(&problem)) << problem.toStdString();

    const auto *base = model.entityNamed("Base");
    const auto *child = model.entityNamed("Child");
    const auto *grandChild = model.entityNamed("GrandChild");
    ASSERT_TRUE(base && child && grandChild);
    EXPECT_EQ(model.version(), 3);
    EXPECT_EQ(model.versionIdentifier(), QStringLiteral("three"));
    EXPECT_TRUE(base->isAbstract());
    EXPECT_EQ(grandChild->parent(), child);
    EXPECT_EQ(grandChild->root(), base);
    EXPECT_TRUE(grandChild->isKindOf(base));
    EXPECT_FALSE(base->isKindOf(child));

    // Two properties come from Base (name, owner), one from Child (extra) and one from GrandChild
    // (more).
    ASSERT_EQ(grandChild->propertyCount(), 4);
    QStringList names;
    for (const auto *p : grandChild->properties())
        names << p->name();
    EXPECT_EQ(names, (QStringList{"name", "owner", "extra", "more"}));
    // The index equals the place in the list, so an entity's own properties are numbered on from
    // the inherited ones: extra is 2 and more is 3.
    for (int i = 0; i < grandChild->propertyCount(); ++i)
        EXPECT_EQ(grandChild->properties()[std::size_t(i)]->index(), i);
    // A property keeps its declaring entity and position in every sub-entity.
    EXPECT_EQ(grandChild->property(u"owner"), base->property(u"owner"));
    // entity() gives the declaring entity, not the one the lookup started from.
    EXPECT_EQ(grandChild->attribute(u"extra")->entity(), child);
    // Lookup reaches up to ancestors but not down: more belongs to GrandChild, so Child does not
    // have it.
    EXPECT_EQ(child->property(u"more"), nullptr);
    EXPECT_EQ(grandChild->attributes().size(), 3u);
    EXPECT_EQ(grandChild->relationships().size(), 1u);

    const auto *owner = model.entityNamed("Owner");
    const auto *bases = owner->relationship(u"bases");
    EXPECT_TRUE(bases->isToMany());
    EXPECT_EQ(bases->destination(), base);
    EXPECT_EQ(bases->inverse(), base->relationship(u"owner"));
    EXPECT_EQ(bases->inverse()->inverse(), bases);
    EXPECT_EQ(bases->deleteRule(), DeleteRule::Cascade);
    // Only one side is to-many, since the inverse, owner, is to-one.
    EXPECT_FALSE(bases->isManyToMany());

    const auto descendants = base->selfAndDescendants();
    // The entity itself comes first, then Child and GrandChild below it.
    ASSERT_EQ(descendants.size(), 3u);
    EXPECT_EQ(descendants[0], base);
    EXPECT_EQ(descendants[2], grandChild);
    const auto roots = model.rootEntities();
    // Base and Owner have no parent. Child and GrandChild do, so they are not counted.
    EXPECT_EQ(roots.size(), 2u);
}

TEST(ManagedObjectModel, UnsoundDescriptionsAreRefusedWithTheirProblem)
{
    struct Case
    {
        // A fragment that the problem text must contain, not the whole message, so the wording
        // around it can change without breaking the test.
        const char *expected;
        std::function<void(ManagedObjectModel &)> describe;
    };
    const Case cases[] = {
        {"unknown parent", [](auto &m) { m.entity("A", "Missing"); }},
        {"cycle",
         [](auto &m) {
             // Both parents exist by name, so this is not an unknown parent. Following A to B
             // leads back to A, and a walk up to the root would not end.
             m.entity("A", "B");
             m.entity("B", "A");
         }},
        {"declared twice",
         [](auto &m) {
             m.entity("A");
             m.entity("A");
         }},
        {"declared twice",
         [](auto &m) {
             // B already inherits x from A. A second x would leave two properties answering to one
             // name in B.
             m.entity("A").attribute("x", AttributeType::String);
             m.entity("B", "A").attribute("x", AttributeType::String);
         }},
        {"invalid entity name", [](auto &m) { m.entity("My_Entity"); }},
        {"invalid entity name", [](auto &m) { m.entity("9Lives"); }},
        {"invalid property name", [](auto &m) { m.entity("A").attribute("a/b", AttributeType::String); }},
        {"invalid property name", [](auto &m) { m.entity("A").attribute("", AttributeType::String); }},
        {"unknown destination", [](auto &m) { m.entity("A").toOne("b", "B", "a"); }},
        {"has no relationship",
         [](auto &m) {
             // The destination B exists here, so the failure comes from the missing inverse "a" on
             // it.
             m.entity("A").toOne("b", "B", "a");
             m.entity("B");
         }},
        {"does not lead back",
         [](auto &m) {
             // Both b and c claim "as" as their inverse, but "as" names only b. From c to "as" and
             // back one arrives at b, so c is the relationship at fault.
             m.entity("A").toOne("b", "B", "as").toOne("c", "B", "as");
             m.entity("B").toMany("as", "A", "b");
         }},
        {"own inverse", [](auto &m) { m.entity("A").toMany("peers", "A", "peers"); }},
        {"default value",
         [](auto &m) {
             // The text "one" does not fit an Integer attribute. The declaration itself goes
             // through and finish() reports the mismatch.
             m.entity("A").attribute("n", AttributeType::Integer, kit::AttributeOptions().setDefault("one"));
         }},
    };
    for (const Case &c : cases) {
        // Each case gets its own model, so a refused description cannot affect the next one.
        ManagedObjectModel model(1, QStringLiteral("1"));
        c.describe(model);
        QString problem;
        EXPECT_FALSE(model.finish(&problem)) << c.expected;
        EXPECT_TRUE(problem.contains(QLatin1String(c.expected))) << c.expected << ": " << problem.toStdString();
    }
}

TEST(ManagedObjectModel, StoreNamesAreLettersAndDigits)
{
    EXPECT_TRUE(kit::isValidStoreName(QStringLiteral("ETF")));
    EXPECT_TRUE(kit::isValidStoreName(QStringLiteral("pricePerShare2")));
    // A digit is allowed later in a name but not first, and letters outside ASCII are refused, as
    // the "é" case shows.
    for (const char *bad : {"", "_x", "a_b", "a b", "a-b", "\"x\"", "2x", "é"})
        EXPECT_FALSE(kit::isValidStoreName(QString::fromUtf8(bad))) << bad;
}

// Names that agree in length and in their first, middle and last letters, inherited and own ones
// mixed: each finds its own property, and names that are not there (of every length around them,
// differing in one letter) find nothing.
TEST(ManagedObjectModel, PropertiesAreFoundByTheirWholeName)
{
    ManagedObjectModel model(1, QStringLiteral("one"));
    QStringList baseNames, childNames;
    for (int i = 0; i < 40; ++i) {
        // The letter after "a" runs from b to y and repeats after 24 names, so i = 0 gives
        // "abxxz00q" and i = 24 gives "abxxz24q". Those two differ only in their digits. Even
        // numbers go to Base and odd ones to Child.
        const QString name = QStringLiteral("a%1z").arg(QString(QChar(u'b' + i % 24)) + QStringLiteral("xx"));
        (i % 2 ? childNames : baseNames) << name + QString::number(i).rightJustified(2, u'0') + QStringLiteral("q");
    }
    auto &base = model.entity("Base");
    for (const QString &name : baseNames)
        base.attribute(name, AttributeType::Integer);
    auto &child = model.entity("Child", "Base");
    for (const QString &name : childNames)
        child.attribute(name, AttributeType::String);
    QString problem;
    ASSERT_TRUE(model.finish(&problem)) << problem.toStdString();
    const auto *baseEntity = model.entityNamed("Base");
    const auto *childEntity = model.entityNamed("Child");

    for (const QString &name : baseNames) {
        ASSERT_NE(childEntity->property(name), nullptr) << name.toStdString();
        EXPECT_EQ(childEntity->property(name)->name(), name);
        // Both entities give the same property object, not a copy for the child.
        EXPECT_EQ(baseEntity->property(name), childEntity->property(name));
    }
    for (const QString &name : childNames) {
        ASSERT_NE(childEntity->property(name), nullptr) << name.toStdString();
        EXPECT_EQ(childEntity->property(name)->name(), name);
        EXPECT_EQ(baseEntity->property(name), nullptr) << name.toStdString();
        EXPECT_NE(childEntity->attribute(name), nullptr);
        EXPECT_EQ(childEntity->relationship(name), nullptr);
    }
    const QString known = baseNames.front();
    // Starting from "abxxz00q", these are an empty name, one letter, one letter too few, one too
    // many, and the right length in the wrong case.
    QStringList absent{QString(), QStringLiteral("a"), known.left(known.size() - 1), known + QStringLiteral("q"),
                       known.toUpper()};
    // Replaces one position at a time with '#', which occurs in no declared name. A lookup that
    // skipped comparing some position would wrongly find a property here.
    for (int at = 0; at < known.size(); ++at) {
        QString changed = known;
        changed[at] = QChar(u'#');
        absent << changed;
    }
    for (const QString &name : absent) {
        EXPECT_EQ(childEntity->property(name), nullptr) << name.toStdString();
        EXPECT_EQ(baseEntity->property(QStringView(name)), nullptr) << name.toStdString();
    }
}
