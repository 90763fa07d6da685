#include "app/qt/QtMessageBox.h"

#include "app/qt/ProgramIcon.h"
#include "app/qt/Text.h"
#include "app/qt/WindowHandles.h"

#include <QFontMetrics>
#include <QMessageBox>

#include <functional>
#include <string_view>

namespace dwl::qt
{
namespace
{
QMessageBox::Icon iconOf(unsigned flags)
{
    switch (flags & 0xF0)
    {
    case ui::MB_ICONERROR:
        return QMessageBox::Critical;
    case ui::MB_ICONQUESTION:
        return QMessageBox::Question;
    case ui::MB_ICONWARNING:
        return QMessageBox::Warning;
    case ui::MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

// What fits on a line of a message: its box wraps the text at about half the screen's width.
constexpr int shortestWrappedLineInCharacters = 50;
constexpr wchar_t wordJoiner = L'\x2060';
constexpr wchar_t noBreakSpace = L'\xA0';

bool isSpace(wchar_t c)
{
    return c == L' ' || c == L'\n' || c == L'\t';
}

// The end of the word or quoted name that begins at `begin`: a quote at its start closes at a quote that ends
// a word, and the word goes on to the next space.
std::size_t wordEnd(const std::wstring& text, std::size_t begin)
{
    std::size_t end = begin;
    if (text[begin] == L'\'')
        for (std::size_t quote = text.find(L'\'', begin + 1); quote != std::wstring::npos;
             quote = text.find(L'\'', quote + 1))
            if (quote + 1 == text.size() || isSpace(text[quote + 1]) ||
                std::wstring_view(L".,:;)").find(text[quote + 1]) != std::wstring_view::npos)
            {
                end = quote;
                break;
            }
    while (end < text.size() && !isSpace(text[end]))
        ++end;
    return end;
}

} // namespace

QString withWordsKeptWhole(const std::wstring& text, const std::function<bool(const std::wstring& word)>& fits)
{
    const std::wstring lines = withQtLineBreaks(text);
    std::wstring shown;
    shown.reserve(lines.size() * 2);
    for (std::size_t begin = 0; begin < lines.size();)
    {
        if (isSpace(lines[begin]))
        {
            shown += lines[begin++];
            continue;
        }
        const std::size_t end = wordEnd(lines, begin);
        const bool keptWhole = fits(lines.substr(begin, end - begin));
        for (std::size_t i = begin; i < end; ++i)
        {
            if (keptWhole && i > begin)
                shown += wordJoiner;
            shown += keptWhole && lines[i] == L' ' ? noBreakSpace : lines[i];
        }
        begin = end;
    }
    return toQString(shown);
}

namespace
{
int resultOf(int button)
{
    switch (button)
    {
    case QMessageBox::Cancel:
        return ui::IDCANCEL;
    case QMessageBox::Yes:
        return ui::IDYES;
    case QMessageBox::No:
        return ui::IDNO;
    default:
        return ui::IDOK;
    }
}
} // namespace

std::wstring withQtLineBreaks(const std::wstring& text)
{
    std::wstring result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n'))
            result += text[i];
    return result;
}

int QtMessageBox::show(HWND owner, const std::wstring& text, const std::wstring& caption, unsigned flags)
{
    QMessageBox box(widgetOf(owner));
    box.setWindowTitle(toQString(caption));
    box.setWindowIcon(programIcon());
    box.setIcon(iconOf(flags));
    box.setTextFormat(Qt::PlainText); // server and file names are never markup
    // Qt wraps a long text at about half the screen's width, and never narrower than this.
    const QFontMetrics metrics(box.font());
    const int lineWidth = metrics.averageCharWidth() * shortestWrappedLineInCharacters;
    const auto fits = [&](const std::wstring& word)
    { return metrics.horizontalAdvance(toQString(word)) <= lineWidth; };
    box.setText(withWordsKeptWhole(text, fits));
    switch (flags & 0xF)
    {
    case ui::MB_OKCANCEL:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    case ui::MB_YESNO:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        break;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
        break;
    }
    if (flags & ui::MB_SYSTEMMODAL)
    {
        box.setWindowModality(Qt::ApplicationModal);
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
    }
    return resultOf(box.exec());
}
} // namespace dwl::qt
