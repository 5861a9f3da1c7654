#include "RVNewsEntryViewController.h"

#include "RVNewsEntryText.h"
#include "RVNewsFeedViewController.h"

#include "gui/RVBorderView.h"
#include "quotedata/RVFeedSubscriptions.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QEvent>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLocale>
#include <QPropertyAnimation>
#include <QToolButton>

#include <algorithm>
#include <array>
#include <cmath>

KIT_CLASS(RVNewsEntryViewController, RVViewController)
{
}

// The entry's view: a rounded box, flipped (y grows downward) so that the fields keep their place
// under the top edge when the entry's height changes; a width change lays the fields out again.
class RVNewsEntryView : public RVBorderView
{
public:
    RVNewsEntryView(RVNewsEntryViewController *controller, QWidget *parent) : RVBorderView(parent), x_controller(controller)
    {
        setAttribute(Qt::WA_Hover);
    }
    bool isFlipped() const override { return true; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        RVBorderView::resizeEvent(event);
        if (x_controller && !x_controller->x_layingOut)
            x_controller->layoutFields();
    }
    void enterEvent(QEnterEvent *event) override
    {
        RVBorderView::enterEvent(event);
        if (x_controller)
            x_controller->mouseEntered();
    }
    void leaveEvent(QEvent *event) override
    {
        RVBorderView::leaveEvent(event);
        if (x_controller)
            x_controller->mouseExited();
    }

private:
    friend class RVNewsEntryViewController;
    RVNewsEntryViewController *x_controller;
};

namespace {

constexpr int kTop = 3;
constexpr int kBottom = 3;
constexpr int kTextX = 18;
constexpr int kLinkWidth = 22;
constexpr int kOneLine = 13;
constexpr int kTwoLines = 26;
constexpr int kDateHeight = 12;
constexpr int kDefaultWidth = 240;

std::function<void(const QUrl &)> &linkOpener()
{
    static std::function<void(const QUrl &)> opener;
    return opener;
}

QFont systemFont(int pixels, bool bold = false)
{
    QFont font;
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

const QFont &titleFont()
{
    static const QFont font = systemFont(11, true);
    return font;
}

int measuredHeight(const QString &text, double width, const QFont &font)
{
    if (text.isEmpty())
        return kOneLine;
    const QFontMetricsF metrics(font);
    // As a word-wrapping plain-text label lays it out.
    const QRectF bounds = metrics.boundingRect(QRectF(0, 0, std::max(1.0, width), 1e6), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
    return int(std::ceil(bounds.height()));
}

// The title's height at a width, capped at two lines. Laying a text out in full is costly (shaping,
// line breaking) and a box measures every title it shows; but for text drawn in the title font's own
// Latin-1 glyphs the sum of the characters' advances tells one line from more, except near the edge
// (kerning, ligatures), where the text is laid out in full.
int titleHeight(const QString &text, double width)
{
    struct Metrics
    {
        std::array<double, 256> advance{}; // < 0: laid out in full (control characters, not in the font)
        int oneLine = 0;
        int twoLines = 0;
    };
    static const Metrics metrics = [] {
        Metrics made;
        const QFontMetricsF font(titleFont());
        for (int c = 0; c < 256; ++c) {
            const QChar ch{char16_t(c)};
            const bool simple = ch.isPrint() && ch.category() != QChar::Other_Format && font.inFont(ch);
            made.advance[std::size_t(c)] = simple ? font.horizontalAdvance(ch) : -1.0;
        }
        made.oneLine = measuredHeight(QStringLiteral("X"), 1e6, titleFont());
        made.twoLines = measuredHeight(QStringLiteral("X X"), 1, titleFont());
        return made;
    }();
    if (text.isEmpty())
        return kOneLine;
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1) == u' ')
        --end; // a line's trailing blanks take no room
    double advance = 0;
    bool simple = true;
    for (qsizetype i = 0; i < end && simple; ++i) {
        const char16_t c = text.at(i).unicode();
        simple = c < 256 && metrics.advance[c] >= 0;
        if (simple)
            advance += metrics.advance[c];
    }
    if (simple && advance <= width * 0.9)
        return std::min(kTwoLines, metrics.oneLine);
    if (simple && advance >= width * 1.1 && metrics.twoLines >= kTwoLines)
        return kTwoLines;
    return std::min(kTwoLines, measuredHeight(text, width, titleFont()));
}

} // namespace

