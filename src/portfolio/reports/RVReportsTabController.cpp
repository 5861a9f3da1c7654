/*
 * Lets the user pick a report template and a period, expands the template in short slices on the
 * main thread and shows the page, which can then be printed or saved as PDF. Changes of report,
 * period, prices or transactions lead to reloadReport, which notes the request and has generate
 * called at the next pass of the run loop. There generate makes a Job, runSlice advances it until
 * the page is done, and showPage puts the page in front of the progress view. Delayed calls carry
 * the job's serial number and do nothing once another job has taken over. Printing and saving
 * depend on pageShown_.
 */
#include "RVReportsTabController.h"

#include "gui/RVDateRangeControls.h"

#include "portfolio/print/RVPrintController.h"

#include "model/RVAbstractPortfolio.h"
#include "model/RVPortfolio.h"
#include "model/RVQuoteClient.h"
#include "model/RVTransactions.h"

#include "foundation/RVCollectionObserver.h"

#include "ketterel/KTSlices.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/FileWriting.h"
#include "kit/Format.h"
#include "kit/ManagedObjectContext.h"
#include "kit/RunLoop.h"
#include "kit/ui/ActionRouter.h"
#include "kit/ui/Alert.h"
#include "kit/ui/html/HTMLView.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>

#include <utility>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QWebEnginePage>

#include <algorithm>
#include <exception>
#include <unordered_set>

namespace {

// Both configuration() and setConfiguration() use these keys, so a changed key makes states saved
// earlier lose their period or report.
const QString kDateRangeKey = QStringLiteral("dateRange");
const QString kTemplatePathKey = QStringLiteral("reportTemplatePath");

// One runner serves all the tabs. It is empty until setSavePanelRunner gives one, and while it is
// empty saveAsPDF opens the file dialog.
RVReportsTabController::SavePanelRunner &savePanelRunner()
{
    static RVReportsTabController::SavePanelRunner runner;
    return runner;
}

} // namespace

// A page being made: its work in slices, the page it makes (only read once it ended uncancelled).
struct RVReportsTabController::Job
{
    // Held by the job, so that the report lives until its page is done even if the list of reports
    // is loaded anew meanwhile.
    kit::Ref<RVScriptedPortfolioReport> report;
    // Shared with the closure of the work, which writes the page through its own reference and so
    // never needs the job's address.
    std::shared_ptr<QString> page = std::make_shared<QString>();
    // Destroying unfinished work unwinds the script; endJob relies on this to cancel.
    std::unique_ptr<KTSlicedWork> work;
    // Decides when the progress bar appears. It runs across all slices and is carried over to a
    // second making.
    QElapsedTimer clock;
    // Set by generate; a delayed call compares it with the current job's number before it acts.
    quint64 serial = 0;
    // Ended from inside its own slice: let go once the slice is over.
    bool dropped = false;
    // The period taken when the page was asked for, kept so that a second making covers the same
    // dates.
    std::optional<kit::Date> from, to;
    // The instruments and pairs whose prices the page read before their histories were loaded (a
    // first look after launch): the page is made again once they are in, and shown only then.
    std::vector<kit::Ref<RVQuoteClient>> unloaded;
    // The clients already put into unloaded, so that one noted in several slices is listed and
    // observed once. The pointers are only compared, not followed.
    std::unordered_set<const RVQuoteClient *> noted;
    // Kept in the job because they matter only while this job waits.
    std::vector<kit::Observation> loads;
    // True from the end of the first making until the histories are in; unloadedHistoryArrived
    // does nothing while it is false.
    bool waiting = false;
    // Made again after such a wait: its page is shown whatever it read (a history that does not come
    // in is not waited for twice).
    bool remade = false;
};

namespace {

// Counted across all tabs. It starts at 1, so the 0 of a fresh Job is never the number of a job
// under way.
quint64 nextJobSerial = 1;

} // namespace

// The four keys are told by hand, with willChangeValueForKey and didChangeValueForKey or with
// changeValueForKey around the assignment. New code that sets one of their fields must do the
// same, or observers miss the change.
KIT_CLASS(RVReportsTabController, RVContentViewController)
{
    cls.property("reports",
                 [](const RVReportsTabController &c) {
                     // A new array is built at each read, so changing it does not change the tab's
                     // own list.
                     kit::Array reports;
                     for (const auto &report : c.reports())
                         reports.emplace_back(kit::Ref<kit::Object>(report));
                     return reports;
                 })
        .property("selectedReport",
                  [](const RVReportsTabController &c) { return kit::Ref<kit::Object>(c.selectedReport()); })
        .property("selectedReportPath", &RVReportsTabController::selectedReportPath,
                  &RVReportsTabController::setSelectedReportPath)
        .property("statusText", &RVReportsTabController::webViewStatusText)
        .manualChangeNotification({"reports", "selectedReport", "selectedReportPath", "statusText"});
}

