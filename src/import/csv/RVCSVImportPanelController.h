#pragma once

// RVCSVImportPanelController — the window that imports transactions from a comma, semicolon or tab
// separated file into a portfolio.
//
// The file is read beside the window (UTF-8, else ISO Latin-1, at most 1 GB; the status text shows how
// far, closing the window stops it) and split into rows; a preview shows the
// rows with a pop-up menu on every column header that assigns the column to a field of the
// transaction. The settings (fields, date pattern, number locale, type and method mappings) are the
// best of the presets and the saved settings, or guessed; the choice looks at a sample of the rows
// on another thread, is cancelled when the window closes, and the winner converts every row once.
// Every row converts into an import record or a message shown in the preview's status column; the
// records list with import boxes, those the chosen portfolio holds already off. The panel keeps each
// row's outcome only (a few bytes a row, so that a million rows stay small): a record or message is
// made again from its row when the table shows it or the import asks for it. Import hands the
// checked records to RVTransactionImporter (one undo step, "Transaction Import") and saves the
// settings and the confirmed instrument matches; closing the window saves them too.
//
// A file that cannot be read shows its error on the window and opens no panel; a file that gives no
// table (empty, binary, fewer than three columns) opens an empty preview that says so.
//
// Main thread only. The panel owns itself from opening until its window closes.

#include "RVCSVGuesses.h"
#include "RVCSVImportFile.h"
#include "RVCSVImportSettings.h"
#include "RVCSVInstrumentMatcher.h"
#include "RVCSVRowConverter.h"

#include "gui/RVWindowController.h"

#include "foundation/RVWorkBesideWindow.h"

#include "kit/KeyValueObserving.h"
#include "kit/NotificationCenter.h"
#include "kit/ui/ActionRouter.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <iterator>
#include <memory>

class RVDocument;
class RVPortfolio;
class RVPortfolioPopUpButtonMenuController;

class RVCSVImportPanelController : public RVWindowController
{
    KIT_OBJECT(RVCSVImportPanelController)

public:
    // The open dialog ("Import CSV File") on `window`, then the panel for the chosen file; null when
    // the user cancels or the file cannot be read.
    static RVCSVImportPanelController *runImportPanelWithDocument(QWidget *window, RVDocument *document,
                                                                  RVPortfolio *portfolio);
    // The panel for the file, or null (the error is shown on `window`).
    static RVCSVImportPanelController *runImportPanelWithPath(const QString &path, QWidget *window,
                                                              RVDocument *document, RVPortfolio *portfolio);

    RVCSVImportPanelController() = default;
    ~RVCSVImportPanelController() override;

    // ---- State ----
    const QString &path() const { return path_; }
    const RVCSVTable &table() const { return table_; }
    const RVCSVSettings &settings() const { return settings_; }
    // Whether the file is still being read (beside the window, with its progress in the status text).
    bool isReading() const { return reading_.isRunning(); }
    // Whether the rows are being converted beside the window (after the settings are chosen and after
    // every change of them); the records shown are those of the last conversion until it ends.
    bool isConverting() const { return resolving_ || converting_.isRunning(); }
    // Whether the settings are still being chosen (the file's reading comes first) or the rows
    // converted: Import waits for both.
    bool isChoosingSettings() const { return reading_.isRunning() || choosing_.isRunning() || isConverting(); }
    // The records of the last conversion, in row order. The panel keeps each row's outcome only (a few
    // bytes); a record read here is made again from its row, with its import flag.
    class Records
    {
    public:
        explicit Records(const RVCSVImportPanelController *panel) : panel_(panel) { }
        std::size_t size() const;
        bool empty() const { return size() == 0; }
        RVImportRecord operator[](std::size_t record) const;
        RVImportRecord back() const { return (*this)[size() - 1]; }

        class const_iterator
        {
        public:
            using iterator_category = std::input_iterator_tag;
            using value_type = RVImportRecord;
            using difference_type = std::ptrdiff_t;
            using pointer = void;
            using reference = RVImportRecord;
            const_iterator(const Records *records, std::size_t at) : records_(records), at_(at) { }
            RVImportRecord operator*() const { return (*records_)[at_]; }
            const_iterator &operator++()
            {
                ++at_;
                return *this;
            }
            bool operator==(const const_iterator &other) const { return at_ == other.at_; }
            bool operator!=(const const_iterator &other) const { return at_ != other.at_; }

        private:
            const Records *records_;
            std::size_t at_;
        };
        const_iterator begin() const { return const_iterator(this, 0); }
        const_iterator end() const { return const_iterator(this, size()); }

    private:
        const RVCSVImportPanelController *panel_;
    };
    // The rows of the last conversion that gave a message (the row's error), each made again when read.
    class Messages
    {
    public:
        explicit Messages(const RVCSVImportPanelController *panel) : panel_(panel) { }
        std::size_t size() const;
        // 1 when the row gave a message, else 0.
        std::size_t count(int row) const;
        // The row's message; a null string when it gave none.
        QString at(int row) const;

