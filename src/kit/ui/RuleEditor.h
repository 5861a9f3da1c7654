#pragma once

// kit::RuleEditor — a list of rule rows that edits a kit::Predicate: each row is made by a row
// template (a key pop-up, an operator pop-up and a value: a pop-up of constants, a pop-up of key paths
// or a typed field), compound rows ("All", "Any" or "None" of the rows below them) nest, and every row
// has buttons to add a row after it and to remove it.
//
// Every row's key pop-up offers the keys of all templates: choosing a key of another template turns
// the row into a row of that template (the first that has the key), keeping the operator when that
// template has it. Where templates share a key, a row also offers the others' right-hand sides: a
// key-path row lists, after its key paths, the title of every sharing template that has a right-hand
// choice title (setRightChoiceTitle: a typed value, "the value"); such a template's row shows a small
// pop-up before its value field listing the sharing templates' key paths and its own title.
//
// setPredicate splits the predicate into rows: a compound becomes a compound row unless a template
// matches it as a whole (a guarded template matches "guard AND rule"); every other predicate goes to
// the template that matches it best. A predicate that no template can show is refused (false): the
// editor then keeps its rows, and a host keeps the predicate as it was. predicate() builds the value
// back from the rows.
//
//     kit::RuleEditor editor;
//     auto kind = std::make_shared<kit::RuleRowTemplate>();
//     kind->setLeftKeyPaths({u"type"_s}, {u"Kind"_s});
//     kind->setOperators({Operator::EqualTo, Operator::NotEqualTo});
//     kind->setRightConstants({{u"Stock"_s, kit::Value(u"Stock"_s)}});
//     editor.setRowTemplates({kind});
//
// Main thread only.

#include "kit/Predicate.h"
#include "kit/Value.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QComboBox;
class QHBoxLayout;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace kit {

class RuleEditor;
class RuleRowTemplate;

// The widgets of one row of a template, and what the row says.
class RuleRow : public QWidget
{
    Q_OBJECT
public:
    RuleRow(std::shared_ptr<const RuleRowTemplate> rowTemplate, QWidget *parent = nullptr);
    const std::shared_ptr<const RuleRowTemplate> &rowTemplate() const { return template_; }

    // The row's predicate as its widgets say it.
    virtual Predicate predicate() const;
    // Shows a predicate that the template matched.
    virtual void setPredicate(const Predicate &predicate);

    QComboBox *keyPopUp() const { return key_; }
    QComboBox *operatorPopUp() const { return operator_; }
    // One of these is the value, as the template says.
    QComboBox *valuePopUp() const { return valuePopUp_; }
    QLineEdit *valueField() const { return valueField_; }
    // For a template with a right-hand choice title: the pop-up before the value field.
    QComboBox *rightChoicePopUp() const { return rightChoice_; }
    QHBoxLayout *rowLayout() const { return layout_; }

    // The choices of the editor's templates (the editor's list outlives its rows); `switchTo` makes a
    // row of another template in place of this one, with the key and, when not empty, the right-hand
    // key path.
    using SwitchTemplate = std::function<void(RuleRow *row, const std::shared_ptr<const RuleRowTemplate> &target,
                                              const QString &key, const QString &rightKeyPath)>;
    void setTemplateChoices(const std::vector<std::shared_ptr<const RuleRowTemplate>> *templates,
                            SwitchTemplate switchTo);

Q_SIGNALS:
    void changed();

protected:
    std::shared_ptr<const RuleRowTemplate> template_;
    QHBoxLayout *layout_ = nullptr;
    QComboBox *key_ = nullptr;
    QComboBox *operator_ = nullptr;
    QComboBox *valuePopUp_ = nullptr;
    QLineEdit *valueField_ = nullptr;
    QComboBox *rightChoice_ = nullptr;

private:
    void keyChanged();
    void alternativeChosen(QComboBox *popUp);
    // The right-hand sides of the other templates that have the current key.
    void refreshAlternatives();

    const std::vector<std::shared_ptr<const RuleRowTemplate>> *templates_ = nullptr;
    SwitchTemplate switchTo_;
    std::vector<std::shared_ptr<const RuleRowTemplate>> alternatives_;
    int ownValueItems_ = 0;
};

// What a row of one kind offers: the key paths on the left, the operators, and the right-hand side.
// Subclasses change how a predicate matches and how the row reads and writes it.
class RuleRowTemplate : public std::enable_shared_from_this<RuleRowTemplate>
{
public:
    enum class RightKind { Constants, KeyPaths, Text, Integer, Decimal };

    virtual ~RuleRowTemplate();

    // Titles default to the key paths.
    void setLeftKeyPaths(const QStringList &keyPaths, const QStringList &titles = {});
    void setOperators(std::vector<Predicate::Operator> operators) { operators_ = std::move(operators); }
    void setRightConstants(std::vector<std::pair<QString, Value>> titlesAndValues);
    void setRightKeyPaths(const QStringList &keyPaths, const QStringList &titles = {});
    void setRightKind(RightKind kind) { rightKind_ = kind; }
    void setOptions(Predicate::Options options) { options_ = options; }
    // A typed right-hand side offered under this title where another template shares the key.
    void setRightChoiceTitle(const QString &title) { rightChoiceTitle_ = title; }

