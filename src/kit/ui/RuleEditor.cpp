/*
 * Turns a predicate into editable rows and back. The editor keeps a tree of widgets under one root
 * group: rule rows, made from templates, for comparisons, and nested groups for All, Any and None.
 * setPredicate first checks that the whole predicate can be shown, then rebuilds the tree by
 * matching its parts against the templates; predicate reads the controls afresh, so no second copy
 * has to be kept equal. A row asks the editor, through a callback, to put a row of another
 * template in its place. Changes in rows and groups are passed on as the editor's changed signal.
 */
#include "RuleEditor.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/Decimal.h"

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The editor's phrases, from the "Rules" strings table.
QString rulePhrase(const char *text)
{
    const QString key = QString::fromUtf8(text);
    return kit::localizedString(QStringLiteral("Rules"), key, key);
}

} // namespace

namespace kit {

namespace {

// Values that two pop-up items compare equal by: constants of equal value (a nil constant included).
bool sameConstant(const Value &a, const Value &b)
{
    if (a.isNull() || b.isNull())
        return a.isNull() && b.isNull();
    // Numbers compare as decimals whatever type holds them, so an integer 1 finds the pop-up item
    // of a decimal 1. A number and a string go on to the plain comparison.
    if (a.isNumber() && b.isNumber())
        return a.toDecimal() == b.toDecimal();
    return a == b;
}

// The nesting a predicate may have in the editor; deeper ones are refused.
constexpr int kMaximumDepth = 16;

} // namespace

// ---- Rows ----

RuleRow::RuleRow(std::shared_ptr<const RuleRowTemplate> rowTemplate, QWidget *parent)
    : QWidget(parent), template_(std::move(rowTemplate))
{
    KIT_ASSERT_MAIN_THREAD();
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    key_ = new QComboBox(this);
    key_->setAccessibleName(QStringLiteral("key"));
    // The item data carries the meaning and the text is only a title: predicate() and
    // setPredicate() work on the data. Each pop-up is connected after it is filled, so building
    // the row sends no change.
    for (qsizetype i = 0; i < template_->leftKeyPaths().size(); ++i)
        key_->addItem(template_->leftTitles().value(i, template_->leftKeyPaths()[i]), template_->leftKeyPaths()[i]);
    operator_ = new QComboBox(this);
    operator_->setAccessibleName(QStringLiteral("operator"));
    for (Predicate::Operator op : template_->operators())
        operator_->addItem(RuleRowTemplate::titleOfOperator(op), int(op));
    layout_->addWidget(key_);
    layout_->addWidget(operator_);
    switch (template_->rightKind()) {
    case RuleRowTemplate::RightKind::Constants:
        valuePopUp_ = new QComboBox(this);
        // The data is the constant's position in the template. It equals the item's index in the
        // pop-up, since these items come first, and setPredicate relies on that.
        for (std::size_t i = 0; i < template_->rightConstants().size(); ++i)
            valuePopUp_->addItem(template_->rightConstants()[i].first, int(i));
        layout_->addWidget(valuePopUp_);
        break;
    case RuleRowTemplate::RightKind::KeyPaths:
        valuePopUp_ = new QComboBox(this);
        for (qsizetype i = 0; i < template_->rightKeyPaths().size(); ++i)
            valuePopUp_->addItem(template_->rightTitles().value(i, template_->rightKeyPaths()[i]),
                                 template_->rightKeyPaths()[i]);
        layout_->addWidget(valuePopUp_);
        break;
    default:
        // This pop-up tells what the key is compared with. It starts with one entry, for the value
        // typed in the field; refreshAlternatives puts the key paths of other templates before it.
        if (!template_->rightChoiceTitle().isEmpty()) {
            rightChoice_ = new QComboBox(this);
            rightChoice_->setAccessibleName(QStringLiteral("compared with"));
            rightChoice_->addItem(template_->rightChoiceTitle());
            rightChoice_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
            layout_->addWidget(rightChoice_);
            connect(rightChoice_, &QComboBox::currentIndexChanged, this, [this] { alternativeChosen(rightChoice_); });
        }
        valueField_ = new QLineEdit(this);
        valueField_->setMaxLength(1000);
        layout_->addWidget(valueField_, 1);
        break;
    }
    if (valuePopUp_) {
        // Items past this count belong to other templates, and refreshAlternatives cuts the pop-up
        // back to it.
        ownValueItems_ = valuePopUp_->count();
        valuePopUp_->setAccessibleName(QStringLiteral("value"));
        connect(valuePopUp_, &QComboBox::currentIndexChanged, this, [this] { alternativeChosen(valuePopUp_); });
    }
    if (valueField_) {
        valueField_->setAccessibleName(QStringLiteral("value"));
        connect(valueField_, &QLineEdit::textChanged, this, &RuleRow::changed);
    }
    connect(key_, &QComboBox::currentIndexChanged, this, &RuleRow::keyChanged);
    connect(operator_, &QComboBox::currentIndexChanged, this, &RuleRow::changed);
}

namespace {

// The item data that marks another template's right-hand side: the index among the row's alternatives.
constexpr int kAlternativeRole = Qt::UserRole + 1;

} // namespace

void RuleRow::setTemplateChoices(const std::vector<std::shared_ptr<const RuleRowTemplate>> *templates,
                                 SwitchTemplate switchTo)
{
    // Only the pointer is kept, so the vector has to stay in place as long as the row; the editor
    // passes its own member.
    templates_ = templates;
    switchTo_ = std::move(switchTo);
    const QString current = key_->currentData().toString();
    QStringList keys;
    // Clearing and filling move the current index, which would run keyChanged on a half-filled
    // pop-up and could swap the row's template.
    const QSignalBlocker blocker(key_);
    key_->clear();
    for (const auto &candidate : *templates)
        for (qsizetype i = 0; i < candidate->leftKeyPaths().size(); ++i) {
            const QString &key = candidate->leftKeyPaths()[i];
            // A key that several templates share is listed once, at its first place.
            if (keys.contains(key))
                continue;
            keys.push_back(key);
            // The row's own title of a key it shares with an earlier template.
            const qsizetype own = template_->leftKeyPaths().indexOf(key);
            key_->addItem(own >= 0 ? template_->leftTitles().value(own, key) : candidate->leftTitles().value(i, key),
                          key);
        }
    key_->setCurrentIndex(std::max(0, key_->findData(current)));
    refreshAlternatives();
}

void RuleRow::keyChanged()
{
    const QString key = key_->currentData().toString();
    // A key the row's own template lacks goes to the first template that has it, and the editor
    // puts a new row in this one's place. The early return sends no change from this row, since
    // switchRowTemplate reports it for the editor once the new row is in.
    if (!template_->leftKeyPaths().contains(key) && templates_ && switchTo_) {
        for (const auto &candidate : *templates_)
            if (candidate->leftKeyPaths().contains(key)) {
                switchTo_(this, candidate, key, QString());
                return;
            }
    }
    refreshAlternatives();
    Q_EMIT changed();
}

void RuleRow::alternativeChosen(QComboBox *popUp)
{
    const QVariant alternative = popUp->currentData(kAlternativeRole);
    // The row's own items carry no data under this role. In the value pop-up such a choice is a
    // new value; in rightChoice_ it is the comparison the row already makes, so nothing is sent.
    if (!alternative.isValid()) {
        if (popUp == valuePopUp_)
            Q_EMIT changed();
        return;
    }
    const int index = alternative.toInt();
    if (index < 0 || std::size_t(index) >= alternatives_.size() || !switchTo_)
        return;
    // From rightChoice_ the chosen key path goes along, so that the new row can select it. From
    // the value pop-up there is none, and the new row starts with its own first value.
    switchTo_(this, alternatives_[std::size_t(index)], key_->currentData().toString(),
              popUp == rightChoice_ ? popUp->currentData().toString() : QString());
}

void RuleRow::refreshAlternatives()
{
    // Drops what an earlier key added. In the value pop-up the row's own items come first, so the
    // extra ones go from the end; in rightChoice_ the own entry is last, so they go from the front
    // until one is left.
    alternatives_.clear();
    if (valuePopUp_) {
        const QSignalBlocker blocker(valuePopUp_);
        while (valuePopUp_->count() > ownValueItems_)
            valuePopUp_->removeItem(valuePopUp_->count() - 1);
    }
    if (rightChoice_) {
        const QSignalBlocker blocker(rightChoice_);
        while (rightChoice_->count() > 1)
            rightChoice_->removeItem(0);
    }
    if (!templates_)
        return;
    const QString key = key_->currentData().toString();
    for (const auto &candidate : *templates_) {
        if (candidate == template_ || !candidate->leftKeyPaths().contains(key))
            continue;
        // The place this candidate gets in alternatives_ if it is added below. Its items store the
        // number, and alternativeChosen finds the template by it, so the two must be added
        // together.
        const int index = int(alternatives_.size());
        if (valuePopUp_ && template_->rightKind() == RuleRowTemplate::RightKind::KeyPaths &&
            !candidate->rightChoiceTitle().isEmpty()) {
            const QSignalBlocker blocker(valuePopUp_);
            // One separator serves all alternatives: the count equals ownValueItems_ only before
            // the first is added.
            if (valuePopUp_->count() == ownValueItems_)
                valuePopUp_->insertSeparator(valuePopUp_->count());
            valuePopUp_->addItem(candidate->rightChoiceTitle());
            valuePopUp_->setItemData(valuePopUp_->count() - 1, index, kAlternativeRole);
            alternatives_.push_back(candidate);
        } else if (rightChoice_ && candidate->rightKind() == RuleRowTemplate::RightKind::KeyPaths) {
            const QSignalBlocker blocker(rightChoice_);
            // New entries go before the row's own, which stays last. With only that one, at is 0:
            // two key paths take places 0 and 1, the separator takes 2, and the own entry ends at
            // 3 and is made current again.
            int at = rightChoice_->count() - 1;
            for (qsizetype i = 0; i < candidate->rightKeyPaths().size(); ++i, ++at) {
                rightChoice_->insertItem(at, candidate->rightTitles().value(i), candidate->rightKeyPaths()[i]);
                rightChoice_->setItemData(at, index, kAlternativeRole);
            }
            rightChoice_->insertSeparator(at);
            rightChoice_->setCurrentIndex(rightChoice_->count() - 1);
            alternatives_.push_back(candidate);
        }
    }
}

Predicate RuleRow::predicate() const
{
    const QString keyPath = key_->currentData().toString();
    const auto op = Predicate::Operator(operator_->currentData().toInt());
    Expression right;
    switch (template_->rightKind()) {
    case RuleRowTemplate::RightKind::Constants: {
        const int index = valuePopUp_->currentData().toInt();
        if (index >= 0 && std::size_t(index) < template_->rightConstants().size())
            right = Expression::expressionForConstantValue(template_->rightConstants()[std::size_t(index)].second);
        break;
    }
    case RuleRowTemplate::RightKind::KeyPaths:
        right = Expression::expressionForKeyPath(valuePopUp_->currentData().toString());
        break;
    case RuleRowTemplate::RightKind::Text:
        right = Expression::expressionForConstantValue(Value(valueField_->text()));
        break;
    case RuleRowTemplate::RightKind::Integer:
        // Text that is not a whole number counts as 0: " 12 " gives 12, while "1.5" and an empty
        // field give 0.
        right = Expression::expressionForConstantValue(
            Value(static_cast<long long>(valueField_->text().trimmed().toLongLong())));
        break;
    case RuleRowTemplate::RightKind::Decimal: {
        Decimal value;
        // Text that does not parse counts as 0, and so does NaN, so the comparison has a usable
        // number while the user is still typing.
        if (!Decimal::fromString(QStringView(valueField_->text().trimmed()), &value) || value.isNaN())
            value = Decimal(0);
        right = Expression::expressionForConstantValue(Value(value));
        break;
    }
    }
    // The row has no control for the options; they come from its template.
    return Predicate::comparisonPredicate(Expression::expressionForKeyPath(keyPath), op, right,
                                          Predicate::Modifier::Direct, template_->options());
}

void RuleRow::setPredicate(const Predicate &predicate)
{
    // A key or operator that is not in the pop-up leaves the current choice. In makeRowsFor,
    // bestTemplate has matched the predicate before this is called.
    if (int i = key_->findData(predicate.leftExpression().keyPath()); i >= 0)
        key_->setCurrentIndex(i);
    if (int i = operator_->findData(int(predicate.predicateOperatorType())); i >= 0)
        operator_->setCurrentIndex(i);
    const Expression &right = predicate.rightExpression();
    switch (template_->rightKind()) {
    case RuleRowTemplate::RightKind::Constants: {
        const auto &constants = template_->rightConstants();
        for (std::size_t i = 0; i < constants.size(); ++i)
            if (sameConstant(constants[i].second, right.constantValue())) {
                valuePopUp_->setCurrentIndex(int(i));
                break;
            }
        break;
    }
    case RuleRowTemplate::RightKind::KeyPaths:
        if (int i = valuePopUp_->findData(right.keyPath()); i >= 0)
            valuePopUp_->setCurrentIndex(i);
        break;
    default: {
        const Value &value = right.constantValue();
        valueField_->setText(value.isDecimal() ? value.toDecimal().toString() : value.toString());
        break;
    }
    }
}

// ---- Templates ----

RuleRowTemplate::~RuleRowTemplate() = default;

void RuleRowTemplate::setLeftKeyPaths(const QStringList &keyPaths, const QStringList &titles)
{
    leftKeyPaths_ = keyPaths;
    // Titles count only when there is one for each path: with three paths and two titles, the
    // paths themselves become all three titles. The two lists so keep the same length and share an
    // index.
    leftTitles_ = titles.size() == keyPaths.size() ? titles : keyPaths;
}

void RuleRowTemplate::setRightConstants(std::vector<std::pair<QString, Value>> titlesAndValues)
{
    // The kind decides which value control a row builds in its constructor, so it has to be set
    // before makeRow. A later call of setRightKeyPaths would replace it.
    rightKind_ = RightKind::Constants;
    rightConstants_ = std::move(titlesAndValues);
}

void RuleRowTemplate::setRightKeyPaths(const QStringList &keyPaths, const QStringList &titles)
{
    rightKind_ = RightKind::KeyPaths;
    rightKeyPaths_ = keyPaths;
    rightTitles_ = titles.size() == keyPaths.size() ? titles : keyPaths;
}

bool RuleRowTemplate::isComparisonOfTemplate(const Predicate &predicate) const
{
    // The tests follow the row's controls: key, operator and value must each be something the
    // template offers. Modifiers other than Direct are refused, because a row writes only that one
    // back.
    if (predicate.isNull() || predicate.predicateType() != Predicate::Type::Comparison ||
        predicate.comparisonPredicateModifier() != Predicate::Modifier::Direct)
        return false;
    if (predicate.leftExpression().expressionType() != Expression::Type::KeyPath ||
        !leftKeyPaths_.contains(predicate.leftExpression().keyPath()))
        return false;
    if (std::find(operators_.begin(), operators_.end(), predicate.predicateOperatorType()) == operators_.end())
        return false;
    const Expression &right = predicate.rightExpression();
    switch (rightKind_) {
    case RightKind::Constants:
        if (right.expressionType() != Expression::Type::ConstantValue)
            return false;
        // A constant outside the list is no match, as the pop-up would have no item to select for
        // it.
        return std::any_of(rightConstants_.begin(), rightConstants_.end(),
                           [&](const auto &item) { return sameConstant(item.second, right.constantValue()); });
    case RightKind::KeyPaths:
        return right.expressionType() == Expression::Type::KeyPath && rightKeyPaths_.contains(right.keyPath());
    case RightKind::Text:
        return right.expressionType() == Expression::Type::ConstantValue && right.constantValue().isString();
    case RightKind::Integer:
        return right.expressionType() == Expression::Type::ConstantValue && right.constantValue().isInteger();
    case RightKind::Decimal:
        return right.expressionType() == Expression::Type::ConstantValue && right.constantValue().isNumber();
    }
    return false;
}

double RuleRowTemplate::matchForPredicate(const Predicate &predicate) const
{
    return isComparisonOfTemplate(predicate) ? 1.0 : 0.0;
}

// The row shares ownership of its template and so can outlast the editor's list. This needs a
// template that is itself held by a shared_ptr; for one on the stack shared_from_this throws.
RuleRow *RuleRowTemplate::makeRow(QWidget *parent) const { return new RuleRow(shared_from_this(), parent); }

QString RuleRowTemplate::titleOfOperator(Predicate::Operator op)
{
    switch (op) {
    case Predicate::Operator::LessThan:
        return rulePhrase("is less than");
    case Predicate::Operator::LessThanOrEqualTo:
        return rulePhrase("is less than or equal to");
    case Predicate::Operator::GreaterThan:
        return rulePhrase("is greater than");
    case Predicate::Operator::GreaterThanOrEqualTo:
        return rulePhrase("is greater than or equal to");
    case Predicate::Operator::EqualTo:
        return rulePhrase("is");
    case Predicate::Operator::NotEqualTo:
        return rulePhrase("is not");
    case Predicate::Operator::BeginsWith:
        return rulePhrase("begins with");
    case Predicate::Operator::EndsWith:
        return rulePhrase("ends with");
    case Predicate::Operator::Contains:
        return rulePhrase("contains");
    default:
        // Operators without a phrase of their own appear under the predicate's operator name,
        // which is not looked up in the strings table.
        return QString::fromLatin1(Predicate::operatorName(op));
    }
}

// ---- Compound rows ----

RuleCompoundRow::RuleCompoundRow(RuleEditor *editor, bool removable, QWidget *parent) : QWidget(parent), editor_(editor)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *header = new QHBoxLayout;
    kind_ = new QComboBox(this);
    kind_->setAccessibleName(QStringLiteral("match"));
    kind_->addItem(rulePhrase("All"), int(Kind::All));
    kind_->addItem(rulePhrase("Any"), int(Kind::Any));
    kind_->addItem(rulePhrase("None"), int(Kind::None));
    header->addWidget(kind_);
    header->addWidget(new QLabel(rulePhrase("of the following are true"), this));
    header->addStretch(1);
    if (removable) {
        auto *remove = new QToolButton(this);
        remove->setText(QStringLiteral("−"));
        remove->setAccessibleName(rulePhrase("Remove"));
        connect(remove, &QToolButton::clicked, this, [this] { editor_->removeRow(this); });
        header->addWidget(remove);
    }
    layout->addLayout(header);
    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setContentsMargins(24, 0, 0, 0);
    layout->addLayout(rowsLayout_);
    // Connected after the items are added, so that building a group sends no change.
    connect(kind_, &QComboBox::currentIndexChanged, editor, &RuleEditor::changed);
}

