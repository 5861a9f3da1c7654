/*
 * Builds the rule templates of the smart list editor and the row widgets some of them need. A
 * template judges with matchForPredicate whether it can show a predicate, and makeRow creates the
 * row, which reads the predicate in through setPredicate and gives the edited one back through
 * predicate(). Three rows deal in more than key, operator and value: one wraps the rule in a
 * guard, one folds a time unit into the key path, one swaps the text field for a label selector.
 * For these, writing, matching and reading must agree on the predicate's exact shape, or a rule
 * the row produced would not find its way back into it. RVSmartListRowTemplates puts the templates
 * together in order.
 */
#include "RVSmartListRowTemplates.h"

#include "model/RVCurrency.h"

#include "gui/RVColorLabelController.h"
#include "gui/RVColorLabelSelectorView.h"

#include "quotedata/RVQuoteFeed.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>

#include <algorithm>
#include <functional>
#include <map>

using kit::Expression;
using kit::Predicate;
using Operator = kit::Predicate::Operator;

namespace {

// For keys whose value is picked from a fixed set, where less or greater would mean nothing to the
// user.
const std::vector<Operator> &equalityOperators()
{
    static const std::vector<Operator> ops = {Operator::EqualTo, Operator::NotEqualTo};
    return ops;
}

// For dates, volumes, prices and changes, which have an order.
const std::vector<Operator> &allOperators()
{
    static const std::vector<Operator> ops = {Operator::LessThan,    Operator::LessThanOrEqualTo,
                                              Operator::GreaterThan, Operator::GreaterThanOrEqualTo,
                                              Operator::EqualTo,     Operator::NotEqualTo};
    return ops;
}

// Serves as both sides of the quote-against-quote rule and as the left side of the
// quote-against-number rule. Titles are derived from this same list, so keys and titles match by
// position.
const QStringList &quoteKeyPaths()
{
    static const QStringList keys = {QStringLiteral("currentQuote.price"), QStringLiteral("currentQuote.ask"),
                                     QStringLiteral("currentQuote.bid"),   QStringLiteral("currentQuote.open"),
                                     QStringLiteral("currentQuote.close"), QStringLiteral("currentQuote.high"),
                                     QStringLiteral("currentQuote.low")};
    return keys;
}

// The readable name of a key in rules, from the strings table when it has one.
QString titleOfKey(const QString &key, const char *table = "attributeKeysToCapitalizedRuleComponents")
{
    // English names for keys the strings table lacks: "currentQuote.close" then reads "Previous
    // Close". A key missing here too is shown as it is, so a new rule key should get an entry.
    static const std::map<QString, QString> fallback = {
        {QStringLiteral("name"), QStringLiteral("Name")},
        {QStringLiteral("symbol"), QStringLiteral("Symbol")},
        {QStringLiteral("isin"), QStringLiteral("ISIN")},
        {QStringLiteral("countryCode"), QStringLiteral("Country")},
        {QStringLiteral("currencyCode"), QStringLiteral("Currency")},
        {QStringLiteral("quoteFeedIdentifier"), QStringLiteral("Quote Feed")},
        {QStringLiteral("type"), QStringLiteral("Kind")},
        {QStringLiteral("marketCap"), QStringLiteral("Market Cap")},
        {QStringLiteral("coloredLabel"), QStringLiteral("Label")},
        {QStringLiteral("currentQuote.time"), QStringLiteral("Quote Date")},
        {QStringLiteral("currentQuote.volume"), QStringLiteral("Volume")},
        {QStringLiteral("currentQuote.price"), QStringLiteral("Price")},
        {QStringLiteral("currentQuote.ask"), QStringLiteral("Ask")},
        {QStringLiteral("currentQuote.bid"), QStringLiteral("Bid")},
        {QStringLiteral("currentQuote.open"), QStringLiteral("Open")},
        {QStringLiteral("currentQuote.close"), QStringLiteral("Previous Close")},
        {QStringLiteral("currentQuote.high"), QStringLiteral("High")},
        {QStringLiteral("currentQuote.low"), QStringLiteral("Low")},
        {QStringLiteral("currentQuote.change"), QStringLiteral("Change")},
        {QStringLiteral("currentQuote.changePercent"), QStringLiteral("Change in %")},
    };
    auto found = fallback.find(key);
    const QString text = found != fallback.end() ? found->second : key;
    return kit::localizedString(QString::fromLatin1(table), key, text);
}

// Gives one title per key in the same order, since the templates take keys and titles as two
// parallel lists.
QStringList titlesOfKeys(const QStringList &keys, const char *table = "attributeKeysToCapitalizedRuleComponents")
{
    QStringList titles;
    for (const QString &key : keys)
        titles.push_back(titleOfKey(key, table));
    return titles;
}

// ---- Rows of the templates with more to them than key, operator and value ----

class GuardedRow : public kit::RuleRow
{
public:
    using kit::RuleRow::RuleRow;
    // Puts the guard in front of what the widgets say, for example type == "Stock" AND marketCap
    // == 3. The guard has to come first, because matchForPredicate and setPredicate look for it
    // there.
    Predicate predicate() const override
    {
        // The cast holds because RVGuardedRowTemplate::makeRow is the one place that creates this
        // row, and it passes itself as the template.
        const Predicate &guard = static_cast<const RVGuardedRowTemplate &>(*template_).guardPredicate();
        if (guard.isNull())
            return kit::RuleRow::predicate();
        return Predicate::andPredicateWithSubpredicates({guard, kit::RuleRow::predicate()});
    }
    void setPredicate(const Predicate &predicate) override
    {
        const Predicate &guard = static_cast<const RVGuardedRowTemplate &>(*template_).guardPredicate();
        if (guard.isNull()) {
            kit::RuleRow::setPredicate(predicate);
            return;
        }
        // The editor hands over only what the template matched: "guard AND rule".
        KIT_ASSERT_MSG(predicate.predicateType() == Predicate::Type::And && predicate.subpredicates().size() == 2 &&
                           predicate.subpredicates().front() == guard,
                       "Invalid parameter not satisfying: a compound whose first subpredicate is the guard");
        // The widgets get just the rule, here marketCap == 3. The guard is not shown, and
        // predicate() adds it again from the template.
        kit::RuleRow::setPredicate(predicate.subpredicates()[1]);
    }
};

class RelativeDateRow : public kit::RuleRow
{
public:
    RelativeDateRow(std::shared_ptr<const kit::RuleRowTemplate> rowTemplate, QWidget *parent)
        : kit::RuleRow(std::move(rowTemplate), parent)
    {
        units_ = new QComboBox(this);
        units_->setAccessibleName(QStringLiteral("unit"));
        // The entries must stand in the order of RVRelativeDateRowTemplate::unitKeys(), as the
        // index of the combo box is used directly as an index into that list.
        for (const char *unit : {"days", "weeks", "months", "years"})
            units_->addItem(kit::localized(QString::fromLatin1(unit)));
        units_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        layout_->addWidget(units_);
        connect(units_, &QComboBox::currentIndexChanged, this, &kit::RuleRow::changed);
    }
    // The base row knows the bare key; the unit is appended as a last path component. With
    // "currentQuote.time" and the second unit chosen, the key path becomes
    // "currentQuote.time.weeksSinceNow", while operator, number and options stay as they are.
    Predicate predicate() const override
    {
        const Predicate plain = kit::RuleRow::predicate();
        const int unit = units_->currentIndex();
        // The index is -1 while no unit is chosen. Without a unit or a key path on the left there
        // is nothing to append, and the base predicate goes out unchanged.
        if (unit < 0 || unit > 3 || plain.leftExpression().expressionType() != Expression::Type::KeyPath)
            return plain;
        const QString keyPath =
            plain.leftExpression().keyPath() + QLatin1Char('.') + RVRelativeDateRowTemplate::unitKeys()[unit];
        return Predicate::comparisonPredicate(Expression::expressionForKeyPath(keyPath), plain.predicateOperatorType(),
                                              plain.rightExpression(), Predicate::Modifier::Direct, plain.options());
    }
    // Undoes what predicate() does and relies on the template having matched first: the left side
    // must be a key path that ends in a unit.
    void setPredicate(const Predicate &predicate) override
    {
        const QString keyPath = predicate.leftExpression().keyPath();
        // The last dot is the one that counts, since the key has a dot of its own. In
        // "currentQuote.time.daysSinceNow" it is at index 17: the 17 characters before it are the
        // key, the rest after it is the unit.
        const qsizetype dot = keyPath.lastIndexOf(QLatin1Char('.'));
        units_->setCurrentIndex(int(RVRelativeDateRowTemplate::unitKeys().indexOf(keyPath.mid(dot + 1))));
        kit::RuleRow::setPredicate(Predicate::comparisonPredicate(
            Expression::expressionForKeyPath(keyPath.left(dot)), predicate.predicateOperatorType(),
            predicate.rightExpression(), Predicate::Modifier::Direct, predicate.options()));
    }

private:
    QComboBox *units_ = nullptr;
};

class SpecificValueRow : public kit::RuleRow
{
public:
    SpecificValueRow(std::shared_ptr<const kit::RuleRowTemplate> rowTemplate, QWidget *parent)
        : kit::RuleRow(std::move(rowTemplate), parent)
    {
        // Room for ten characters in the field's own font, but at least 60 pixels. The width is
        // measured once, when the row is made.
        valueField_->setFixedWidth(
            std::max(60, valueField_->fontMetrics().horizontalAdvance(QStringLiteral("0000000.00"))));
    }
};

// The colour-label selector of a rule: a click, or the Left and Right keys, picks the label; the
// names are the user's (Preferences ▸ Labels), shown under the pointer and told to assistive tools.
class RuleLabelSelector : public RVColorLabelSelectorView
{
public:
    // The frame passed to the base class and the fixed size are the same 250 by 18 and should be
    // changed together.
    explicit RuleLabelSelector(QWidget *parent) : RVColorLabelSelectorView(QRectF(0, 0, 250, 18), parent)
    {
        setFixedSize(250, 18);
        // Lets the selector take the focus by Tab as well as by click; without focus the key
        // handling below would get no events.
        setFocusPolicy(Qt::StrongFocus);
        setDelegate(&RVColorLabelController::sharedInstance());
        setBackgroundColor(QColor());
        setSelectionBackgroundColor(Qt::white);
        setAccessibleName(QStringLiteral("value"));
        describe();
    }
    // Called after the user has moved to another label. It may be empty, and showLabel does not
    // call it.
    std::function<void()> chosen;

