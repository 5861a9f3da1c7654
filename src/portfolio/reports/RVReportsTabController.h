#pragma once

// RVReportsTabController — the Reports tab of the portfolio view: a report of the represented
// portfolio or folder, made from a template (RVScriptedPortfolioReport) and shown in a locked-down
// web view (kit::HTMLView).
//
//  - The strip above the page: the report pop-up, the period (with the two dates of a custom
//    period), Refresh, Print… and Save as PDF….
//  - The report list is read once, when the view is made, from RVPortfolioReportFolders() (tests
//    may name other folders), sorted by title.
//  - At activation the report whose template path is the remembered one is chosen, else the first
//    of the list (and its path remembered); an empty list chooses and shows nothing.
//  - Reloading takes the period's dates at once and generates the page at the next pass of the run
//    loop; reloads within one pass make one page, of the report and dates the last one took (a
//    change of the period to All tells of each date it clears and of the code). A change of the
//    period, another report and Refresh reload. While the tab is active, any
//    number of changes of the instruments' prices or histories and of the portfolio's transactions
//    within one pass give one reload (the pending-refresh flag).
//  - The page is made in slices of the main thread (KTSlicedWork, at most kSliceDuration each), so
//    that the window answers while a long report is made. A page that is not done within its first
//    slice hides the page shown before at once (the place says "Making the report…"); after
//    kProgressDelay a busy indicator and Cancel show. Cancel, another reload, leaving the tab and a
//    change of the model that deletes objects drop the page being made: nothing of it is kept or
//    shown, and after Cancel the place says so until the next reload.
//  - The page's view is made at a pass of its own once a page is asked for (the process's first
//    starts the web engine), never in the pass that draws the tab nor in a page's slice; a page
//    dropped before starts none.
//  - printContent: prints the page through the print dialog (margins 10/40 points);
//    saveAsPDF: writes it as a PDF file chosen in a save panel (through a temporary file). Both only
//    while the page of the report chosen is shown.
//
// Configuration: {"dateRange": the period's configuration, "reportTemplatePath": the remembered
// path (absent when none)}. A configuration restores the period without reloading and remembers the
// path; the report is chosen at the next activation. The period starts as year to date.
//
// Observable keys: "reports", "selectedReport", "selectedReportPath", "statusText" (the address of
// the link under the pointer). Main thread only.

#include "RVPortfolioReport.h"

#include "gui/RVContentViewController.h"
#include "gui/RVDateRangeController.h"

#include "kit/NotificationCenter.h"

#include <QPointer>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QDateEdit;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class RVDateRangeControls;
class QMenu;
class RVAbstractPortfolio;
class RVCollectionObserver;

namespace kit {
class HTMLView;
}

class RVReportsTabController : public RVContentViewController, public RVDateRangeControllerDelegate
{
    KIT_OBJECT(RVReportsTabController)

public:
    RVReportsTabController();
    ~RVReportsTabController() override;

    // The folders the report list is read from (before the view is made); the default is
    // RVPortfolioReportFolders().
    void setReportFolders(QStringList folders) { reportFolders_ = std::move(folders); }

    const std::vector<kit::Ref<RVScriptedPortfolioReport>> &reports() const { return reports_; }
    RVScriptedPortfolioReport *selectedReport() const { return selectedReport_.get(); }
    // Another report is stored and its path remembered; in every case the report is reloaded.
    void setSelectedReport(RVScriptedPortfolioReport *report);
    QString selectedReportPath() const { return selectedReportPath_; }
    void setSelectedReportPath(const QString &path);

    RVDateRangeController *dateRangeController() const { return dateRangeController_.get(); }
    kit::HTMLView *webView();
    QComboBox *reportPopUp();
    QComboBox *dateRangePopUp();

    kit::Dictionary configuration() const override;
    void setConfiguration(const std::optional<kit::Dictionary> &configuration) override;
    void setRepresentedObject(const kit::Value &object) override;
    QMenu *contextMenu() override;
    QString webViewStatusText() const { return statusText_; }

    // Takes the dates now and generates the page at the next pass; clears the pending-refresh flag.
    void reloadReport();
    // refresh:
    void refresh() { reloadReport(); }
    // A change of prices, histories or transactions: one reload per pass of the run loop.
    void quotesUpdated();
    bool isReportRefreshScheduled() const { return reportRefreshScheduled_; }