RVReportsTabController::RVReportsTabController()
{
    setTitle(kit::localized("Reports"));
    dateRangeController_ = kit::make<RVDateRangeController>();
    dateRangeController_->setDateRange(RVDateRangeController::YearToDate);
    // Set after the first period, so that choosing YearToDate does not call back into a tab still
    // being built.
    dateRangeController_->setDelegate(this);
    registerActions();
}

RVReportsTabController::~RVReportsTabController()
{
    // What the page being made holds goes now, on this thread.
    job_.reset();
    stopObserving();
    dateRangeController_->setDelegate(nullptr);
    // The delayed calls hold the tab weakly and would find nothing; this also takes them out of
    // the run loop.
    kit::RunLoop::current().cancelPerforms(this);
    // The menu is made without a parent, so the tab has to delete it. It is null if the view was
    // never loaded, and deleting null does nothing.
    delete contextMenu_.data();
}

// An empty function brings back the file dialog.
void RVReportsTabController::setSavePanelRunner(SavePanelRunner runner) { savePanelRunner() = std::move(runner); }

// Null when nothing is represented or the object is no portfolio, so callers check it before use.
RVAbstractPortfolio *RVReportsTabController::portfolio() const
{
    return dynamic_cast<RVAbstractPortfolio *>(representedObject().toObject());
}

void RVReportsTabController::registerActions()
{
    // printContent and saveAsPDF test the same condition again, because the buttons call them
    // without going through these actions. refresh: has no condition: it must work after a report
    // was cancelled, when no page is shown.
    const auto hasPage = [this](kit::UserInterfaceItem &) { return selectedReport_ && webView_ && pageShown_; };
    addAction(
        QStringLiteral("printContent:"), [this](QObject *) { printContent(); }, hasPage);
    addAction(
        QStringLiteral("saveAsPDF:"), [this](QObject *) { saveAsPDF(); }, hasPage);
    addAction(QStringLiteral("refresh:"), [this](QObject *) { refresh(); });
}

// Makes the web view at once if there is none. The tab's view is loaded first, since it creates
// place_, the web view's parent. Code that wants to put off the start of the web engine must test
// webView_ instead of calling this.
kit::HTMLView *RVReportsTabController::webView()
{
    if (!webView_) {
        view();
        makeWebView();
    }
    return webView_;
}

QComboBox *RVReportsTabController::reportPopUp()
{
    if (!reportPopUp_)
        view();
    return reportPopUp_;
}

QComboBox *RVReportsTabController::dateRangePopUp()
{
    if (!dateRangeControls_)
        view();
    return dateRangeControls_ ? dateRangeControls_->popUp() : nullptr;
}

