/*
 * Prints a table made from an HTML template, or a report already shown in a web view, by turning
 * the page into a PDF and sending that to a file or to the print system. A table is first loaded
 * into a view of its own; when that has loaded, the print dialog opens, and the paper chosen there
 * may call for a second load in smaller type before the PDF is made. A report goes straight to the
 * dialog and is printed as it stands. The steps are asynchronous and meet in finish(), which
 * reports the outcome once and has the controller delete itself. The dialog runner, job submitter
 * and end handler are shared by the whole process.
 */
#include "RVPrintController.h"

#include "foundation/RVErrorCodes.h"

#include "foundation/RVTemplateEngine.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/FileWriting.h"
#include "kit/Format.h"
#include "kit/ui/Alert.h"
#include "kit/ui/html/HTMLView.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QLibrary>
#include <QPageLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <QTemporaryFile>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>

namespace {

// Empty unless one has been set; runPrintDialog() then shows the toolkit's own dialog.
RVPrintController::PrintDialogRunner &dialogRunner()
{
    static RVPrintController::PrintDialogRunner runner;
    return runner;
}

std::function<void(bool, const QString &)> &didEndHandler()
{
    static std::function<void(bool, const QString &)> handler;
    return handler;
}

// The print system's own entry points, found at run time (the toolkit's printing links the library
// already; nothing else of it is needed).
bool submitToPrintSystem(const QString &printerName, const QString &pdfPath, const QString &title,
                         const RVPrintController::PrintJobOptions &jobOptions, RVError *error)
{
    const auto refused = [error](const QString &why) {
        RVErrorDetailedSet(error, RVErrorDomain(), RVGeneralError, __FILE__, __LINE__, kit::Value(why),
                           RVLocalizedDescriptionKey);
        return false;
    };
    // Has the layout of the CUPS option record, two writable string pointers, since the array is
    // handed to the library as it is.
    struct Option
    {
        char *name;
        char *value;
    };
    using PrintFile = int (*)(const char *, const char *, const char *, int, Option *);
    using LastErrorString = const char *(*)();
    static QLibrary library(QStringLiteral("cups"), 2);
    auto printFile = reinterpret_cast<PrintFile>(library.resolve("cupsPrintFile"));
    auto lastError = reinterpret_cast<LastErrorString>(library.resolve("cupsLastErrorString"));
    if (!printFile)
        return refused(kit::localized("No print system was found."));
    // The options point into this copy, so it must stay alive and unchanged until the call below
    // returns.
    RVPrintController::PrintJobOptions texts = jobOptions; // the library takes writable strings
    std::vector<Option> options;
    for (auto &[name, value] : texts)
        options.push_back(Option{name.data(), value.data()});
    const int job = printFile(printerName.toLocal8Bit().constData(), QFile::encodeName(pdfPath).constData(),
                              title.toUtf8().constData(), int(options.size()), options.data());
    // CUPS answers with the job's number, or 0 when it did not take the job; the reason is then
    // asked for separately.
    if (job > 0)
        return true;
    return refused(lastError ? QString::fromUtf8(lastError()) : kit::localized("The printer reported an error."));
}

// Whether assistive technologies are in use: forced on for this program, or switched on for the
// session (the accessibility bus's own status, which the toolkit asks too).
bool desktopAccessibilityIsOn()
{
    if (!qEnvironmentVariableIsEmpty("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"))
        return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage ask =
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    ask << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
    // Waits at most half a second, so a bus that does not answer cannot hold up the start for
    // long; a timeout counts as off. The property arrives wrapped in a variant, hence the two
    // steps to the boolean.
    const QDBusMessage answer = bus.call(ask, QDBus::Block, 500);
    return answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty() &&
        answer.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

// Starts with the CUPS function, and setPrintJobSubmitter() puts it back when given an empty one,
// so deliverPDF() can call it without a test.
RVPrintController::PrintJobSubmitter &jobSubmitter()
{
    static RVPrintController::PrintJobSubmitter submitter = submitToPrintSystem;
    return submitter;
}

// The template's type: its body size in points, and the cells' padding on either side.
constexpr double kTemplateTypePoints = 9.0;
constexpr double kCellPaddingPoints = 4.0;
// Measured at ten times the size for exact advances, then brought back.
constexpr int kMeasuringPixels = 90;

// The template's type, measured: one set of metrics for the whole table.
class TypeMeasure
{
public:
    TypeMeasure() : plain_(font(false)), bold_(font(true)) { }
    // The width in points of the longest line, since a cell with line breaks is as wide as that
    // line. An advance of 450 pixels at the measuring size gives 450 * 9 / 90 = 45 points.
    double widthOfText(const QString &text, bool bold) const
    {
        const QFontMetricsF &metrics = bold ? bold_ : plain_;
        double widest = 0;
        for (const QStringView line : QStringView(text).split(QLatin1Char('\n')))
            widest = std::max(widest, metrics.horizontalAdvance(line.toString()));
        return widest * kTemplateTypePoints / kMeasuringPixels;
    }

private:
    static QFont font(bool bold)
    {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(kMeasuringPixels);
        font.setBold(bold);
        return font;
    }
    QFontMetricsF plain_;
    QFontMetricsF bold_;
};

// Raises each column's width to what these cells need, so calls for headers, rows and totals add
// up to the widest of them. Rows may differ in length; the list grows to the longest. A text of 45
// points needs 45 + 2 * 4 = 53, and a cell that is no dictionary counts as empty and needs 8.
void widenColumns(std::vector<double> &widths, const kit::Array &cells, bool bold, const TypeMeasure &measure)
{
    if (widths.size() < cells.size())
        widths.resize(cells.size(), 0.0);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const kit::Value &cell = cells[i];
        const QString text =
            cell.isDictionary() ? cell.toDictionary().value(kit::Value("value")).toString() : QString();
        widths[i] = std::max(widths[i], measure.widthOfText(text, bold) + 2 * kCellPaddingPoints);
    }
}

// The width left between the margins once the page is turned. A4 is 595 by 842 points, so with
// side margins of 10 it offers 575 upright and 822 in landscape.
double printableWidth(const QPageLayout &page, QPageLayout::Orientation orientation)
{
    QPageLayout turned = page;
    turned.setOrientation(orientation);
    return turned.paintRect(QPageLayout::Point).width();
}

} // namespace