    // printContent: and saveAsPDF:.
    void printContent();
    void saveAsPDF();
    // Writes the page shown as a PDF file; `done` gets the error text (empty: written).
    void writePDF(const QString &path, std::function<void(const QString &error)> done);

    // The save panel of saveAsPDF: the path chosen, or empty for Cancel. The default is the
    // platform's save dialog on the window; tests replace it.
    using SavePanelRunner = std::function<QString(QWidget *window, const QString &suggestedName)>;
    static void setSavePanelRunner(SavePanelRunner runner);

    // The pages generated so far (diagnostics and tests) and the last one.
    int generationCount() const { return generationCount_; }
    const QString &lastPage() const { return lastPage_; }
    // The pages begun so far, made to the end or not (diagnostics and tests).
    int generationsBegun() const { return generationsBegun_; }
    // The slices the last page took.
    int lastPageSlices() const { return lastPageSlices_; }

    // The longest a slice of making a page runs on the main thread, and the time after which the
    // busy indicator and Cancel show.
    static constexpr std::chrono::milliseconds kSliceDuration{50};
    static constexpr std::chrono::milliseconds kProgressDelay{500};
    // Tests make the slices shorter (0: a slice ends at the first chance).
    void setSliceDuration(std::chrono::nanoseconds duration) { sliceDuration_ = duration; }
    // A page is being made.
    bool isGenerating() const { return job_ != nullptr; }
    // The web view shows the page of the report chosen (not while one is made, nor after Cancel).
    bool isPageShown() const { return pageShown_; }
    // Cancel: drops the page being made and says so in its place.
    void cancelGeneration();
    // The place of the page while one is made or after Cancel (its text, the busy indicator and
    // Cancel).
    QWidget *progressView();

    void dateRangeControllerDateRangeChanged(RVDateRangeController *controller) override;

protected:
    QWidget *loadView() override;
    void willActivate() override;
    void willDeactivate() override;
    void willCleanUp() override;

private:
    RVAbstractPortfolio *portfolio() const;
    void registerActions();
    void loadReports();
    void chooseReport();
    void generate(kit::Ref<RVScriptedPortfolioReport> report, std::optional<kit::Date> from,
                  std::optional<kit::Date> to, bool remade = false);
    struct Job;
    void runSlice();
    // A history the page waits for may have come in.
    void unloadedHistoryArrived();
    void scheduleSlice();
    // The page's view, made once (at the pass after the tab's first report began, or when asked for).
    void makeWebView();
    void endJob();
    void showProgress(const QString &text, bool busy);
    void showPage();
    void updatePageButtons();
    void startObserving();
    void stopObserving();
    void contextChanged(const kit::Notification &notification);
    void rebuildReportPopUp();
    void updateDateRangeControls();
    void setStatusText(const QString &text);
    QWidget *sheetWindow();

    QStringList reportFolders_;
    QPointer<kit::HTMLView> webView_;
    QPointer<QStackedWidget> place_;
    QPointer<QWidget> progressView_;
    QPointer<QLabel> progressLabel_;
    QPointer<QProgressBar> progressBar_;
    QPointer<QPushButton> cancelButton_;
    std::unique_ptr<Job> job_;
    // The page a reload asked for, made at the next pass.
    struct PendingGeneration
    {
        kit::Ref<RVScriptedPortfolioReport> report;
        std::optional<kit::Date> from, to;
    };
    std::optional<PendingGeneration> pendingGeneration_;
    std::chrono::nanoseconds sliceDuration_ = kSliceDuration;
    bool pageShown_ = false;
    // From the view's making until the first report begins.
    bool firstReportWaits_ = false;
    QPointer<QMenu> contextMenu_;
    QPointer<QComboBox> reportPopUp_;
    QPointer<RVDateRangeControls> dateRangeControls_;
    kit::Ref<RVDateRangeController> dateRangeController_;
    std::vector<kit::Ref<RVScriptedPortfolioReport>> reports_;
    kit::Ref<RVScriptedPortfolioReport> selectedReport_;
    QString selectedReportPath_;
    QString statusText_;
    std::unique_ptr<RVCollectionObserver> instrumentsObserver_;
    kit::NotificationCenter::ObserverId contextObservation_ = 0;
    bool reportRefreshScheduled_ = false;
    bool updatingControls_ = false;
    int generationCount_ = 0;
    int generationsBegun_ = 0;
    int lastPageSlices_ = 0;
    QString lastPage_;
};