// Builds the strip, the place for the page and the context menu, then loads the list of reports.
// It asks for no page itself; chooseReport does that when the tab is activated.
QWidget *RVReportsTabController::loadView()
{
    KIT_ASSERT_MAIN_THREAD();
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("reports"));
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *strip = new QWidget(view);
    strip->setObjectName(QStringLiteral("reportStrip"));
    auto *stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(8, 4, 8, 4);
    stripLayout->setSpacing(6);
    auto *reportLabel = new QLabel(kit::localized("Report:"), strip);
    reportPopUp_ = new QComboBox(strip);
    reportPopUp_->setObjectName(QStringLiteral("reportPopUp"));
    reportPopUp_->setAccessibleName(kit::localized("Report"));
    reportPopUp_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    reportLabel->setBuddy(reportPopUp_);
    // The controls work on the controller itself. The tab hears of a new period as the
    // controller's delegate, which is why no signal of theirs is connected below.
    dateRangeControls_ = new RVDateRangeControls(dateRangeController_.get(), strip);
    auto *refreshButton = new QPushButton(kit::localized("Refresh"), strip);
    refreshButton->setObjectName(QStringLiteral("refresh"));
    refreshButton->setAutoDefault(false);
    auto *printButton = new QPushButton(kit::localized("Print…"), strip);
    printButton->setObjectName(QStringLiteral("printContent"));
    printButton->setAutoDefault(false);
    auto *pdfButton = new QPushButton(kit::localized("Save as PDF…"), strip);
    pdfButton->setObjectName(QStringLiteral("saveAsPDF"));
    pdfButton->setAutoDefault(false);
    stripLayout->addWidget(reportLabel);
    stripLayout->addWidget(reportPopUp_);
    stripLayout->addSpacing(12);
    dateRangeControls_->addTo(stripLayout);
    stripLayout->addWidget(refreshButton);
    stripLayout->addStretch(1);
    stripLayout->addWidget(printButton);
    stripLayout->addWidget(pdfButton);
    layout->addWidget(strip);

    // The page, or in its place what is being done while it is made. The page's view is made once the
    // tab is drawn (makeWebView).
    place_ = new QStackedWidget(view);
    place_->setObjectName(QStringLiteral("reportPlace"));
    place_->setMinimumSize(200, 150);
    progressView_ = new QWidget(place_);
    progressView_->setObjectName(QStringLiteral("reportProgress"));
    auto *progressLayout = new QVBoxLayout(progressView_);
    progressLayout->addStretch(1);
    progressLabel_ = new QLabel(progressView_);
    progressLabel_->setObjectName(QStringLiteral("reportProgressText"));
    progressLabel_->setAlignment(Qt::AlignCenter);
    progressLabel_->setWordWrap(true);
    progressLayout->addWidget(progressLabel_);
    progressBar_ = new QProgressBar(progressView_);
    progressBar_->setObjectName(QStringLiteral("reportProgressIndicator"));
    progressBar_->setAccessibleName(kit::localized("Making the report"));
    progressBar_->setRange(0, 0); // busy: how long a script takes is not known
    progressBar_->setTextVisible(false);
    progressBar_->setMaximumWidth(240);
    progressLayout->addWidget(progressBar_, 0, Qt::AlignHCenter);
    cancelButton_ = new QPushButton(kit::localized("Cancel"), progressView_);
    cancelButton_->setObjectName(QStringLiteral("cancelReport"));
    cancelButton_->setAutoDefault(false);
    progressLayout->addWidget(cancelButton_, 0, Qt::AlignHCenter);
    progressLayout->addStretch(2);
    // The progress view is the only one in the stack at first, so there is something to show
    // before the web view exists.
    place_->addWidget(progressView_);
    place_->setCurrentWidget(progressView_);
    layout->addWidget(place_, 1);

    // It has no parent because the web view that shows it is made later; the destructor deletes
    // it.
    contextMenu_ = new QMenu;
    kit::addMenuItem(contextMenu_, kit::localized("Refresh"), QStringLiteral("refresh:"), kit::Value(), this);
    contextMenu_->addSeparator();
    kit::addMenuItem(contextMenu_, kit::localized("Print…"), QStringLiteral("printContent:"), kit::Value(), this);
    kit::addMenuItem(contextMenu_, kit::localized("Save as PDF…"), QStringLiteral("saveAsPDF:"), kit::Value(), this);

    kit::WeakRef<RVReportsTabController> self(this);
    // Wraps an action so that it runs only while the tab lives, since the widgets may outlast it.
    // The locked reference also keeps the tab alive until the action returns, and the signal's
    // arguments are passed on after the tab.
    const auto withSelf = [self](auto action) {
        return [self, action](auto &&...args) {
            if (kit::Ref<RVReportsTabController> tab = self.lock())
                action(*tab, args...);
        };
    };
    // The index fits reports_ because rebuildReportPopUp adds the entries in that order. Choosing
    // the current entry again makes its page anew, as setSelectedReport reloads in any case.
    QObject::connect(reportPopUp_, &QComboBox::activated, view, withSelf([](RVReportsTabController &tab, int index) {
                         if (!tab.updatingControls_ && index >= 0 && std::size_t(index) < tab.reports_.size())
                             tab.setSelectedReport(tab.reports_[std::size_t(index)].get());
                     }));
    QObject::connect(refreshButton, &QPushButton::clicked, view,
                     withSelf([](RVReportsTabController &tab, bool) { tab.refresh(); }));
    QObject::connect(printButton, &QPushButton::clicked, view,
                     withSelf([](RVReportsTabController &tab, bool) { tab.printContent(); }));
    QObject::connect(pdfButton, &QPushButton::clicked, view,
                     withSelf([](RVReportsTabController &tab, bool) { tab.saveAsPDF(); }));
    QObject::connect(cancelButton_, &QPushButton::clicked, view,
                     withSelf([](RVReportsTabController &tab, bool) { tab.cancelGeneration(); }));

    // These come last because they fill and set the widgets made above.
    loadReports();
    updateDateRangeControls();
    updatePageButtons();
    // The first report begins at a later pass, so that the tab is drawn first, and its page's view is
    // made at a pass of its own (the first of the process starts the web engine: its processes and
    // their set-up are most of a tenth of a second at 100 000 transactions).
    firstReportWaits_ = true;
    return view;
}

// Does nothing if the web view exists or the tab's view is not loaded yet, so it may be called
// from more than one path.
void RVReportsTabController::makeWebView()
{
    KIT_ASSERT_MAIN_THREAD();
    if (webView_ || !place_)
        return;
    webView_ = new kit::HTMLView(place_);
    webView_->setObjectName(QStringLiteral("reportWebView"));
    webView_->setAccessibleName(kit::localized("Report"));
    webView_->setMinimumSize(200, 150);
    webView_->setContextMenu(contextMenu_);
    // Added to the stack but not made current: the progress stays in front until showPage.
    place_->addWidget(webView_);
    kit::WeakRef<RVReportsTabController> self(this);
    QObject::connect(webView_, &kit::HTMLView::statusTextChanged, place_, [self](const QString &text) {
        if (kit::Ref<RVReportsTabController> tab = self.lock())
            tab->setStatusText(text);
    });
}

void RVReportsTabController::loadReports()
{
    willChangeValueForKey(u"reports");
    // Folders set on the tab replace the standard ones; they are not searched in addition.
    reports_ = RVPortfolioReportsInFolders(reportFolders_.isEmpty() ? RVPortfolioReportFolders() : reportFolders_);
    didChangeValueForKey(u"reports");
    rebuildReportPopUp();
}

