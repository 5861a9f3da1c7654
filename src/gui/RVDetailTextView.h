#pragma once

// The field editor of the detail text fields: a borderless, backgroundless text view that grows
// with its text, draws the field's placeholder (as if selected) while the text is empty, and keeps
// the editing box of the enclosing detail view around itself. Its delegate while editing is the
// field being edited. One editor serves every detail field of a window (fieldEditorForWindow).

#include "kit/ui/TextLayout.h"

#include <QPointer>
#include <QTextEdit>

class RVDetailTextField;
class RVDetailView;

class RVDetailTextView : public QTextEdit
{
    Q_OBJECT

public:
    // A field editor of zero size, without background, undo off.
    RVDetailTextView();

    // The window's shared editor, made on first use.
    static RVDetailTextView *fieldEditorForWindow(QWidget *window);

    bool isFieldEditor() const { return true; }

    // The field being edited. Setting it lays the text out at the editor's width with unbounded
    // height and moves the detail view's editing box.
    RVDetailTextField *delegate() const;
    void setDelegate(RVDetailTextField *field);

    // Sets the frame size; while the editor has the focus and grows taller by d, the detail view
    // is made d − 38 points taller at once (its next layout sets its height from its rows again).
    void setFrameSize(const QSizeF &size);
    // The size of the text as shown, for the editing box: the placeholder's (plus 4 in width) while
    // the text is empty and the field has one; else the text measured at the editor's width: that
    // width when it takes more than one line, else its width plus 4.
    QSizeF contentSize() const;
    // Whether the insertion point shows: not while the placeholder stands in for an empty text.
    bool shouldDrawInsertionPoint() const;
    // The text with its fonts and colours.
    kit::AttributedString textStorage() const;
    QString string() const { return toPlainText(); }

    RVDetailView *detailView() const;

    // Grows or shrinks to the height of the text.
    void sizeToFitText();

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void didChangeText();
    // A command of the platform's key bindings ("insertNewline:", "insertNewlineIgnoringFieldEditor:",
    // "insertTab:", "insertBacktab:"); the delegate may take it.
    void doCommandBySelector(const QString &command);
    void updateInsertionPoint();

    QPointer<RVDetailTextField> delegate_;
};
