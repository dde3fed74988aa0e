// The program's entry point: builds the application and runs it until the main
// window closes. Answers 0 on every path.
#pragma once

#include "window.h"

int WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow);
