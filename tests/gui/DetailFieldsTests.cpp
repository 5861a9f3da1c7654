// The detail fields: height fitted to the text or placeholder, editing with the shared field editor,
// the editing box of the detail view, Return handling, the pop-up's frame and the scroll view.

#include "gui/RVDetailPopUpButton.h"
#include "gui/RVDetailScrollView.h"
#include "gui/RVDetailTextField.h"
#include "gui/RVDetailTextView.h"
#include "gui/RVDetailView.h"
#include "gui/TextExtensions.h"

#include "kit/NumberFormatter.h"
#include "kit/ui/Fonts.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Handling one event may post others, so a single pass could leave follow-up work undone. The
// number of passes is fixed; nothing is waited for.
void runPasses()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Width 1000 leaves ample room for a single letter, so the result is the height of exactly one
// line.
double lineHeight(const QFont &font) { return sizeWithWidth(QStringLiteral("X"), 1000, font).height(); }

// A whole click, press and release at the same point, unlike a helper that sends only the press.
// It goes straight to the widget, so the point is in that widget's own coordinates.
void press(QWidget *widget, QPointF at)
{
    QMouseEvent down(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(widget, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QApplication::sendEvent(widget, &up);
}

// The characters travel as the event's text with key code 0, one event each, so the receiver has
// to insert from the text and not from the key.
void type(QWidget *widget, const QString &text)
{
    for (QChar c : text) {
        QKeyEvent event(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &event);
    }
}

void key(QWidget *widget, int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Return carries a carriage return as its text, as a keyboard's does; other keys sent here
    // carry none.
    QKeyEvent event(QEvent::KeyPress, code, modifiers, code == Qt::Key_Return ? QStringLiteral("\r") : QString());
    QApplication::sendEvent(widget, &event);
}

// A detail pane: a scroll view around a detail view with a caption and a field in one row.
struct Pane
{
    // Held by value, so the pane's widget tree goes when the Pane does; the pointers below must
    // not be used after that.
    QWidget window;
    RVDetailScrollView *scroll;
    RVDetailView *detail;
    QLabel *caption;
    RVDetailTextField *field;

    Pane()
    {
        window.resize(320, 300);
        scroll = new RVDetailScrollView(&window);
        scroll->setGeometry(0, 0, 320, 300);
        scroll->setFrameShape(QFrame::NoFrame);
        detail = new RVDetailView;
        detail->resize(300, 100);
        scroll->setWidget(detail);
        caption = new QLabel(QStringLiteral("Notes"));
        caption->setFont(kit::systemFont());
        caption->resize(10, 17);
        field = new RVDetailTextField(QRectF(0, 0, 200, 17), nullptr);
        field->setPlaceholderString(QStringLiteral("None"));
        detail->addRow({caption, field});
        window.show();
        // Qt reports a focus widget only in the active window, so the focus checks would find
        // nothing without this.
        QApplication::setActiveWindow(&window);
        runPasses();
    }

    // Null while the field is not being edited, so tests that need the editor after the edit has
    // ended keep the pointer beforehand.
    RVDetailTextView *editor() const { return field->currentEditor(); }
};

} // namespace

// The rule is the measured text height plus 1, rounded up, with the text wrapped at the field's
// width less 4: 150 leaves 146. The text counts first, then the placeholder, then the empty
// string.
TEST(DetailTextField, HeightFollowsTheTextOrThePlaceholderAtTheWidthLessFour)
{
    QWidget window;
    RVDetailTextField field(QRectF(0, 0, 150, 10), &window);
    window.show();
    const QFont font = field.font();
    const int oneLine = int(std::ceil(lineHeight(font) + 1));
    EXPECT_EQ(field.height(), int(std::ceil(sizeWithWidth(QString(), 146, font).height() + 1)))
        << "neither text nor placeholder: the empty string is measured";

    field.setPlaceholderString(QStringLiteral("Add a note"));
    EXPECT_EQ(field.height(), oneLine) << "as tall as the placeholder";

    const QString threeLines = QStringLiteral("word word word word word word word word word word word word");
    // Guards the sample text: if the font wrapped it to another number of lines, the height
    // expected below would mean nothing.
    ASSERT_EQ(int(std::lround(sizeWithWidth(threeLines, 146, font).height() / lineHeight(font))), 3);
    field.setStringValue(threeLines);
    EXPECT_EQ(field.height(), int(std::ceil(3 * lineHeight(font) + 1)));
    EXPECT_EQ(field.width(), 150) << "the width never changes by itself";

    // The height of 5 does not last. At 996 points the sample fits on one line, so the field falls
    // back from three lines to one.
    field.resize(1000, 5);
    EXPECT_EQ(field.height(), oneLine) << "a frame change fits the height again";
    field.setFont(kit::systemFont(20));
    EXPECT_EQ(field.height(), int(std::ceil(lineHeight(kit::systemFont(20)) + 1)));
}

// While the field is empty, setEditable drives selectable both ways. Once it has a value, making
// it uneditable leaves selectable alone: it stays false after setSelectable(false) and true after
// setSelectable(true).
TEST(DetailTextField, AnEmptyFieldIsSelectableExactlyWhenEditable)
{
    QWidget window;
    RVDetailTextField field(QRectF(0, 0, 150, 17), &window);
    field.setEditable(false);
    EXPECT_FALSE(field.isSelectable());
    EXPECT_EQ(field.focusPolicy(), Qt::NoFocus);
    field.setEditable(true);
    EXPECT_TRUE(field.isSelectable());

    field.setStringValue(QStringLiteral("Kept"));
    field.setSelectable(false);
    field.setEditable(false);
    EXPECT_FALSE(field.isSelectable());
    field.setSelectable(true);
    field.setEditable(false);
    EXPECT_TRUE(field.isSelectable()) << "a field with a value keeps its selectable state";
}

TEST(DetailTextField, EditingShowsTheBoxAroundTheEditorAndEndingItHidesIt)
{
    Pane p;
    EXPECT_FALSE(p.detail->isShadowShown());
    press(p.field, QPointF(5, 5));
    RVDetailTextView *editor = p.editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor, RVDetailTextView::fieldEditorForWindow(&p.window)) << "the window's one editor";
    EXPECT_EQ(QApplication::focusWidget(), editor);
    EXPECT_FALSE(editor->shouldDrawInsertionPoint()) << "the placeholder stands in for the empty text";
    // With no text typed, the editor's content takes its width from the placeholder plus 4, so the
    // box has something to surround.
    EXPECT_EQ(editor->contentSize().width(),
              sizeWithWidth(QStringLiteral("None"), p.field->width(), p.field->font()).width() + 4);

    type(editor, QStringLiteral("Bond"));
    EXPECT_TRUE(editor->shouldDrawInsertionPoint());
    ASSERT_TRUE(p.detail->isShadowShown());
    // shadowRect is in the detail view's coordinates, so the editor's corner has to be mapped
    // there before the two are compared.
    const QPoint at = editor->mapTo(p.detail, QPoint(0, 0));
    const double word = sizeWithWidth(QStringLiteral("Bond"), 1000, p.field->font()).width();
    const QRectF box = p.detail->shadowRect();
    EXPECT_DOUBLE_EQ(box.x(), at.x() - 1.0);
    // Rounded up to a whole point: a word 30.2 wide gives 36.2 and so a box of 37.
    EXPECT_DOUBLE_EQ(box.width(), std::ceil(word + 4 + 2)) << "4 points wider than the word plus 1 on each side";
    EXPECT_DOUBLE_EQ(box.y(), at.y() - 2.0) << "from 2 points above";
    EXPECT_DOUBLE_EQ(box.bottom(), at.y() + editor->height() + 1.0) << "to 1 point below";
    {
        // The editing box shows around the field being edited: its outline in the selection colour
        // of a key window along the bottom edge.
        const QImage image = p.window.grab().toImage();
        // Saves the picture for a person to look at when the variable is set; the checks run
        // either way.
        if (const QByteArray dir = qgetenv("RV_SCREENSHOT_DIR"); !dir.isEmpty())
            image.save(QString::fromLocal8Bit(dir) + QStringLiteral("/DetailPane.png"));
        // Three rows around the bottom edge are searched, since the outline may land on any of
        // them. A pixel counts when its blue exceeds its red by more than 60, and half the box's
        // width is enough, so soft corners do not matter.
        int outline = 0;
        for (int x = int(box.left()); x < int(box.right()); ++x)
            for (int y = int(box.bottom()) - 2; y <= int(box.bottom()); ++y) {
                const QColor c = image.pixelColor(p.detail->mapTo(&p.window, QPoint(x, y)));
                if (c.blue() > c.red() + 60)
                    ++outline;
            }
        EXPECT_GT(outline, int(box.width()) / 2);
    }

    // A click on the pane's background ends the edit and hides the box.
    press(p.scroll->viewport(), QPointF(300, 250));
    // The scroll view itself takes the focus, and losing it is what ends the edit; the typed text
    // is kept, not dropped.
    EXPECT_EQ(QApplication::focusWidget(), p.scroll);
    EXPECT_FALSE(p.detail->isShadowShown());
    EXPECT_EQ(p.field->currentEditor(), nullptr);
    EXPECT_EQ(p.field->stringValue(), QStringLiteral("Bond"));
}

