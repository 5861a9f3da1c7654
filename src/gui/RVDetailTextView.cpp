/*
 * One editor travels between the fields of a window: while it edits, it is a child of the field
 * and points to it as delegate. A change of the text resizes the editor, then the field, then
 * moves the detail view's box, in that order, because the later steps read the sizes set before.
 * Return and Tab become commands that the field may take first; otherwise they end the edit, and
 * Tab goes on to the next widget that accepts it. Losing the focus ends the edit too, unless the
 * window is deactivated or a menu opens.
 */
#include "RVDetailTextView.h"

#include "RVDetailTextField.h"
#include "RVDetailView.h"
#include "TextExtensions.h"

#include "kit/ui/GraphicsContext.h"
#include "kit/ui/SystemColors.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>

#include <cmath>

namespace {

const QString kFieldEditorName = QStringLiteral("RVDetailFieldEditor");

// A font sized in points reports a pixel size of −1, so its point size is taken.
double fontSize(const QFont &font) { return font.pixelSize() > 0 ? double(font.pixelSize()) : font.pointSizeF(); }

} // namespace

RVDetailTextView::RVDetailTextView() : QTextEdit(nullptr)
{
    setGeometry(0, 0, 0, 0);
    setFrameStyle(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    QPalette p = palette();
    // The detail view's white box lies behind the editor and has to show through.
    p.setColor(QPalette::Base, Qt::transparent);
    setPalette(p);
    setUndoRedoEnabled(false);
    setLineWrapMode(QTextEdit::WidgetWidth);
    // A margin would inset the text from the field's title rectangle and add to the height
    // sizeToFitText() reads.
    document()->setDocumentMargin(0);
    connect(this, &QTextEdit::textChanged, this, &RVDetailTextView::didChangeText);
}

RVDetailTextView *RVDetailTextView::fieldEditorForWindow(QWidget *window)
{
    if (!window)
        return nullptr;
    // The search covers all descendants, so the editor is found even while it is a child of a
    // field.
    if (auto *editor = window->findChild<RVDetailTextView *>(kFieldEditorName))
        return editor;
    auto *editor = new RVDetailTextView;
    editor->setObjectName(kFieldEditorName);
    editor->setParent(window);
    editor->hide();
    return editor;
}

RVDetailTextField *RVDetailTextView::delegate() const { return delegate_; }

void RVDetailTextView::setDelegate(RVDetailTextField *field)
{
    delegate_ = field;
    // Wrapped at the editor's width, unbounded in height.
    document()->setTextWidth(width());
    updateInsertionPoint();
    if (RVDetailView *view = detailView())
        view->updateShadow();
}

RVDetailView *RVDetailTextView::detailView() const
{
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (auto *view = qobject_cast<RVDetailView *>(w))
            return view;
    return nullptr;
}

void RVDetailTextView::setFrameSize(const QSizeF &size)
{
    const QSize newSize = size.toSize();
    if (newSize == this->size())
        return;
    const int oldHeight = height();
    resize(newSize);
    const int grown = newSize.height() - oldHeight;
    // focusWidget() names the child that holds the window's focus even while the window is
    // inactive, unlike hasFocus().
    const bool first = window() && window()->focusWidget() == this;
    if (first && grown > 0) {
        if (RVDetailView *view = detailView())
            kit::setFrameSize(view, QSizeF(view->width(), view->height() + grown - 38));
    }
}

void RVDetailTextView::sizeToFitText()
{
    // The width decides the wrapping and so must be set before the height is read.
    document()->setTextWidth(width());
    const double height = std::ceil(document()->size().height());
    setFrameSize(QSizeF(width(), std::max(1.0, height)));
}

kit::AttributedString RVDetailTextView::textStorage() const
{
    kit::AttributedString text;
    bool firstBlock = true;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        // Line breaks are not part of any fragment, so they are added between blocks: blocks a,
        // empty and b give "a", two breaks and "b".
        if (!firstBlock) {
            const QTextCharFormat format = block.charFormat();
            text.append(QStringLiteral("\n"), kit::TextAttributes(format.font(), format.foreground().color()));
        }
        firstBlock = false;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat format = fragment.charFormat();
            QFont f = format.font();
            // A fragment without a colour of its own has an empty brush, whose colour is not the
            // text's.
            QColor c = format.foreground().style() == Qt::NoBrush ? textColor() : format.foreground().color();
            text.append(fragment.text(), kit::TextAttributes(f, c));
        }
    }
    return text;
}

