#pragma once

// The text field of the sidebar detail panes: borderless and backgroundless, it looks like plain
// text until it is edited, and keeps its height fitted to its text (or to its placeholder while it
// is empty) at its width; the width never changes by itself. A click (or Tab) into an editable or
// selectable field puts the window's shared field editor (RVDetailTextView) over its text; ending
// the edit (Return, Tab, or the focus going elsewhere) takes the editor's text as the value.

#include "kit/Formatter.h"
#include "kit/Value.h"
#include "kit/ui/TextLayout.h"
#include "kit/ui/View.h"

#include <QColor>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class RVDetailTextView;
class RVDetailView;

class RVDetailTextField : public kit::View
{
    Q_OBJECT

public:
    explicit RVDetailTextField(QWidget *parent = nullptr);
    RVDetailTextField(const QRectF &frame, QWidget *parent);
    ~RVDetailTextField() override;

    bool isFlipped() const override { return true; }

    // The value; its text is what the field shows. Every change fits the height again.
    const kit::Value &objectValue() const { return objectValue_; }
    void setObjectValue(const kit::Value &value);
    QString stringValue() const;
    void setStringValue(const QString &text) { setObjectValue(kit::Value(text)); }
    // The text with the field's font and colour, or the styled text last set or edited (fields that
    // allow editing text attributes).
    kit::AttributedString attributedStringValue() const;
    void setAttributedStringValue(const kit::AttributedString &text);

    const QString &placeholderString() const { return placeholder_; }
    void setPlaceholderString(const QString &placeholder);
    QColor textColor() const { return textColor_; }
    void setTextColor(const QColor &color);

    bool isEditable() const { return editable_; }
    // An empty field becomes selectable exactly when it becomes editable; a field with a value keeps
    // its selectable state.
    void setEditable(bool editable);
    bool isSelectable() const { return selectable_; }
    void setSelectable(bool selectable);
    bool allowsEditingTextAttributes() const { return allowsEditingTextAttributes_; }
    void setAllowsEditingTextAttributes(bool allows) { allowsEditingTextAttributes_ = allows; }
    // The formatter that shows the value and reads the edited text back; none: the value's text.
    const std::shared_ptr<const kit::Formatter> &formatter() const { return formatter_; }
    void setFormatter(std::shared_ptr<const kit::Formatter> formatter);
    bool hasFormatter() const { return formatter_ != nullptr; }

    // Fits the height to the text measured at the width − 4 (the editor's text while editing; the
    // placeholder in the field's font while empty), plus 1.
    void sizeToFit();
    bool canSizeToFit() const override { return true; }
    QSizeF fittingSize() const override;

    // The nearest enclosing detail view, or null.
    RVDetailView *detailView() const;

    // The field editor's commands: Option-Return ("insertNewlineIgnoringFieldEditor:") is swallowed
    // when a formatter reads the text; Return ("insertNewline:") makes a new line when the field
    // allows editing text attributes. True when handled here.
    bool textViewDoCommandBySelector(RVDetailTextView *textView, const QString &command);

    // Puts the field editor over the text; false when the field is neither editable nor selectable.
    bool beginEditing();
    // Takes the editor's text as the value (read by the formatter: a text it cannot read leaves the
    // value as it was, with a beep) and removes the editor; `keepFocus` leaves the keyboard focus on
    // the field.
    void endEditing(bool keepFocus = false);
    RVDetailTextView *currentEditor() const;
    // Where the text is drawn and edited: the bounds less 2 points on the left and right.
    QRectF titleRect() const;

Q_SIGNALS:
    // An edit ended with a value.
    void textDidEndEditing();
    // The formatter could not read the edited text (the value stayed as it was).
    void didFailToFormatString(const QString &text, const QString &error);

protected:
    void drawRect(kit::GraphicsContext &context, const QRectF &dirtyRect) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void commonInit();
    void valueChanged();
    void updateFocusPolicy();
    // What is measured and shown while not editing: the value's text, or the placeholder.
    kit::AttributedString measuredText() const;

    kit::Value objectValue_;
    std::optional<kit::AttributedString> attributedValue_;
    QString placeholder_;
    QColor textColor_;
    QPointer<RVDetailTextView> editor_;
    bool editable_ = true;
    bool selectable_ = true;
    bool allowsEditingTextAttributes_ = false;
    std::shared_ptr<const kit::Formatter> formatter_;
    bool isResizing_ = false;
    bool ending_ = false;
};
