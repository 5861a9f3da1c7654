/*
 * Presents instruments as table rows with columns chosen by key, and lets choice and rating cells
 * be edited. setColumnKeys() turns the keys into key paths, titles and formatters for the base
 * model, and data() replaces the base's answer where a key has choices, stars or a status icon.
 * The delegate paints the stars, turns clicks and keys into ratings, and offers a pop-up for the
 * choices. Both kinds of edit end in setData(), which writes to the row's object by key path.
 * Model and pop-up understand each other through the position of a choice in choicesForKey().
 */
#include "RVInstrumentTableModel.h"

#include "RVInstrumentPasteboard.h"

#include "portfolio/sidebar/RVFundCategoriesController.h"

#include "gui/RVFormatterController.h"

#include "model/RVCurrency.h"
#include "model/RVInstrument.h"

#include "kit/Bundle.h"
#include "kit/KeyValueCoding.h"
#include "kit/NumberFormatter.h"
#include "kit/ManagedObject.h"
#include "kit/ManagedObjectContext.h"
#include "kit/UndoManager.h"
#include "kit/ui/ImageObject.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <set>

RVInstrumentTableModel::RVInstrumentTableModel(QObject *parent) : kit::ObjectItemModel(parent) { }

// Four column keys read their value from a property of another name. The key itself still decides
// the title, formatter and choices, so use the path only to read or write the object's value.
QString RVInstrumentTableModel::keyPathForKey(const QString &key)
{
    if (key == u"error")
        return QStringLiteral("status");
    if (key == u"sector")
        return QStringLiteral("sectorName");
    if (key == u"industry")
        return QStringLiteral("industryName");
    if (key == u"morningStarRating")
        return QStringLiteral("rating");
    return key;
}

// No value means that the key has no text of its own and the formatter's text is used; an empty
// string means that it has, but not for this value. setColumnKeys() relies on the difference when
// it passes a null value just to learn which kind a key is.
std::optional<QString> RVInstrumentTableModel::choiceTextForKey(const QString &key, const kit::Value &value)
{
    if (key == u"marketCap") {
        if (!value.isNumber())
            return QString();
        const QStringList &titles = RVStock::marketCapStrings();
        const long long index = value.toInt64();
        // A stored index outside the titles gives an empty text instead of reading past the end.
        return index >= 0 && index < titles.size() ? titles.at(static_cast<qsizetype>(index)) : QString();
    }
    if (key == u"currency") {
        if (!value.isString())
            return QString();
        RVCurrency *currency = RVCurrencyManager::sharedInstance().currencyWithCode(value.toString());
        // A code the currency manager does not know is shown as it is stored.
        return currency ? currency->displayName() : value.toString();
    }
    if (key == u"morningStarCategory") {
        if (!value.isNumber())
            return QString();
        return RVFundCategoriesController::sharedInstance().nameAtIndex(value.toInt64()).value_or(QString());
    }
    if (key == u"refundable" || key == u"cashEquivalent") {
        if (value.isNull() || !value.isNumber())
            return QString();
        return value.toBool() ? kit::localized("Yes") : kit::localized("No");
    }
    if (key == u"morningStarRating") {
        // The text has five characters whatever the value: 3 gives three filled and two hollow
        // stars, 7 is clamped to 5, and a value that is no number gives five hollow ones.
        const long long stars = value.isNumber() ? std::clamp<long long>(value.toInt64(), 0, 5) : 0;
        return QString(static_cast<qsizetype>(stars), QChar(0x2605)) +
            QString(static_cast<qsizetype>(5 - stars), QChar(0x2606));
    }
    return std::nullopt;
}

