/*
 * Shows the running activities in a small tool window whose rows follow the activity manager. The
 * panel controller builds the window, embeds the list view, restores the stored frame and shows
 * the window. A change to the activity set, or to an observed title or status, leads back to one
 * full rebuild of the rows. Closing stores the frame in the user defaults and hides the window, so
 * a later show brings back the same widgets.
 */
#include "RVActivityPanel.h"

#include "gui/ControlExtensions.h"

#include "quotedata/RVActivity.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/UserDefaults.h"
#include "kit/ui/WindowPlacement.h"
#include "kit/ui/WindowState.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const QSize kContentSize(330, 330);
const QSize kMinimumSize(330, 200);

// The panel's window: closing only hides it, and tells its controller first.
class ActivityWindow : public QWidget
{
public:
    explicit ActivityWindow(RVActivityPanel *controller)
        : QWidget(nullptr, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), controller_(controller)
    { }

protected:
    // The frame is saved before hiding. Ignoring the event stops Qt from finishing the close, and
    // hide() then takes the window off the screen with its contents intact.
    void closeEvent(QCloseEvent *event) override
    {
        controller_->windowWillClose();
        event->ignore();
        hide();
    }

private:
    // Not owned: the controller holds this window in panel_, so it lives at least as long as the
    // window.
    RVActivityPanel *controller_;
};

} // namespace

// ---- The list ----

KIT_CLASS(RVActivitiesViewController, RVViewController) { }

RVActivitiesViewController::RVActivitiesViewController() : RVViewController(nullptr) { }

RVActivitiesViewController::~RVActivitiesViewController() = default;

RVActivityManager &RVActivitiesViewController::activityManager() { return RVActivityManager::sharedInstance(); }

QWidget *RVActivitiesViewController::loadView()
{
    KIT_ASSERT_MAIN_THREAD();
    auto *list = new QTreeWidget;
    list->setObjectName(QStringLiteral("activities"));
    list->setAccessibleName(kit::localized("Activities"));
    list->setColumnCount(2);
    list->setHeaderLabels({kit::localized("Activity"), kit::localized("Status")});
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFocusPolicy(Qt::NoFocus);
    list->header()->setStretchLastSection(true);
    list->header()->resizeSection(0, 185);
    list_ = list;
    // The callbacks hold a weak reference, so an observation neither keeps the controller alive
    // nor reaches it after it has gone.
    kit::WeakRef<RVActivitiesViewController> weak(this);
    activitiesObservation_ =
        activityManager().observe(u"activities", kit::ObservingNew, this, [weak](const kit::Change &) {
            if (auto self = weak.lock())
                self->reload();
        });
    // Fills in the activities that already exist. list_ has to be set by now, because reload()
    // returns at once without it.
    reload();
    return list;
}

// Rebuilds all rows instead of patching one. The old item observations go first, since they belong
// to the previous set of activities; the loop then adds two per activity, so three activities give
// six observations.
void RVActivitiesViewController::reload()
{
    if (!list_)
        return;
    itemObservations_.clear();
    list_->clear();
    kit::WeakRef<RVActivitiesViewController> weak(this);
    for (const kit::Ref<RVActivity> &activity : activityManager().activities()) {
        auto *item = new QTreeWidgetItem(list_, {activity->title(), activity->statusText()});
        item->setToolTip(1, activity->statusText());
        for (const char16_t *key : {u"title", u"statusText"}) {
            itemObservations_.push_back(activity->observe(key, kit::ObservingNew, this, [weak](const kit::Change &) {
                if (auto self = weak.lock())
                    self->reload();
            }));
        }
        (void)item;
    }
}

// Ends both kinds of observation before the base class cleans up, so that no change can start a
// reload during teardown.
void RVActivitiesViewController::willCleanUp()
{
    activitiesObservation_.invalidate();
    itemObservations_.clear();
    RVViewController::willCleanUp();
}

// ---- The panel ----

KIT_CLASS(RVActivityPanel, RVWindowController) { }

const QString RVActivityPanel::frameAutosaveName = QStringLiteral("Activity Panel");

RVActivityPanel::RVActivityPanel()
{
    KIT_ASSERT_MAIN_THREAD();
    panel_ = std::make_unique<ActivityWindow>(this);
    QWidget *panel = panel_.get();
    panel->setObjectName(QStringLiteral("activityPanel"));
    panel->setWindowTitle(kit::localized("Activity"));
    panel->setMinimumSize(kMinimumSize);
    // Starting frame, which supplies the size when no stored frame can be used.
    panel->setGeometry(QRect(QPoint(100, 100), kContentSize));
    setWindow(panel);
    closeWindowWithKeyboard(panel);

    activitiesViewController_ = kit::make<RVActivitiesViewController>();
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(activitiesViewController_->view());
    addViewController(activitiesViewController_.get());
    // Where it was at the last quit (kept on the screen), else centred on the window the user works in.
    if (restoreFrame())
        kit::keepWindowOnScreen(panel);
    else
        kit::placeWindow(panel, kit::WindowState::sharedInstance()->mainWindow());
    showWindow();
}

// The list is cleaned up while its widget still exists. The base class then lets go of the window
// pointer before panel_ deletes the window.
RVActivityPanel::~RVActivityPanel()
{
    if (activitiesViewController_)
        activitiesViewController_->cleanUp();
    setWindow(nullptr);
}

void RVActivityPanel::showWindow()
{
    panel_->show();
    panel_->raise();
}

bool RVActivityPanel::isWindowVisible() const { return panel_ && panel_->isVisible(); }

void RVActivityPanel::windowWillClose() { saveFrame(); }

// Writes position and size as four numbers separated by spaces, for example "100 100 330 330", the
// form restoreFrame() splits again.
void RVActivityPanel::saveFrame()
{
    const QRect frame = panel_->geometry();
    kit::UserDefaults::standard().setObjectForKey(
        kit::Value(QStringLiteral("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())),
        QStringLiteral("Window Frame ") + frameAutosaveName);
}

// Returns false without touching the window when the text is missing, does not have four parts,
// holds a non-number or lies out of range. A missing entry splits into one part and fails the
// first test. A stored "100 100 330 150" is accepted, but its height is raised to 200.
bool RVActivityPanel::restoreFrame()
{
    const QStringList parts = kit::UserDefaults::standard()
                                  .stringForKey(QStringLiteral("Window Frame ") + frameAutosaveName)
                                  .split(QLatin1Char(' '));
    if (parts.size() != 4)
        return false;
    int values[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].toInt(&ok);
        if (!ok)
            return false;
    }
    if (values[2] > 20000 || values[3] > 20000 || values[0] < -20000 || values[1] < -20000 || values[0] > 20000 ||
        values[1] > 20000)
        return false;
    // Never below the minimum, whatever was stored.
    panel_->setGeometry(values[0], values[1], std::max(values[2], kMinimumSize.width()),
                        std::max(values[3], kMinimumSize.height()));
    return true;
}
