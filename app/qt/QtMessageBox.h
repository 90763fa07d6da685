#pragma once
// The message box on Qt. Its text is shown as written and can be selected and copied as written. A line of
// the text is never broken when it fits the widest box, so that a path or a command on a line of its own
// stays whole; a longer line wraps.

#include "app/ui/MessageBox.h"

namespace dwl::qt
{
class QtMessageBox : public ui::MessageBox
{
public:
    int show(HWND owner, const std::wstring& text, const std::wstring& caption, unsigned flags) override;
};

// Line breaks written "\r\n" become "\n", which Qt lays out as one break.
std::wstring withQtLineBreaks(const std::wstring& text);
} // namespace dwl::qt