// The position in this list is both the pop-up's row and the value of ChoiceIndexRole, so its
// order is part of the contract. For marketCap and morningStarCategory the position is also what
// gets stored. An empty list tells flags() and setData() that the column has no pop-up choices.
std::vector<RVInstrumentTableModel::Choice> RVInstrumentTableModel::choicesForKey(const QString &key)
{
    std::vector<Choice> choices;
    if (key == u"marketCap") {
        const QStringList &titles = RVStock::marketCapStrings();
        for (qsizetype i = 0; i < titles.size(); ++i)
            choices.push_back({titles.at(i), kit::Value(static_cast<long long>(i))});
    } else if (key == u"morningStarCategory") {
        const QStringList &titles = RVFundCategoriesController::sharedInstance().fundCategories();
        for (qsizetype i = 0; i < titles.size(); ++i)
            choices.push_back({titles.at(i), kit::Value(static_cast<long long>(i))});
    } else if (key == u"currency") {
        for (const kit::Ref<RVCurrency> &currency : RVCurrencyManager::sharedInstance().currencies())
            choices.push_back({currency->displayName(), kit::Value(currency->code())});
    } else if (key == u"refundable" || key == u"cashEquivalent") {
        choices.push_back({kit::localized("No"), kit::Value(false)});
        choices.push_back({kit::localized("Yes"), kit::Value(true)});
    }
    return choices;
}

void RVInstrumentTableModel::setColumnKeys(const QStringList &keys)
{
    // data() finds a cell's key by its column, so keys_ and the base's columns need the same order
    // and length. keys_ is set before setColumns(), so that a view asking for data in response
    // already meets the new keys.
    keys_ = keys;
    std::vector<Column> columns;
    columns.reserve(static_cast<std::size_t>(keys.size()));
    for (const QString &key : keys) {
        Column column;
        column.keyPath = keyPathForKey(key);
        // The status column shows only an icon, so its title is a blank.
        column.title = key == u"error" ? QStringLiteral(" ")
                                       : kit::localizedString(QStringLiteral("attributeKeysToNames"), key, key);
        // A column with its own text gets no formatter. marketCap, for example, holds a number but
        // shows words, so it is not aligned to the right like a number either.
        if (key != u"error" && !choiceTextForKey(key, kit::Value()).has_value()) {
            column.formatter = RVFormatterController::sharedInstance().formatterForKey(key);
            if (column.formatter && dynamic_cast<const kit::NumberFormatter *>(column.formatter.get()))
                column.alignment = Qt::AlignRight | Qt::AlignVCenter;
        }
        columns.push_back(std::move(column));
    }
    setColumns(std::move(columns));
}

