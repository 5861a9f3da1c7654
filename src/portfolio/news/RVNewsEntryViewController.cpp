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

KIT_CLASS(RVNewsEntryViewController, RVViewController) { }

// The entry's view: a rounded box, flipped (y grows downward) so that the fields keep their place
// under the top edge when the entry's height changes; a width change lays the fields out again.
class RVNewsEntryView : public RVBorderView
{
public:
    RVNewsEntryView(RVNewsEntryViewController *controller, QWidget *parent)
        : RVBorderView(parent), controller_(controller)
    {
        setAttribute(Qt::WA_Hover);
    }
    bool isFlipped() const override { return true; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        RVBorderView::resizeEvent(event);
        if (controller_ && !controller_->layingOut_)
            controller_->layoutFields();
    }
    void enterEvent(QEnterEvent *event) override
    {
        RVBorderView::enterEvent(event);
        if (controller_)
            controller_->mouseEntered();
    }
    void leaveEvent(QEvent *event) override
    {
        RVBorderView::leaveEvent(event);
        if (controller_)
            controller_->mouseExited();
    }

private:
    friend class RVNewsEntryViewController;
    RVNewsEntryViewController *controller_;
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
    const QRectF bounds = metrics.boundingRect(QRectF(0, 0, std::max(1.0, width), 1e6),
                                               Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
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

RVNewsEntryViewController::RVNewsEntryViewController() { KIT_ASSERT_MAIN_THREAD(); }

RVNewsEntryViewController::~RVNewsEntryViewController()
{
    if (view_)
        view_->controller_ = nullptr;
}

void RVNewsEntryViewController::setRepresentedObject(const kit::Value &object)
{
    RVViewController::setRepresentedObject(object);
    entry_ = object.isObject() ? kit::Ref<RVFeedEntry>(dynamic_cast<RVFeedEntry *>(object.toObject()))
                               : kit::Ref<RVFeedEntry>();
    plainText_ =
        entry_ ? plainTextOfContent(entry_->content().isEmpty() ? entry_->summary() : entry_->content()) : QString();
}

bool RVNewsEntryViewController::loadedView()
{
    // While the view is being made view_ is already set: no second making.
    return view_ || view();
}

QString RVNewsEntryViewController::toolTipString() const { return plainText_; }

QUrl RVNewsEntryViewController::linkURL() const
{
    if (!entry_ || entry_->link().isEmpty())
        return QUrl();
    const QUrl url(entry_->link().trimmed(), QUrl::TolerantMode);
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
    if (!showMoreButton_ && view()) {
        auto *showMore = new QToolButton(view_);
        showMore->setObjectName(QStringLiteral("showMoreButton"));
        showMore->setArrowType(isShowingMore_ ? Qt::DownArrow : Qt::RightArrow);
        showMore->setAutoRaise(true);
        const QString title = isShowingMore_ ? kit::localized("Show Less") : kit::localized("Show More");
        showMore->setAccessibleName(title);
        showMore->setToolTip(title);
        showMore->setGeometry(1, kTop, 15, 14);
        showMore->setEnabled(!plainText_.isEmpty());
        showMore->hide();
        showMoreButton_ = showMore;
        QObject::connect(showMore, &QToolButton::clicked, showMore, [this] { toggleShowMore(); });
        // Tab reaches it just before the link button, not at the end of the window.
        if (QWidget *before = linkButton_ ? linkButton_->previousInFocusChain() : nullptr; before && before != showMore)
            QWidget::setTabOrder(before, showMore);
    }
    return showMoreButton_;
}

QWidget *RVNewsEntryViewController::loadView()
{
    // Made in the box's entries area, hidden until the box puts it in its place.
    auto *view = new RVNewsEntryView(this, parent_ ? parent_->newsEntriesView() : nullptr);
    view->hide();
    view_ = view;
    view->resize(initialWidth_ > 0 ? initialWidth_ : kDefaultWidth, 44);
    kit::setAutoresizingMask(view, kit::ViewWidthSizable);
    view->setFont(systemFont(10)); // the text's; the title and the date set their own

    auto *title = new QLabel(view);
    title->setObjectName(QStringLiteral("titleTextField"));
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    title->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    title->setFont(titleFont());
    titleTextField_ = title;

    auto *link = new QToolButton(view);
    link->setObjectName(QStringLiteral("linkButton"));
    link->setText(QStringLiteral("↗"));
    link->setAutoRaise(true);
    link->setAccessibleName(kit::localized("Open in web browser."));
    linkButton_ = link;
    QObject::connect(link, &QToolButton::clicked, link, [this] { goToLink(); });

    auto *more = new QLabel(view);
    more->setObjectName(QStringLiteral("moreContentTextField"));
    more->setTextFormat(Qt::PlainText);
    more->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    more->setTextInteractionFlags(Qt::TextSelectableByMouse);
    more->hide();
    moreContentTextField_ = more;

    auto *date = new QLabel(view);
    date->setObjectName(QStringLiteral("dateTextField"));
    date->setTextFormat(Qt::PlainText);
    date->setFont(systemFont(9));
    date->setForegroundRole(QPalette::PlaceholderText); // grey, without a palette of its own
    dateTextField_ = date;

    awakeFromNib();
    applyAlternate();
    // The box places the view where its entry is laid out.
    if (parent_)
        parent_->entryViewDidLoad(this, view);
    return view;
}

void RVNewsEntryViewController::awakeFromNib()
{
    isShowingMore_ = false;
    linkButton_->setToolTip(kit::localized("Open in web browser."));
    linkButton_->setEnabled(!linkURL().isEmpty());
    titleTextField_->setText(entry_ ? entry_->title() : QString());
    titleTextField_->setToolTip(plainText_.left(1000));
    if (entry_ && entry_->date())
        dateTextField_->setText(QLocale().toString(entry_->date()->toQDateTime(), QLocale::ShortFormat));
    if (!plainText_.isEmpty()) {
        tracking_ = true; // the field gets its text as it is laid out
    } else {
        tracking_ = false; // no show-more button: nothing to unfold
    }
    layoutFields();
}

int RVNewsEntryViewController::layoutFields()
{
    if (!view_)
        return 0;
    layingOut_ = true;
    const int width = std::max(60, view_->width());
    const int oldHeight = view_->height();
    const int textWidth = width - kTextX - kLinkWidth;
    const int titleHeight = titleHeightForTextWidth(textWidth);
    titleTextField_->setGeometry(kTextX, kTop, textWidth, titleHeight);
    linkButton_->setGeometry(width - kLinkWidth + 2, kTop, 18, 16);

    const int containerWidth = width - kTextX - 6;
    int containerHeight = 0;
    if (isShowingMore_) {
        moreContentTextField_->setWordWrap(true);
        moreContentTextField_->setText(plainText_);
        const int measured = measuredHeight(plainText_, containerWidth, moreContentTextField_->font());
        containerHeight = measured + 7;
        moreContentTextField_->setContentsMargins(0, 6, 0, 1);
    } else if (titleHeight <= kOneLine && !plainText_.isEmpty()) {
        // One truncated line of the text under a one-line title.
        moreContentTextField_->setWordWrap(false);
        const QFontMetrics metrics(moreContentTextField_->font());
        moreContentTextField_->setText(metrics.elidedText(plainText_, Qt::ElideRight, containerWidth));
        moreContentTextField_->setContentsMargins(0, 0, 0, 0);
        containerHeight = kOneLine;
    }
    moreContentTextField_->setGeometry(kTextX, kTop + titleHeight, containerWidth, containerHeight);
    moreContentTextField_->setVisible(containerHeight > 0);
    // An entry without a date has no date line.
    const int dateHeight = dateTextField_->text().isEmpty() ? 0 : kDateHeight;
    dateTextField_->setGeometry(kTextX, kTop + titleHeight + containerHeight, textWidth, dateHeight);
    dateTextField_->setVisible(dateHeight > 0);
    const int height = kTop + titleHeight + containerHeight + dateHeight + kBottom;
    if (height != oldHeight)
        view_->resize(view_->width(), height);
    layingOut_ = false;
    return view_->height() - oldHeight;
}

int RVNewsEntryViewController::titleHeightForTextWidth(int textWidth)
{
    const QString title = entry_ ? entry_->title() : QString();
    if (textWidth != measuredTextWidth_ || title != measuredTitle_) {
        measuredTitleHeight_ = titleHeight(title, textWidth - 2);
        measuredTextWidth_ = textWidth;
        measuredTitle_ = title;
    }
    return measuredTitleHeight_;
}

int RVNewsEntryViewController::layOutAtWidth(int width)
{
    if (view_) {
        if (view_->width() != width) {
            layingOut_ = true;
            view_->resize(width, view_->height());
            layingOut_ = false;
            layoutFields();
        }
        return view_->height();
    }
    // As layoutFields() would lay the view out: folded, with a date line when the entry has a date.
    const int titleHeight = titleHeightForTextWidth(std::max(60, width) - kTextX - kLinkWidth);
    const int containerHeight = titleHeight <= kOneLine && !plainText_.isEmpty() ? kOneLine : 0;
    const int dateHeight = entry_ && entry_->date() ? kDateHeight : 0;
    return kTop + titleHeight + containerHeight + dateHeight + kBottom;
}

void RVNewsEntryViewController::setAlternate(bool alternate)
{
    if (alternate == alternate_ && alternateApplied_)
        return;
    alternate_ = alternate;
    applyAlternate();
}

void RVNewsEntryViewController::applyAlternate()
{
    if (!view_)
        return;
    alternateApplied_ = true;
    if (alternate_) {
        view_->setFill(RVFill::fillWithColor(QColor::fromRgbF(0.93f, 0.93f, 0.93f, 1.0f)));
        view_->setXCornerRadius(5);
        view_->setYCornerRadius(5);
    } else {
        view_->setFill(RVFillRef());
    }
    view_->update();
}

void RVNewsEntryViewController::toggleShowMore()
{
    if (!view_ || plainText_.isEmpty())
        return;
    isShowingMore_ = !isShowingMore_;
    const int delta = layoutFields();
    moveSiblingsAfterHeightChange(delta, false);
    QToolButton *button = showMoreButton();
    button->setArrowType(isShowingMore_ ? Qt::DownArrow : Qt::RightArrow);
    const QString title = isShowingMore_ ? kit::localized("Show Less") : kit::localized("Show More");
    button->setToolTip(title);
    button->setAccessibleName(title);
}

void RVNewsEntryViewController::moveSiblingsAfterHeightChange(int delta, bool animate)
{
    if (delta == 0 || !view_)
        return;
    if (parent_) {
        // The box moves the entries under this one, made or not yet made, and grows with it.
        parent_->entryHeightDidChange(this, delta, animate);
        return;
    }
    // The entries under this one move by the change, so that none overlaps it.
    QWidget *area = view_->parentWidget();
    if (!area)
        return;
    const int ownY = view_->y();
    for (QObject *child : area->children()) {
        auto *sibling = qobject_cast<QWidget *>(child);
        if (sibling && sibling != view_ && sibling->y() > ownY)
            sibling->move(sibling->x(), sibling->y() + delta);
    }
}

void RVNewsEntryViewController::mouseEntered()
{
    if (!tracking_ || !showMoreButton())
        return;
    // Fades in.
    auto *effect = new QGraphicsOpacityEffect(showMoreButton_);
    effect->setOpacity(0.0);
    showMoreButton_->setGraphicsEffect(effect);
    showMoreButton_->show();
    auto *fade = new QPropertyAnimation(effect, "opacity", effect);
    fade->setDuration(150);
    fade->setEndValue(1.0);
    QObject::connect(fade, &QPropertyAnimation::finished, showMoreButton_, [button = showMoreButton_] {
        if (button)
            button->setGraphicsEffect(nullptr);
    });
    fade->start();
}

void RVNewsEntryViewController::mouseExited()
{
    if (showMoreButton_ && !isShowingMore_)
        showMoreButton_->hide();
}
