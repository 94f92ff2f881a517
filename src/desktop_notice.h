#ifndef ZLVR_DESKTOP_NOTICE_H_
#define ZLVR_DESKTOP_NOTICE_H_

#include <string>
#include <vector>

// A failure told on the desktop, for an installer started outside a terminal
// (from the file manager's "Run"), whose failure line nobody sees.

// Whether any of the standard streams (0, 1, 2) is a terminal.
bool standardStreamsHaveTerminal();

// The text shown: the failure's text, and that the other messages show only
// in a terminal.
std::string desktopNoticeText(const std::string& failureText);

// The desktop's own tool for it, the first of zenity, kdialog, notify-send
// and xmessage that an absolute entry of pathVariable (PATH) holds as an
// executable file: its path, or "" for none.
std::string findDesktopNoticeTool(const std::string& pathVariable);

// The arguments (without argv[0]) that make the tool named by the last part
// of toolPath show text with the title "install_zlvr".
std::vector<std::string> desktopNoticeArguments(const std::string& toolPath,
                                                const std::string& text);

// Shows desktopNoticeText(failureText) through the tool found on PATH, in a
// session of its own, its standard streams on the null device; it is not
// waited for and outlives the installer. Nothing is shown without DISPLAY or WAYLAND_DISPLAY.
// Returns "" when the tool was started or there is nothing to show on, else
// why not (no tool, a spawn that failed).
std::string showDesktopNotice(const std::string& failureText);

#endif  // ZLVR_DESKTOP_NOTICE_H_