// The key picks how a cell is shown and the key path supplies its value. The status column is
// handled first, then ratings, the choice index and the display text; other roles are left to the
// base.
QVariant RVInstrumentTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() >= keys_.size())
        return kit::ObjectItemModel::data(index, role);
    const QString &key = keys_.at(index.column());
    if (key == u"error") {
        if (role == Qt::DecorationRole) {
            kit::ObjectItemModel::data(index, Qt::DisplayRole); // follows the status from now on
            const kit::Value status = kit::valueForKeyPath(objectForIndex(index), u"status");
            if (status.isNumber() && status.toInt64() == 1)
                if (kit::Ref<kit::ImageObject> image = kit::ImageObject::imageNamed(QStringLiteral("error_triangle")))
                    return QPixmap::fromImage(image->image());
            return QVariant();
        }
        if (role == Qt::ToolTipRole) {
            // The tool tip reads "error" itself, whereas the icon depends on "status", the path
            // keyPathForKey() gives for this column.
            const kit::Value error = kit::valueForKeyPath(objectForIndex(index), u"error");
            return error.isString() ? QVariant(error.toString()) : QVariant();
        }
        // The base would show the status value as text beside the icon.
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return QVariant();
        return kit::ObjectItemModel::data(index, role);
    }
    if (isRatingKey(key) && (role == RatingRole || role == Qt::AccessibleTextRole || role == Qt::EditRole)) {
        kit::ObjectItemModel::data(index, Qt::DisplayRole); // follows the cell
        const kit::Value value = kit::valueForKeyPath(objectForIndex(index), keyPathForKey(key));
        // A marker gives -1, which keeps it apart from a real rating of 0. Such a cell cannot be
        // edited either: flags() and setRating() both test for it.
        const int stars = kit::isMarker(value) ? -1
            : value.isNumber()                 ? int(std::clamp<long long>(value.toInt64(), 0, 5))
                                               : 0;
        // The number is inserted after the translation, so a language can place it where it
        // belongs: 3 gives "3 of 5 stars".
        if (role == Qt::AccessibleTextRole)
            return stars < 0 ? QString()
                             : kit::localized("%@ of 5 stars").replace(QStringLiteral("%@"), QString::number(stars));
        return stars;
    }
    // Compares stored values, not titles. A value that is not among the choices gives -1, which
    // leaves the pop-up without a current item.
    if (role == ChoiceIndexRole) {
        const kit::Value value = kit::valueForKeyPath(objectForIndex(index), keyPathForKey(key));
        const std::vector<Choice> choices = choicesForKey(key);
        for (std::size_t i = 0; i < choices.size(); ++i)
            if (choices[i].value == value)
                return static_cast<int>(i);
        return -1;
    }
    if (role == Qt::DisplayRole) {
        const QVariant base = kit::ObjectItemModel::data(index, role); // follows the cell
        const kit::Value value = kit::valueForKeyPath(objectForIndex(index), keyPathForKey(key));
        if (kit::isMarker(value))
            return QVariant();
        if (std::optional<QString> text = choiceTextForKey(key, value))
            return *text;
        return base;
    }
    return kit::ObjectItemModel::data(index, role);
}

Qt::ItemFlags RVInstrumentTableModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = kit::ObjectItemModel::flags(index);
    if (!index.isValid())
        return flags;
    // Dragging is offered from each valid cell. Editing also needs a choice list or stars, and a
    // value that is not a marker, since setData() would refuse to replace one.
    flags |= Qt::ItemIsDragEnabled;
    if (index.column() < keys_.size() &&
        (!choicesForKey(keys_.at(index.column())).empty() || isRatingKey(keys_.at(index.column()))) &&
        !kit::isMarker(kit::valueForKeyPath(objectForIndex(index), keyPathForKey(keys_.at(index.column())))))
        flags |= Qt::ItemIsEditable;
    return flags;
}

// For a choice the value is a position in choicesForKey(), with EditRole too: 1 in the refundable
// column writes true. For a rating it is the number of stars.
bool RVInstrumentTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.column() >= keys_.size())
        return false;
    const QString &key = keys_.at(index.column());
    if (isRatingKey(key) && (role == RatingRole || role == Qt::EditRole))
        return setRating(index, value);
    if (role != ChoiceIndexRole && role != Qt::EditRole)
        return false;
    const std::vector<Choice> choices = choicesForKey(key);
    bool ok = false;
    // toInt() returns 0 for a value that is no number, so without ok such a value would pick the
    // first choice.
    const int chosen = value.toInt(&ok);
    if (choices.empty() || !ok || chosen < 0 || chosen >= static_cast<int>(choices.size()))
        return false;
    const kit::Value object = objectForIndex(index);
    const QString keyPath = keyPathForKey(key);
    if (kit::isMarker(kit::valueForKeyPath(object, keyPath)))
        return false;
    // The change may reset the rows (the list follows its instruments): announce the cell only when
    // it is still there.
    const QPersistentModelIndex changed(index);
    if (!kit::setValueForKeyPath(object, choices[static_cast<std::size_t>(chosen)].value, keyPath))
        return false;
    if (changed.isValid())
        Q_EMIT dataChanged(changed, changed);
    return true;
}