void RVReportsTabController::rebuildReportPopUp()
{
    if (!reportPopUp_)
        return;
    // While this is set, the pop-up's handler ignores what it is told, so that refilling the list
    // is not taken for a choice by the user.
    updatingControls_ = true;
    reportPopUp_->clear();
    // Stays -1, which shows no entry as chosen, when the selected report is null or not in the
    // list. Reports are compared by identity, so two with the same title are kept apart.
    int current = -1;
    for (std::size_t i = 0; i < reports_.size(); ++i) {
        reportPopUp_->addItem(reports_[i]->title());
        if (reports_[i] == selectedReport_)
            current = int(i);
    }
    reportPopUp_->setCurrentIndex(current);
    reportPopUp_->setEnabled(!reports_.empty());
    updatingControls_ = false;
}

// Takes the report whose template path was remembered, else the first in the list. With reports A
// and B and the path of B remembered, B is chosen; if B's template is gone, A is, and A's path is
// then the one remembered.
void RVReportsTabController::chooseReport()
{
    if (reports_.empty())
        return;
    RVScriptedPortfolioReport *chosen = nullptr;
    for (const auto &report : reports_)
        if (!selectedReportPath_.isEmpty() && report->templatePath() == selectedReportPath_) {
            chosen = report.get();
            break;
        }
    if (!chosen)
        chosen = reports_.front().get();
    setSelectedReport(chosen);
}

// Observers, the remembered path and the pop-up change only with a different report, but the
// reload follows in either case. Activation depends on that to make the page again for the report
// already selected.
void RVReportsTabController::setSelectedReport(RVScriptedPortfolioReport *report)
{
    KIT_ASSERT_MAIN_THREAD();
    if (report != selectedReport_.get()) {
        changeValueForKey(u"selectedReport", [&] { selectedReport_ = kit::Ref<RVScriptedPortfolioReport>(report); });
        setSelectedReportPath(report ? report->templatePath() : QString());
        rebuildReportPopUp();
    }
    reloadReport();
}

// Only remembers the path. The report that belongs to it is looked up by chooseReport at the next
// activation.
void RVReportsTabController::setSelectedReportPath(const QString &path)
{
    if (path == selectedReportPath_)
        return;
    changeValueForKey(u"selectedReportPath", [&] { selectedReportPath_ = path; });
}

void RVReportsTabController::reloadReport()
{
    KIT_ASSERT_MAIN_THREAD();
    if (selectedReport_) {
        // The dates are taken now; reloads within one pass (a period change tells of each date it
        // clears and of its code) make one page, with what the last of them took.
        const bool scheduled = pendingGeneration_.has_value();
        pendingGeneration_ =
            PendingGeneration{selectedReport_, dateRangeController_->fromDate(), dateRangeController_->toDate()};
        if (!scheduled) {
            kit::WeakRef<RVReportsTabController> self(this);
            kit::RunLoop::current().performAfterDelay(
                0,
                [self] {
                    kit::Ref<RVReportsTabController> tab = self.lock();
                    if (!tab || !tab->pendingGeneration_)
                        return;
                    PendingGeneration pending = std::move(*tab->pendingGeneration_);
                    // Emptied before generate runs, so that a reload asked for while the page is
                    // being made schedules a call of its own instead of counting as already
                    // scheduled.
                    tab->pendingGeneration_.reset();
                    tab->generate(pending.report, pending.from, pending.to);
                },
                kit::RunLoopMode::Default, this);
        }
    }
    // Cleared even when no report is selected; otherwise quotesUpdated would take a refresh as
    // still on its way and ignore the changes that follow.
    reportRefreshScheduled_ = false;
}

// Ends the job under way and starts a new one. When the web view exists and this is not the first
// report, the first slice runs right here, so that a report done in one slice replaces the old
// page without the progress showing in between.
void RVReportsTabController::generate(kit::Ref<RVScriptedPortfolioReport> report, std::optional<kit::Date> from,
                                      std::optional<kit::Date> to, bool remade)
{
    KIT_ASSERT_MAIN_THREAD();
    // Calling view() loads the widgets if need be; the progress and the web view have their place
    // there.
    if (!report || !view())
        return;
    endJob();
    ++generationsBegun_;
    auto job = std::make_unique<Job>();
    job->report = report;
    job->serial = nextJobSerial++;
    job->from = from;
    job->to = to;
    job->remade = remade;
    // A counted reference, so that the portfolio outlives the work even if the tab turns to
    // another one between two slices.
    const kit::Ref<RVAbstractPortfolio> shown(portfolio());
    // The closure holds copies and counted references and nothing of the tab.
    job->work = std::make_unique<KTSlicedWork>([report, shown, from, to, page = job->page] {
        *page = report->generateHTMLReportForPortfolio(shown.get(), from, to);
    });
    job->clock.start();
    job_ = std::move(job);
    // The exchange stands first in the condition so that the flag is cleared whether or not the
    // web view exists. Only the first report after loadView waits on its account.
    if (std::exchange(firstReportWaits_, false) || !webView_) {
        showProgress(kit::localized("Making the report…"), false);
        if (webView_) {
            scheduleSlice();
            return;
        }
        // The page's view first, at the next pass; the first slice at the pass after it.
        kit::WeakRef<RVReportsTabController> self(this);
        const quint64 serial = job_->serial;
        kit::RunLoop::current().performAfterDelay(
            0,
            [self, serial] {
                // Only for the page still asked for: a page dropped meanwhile starts no web engine.
                kit::Ref<RVReportsTabController> tab = self.lock();
                if (!tab || !tab->job_ || tab->job_->serial != serial)
                    return;
                tab->makeWebView();
                tab->scheduleSlice();
            },
            kit::RunLoopMode::Default, this);
        return;
    }
    runSlice();
}

