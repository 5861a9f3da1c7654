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

RVDetailTextField::RVDetailTextField(QWidget *parent) : kit::View(parent)
{
    commonInit();
}

RVDetailTextField::RVDetailTextField(const QRectF &frame, QWidget *parent) : kit::View(frame, parent)
{
    commonInit();
}

RVDetailTextField::~RVDetailTextField()
{
    // The shared editor belongs to the window, not to the field.
    if (_editor && _editor->parentWidget() == this) {
        _editor->setDelegate(nullptr);
        _editor->hide();
        _editor->setParent(window() != this ? window() : nullptr);
    }
}

void RVDetailTextField::commonInit()
{
    setFont(kit::systemFont());
    _textColor = kit::systemColor(kit::SystemColor::ControlText);
    updateFocusPolicy();
}

void RVDetailTextField::updateFocusPolicy()
{
    setFocusPolicy(_editable || _selectable ? Qt::StrongFocus : Qt::NoFocus);
}

void RVDetailTextField::setObjectValue(const kit::Value &value)
{
    _objectValue = value;
    _attributedValue.reset();
    valueChanged();
}

QString RVDetailTextField::stringValue() const
{
    if (_attributedValue)
        return _attributedValue->string();
    if (_formatter)
        return _formatter->stringForObjectValue(_objectValue).value_or(QString());
    return _objectValue.isNull() ? QString() : _objectValue.toString();
}

kit::AttributedString RVDetailTextField::attributedStringValue() const
{
    if (_attributedValue)
        return *_attributedValue;
    const kit::TextAttributes attributes(font(), _textColor);
    if (_formatter) {
        if (std::optional<kit::AttributedString> styled = _formatter->attributedStringForObjectValue(_objectValue, attributes))
            return *styled;
    }
    return kit::AttributedString(stringValue(), attributes);
}

void RVDetailTextField::setFormatter(std::shared_ptr<const kit::Formatter> formatter)
{
    _formatter = std::move(formatter);
    valueChanged();
}

void RVDetailTextField::setAttributedStringValue(const kit::AttributedString &text)
{
    _objectValue = kit::Value(text.string());
    _attributedValue = text;
    valueChanged();
}

void RVDetailTextField::valueChanged()
{
    sizeToFit();
    update();
}

void RVDetailTextField::setPlaceholderString(const QString &placeholder)
{
    _placeholder = placeholder;
    sizeToFit();
    update();
}

void RVDetailTextField::setTextColor(const QColor &color)
{
    _textColor = color;
    update();
}

void RVDetailTextField::setEditable(bool editable)
{
    _editable = editable;
    if (stringValue().isEmpty())
        _selectable = editable;
    updateFocusPolicy();
    if (_editor)
        _editor->setReadOnly(!_editable);
}

void RVDetailTextField::setSelectable(bool selectable)
{
    _selectable = selectable;
    updateFocusPolicy();
}

QRectF RVDetailTextField::titleRect() const
{
    return QRectF(2.0, 0.0, std::max(0.0, bounds().width() - 4.0), bounds().height());
}

kit::AttributedString RVDetailTextField::measuredText() const
{
    kit::AttributedString text = _editor && _editor->delegate() == this ? _editor->textStorage()
                                                                        : attributedStringValue();
    if (text.isEmpty() && !_placeholder.isEmpty())
        text = kit::AttributedString(_placeholder, kit::TextAttributes(font()));
    return text;
}

QSizeF RVDetailTextField::fittingSize() const
{
    const QSizeF measured = sizeWithWidth(measuredText(), bounds().width() - 4.0);
    return QSizeF(bounds().width(), measured.height() + 1.0);
}

void RVDetailTextField::sizeToFit()
{
    if (_isResizing)
        return;
    _isResizing = true;
    kit::setFrameSize(this, QSizeF(bounds().width(), std::ceil(fittingSize().height())));
    _isResizing = false;
}

RVDetailView *RVDetailTextField::detailView() const
{
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (auto *view = qobject_cast<RVDetailView *>(w))
            return view;
    return nullptr;
}

bool RVDetailTextField::textViewDoCommandBySelector(RVDetailTextView *textView, const QString &command)
{
    if (command == QLatin1String("insertNewlineIgnoringFieldEditor:") && _formatter)
        return true;
    if (command == QLatin1String("insertNewline:") && _allowsEditingTextAttributes) {
        textView->textCursor().insertText(QStringLiteral("\n"));
        return true;
    }
    return false;
}

RVDetailTextView *RVDetailTextField::currentEditor() const
{
    return _editor && _editor->delegate() == this ? _editor.data() : nullptr;
}

bool RVDetailTextField::beginEditing()
{
    if (!_editable && !_selectable)
        return false;
    if (currentEditor())
        return true;
    RVDetailTextView *editor = RVDetailTextView::fieldEditorForWindow(window());
    if (!editor)
        return false;
    if (RVDetailTextField *other = editor->delegate())
        other->endEditing();
    _editor = editor;
    editor->setParent(this);
    editor->setReadOnly(!_editable);
    editor->setAcceptRichText(_allowsEditingTextAttributes);
    editor->setFont(font());
    editor->setTextColor(_textColor);
    const QRectF title = titleRect();
    editor->setGeometry(title.toRect());
    editor->setDelegate(this);
    {
        const QSignalBlocker blocker(editor);
        if (_attributedValue && _allowsEditingTextAttributes) {
            editor->clear();
            QTextCursor cursor(editor->document());
            for (const kit::AttributedString::Run &run : _attributedValue->runs()) {
                QTextCharFormat format;
                format.setFont(run.attributes.font());
                format.setForeground(run.attributes.color());
                cursor.insertText(_attributedValue->string().mid(run.start, run.length), format);
            }
        } else if (_formatter) {
            editor->setPlainText(_formatter->editingStringForObjectValue(_objectValue).value_or(QString()));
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
    if (!editor || _ending)
        return;
    _ending = true;
    bool committed = _editable;
    if (_editable) {
        if (_formatter) {
            kit::Value value;
            QString error;
            const QString text = editor->string();
            if (_formatter->getObjectValue(&value, text, &error)) {
                setObjectValue(value);
            } else {
                committed = false;
                QApplication::beep();
                Q_EMIT didFailToFormatString(text, error);
            }
        } else if (_allowsEditingTextAttributes) {
            setAttributedStringValue(editor->textStorage());
        } else {
            setObjectValue(kit::Value(editor->string()));
        }
    }
    const bool hadFocus = editor->hasFocus() || QApplication::focusWidget() == editor;
    editor->setDelegate(nullptr);
    if (keepFocus && hadFocus)
        setFocus(Qt::OtherFocusReason);
    editor->hide();
    editor->setParent(window());
    _editor = nullptr;
    _ending = false;
    sizeToFit();
    update();
    if (committed)
        Q_EMIT textDidEndEditing();
}

void RVDetailTextField::drawRect(kit::GraphicsContext &context, const QRectF &)
{
    if (currentEditor())
        return; // the editor shows the text
    const QRectF title = titleRect();
    if (stringValue().isEmpty()) {
        if (!_placeholder.isEmpty())
            context.drawText(_placeholder, title,
                             kit::TextAttributes(font(), kit::systemColor(kit::SystemColor::DisabledControlText)));
        return;
    }
    context.drawText(attributedStringValue(), title);
}

void RVDetailTextField::resizeEvent(QResizeEvent *event)
{
    kit::View::resizeEvent(event);
    sizeToFit();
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