// The caller need not keep or delete the result: finish() schedules its deletion.
RVPrintController *RVPrintController::printController() { return new RVPrintController; }

RVPrintController::RVPrintController() = default;

RVPrintController::~RVPrintController()
{
    // A report's view belongs to whoever passed it in and is left alone.
    if (ownsView_)
        delete view_.data();
}

void RVPrintController::setPrintDialogRunner(PrintDialogRunner runner) { dialogRunner() = std::move(runner); }

RVPrintController::PrintJobOptions RVPrintController::printJobOptions(const QPrinter &printer)
{
    PrintJobOptions options;
    // The page ranges are not among the options, because makePDF() already leaves the other pages
    // out of the PDF.
    options.emplace_back("copies", QByteArray::number(std::max(1, printer.copyCount())));
    options.emplace_back("collate", printer.collateCopies() ? "true" : "false");
    switch (printer.duplex()) {
    case QPrinter::DuplexNone:
        options.emplace_back("sides", "one-sided");
        break;
    case QPrinter::DuplexLongSide:
        options.emplace_back("sides", "two-sided-long-edge");
        break;
    case QPrinter::DuplexShortSide:
        options.emplace_back("sides", "two-sided-short-edge");
        break;
    // Automatic means turning on the paper's long edge when upright and on the short edge in
    // landscape, so that both sides read the same way up.
    case QPrinter::DuplexAuto:
        options.emplace_back("sides",
                             printer.pageLayout().orientation() == QPageLayout::Landscape ? "two-sided-short-edge"
                                                                                          : "two-sided-long-edge");
        break;
    }
    return options;
}

void RVPrintController::setPrintJobSubmitter(PrintJobSubmitter submitter)
{
    jobSubmitter() = submitter ? std::move(submitter) : PrintJobSubmitter(submitToPrintSystem);
}

std::vector<double> RVPrintController::columnWidthsForValues(const kit::Dictionary &values)
{
    const TypeMeasure measure;
    std::vector<double> widths;
    // Headers and totals are measured bold, rows plain. The cells of a total lie one level deeper,
    // under "values".
    widenColumns(widths, values.value(kit::Value("headers")).toArray(), true, measure);
    for (const kit::Value &row : values.value(kit::Value("rows")).toArray())
        widenColumns(widths, row.toArray(), false, measure);
    for (const kit::Value &total : values.value(kit::Value("totals")).toArray())
        widenColumns(widths, total.toDictionary().value(kit::Value("values")).toArray(), true, measure);
    return widths;
}

