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
    if (a.isNumber() && b.isNumber())
        return a.toDecimal() == b.toDecimal();
    return a == b;
}

// The nesting a predicate may have in the editor; deeper ones are refused.
constexpr int kMaximumDepth = 16;

} // namespace

// ---- Rows ----

RuleRow::RuleRow(std::shared_ptr<const RuleRowTemplate> rowTemplate, QWidget *parent)
    : QWidget(parent), x_template(std::move(rowTemplate))
{
    KIT_ASSERT_MAIN_THREAD();
    x_layout = new QHBoxLayout(this);
    x_layout->setContentsMargins(0, 0, 0, 0);
    x_key = new QComboBox(this);
    x_key->setAccessibleName(QStringLiteral("key"));
    for (qsizetype i = 0; i < x_template->leftKeyPaths().size(); ++i)
        x_key->addItem(x_template->leftTitles().value(i, x_template->leftKeyPaths()[i]), x_template->leftKeyPaths()[i]);
    x_operator = new QComboBox(this);
    x_operator->setAccessibleName(QStringLiteral("operator"));
    for (Predicate::Operator op : x_template->operators())
        x_operator->addItem(RuleRowTemplate::titleOfOperator(op), int(op));
    x_layout->addWidget(x_key);
    x_layout->addWidget(x_operator);
    switch (x_template->rightKind()) {
    case RuleRowTemplate::RightKind::Constants:
        x_valuePopUp = new QComboBox(this);
        for (std::size_t i = 0; i < x_template->rightConstants().size(); ++i)
            x_valuePopUp->addItem(x_template->rightConstants()[i].first, int(i));
        x_layout->addWidget(x_valuePopUp);
        break;
    case RuleRowTemplate::RightKind::KeyPaths:
        x_valuePopUp = new QComboBox(this);
        for (qsizetype i = 0; i < x_template->rightKeyPaths().size(); ++i)
            x_valuePopUp->addItem(x_template->rightTitles().value(i, x_template->rightKeyPaths()[i]),
                                  x_template->rightKeyPaths()[i]);
        x_layout->addWidget(x_valuePopUp);
        break;
    default:
        if (!x_template->rightChoiceTitle().isEmpty()) {
            x_rightChoice = new QComboBox(this);
            x_rightChoice->setAccessibleName(QStringLiteral("compared with"));
            x_rightChoice->addItem(x_template->rightChoiceTitle());
            x_rightChoice->setSizeAdjustPolicy(QComboBox::AdjustToContents);
            x_layout->addWidget(x_rightChoice);
            connect(x_rightChoice, &QComboBox::currentIndexChanged, this, [this] { alternativeChosen(x_rightChoice); });
        }
        x_valueField = new QLineEdit(this);
        x_valueField->setMaxLength(1000);
        x_layout->addWidget(x_valueField, 1);
        break;
    }
    if (x_valuePopUp) {
        x_ownValueItems = x_valuePopUp->count();
        x_valuePopUp->setAccessibleName(QStringLiteral("value"));
        connect(x_valuePopUp, &QComboBox::currentIndexChanged, this, [this] { alternativeChosen(x_valuePopUp); });
    }
    if (x_valueField) {
        x_valueField->setAccessibleName(QStringLiteral("value"));
        connect(x_valueField, &QLineEdit::textChanged, this, &RuleRow::changed);
    }
    connect(x_key, &QComboBox::currentIndexChanged, this, &RuleRow::keyChanged);
    connect(x_operator, &QComboBox::currentIndexChanged, this, &RuleRow::changed);
}

namespace {

// The item data that marks another template's right-hand side: the index among the row's alternatives.
constexpr int kAlternativeRole = Qt::UserRole + 1;

} // namespace

void RuleRow::setTemplateChoices(const std::vector<std::shared_ptr<const RuleRowTemplate>> *templates, SwitchTemplate switchTo)
{
    x_templates = templates;
    x_switchTo = std::move(switchTo);
    const QString current = x_key->currentData().toString();
    QStringList keys;
    const QSignalBlocker blocker(x_key);
    x_key->clear();
    for (const auto &candidate : *templates)
        for (qsizetype i = 0; i < candidate->leftKeyPaths().size(); ++i) {
            const QString &key = candidate->leftKeyPaths()[i];
            if (keys.contains(key))
                continue;
            keys.push_back(key);
            // The row's own title of a key it shares with an earlier template.
            const qsizetype own = x_template->leftKeyPaths().indexOf(key);
            x_key->addItem(own >= 0 ? x_template->leftTitles().value(own, key) : candidate->leftTitles().value(i, key), key);
        }
    x_key->setCurrentIndex(std::max(0, x_key->findData(current)));
    refreshAlternatives();
}

