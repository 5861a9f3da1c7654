/*
 * Finds the parent content view controller by a checked cast, giving null for any other parent.
 */
#include "RVInstrumentListContentViewController.h"

KIT_CLASS(RVInstrumentListContentViewController, RVContentViewController) { }

RVContentViewController *RVInstrumentListContentViewController::parentContentViewController() const
{
    return dynamic_cast<RVContentViewController *>(parent());
}
