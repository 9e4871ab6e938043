// The screen and mouse of the uninstall window, stood in for by the terminal: each page's texts
// are printed when it is shown (and the progress line when it changes); a line read from standard
// input presses the page's button when it is empty (Enter) and Escape when it holds an Esc
// character (or the word "esc").
#pragma once

class LUninstallWnd;

// Prints the window's pages and starts the thread that reads the keys; the thread posts to the
// window, so it never touches it from outside the window's thread.
void AttachTerminalFrontEnd(LUninstallWnd& window);