// Runs the script for one slice of sliceDuration_. Afterwards the job is dropped, goes on at a
// later pass, waits for price histories, or is finished and its page shown.
void RVReportsTabController::runSlice()
{
    KIT_ASSERT_MAIN_THREAD();
    if (!job_)
        return;
    // The changes made since the last slice are told first: a deletion among them drops the page
    // being made before it reads anything again.
    if (RVAbstractPortfolio *shown = portfolio(); shown && shown->managedObjectContext() && job_->work->slices() > 0) {
        // Left out before the first slice, when the script has read nothing yet. Telling the
        // changes can reach contextChanged, which may end the job, so job_ is tested again right
        // after.
        shown->managedObjectContext()->processPendingChanges();
        if (!job_)
            return;
    }
    // The reference holds through the slice, because endJob only marks a job that is ended from
    // inside its own work.
    Job &job = *job_;
    bool done = false;
    QString failure;
    {
        // Lives for this slice only, so that it notes what the script reads and not what the rest
        // of the program reads between two slices.
        RVQuoteClient::UnloadedHistoryNotes notes;
        try {
            done = job.work->runSlice(sliceDuration_);
        } catch (const std::exception &exception) {
            // Not the language's own (those are the page): the page says what happened.
            done = true;
            failure = QString::fromUtf8(exception.what());
        }
        // Read before the notes go out of scope. A client seen in an earlier slice fails the
        // insert and is not listed twice.
        for (const kit::Ref<RVQuoteClient> &client : notes.clients())
            if (job.noted.insert(client.get()).second)
                job.unloaded.push_back(client);
    }
    // Comes before the other outcomes: a job ended during its slice must not show its page, even
    // if it was completed in that slice.
    if (job.dropped) {
        job_.reset();
        return;
    }
    if (!done) {
        // A report that needs more than one slice gives way to the progress text at once. The bar
        // and the Cancel button join it only when kProgressDelay has passed at the end of a slice.
        showProgress(kit::localized("Making the report…"), job.clock.elapsed() >= kProgressDelay.count());
        scheduleSlice();
        return;
    }
    if (!job.unloaded.empty() && !job.remade) {
        // Made without histories that were loading (their loads all started by now): made again,
        // once, when they are in; the page shown meanwhile stays the progress.
        job.waiting = true;
        for (const kit::Ref<RVQuoteClient> &client : job.unloaded)
            job.loads.push_back(client->observe(u"isUpdatingHistoricalQuotes", 0, this,
                                                [this](const kit::Change &) { unloadedHistoryArrived(); }));
        showProgress(kit::localized("Making the report…"), job.clock.elapsed() >= kProgressDelay.count());
        // Called once directly, since a load that ended before the observing began sends no
        // further change and the job would wait for ever.
        unloadedHistoryArrived();
        return;
    }
    // Taken out of the job, because the template's path is still needed after the job is gone.
    const kit::Ref<RVScriptedPortfolioReport> report = job.report;
    lastPageSlices_ = job.work->slices();
    // The failure stays null unless the slice threw; in that case its text becomes the page.
    lastPage_ = failure.isNull() ? std::move(*job.page) : RVScriptedPortfolioReport::messagePage(failure);
    // Let go before the page is shown, so that whatever this sets off finds no job under way.
    job_.reset();
    ++generationCount_;
    webView()->showPage(lastPage_, report->templatePath());
    showPage();
}

// Needs a job. The delay of 0 hands the thread back to the run loop, which can handle events such
// as a click on Cancel before the next slice. If job 7 scheduled the call and job 8 has taken
// over, the numbers differ and nothing runs.
void RVReportsTabController::scheduleSlice()
{
    kit::WeakRef<RVReportsTabController> self(this);
    const quint64 serial = job_->serial;
    kit::RunLoop::current().performAfterDelay(
        0,
        [self, serial] {
            if (kit::Ref<RVReportsTabController> tab = self.lock(); tab && tab->job_ && tab->job_->serial == serial)
                tab->runSlice();
        },
        kit::RunLoopMode::Default, this);
}

// Drops the job under way, if there is one. When called from inside the job's own slice, job_
// stays set until runSlice lets go of it.
void RVReportsTabController::endJob()
{
    if (!job_)
        return;
    // From inside the work itself (a notification the script's reads caused): it is dropped when its
    // slice has handed the thread back.
    if (KTSlicedWork::current() == job_->work.get()) {
        job_->dropped = true;
        return;
    }
    // Cancelling unwinds the work here; nothing it made is kept.
    job_.reset();
}