    private:
        const RVCSVImportPanelController *panel_;
    };
    Records results() const { return Records(this); }
    Messages errors() const { return Messages(this); }
    // The record for the table's row: made again from its row and kept among the last few made; the
    // pointer holds until the next call. Null beyond the records.
    const RVImportRecord *recordForDisplay(std::size_t record) const;
    const RVCSVInstrumentMatcher::Map &symbolMapping() const;

    RVPortfolio *portfolio() const;
    void setPortfolio(RVPortfolio *portfolio);
    void setImportFlag(std::size_t record, bool import);
    int importCount() const;
    bool canImport() const;

    // ---- What the window's controls do ----
    // Gives the column to the field (tag), taking it from any other; re-assigning the instrument field
    // forgets the instrument matches.
    void assignFieldToColumn(int tag, int column);
    void setDateFormat(const QString &format);
    void setNumberFormatLocale(const QString &locale);
    void setTransactionTypesMapping(const kit::Dictionary &mapping);
    void setAccountingMethodsMapping(const kit::Dictionary &mapping);
    void setSymbolMapping(const RVCSVInstrumentMatcher::Map &mapping);
    void runTransactionTypesSheet();
    void runAccountingMethodsSheet();
    void runSymbolMappingSheet();
    // Imports the checked records, saves the settings and closes the window; the transactions made.
    // The import ends the panel: its rows and records are let go.
    int importTransactions();

    // The current settings as a dictionary of the "ImportSettings" default.
    kit::Dictionary dictionaryWithCurrentSettings() const;
    void saveCurrentSettings();

    QDialog *panel() const;
    void windowWillClose() override;

    // Tells the window's views that the records, settings or status changed (set by the builder).
    std::function<void()> contentsDidChange;
    // Tells them that only the status changed (how far the reading or conversion has come, how many
    // records are ticked).
    std::function<void()> statusDidChange;
    // Runs when the settings have been chosen (tests wait for it).
    std::function<void()> settingsChosen;
    // Runs when a conversion of the rows has ended and its records are shown.
    std::function<void()> rowsConverted;
    // The text under the preview: how many rows converted, and which order of day and month the dates
    // are read in when the guess could read them either way.
    QString statusText() const;
    // Beside the number locale: how the numbers of the file are read in it ("Numbers read as 1,234.56").
    QString numberStyleText() const;

private:
    // The panel's window went with the window it was on, without closing first.
    void windowWasDestroyed();
    // Stops the work under way and lets go of the panel's own reference at the next pass.
    void letGo();
    bool initWithPath(const QString &path, QWidget *window, RVDocument *document, RVPortfolio *portfolio,
                      RVError *error);
    void readFile();
    void chooseSettings();
    void applyChosenSettings(const RVCSVSettings &settings, const std::optional<RVCSVDateGuess> &dateGuess);
    void rebuild();
    void scheduleRebuild();
    void continueResolving();
    struct Resolving;
    void convertRows(const std::shared_ptr<Resolving> &resolved);

    QString path_;
    RVCSVTable table_;
    RVCSVSettings settings_;
    // The guess of the date column and pattern while the settings are the guessed ones.
    std::optional<RVCSVDateGuess> dateGuess_;
    // The last conversion: its rows, instrument answers and converter, to make records and messages
    // again, and each row's outcome.
    struct Conversion;
    std::shared_ptr<Conversion> conversion_;
    // The instrument texts being looked up before a conversion, a slice a pass.
    std::shared_ptr<Resolving> resolving_;
    std::unique_ptr<RVCSVInstrumentMatcher> matcher_;
    // The target portfolio's transactions, read on the main thread; their keys are made beside it.
    std::shared_ptr<RVCSVExistingTransactions> existing_;
    // The portfolio's keys are made again only after a change of the model or of the portfolio.
    bool existingNeedsSetUp_ = true;
    kit::WeakRef<RVPortfolio> portfolio_;
    kit::WeakRef<kit::Object> documentObject_;
    kit::Ref<kit::ManagedObjectContext> context_;
    RVWorkBesideWindow reading_;
    int readPercent_ = 0;
    QString readError_;
    RVWorkBesideWindow choosing_;
    RVWorkBesideWindow converting_;
    int convertPercent_ = 0;
    // The rows as the tasks beside the window read them (the same strings as table_'s).
    std::shared_ptr<const RVCSVRows> sharedRows_;
    kit::NotificationCenter::ObserverId contextObserver_{};
    bool rebuildScheduled_ = false;
    bool closed_ = false;
    bool importing_ = false;
    kit::Ref<RVCSVImportPanelController> self_;
    QPointer<QWidget> panelParent_;

    friend void buildCSVImportPanel(RVCSVImportPanelController &owner, QDialog &window);
};

// Registers the builders of the panel and its sheets; the application calls it at start-up.
void registerCSVImportInterface();
