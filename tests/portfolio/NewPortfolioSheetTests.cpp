// The new-portfolio sheet: the locale's currency first, typed names and codes, refused codes.

#include "EventLoopHelpers.h"
#include "TestEnvironment.h"

#include "portfolio/RVPortfolioInterface.h"
#include "portfolio/sheets/RVNewPortfolioSheetController.h"

#include "kit/ui/Alert.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

// Drives the new-portfolio sheet through a table of cases, each a locale with an optional typed
// name and currency code. The sheet opens on one shared parent window, is filled by key presses
// and gets a click on OK, while a callback catches the dictionary it hands over. An accepted case
// must run the callback and hide the sheet; a refused one must leave it visible with nothing
// handed over.
TEST(NewPortfolioSheet, HandsOverNameAndCurrencyAndRefusesUnknownCodes)
{
    registerPortfolioInterface();
    QWidget window;
    window.resize(500, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    struct Case
    {
        const char *name;
        const char *locale;
        const char *typedName; // null: nothing typed
        const char *typedCode; // null: the preset
        bool accepted;
        const char *handedOver;
    };
    const Case cases[] = {
        {"swiss locale, name typed", "de_CH.UTF-8", "Depot", nullptr, true, "name=Depot currency=CHF"},
        {"no name: currency only", "en_US.UTF-8", nullptr, nullptr, true, "currency=USD"},
        {"a code typed", "en_US.UTF-8", "Yen", "JPY", true, "name=Yen currency=JPY"},
        {"a sub-unit code", "en_GB.UTF-8", "Pence", "GBp", true, "name=Pence currency=GBp"},
        {"an unknown code", "en_US.UTF-8", "Nope", "ZZZ", false, ""},
        {"the code cleared", "en_US.UTF-8", "Nope", "", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the sheet is made, because the preset currency follows the locale: de_CH
        // gives CHF with no code typed.
        rvtest::ScopedEnv lang("LANG", c.locale);
        // Stays without a value unless the callback runs, which tells a refusal from an empty
        // dictionary.
        std::optional<kit::Dictionary> handed;
        RVNewPortfolioSheetController *sheet = RVNewPortfolioSheetController::runSheetWithWindow(
            &window, [&handed](const kit::Dictionary &values) { handed = values; });
        rvtest::runUntilIdle();
        // Looked at after its end: kept until then.
        const kit::Ref<RVNewPortfolioSheetController> kept(sheet);
        QWidget *w = sheet->window();
        if (c.typedName) {
            auto *name = w->findChild<QLineEdit *>(QStringLiteral("name"));
            name->setFocus();
            QTest::keyClicks(name, QString::fromUtf8(c.typedName));
        }
        if (c.typedCode) {
            auto *code = w->findChild<QComboBox *>(QStringLiteral("currency"));
            // The preset is erased first, so JPY replaces USD instead of being added to it.
            code->lineEdit()->selectAll();
            QTest::keyClick(code->lineEdit(), Qt::Key_Backspace);
            QTest::keyClicks(code->lineEdit(), QString::fromUtf8(c.typedCode));
        }
        QTest::mouseClick(w->findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
        rvtest::runUntilIdle();
        EXPECT_EQ(handed.has_value(), c.accepted);
        EXPECT_EQ(w->isVisible(), !c.accepted);
        if (handed) {
            QStringList parts;
            // With no name typed the key must be missing altogether, so the joined text is
            // currency=USD alone.
            for (const auto &[key, value] : *handed)
                parts << key.toString() + u'=' + value.toString();
            EXPECT_EQ(parts.join(u' ').toStdString(), c.handedOver);
        } else {
            // The refused sheet is still up: its alerts and then the sheet itself are closed
            // before the next case opens another on the same window.
            for (kit::Alert *alert : w->findChildren<kit::Alert *>())
                alert->close();
            QTest::mouseClick(w->findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
            rvtest::runUntilIdle();
        }
    }
}
