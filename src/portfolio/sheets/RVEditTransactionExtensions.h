#pragma once

// Editing an existing transaction in the sheet made for its kind. The transaction lists call these
// without knowing which sheet applies; a kind that has no sheet answers false, so that its Edit
// command is disabled rather than failing.

class QWidget;
class RVTransaction;

// Whether the transaction's kind has a sheet.
bool RVCanRunTransactionSheet(const RVTransaction *transaction);
// Opens that sheet on the window, loaded with the transaction; false (nothing shown) for a kind
// without one.
bool RVRunTransactionSheetWithWindow(RVTransaction *transaction, QWidget *window);