// Writes a rating of 0 to 5 as one undo step. An object without a managed object context is
// written all the same, only without undo.
bool RVInstrumentTableModel::setRating(const QModelIndex &index, const QVariant &value)
{
    bool ok = false;
    const int stars = value.toInt(&ok);
    if (!ok || stars < 0 || stars > 5)
        return false;
    const kit::Value object = objectForIndex(index);
    const QString keyPath = keyPathForKey(keys_.at(index.column()));
    const kit::Value old = kit::valueForKeyPath(object, keyPath);
    if (kit::isMarker(old))
        return false;
    // Dragging across the stars sends the same rating repeatedly. Stopping here keeps those
    // repeats from adding undo steps.
    if (old.isNumber() && old.toInt64() == stars)
        return true;
    // One step of the document's undo, named for what it changed.
    auto *managed = dynamic_cast<kit::ManagedObject *>(object.toObject());
    kit::UndoManager *undo =
        managed && managed->managedObjectContext() ? managed->managedObjectContext()->undoManager() : nullptr;
    if (undo) {
        // Earlier changes are processed before the group opens and the new one before it closes,
        // so that the step holds the rating alone.
        managed->managedObjectContext()->processPendingChanges();
        undo->beginUndoGrouping();
        undo->setActionName(kit::localized("Rating"));
    }
    const bool written = kit::setValueForKeyPath(object, kit::Value(static_cast<long long>(stars)), keyPath);
    // The group is closed before the result is looked at: left open after a failed write, it would
    // take in the changes that follow.
    if (undo) {
        managed->managedObjectContext()->processPendingChanges();
        undo->endUndoGrouping();
    }
    if (!written)
        return false;
    Q_EMIT dataChanged(index, index);
    return true;
}

namespace {

// The key of the cell's column, when the cell belongs to an instrument table.
QString keyOfIndex(const QModelIndex &index)
{
    // An invalid index has no model, and casting null gives null, so it ends in the same empty
    // answer as an index of another kind of model.
    const auto *table =
        dynamic_cast<const RVInstrumentTableModel *>(qobject_cast<const kit::ObjectItemModel *>(index.model()));
    if (!table || index.column() < 0 || index.column() >= table->columnKeys().size())
        return QString();
    return table->columnKeys().at(index.column());
}

bool isRatingIndex(const QModelIndex &index)
{
    return index.isValid() && RVInstrumentTableModel::isRatingKey(keyOfIndex(index));
}

// starRect(), starsAtPosition() and sizeHint() compute from these values, so the drawn stars, the
// places to click and the column width change together. One star and its gap take 13.
constexpr int kStarCount = 5;
constexpr qreal kStarSize = 11.0;
constexpr qreal kStarSpacing = 2.0;
constexpr qreal kStarsLeftMargin = 4.0;

// Joins ten points, 36° apart and starting at the top, alternating between the outer and the inner
// radius: 5.5 and 2.31 for a box 11 wide. The sine is subtracted because y grows downwards in a
// painter.
QPainterPath starPath(const QRectF &box)
{
    QPainterPath path;
    const QPointF centre = box.center();
    const qreal outer = box.width() / 2.0, inner = outer * 0.42;
    for (int i = 0; i < 10; ++i) {
        const qreal angle = M_PI / 2.0 + i * M_PI / 5.0;
        const qreal radius = i % 2 == 0 ? outer : inner;
        const QPointF point(centre.x() + radius * std::cos(angle), centre.y() - radius * std::sin(angle));
        if (i == 0)
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    path.closeSubpath();
    return path;
}

} // namespace

// A view given as parent is also watched for key presses, which is how the rating's keys reach
// eventFilter().
RVChoiceCellDelegate::RVChoiceCellDelegate(QObject *parent) : QStyledItemDelegate(parent)
{
    if (auto *view = qobject_cast<QAbstractItemView *>(parent))
        view->installEventFilter(this);
}

// Stars count from 0 and are centred vertically. In a cell whose left edge is at 100, star 2
// starts at 100 + 4 + 2 · 13 = 130.
QRectF RVChoiceCellDelegate::starRect(const QRect &cell, int star)
{
    const qreal left = cell.left() + kStarsLeftMargin + star * (kStarSize + kStarSpacing);
    return QRectF(left, cell.top() + (cell.height() - kStarSize) / 2.0, kStarSize, kStarSize);
}

// The inverse of starRect() along x, returning a count and not an index. In a cell starting at 0,
// x = 3 gives 0, 4 gives 1, 17 gives 2 and 500 is clamped to 5. A gap belongs to the star on its
// left.
int RVChoiceCellDelegate::starsAtPosition(const QRect &cell, int x)
{
    // Left of the first star: none; on or past a star's left edge: up to that star.
    const qreal offset = x - (cell.left() + kStarsLeftMargin);
    if (offset < 0)
        return 0;
    return std::clamp(int(offset / (kStarSize + kStarSpacing)) + 1, 0, kStarCount);
}

void RVChoiceCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (!isRatingIndex(index)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The cell's background and selection as for any cell, then the stars instead of text.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // The rating's display text consists of star characters, which the style would otherwise draw
    // beneath the painted stars.
    background.text.clear();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
    // A marker's -1 fills no star, and as its cell is not editable no outlines appear either.
    const int stars = index.data(RVInstrumentTableModel::RatingRole).toInt();
    const bool selected = option.state & QStyle::State_Selected;
    const QColor ink = selected ? option.palette.color(QPalette::HighlightedText) : QColor(0x40, 0x40, 0x40);
    const QColor hollow = selected ? option.palette.color(QPalette::HighlightedText) : QColor(0xb0, 0xb0, 0xb0);
    // The view paints its other cells with the same painter, so the hint, pen and brush set here
    // have to be undone.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    for (int star = 0; star < kStarCount; ++star) {
        const QPainterPath path = starPath(starRect(option.rect, star));
        if (star < stars) {
            painter->fillPath(path, ink);
        } else if (index.flags() & Qt::ItemIsEditable) {
            // Where a click would put a star.
            painter->setPen(QPen(hollow, 0.8));
            painter->setBrush(Qt::NoBrush);
            painter->drawPath(path);
        }
    }
    painter->restore();
}