// As soon as the text wraps, the content is taken to be as wide as the editor, so the box no
// longer follows the longest line. It is the editor's width plus 1 on each side.
TEST(DetailTextField, WrappedTextGivesABoxAcrossTheEditorsWidth)
{
    Pane p;
    press(p.field, QPointF(5, 5));
    RVDetailTextView *editor = p.editor();
    ASSERT_NE(editor, nullptr);
    type(editor, QStringLiteral("a rather long note that wraps over more than one line of the field"));
    runPasses();
    EXPECT_GT(p.field->height(), int(2 * lineHeight(p.field->font())));
    EXPECT_EQ(editor->contentSize().width(), editor->width());
    EXPECT_DOUBLE_EQ(p.detail->shadowRect().width(), editor->width() + 2);
}

// What Return does depends on the field: a plain one ends its edit, one that allows text
// attributes takes a new line, and Option-Return in one with a formatter changes nothing. Each
// case has its own pane, so no edit carries over.
TEST(DetailTextField, ReturnEndsTheEditOrMakesANewLineOrIsSwallowed)
{
    {
        Pane p;
        int ended = 0;
        QObject::connect(p.field, &RVDetailTextField::textDidEndEditing, [&] { ++ended; });
        press(p.field, QPointF(5, 5));
        type(p.editor(), QStringLiteral("Plain"));
        // Fetched before Return is sent, because currentEditor() is null once the edit has ended.
        RVDetailTextView *editor = p.editor();
        key(editor, Qt::Key_Return);
        EXPECT_EQ(p.field->currentEditor(), nullptr) << "Return in a plain field ends editing";
        EXPECT_EQ(p.field->stringValue(), QStringLiteral("Plain"));
        EXPECT_EQ(ended, 1);
        EXPECT_EQ(QApplication::focusWidget(), p.field);
        EXPECT_FALSE(p.detail->isShadowShown());
    }
    {
        Pane p;
        p.field->setAllowsEditingTextAttributes(true);
        press(p.field, QPointF(5, 5));
        type(p.editor(), QStringLiteral("One"));
        const int before = p.field->height();
        key(p.editor(), Qt::Key_Return);
        type(p.editor(), QStringLiteral("Two"));
        ASSERT_NE(p.field->currentEditor(), nullptr) << "still editing";
        EXPECT_EQ(p.editor()->string(), QStringLiteral("One\nTwo"));
        EXPECT_GT(p.field->height(), before) << "the field grows by a line";
    }
    {
        Pane p;
        p.field->setFormatter(std::make_shared<kit::NumberFormatter>(kit::NumberFormatter::Style::Decimal));
        press(p.field, QPointF(5, 5));
        type(p.editor(), QStringLiteral("12"));
        key(p.editor(), Qt::Key_Return, Qt::AltModifier);
        EXPECT_EQ(p.editor()->string(), QStringLiteral("12")) << "Option-Return does nothing with a formatter";
        key(p.editor(), Qt::Key_Return);
        // Ending the edit runs the text through the formatter, so the field holds the number 12
        // and not the text.
        EXPECT_EQ(p.field->objectValue(), kit::Value(12));
    }
}