void RuleRow::keyChanged()
{
    const QString key = x_key->currentData().toString();
    if (!x_template->leftKeyPaths().contains(key) && x_templates && x_switchTo) {
        for (const auto &candidate : *x_templates)
            if (candidate->leftKeyPaths().contains(key)) {
                x_switchTo(this, candidate, key, QString());
                return;
            }
    }
    refreshAlternatives();
    Q_EMIT changed();
}

void RuleRow::alternativeChosen(QComboBox *popUp)
{
    const QVariant alternative = popUp->currentData(kAlternativeRole);
    if (!alternative.isValid()) {
        if (popUp == x_valuePopUp)
            Q_EMIT changed();
        return;
    }
    const int index = alternative.toInt();
    if (index < 0 || std::size_t(index) >= x_alternatives.size() || !x_switchTo)
        return;
    x_switchTo(this, x_alternatives[std::size_t(index)], x_key->currentData().toString(),
               popUp == x_rightChoice ? popUp->currentData().toString() : QString());
}

void RuleRow::refreshAlternatives()
{
    x_alternatives.clear();
    if (x_valuePopUp) {
        const QSignalBlocker blocker(x_valuePopUp);
        while (x_valuePopUp->count() > x_ownValueItems)
            x_valuePopUp->removeItem(x_valuePopUp->count() - 1);
    }
    if (x_rightChoice) {
        const QSignalBlocker blocker(x_rightChoice);
        while (x_rightChoice->count() > 1)
            x_rightChoice->removeItem(0);
    }
    if (!x_templates)
        return;
    const QString key = x_key->currentData().toString();
    for (const auto &candidate : *x_templates) {
        if (candidate == x_template || !candidate->leftKeyPaths().contains(key))
            continue;
        const int index = int(x_alternatives.size());
        if (x_valuePopUp && x_template->rightKind() == RuleRowTemplate::RightKind::KeyPaths
            && !candidate->rightChoiceTitle().isEmpty()) {
            const QSignalBlocker blocker(x_valuePopUp);
            if (x_valuePopUp->count() == x_ownValueItems)
                x_valuePopUp->insertSeparator(x_valuePopUp->count());
            x_valuePopUp->addItem(candidate->rightChoiceTitle());
            x_valuePopUp->setItemData(x_valuePopUp->count() - 1, index, kAlternativeRole);
            x_alternatives.push_back(candidate);
        } else if (x_rightChoice && candidate->rightKind() == RuleRowTemplate::RightKind::KeyPaths) {
            const QSignalBlocker blocker(x_rightChoice);
            int at = x_rightChoice->count() - 1;
            for (qsizetype i = 0; i < candidate->rightKeyPaths().size(); ++i, ++at) {
                x_rightChoice->insertItem(at, candidate->rightTitles().value(i), candidate->rightKeyPaths()[i]);
                x_rightChoice->setItemData(at, index, kAlternativeRole);
            }
            x_rightChoice->insertSeparator(at);
            x_rightChoice->setCurrentIndex(x_rightChoice->count() - 1);
            x_alternatives.push_back(candidate);
        }
    }
}

Predicate RuleRow::predicate() const
{
    const QString keyPath = x_key->currentData().toString();
    const auto op = Predicate::Operator(x_operator->currentData().toInt());
    Expression right;
    switch (x_template->rightKind()) {
    case RuleRowTemplate::RightKind::Constants: {
        const int index = x_valuePopUp->currentData().toInt();
        if (index >= 0 && std::size_t(index) < x_template->rightConstants().size())
            right = Expression::expressionForConstantValue(x_template->rightConstants()[std::size_t(index)].second);
        break;
    }
    case RuleRowTemplate::RightKind::KeyPaths:
        right = Expression::expressionForKeyPath(x_valuePopUp->currentData().toString());
        break;
    case RuleRowTemplate::RightKind::Text:
        right = Expression::expressionForConstantValue(Value(x_valueField->text()));
        break;
    case RuleRowTemplate::RightKind::Integer:
        right = Expression::expressionForConstantValue(Value(static_cast<long long>(x_valueField->text().trimmed().toLongLong())));
        break;
    case RuleRowTemplate::RightKind::Decimal: {
        Decimal value;
        if (!Decimal::fromString(QStringView(x_valueField->text().trimmed()), &value) || value.isNaN())
            value = Decimal(0);
        right = Expression::expressionForConstantValue(Value(value));
        break;
    }
    }
    return Predicate::comparisonPredicate(Expression::expressionForKeyPath(keyPath), op, right, Predicate::Modifier::Direct,
                                          x_template->options());
}