    // The selected cell: 0 for no label, k for label k − 1.
    int selectedCell() const
    {
        // Shifts by one to make room for the empty cell: no label gives 0, label 2 gives 3.
        const kit::Value label = objectValue();
        return label.isNumber() ? int(label.toInt64()) + 1 : 0;
    }
    // For values set by the program. It refreshes the description but does not call chosen, so
    // that showing a rule is not taken for an edit of it.
    void showLabel(const kit::Value &label)
    {
        setObjectValue(label);
        describe();
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The cell is noted before the base class handles the click, as that is where the
        // selection changes.
        const int before = selectedCell();
        RVColorLabelSelectorView::mouseReleaseEvent(event);
        afterChoice(before);
    }
    // Left and Right stop at the ends and do not wrap. With seven labels the cells run from 0 to
    // 7, so Right in cell 7 stays there and nothing is reported.
    void keyPressEvent(QKeyEvent *event) override
    {
        const int before = selectedCell();
        int cell = before;
        switch (event->key()) {
        case Qt::Key_Left:
            cell = std::max(0, before - 1);
            break;
        case Qt::Key_Right:
            cell = std::min(int(numberOfLabels()), before + 1);
            break;
        case Qt::Key_Home:
            cell = 0;
            break;
        case Qt::Key_End:
            cell = int(numberOfLabels());
            break;
        default:
            // Other keys go to the base class and skip the selection code below.
            return RVColorLabelSelectorView::keyPressEvent(event);
        }
        chooseCell(cell);
        afterChoice(before);
    }

private:
    // The description is renewed before the callback runs, so the callback finds the selector up
    // to date. Choosing the cell that was already selected reports nothing.
    void afterChoice(int before)
    {
        describe();
        if (selectedCell() != before && chosen)
            chosen();
    }
    void describe()
    {
        const int cell = selectedCell();
        // Cell 0 has no label behind it; cell k shows the name of label k − 1.
        const QString name = cell == 0 ? kit::localized("No Label") : nameForLabel(cell - 1);
        setAccessibleDescription(name);
        setToolTip(name);
        update();
    }
};

// Leaves key and operator to the base row and takes the value from the selector in place of the
// text field.
class ColoredLabelRow : public kit::RuleRow
{
public:
    ColoredLabelRow(std::shared_ptr<const kit::RuleRowTemplate> rowTemplate, QWidget *parent)
        : kit::RuleRow(std::move(rowTemplate), parent)
    {
        selector_ = new RuleLabelSelector(this);
        // The layout hands back the text field's item, which is ours to delete.
        delete layout_->replaceWidget(valueField_, selector_);
        // Out of the layout, the field is still a child of the row and would be painted at its old
        // place. It is hidden and not deleted, because it belongs to the base class.
        valueField_->hide();
        // The selector is a child of the row, so the captured pointer does not outlive the row in
        // normal use.
        selector_->chosen = [this] { Q_EMIT changed(); };
    }
    Predicate predicate() const override
    {
        // The base predicate supplies key, operator, modifier and options. Its right side comes
        // from the hidden field and is replaced by the selector's value, which is null for no
        // label.
        const Predicate plain = kit::RuleRow::predicate();
        return Predicate::comparisonPredicate(plain.leftExpression(), plain.predicateOperatorType(),
                                              Expression::expressionForConstantValue(selector_->objectValue()),
                                              plain.comparisonPredicateModifier(), plain.options());
    }
    void setPredicate(const Predicate &predicate) override
    {
        // The base class sets up key and operator first; the label is then shown in the selector.
        // For coloredLabel == 2 that is cell 3.
        kit::RuleRow::setPredicate(predicate);
        const kit::Value label = predicate.rightExpression().constantValue();
        // Anything but a number is shown as no label, which is how a comparison with nothing
        // appears.
        selector_->showLabel(label.isNumber() ? kit::Value(label.toInt64()) : kit::Value());
    }
    RVColorLabelSelectorView *selector() const { return selector_; }

private:
    RuleLabelSelector *selector_ = nullptr;
};

} // namespace