// A rating needs room for its five stars whatever its value: 2 · 4 + 5 · 11 + 4 · 2 = 71. The
// height remains the base's.
QSize RVChoiceCellDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (isRatingIndex(index))
        size.setWidth(int(std::ceil(2 * kStarsLeftMargin + kStarCount * kStarSize + (kStarCount - 1) * kStarSpacing)));
    return size;
}

// A press or drag with the left button sets the rating at once, without an editor. Presses with
// Shift or Ctrl are left to the base, as they extend or toggle the selection.
bool RVChoiceCellDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                       const QModelIndex &index)
{
    if (!isRatingIndex(index) || !(index.flags() & Qt::ItemIsEditable))
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // buttons() holds the buttons kept down during a move, while button() is empty for move
        // events.
        if (!(mouse->buttons() & Qt::LeftButton) || (mouse->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)))
            return QStyledItemDelegate::editorEvent(event, model, option, index);
        // A press in the margin left of the first star gives 0 and so clears the rating.
        model->setData(index, starsAtPosition(option.rect, int(mouse->position().x())),
                       RVInstrumentTableModel::RatingRole);
        // The press still selects the row.
        return false;
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool RVChoiceCellDelegate::eventFilter(QObject *watched, QEvent *event)
{
    // The delegate watches its editors (the base's filter ends their edits) and the view itself (the
    // rating's keys); the view's own events are none of the base's: it would take the view for an
    // editor and end an edit the view never began.
    auto *view = qobject_cast<QAbstractItemView *>(watched);
    if (!view)
        return QStyledItemDelegate::eventFilter(watched, event);
    if (event->type() != QEvent::KeyPress)
        return false;
    const QModelIndex current = view->currentIndex();
    if (!isRatingIndex(current) || !(current.flags() & Qt::ItemIsEditable))
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const int stars = current.data(RVInstrumentTableModel::RatingRole).toInt();
    // Stays -1 for a key that means nothing to a rating; such a key goes on to the view.
    int wanted = -1;
    // The digit keys have consecutive codes, so the difference is the number of stars. Many
    // keyboards have plus on Shift and equals, so the equals key counts as plus. Plus at 5 and
    // minus at 0 keep the rating, yet the key is still consumed.
    if (key->key() >= Qt::Key_0 && key->key() <= Qt::Key_5)
        wanted = key->key() - Qt::Key_0;
    else if (key->key() == Qt::Key_Plus || key->key() == Qt::Key_Equal)
        wanted = std::min(stars + 1, kStarCount);
    else if (key->key() == Qt::Key_Minus)
        wanted = std::max(stars - 1, 0);
    if (wanted < 0)
        return false;
    view->model()->setData(current, wanted, RVInstrumentTableModel::RatingRole);
    // Consumed, so that the view does not also take the digit as the start of a keyboard search.
    return true;
}