RuleCompoundRow::Kind RuleCompoundRow::kind() const { return Kind(kind_->currentData().toInt()); }

void RuleCompoundRow::setKind(Kind kind) { kind_->setCurrentIndex(kind_->findData(int(kind))); }

void RuleCompoundRow::insertRow(int index, QWidget *row)
{
    // rows_ and the layout take the same index and so keep the same order; predicate() reads
    // rows_. The limit lets a caller append with an index past the end.
    index = std::clamp(index, 0, int(rows_.size()));
    // The editor finds a row's group through its parent widget when it removes, replaces or adds
    // after the row, so the parent must be this group. A widget that changes its parent becomes
    // hidden, hence the show below.
    row->setParent(this);
    rows_.insert(rows_.begin() + index, row);
    rowsLayout_->insertWidget(index, row);
    row->show();
}

void RuleCompoundRow::removeRow(QWidget *row)
{
    auto found = std::find(rows_.begin(), rows_.end(), row);
    if (found == rows_.end())
        return;
    rows_.erase(found);
    rowsLayout_->removeWidget(row);
    row->hide();
    // Deletion waits for the event loop, because the call can come from a signal of the row's own
    // button or pop-up, whose code is still running when this returns.
    row->deleteLater();
}

void RuleCompoundRow::replaceRow(QWidget *row, QWidget *replacement)
{
    auto found = std::find(rows_.begin(), rows_.end(), row);
    if (found == rows_.end())
        return;
    // Taken before the removal, which makes the iterator invalid.
    const int index = int(found - rows_.begin());
    removeRow(row);
    insertRow(index, replacement);
}