// ---- Templates ----

double RVGuardedRowTemplate::matchForPredicate(const Predicate &predicate) const
{
    // Without a guard this behaves as an ordinary template, just as GuardedRow does.
    if (guard_.isNull())
        return kit::RuleRowTemplate::matchForPredicate(predicate);
    // Accepts the one shape GuardedRow writes: exactly two parts joined by AND, the guard in
    // front. A bare marketCap == 3, or the same two parts the other way round, scores 0 and is
    // left to other templates.
    if (predicate.predicateType() != Predicate::Type::And || predicate.subpredicates().size() != 2 ||
        !(predicate.subpredicates().front() == guard_))
        return 0;
    return kit::RuleRowTemplate::matchForPredicate(predicate.subpredicates()[1]);
}

// shared_from_this requires that the template is already held by a shared_ptr, so templates are to
// be created with make_shared. The row shares ownership and can safely refer to its template for
// as long as it lives.
kit::RuleRow *RVGuardedRowTemplate::makeRow(QWidget *parent) const
{
    return new GuardedRow(shared_from_this(), parent);
}

RVColoredLabelRowTemplate::RVColoredLabelRowTemplate()
{
    setLeftKeyPaths({QStringLiteral("coloredLabel")}, {titleOfKey(QStringLiteral("coloredLabel"))});
    setOperators(equalityOperators());
    // The value is an integer index, but a rule may also compare with nothing. That is why the
    // template has its own matchForPredicate.
    setRightKind(RightKind::Integer);
}

