#pragma once

// The base of the transaction sheets: OK commits the fields, checks the values the sheet holds and,
// when one is refused, marks its field and shows why, leaving the sheet open; otherwise the sheet
// ends and the subclass writes the model through the one commit path, commitTransaction: the
// writes run in one edit scope of the document (RVTransactionEditScope.h), which names the undo
// group, replays the lots of whatever the writes touched once and closes the group. A sheet keeps
// only its own checks and field writes.
//
//     void okPressed() override
//     {
//         if (!commitValidateAndEnd())
//             return;
//         commitTransaction(portfolio(), kit::localized("Transaction"), [&] { ... field writes ... });
//     }

#include "gui/RVSheetController.h"

#include <QString>

#include <functional>

class RVPortfolio;

class RVTransactionSheetController : public RVSheetController
{
    KIT_OBJECT(RVTransactionSheetController)

public:
    // Begins a sheet the openers made on the window (it keeps itself alive while shown); null when
    // the opener made none.
    template <typename T>
    static T *runOnWindow(QWidget *window, const kit::Ref<T> &sheet)
    {
        if (!sheet)
            return nullptr;
        sheet->RVSheetController::runSheetWithWindow(window);
        return sheet.get();
    }

protected:
    // False (the sheet stays open) when a field refuses its edit or validate() refuses a value.
    bool commitValidateAndEnd();
    // Checks the committed values; false with the message and the object name of the field to mark.
    // Every sheet refuses the same way, through RVSheetForm::Checks: a value its field cannot hold,
    // or one whose sign the model gives the transaction (amounts and quantities are shown without
    // sign), is refused with a message in the sheet and its field marked.
    virtual bool validate(QString *message, QString *field) const = 0;
    // Marks the field and shows the message on the sheet.
    virtual void presentValidationError(const QString &message, const QString &field);
    // Writes the model: announces the pending changes, then runs `write` in an edit scope of the
    // portfolio's document whose undo group is named by the action name.
    static void commitTransaction(RVPortfolio *portfolio, const QString &actionName,
                                  const std::function<void()> &write);
};