// The expected text is asked of the formatter, not spelled out, because separators depend on the
// locale. When the edit ends with "abc" the signal carries the rejected text and the field keeps
// its old value, 1234.5.
TEST(DetailTextField, AFormatterShowsTheValueAndATextItCannotReadChangesNothing)
{
    Pane p;
    p.field->setFormatter(std::make_shared<kit::NumberFormatter>(kit::NumberFormatter::Style::Decimal));
    p.field->setObjectValue(kit::Value(1234.5));
    EXPECT_EQ(p.field->stringValue(), *p.field->formatter()->stringForObjectValue(kit::Value(1234.5)));
    EXPECT_NE(p.field->stringValue(), QString());
    QString failed;
    QObject::connect(p.field, &RVDetailTextField::didFailToFormatString,
                     [&](const QString &text, const QString &) { failed = text; });
    press(p.field, QPointF(5, 5));
    // The edit starts with the formatted number in the editor; selecting it makes the typing
    // replace it and not add to it.
    p.editor()->selectAll();
    type(p.editor(), QStringLiteral("abc"));
    key(p.editor(), Qt::Key_Return);
    EXPECT_EQ(failed, QStringLiteral("abc"));
    EXPECT_EQ(p.field->objectValue(), kit::Value(1234.5));
}

// The editor is shared by the window's fields, so deleting a field in the middle of an edit must
// hand it back to the window. Its delegate must be cleared as well, or it would point at the
// deleted field.
TEST(DetailTextField, TheFieldEditorLeavesWithItsWindowNotWithTheField)
{
    Pane p;
    press(p.field, QPointF(5, 5));
    QPointer<RVDetailTextView> editor = p.editor();
    delete p.field;
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->parentWidget(), &p.window);
    EXPECT_EQ(editor->delegate(), nullptr);
}