QSizeF RVDetailTextView::contentSize() const
{
    const QString text = toPlainText();
    if (text.isEmpty() && delegate_ && !delegate_->placeholderString().isEmpty()) {
        const QSizeF s = sizeWithWidth(delegate_->placeholderString(), delegate_->width(), delegate_->font());
        return QSizeF(s.width() + 4.0, s.height());
    }
    const QSizeF measured = sizeWithWidth(textStorage(), width());
    // At font size 13 the limit is 17: a height of 16 counts as one line and a text 60 wide gives
    // 64, while a height of 32 gives the full width.
    const double w = measured.height() > fontSize(font()) + 4.0 ? double(width()) : measured.width() + 4.0;
    return QSizeF(w, measured.height());
}

bool RVDetailTextView::shouldDrawInsertionPoint() const
{
    if (isReadOnly())
        return false;
    if (toPlainText().isEmpty())
        return !(delegate_ && !delegate_->placeholderString().isEmpty());
    return true;
}

// A cursor width of 0 hides the insertion point while typing still works.
void RVDetailTextView::updateInsertionPoint() { setCursorWidth(shouldDrawInsertionPoint() ? 1 : 0); }

void RVDetailTextView::didChangeText()
{
    sizeToFitText();
    updateInsertionPoint();
    if (delegate_)
        delegate_->sizeToFit();
    if (RVDetailView *view = detailView())
        view->updateShadow();
}

void RVDetailTextView::paintEvent(QPaintEvent *event)
{
    QTextEdit::paintEvent(event);
    if (!toPlainText().isEmpty() || !delegate_ || delegate_->placeholderString().isEmpty())
        return;
    // The placeholder, as if selected, where the text would begin.
    QPainter painter(viewport());
    kit::GraphicsContext context(&painter, QSizeF(viewport()->size()), true);
    const QString placeholder = delegate_->placeholderString();
    const kit::TextAttributes attributes(delegate_->font(), kit::systemColor(kit::SystemColor::Gray));
    const QPointF origin(document()->documentMargin(), document()->documentMargin());
    const bool key = window() && window()->isActiveWindow();
    context.setFillColor(key ? kit::systemColor(kit::SystemColor::SelectedTextBackground)
                             : kit::systemColor(kit::SystemColor::SecondarySelectedControl));
    context.fillRect(QRectF(origin, kit::textSize(placeholder, attributes)));
    context.drawText(placeholder, origin, attributes);
}

void RVDetailTextView::focusOutEvent(QFocusEvent *event)
{
    // A window losing its activation or a menu opening keeps the editor where it is.
    const bool resigns = event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason;
    if (resigns) {
        // Must come before endEditing(), which moves the editor out of the field; detailView()
        // would then no longer find this view.
        if (RVDetailView *view = detailView())
            view->hideShadow();
    }
    QTextEdit::focusOutEvent(event);
    if (resigns && delegate_)
        delegate_->endEditing();
}

void RVDetailTextView::keyPressEvent(QKeyEvent *event)
{
    // Return and Tab do not reach QTextEdit, which would insert a line break or a tab itself.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        doCommandBySelector(event->modifiers() & Qt::AltModifier ? QStringLiteral("insertNewlineIgnoringFieldEditor:")
                                                                 : QStringLiteral("insertNewline:"));
        event->accept();
        return;
    case Qt::Key_Tab:
        doCommandBySelector(QStringLiteral("insertTab:"));
        event->accept();
        return;
    case Qt::Key_Backtab:
        doCommandBySelector(QStringLiteral("insertBacktab:"));
        event->accept();
        return;
    default:
        QTextEdit::keyPressEvent(event);
    }
}

void RVDetailTextView::doCommandBySelector(const QString &command)
{
    // endEditing() clears delegate_ and a slot of its signal may delete the field, so a guarded
    // copy is kept and tested again.
    QPointer<RVDetailTextField> field = delegate_;
    if (field && field->textViewDoCommandBySelector(this, command))
        return;
    if (command == QLatin1String("insertNewlineIgnoringFieldEditor:")) {
        if (!isReadOnly())
            textCursor().insertText(QStringLiteral("\n"));
        return;
    }
    if (!field)
        return;
    field->endEditing(true);
    if (!field)
        return;
    const bool forward = command == QLatin1String("insertTab:");
    // Return ends here, with the focus left on the field.
    if (!forward && command != QLatin1String("insertBacktab:"))
        return;
    // The next (or previous) view that takes the focus by Tab.
    QWidget *next = field;
    // The focus chain is a ring; coming back to the field means nothing else takes Tab.
    do {
        next = forward ? next->nextInFocusChain() : next->previousInFocusChain();
    } while (next && next != field &&
             !((next->focusPolicy() & Qt::TabFocus) && next->isVisible() && next->isEnabled() && next != this));
    // The Tab reason makes the next detail field begin its own edit in focusInEvent().
    if (next && next != field)
        next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}