// Does nothing without a job, so that a finished page stays in front. A slice already scheduled
// finds no job with its number.
void RVReportsTabController::cancelGeneration()
{
    KIT_ASSERT_MAIN_THREAD();
    if (!job_)
        return;
    endJob();
    showProgress(kit::localized("The report was cancelled. Choose Refresh to make it."), false);
}

QWidget *RVReportsTabController::progressView()
{
    if (!progressView_)
        view();
    return progressView_;
}

// Looks up the buttons by the object names that loadView gives them. A button renamed there is not
// found here and keeps its state.
void RVReportsTabController::updatePageButtons()
{
    if (!place_)
        return;
    // Print… and Save as PDF… only for the page of the report chosen.
    for (const char *name : {"printContent", "saveAsPDF"})
        if (auto *button = place_->parentWidget()->findChild<QPushButton *>(QLatin1String(name)))
            button->setEnabled(pageShown_);
}

// With busy false there is only the text, as before the first slice or after cancelling. The page
// counts as not shown even if there are no widgets yet, so that printing and saving are off.
void RVReportsTabController::showProgress(const QString &text, bool busy)
{
    pageShown_ = false;
    updatePageButtons();
    if (!place_)
        return;
    progressLabel_->setText(text);
    progressBar_->setVisible(busy);
    cancelButton_->setVisible(busy);
    place_->setCurrentWidget(progressView_);
}

void RVReportsTabController::showPage()
{
    pageShown_ = true;
    updatePageButtons();
    // Asks through webView(), so that a page finished before the web view was made still gets one.
    if (place_)
        place_->setCurrentWidget(webView());
}

// Runs at each change of an observed client and once directly from runSlice; the job goes on only
// when the last client has left the list.
void RVReportsTabController::unloadedHistoryArrived()
{
    if (!job_ || !job_->waiting)
        return;
    Job &job = *job_;
    // A client leaves the list when its history is loaded, when it is no longer updating (a load
    // that failed is over too) or when it has no context any more. Of three clients, one loaded,
    // one failed and one still updating, only the third stays and the job waits on.
    std::erase_if(job.unloaded, [](const kit::Ref<RVQuoteClient> &client) {
        return client->hasLoadedHistory() || !client->isUpdatingHistoricalQuotes() || !client->managedObjectContext();
    });
    if (!job.unloaded.empty())
        return;
    // Made again at the next pass (not from inside the observation that told it).
    job.waiting = false;
    kit::WeakRef<RVReportsTabController> self(this);
    const quint64 serial = job.serial;
    // With waiting now false, further changes before that pass return early, so the second making
    // is scheduled once.
    kit::RunLoop::current().performAfterDelay(
        0,
        [self, serial] {
            kit::Ref<RVReportsTabController> tab = self.lock();
            if (!tab || !tab->job_ || tab->job_->serial != serial)
                return;
            // The clock of the first making goes on: the progress shows as for one long making.
            const kit::Ref<RVScriptedPortfolioReport> report = tab->job_->report;
            // Copied first, because generate ends this job and starts the new one with a fresh
            // clock.
            const QElapsedTimer clock = tab->job_->clock;
            tab->generate(report, tab->job_->from, tab->job_->to, true);
            // When the web view exists generate runs the first slice itself, so the job may be
            // over by now.
            if (tab->job_)
                tab->job_->clock = clock;
        },
        kit::RunLoopMode::Default, this);
}

void RVReportsTabController::quotesUpdated()
{
    // A page that read prices without their histories is made again when they are in: their
    // arrival changes nothing before that.
    if (job_ && !job_->unloaded.empty() && !job_->remade)
        return;
    // The first change of a pass sets the flag and reloadReport clears it. Fifty prices that
    // arrive in one pass therefore lead to one reload.
    if (reportRefreshScheduled_)
        return;
    reportRefreshScheduled_ = true;
    kit::WeakRef<RVReportsTabController> self(this);
    kit::RunLoop::current().performAfterDelay(
        0,
        [self] {
            if (kit::Ref<RVReportsTabController> tab = self.lock())
                tab->reloadReport();
        },
        kit::RunLoopMode::Default, this);
}

// The order matters: view() loads the list of reports, from which chooseReport picks one and asks
// for its page.
void RVReportsTabController::willActivate()
{
    RVContentViewController::willActivate();
    view();
    chooseReport();
    startObserving();
}

void RVReportsTabController::willDeactivate()
{
    RVContentViewController::willDeactivate();
    // Changes are not followed while the tab is inactive. Nothing is lost by that, since
    // activation asks for a new page.
    stopObserving();
    // Moving on drops the page being made (activation makes it again).
    endJob();
}

void RVReportsTabController::willCleanUp()
{
    endJob();
    stopObserving();
    dateRangeController_->setDelegate(nullptr);
    RVContentViewController::willCleanUp();
}