// The frame asked for is shifted from x 100 to 91 and widened from 120 to 128. The button has to
// know its own adjusted frame again: taking (91, 5, 128, 22) for a new request would move it on to
// x 82.
TEST(DetailPopUpButton, ALayoutsFrameIsMovedNineLeftAndMadeEightWider)
{
    QWidget window;
    RVDetailPopUpButton popUp(&window);
    setLayoutFrame(&popUp, QRectF(100, 5, 120, 22));
    EXPECT_EQ(kit::frame(&popUp), QRectF(91, 5, 128, 22));
    // The adjustment is made once: the same frame again, or the frame it has, moves nothing.
    popUp.setFrame(QRectF(100, 5, 120, 22));
    EXPECT_EQ(kit::frame(&popUp), QRectF(91, 5, 128, 22));
    popUp.setFrame(kit::frame(&popUp));
    EXPECT_EQ(kit::frame(&popUp), QRectF(91, 5, 128, 22));
    popUp.setFrame(QRectF(40, 5, 120, 22));
    EXPECT_EQ(kit::frame(&popUp), QRectF(31, 5, 128, 22)) << "another frame is adjusted again";

    auto *grid = new RVGridLayoutView(&window);
    grid->resize(300, 10);
    auto *caption = new QLabel(QStringLiteral("Kind"));
    auto *kind = new RVDetailPopUpButton;
    kind->addItems({QStringLiteral("Stock"), QStringLiteral("Bond")});
    grid->addRow({caption, kind});
    grid->doLayout();
    const int c0 = int(grid->widthOfColumn(0));
    // The grid keeps a margin of 10 at each side and a gap of 4 between columns. With a caption
    // column of 30 the cell starts at 44 and is 246 wide, so the button lands at 35 with a width
    // of 254.
    EXPECT_EQ(kind->x(), 10 + c0 + 4 - 9);
    EXPECT_EQ(kind->width(), 300 - 20 - c0 - 4 + 8);
}