// Offers a pop-up for the choices of an instrument table, and the base's editor for another model.
// The titles are added in the order of choicesForKey(), so the pop-up's row can be used directly
// as ChoiceIndexRole.
QWidget *RVChoiceCellDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                            const QModelIndex &index) const
{
    auto *model = qobject_cast<const kit::ObjectItemModel *>(index.model());
    const auto *table = dynamic_cast<const RVInstrumentTableModel *>(model);
    if (isRatingIndex(index))
        return nullptr; // edited in place by clicks and keys
    if (!table || index.column() >= table->columnKeys().size())
        return QStyledItemDelegate::createEditor(parent, option, index);
    auto *popUp = new QComboBox(parent);
    popUp->setObjectName(QStringLiteral("choicePopUp"));
    popUp->setFrame(false);
    for (const RVInstrumentTableModel::Choice &choice :
         RVInstrumentTableModel::choicesForKey(table->columnKeys().at(index.column())))
        popUp->addItem(choice.title);
    // A choice ends the edit at once.
    QObject::connect(popUp, &QComboBox::activated, popUp, [this, popUp] {
        // createEditor() is const, but the signals are not const members.
        auto *self = const_cast<RVChoiceCellDelegate *>(this);
        // The commit has to come first: it makes the view call setModelData() while the pop-up
        // still exists.
        Q_EMIT self->commitData(popUp);
        Q_EMIT self->closeEditor(popUp);
    });
    return popUp;
}

// A stored value outside the choices arrives as -1 and leaves the pop-up blank; setModelData()
// then writes nothing until a row is chosen.
void RVChoiceCellDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    if (auto *popUp = qobject_cast<QComboBox *>(editor)) {
        popUp->setCurrentIndex(index.data(RVInstrumentTableModel::ChoiceIndexRole).toInt());
        return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
}

void RVChoiceCellDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    // Passes on the row. The base would write the pop-up's current text, which setData() refuses
    // when it is no number.
    if (auto *popUp = qobject_cast<QComboBox *>(editor)) {
        if (popUp->currentIndex() >= 0)
            model->setData(index, popUp->currentIndex(), RVInstrumentTableModel::ChoiceIndexRole);
        return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
}

QStringList RVInstrumentTableModel::mimeTypes() const
{
    return {RVSourceListPasteboard::mimeTypeForDataType(RVInstrumentDataType)};
}

// Hands the dragged rows to writer_, which makes the mime data; without a writer there is none.
QMimeData *RVInstrumentTableModel::mimeData(const QModelIndexList &indexes) const
{
    if (!writer_)
        return nullptr;
    // A selection lists cells, so a row with 8 selected columns appears 8 times. The set reduces
    // it to one entry and puts the rows in ascending order, whatever order they were selected in.
    std::set<int> rows;
    for (const QModelIndex &index : indexes)
        if (index.isValid())
            rows.insert(index.row());
    return writer_(std::vector<int>(rows.begin(), rows.end()));
}
