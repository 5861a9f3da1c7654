#pragma once

// What the sidebar's custom-drawn controls tell the accessibility bus: a value field is an editable
// text (read-only when not editable) whose value is its shown text or placeholder, a rating is a
// slider from 0 to 5 whose value can be set. Both are named by their row's label.
//
// Called once by the portfolio library's registration; calling it again is harmless.
void registerSidebarAccessibility();