// Tries the least change first: the page as chosen, then landscape, then smaller type, and last
// broken lines. On A4 with side margins of 10, columns of 600 points count as 612 with the
// allowance; that is more than 575 but fits the 822 of landscape, so the type keeps its size.
RVPrintController::PageFit RVPrintController::pageFitForColumnWidths(const std::vector<double> &widths,
                                                                     const QPageLayout &page)
{
    double total = 0;
    for (double width : widths)
        total += width;
    // A little room for the rounding of the engine's type.
    total *= 1.02;
    PageFit fit;
    fit.orientation = page.orientation();
    if (total <= printableWidth(page, fit.orientation))
        return fit;
    fit.orientation = QPageLayout::Landscape;
    const double room = printableWidth(page, fit.orientation);
    if (total <= room)
        return fit;
    // Columns of 1020 points in a room of 822 ask for a scale of about 0.81, which is taken unless
    // it is below the smallest allowed. Lines break only when the table is too wide even at that
    // smallest scale.
    fit.typeScale = std::max(kSmallestTypeScale, room / total);
    fit.breaksLines = total * kSmallestTypeScale > room;
    return fit;
}

QString RVPrintController::htmlFittedToPage(const QString &html, const PageFit &fit)
{
    if (fit.typeScale >= 1.0 && !fit.breaksLines)
        return html;
    QString style = QStringLiteral("<style>\n");
    if (fit.typeScale < 1.0) {
        // At a scale of 0.8 the type becomes 7.20pt and the padding 1.60pt above and below and
        // 3.20pt at the sides.
        const double points = kTemplateTypePoints * fit.typeScale;
        const double padding = kCellPaddingPoints * fit.typeScale;
        style += QStringLiteral("  body, th, td { font-size: %1pt !important; }\n"
                                "  th, td { padding: %2pt %3pt !important; }\n")
                     .arg(points, 0, 'f', 2)
                     .arg(padding / 2, 0, 'f', 2)
                     .arg(padding, 0, 'f', 2);
    }
    if (fit.breaksLines)
        style += QStringLiteral("  th, td { white-space: normal !important; overflow-wrap: anywhere; }\n");
    style += QStringLiteral("</style>\n");
    QString fitted = html;
    // Placed at the end of the head, the rules follow the template's own styles there. A page
    // without a closing head tag gets them at its very start.
    const qsizetype head = fitted.indexOf(QStringLiteral("</head>"), 0, Qt::CaseInsensitive);
    fitted.insert(head >= 0 ? head : 0, style);
    return fitted;
}

void RVPrintController::setPrintoutDidEndHandler(std::function<void(bool, const QString &)> handler)
{
    didEndHandler() = std::move(handler);
}

void RVPrintController::prepareWebEngine()
{
    // The engine keeps what a page shows off the desktop's accessibility bus unless told otherwise;
    // it is told when the desktop's accessibility is on, so that a screen reader reads the reports.
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY") && desktopAccessibilityIsOn())
        qputenv("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", "1");
    // Comes last, since the variable has to be in the environment before the engine starts.
    kit::HTMLView::prepareWebEngine();
}

QPageLayout RVPrintController::pageLayout(const QPageLayout &pageOfPrinter)
{
    QPageLayout layout = pageOfPrinter;
    // The units are set before the margins, which are read in the units then in force: 10 points
    // left and right, 40 at top and bottom.
    layout.setUnits(QPageLayout::Point);
    layout.setMargins(QMarginsF(10, 40, 10, 40));
    return layout;
}

std::optional<QString> RVPrintController::htmlWithTemplatePath(const QString &path, const kit::Dictionary &values,
                                                               RVError *error)
{
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        RVErrorDetailedSet(error, RVErrorDomain(), RVSourceSetupError, __FILE__, __LINE__,
                           kit::Value(kit::localized("The print template could not be found.")),
                           RVLocalizedDescriptionKey);
        return std::nullopt;
    }
    RVTemplateEngine engine;
    // Values are escaped, so a name containing < or & prints as text instead of becoming markup.
    engine.setEscaping(RVTemplateEscaping::HTML);
    std::optional<QString> html = engine.stringByExpandingTemplateWithPath(path, values);
    if (!html) {
        RVErrorDetailedSet(error, RVErrorDomain(), RVInvalidDataError, __FILE__, __LINE__,
                           kit::Value(kit::localized("The print template could not be expanded.")),
                           RVLocalizedDescriptionKey);
        return std::nullopt;
    }
    return html;
}