// The observers follow the represented object's instruments, so they are taken off before the
// change and put on again after it. An inactive tab only drops its job; its page is made at
// activation.
void RVReportsTabController::setRepresentedObject(const kit::Value &object)
{
    KIT_ASSERT_MAIN_THREAD();
    const bool observing = active();
    if (observing)
        stopObserving();
    // The page being made is another portfolio's.
    endJob();
    RVContentViewController::setRepresentedObject(object);
    if (observing) {
        startObserving();
        reloadReport();
    }
}

void RVReportsTabController::startObserving()
{
    // Takes off what an earlier call put on, so that a second start does not register the tab
    // twice.
    stopObserving();
    instrumentsObserver_ = std::make_unique<RVCollectionObserver>(
        this, u"representedObject.instruments",
        QStringList{QStringLiteral("historicalQuotes"), QStringLiteral("currentQuote.price")},
        [this] { quotesUpdated(); });
    // Edits of the transactions (amounts, dates, notes, ...) change no instrument.
    kit::WeakRef<RVReportsTabController> self(this);
    // Names no context here; contextChanged compares the sender with the context of the portfolio
    // shown.
    contextObservation_ = kit::NotificationCenter::defaultCenter().addObserver(
        this, kit::ManagedObjectContext::objectsDidChangeNotification, nullptr,
        [self](const kit::Notification &notification) {
            if (kit::Ref<RVReportsTabController> tab = self.lock())
                tab->contextChanged(notification);
        });
}

void RVReportsTabController::stopObserving()
{
    instrumentsObserver_.reset();
    if (contextObservation_) {
        kit::NotificationCenter::defaultCenter().removeObservation(contextObservation_);
        // Zero stands for no observation, so a second call removes nothing.
        contextObservation_ = 0;
    }
}

// Asks two things in turn: whether a deletion touches the page being made, which then starts again
// whatever was deleted, and whether the change concerns the portfolio shown.
void RVReportsTabController::contextChanged(const kit::Notification &notification)
{
    RVAbstractPortfolio *shown = portfolio();
    // A page being made must not read objects that are gone: any deletion in its context starts it
    // again.
    if (job_ && shown && notification.object() == shown->managedObjectContext()) {
        const kit::Value deleted =
            notification.userInfo().value(kit::Value(kit::ManagedObjectContext::deletedObjectsKey));
        if (deleted.isSet() && !deleted.toSet().isEmpty()) {
            endJob();
            showProgress(kit::localized("Making the report…"), false);
            // A refresh may already be marked as scheduled, and quotesUpdated would then return
            // without asking for the new page.
            reportRefreshScheduled_ = false;
            quotesUpdated();
            return;
        }
    }
    // With a refresh on its way there is no need to search the sets: the new page will read the
    // changed objects anyway.
    if (!shown || reportRefreshScheduled_ || notification.object() != shown->managedObjectContext())
        return;
    // For a folder these are the portfolios below it, at whatever depth, so that a transaction in
    // a nested one refreshes the folder's report too.
    const std::vector<RVPortfolio *> portfolios = shown->descendantPortfolios();
    const std::unordered_set<const kit::Object *> ours(portfolios.begin(), portfolios.end());
    // True if the set holds the object shown, one of its portfolios or a transaction of one of
    // them. A deleted transaction counts without its portfolio being asked for, so one deleted
    // from another portfolio of the same context refreshes the page as well.
    const auto concerns = [&](const kit::Value &changed, bool deleted) {
        // A kind of change that did not occur has no entry in the notification.
        if (!changed.isSet())
            return false;
        for (const kit::Value &member : changed.toSet()) {
            kit::Object *object = member.toObject();
            if (object == shown || ours.count(object))
                return true;
            if (auto *transaction = dynamic_cast<RVTransaction *>(object))
                if (deleted || ours.count(transaction->portfolio()))
                    return true;
        }
        return false;
    };
    const kit::Dictionary &info = notification.userInfo();
    if (concerns(info.value(kit::Value(kit::ManagedObjectContext::insertedObjectsKey)), false) ||
        concerns(info.value(kit::Value(kit::ManagedObjectContext::updatedObjectsKey)), false) ||
        concerns(info.value(kit::Value(kit::ManagedObjectContext::deletedObjectsKey)), true))
        quotesUpdated();
}

void RVReportsTabController::dateRangeControllerDateRangeChanged(RVDateRangeController *)
{
    updateDateRangeControls();
    reloadReport();
}

// The path is left out while none is remembered; setConfiguration reads a missing entry as an
// empty path.
kit::Dictionary RVReportsTabController::configuration() const
{
    kit::Dictionary configuration;
    configuration.insert(kDateRangeKey, kit::Value(dateRangeController_->configuration()));
    if (!selectedReportPath_.isEmpty())
        configuration.insert(kTemplatePathKey, kit::Value(selectedReportPath_));
    return configuration;
}

