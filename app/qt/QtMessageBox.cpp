#include "app/qt/QtMessageBox.h"

#include "app/qt/ProgramIcon.h"
#include "app/qt/Text.h"
#include "app/qt/WindowHandles.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QStringList>
#include <QTextLayout>

#include <algorithm>
#include <vector>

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

// What Qt gives the text of a box, in pixels: at least the line of its usual box (half the screen and at most
// 500 pixels), at most the line of its widest box (the whole width of a small screen, else the screen less
// 480 pixels and at most 1000); each less the icon and the margins.
constexpr int iconAndMargins = 100;

int screenWidth()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry().width() : 1024;
}

int usualLine()
{
    return std::min(screenWidth() / 2, 500) - iconAndMargins;
}

int widestLine()
{
    return (screenWidth() <= 1024 ? screenWidth() : std::min(screenWidth() - 480, 1000)) - iconAndMargins;
}

// Whether Qt, wrapping `line` at `width`, breaks it only after spaces (and not after the "/" of a path or the
// "-" of an option).
bool wrapsAtSpaces(const QString& line, const QFont& font, int width)
{
    QTextLayout layout(line, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    bool atSpaces = true;
    for (QTextLine wrapped = layout.createLine(); wrapped.isValid() && atSpaces;
         wrapped = layout.createLine())
    {
        wrapped.setLineWidth(width);
        atSpaces = wrapped.textStart() == 0 || line[wrapped.textStart() - 1].isSpace();
    }
    layout.endLayout();
    return atSpaces;
}

// Which of the lines are laid out unbroken: each that Qt would break inside a word at the width of the text,
// as long as it fits the widest box. The text is as wide as the widest of them, so the others are wrapped (at
// spaces only, or kept whole in turn) at that width.
std::vector<bool> linesKeptWhole(const QStringList& lines, const QFont& font)
{
    const QFontMetrics metrics(font);
    std::vector<bool> whole(static_cast<std::size_t>(lines.size()), false);
    int width = usualLine();
    for (bool widened = true; widened;)
    {
        widened = false;
        for (qsizetype i = 0; i < lines.size(); ++i)
        {
            const int advance = metrics.horizontalAdvance(lines[i]);
            if (whole[static_cast<std::size_t>(i)] || advance <= width || advance > widestLine() ||
                wrapsAtSpaces(lines[i], font, width))
                continue;
            whole[static_cast<std::size_t>(i)] = true;
            width = advance;
            widened = true;
        }
    }
    return whole;
}

// The text as rich text with one paragraph a line, each shown exactly as written, those `whole` never broken.
// Its plain text, as selected and copied, is the text.
QString paragraphs(const QStringList& lines, const std::vector<bool>& whole)
{
    QString html;
    for (qsizetype i = 0; i < lines.size(); ++i)
    {
        if (lines[i].isEmpty())
            html += QStringLiteral("<p style=\"-qt-paragraph-type:empty; margin:0px\"><br /></p>");
        else
            html += QStringLiteral("<p style=\"margin:0px; white-space:%1\">")
                        .arg(whole[static_cast<std::size_t>(i)] ? QStringLiteral("pre")
                                                                : QStringLiteral("pre-wrap")) +
                    lines[i].toHtmlEscaped() + QStringLiteral("</p>");
    }
    return html;
}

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
    // Server and file names are never markup: every character is escaped.
    box.setTextFormat(Qt::RichText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    const QStringList lines = toQString(withQtLineBreaks(text)).split(u'\n');
    box.setText(paragraphs(lines, linesKeptWhole(lines, box.font())));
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