void RVPrintController::printWithValues(const kit::Dictionary &values, QWidget *window)
{
    printWithTemplate(QStringLiteral("printTemplate"), values, window);
}

void RVPrintController::printWithTemplate(const QString &templateName, const kit::Dictionary &values, QWidget *window)
{
    KIT_ASSERT_MAIN_THREAD();
    // Set before anything can go wrong, because fail() attaches its alert to this window.
    window_ = window;
    const QString path = kit::Bundle::main().pathForResource(templateName, QStringLiteral("html"));
    RVError error;
    const std::optional<QString> html = htmlWithTemplatePath(path, values, &error);
    if (!html) {
        fail(kit::localized("The table could not be printed."), error.localizedDescription());
        return;
    }

    view_ = new kit::HTMLView;
    ownsView_ = true;
    view_->setObjectName(QStringLiteral("printWebView"));
    // Laid out, never seen.
    view_->setAttribute(Qt::WA_DontShowOnScreen);
    view_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    view_->resize(200, 200);
    view_->show();
    // Connected before the page is shown, so the end of the load cannot be missed. The HTML, its
    // path and the column widths are kept for a possible second layout in printPages().
    connect(view_, &QWebEngineView::loadFinished, this, &RVPrintController::loadFinished);
    html_ = *html;
    templatePath_ = path;
    columnWidths_ = columnWidthsForValues(values);
    view_->showPage(*html, path);
}

void RVPrintController::printView(kit::HTMLView *view, QWidget *window)
{
    KIT_ASSERT_MAIN_THREAD();
    window_ = window;
    view_ = view;
    if (!view) {
        fail(kit::localized("The report could not be printed."), kit::localized("There is nothing to print."));
        return;
    }
    // The report's view can be closed while the dialog is open or the PDF is being made; the
    // printout then ends as not printed, without an alert.
    connect(view, &QObject::destroyed, this, [this] { finish(false, QString()); });
    runPrintDialog();
}

void RVPrintController::loadFinished(bool ok)
{
    if (finished_)
        return;
    if (!ok) {
        fail(kit::localized("The table could not be printed."), kit::localized("The printout could not be laid out."));
        return;
    }
    // The flag marks the load that printPages() asked for, which goes on to the PDF. Otherwise it
    // is the first load, and the test for a printer below keeps a further load from opening a
    // second dialog.
    if (laidOutForPrinting_) {
        laidOutForPrinting_ = false;
        makePDF();
        return;
    }
    if (!printer_)
        runPrintDialog();
}