void RuleCompoundRow::removeAllRows()
{
    while (!rows_.empty())
        removeRow(rows_.back());
}

Predicate RuleCompoundRow::predicate() const
{
    std::vector<Predicate> parts;
    for (QWidget *row : rows_) {
        if (auto *rule = qobject_cast<RuleRow *>(row))
            parts.push_back(rule->predicate());
        else if (auto *compound = qobject_cast<RuleCompoundRow *>(row))
            parts.push_back(compound->predicate());
    }
    switch (kind()) {
    case Kind::All:
        return Predicate::andPredicateWithSubpredicates(std::move(parts));
    case Kind::Any:
        return Predicate::orPredicateWithSubpredicates(std::move(parts));
    case Kind::None:
        // None of A and B is written as NOT (A OR B); compoundParts opens that form again when the
        // predicate is loaded.
        return Predicate::notPredicateWithSubpredicate(Predicate::orPredicateWithSubpredicates(std::move(parts)));
    }
    return {};
}

int RuleCompoundRow::numberOfRows() const
{
    // Starts at one for the group's own header. A root with two rules and a group of one rule
    // gives 1 + 1 + 1 + 2 = 5, and an editor without rules gives 1.
    int count = 1;
    for (QWidget *row : rows_)
        count += qobject_cast<RuleCompoundRow *>(row) ? static_cast<RuleCompoundRow *>(row)->numberOfRows() : 1;
    return count;
}

