#pragma once
// The message box on Qt. Its text is shown as written and can be selected and copied as written. A line of
// the text that Qt would break inside a word (a path, a command) is kept whole when it fits the widest box,
// and the box widens to it; the others wrap at spaces.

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
