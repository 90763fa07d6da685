#include "app/qt/QtMessageBox.h"

#include "app/qt/ProgramIcon.h"
#include "app/qt/Text.h"
#include "app/qt/WindowHandles.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

#include <algorithm>
#include <functional>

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

// The widest line of a message that is kept whole: the widest box Qt makes (the whole width of a small screen,
// else the screen less 480 pixels and at most 1000), less its icon and margins. The box is as wide as its widest
// such line, and wraps the others at that width.
int widestLineKeptWhole()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int screenWidth = screen != nullptr ? screen->availableGeometry().width() : 1024;
    constexpr int iconAndMargins = 100;
    return (screenWidth <= 1024 ? screenWidth : std::min(screenWidth - 480, 1000)) - iconAndMargins;
}

// The text as rich text with one paragraph a line, each shown exactly as written: the lines that `fit` are
// never broken, the others wrap at the box's width. Its plain text, as selected and copied, is the text.
QString linesKeptWhole(const std::wstring& text, const std::function<bool(const QString& line)>& fits)
{
    QString html;
    for (const QString& line : toQString(withQtLineBreaks(text)).split(u'\n'))
    {
        if (line.isEmpty())
            html += QStringLiteral("<p style=\"-qt-paragraph-type:empty; margin:0px\"><br /></p>");
        else
            html += QStringLiteral("<p style=\"margin:0px; white-space:%1\">")
                        .arg(fits(line) ? QStringLiteral("pre") : QStringLiteral("pre-wrap")) +
                    line.toHtmlEscaped() + QStringLiteral("</p>");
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
    const QFontMetrics metrics(box.font());
    const int widest = widestLineKeptWhole();
    box.setText(
        linesKeptWhole(text, [&](const QString& line) { return metrics.horizontalAdvance(line) <= widest; }));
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