// ---- The editor ----

RuleEditor::RuleEditor(QWidget *parent) : QWidget(parent)
{
    KIT_ASSERT_MAIN_THREAD();
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    // The root group has no remove button and stays when its last rule goes. The stretch after it
    // keeps the rows at the top.
    root_ = new RuleCompoundRow(this, false, this);
    layout_->addWidget(root_);
    layout_->addStretch(1);
}

RuleEditor::~RuleEditor() = default;

void RuleEditor::setRowTemplates(std::vector<std::shared_ptr<const RuleRowTemplate>> templates)
{
    KIT_ASSERT_MAIN_THREAD();
    // Rows already shown keep the template they were made from. Their pointer to this member stays
    // good, since only its contents change, and their next look for alternatives uses the new
    // list.
    templates_ = std::move(templates);
}

std::shared_ptr<const RuleRowTemplate> RuleEditor::bestTemplate(const Predicate &predicate, double *match) const
{
    std::shared_ptr<const RuleRowTemplate> best;
    double bestMatch = 0;
    for (const auto &candidate : templates_) {
        const double m = candidate->matchForPredicate(predicate);
        // Strictly greater, so a template that answers 0 is not taken, and of two equal matches
        // the one earlier in the list wins. With none, the result is null.
        if (m > bestMatch) {
            bestMatch = m;
            best = candidate;
        }
    }
    if (match)
        *match = bestMatch;
    return best;
}

