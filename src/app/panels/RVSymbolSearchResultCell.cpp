/*
 * Paints the rows of a search result table and supplies their two lines of text. For each row,
 * paint lets the widget's style draw the background, takes the result out of the model index and
 * hands it to drawResult, which places the icon, title and detail. The text and drawing functions
 * are static and keep no state, so they also work without a delegate.
 */
#include "RVSymbolSearchResultCell.h"

#include "quotedata/RVMarketsDataManager.h"

#include "kit/Bundle.h"
#include "kit/ui/Fonts.h"
#include "kit/ui/ImageObject.h"
#include "kit/ui/ObjectItemModel.h"
#include "kit/ui/SystemColors.h"
#include "kit/ui/ValueVariant.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

#include <cmath>

RVSymbolSearchResultCell::RVSymbolSearchResultCell(QObject *parent) : QStyledItemDelegate(parent) { }

QString RVSymbolSearchResultCell::titleForResult(const kit::Value &result)
{
    // Both values go into one arg call, which replaces the markers in a single pass. With two
    // chained calls, a name that contains "%2" would swallow the symbol.
    return QStringLiteral("%1 (%2)").arg(result.value(kit::Value("name")).toString(),
                                         result.value(kit::Value("symbol")).toString());
}

QString RVSymbolSearchResultCell::detailForResult(const kit::Value &result)
{
    const QString mic = result.value(kit::Value("mic")).toString();
    // An empty code skips the lookup. An unknown code and a market without a name end in the same
    // fallback text.
    if (const kit::Dictionary *market =
            mic.isEmpty() ? nullptr : RVMarketsDataManager::sharedInstance().marketWithMIC(mic)) {
        const QString name = market->value(kit::Value("name")).toString();
        if (!name.isEmpty())
            return name;
    }
    return kit::localized("Unknown Market");
}

void RVSymbolSearchResultCell::drawResult(QPainter &painter, const QRectF &frame, const kit::Value &result,
                                          bool highlighted)
{
    const QColor color = highlighted ? QColor(Qt::white) : kit::systemColor(kit::SystemColor::ControlText);
    // A row 44 high leaves 32 for the content.
    const QRectF inset = frame.adjusted(3, 6, -3, -6);
    if (inset.width() <= 0 || inset.height() <= 0)
        return;
    // The icon, centred in its 48 points.
    const QRectF iconArea(inset.left(), inset.top(), std::min(48.0, inset.width()), inset.height());
    // Without an icon the area stays blank and the text keeps its place, so titles line up from
    // row to row.
    if (auto *icon = dynamic_cast<kit::ImageObject *>(result.value(kit::Value("icon")).toObject())) {
        // Icons are scaled down but never up. In an area of 48 by 32, an icon of 64 by 64 becomes
        // 32 by 32 and starts 8 from the left; floor keeps the origin on whole coordinates.
        QSizeF size = icon->size();
        if (size.width() > iconArea.width() || size.height() > iconArea.height())
            size.scale(iconArea.size(), Qt::KeepAspectRatio);
        const QPointF origin(std::floor(iconArea.left() + (iconArea.width() - size.width()) * 0.5),
                             std::floor(iconArea.top() + (iconArea.height() - size.height()) * 0.5));
        painter.save();
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(origin, size), icon->image());
        painter.restore();
    }
    const QRectF text(iconArea.right(), inset.top(), inset.width() - iconArea.width(), inset.height());
    // Of 32 points in height the title gets 20 and the detail the remaining 12. In a very low row
    // the title takes what there is and the detail gets nothing.
    const QRectF titleArea(text.left(), text.top(), text.width(), std::min(20.0, text.height()));
    const QRectF detailArea(text.left(), titleArea.bottom(), text.width(), text.height() - titleArea.height());
    painter.save();
    painter.setPen(color);
    // The font has to be set before the text is elided, because fontMetrics measures with the
    // painter's current font. The same goes for the detail line.
    painter.setFont(kit::boldSystemFont(13));
    const QString title =
        painter.fontMetrics().elidedText(titleForResult(result), Qt::ElideRight, int(titleArea.width()));
    painter.drawText(titleArea, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, title);
    painter.setFont(kit::systemFont(11));
    const QString detail =
        painter.fontMetrics().elidedText(detailForResult(result), Qt::ElideRight, int(detailArea.width()));
    painter.drawText(detailArea, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, detail);
    painter.restore();
}

void RVSymbolSearchResultCell::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.text.clear();
    // The row's own background and selection, as the table draws them for every row.
    const QWidget *widget = option.widget;
    // An option may come without a widget; the application's style then draws the row.
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
    const kit::Value result = kit::fromVariant(index.data(kit::ObjectItemModel::ObjectRole));
    drawResult(*painter, QRectF(option.rect), result, option.state & QStyle::State_Selected);
}

QSize RVSymbolSearchResultCell::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The width is the base class's, and just the height is fixed.
    return QSize(QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight);
}