double RVColoredLabelRowTemplate::matchForPredicate(const Predicate &predicate) const
{
    // A label index (0 to 6), or nothing: the rule for instruments without a label.
    if (predicate.isNull() || predicate.predicateType() != Predicate::Type::Comparison ||
        predicate.comparisonPredicateModifier() != Predicate::Modifier::Direct ||
        predicate.leftExpression().expressionType() != Expression::Type::KeyPath ||
        !leftKeyPaths().contains(predicate.leftExpression().keyPath()) ||
        std::find(operators().begin(), operators().end(), predicate.predicateOperatorType()) == operators().end() ||
        predicate.rightExpression().expressionType() != Expression::Type::ConstantValue)
        return 0;
    const kit::Value label = predicate.rightExpression().constantValue();
    // A comparison with a null constant is the rule for unlabelled instruments and a full match.
    if (label.isNull())
        return 1;
    // An index outside the labels could not be shown by the selector, so a rule with -1 or with
    // kNumberOfLabels itself is not matched.
    if (!label.isInteger() || label.toInt64() < 0 || label.toInt64() >= RVColorLabelController::kNumberOfLabels)
        return 0;
    return 1;
}

kit::RuleRow *RVColoredLabelRowTemplate::makeRow(QWidget *parent) const
{
    return new ColoredLabelRow(shared_from_this(), parent);
}