namespace {

// The kind and the parts of a compound the editor shows as a compound row; false for other predicates.
bool compoundParts(const Predicate &predicate, RuleCompoundRow::Kind *kind, std::vector<Predicate> *parts)
{
    switch (predicate.predicateType()) {
    case Predicate::Type::And:
        *kind = RuleCompoundRow::Kind::All;
        *parts = predicate.subpredicates();
        return true;
    case Predicate::Type::Or:
        *kind = RuleCompoundRow::Kind::Any;
        *parts = predicate.subpredicates();
        return true;
    case Predicate::Type::Not: {
        const Predicate &inner = predicate.subpredicates().front();
        *kind = RuleCompoundRow::Kind::None;
        // NOT (A OR B) becomes a None group with the rows A and B; NOT A becomes one with A alone.
        if (inner.predicateType() == Predicate::Type::Or)
            *parts = inner.subpredicates();
        else
            *parts = {inner};
        return true;
    }
    default:
        return false;
    }
}

} // namespace

bool RuleEditor::canShow(const Predicate &predicate, int depth) const
{
    // The whole predicate is at depth 0, so a part at depth 16 still passes and one at 17 refuses
    // the whole. This also bounds the recursion of makeRowsFor, which has no limit of its own.
    if (depth > kMaximumDepth)
        return false;
    // A template that matches a whole compound comes before splitting it. makeRowsFor and
    // setPredicate choose in the same order and must keep to it, or they would build something
    // other than what was checked here.
    if (bestTemplate(predicate))
        return true;
    RuleCompoundRow::Kind kind;
    std::vector<Predicate> parts;
    // all_of accepts an empty list, so a compound without parts has to be refused here.
    if (!compoundParts(predicate, &kind, &parts) || parts.empty())
        return false;
    return std::all_of(parts.begin(), parts.end(), [&](const Predicate &part) { return canShow(part, depth + 1); });
}

