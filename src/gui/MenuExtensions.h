#pragma once

class QMenu;

// Trims a (validated) menu so it shows only what applies, in three passes:
// removes every item that is not a separator and is disabled or has a submenu
// without items; then, from the top, every separator that is the first item or
// follows a separator; then a separator left at the end.
void trim(QMenu *menu);
