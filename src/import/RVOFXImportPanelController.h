#pragma once

// RVOFXImportPanelController — the window that imports an OFX investment statement into a portfolio.
//
// The statement is read with RVOFXDocument; each record is completed for display (type text, the
// computed amount of trades, unsigned quantities) and linked to the security it names. Records
// naming a security the statement does not list, or missing what their type needs, are left out and
// counted; the window says how many. The user picks a portfolio of the statement's currency or names
// a new one ("Imported Portfolio" at first); records whose FITID the chosen portfolio holds already
// start with their import box off. Import hands the checked records to RVTransactionImporter: one
// undo step ("Transaction Import") takes back the transactions, the instruments and a new portfolio.
//
// Opening: runImportPanelWithDocument asks for an ".ofx" or ".qfx" file ("Import OFX File"), then
// opens the panel for it. A file that cannot be read shows its error on the window and no panel; a
// statement without usable transactions shows "No Transactions Found". The panel owns itself from
// opening until its window closes; the window is deleted at the next pass after that.
//
// Keys (key-value observable): "newPortfolioName", "selectedPortfolioIndex" (0: a new portfolio,
// i: the i-th offered portfolio), "canImport" (a portfolio is chosen or the new name is not empty),
// "newPortfolioNameEnabled".
//
// Main thread only.

#include "gui/RVWindowController.h"

#include "foundation/RVError.h"

#include "kit/Value.h"

#include <QDialog>
#include <QPointer>
#include <QString>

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
    // The panel for that file, or null (the error or "No Transactions Found" is shown on `window`).
    static RVOFXImportPanelController *runImportPanelWithPath(const QString &path, QWidget *window,
                                                              RVDocument *document, RVPortfolio *portfolio);

    ~RVOFXImportPanelController() override;

    // ---- The panel's state ----
    const std::vector<kit::Dictionary> &results() const { return results_; }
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

    // Made by the openers.
    RVOFXImportPanelController() = default;

private:
    bool initWithPath(const QString &path, QWidget *window, RVDocument *document, RVPortfolio *portfolio);
    void updateDefaultImportFlagsForPortfolio(RVPortfolio *portfolio);

    QString path_;
    QString currency_;
    QString newPortfolioName_;
    std::vector<kit::Dictionary> results_;
    std::vector<kit::Ref<RVPortfolio>> portfolios_;
    kit::WeakRef<RVPortfolio> portfolio_;
    kit::WeakRef<kit::Object> document_;
    int dropped_ = 0;
    kit::Ref<RVOFXImportPanelController> self_;
    QPointer<QWidget> panelParent_;
};