    const QStringList &leftKeyPaths() const { return leftKeyPaths_; }
    const QStringList &leftTitles() const { return leftTitles_; }
    const std::vector<Predicate::Operator> &operators() const { return operators_; }
    RightKind rightKind() const { return rightKind_; }
    const std::vector<std::pair<QString, Value>> &rightConstants() const { return rightConstants_; }
    const QStringList &rightKeyPaths() const { return rightKeyPaths_; }
    const QStringList &rightTitles() const { return rightTitles_; }
    Predicate::Options options() const { return options_; }
    const QString &rightChoiceTitle() const { return rightChoiceTitle_; }

    // How well the template shows the predicate: 0 not at all, 1 fully.
    virtual double matchForPredicate(const Predicate &predicate) const;
    virtual RuleRow *makeRow(QWidget *parent) const;

    // The titles of the operators, as the rows show them.
    static QString titleOfOperator(Predicate::Operator op);

protected:
    // A comparison of one of the left key paths with a right-hand side of the template's kind.
    bool isComparisonOfTemplate(const Predicate &predicate) const;

private:
    QStringList leftKeyPaths_, leftTitles_;
    std::vector<Predicate::Operator> operators_;
    RightKind rightKind_ = RightKind::Text;
    std::vector<std::pair<QString, Value>> rightConstants_;
    QStringList rightKeyPaths_, rightTitles_;
    Predicate::Options options_;
    QString rightChoiceTitle_;
};

// A compound row: All, Any or None of the rows under it.
class RuleCompoundRow : public QWidget
{
    Q_OBJECT
public:
    enum class Kind { All, Any, None };
    RuleCompoundRow(RuleEditor *editor, bool removable, QWidget *parent = nullptr);

    Kind kind() const;
    void setKind(Kind kind);
    QComboBox *kindPopUp() const { return kind_; }
    const std::vector<QWidget *> &rows() const { return rows_; }
    // Inserts a row (a RuleRow or a RuleCompoundRow) at the index.
    void insertRow(int index, QWidget *row);
    void removeRow(QWidget *row);
    // Puts `replacement` where `row` stands and lets `row` go.
    void replaceRow(QWidget *row, QWidget *replacement);
    void removeAllRows();
    Predicate predicate() const;
    // Rows counted as the editor shows them: this one and all below it.
    int numberOfRows() const;

private:
    RuleEditor *editor_;
    QComboBox *kind_;
    QVBoxLayout *rowsLayout_;
    std::vector<QWidget *> rows_;
};

class RuleEditor : public QWidget
{
    Q_OBJECT
public:
    explicit RuleEditor(QWidget *parent = nullptr);
    ~RuleEditor() override;

    void setRowTemplates(std::vector<std::shared_ptr<const RuleRowTemplate>> templates);
    const std::vector<std::shared_ptr<const RuleRowTemplate>> &rowTemplates() const { return templates_; }

    // The rules as one predicate: the compound of the top row (a single rule under "All" is that rule).
    Predicate predicate() const;
    // False, with the rows unchanged, for a predicate that no template can show.
    bool setPredicate(const Predicate &predicate);
    // Whether the predicate can be shown (setPredicate would succeed).
    bool canShowPredicate(const Predicate &predicate) const;

    // Adds a row of the first template at the end of the top compound.
    void addRow();
    RuleCompoundRow *rootRow() const { return root_; }
    // Every row shown: the top compound row, nested compounds and rules.
    int numberOfRows() const;
    // The height of one row.
    int rowHeight() const;

    // Rows added after `after` (a rule or compound row) in its compound; with `compound` a nested
    // compound row holding one rule.
    void addRowAfter(QWidget *after, bool compound);
    void removeRow(QWidget *row);

Q_SIGNALS:
    // Any change of a row, of the number of rows, or of a compound's kind.
    void changed();

private:
    friend class RuleCompoundRow;
    std::shared_ptr<const RuleRowTemplate> bestTemplate(const Predicate &predicate, double *match = nullptr) const;
    QWidget *makeRowsFor(const Predicate &predicate, QWidget *parent) const;
    bool canShow(const Predicate &predicate, int depth) const;
    RuleRow *makeRuleRow(const std::shared_ptr<const RuleRowTemplate> &rowTemplate, QWidget *parent);
    void switchRowTemplate(RuleRow *row, const std::shared_ptr<const RuleRowTemplate> &target, const QString &key,
                           const QString &rightKeyPath);
    QWidget *wrapWithButtons(QWidget *row);

    std::vector<std::shared_ptr<const RuleRowTemplate>> templates_;
    RuleCompoundRow *root_ = nullptr;
    QVBoxLayout *layout_ = nullptr;
};

} // namespace kit