bool RuleEditor::canShowPredicate(const Predicate &predicate) const
{
    return predicate.isNull() || canShow(predicate, 0);
}

RuleRow *RuleEditor::makeRuleRow(const std::shared_ptr<const RuleRowTemplate> &rowTemplate, QWidget *parent)
{
    RuleRow *row = rowTemplate->makeRow(parent);
    auto *add = new QToolButton(row);
    add->setText(QStringLiteral("+"));
    add->setAccessibleName(rulePhrase("Add"));
    add->setToolTip(rulePhrase("Add a rule after this one (with Alt: a group)"));
    auto *remove = new QToolButton(row);
    remove->setText(QStringLiteral("−"));
    remove->setAccessibleName(rulePhrase("Remove"));
    row->rowLayout()->addStretch(0);
    row->rowLayout()->addWidget(remove);
    row->rowLayout()->addWidget(add);
    // Alt is read when the click arrives, so one button adds either a rule or a group.
    connect(add, &QToolButton::clicked, this,
            [this, row] { addRowAfter(row, QGuiApplication::keyboardModifiers().testFlag(Qt::AltModifier)); });
    connect(remove, &QToolButton::clicked, this, [this, row] { removeRow(row); });
    connect(row, &RuleRow::changed, this, &RuleEditor::changed);
    row->setTemplateChoices(
        &templates_,
        [this](RuleRow *from, const std::shared_ptr<const RuleRowTemplate> &target, const QString &key,
               const QString &rightKeyPath) { switchRowTemplate(from, target, key, rightKeyPath); });
    return row;
}

