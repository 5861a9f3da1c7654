// A fixture: a builder one line too long (a fault), one just short enough and a long function
// that builds nothing (neither a fault).
#include "Sheets.h"

void buildLongSheet(Owner &owner, Window &window)
{
    row(1);
    row(2);
    row(3);
    row(4);
    row(5);
    row(6);
}

void buildShortSheet(Owner &owner, Window &window)
{
    row(1);
    row(2);
    row(3);
    row(4);
    row(5);
}

QWidget *Pane::loadView()
{
    return new QWidget;
}

void computeSomething()
{
    step(1);
    step(2);
    step(3);
    step(4);
    step(5);
    step(6);
    step(7);
}