// The row class is private to this source, so callers reach the selector through here. The answer
// is null for a row of another template and for a null row.
RVColorLabelSelectorView *RVColoredLabelRowTemplate::selectorOfRow(kit::RuleRow *row)
{
    auto *labelRow = dynamic_cast<ColoredLabelRow *>(row);
    return labelRow ? labelRow->selector() : nullptr;
}

// The right side is a whole number of the chosen units. Keys and operators are left for the
// creator to set.
RVRelativeDateRowTemplate::RVRelativeDateRowTemplate() { setRightKind(RightKind::Integer); }

// The position in this list is also the position in the row's unit menu, so a unit has to be added
// in both places at the same index, and the upper bound in RelativeDateRow::predicate() raised
// with it.
const QStringList &RVRelativeDateRowTemplate::unitKeys()
{
    static const QStringList keys = {QStringLiteral("daysSinceNow"), QStringLiteral("weeksSinceNow"),
                                     QStringLiteral("monthsSinceNow"), QStringLiteral("yearsSinceNow")};
    return keys;
}

// Takes the unit off and lets the base class judge the rest: "currentQuote.time.monthsSinceNow" <
// 3 is tested as "currentQuote.time" < 3 against the template's keys and operators.
double RVRelativeDateRowTemplate::matchForPredicate(const Predicate &predicate) const
{
    if (predicate.isNull() || predicate.predicateType() != Predicate::Type::Comparison ||
        predicate.leftExpression().expressionType() != Expression::Type::KeyPath)
        return 0;
    const QString keyPath = predicate.leftExpression().keyPath();
    const qsizetype dot = keyPath.lastIndexOf(QLatin1Char('.'));
    // A bare "currentQuote.time" ends here, since "time" after the last dot is not a unit. So does
    // a key path without a dot.
    if (dot < 0 || !unitKeys().contains(keyPath.mid(dot + 1)))
        return 0;
    const Predicate plain = Predicate::comparisonPredicate(
        Expression::expressionForKeyPath(keyPath.left(dot)), predicate.predicateOperatorType(),
        predicate.rightExpression(), predicate.comparisonPredicateModifier(), predicate.options());
    return isComparisonOfTemplate(plain) ? 1.0 : 0.0;
}

kit::RuleRow *RVRelativeDateRowTemplate::makeRow(QWidget *parent) const
{
    return new RelativeDateRow(shared_from_this(), parent);
}

RVPredicateEditorSpecificValueRowTemplate::RVPredicateEditorSpecificValueRowTemplate()
{
    // Decimal and not integer, because the number is compared with prices.
    setRightKind(RightKind::Decimal);
    // The words fall back to "the value" when the strings table has no entry for them.
    setRightChoiceTitle(kit::localizedString(QStringLiteral("attributeKeysToRuleComponents"),
                                             QStringLiteral("specificValue"), QStringLiteral("the value")));
}

kit::RuleRow *RVPredicateEditorSpecificValueRowTemplate::makeRow(QWidget *parent) const
{
    return new SpecificValueRow(shared_from_this(), parent);
}

