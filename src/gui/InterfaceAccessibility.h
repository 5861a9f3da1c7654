#pragma once

// What the custom-drawn controls tell the desktop's accessibility bus (and tests): the tab views
// (a page-tab list with one page tab per item, named by its label, selected with "press", and the
// selected item's page as the child after the tabs, so that what the tab shows is read and found at
// a point as the widgets it is made of), the grid view (a list with one list item per object, named
// by the item view's accessible name or the object's text, selected with "press", whose child is the
// item's view while the grid shows it) and the colour-label selector (a list of its cells, named
// by the label names, chosen with "press") and the segmented controls (a grouping of buttons named
// by their labels or tool tips, clicked with "press") and the summary rows of a summarizing table (a
// table of those rows beside it, "<table name> Totals", its cells also its children, each named by its
// text and described by its column's title); the pop-up buttons (a combo box whose value is the shown
// title, "press" pops the menu up) and the toolbar buttons of an exclusive choice (a checked button,
// "press" chooses as a click does). Qt's own widgets answer by themselves.
//
// The application calls this once at start, before it builds windows; calling it again is harmless.
void registerInterfaceAccessibility();
