/*
 * Checks a settings store that keeps persistent values over registered defaults and saves the
 * persistent ones in a property list file. A setter changes what the readers return at once, while
 * the file follows at the next event loop pass or when synchronize() is called. Tests of saving
 * therefore change a value, let it be written, then open a second UserDefaults on the same path to
 * see what really reached the disk. The remaining tests look at type conversion, change notices, a
 * damaged file and a full disk.
 */
#include "EventLoopHelpers.h"
#include "FullDisk.h"

#include "kit/KeyValueObserving.h"
#include "kit/PropertyList.h"
#include "kit/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "QtWarnings.h"

using kit::UserDefaults;
using kit::Value;

namespace {

// Declare it before the defaults in a test: locals go in reverse order, so the defaults are
// released first and this destructor then runs the loop. The destructor body runs before the
// members are destroyed, so dir still exists while the write lands.
struct DefaultsFile
{
    // A change is written at the next pass, by a pending write that keeps the defaults alive:
    // let it land before the folder goes, or it makes the folder again after the test.
    ~DefaultsFile() { rvtest::runUntilIdle(); }

    QTemporaryDir dir;
    // Nothing here creates the prefs folder, so the store has to make it on its first write.
    QString path() const { return dir.path() + QStringLiteral("/prefs/app.plist"); }
};

} // namespace

TEST(UserDefaults, PersistentValuesWinOverRegisteredOnesAndNullRemoves)
{
    DefaultsFile file;
    auto defaults = kit::make<UserDefaults>(file.path());
    defaults->registerDefaults(kit::Dictionary{{Value(u"AutomaticBackups"_qs), Value(true)},
                                               {Value(u"AmountMinimumFractionDigits"_qs), Value(2)}});
    EXPECT_TRUE(defaults->boolForKey(QStringLiteral("AutomaticBackups")));
    EXPECT_EQ(defaults->integerForKey(QStringLiteral("AmountMinimumFractionDigits")), 2);
    EXPECT_TRUE(defaults->objectForKey(QStringLiteral("Unknown")).isNull());

    // A stored false is a value of its own: it must hide the registered true, not count as "not
    // set".
    defaults->setBoolForKey(false, QStringLiteral("AutomaticBackups"));
    EXPECT_FALSE(defaults->boolForKey(QStringLiteral("AutomaticBackups")));
    // Removing takes away only the persistent value, so the registered true shows through again.
    defaults->removeObjectForKey(QStringLiteral("AutomaticBackups"));
    EXPECT_TRUE(defaults->boolForKey(QStringLiteral("AutomaticBackups")));
    EXPECT_FALSE(defaults->hasPersistentValueForKey(QStringLiteral("AutomaticBackups")));
}

TEST(UserDefaults, TypedReadersConvertTextsAndNumbers)
{
    auto defaults = kit::make<UserDefaults>(QString());
    // Texts and numbers follow different rules as booleans: the number 1.25 reads true, but the
    // text "2.5" reads false while still giving the integer 2. "YES" is true yet gives 0 as an
    // integer, and an array gives false, 0 and a null string.
    struct Case
    {
        Value stored;
        bool asBool;
        qint64 asInteger;
        QString asString;
    } cases[] = {
        {Value(u"YES"_qs), true, 0, u"YES"_qs},
        {Value(u"12"_qs), true, 12, u"12"_qs},
        {Value(u"2.5"_qs), false, 2, u"2.5"_qs},
        {Value(0), false, 0, u"0"_qs},
        {Value(7), true, 7, u"7"_qs},
        {Value(kit::Decimal("1.25")), true, 1, u"1.25"_qs},
        {Value(kit::Array{Value(1)}), false, 0, QString()},
    };
    for (const auto &c : cases) {
        defaults->setObjectForKey(c.stored, QStringLiteral("k"));
        EXPECT_EQ(defaults->boolForKey(QStringLiteral("k")), c.asBool) << c.stored;
        EXPECT_EQ(defaults->integerForKey(QStringLiteral("k")), c.asInteger) << c.stored;
        EXPECT_EQ(defaults->stringForKey(QStringLiteral("k")), c.asString) << c.stored;
    }
    // These two checks use what the loop stored last, the array, so that case must stay at the end
    // of the table.
    EXPECT_TRUE(defaults->arrayForKey(QStringLiteral("k")).size() == 1);
    EXPECT_TRUE(defaults->dictionaryForKey(QStringLiteral("k")).isEmpty());
}

TEST(UserDefaults, ChangesAreWrittenOnceAtTheNextPassAndReadBack)
{
    DefaultsFile file;
    {
        // The inner scope drops this instance, so the checks below read the file and not its
        // memory.
        auto defaults = kit::make<UserDefaults>(file.path());
        defaults->setObjectForKey(Value(u"LIFO"_qs), QStringLiteral("DefaultCostBasisMethodName"));
        defaults->setIntegerForKey(1, QStringLiteral("DefaultCostBasisMethod"));
        EXPECT_FALSE(QFile::exists(file.path())) << "written at the next pass, not at once";
        // Runs the pending write that the two setters left behind.
        QCoreApplication::processEvents();
        ASSERT_TRUE(QFile::exists(file.path()));
    }
    Value stored;
    ASSERT_TRUE(kit::readPropertyListFile(file.path(), &stored));
    // The number must come back as a number: Value(1) does not equal the text "1".
    EXPECT_EQ(stored.value(u"DefaultCostBasisMethod"_qs), Value(1));

    auto reopened = kit::make<UserDefaults>(file.path());
    EXPECT_EQ(reopened->stringForKey(QStringLiteral("DefaultCostBasisMethodName")), QStringLiteral("LIFO"));
}