void RuleEditor::switchRowTemplate(RuleRow *row, const std::shared_ptr<const RuleRowTemplate> &target,
                                   const QString &key, const QString &rightKeyPath)
{
    KIT_ASSERT_MAIN_THREAD();
    auto *parent = qobject_cast<RuleCompoundRow *>(row ? row->parentWidget() : nullptr);
    if (!parent || !target)
        return;
    // The old row goes at the next pass: it is still sending the change that asked for this.
    const QVariant op = row->operatorPopUp()->currentData();
    // The old template lacks the key only when the key pop-up asked for the switch. The focus then
    // stays on the key; after a choice on the right-hand side it goes to the value control.
    const bool keyChanged = rightKeyPath.isEmpty() && !row->rowTemplate()->leftKeyPaths().contains(key);
    const bool hadFocus = row->isAncestorOf(QApplication::focusWidget());
    RuleRow *replacement = makeRuleRow(target, parent);
    {
        // Holds back only the new row's own signals. Its pop-ups still run keyChanged, which
        // collects the alternatives for the key, but the editor sends no change until the row is
        // in place. An operator the target lacks leaves the target's first one selected.
        const QSignalBlocker blocker(replacement);
        if (int i = replacement->keyPopUp()->findData(key); i >= 0)
            replacement->keyPopUp()->setCurrentIndex(i);
        if (int i = replacement->operatorPopUp()->findData(op); i >= 0)
            replacement->operatorPopUp()->setCurrentIndex(i);
        if (!rightKeyPath.isEmpty() && replacement->valuePopUp())
            if (int i = replacement->valuePopUp()->findData(rightKeyPath); i >= 0)
                replacement->valuePopUp()->setCurrentIndex(i);
    }
    parent->replaceRow(row, replacement);
    if (hadFocus) {
        QWidget *next = replacement->keyPopUp();
        if (!keyChanged)
            next = replacement->valueField() ? static_cast<QWidget *>(replacement->valueField())
                : replacement->valuePopUp()  ? static_cast<QWidget *>(replacement->valuePopUp())
                                             : next;
        next->setFocus(Qt::OtherFocusReason);
    }
    Q_EMIT changed();
}

