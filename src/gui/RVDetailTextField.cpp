/*
 * Keeps a value in two forms, a plain object value and an optional styled text that wins when
 * present, and refits the height when the value, formatter, placeholder, font or width changes. An
 * edit starts in beginEditing(), which borrows the window's shared editor, makes it a child of the
 * field with the field as its delegate, and loads the text; endEditing() reads the text back and
 * returns the editor to the window. In between, measuring and painting ask whether the editor's
 * delegate is this field, so a pointer left in editor_ does not by itself count as an edit.
 */
#include "RVDetailTextField.h"

#include "RVDetailTextView.h"
#include "RVDetailView.h"
#include "TextExtensions.h"

#include "kit/ui/Fonts.h"
#include "kit/ui/GraphicsContext.h"
#include "kit/ui/SystemColors.h"

#include <QApplication>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QResizeEvent>

#include <cmath>

RVDetailTextField::RVDetailTextField(QWidget *parent) : kit::View(parent) { commonInit(); }

RVDetailTextField::RVDetailTextField(const QRectF &frame, QWidget *parent) : kit::View(frame, parent) { commonInit(); }

RVDetailTextField::~RVDetailTextField()
{
    // The shared editor belongs to the window, not to the field.
    if (editor_ && editor_->parentWidget() == this) {
        editor_->setDelegate(nullptr);
        editor_->hide();
        // QWidget's destructor deletes the children still attached, so the editor has to leave the
        // field here to stay usable by others.
        editor_->setParent(window() != this ? window() : nullptr);
    }
}

void RVDetailTextField::commonInit()
{
    setFont(kit::systemFont());
    textColor_ = kit::systemColor(kit::SystemColor::ControlText);
    updateFocusPolicy();
}

void RVDetailTextField::updateFocusPolicy()
{
    // The editor's Tab search reads this policy, so a field that is neither editable nor
    // selectable is passed over.
    setFocusPolicy(editable_ || selectable_ ? Qt::StrongFocus : Qt::NoFocus);
}

void RVDetailTextField::setObjectValue(const kit::Value &value)
{
    objectValue_ = value;
    // A styled text left in place would win in stringValue() and hide the new value.
    attributedValue_.reset();
    valueChanged();
}

QString RVDetailTextField::stringValue() const
{
    if (attributedValue_)
        return attributedValue_->string();
    if (formatter_)
        return formatter_->stringForObjectValue(objectValue_).value_or(QString());
    return objectValue_.isNull() ? QString() : objectValue_.toString();
}

kit::AttributedString RVDetailTextField::attributedStringValue() const
{
    if (attributedValue_)
        return *attributedValue_;
    const kit::TextAttributes attributes(font(), textColor_);
    if (formatter_) {
        if (std::optional<kit::AttributedString> styled =
                formatter_->attributedStringForObjectValue(objectValue_, attributes))
            return *styled;
    }
    return kit::AttributedString(stringValue(), attributes);
}

void RVDetailTextField::setFormatter(std::shared_ptr<const kit::Formatter> formatter)
{
    formatter_ = std::move(formatter);
    valueChanged();
}

void RVDetailTextField::setAttributedStringValue(const kit::AttributedString &text)
{
    objectValue_ = kit::Value(text.string());
    attributedValue_ = text;
    valueChanged();
}

void RVDetailTextField::valueChanged()
{
    sizeToFit();
    update();
}

void RVDetailTextField::setPlaceholderString(const QString &placeholder)
{
    placeholder_ = placeholder;
    sizeToFit();
    update();
}

void RVDetailTextField::setTextColor(const QColor &color)
{
    textColor_ = color;
    update();
}

void RVDetailTextField::setEditable(bool editable)
{
    editable_ = editable;
    if (stringValue().isEmpty())
        selectable_ = editable;
    updateFocusPolicy();
    if (editor_)
        editor_->setReadOnly(!editable_);
}

void RVDetailTextField::setSelectable(bool selectable)
{
    selectable_ = selectable;
    updateFocusPolicy();
}

QRectF RVDetailTextField::titleRect() const
{
    // A field 3 wide would give 3 − 4 = −1, so the width stops at 0.
    return QRectF(2.0, 0.0, std::max(0.0, bounds().width() - 4.0), bounds().height());
}

// While an edit runs, the live text is measured instead of the stored value, which lets the field
// grow with each typed line.
kit::AttributedString RVDetailTextField::measuredText() const
{
    kit::AttributedString text =
        editor_ && editor_->delegate() == this ? editor_->textStorage() : attributedStringValue();
    if (text.isEmpty() && !placeholder_.isEmpty())
        text = kit::AttributedString(placeholder_, kit::TextAttributes(font()));
    return text;
}

QSizeF RVDetailTextField::fittingSize() const
{
    // For example, at width 200 the text wraps at 196; a measured height of 14.2 gives 15.2, which
    // sizeToFit() rounds up to 16.
    const QSizeF measured = sizeWithWidth(measuredText(), bounds().width() - 4.0);
    return QSizeF(bounds().width(), measured.height() + 1.0);
}

void RVDetailTextField::sizeToFit()
{
    // The new size can arrive in resizeEvent(), which calls this method again; the flag ends that
    // recursion.
    if (isResizing_)
        return;
    isResizing_ = true;
    kit::setFrameSize(this, QSizeF(bounds().width(), std::ceil(fittingSize().height())));
    isResizing_ = false;
}

RVDetailView *RVDetailTextField::detailView() const
{
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (auto *view = qobject_cast<RVDetailView *>(w))
            return view;
    return nullptr;
}