void RVPrintController::runPrintDialog()
{
    printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer_->setPageLayout(pageLayout(printer_->pageLayout()));
    printer_->setFullPage(false);
    // The answer may come after the controller has gone, hence the guarded pointer. Cancelling
    // ends the printout with an empty error, so no alert appears.
    const auto done = [self = QPointer<RVPrintController>(this)](bool accepted) {
        if (!self)
            return;
        if (!accepted) {
            self->finish(false, QString());
            return;
        }
        if (!self->view_) {
            self->finish(false, QString());
            return;
        }
        self->printPages();
    };
    if (dialogRunner()) {
        dialogRunner()(*printer_, window_, done);
        return;
    }
    auto *dialog = new QPrintDialog(printer_.get(), window_);
    dialog->setObjectName(QStringLiteral("printDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(window_ ? Qt::WindowModal : Qt::ApplicationModal);
    connect(dialog, &QDialog::finished, this, [done](int result) { done(result == QDialog::Accepted); });
    dialog->open();
}

void RVPrintController::printPages()
{
    // The paper and orientation chosen in the dialog, with the margins of every printout.
    printLayout_ = pageLayout(printer_->pageLayout());
    // Only a table's own view is fitted to the paper; a report is printed in the layout it already
    // has.
    if (!ownsView_) {
        makePDF();
        return;
    }
    const PageFit fit = pageFitForColumnWidths(columnWidths_, printLayout_);
    printLayout_.setOrientation(fit.orientation);
    // The page already stands in this fit, so it need not be loaded again. The orientation was
    // taken over above in either case.
    if (fit == shownFit_) {
        makePDF();
        return;
    }
    // Laid out again in the fitted type; printed when that has loaded.
    shownFit_ = fit;
    // Set before the page is shown, because loadFinished() decides by it what to do next.
    laidOutForPrinting_ = true;
    view_->showPage(htmlFittedToPage(html_, fit), templatePath_);
}

void RVPrintController::makePDF()
{
    if (!view_ || finished_) {
        finish(false, QString());
        return;
    }
    // The engine delivers the PDF later, possibly after this object has gone. An empty set of page
    // ranges prints the whole document.
    view_->page()->printToPdf(
        [self = QPointer<RVPrintController>(this)](const QByteArray &pdf) {
            if (self)
                self->deliverPDF(pdf);
        },
        printLayout_, printer_->pageRanges());
}

void RVPrintController::deliverPDF(const QByteArray &pdf)
{
    if (finished_)
        return;
    if (pdf.isEmpty()) {
        printFinished(false);
        return;
    }
    const QString failed = ownsView_ ? kit::localized("The table could not be printed.")
                                     : kit::localized("The report could not be printed.");
    if (const QString path = printer_->outputFileName(); !path.isEmpty()) {
        // Printed to a file: the engine's PDF as it is, replacing the old file only when whole.
        QString reason;
        if (!kit::writeFileAtomically(path, pdf, &reason)) {
            fail(failed,
                 kit::format(kit::localized("The file \"%@\" could not be written: %@"), QFileInfo(path).fileName(),
                             reason));
            return;
        }
        finish(true, QString());
        return;
    }
    // The file is removed when this object leaves scope, so the submitter must have finished
    // reading it by the time it returns.
    QTemporaryFile spool(QDir::tempPath() + QStringLiteral("/printout-XXXXXX.pdf"));
    // Comparing the count catches a partial write, and the flush brings out errors held back by
    // buffering, such as a full disk, before the file is handed on.
    if (!spool.open() || spool.write(pdf) != pdf.size() || !spool.flush()) {
        fail(failed, kit::localized("The printout could not be written for the printer."));
        return;
    }
    spool.close();
    RVError error;
    const QString title = view_ ? view_->title() : QString();
    if (!jobSubmitter()(printer_->printerName(), spool.fileName(), title, printJobOptions(*printer_), &error)) {
        const QString why = error.userInfo().value(RVLocalizedDescriptionKey).toString();
        fail(failed, why.isEmpty() ? kit::localized("The printer reported an error.") : why);
        return;
    }
    finish(true, QString());
}

void RVPrintController::printFinished(bool success)
{
    if (success) {
        finish(true, QString());
        return;
    }
    fail(ownsView_ ? kit::localized("The table could not be printed.")
                   : kit::localized("The report could not be printed."),
         kit::localized("The printer reported an error."));
}

void RVPrintController::fail(const QString &message, const QString &information)
{
    // One failure gives one alert: whatever fails after the end is ignored. The alert is put up
    // before finish(), which reports the same information to the handler and schedules the
    // deletion.
    if (finished_)
        return;
    kit::Alert *alert =
        kit::Alert::alertWithMessageText(message, QString(), QString(), QString(), information, window_);
    alert->setObjectName(QStringLiteral("printErrorAlert"));
    if (window_)
        alert->beginSheetModalForWindow(window_, [](int) {});
    else
        alert->setAttribute(Qt::WA_DeleteOnClose), alert->open();
    finish(false, information);
}

void RVPrintController::finish(bool printed, const QString &error)
{
    if (finished_)
        return;
    // Set before the handler runs, so a call back into finish() from there does nothing.
    finished_ = true;
    if (didEndHandler())
        didEndHandler()(printed, error);
    if (view_ && ownsView_)
        view_->hide();
    // Nothing more is wanted from the view: neither a late load nor its destruction should reach
    // this object.
    if (view_)
        disconnect(view_, nullptr, this, nullptr);
    // Deferred because this often runs inside a signal of the view or the dialog, whose caller
    // still uses the object. The destructor then deletes the view if it is the controller's own.
    deleteLater();
}
