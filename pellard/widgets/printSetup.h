#pragma once
// The page set-up of the program's prints: File > Print setup edits it,
// and every print and print preview made afterwards in the run starts
// from it. It lasts as long as the process. GUI thread only.

class QPrinter;
class QWidget;

namespace printSetup {

// Shows the page set-up dialog over the parent; OK keeps its choice.
// True when the user confirmed.
bool run(QWidget* parent);
// Gives the printer the page set-up kept (nothing before the first OK).
void applyTo(QPrinter& printer);

}  // namespace printSetup
