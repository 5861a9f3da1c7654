#pragma once

// RVPrintController — prints HTML made from a template: the template (a bundle resource of type
// "html", "printTemplate" unless named) is expanded with the values by RVTemplateEngine, every value
// HTML-escaped; the page is laid out in a web view that is never shown (JavaScript off, no loads
// but the page's own local files); then the print dialog runs as a sheet on the window, and the
// page is printed with margins of 10 points left and right and 40 points top and bottom. The page
// is a kit::HTMLView (served from memory with the template's folder as its base); a page already
// shown in a view (a report) prints through printView with the same dialog and margins.
//
// Pages are printed as text: the web engine makes a PDF of the page (paginated, text selectable and
// searchable), which is written to the file chosen in the dialog (through a temporary file and a
// rename) or handed to the chosen printer's queue. A table's columns are fitted to the page: when
// they are wider than it, the page turns to landscape, then the type gets smaller (down to two
// thirds), and only then may cells break their lines; a column is never cut off.
//
// A template that cannot be read or expanded, a page that does not load and a printer that fails are
// told in an alert on the window; nothing prints then.
//
// The controller keeps itself alive from printWithValues until the printout has ended (printed,
// cancelled or failed) and then deletes itself. Main thread only.

#include "foundation/RVError.h"

#include "kit/Value.h"

#include <QByteArray>
#include <QObject>
#include <QPageLayout>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QPrinter;
class QWidget;

namespace kit {
class HTMLView;
}

class RVPrintController : public QObject
{
    Q_OBJECT

public:
    // A new controller; it deletes itself when its printout ends.
    static RVPrintController *printController();

    // The print template "printTemplate" with the values, on the window.
    void printWithValues(const kit::Dictionary &values, QWidget *window);
    void printWithTemplate(const QString &templateName, const kit::Dictionary &values, QWidget *window);
    // The page the view shows, through the print dialog on the window. The view is not owned; a view
    // that goes before the printout ends ends it.
    void printView(kit::HTMLView *view, QWidget *window);

    // The page layout of every printout: the printer's page with margins of 10 points left and right
    // and 40 points top and bottom.
    static QPageLayout pageLayout(const QPageLayout &pageOfPrinter);

    // How a table fits the page: the orientation to print in, the type's size as a share of the
    // template's (1 as it is, at the least kSmallestTypeScale) and whether cells may break lines.
    static constexpr double kSmallestTypeScale = 2.0 / 3.0;
    struct PageFit
    {
        QPageLayout::Orientation orientation = QPageLayout::Portrait;
        double typeScale = 1.0;
        bool breaksLines = false;
        bool operator==(const PageFit &) const = default;
    };
    // The widths in points that the columns of the table in the values ("headers", "rows",
    // "totals") take in the template's type, on one line each, with the cells' padding.
    static std::vector<double> columnWidthsForValues(const kit::Dictionary &values);
    // The fit of columns that wide on the page (the page's own orientation while they fit it).
    static PageFit pageFitForColumnWidths(const std::vector<double> &widths, const QPageLayout &page);
    // The expanded page with the type size and line breaking of the fit.
    static QString htmlFittedToPage(const QString &html, const PageFit &fit);

    // Hands a PDF file to a printer's queue with the job's options as the dialog set them
    // ("copies", "collate", "sides"): true when the queue took it, else false with the error. The
    // default goes to the desktop's print system (CUPS); tests replace it.
    using PrintJobOptions = std::vector<std::pair<QByteArray, QByteArray>>;
    using PrintJobSubmitter = std::function<bool(const QString &printerName, const QString &pdfPath,
                                                 const QString &title, const PrintJobOptions &options, RVError *error)>;
    // The options of a job on the printer, as its dialog left it.
    static PrintJobOptions printJobOptions(const QPrinter &printer);
    static void setPrintJobSubmitter(PrintJobSubmitter submitter);

    // The template's text expanded with the values (HTML-escaped); nothing, with the error filled,
    // when the file cannot be read or expanded.
    static std::optional<QString> htmlWithTemplatePath(const QString &path, const kit::Dictionary &values,
                                                       RVError *error);

    // The print dialog: set up the printer and call `done` with true to print, false for Cancel.
    // The default shows the platform's print dialog as a sheet of the window; tests replace it.
    using PrintDialogRunner = std::function<void(QPrinter &printer, QWidget *window, std::function<void(bool)> done)>;
    static void setPrintDialogRunner(PrintDialogRunner runner);
    // Told when a printout ends: true when it printed (tests and callers that wait).
    static void setPrintoutDidEndHandler(std::function<void(bool printed, const QString &error)> handler);

    // Switches the web engine's sandbox off when the process runs as root (it refuses to start
    // otherwise), and lets the engine put what pages show on the accessibility bus when the
    // desktop's accessibility is on; call before the first web view.
    static void prepareWebEngine();

private:
    RVPrintController();
    ~RVPrintController() override;

    void loadFinished(bool ok);
    void runPrintDialog();
    // After the dialog: lays the page out again for the fit when it must, then prints.
    void printPages();
    void makePDF();
    void deliverPDF(const QByteArray &pdf);
    void printFinished(bool success);
    void fail(const QString &message, const QString &information);
    void finish(bool printed, const QString &error);

    QPointer<QWidget> window_;
    QPointer<kit::HTMLView> view_;
    bool ownsView_ = false;
    std::unique_ptr<QPrinter> printer_;
    bool finished_ = false;
    // A table printout: the expanded page and its columns' widths; the fit it is laid out for.
    QString html_;
    QString templatePath_;
    std::vector<double> columnWidths_;
    PageFit shownFit_;
    QPageLayout printLayout_;
    bool laidOutForPrinting_ = false;
};
