/*
 * Ends a transaction sheet in a fixed order: open field edits are committed first, then validate()
 * checks the values they left, and only then does the sheet end. A refusal at either step returns
 * false with the sheet still open. The subclass writes the model afterwards through
 * commitTransaction.
 */
#include "RVTransactionSheetController.h"

#include "RVSheetForm.h"

#include "model/RVPortfolio.h"
#include "model/RVTransactionEditScope.h"

#include "kit/Bundle.h"
#include "kit/ui/Binding.h"

KIT_CLASS(RVTransactionSheetController, RVSheetController) { }

bool RVTransactionSheetController::commitValidateAndEnd()
{
    RVSheetForm::assertMainThread();
    QString error;
    if (window() && !kit::commitEditing(window(), &error)) {
        presentCommitError(error);
        return false;
    }
    QString field;
    if (!validate(&error, &field)) {
        presentValidationError(error, field);
        return false;
    }
    return commitAndEnd();
}

void RVTransactionSheetController::presentValidationError(const QString &message, const QString &field)
{
    RVSheetForm::markField(window(), field);
    presentCommitError(message);
}

void RVTransactionSheetController::commitTransaction(RVPortfolio *portfolio, const QString &actionName,
                                                     const std::function<void()> &write)
{
    RVSheetForm::assertMainThread();
    const kit::Ref<RVPortfolio> target(portfolio);
    kit::ManagedObjectContext *context = target ? target->managedObjectContext() : nullptr;
    if (!context)
        return;
    // Without a context nothing is written. Changes already pending are processed before the scope
    // opens, apart from those write makes.
    context->processPendingChanges();
    RVTransactionEditScope scope(context, actionName);
    write();
}