QString RVNewsEntryViewController::plainTextOfContent(const QString &html)
{
    return RVNewsEntryText::plainTextOfContent(html);
}

void RVNewsEntryViewController::setLinkOpener(std::function<void(const QUrl &)> opener)
{
    linkOpener() = std::move(opener);
}

RVNewsEntryViewController::RVNewsEntryViewController()
{
    KIT_ASSERT_MAIN_THREAD();
}

RVNewsEntryViewController::~RVNewsEntryViewController()
{
    if (x_view)
        x_view->x_controller = nullptr;
}

void RVNewsEntryViewController::setRepresentedObject(const kit::Value &object)
{
    RVViewController::setRepresentedObject(object);
    x_entry = object.isObject() ? kit::Ref<RVFeedEntry>(dynamic_cast<RVFeedEntry *>(object.toObject())) : kit::Ref<RVFeedEntry>();
    x_plainText = x_entry ? plainTextOfContent(x_entry->content().isEmpty() ? x_entry->summary() : x_entry->content()) : QString();
}

bool RVNewsEntryViewController::loadedView()
{
    // While the view is being made x_view is already set: no second making.
    return x_view || view();
}

QString RVNewsEntryViewController::toolTipString() const
{
    return x_plainText;
}

QUrl RVNewsEntryViewController::linkURL() const
{
    if (!x_entry || x_entry->link().isEmpty())
        return QUrl();
    const QUrl url(x_entry->link().trimmed(), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        return QUrl();
    return url;
}

void RVNewsEntryViewController::goToLink()
{
    const QUrl url = linkURL();
    if (url.isEmpty())
        return;
    if (linkOpener())
        linkOpener()(url);
    else
        QDesktopServices::openUrl(url);
}

QToolButton *RVNewsEntryViewController::showMoreButton()
{
    if (!x_showMoreButton && view()) {
        auto *showMore = new QToolButton(x_view);
        showMore->setObjectName(QStringLiteral("showMoreButton"));
        showMore->setArrowType(x_isShowingMore ? Qt::DownArrow : Qt::RightArrow);
        showMore->setAutoRaise(true);
        const QString title = x_isShowingMore ? kit::localized("Show Less") : kit::localized("Show More");
        showMore->setAccessibleName(title);
        showMore->setToolTip(title);
        showMore->setGeometry(1, kTop, 15, 14);
        showMore->setEnabled(!x_plainText.isEmpty());
        showMore->hide();
        x_showMoreButton = showMore;
        QObject::connect(showMore, &QToolButton::clicked, showMore, [this] { toggleShowMore(); });
        // Tab reaches it just before the link button, not at the end of the window.
        if (QWidget *before = x_linkButton ? x_linkButton->previousInFocusChain() : nullptr; before && before != showMore)
            QWidget::setTabOrder(before, showMore);
    }
    return x_showMoreButton;
}

QWidget *RVNewsEntryViewController::loadView()
{
    // Made in the box's entries area, hidden until the box puts it in its place.
    auto *view = new RVNewsEntryView(this, x_parent ? x_parent->newsEntriesView() : nullptr);
    view->hide();
    x_view = view;
    view->resize(x_initialWidth > 0 ? x_initialWidth : kDefaultWidth, 44);
    kit::setAutoresizingMask(view, kit::ViewWidthSizable);
    view->setFont(systemFont(10)); // the text's; the title and the date set their own

    auto *title = new QLabel(view);
    title->setObjectName(QStringLiteral("titleTextField"));
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    title->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    title->setFont(titleFont());
    x_titleTextField = title;

    auto *link = new QToolButton(view);
    link->setObjectName(QStringLiteral("linkButton"));
    link->setText(QStringLiteral("↗"));
    link->setAutoRaise(true);
    link->setAccessibleName(kit::localized("Open in web browser."));
    x_linkButton = link;
    QObject::connect(link, &QToolButton::clicked, link, [this] { goToLink(); });

    auto *more = new QLabel(view);
    more->setObjectName(QStringLiteral("moreContentTextField"));
    more->setTextFormat(Qt::PlainText);
    more->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    more->setTextInteractionFlags(Qt::TextSelectableByMouse);
    more->hide();
    x_moreContentTextField = more;

    auto *date = new QLabel(view);
    date->setObjectName(QStringLiteral("dateTextField"));
    date->setTextFormat(Qt::PlainText);
    date->setFont(systemFont(9));
    date->setForegroundRole(QPalette::PlaceholderText); // grey, without a palette of its own
    x_dateTextField = date;

    awakeFromNib();
    applyAlternate();
    // The box places the view where its entry is laid out.
    if (x_parent)
        x_parent->entryViewDidLoad(this, view);
    return view;
}

void RVNewsEntryViewController::awakeFromNib()
{
    x_isShowingMore = false;
    x_linkButton->setToolTip(kit::localized("Open in web browser."));
    x_linkButton->setEnabled(!linkURL().isEmpty());
    x_titleTextField->setText(x_entry ? x_entry->title() : QString());
    x_titleTextField->setToolTip(x_plainText.left(1000));
    if (x_entry && x_entry->date())
        x_dateTextField->setText(QLocale().toString(x_entry->date()->toQDateTime(), QLocale::ShortFormat));
    if (!x_plainText.isEmpty()) {
        x_tracking = true; // the field gets its text as it is laid out
    } else {
        x_tracking = false; // no show-more button: nothing to unfold
    }
    layoutFields();
}

int RVNewsEntryViewController::layoutFields()
{
    if (!x_view)
        return 0;
    x_layingOut = true;
    const int width = std::max(60, x_view->width());
    const int oldHeight = x_view->height();
    const int textWidth = width - kTextX - kLinkWidth;
    const int titleHeight = titleHeightForTextWidth(textWidth);
    x_titleTextField->setGeometry(kTextX, kTop, textWidth, titleHeight);
    x_linkButton->setGeometry(width - kLinkWidth + 2, kTop, 18, 16);

    const int containerWidth = width - kTextX - 6;
    int containerHeight = 0;
    if (x_isShowingMore) {
        x_moreContentTextField->setWordWrap(true);
        x_moreContentTextField->setText(x_plainText);
        const int measured = measuredHeight(x_plainText, containerWidth, x_moreContentTextField->font());
        containerHeight = measured + 7;
        x_moreContentTextField->setContentsMargins(0, 6, 0, 1);
    } else if (titleHeight <= kOneLine && !x_plainText.isEmpty()) {
        // One truncated line of the text under a one-line title.
        x_moreContentTextField->setWordWrap(false);
        const QFontMetrics metrics(x_moreContentTextField->font());
        x_moreContentTextField->setText(metrics.elidedText(x_plainText, Qt::ElideRight, containerWidth));
        x_moreContentTextField->setContentsMargins(0, 0, 0, 0);
        containerHeight = kOneLine;
    }
    x_moreContentTextField->setGeometry(kTextX, kTop + titleHeight, containerWidth, containerHeight);
    x_moreContentTextField->setVisible(containerHeight > 0);
    // An entry without a date has no date line.
    const int dateHeight = x_dateTextField->text().isEmpty() ? 0 : kDateHeight;
    x_dateTextField->setGeometry(kTextX, kTop + titleHeight + containerHeight, textWidth, dateHeight);
    x_dateTextField->setVisible(dateHeight > 0);
    const int height = kTop + titleHeight + containerHeight + dateHeight + kBottom;
    if (height != oldHeight)
        x_view->resize(x_view->width(), height);
    x_layingOut = false;
    return x_view->height() - oldHeight;
}

int RVNewsEntryViewController::titleHeightForTextWidth(int textWidth)
{
    const QString title = x_entry ? x_entry->title() : QString();
    if (textWidth != x_measuredTextWidth || title != x_measuredTitle) {
        x_measuredTitleHeight = titleHeight(title, textWidth - 2);
        x_measuredTextWidth = textWidth;
        x_measuredTitle = title;
    }
    return x_measuredTitleHeight;
}

int RVNewsEntryViewController::layOutAtWidth(int width)
{
    if (x_view) {
        if (x_view->width() != width) {
            x_layingOut = true;
            x_view->resize(width, x_view->height());
            x_layingOut = false;
            layoutFields();
        }
        return x_view->height();
    }
    // As layoutFields() would lay the view out: folded, with a date line when the entry has a date.
    const int titleHeight = titleHeightForTextWidth(std::max(60, width) - kTextX - kLinkWidth);
    const int containerHeight = titleHeight <= kOneLine && !x_plainText.isEmpty() ? kOneLine : 0;
    const int dateHeight = x_entry && x_entry->date() ? kDateHeight : 0;
    return kTop + titleHeight + containerHeight + dateHeight + kBottom;
}

void RVNewsEntryViewController::setAlternate(bool alternate)
{
    if (alternate == x_alternate && x_alternateApplied)
        return;
    x_alternate = alternate;
    applyAlternate();
}

void RVNewsEntryViewController::applyAlternate()
{
    if (!x_view)
        return;
    x_alternateApplied = true;
    if (x_alternate) {
        x_view->setFill(RVFill::fillWithColor(QColor::fromRgbF(0.93f, 0.93f, 0.93f, 1.0f)));
        x_view->setXCornerRadius(5);
        x_view->setYCornerRadius(5);
    } else {
        x_view->setFill(RVFillRef());
    }
    x_view->update();
}

void RVNewsEntryViewController::toggleShowMore()
{
    if (!x_view || x_plainText.isEmpty())
        return;
    x_isShowingMore = !x_isShowingMore;
    const int delta = layoutFields();
    moveSiblingsAfterHeightChange(delta, false);
    QToolButton *button = showMoreButton();
    button->setArrowType(x_isShowingMore ? Qt::DownArrow : Qt::RightArrow);
    const QString title = x_isShowingMore ? kit::localized("Show Less") : kit::localized("Show More");
    button->setToolTip(title);
    button->setAccessibleName(title);
}

void RVNewsEntryViewController::moveSiblingsAfterHeightChange(int delta, bool animate)
{
    if (delta == 0 || !x_view)
        return;
    if (x_parent) {
        // The box moves the entries under this one, made or not yet made, and grows with it.
        x_parent->entryHeightDidChange(this, delta, animate);
        return;
    }
    // The entries under this one move by the change, so that none overlaps it.
    QWidget *area = x_view->parentWidget();
    if (!area)
        return;
    const int ownY = x_view->y();
    for (QObject *child : area->children()) {
        auto *sibling = qobject_cast<QWidget *>(child);
        if (sibling && sibling != x_view && sibling->y() > ownY)
            sibling->move(sibling->x(), sibling->y() + delta);
    }
}

void RVNewsEntryViewController::mouseEntered()
{
    if (!x_tracking || !showMoreButton())
        return;
    // Fades in.
    auto *effect = new QGraphicsOpacityEffect(x_showMoreButton);
    effect->setOpacity(0.0);
    x_showMoreButton->setGraphicsEffect(effect);
    x_showMoreButton->show();
    auto *fade = new QPropertyAnimation(effect, "opacity", effect);
    fade->setDuration(150);
    fade->setEndValue(1.0);
    QObject::connect(fade, &QPropertyAnimation::finished, x_showMoreButton, [button = x_showMoreButton] {
        if (button)
            button->setGraphicsEffect(nullptr);
    });
    fade->start();
}

void RVNewsEntryViewController::mouseExited()
{
    if (x_showMoreButton && !x_isShowingMore)
        x_showMoreButton->hide();
}