TEST(UserDefaults, DamagedFileIsSetAsideAndLosesNothingWrittenLater)
{
    // Expected: the damaged file is told.
    const rvtest::ExpectedQtWarning expected(
        QStringLiteral("User defaults file .* cannot be read .*; it is kept as \\.damaged"));
    DefaultsFile file;
    {
        // Gives the store a good file first, so that the damage below hits an existing one;
        // synchronize() writes without waiting for the loop.
        auto seed = kit::make<UserDefaults>(file.path());
        seed->setBoolForKey(true, QStringLiteral("x"));
        ASSERT_TRUE(seed->synchronize());
    }
    {
        QFile f(file.path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The document stops after a key, with no value and no closing tags, so the parser cannot
        // accept it.
        f.write("<?xml version=\"1.0\"?><plist><dict><key>a</key>");
    }
    auto defaults = kit::make<UserDefaults>(file.path());
    EXPECT_TRUE(defaults->persistentDomain().isEmpty());
    EXPECT_TRUE(QFile::exists(file.path() + QStringLiteral(".damaged")));
    defaults->setBoolForKey(true, QStringLiteral("after"));
    ASSERT_TRUE(defaults->synchronize());
    // A new instance has to read the value from disk, which shows that the damaged file no longer
    // stands in the way.
    EXPECT_TRUE(kit::make<UserDefaults>(file.path())->boolForKey(QStringLiteral("after")));
}

TEST(UserDefaults, KeysAreObservableAndReachableByKeyValueCoding)
{
    auto defaults = kit::make<UserDefaults>(QString());
    defaults->registerDefaults(kit::Dictionary{{Value(u"ColorLabelName0"_qs), Value(u"Red"_qs)}});
    EXPECT_EQ(defaults->valueForKey(u"ColorLabelName0"), Value(u"Red"_qs));

    QList<Value> seen;
    // The callback holds seen by reference, so the observation is declared after it and goes
    // first.
    kit::Observation observation = defaults->observe(u"ColorLabelName0", kit::ObservingNew | kit::ObservingOld, nullptr,
                                                     [&](const kit::Change &change) {
                                                         seen.append(change.oldValue);
                                                         seen.append(change.newValue);
                                                     });
    ASSERT_TRUE(defaults->setValueForKey(Value(u"Urgent"_qs), u"ColorLabelName0"));
    defaults->setObjectForKey(Value(u"Urgent"_qs), QStringLiteral("ColorLabelName0")); // unchanged: silent
    // One notice appends two entries, old then new, so two entries mean that the second, equal
    // assignment was not told. The old value is the registered "Red", although nothing had been
    // stored under the key.
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0], Value(u"Red"_qs));
    EXPECT_EQ(seen[1], Value(u"Urgent"_qs));
}

// Written on a full disk (as at Quit), the settings file stays as it was and the reason is given;
// once there is room, the change is written.
TEST(UserDefaults, AFullDiskNeverEmptiesTheFileAndTheChangeIsWrittenLater)
{
    DefaultsFile file;
    {
        auto seed = kit::make<UserDefaults>(file.path());
        // Two hundred entries make the file larger than 4096 bytes, which the check on its size
        // below confirms. Otherwise the write with 4096 bytes of room could succeed.
        for (int i = 0; i < 200; ++i)
            seed->setObjectForKey(Value(QStringLiteral("value %1").arg(i)), QStringLiteral("key %1").arg(i));
        ASSERT_TRUE(seed->synchronize());
    }
    QFile stored(file.path());
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray before = stored.readAll();
    stored.close();
    ASSERT_GT(before.size(), 4096);

    auto defaults = kit::make<UserDefaults>(file.path());
    defaults->setBoolForKey(true, QStringLiteral("changed"));
    const rvtest::ExpectedQtWarning refused(
        QStringLiteral("User defaults cannot be written to .*No space left on device.*"));
    // With no room the write fails from the start; with 4096 bytes a part may be written before
    // space runs out. Both must report the failure and leave the old file alone.
    for (const qint64 room : {qint64(0), qint64(4096)}) {
        FullFiles full(room);
        QString error;
        EXPECT_FALSE(defaults->synchronize(&error));
        EXPECT_TRUE(error.contains(QStringLiteral("No space left on device"))) << error.toStdString();
    }
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), before);
    stored.close();
    // Hidden files are listed too, so a partly written temporary file left behind would show up
    // here.
    EXPECT_EQ(QDir(QFileInfo(file.path()).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("app.plist")});

    // The same instance tries again without a new setter call, so a failed write must keep the
    // change pending.
    ASSERT_TRUE(defaults->synchronize());
    auto reopened = kit::make<UserDefaults>(file.path());
    EXPECT_TRUE(reopened->boolForKey(QStringLiteral("changed")));
    EXPECT_EQ(reopened->stringForKey(QStringLiteral("key 199")), QStringLiteral("value 199"));
}