// Builds a fresh set at each call. Currencies and quote feeds are read at that moment, so
// templates made earlier do not show ones that are added later.
std::vector<std::shared_ptr<const kit::RuleRowTemplate>> RVSmartListRowTemplates()
{
    std::vector<std::shared_ptr<const kit::RuleRowTemplate>> templates;

    // The sheet's own rows: text keys first; a date and a number rule last.
    auto text = std::make_shared<kit::RuleRowTemplate>();
    const QStringList textKeys = {QStringLiteral("name"), QStringLiteral("symbol"), QStringLiteral("isin")};
    text->setLeftKeyPaths(textKeys, titlesOfKeys(textKeys));
    // Text gets containment and equality but no less or greater.
    text->setOperators(
        {Operator::Contains, Operator::BeginsWith, Operator::EndsWith, Operator::EqualTo, Operator::NotEqualTo});
    text->setRightKind(kit::RuleRowTemplate::RightKind::Text);
    // Makes the comparisons ignore case, so a name rule with "bank" also finds "Bank".
    text->setOptions(Predicate::CaseInsensitive);
    templates.push_back(text);

    auto country = std::make_shared<kit::RuleRowTemplate>();
    country->setLeftKeyPaths({QStringLiteral("countryCode")}, {titleOfKey(QStringLiteral("countryCode"))});
    country->setOperators(equalityOperators());
    std::vector<std::pair<QString, kit::Value>> countries;
    // Starts at 1 because territory 0 stands for any territory.
    for (int t = 1; t <= int(QLocale::LastTerritory); ++t) {
        const auto territory = QLocale::Territory(t);
        const QString code = QLocale::territoryToCode(territory);
        const QString name = QLocale::territoryToString(territory);
        // Keeps the two-letter country codes and drops regions such as the world, whose code is
        // the number 001. The rule shows the name but compares the code.
        if (code.size() == 2 && !name.isEmpty())
            countries.emplace_back(name, kit::Value(code));
    }
    country->setRightConstants(std::move(countries));
    templates.push_back(country);

    auto currency = std::make_shared<kit::RuleRowTemplate>();
    currency->setLeftKeyPaths({QStringLiteral("currencyCode")}, {titleOfKey(QStringLiteral("currencyCode"))});
    currency->setOperators(equalityOperators());
    std::vector<std::pair<QString, kit::Value>> currencies;
    // A currency without a display name would be a blank line in the menu and is left out. The
    // compared value is the code, for example "EUR".
    for (const kit::Ref<RVCurrency> &known : RVCurrencyManager::sharedInstance().currencies())
        if (!known->displayName().isEmpty())
            currencies.emplace_back(known->displayName(), kit::Value(known->code()));
    currency->setRightConstants(std::move(currencies));
    templates.push_back(currency);

    auto feed = std::make_shared<kit::RuleRowTemplate>();
    feed->setLeftKeyPaths({QStringLiteral("quoteFeedIdentifier")}, {titleOfKey(QStringLiteral("quoteFeedIdentifier"))});
    feed->setOperators(equalityOperators());
    // The first choice compares with nothing: instruments with manual entry are found by having no
    // feed identifier.
    std::vector<std::pair<QString, kit::Value>> feeds = {{kit::localized("Manual Quote Entry"), kit::Value()}};
    for (const auto &quoteFeed : RVQuoteFeed::quoteFeeds())
        if (!quoteFeed->name().isEmpty())
            feeds.emplace_back(quoteFeed->name(), kit::Value(quoteFeed->identifier()));
    feed->setRightConstants(std::move(feeds));
    templates.push_back(feed);

    auto kind = std::make_shared<kit::RuleRowTemplate>();
    kind->setLeftKeyPaths({QStringLiteral("type")}, {titleOfKey(QStringLiteral("type"))});
    kind->setOperators(equalityOperators());
    std::vector<std::pair<QString, kit::Value>> kinds;
    // The compared value is the entity name itself, and the strings table changes just the text on
    // show. These names must therefore not be translated or respelled.
    for (const char *entity : {"Stock", "Bond", "MutualFund", "ETF", "Index", "Generic"}) {
        const QString name = QString::fromLatin1(entity);
        kinds.emplace_back(kit::localizedString(QStringLiteral("instrumentClassNames"), name, name), kit::Value(name));
    }
    kind->setRightConstants(std::move(kinds));
    templates.push_back(kind);

    auto marketCap = std::make_shared<RVGuardedRowTemplate>();
    marketCap->setLeftKeyPaths({QStringLiteral("marketCap")}, {titleOfKey(QStringLiteral("marketCap"))});
    marketCap->setOperators(equalityOperators());
    std::vector<std::pair<QString, kit::Value>> classes;
    // The position in the list is the value compared with marketCap: Unknown is 0, Small Cap 3,
    // Mega Cap 6. Inserting or moving a name would change the meaning of existing rules.
    int index = 0;
    for (const char *name : {"Unknown", "Nano Cap", "Micro Cap", "Small Cap", "Mid Cap", "Large Cap", "Mega Cap"})
        classes.emplace_back(kit::localized(QString::fromLatin1(name)), kit::Value(index++));
    marketCap->setRightConstants(std::move(classes));
    // Confines the rule to stocks. This matters most for "is not": type == "Stock" AND marketCap
    // != 5 leaves out a bond, which marketCap != 5 alone could let in.
    marketCap->setGuardPredicate(
        Predicate::comparisonPredicate(Expression::expressionForKeyPath(QStringLiteral("type")), Operator::EqualTo,
                                       Expression::expressionForConstantValue(kit::Value(QStringLiteral("Stock")))));
    templates.push_back(marketCap);

    // Needs no setup here, as its constructor sets key, operators and kind of value.
    templates.push_back(std::make_shared<RVColoredLabelRowTemplate>());

    auto date = std::make_shared<RVRelativeDateRowTemplate>();
    // The key is given without a unit. The row appends one, and the template takes it off again
    // before matching.
    date->setLeftKeyPaths({QStringLiteral("currentQuote.time")}, {titleOfKey(QStringLiteral("currentQuote.time"))});
    date->setOperators(allOperators());
    templates.push_back(date);

    auto volume = std::make_shared<kit::RuleRowTemplate>();
    volume->setLeftKeyPaths({QStringLiteral("currentQuote.volume")},
                            {titleOfKey(QStringLiteral("currentQuote.volume"))});
    volume->setOperators(allOperators());
    // Volumes are whole numbers, unlike the decimal prices and changes.
    volume->setRightKind(kit::RuleRowTemplate::RightKind::Integer);
    templates.push_back(volume);

    auto quoteAgainstQuote = std::make_shared<kit::RuleRowTemplate>();
    quoteAgainstQuote->setLeftKeyPaths(quoteKeyPaths(), titlesOfKeys(quoteKeyPaths()));
    quoteAgainstQuote->setOperators(allOperators());
    // The right side offers the same seven keys, which allows rules like currentQuote.price >
    // currentQuote.open. Its titles come from the other table, as they stand inside the sentence
    // and not at its start.
    quoteAgainstQuote->setRightKeyPaths(quoteKeyPaths(),
                                        titlesOfKeys(quoteKeyPaths(), "attributeKeysToRuleComponents"));
    templates.push_back(quoteAgainstQuote);

    // Shares keys and operators with the template before it and differs in the right side alone: a
    // typed number in place of a second key. The two must keep the same left keys if the user is
    // to switch between them.
    auto quoteAgainstNumber = std::make_shared<RVPredicateEditorSpecificValueRowTemplate>();
    quoteAgainstNumber->setLeftKeyPaths(quoteKeyPaths(), titlesOfKeys(quoteKeyPaths()));
    quoteAgainstNumber->setOperators(allOperators());
    templates.push_back(quoteAgainstNumber);

    auto change = std::make_shared<kit::RuleRowTemplate>();
    const QStringList changeKeys = {QStringLiteral("currentQuote.change"),
                                    QStringLiteral("currentQuote.changePercent")};
    change->setLeftKeyPaths(changeKeys, titlesOfKeys(changeKeys));
    change->setOperators(allOperators());
    // Changes can have a fractional part, in the amount as well as in percent.
    change->setRightKind(kit::RuleRowTemplate::RightKind::Decimal);
    templates.push_back(change);
    return templates;
}
