// Window titles exactly as given. Qt shows the program's name in place of an
// empty title on X11; an empty caption must leave the title bar empty.
#pragma once

class QString;
class QWidget;

// Sets |w|'s title; when it is empty and |w| has a native X11 window, the
// window's name properties are emptied too.
void SetExactWindowTitle(QWidget* w, const QString& title);

// Shows |w|, keeping an empty title empty.
void ShowWithExactTitle(QWidget* w);
