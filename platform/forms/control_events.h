// What a control tells about the mouse and about dragging, and the cursor and
// help settings it carries.
#pragma once

#include "classes.h"
#include "sets.h"

enum class TMouseButton { mbLeft, mbRight, mbMiddle };
enum class TShiftStateKind { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = TSet<TShiftStateKind>;
enum class TDragState { dsDragEnter, dsDragLeave, dsDragMove };

// Handlers: void H(TObject* Sender, TMouseButton Button, TShiftState Shift,
// int X, int Y) and so on; X and Y in the control's own coordinates.
using TMouseEvent = TEvent<TObject*, TMouseButton, TShiftState, int, int>;
using TMouseMoveEvent = TEvent<TObject*, TShiftState, int, int>;
// Sender, Source (the dragged control), X, Y.
using TDragDropEvent = TEvent<TObject*, TObject*, int, int>;
// Sender, Source, X, Y, State, Accept (set to false to refuse the drop).
using TDragOverEvent = TEvent<TObject*, TObject*, int, int, TDragState, bool&>;
// Sender, Target (where the drag ended, or null), X, Y.
using TEndDragEvent = TEvent<TObject*, TObject*, int, int>;

// Mouse cursors, by the library's numbers (0: the parent's cursor).
using TCursor = int;
inline constexpr TCursor crDefault = 0;
inline constexpr TCursor crNone = -1;
inline constexpr TCursor crArrow = -2;
inline constexpr TCursor crCross = -3;
inline constexpr TCursor crIBeam = -4;
inline constexpr TCursor crSizeNESW = -6;
inline constexpr TCursor crSizeNS = -7;
inline constexpr TCursor crSizeNWSE = -8;
inline constexpr TCursor crSizeWE = -9;
inline constexpr TCursor crUpArrow = -10;
inline constexpr TCursor crHourGlass = -11;
inline constexpr TCursor crDrag = -12;
inline constexpr TCursor crNoDrop = -13;
inline constexpr TCursor crHSplit = -14;
inline constexpr TCursor crVSplit = -15;
inline constexpr TCursor crNo = -18;
inline constexpr TCursor crAppStart = -19;
inline constexpr TCursor crHelp = -20;
inline constexpr TCursor crHandPoint = -21;
inline constexpr TCursor crSizeAll = -22;

// How a control names its help topic.
enum class THelpType { htKeyword, htContext };
