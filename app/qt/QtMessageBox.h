#pragma once

#include "app/ui/MessageBox.h"

#include <QString>

#include <functional>

namespace dwl::qt
{
class QtMessageBox : public ui::MessageBox
{
public:
    int show(HWND owner, const std::wstring& text, const std::wstring& caption, unsigned flags) override;
};

// Line breaks written "\r\n" become "\n", which Qt lays out as one break.
std::wstring withQtLineBreaks(const std::wstring& text);

// The text as Qt lays it out: with Qt's line breaks, and every word and every name in single quotes that `fits`
// on a line kept whole (Qt would break a path after a "/" and an option after its "-"). The joins are invisible
// characters, only for showing.
QString withWordsKeptWhole(const std::wstring& text, const std::function<bool(const std::wstring& word)>& fits);
} // namespace dwl::qt