// Without a configuration everything stays as it is. With one, it sets the period and the
// remembered path but asks for no page; activation does that.
void RVReportsTabController::setConfiguration(const std::optional<kit::Dictionary> &configuration)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!configuration)
        return;
    // Restoring the period does not reload.
    dateRangeController_->setDelegate(nullptr);
    const kit::Value range = configuration->value(kDateRangeKey);
    // An entry that is missing or no dictionary leaves the current period in place.
    if (range.isDictionary())
        dateRangeController_->setConfiguration(range.toDictionary());
    dateRangeController_->setDelegate(this);
    // Called by hand, because the delegate that would have done it was off during the restoring.
    updateDateRangeControls();
    const kit::Value path = configuration->value(kTemplatePathKey);
    // A missing entry, or one that is no text, clears the path, and chooseReport then takes the
    // first report.
    setSelectedReportPath(path.isString() ? path.toString() : QString());
}

QMenu *RVReportsTabController::contextMenu()
{
    view();
    return contextMenu_;
}

void RVReportsTabController::setStatusText(const QString &text)
{
    // An unchanged text is not told to observers.
    if (text == statusText_)
        return;
    changeValueForKey(u"statusText", [&] { statusText_ = text; });
}

// Falls back on the web view's window when the tab knows none of its own. The result can still be
// null, which saveAsPDF allows for.
QWidget *RVReportsTabController::sheetWindow()
{
    QWidget *shown = window();
    if (!shown && webView_)
        shown = webView_->window();
    return shown;
}

// ---- Printing and PDF ----

void RVReportsTabController::printContent()
{
    if (!selectedReport_ || !webView() || !pageShown_)
        return;
    RVPrintController::printController()->printView(webView_, sheetWindow());
}

void RVReportsTabController::saveAsPDF()
{
    if (!selectedReport_ || !webView() || !pageShown_)
        return;
    const RVAbstractPortfolio *shown = portfolio();
    // Portfolio "Main" with report "Gains" suggests "Main - Gains.pdf". Without a portfolio, or
    // with an unnamed one, it is "Gains.pdf", and a name such as "A/B" becomes "A-B".
    const QString name = shown && !shown->name().isEmpty()
        ? QStringLiteral("%1 - %2").arg(shown->name(), selectedReport_->title())
        : selectedReport_->title();
    // No folder separators in a suggested name.
    QString suggested = name;
    suggested.replace(QLatin1Char('/'), QLatin1Char('-'));
    suggested += QStringLiteral(".pdf");
    QString path;
    // The runner takes the place of the dialog and gets the bare name, without the documents
    // folder.
    if (savePanelRunner()) {
        path = savePanelRunner()(sheetWindow(), suggested);
    } else {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        path = QFileDialog::getSaveFileName(sheetWindow(), kit::localized("Save as PDF"),
                                            QDir(folder).filePath(suggested), kit::localized("PDF Files (*.pdf)"));
    }
    // An empty path means that the user cancelled.
    if (path.isEmpty())
        return;
    // "Gains" becomes "Gains.pdf"; a name that already has an extension is left as typed.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".pdf");
    // Writing ends after this method has returned, and the window may be closed by then. The
    // guarded pointer is null in that case, and the alert opens without a window.
    QPointer<QWidget> window = sheetWindow();
    writePDF(path, [window, path](const QString &error) {
        if (error.isEmpty())
            return;
        kit::Alert *alert = kit::Alert::alertWithMessageText(
            kit::format(kit::localized("The report could not be saved as \"%@\"."), QFileInfo(path).fileName()),
            QString(), QString(), QString(), error, window);
        alert->setObjectName(QStringLiteral("pdfErrorAlert"));
        if (window) {
            alert->beginSheetModalForWindow(window, [](int) {});
        } else {
            // Without a window to belong to, the alert has to delete itself when it is closed.
            alert->setAttribute(Qt::WA_DeleteOnClose);
            alert->open();
        }
    });
}

// Returns before the file is written. Each path calls done once, with an empty text for success or
// else the reason; without a web view it is called before this method returns.
void RVReportsTabController::writePDF(const QString &path, std::function<void(const QString &error)> done)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!webView()) {
        done(kit::localized("There is nothing to print."));
        return;
    }
    // The default printer's paper, with the margins of every printout.
    const QPageLayout layout = RVPrintController::pageLayout(QPrinter(QPrinter::HighResolution).pageLayout());
    // The callback owns the path and done, and nothing of the tab, so it can still finish the file
    // after the tab has gone.
    webView_->page()->printToPdf(
        [path, done = std::move(done)](const QByteArray &bytes) {
            // The web page reports a failed print by handing over no bytes; no file is touched
            // then.
            if (bytes.isEmpty()) {
                done(kit::localized("The page could not be laid out."));
                return;
            }
            // Through a temporary file: a failure leaves an existing file as it was.
            QString reason;
            if (!kit::writeFileAtomically(path, bytes, &reason)) {
                done(reason);
                return;
            }
            done(QString());
        },
        layout);
}

// ---- The period ----

void RVReportsTabController::updateDateRangeControls()
{
    // There are no controls before loadView, which calls this once it has made them. A period
    // restored earlier shows from then on.
    if (dateRangeControls_)
        dateRangeControls_->update();
}
