// The news-feed sheet: a new feed, the settings of a feed, the folding filter part.

#include "NewsTestSupport.h"

#include "portfolio/news/RVNewsFeedSheetController.h"

#include "kit/ui/HelpViewer.h"
#include "kit/ui/RuleEditor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPointer>
#include <QTest>
#include <QToolButton>

// Every test drives a real sheet over a shown parent window. The helpers find controls by object
// name and send synthetic keys and clicks, then let pending events run, so that each check sees
// the state after the sheet has reacted.
class NewsFeedSheet : public newstest::NewsFixture
{
protected:
    void SetUp() override
    {
        NewsFixture::SetUp();
        window.resize(700, 500);
        window.show();
        // A fatal failure here makes the test framework skip the test body, so no test runs
        // against a window that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Pending events run first, so that the work queued by opening the sheet is done before a test
    // measures or types.
    static QWidget *sheetWindow(RVNewsFeedSheetController *sheet)
    {
        rvtest::runUntilIdle();
        return sheet->window();
    }
    // Replaces the whole text the way a user would, so the edit signals that setText does not send
    // are sent too. Empty text types nothing: the Backspace on the selection alone leaves the
    // field empty. The field must name a QLineEdit inside the sheet.
    static void type(QWidget *sheet, const char *field, const QString &text)
    {
        auto *edit = sheet->findChild<QLineEdit *>(QString::fromLatin1(field));
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
    // The lookup goes by QAbstractButton, so one helper serves push buttons, check boxes and the
    // disclosure button. After a click on OK or Cancel the sheet may already be gone, so its
    // pointers must not be used again.
    static void click(QWidget *sheet, const char *name)
    {
        QTest::mouseClick(sheet->findChild<QAbstractButton *>(QString::fromLatin1(name)), Qt::LeftButton);
        rvtest::runUntilIdle();
    }
    QWidget window;
};

TEST_F(NewsFeedSheet, OKOnANewFeedAddsExactlyOneWithTheTypedTitle)
{
    RVInstrument *instrument = stock(QStringLiteral("Acme"));
    RVNewsFeedSheetController *sheet = RVNewsFeedSheetController::runWithWindow(&window, instrument);
    // The sheet lets go of itself and its window once it has ended: watch the window, not the sheet.
    QPointer<QWidget> w = sheetWindow(sheet);
    type(w, "title", QStringLiteral("Acme press releases"));
    type(w, "url", QStringLiteral("https://acme.test/press.rss"));
    click(w, "okButton");
    const auto &feeds = instrument->objects(u"newsFeeds");
    // Fatal, because the next line reads the first element.
    ASSERT_EQ(feeds.size(), 1u);
    auto *feed = dynamic_cast<RVNewsFeed *>(feeds[0]);
    EXPECT_EQ(feed->defaultTitle(), "Acme press releases");
    EXPECT_EQ(feed->url(), "https://acme.test/press.rss");
    EXPECT_TRUE(feed->filterPredicate().isEmpty());
    // A null pointer means the window is already deleted; a hidden one may still be waiting for
    // its deletion. Both count as closed.
    EXPECT_TRUE(!w || !w->isVisible());
}

TEST_F(NewsFeedSheet, OKWaitsForAWebAddressWithAHostAndSaysWhy)
{
    RVInstrument *instrument = stock(QStringLiteral("Acme"));
    RVNewsFeedSheetController *sheet = RVNewsFeedSheetController::runWithWindow(&window, instrument);
    QWidget *w = sheetWindow(sheet);
    auto *ok = w->findChild<QPushButton *>(QStringLiteral("okButton"));
    auto *problem = w->findChild<QLabel *>(QStringLiteral("urlProblem"));
    const std::pair<const char *, bool> cases[] = {
        {"", false},
        {"acme.test/feed.rss", false},
        {"ftp://acme.test/feed.rss", false},
        {"javascript:alert(1)", false},
        {"http://", false},
        {"file:///home/feed.rss", false},
        {"http://acme.test/feed.rss", true},
        {"HTTPS://acme.test/a feed.rss", true},
    };
    // One sheet serves all the cases, so the state must follow each edit: OK stays off for the
    // first six and comes on at the seventh.
    for (const auto &[url, usable] : cases) {
        SCOPED_TRACE(url);
        type(w, "url", QString::fromUtf8(url));
        EXPECT_EQ(ok->isEnabled(), usable);
        // The explanation is there exactly when OK is off: for the ftp address the text is not
        // empty, so isEmpty() is false, as is usable.
        EXPECT_EQ(problem->text().isEmpty(), usable);
    }
    // The loop ended on a usable address, so an unusable one has to be typed again before Return
    // is tried. Return must not get round the disabled OK button: the sheet stays and no feed is
    // added.
    type(w, "url", QStringLiteral("ftp://acme.test/feed.rss"));
    QTest::keyClick(w->findChild<QLineEdit *>(QStringLiteral("url")), Qt::Key_Return);
    rvtest::runUntilIdle();
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(instrument->objects(u"newsFeeds").empty());
    click(w, "cancelButton");
    EXPECT_TRUE(instrument->objects(u"newsFeeds").empty());
}

TEST_F(NewsFeedSheet, AFeedWithoutFilterOpensFoldedAndUnfoldsToOneDisabledRule)
{
    RVNewsFeed *feed =
        newsFeed(stock(QStringLiteral("Acme")), QStringLiteral("https://acme.test/feed.rss"), QStringLiteral("Acme"));
    RVNewsFeedSheetController *sheet = RVNewsFeedSheetController::runWithWindow(&window, feed);
    QWidget *w = sheetWindow(sheet);
    QWidget *rules = sheet->filterRulesContainerView();
    EXPECT_EQ(w->findChild<QLineEdit *>(QStringLiteral("title"))->text(), "Acme");
    EXPECT_EQ(w->findChild<QLineEdit *>(QStringLiteral("url"))->text(), "https://acme.test/feed.rss");
    EXPECT_FALSE(rules->isVisible());
    // Height and top edge of the folded sheet are the reference for all that follows: folding must
    // return to exactly this height, and the sheet must grow downwards from this edge.
    const int folded = w->height();
    const int top = w->y();

    click(w, "disclosureButton");
    EXPECT_TRUE(rules->isVisible());
    // The margin keeps a change of a few pixels from passing as unfolding: from a height of 200,
    // at least 221 is needed.
    EXPECT_GT(w->height(), folded + 20);
    EXPECT_EQ(w->y(), top);
    // The one rule sits under the root row, ready to fill in, but the editor takes no input until
    // the check box is on.
    EXPECT_EQ(sheet->predicateEditor()->rootRow()->rows().size(), 1u);
    EXPECT_FALSE(sheet->predicateEditor()->isEnabled());
    click(w, "predicateEditorEnabled");
    EXPECT_TRUE(sheet->predicateEditor()->isEnabled());
    // Taken after the check box was turned on, so the later comparison also shows that the height
    // survives a fold in this state.
    const int unfolded = w->height();

    // Folding, unfolding and folding again catches a height that drifts by a little at each turn,
    // which a single round could miss.
    click(w, "disclosureButton");
    EXPECT_EQ(w->height(), folded);
    click(w, "disclosureButton");
    EXPECT_EQ(w->height(), unfolded);
    click(w, "disclosureButton");
    EXPECT_EQ(w->height(), folded);
    EXPECT_EQ(w->y(), top);
    // Folding does not change whether the filter is in use.
    EXPECT_TRUE(sheet->predicateEditorEnabled());
    // The filter was switched on in the sheet, yet Cancel must leave the feed without one.
    click(w, "cancelButton");
    EXPECT_TRUE(feed->filterPredicate().isEmpty());
}

TEST_F(NewsFeedSheet, AFilterShowsInUseAndTurningItOffClearsIt)
{
    RVNewsFeed *feed = newsFeed(stock(QStringLiteral("Acme")), QStringLiteral("https://acme.test/feed.rss"));
    // Stored before the sheet is made, since the sheet takes its opening state from the feed: with
    // a filter present it starts unfolded and switched on.
    feed->setValue(u"filterPredicate", QStringLiteral("title CONTAINS[cd] \"results\""));
    RVNewsFeedSheetController *sheet = RVNewsFeedSheetController::runWithWindow(&window, feed);
    QWidget *w = sheetWindow(sheet);
    EXPECT_TRUE(sheet->filterRulesContainerView()->isVisible());
    EXPECT_TRUE(w->findChild<QCheckBox *>(QStringLiteral("predicateEditorEnabled"))->isChecked());
    EXPECT_TRUE(sheet->predicateEditor()->isEnabled());
    // Both sides are compared in the form predicateFormat() writes, so a difference in spelling
    // between the stored text and the editor's output does not matter.
    EXPECT_EQ(sheet->predicateEditor()->predicate().predicateFormat(),
              kit::Predicate::predicateWithFormat("title CONTAINS[cd] \"results\"").predicateFormat());
    click(w, "predicateEditorEnabled");
    EXPECT_TRUE(sheet->filterRulesContainerView()->isVisible()); // the rules stay where they were
    EXPECT_FALSE(sheet->predicateEditor()->isEnabled());
    click(w, "okButton");
    // The rule is still visible in the sheet when OK is clicked; the check box alone decides that
    // an empty filter is saved.
    EXPECT_TRUE(feed->filterPredicate().isEmpty());
}

TEST_F(NewsFeedSheet, ATypedRuleBecomesTheFilter)
{
    RVNewsFeed *feed = newsFeed(stock(QStringLiteral("Acme")), QStringLiteral("https://acme.test/feed.rss"));
    RVNewsFeedSheetController *sheet = RVNewsFeedSheetController::runWithWindow(&window, feed);
    QWidget *w = sheetWindow(sheet);
    click(w, "disclosureButton");
    // The rules start disabled, and a disabled field ignores typed keys, so this has to come
    // before the typing below.
    click(w, "predicateEditorEnabled");
    auto *rule = dynamic_cast<kit::RuleRow *>(sheet->predicateEditor()->findChild<kit::RuleRow *>());
    ASSERT_TRUE(rule);
    // The key is chosen by its visible label "Author", while the saved filter uses the key path
    // "author". The operator is left alone, so the expected CONTAINS[cd] is also a check of the
    // default.
    rule->keyPopUp()->setCurrentIndex(rule->keyPopUp()->findText(QStringLiteral("Author")));
    QTest::keyClicks(rule->valueField(), QStringLiteral("Jane"));
    click(w, "okButton");
    EXPECT_EQ(kit::Predicate::predicateWithFormat(QStringView(feed->filterPredicate())).predicateFormat(),
              kit::Predicate::predicateWithFormat("author CONTAINS[cd] \"Jane\"").predicateFormat());
}

TEST_F(NewsFeedSheet, AFilterTheRulesCannotShowIsKeptUnlessTheRulesChange)
{
    // A text the rule rows have no form for. The sheet has to say so and carry it along unchanged
    // instead of dropping it.
    const QString stored = QStringLiteral("read == NO AND title MATCHES \"^Q[1-4]\"");
    // Each round makes its own instrument and feed, so the replaced filter of one round cannot
    // affect the other.
    for (const bool edit : {false, true}) {
        SCOPED_TRACE(edit ? "rules changed" : "rules untouched");
        RVNewsFeed *feed = newsFeed(stock(QStringLiteral("Acme")), QStringLiteral("https://acme.test/feed.rss"));
        feed->setValue(u"filterPredicate", stored);
        RVNewsFeedSheetController *sheet = RVNewsFeedSheetController::runWithWindow(&window, feed);
        QWidget *w = sheetWindow(sheet);
        EXPECT_TRUE(sheet->keepsStoredFilter());
        EXPECT_TRUE(w->findChild<QLabel *>(QStringLiteral("keptFilterNote"))->isVisible());
        // A changed title gives OK something to save in both rounds, which shows that keeping the
        // filter does not hold back the other fields.
        type(w, "title", QStringLiteral("Quarterly"));
        if (edit) {
            // The editor offers an empty rule although it cannot show the stored filter, and it is
            // already enabled because a filter is in use. Typing Q1 with the key and operator as
            // they stand gives title CONTAINS[cd] "Q1".
            auto *rule = sheet->predicateEditor()->findChild<kit::RuleRow *>();
            QTest::keyClicks(rule->valueField(), QStringLiteral("Q1"));
        }
        click(w, "okButton");
        EXPECT_EQ(feed->defaultTitle(), "Quarterly");
        if (edit) {
            // The new rule replaces the stored filter as a whole; it is not joined to it.
            EXPECT_EQ(feed->filterPredicate(),
                      kit::Predicate::predicateWithFormat("title CONTAINS[cd] \"Q1\"").predicateFormat());
        } else {
            // Compared as raw text: an untouched filter must come back letter for letter, not
            // parsed and written anew.
            EXPECT_EQ(feed->filterPredicate(), stored);
        }
    }
}

TEST_F(NewsFeedSheet, ThreeRulesShowInFullWithTheirFields)
{
    RVNewsFeed *feed =
        newsFeed(stock(QStringLiteral("Acme")), QStringLiteral("https://acme.test/feed.rss"), QStringLiteral("Acme"));
    // Three comparisons joined by AND, each with another key and operator, become three rows under
    // one root.
    feed->setValue(
        u"filterPredicate",
        QStringLiteral(
            "title CONTAINS[cd] \"results\" AND author ==[cd] \"Jane Roe\" AND summary BEGINSWITH[cd] \"Q3\""));
    RVNewsFeedSheetController *sheet = RVNewsFeedSheetController::runWithWindow(&window, feed);
    QWidget *w = sheetWindow(sheet);
    rvtest::runUntilIdle();
    const auto rows = sheet->predicateEditor()->findChildren<kit::RuleRow *>();
    // The root row is not among the rows found, so the count is that of the comparisons alone.
    ASSERT_EQ(rows.size(), 3);
    for (kit::RuleRow *row : rows) {
        // Every field of a rule lies inside the sheet, with room for its text.
        for (QWidget *field : {static_cast<QWidget *>(row->keyPopUp()), static_cast<QWidget *>(row->operatorPopUp()),
                               static_cast<QWidget *>(row->valueField())}) {
            // A field's own geometry is relative to its row, so its corner is mapped into the
            // sheet first. A field at x 120 in a row that starts at 20 lies at 140 in the sheet.
            const QRect inSheet(field->mapTo(w, QPoint()), field->size());
            EXPECT_TRUE(w->rect().contains(inSheet)) << field->objectName().toStdString();
            // A field can lie inside the sheet and still be squeezed until its text is cut off;
            // the minimum size hint catches that.
            EXPECT_GE(field->width(), field->minimumSizeHint().width());
        }
    }
    // A picture is written only when the variable names a folder, so an ordinary run leaves no
    // file behind.
    if (const QByteArray folder = qgetenv("RV_SCREENSHOT_DIR"); !folder.isEmpty())
        w->grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/news-feed-sheet.png"));
    click(w, "cancelButton");
}

TEST_F(NewsFeedSheet, TheHelpButtonOpensTheBookAtAddingFeeds)
{
    RVNewsFeedSheetController *sheet = RVNewsFeedSheetController::runWithWindow(&window, stock(QStringLiteral("Acme")));
    QWidget *w = sheetWindow(sheet);
    click(w, "helpButton");
    kit::HelpViewer &help = kit::HelpViewer::shared();
    ASSERT_NE(help.window(), nullptr);
    EXPECT_TRUE(help.window()->isVisible());
    // Only the anchor is compared, as the place of the book itself may differ between machines.
    EXPECT_EQ(help.browser()->source().fragment(), QStringLiteral("addnewsfeed"));
    EXPECT_TRUE(w->isVisible()) << "the sheet stays open";
    // The viewer is shared by the whole process, so its window is removed here and not left open
    // for the tests that follow.
    delete help.window();
    click(w, "cancelButton");
}

// The filter's rule editor is the smart lists' one: every key and operator the filter offers makes a
// rule that opens again as the same row.
TEST(NewsFeedFilterRules, EveryKeyAndOperatorMakesARuleThatOpensAgain)
{
    // No window is shown: the editor and its row are driven through their setters, without key or
    // mouse events.
    kit::RuleEditor editor;
    editor.setRowTemplates(RVNewsFeedSheetController::filterRowTemplates());
    editor.addRow();
    auto *row = qobject_cast<kit::RuleRow *>(editor.rootRow()->rows().front());
    ASSERT_TRUE(row);
    ASSERT_EQ(row->keyPopUp()->count(), 4);
    for (int key = 0; key < row->keyPopUp()->count(); ++key) {
        row->keyPopUp()->setCurrentIndex(key);
        // The operator count is read again for each key, so keys may offer different sets of
        // operators.
        for (int op = 0; op < row->operatorPopUp()->count(); ++op) {
            row->operatorPopUp()->setCurrentIndex(op);
            // The quotation marks inside the value are the hard part: they must be escaped when
            // the rule is written and restored when it is parsed.
            row->valueField()->setText(QStringLiteral("Rate \"cut\""));
            const kit::Predicate made = editor.predicate();
            SCOPED_TRACE(made.predicateFormat().toStdString());
            QString error;
            const kit::Predicate stored =
                kit::Predicate::predicateWithFormat(QStringView(made.predicateFormat()), {}, &error);
            ASSERT_FALSE(stored.isNull()) << error.toStdString();
            // A fresh editor has only the stored predicate to go by, so nothing can be carried
            // over from the first one.
            kit::RuleEditor again;
            again.setRowTemplates(RVNewsFeedSheetController::filterRowTemplates());
            ASSERT_TRUE(again.setPredicate(stored));
            // The root row counts as well: one root and one rule make two.
            EXPECT_EQ(again.numberOfRows(), 2);
            // Equal formats mean that key, operator and value all came through the round trip.
            EXPECT_EQ(again.predicate().predicateFormat(), made.predicateFormat());
        }
    }
    EXPECT_EQ(qobject_cast<kit::RuleRow *>(editor.rootRow()->rows().front()), row) << "one template: the row stays";
}