void RuleRow::setPredicate(const Predicate &predicate)
{
    if (int i = x_key->findData(predicate.leftExpression().keyPath()); i >= 0)
        x_key->setCurrentIndex(i);
    if (int i = x_operator->findData(int(predicate.predicateOperatorType())); i >= 0)
        x_operator->setCurrentIndex(i);
    const Expression &right = predicate.rightExpression();
    switch (x_template->rightKind()) {
    case RuleRowTemplate::RightKind::Constants: {
        const auto &constants = x_template->rightConstants();
        for (std::size_t i = 0; i < constants.size(); ++i)
            if (sameConstant(constants[i].second, right.constantValue())) {
                x_valuePopUp->setCurrentIndex(int(i));
                break;
            }
        break;
    }
    case RuleRowTemplate::RightKind::KeyPaths:
        if (int i = x_valuePopUp->findData(right.keyPath()); i >= 0)
            x_valuePopUp->setCurrentIndex(i);
        break;
    default: {
        const Value &value = right.constantValue();
        x_valueField->setText(value.isDecimal() ? value.toDecimal().toString() : value.toString());
        break;
    }
    }
}

// ---- Templates ----

RuleRowTemplate::~RuleRowTemplate() = default;

void RuleRowTemplate::setLeftKeyPaths(const QStringList &keyPaths, const QStringList &titles)
{
    x_leftKeyPaths = keyPaths;
    x_leftTitles = titles.size() == keyPaths.size() ? titles : keyPaths;
}

void RuleRowTemplate::setRightConstants(std::vector<std::pair<QString, Value>> titlesAndValues)
{
    x_rightKind = RightKind::Constants;
    x_rightConstants = std::move(titlesAndValues);
}

void RuleRowTemplate::setRightKeyPaths(const QStringList &keyPaths, const QStringList &titles)
{
    x_rightKind = RightKind::KeyPaths;
    x_rightKeyPaths = keyPaths;
    x_rightTitles = titles.size() == keyPaths.size() ? titles : keyPaths;
}