QWidget *RuleEditor::makeRowsFor(const Predicate &predicate, QWidget *parent) const
{
    auto *self = const_cast<RuleEditor *>(this);
    if (auto rowTemplate = bestTemplate(predicate)) {
        RuleRow *row = self->makeRuleRow(rowTemplate, parent);
        row->setPredicate(predicate);
        return row;
    }
    // The answer of compoundParts is not tested here, and on false the kind would have no value:
    // call this only for a predicate that canShow has accepted, as setPredicate does.
    RuleCompoundRow::Kind kind;
    std::vector<Predicate> parts;
    compoundParts(predicate, &kind, &parts);
    auto *compound = new RuleCompoundRow(self, true, parent);
    compound->setKind(kind);
    for (const Predicate &part : parts)
        compound->insertRow(int(compound->rows().size()), makeRowsFor(part, compound));
    return compound;
}

bool RuleEditor::setPredicate(const Predicate &predicate)
{
    KIT_ASSERT_MAIN_THREAD();
    // Tested before a row is touched, so a refused predicate leaves the editor as it was and sends
    // no signal.
    if (!canShowPredicate(predicate))
        return false;
    root_->removeAllRows();
    root_->setKind(RuleCompoundRow::Kind::All);
    if (predicate.isNull()) {
        Q_EMIT changed();
        return true;
    }
    RuleCompoundRow::Kind kind;
    std::vector<Predicate> parts;
    // The top compound takes the predicate's own kind unless a template shows it whole.
    if (!bestTemplate(predicate) && compoundParts(predicate, &kind, &parts)) {
        // (A OR B) AND C makes the root All with two rows: an Any group holding A and B, and the
        // rule C. A single comparison that a template matches takes the other branch and becomes
        // the one row of an All root.
        root_->setKind(kind);
        for (const Predicate &part : parts)
            root_->insertRow(int(root_->rows().size()), makeRowsFor(part, root_));
    } else {
        root_->insertRow(0, makeRowsFor(predicate, root_));
    }
    Q_EMIT changed();
    return true;
}

Predicate RuleEditor::predicate() const
{
    // Without rows there is no condition, whatever the root's kind says, so a null predicate given
    // to setPredicate comes back as null.
    if (root_->rows().empty())
        return {};
    return root_->predicate();
}

void RuleEditor::addRow()
{
    KIT_ASSERT_MAIN_THREAD();
    if (templates_.empty())
        return;
    // The new rule starts with the first template's first key and operator.
    root_->insertRow(int(root_->rows().size()), makeRuleRow(templates_.front(), root_));
    Q_EMIT changed();
}

void RuleEditor::addRowAfter(QWidget *after, bool compound)
{
    KIT_ASSERT_MAIN_THREAD();
    if (templates_.empty())
        return;
    auto *parent = qobject_cast<RuleCompoundRow *>(after ? after->parentWidget() : nullptr);
    if (!parent)
        parent = root_;
    const auto &rows = parent->rows();
    // When the row is not in the group, find gives the end: with three rows that is 3 + 1 = 4,
    // which insertRow limits to 3, so the new row goes last.
    const int index = int(std::find(rows.begin(), rows.end(), after) - rows.begin()) + 1;
    QWidget *row = nullptr;
    if (compound) {
        auto *group = new RuleCompoundRow(this, true, parent);
        group->setKind(RuleCompoundRow::Kind::Any);
        // A new group starts with one rule, since groups are not meant to stand empty: removeRow
        // takes a nested one away with its last rule.
        group->insertRow(0, makeRuleRow(templates_.front(), group));
        row = group;
    } else {
        row = makeRuleRow(templates_.front(), parent);
    }
    parent->insertRow(index, row);
    Q_EMIT changed();
}

void RuleEditor::removeRow(QWidget *row)
{
    KIT_ASSERT_MAIN_THREAD();
    auto *parent = qobject_cast<RuleCompoundRow *>(row ? row->parentWidget() : nullptr);
    if (!parent)
        return;
    // The removed row keeps its parent until it is deleted, but it has left rows_, which is what
    // the test for an empty group looks at. That test can climb several levels, since removing a
    // group may empty the one around it; the root ends the climb.
    parent->removeRow(row);
    // An empty group goes with its last rule.
    if (parent != root_ && parent->rows().empty())
        removeRow(parent);
    Q_EMIT changed();
}

int RuleEditor::numberOfRows() const { return root_->numberOfRows(); }

// At least 22 + 6 = 28 pixels; a combo box that asks for 25 gives 31.
int RuleEditor::rowHeight() const { return std::max(QComboBox().sizeHint().height(), 22) + 6; }

} // namespace kit
