#pragma once

// Several numeric text fields that share one maximum: while the user edits one field, its value is
// held between 0 and what the other fields leave over, so that the fields never add up to more than
// the maximum. Editing begins when a member takes the focus and ends when its editing finishes.

#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

namespace kit {
class Formatter;
}

class QLineEdit;

// Every message is optional; the defaults answer yes.
class RVTextFieldGroupDelegate
{
public:
    virtual ~RVTextFieldGroupDelegate() = default;
    virtual bool controlTextShouldBeginEditing(QLineEdit *) { return true; }
    virtual bool controlTextShouldEndEditing(QLineEdit *) { return true; }
};

class RVTextFieldGroup : public QObject
{
    Q_OBJECT

public:
    explicit RVTextFieldGroup(QObject *parent = nullptr);
    ~RVTextFieldGroup() override;

    RVTextFieldGroupDelegate *delegate() const { return delegate_; }
    void setDelegate(RVTextFieldGroupDelegate *delegate) { delegate_ = delegate; }
    double maxValue() const { return maxValue_; }
    void setMaxValue(double value) { maxValue_ = value; }
    double unallocated() const { return unallocated_; }
    void setUnallocated(double value) { unallocated_ = value; }

    // The maximum less the sum of the members' current values.
    void calculatedUnallocated();

    // Members, in the order they were added. A removed field no longer refers to the group.
    const QList<QLineEdit *> textFields() const;
    void addTextField(QLineEdit *field);
    void removeTextField(QLineEdit *field);
    void removeAllTextFields();
    // The group a field belongs to, or null.
    static RVTextFieldGroup *groupOfTextField(const QLineEdit *field);

    // The editing rules, called when a member's editing begins and ends: begin remembers the value
    // and recomputes the unallocated amount; end holds the value between 0 and the unallocated amount
    // plus the value at the beginning. Each then answers what the delegate answers.
    bool controlTextShouldBeginEditing(QLineEdit *field);
    bool controlTextShouldEndEditing(QLineEdit *field);

    // A member's value as a number (0 for text that is no number), and setting it.
    static double doubleValue(const QLineEdit *field);
    static void setDoubleValue(QLineEdit *field, double value);

    // The formatter the members show their values with (a percentage, say); without one their text
    // is a plain number. The editing rules read and write the values through it.
    const std::shared_ptr<const kit::Formatter> &formatter() const { return formatter_; }
    void setFormatter(std::shared_ptr<const kit::Formatter> formatter) { formatter_ = std::move(formatter); }
    double valueOfField(const QLineEdit *field) const;
    void setValueOfField(QLineEdit *field, double value) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void detach(QLineEdit *field);

    QList<QPointer<QLineEdit>> textFields_;
    double maxValue_ = 0;
    double unallocated_ = 0;
    double oldValue_ = 0;
    RVTextFieldGroupDelegate *delegate_ = nullptr;
    std::shared_ptr<const kit::Formatter> formatter_;
};