bool RuleRowTemplate::isComparisonOfTemplate(const Predicate &predicate) const
{
    if (predicate.isNull() || predicate.predicateType() != Predicate::Type::Comparison
        || predicate.comparisonPredicateModifier() != Predicate::Modifier::Direct)
        return false;
    if (predicate.leftExpression().expressionType() != Expression::Type::KeyPath
        || !x_leftKeyPaths.contains(predicate.leftExpression().keyPath()))
        return false;
    if (std::find(x_operators.begin(), x_operators.end(), predicate.predicateOperatorType()) == x_operators.end())
        return false;
    const Expression &right = predicate.rightExpression();
    switch (x_rightKind) {
    case RightKind::Constants:
        if (right.expressionType() != Expression::Type::ConstantValue)
            return false;
        return std::any_of(x_rightConstants.begin(), x_rightConstants.end(),
                           [&](const auto &item) { return sameConstant(item.second, right.constantValue()); });
    case RightKind::KeyPaths:
        return right.expressionType() == Expression::Type::KeyPath && x_rightKeyPaths.contains(right.keyPath());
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

RuleRow *RuleRowTemplate::makeRow(QWidget *parent) const
{
    return new RuleRow(shared_from_this(), parent);
}

QString RuleRowTemplate::titleOfOperator(Predicate::Operator op)
{
    switch (op) {
    case Predicate::Operator::LessThan: return rulePhrase("is less than");
    case Predicate::Operator::LessThanOrEqualTo: return rulePhrase("is less than or equal to");
    case Predicate::Operator::GreaterThan: return rulePhrase("is greater than");
    case Predicate::Operator::GreaterThanOrEqualTo: return rulePhrase("is greater than or equal to");
    case Predicate::Operator::EqualTo: return rulePhrase("is");
    case Predicate::Operator::NotEqualTo: return rulePhrase("is not");
    case Predicate::Operator::BeginsWith: return rulePhrase("begins with");
    case Predicate::Operator::EndsWith: return rulePhrase("ends with");
    case Predicate::Operator::Contains: return rulePhrase("contains");
    default: return QString::fromLatin1(Predicate::operatorName(op));
    }
}

// ---- Compound rows ----

RuleCompoundRow::RuleCompoundRow(RuleEditor *editor, bool removable, QWidget *parent) : QWidget(parent), x_editor(editor)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *header = new QHBoxLayout;
    x_kind = new QComboBox(this);
    x_kind->setAccessibleName(QStringLiteral("match"));
    x_kind->addItem(rulePhrase("All"), int(Kind::All));
    x_kind->addItem(rulePhrase("Any"), int(Kind::Any));
    x_kind->addItem(rulePhrase("None"), int(Kind::None));
    header->addWidget(x_kind);
    header->addWidget(new QLabel(rulePhrase("of the following are true"), this));
    header->addStretch(1);
    if (removable) {
        auto *remove = new QToolButton(this);
        remove->setText(QStringLiteral("−"));
        remove->setAccessibleName(rulePhrase("Remove"));
        connect(remove, &QToolButton::clicked, this, [this] { x_editor->removeRow(this); });
        header->addWidget(remove);
    }
    layout->addLayout(header);
    x_rowsLayout = new QVBoxLayout;
    x_rowsLayout->setContentsMargins(24, 0, 0, 0);
    layout->addLayout(x_rowsLayout);
    connect(x_kind, &QComboBox::currentIndexChanged, editor, &RuleEditor::changed);
}

RuleCompoundRow::Kind RuleCompoundRow::kind() const
{
    return Kind(x_kind->currentData().toInt());
}

void RuleCompoundRow::setKind(Kind kind)
{
    x_kind->setCurrentIndex(x_kind->findData(int(kind)));
}

void RuleCompoundRow::insertRow(int index, QWidget *row)
{
    index = std::clamp(index, 0, int(x_rows.size()));
    row->setParent(this);
    x_rows.insert(x_rows.begin() + index, row);
    x_rowsLayout->insertWidget(index, row);
    row->show();
}

void RuleCompoundRow::removeRow(QWidget *row)
{
    auto found = std::find(x_rows.begin(), x_rows.end(), row);
    if (found == x_rows.end())
        return;
    x_rows.erase(found);
    x_rowsLayout->removeWidget(row);
    row->hide();
    row->deleteLater();
}

void RuleCompoundRow::replaceRow(QWidget *row, QWidget *replacement)
{
    auto found = std::find(x_rows.begin(), x_rows.end(), row);
    if (found == x_rows.end())
        return;
    const int index = int(found - x_rows.begin());
    removeRow(row);
    insertRow(index, replacement);
}

void RuleCompoundRow::removeAllRows()
{
    while (!x_rows.empty())
        removeRow(x_rows.back());
}

Predicate RuleCompoundRow::predicate() const
{
    std::vector<Predicate> parts;
    for (QWidget *row : x_rows) {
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
        return Predicate::notPredicateWithSubpredicate(Predicate::orPredicateWithSubpredicates(std::move(parts)));
    }
    return {};
}

int RuleCompoundRow::numberOfRows() const
{
    int count = 1;
    for (QWidget *row : x_rows)
        count += qobject_cast<RuleCompoundRow *>(row) ? static_cast<RuleCompoundRow *>(row)->numberOfRows() : 1;
    return count;
}

// ---- The editor ----

RuleEditor::RuleEditor(QWidget *parent) : QWidget(parent)
{
    KIT_ASSERT_MAIN_THREAD();
    x_layout = new QVBoxLayout(this);
    x_layout->setContentsMargins(0, 0, 0, 0);
    x_root = new RuleCompoundRow(this, false, this);
    x_layout->addWidget(x_root);
    x_layout->addStretch(1);
}

RuleEditor::~RuleEditor() = default;

void RuleEditor::setRowTemplates(std::vector<std::shared_ptr<const RuleRowTemplate>> templates)
{
    KIT_ASSERT_MAIN_THREAD();
    x_templates = std::move(templates);
}

std::shared_ptr<const RuleRowTemplate> RuleEditor::bestTemplate(const Predicate &predicate, double *match) const
{
    std::shared_ptr<const RuleRowTemplate> best;
    double bestMatch = 0;
    for (const auto &candidate : x_templates) {
        const double m = candidate->matchForPredicate(predicate);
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
    if (depth > kMaximumDepth)
        return false;
    if (bestTemplate(predicate))
        return true;
    RuleCompoundRow::Kind kind;
    std::vector<Predicate> parts;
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
    connect(add, &QToolButton::clicked, this,
            [this, row] { addRowAfter(row, QGuiApplication::keyboardModifiers().testFlag(Qt::AltModifier)); });
    connect(remove, &QToolButton::clicked, this, [this, row] { removeRow(row); });
    connect(row, &RuleRow::changed, this, &RuleEditor::changed);
    row->setTemplateChoices(&x_templates, [this](RuleRow *from, const std::shared_ptr<const RuleRowTemplate> &target,
                                                 const QString &key, const QString &rightKeyPath) {
        switchRowTemplate(from, target, key, rightKeyPath);
    });
    return row;
}

void RuleEditor::switchRowTemplate(RuleRow *row, const std::shared_ptr<const RuleRowTemplate> &target, const QString &key,
                                   const QString &rightKeyPath)
{
    KIT_ASSERT_MAIN_THREAD();
    auto *parent = qobject_cast<RuleCompoundRow *>(row ? row->parentWidget() : nullptr);
    if (!parent || !target)
        return;
    // The old row goes at the next pass: it is still sending the change that asked for this.
    const QVariant op = row->operatorPopUp()->currentData();
    const bool keyChanged = rightKeyPath.isEmpty() && !row->rowTemplate()->leftKeyPaths().contains(key);
    const bool hadFocus = row->isAncestorOf(QApplication::focusWidget());
    RuleRow *replacement = makeRuleRow(target, parent);
    {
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
                 : replacement->valuePopUp() ? static_cast<QWidget *>(replacement->valuePopUp())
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
    if (!canShowPredicate(predicate))
        return false;
    x_root->removeAllRows();
    x_root->setKind(RuleCompoundRow::Kind::All);
    if (predicate.isNull()) {
        Q_EMIT changed();
        return true;
    }
    RuleCompoundRow::Kind kind;
    std::vector<Predicate> parts;
    // The top compound takes the predicate's own kind unless a template shows it whole.
    if (!bestTemplate(predicate) && compoundParts(predicate, &kind, &parts)) {
        x_root->setKind(kind);
        for (const Predicate &part : parts)
            x_root->insertRow(int(x_root->rows().size()), makeRowsFor(part, x_root));
    } else {
        x_root->insertRow(0, makeRowsFor(predicate, x_root));
    }
    Q_EMIT changed();
    return true;
}

Predicate RuleEditor::predicate() const
{
    if (x_root->rows().empty())
        return {};
    return x_root->predicate();
}

void RuleEditor::addRow()
{
    KIT_ASSERT_MAIN_THREAD();
    if (x_templates.empty())
        return;
    x_root->insertRow(int(x_root->rows().size()), makeRuleRow(x_templates.front(), x_root));
    Q_EMIT changed();
}

void RuleEditor::addRowAfter(QWidget *after, bool compound)
{
    KIT_ASSERT_MAIN_THREAD();
    if (x_templates.empty())
        return;
    auto *parent = qobject_cast<RuleCompoundRow *>(after ? after->parentWidget() : nullptr);
    if (!parent)
        parent = x_root;
    const auto &rows = parent->rows();
    const int index = int(std::find(rows.begin(), rows.end(), after) - rows.begin()) + 1;
    QWidget *row = nullptr;
    if (compound) {
        auto *group = new RuleCompoundRow(this, true, parent);
        group->setKind(RuleCompoundRow::Kind::Any);
        group->insertRow(0, makeRuleRow(x_templates.front(), group));
        row = group;
    } else {
        row = makeRuleRow(x_templates.front(), parent);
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
    parent->removeRow(row);
    // An empty group goes with its last rule.
    if (parent != x_root && parent->rows().empty())
        removeRow(parent);
    Q_EMIT changed();
}

int RuleEditor::numberOfRows() const
{
    return x_root->numberOfRows();
}

int RuleEditor::rowHeight() const
{
    return std::max(QComboBox().sizeHint().height(), 22) + 6;
}

} // namespace kit