// The answer true stops the editor's own handling; false lets doCommandBySelector() go on, which
// ends the edit or, for Option-Return, inserts a line break.
bool RVDetailTextField::textViewDoCommandBySelector(RVDetailTextView *textView, const QString &command)
{
    if (command == QLatin1String("insertNewlineIgnoringFieldEditor:") && formatter_)
        return true;
    if (command == QLatin1String("insertNewline:") && allowsEditingTextAttributes_) {
        textView->textCursor().insertText(QStringLiteral("\n"));
        return true;
    }
    return false;
}

RVDetailTextView *RVDetailTextField::currentEditor() const
{
    return editor_ && editor_->delegate() == this ? editor_.data() : nullptr;
}

bool RVDetailTextField::beginEditing()
{
    if (!editable_ && !selectable_)
        return false;
    if (currentEditor())
        return true;
    RVDetailTextView *editor = RVDetailTextView::fieldEditorForWindow(window());
    if (!editor)
        return false;
    // The other field must take its text out of the shared editor before it is loaded with this
    // one's; ending that edit also clears the old delegate.
    if (RVDetailTextField *other = editor->delegate())
        other->endEditing();
    editor_ = editor;
    editor->setParent(this);
    editor->setReadOnly(!editable_);
    editor->setAcceptRichText(allowsEditingTextAttributes_);
    editor->setFont(font());
    editor->setTextColor(textColor_);
    const QRectF title = titleRect();
    editor->setGeometry(title.toRect());
    editor->setDelegate(this);
    {
        // Loading must not pass for typing: with signals blocked, didChangeText() is not run for
        // each inserted piece, and sizeToFitText() below fits the result once.
        const QSignalBlocker blocker(editor);
        if (attributedValue_ && allowsEditingTextAttributes_) {
            editor->clear();
            QTextCursor cursor(editor->document());
            for (const kit::AttributedString::Run &run : attributedValue_->runs()) {
                QTextCharFormat format;
                format.setFont(run.attributes.font());
                format.setForeground(run.attributes.color());
                cursor.insertText(attributedValue_->string().mid(run.start, run.length), format);
            }
        } else if (formatter_) {
            editor->setPlainText(formatter_->editingStringForObjectValue(objectValue_).value_or(QString()));
        } else {
            editor->setPlainText(stringValue());
        }
    }
    editor->selectAll();
    editor->sizeToFitText();
    editor->show();
    editor->setFocus(Qt::OtherFocusReason);
    // The delegate is set again once the editor has the focus, so that the editing box follows it.
    editor->setDelegate(this);
    update();
    return true;
}

void RVDetailTextField::endEditing(bool keepFocus)
{
    RVDetailTextView *editor = currentEditor();
    // A slot of didFailToFormatString() may move the focus, and focusOutEvent() then calls back
    // here with the delegate still set; ending_ turns that call away.
    if (!editor || ending_)
        return;
    ending_ = true;
    bool committed = editable_;
    if (editable_) {
        if (formatter_) {
            kit::Value value;
            QString error;
            const QString text = editor->string();
            if (formatter_->getObjectValue(&value, text, &error)) {
                setObjectValue(value);
            } else {
                committed = false;
                QApplication::beep();
                Q_EMIT didFailToFormatString(text, error);
            }
        } else if (allowsEditingTextAttributes_) {
            setAttributedStringValue(editor->textStorage());
        } else {
            setObjectValue(kit::Value(editor->string()));
        }
    }
    const bool hadFocus = editor->hasFocus() || QApplication::focusWidget() == editor;
    // Cleared before the focus moves, so that focusOutEvent() finds no field whose edit it should
    // end.
    editor->setDelegate(nullptr);
    if (keepFocus && hadFocus)
        setFocus(Qt::OtherFocusReason);
    editor->hide();
    editor->setParent(window());
    editor_ = nullptr;
    ending_ = false;
    // With editor_ reset this measures the stored value, so a rejected two-line text gives its
    // height back.
    sizeToFit();
    update();
    // Sent last, when the editor is released and ending_ is reset, so a slot may begin another
    // edit.
    if (committed)
        Q_EMIT textDidEndEditing();
}

void RVDetailTextField::drawRect(kit::GraphicsContext &context, const QRectF &)
{
    if (currentEditor())
        return; // the editor shows the text
    const QRectF title = titleRect();
    if (stringValue().isEmpty()) {
        if (!placeholder_.isEmpty())
            context.drawText(placeholder_, title,
                             kit::TextAttributes(font(), kit::systemColor(kit::SystemColor::DisabledControlText)));
        return;
    }
    context.drawText(attributedStringValue(), title);
}

void RVDetailTextField::resizeEvent(QResizeEvent *event)
{
    kit::View::resizeEvent(event);
    sizeToFit();
    // The position and width follow the field; the editor's height comes from its own text.
    if (RVDetailTextView *editor = currentEditor()) {
        const QRectF title = titleRect();
        editor->setGeometry(QRect(int(title.x()), int(title.y()), int(title.width()), editor->height()));
    }
}

void RVDetailTextField::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && beginEditing()) {
        event->accept();
        return;
    }
    kit::View::mousePressEvent(event);
}

void RVDetailTextField::focusInEvent(QFocusEvent *event)
{
    kit::View::focusInEvent(event);
    // endEditing(true) returns the focus with OtherFocusReason, which must not open the editor
    // again; clicks come through mousePressEvent().
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
        beginEditing();
}

void RVDetailTextField::changeEvent(QEvent *event)
{
    kit::View::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        sizeToFit();
        update();
    }
}
