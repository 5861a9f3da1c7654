#pragma once

// RVOFXImportPanelController — the window that imports an OFX investment statement into a portfolio.
//
// The statement is read beside the window with RVOFXDocument (the panel shows at once, says that it
// is reading and stays usable; closing it drops the reading); each record is completed for display
// (type text, the computed amount of trades, unsigned quantities) and linked to the security it
// names. Records
// naming a security the statement does not list, or missing what their type needs, are left out and
// counted; the window says how many. The user picks a portfolio of the statement's currency or names
// a new one ("Imported Portfolio" at first); records whose FITID the chosen portfolio holds already
// start with their import box off. Import hands the checked records to RVTransactionImporter: one
// undo step ("Transaction Import") takes back the transactions, the instruments and a new portfolio.
//
// Opening: runImportPanelWithDocument asks for an ".ofx" or ".qfx" file ("Import OFX File"), then
// opens the panel for it. A file that cannot be read closes the panel once read and shows its error
// on the window; a statement without usable transactions does the same with "No Transactions Found".
// The panel owns itself from opening until its window closes; the window is deleted at the next pass
// after that.
//
// Keys (key-value observable): "newPortfolioName", "selectedPortfolioIndex" (0: a new portfolio,
// i: the i-th offered portfolio), "reading", "canImport" (the statement is read, and a portfolio is
// chosen or the new name is not empty), "newPortfolioNameEnabled".
//
// Main thread only; readStatement runs on any thread.

#include "RVImportRecord.h"

#include "gui/RVWindowController.h"

#include "foundation/RVError.h"
#include "foundation/RVWorkBesideWindow.h"

#include "kit/Value.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <vector>

class RVDocument;
class RVPortfolio;

class RVOFXImportPanelController : public RVWindowController
{
    KIT_OBJECT(RVOFXImportPanelController)

public:
    // Fills the panel's window; registered under "RVOFXImportPanel" by registerImportInterface().
    using WindowBuilder = std::function<void(RVOFXImportPanelController &owner, QDialog &window)>;
    static void registerWindowBuilder(const QString &nibName, WindowBuilder builder);

    // The open dialog for an OFX file on `window`, then the panel for the chosen file (null when the
    // user cancels or the file gives no panel). `portfolio` (may be null) is preselected when it has
    // the statement's currency.
    static RVOFXImportPanelController *runImportPanelWithDocument(QWidget *window, RVDocument *document,
                                                                  RVPortfolio *portfolio);
    // The panel for that file, showing while the file is read beside it.
    static RVOFXImportPanelController *runImportPanelWithPath(const QString &path, QWidget *window,
                                                              RVDocument *document, RVPortfolio *portfolio);

    // What a reading of the file gives the panel: plain values only, made on any thread.
    struct Statement
    {
        bool read = false;
        RVError error; // when not read
        QString currency;
        // The records completed for display, each with its security dictionary.
        std::vector<RVImportRecord> records;
        int dropped = 0;
        // Of the dropped records, those naming a security the statement does not describe.
        int undescribed = 0;
        // The records as the window lists them, as the Transactions tab sorts: the newest first, of
        // one date the later in the file first (the import keeps the file's order).
        std::vector<std::size_t> order;
    };
    // Reads the file into the panel's records; stops early (and answers nothing read) once `cancelled`.
    static Statement readStatement(const QString &path, const std::atomic<bool> *cancelled = nullptr,
                                   const std::function<void(double done)> &progress = {});

    ~RVOFXImportPanelController() override;

    // ---- The panel's state ----
    // Whether the file is still being read (beside the window); the records, the portfolios offered
    // and Import wait for it.
    bool isReading() const { return reading_; }
    // "Reading the file… N %" while the file is read, else empty.
    QString statusText() const;
    const std::vector<RVImportRecord> &results() const { return results_; }
    // The record shown in each row of the window (see Statement::order).
    const std::vector<std::size_t> &displayOrder() const { return displayOrder_; }
    // Sets the record's import box.
    void setImportFlag(std::size_t row, bool import);
    const QString &currency() const { return currency_; }
    // Records of the file left out: unreadable, unlisted security, missing quantity or price.
    int droppedCount() const { return dropped_; }
    const QString &path() const { return path_; }
    RVDocument *document() const;

    // The portfolios offered: those of the statement's currency, by name.
    const std::vector<kit::Ref<RVPortfolio>> &portfolios() const { return portfolios_; }
    RVPortfolio *portfolio() const;
    // A portfolio not offered counts as none.
    void setPortfolio(RVPortfolio *portfolio);
    int selectedPortfolioIndex() const;
    void setSelectedPortfolioIndex(int index);
    QString newPortfolioName() const { return newPortfolioName_; }
    void setNewPortfolioName(const QString &name);
    bool canImport() const;
    bool newPortfolioNameEnabled() const { return !portfolio(); }

    QDialog *panel() const;

    // The Import button: closes the window and imports the checked records into the chosen portfolio
    // or a new one. Answers the target, or null when nothing was imported.
    RVPortfolio *importTransactions();

    // Closing the window lets the panel go at the next pass.
    void windowWillClose() override;

    // Tells views of the records that flags changed (the builder sets it).
    std::function<void()> resultsDidChange;
    // Tells the window that the reading ended with records: the portfolios offered, the dropped count.
    std::function<void()> statementDidArrive;
    // Tells the window that the reading has come further (statusText).
    std::function<void()> readingDidProgress;

    // Made by the openers.
    RVOFXImportPanelController() = default;

private:
    void initWithPath(const QString &path, QWidget *window, RVDocument *document, RVPortfolio *portfolio);
    void statementWasRead(Statement &&statement);
    void updateDefaultImportFlagsForPortfolio(RVPortfolio *portfolio);

    QString path_;
    QString currency_;
    QString newPortfolioName_;
    std::vector<RVImportRecord> results_;
    std::vector<std::size_t> displayOrder_;
    std::vector<kit::Ref<RVPortfolio>> portfolios_;
    kit::WeakRef<RVPortfolio> portfolio_;
    // The portfolio asked for, chosen once the statement's currency is known.
    kit::WeakRef<RVPortfolio> requestedPortfolio_;
    kit::WeakRef<kit::Object> document_;
    int dropped_ = 0;
    bool reading_ = false;
    int readPercent_ = 0;
    RVWorkBesideWindow reader_;
    kit::Ref<RVOFXImportPanelController> self_;
    QPointer<QWidget> panelParent_;
};
