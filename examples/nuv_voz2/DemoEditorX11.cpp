// The demo companion's editor as an X11 child window of the host's window, with its own
// connection to the display, serviced from the host's idle calls.
#include "DemoEditor.h"

#include "DemoLayout.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <string>

// What one open editor holds on its own display connection. Open fills it and Destroy releases it;
// the handles start as null or zero so that Destroy can tell which of them exist.
struct CDemoEditor::SWindow
{
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    XFontStruct* font = nullptr;
    unsigned long background = 0, panel = 0, accent = 0, text = 0, dim = 0, warning = 0;
    // The largest unsigned value marks the window as not drawn. The companion's revision starts at
    // 0, so the two differ and the first Idle after Open draws.
    unsigned drawnRevision = ~0u;
    bool handling = false;   // inside the companion's handling of a click
    bool closeAsked = false; // a close came while handling; done when it returns
};

namespace
{
// Gives the pixel value for a named colour in the screen's default colormap, or the fallback when
// the name cannot be parsed or the colour cannot be allocated.
unsigned long Colour(Display* display, const char* name, unsigned long fallback)
{
    XColor colour;
    const Colormap map = DefaultColormap(display, DefaultScreen(display));
    if (XParseColor(display, map, name, &colour) && XAllocColor(display, map, &colour))
        return colour.pixel;
    return fallback;
}

void Fill(CDemoEditor::SWindow* w, const SDemoBox& box, unsigned long pixel)
{
    XSetForeground(w->display, w->gc, pixel);
    XFillRectangle(w->display, w->window, w->gc, box.x, box.y, static_cast<unsigned>(box.width),
                   static_cast<unsigned>(box.height));
}

void Frame(CDemoEditor::SWindow* w, const SDemoBox& box, unsigned long pixel)
{
    XSetForeground(w->display, w->gc, pixel);
    // XDrawRectangle covers one pixel more than the width and height it is given. Taking one off
    // each keeps the outline inside the area that Fill paints for the same box.
    XDrawRectangle(w->display, w->window, w->gc, box.x, box.y, static_cast<unsigned>(box.width - 1),
                   static_cast<unsigned>(box.height - 1));
}

int TextWidth(CDemoEditor::SWindow* w, const std::string& text)
{
    // With no font loaded, six pixels a character is the estimate: "Save" counts as 24.
    if (!w->font) return static_cast<int>(text.size()) * 6;
    return XTextWidth(w->font, text.c_str(), static_cast<int>(text.size()));
}

// Text with its left end at x and its middle at y.
void Text(CDemoEditor::SWindow* w, int x, int y, const std::string& text, unsigned long pixel)
{
    const int ascent = w->font ? w->font->ascent : 10;
    const int descent = w->font ? w->font->descent : 3;
    XSetForeground(w->display, w->gc, pixel);
    // X draws text from its baseline, not its middle, so the baseline is moved down by half the
    // difference of ascent and descent. With the fallback 10 and 3 that is 3 pixels below y.
    XDrawString(w->display, w->window, w->gc, x, y + (ascent - descent) / 2, text.c_str(),
                static_cast<int>(text.size()));
}

void CentredText(CDemoEditor::SWindow* w, const SDemoBox& box, const std::string& text,
                 unsigned long pixel)
{
    // Text 24 pixels wide in a box of 92 starts 34 pixels in. Text wider than the box gets a
    // negative offset and spills over both sides.
    Text(w, box.x + (box.width - TextWidth(w, text)) / 2, box.y + box.height / 2, text, pixel);
}

// Repaints the whole window from back to front, so the order of the calls decides what covers
// what. The boxes come from CDemoLayout, which HitTest also uses, so what is drawn and what can be
// clicked stay together. A prompt hides a notice here just as it takes the clicks before one
// there.
void Draw(CDemoEditor::SWindow* w, const CDemoCompanion& c)
{
    const int width = CDemoLayout::kWidth;
    Fill(w, SDemoBox{0, 0, width, CDemoLayout::kHeight}, w->background);
    Fill(w, SDemoBox{0, 0, width, 42}, w->panel);
    Text(w, 20, 21, "NUV_VOZ2", w->accent);
    Text(w, 90, 21, "demo companion", w->text);

    const CDemoSettings& settings = c.Settings();
    for (int i = 0; i < settings.Count(); ++i)
    {
        const SDemoBox row = CDemoLayout::SettingRow(i);
        Fill(w, row, w->panel);
        Text(w, row.x + 14, row.y + row.height / 2, settings.Name(i), w->text);
        const SDemoBox button = CDemoLayout::ValueButton(i);
        Frame(w, button, w->accent);
        CentredText(w, button, settings.ValueText(i), w->accent);
    }

    const std::string status = c.DocumentName() + (c.Dirty() ? "  -  unsaved changes" : "");
    Text(w, 20, CDemoLayout::kHeight - 26, status, c.Dirty() ? w->warning : w->dim);

    if (c.PromptShown())
    {
        const SDemoBox box = CDemoLayout::PromptBox();
        Fill(w, box, w->background);
        Frame(w, box, w->warning);
        CentredText(w, SDemoBox{box.x, box.y + 14, box.width, 24}, "Unsaved changes", w->warning);
        CentredText(w, SDemoBox{box.x, box.y + 44, box.width, 24},
                    "Save the settings before quitting?", w->text);
        const struct
        {
            EPromptAnswer answer;
            const char* label;
        } buttons[] = {{EPromptAnswer::kSave, "Save"},
                       {EPromptAnswer::kDiscard, "Discard"},
                       {EPromptAnswer::kCancel, "Cancel"}};
        for (const auto& b : buttons)
        {
            const SDemoBox button = CDemoLayout::PromptButton(b.answer);
            Fill(w, button, w->panel);
            Frame(w, button, w->accent);
            CentredText(w, button, b.label, w->text);
        }
    }
    else if (!c.Notice().empty())
    {
        const SDemoBox box = CDemoLayout::NoticeBox();
        Fill(w, box, w->background);
        Frame(w, box, w->accent);
        // One line of text for each line of the notice, then the hint.
        int y = box.y + 12;
        size_t start = 0;
        const std::string& notice = c.Notice();
        // Each pass draws the text up to the next newline. The about notice has its newline at
        // position 23, so the second line starts at 24, drawn 20 pixels lower. The last line sets
        // start past the size, which ends the loop; with "<=" a trailing newline still yields one
        // empty line.
        while (start <= notice.size())
        {
            size_t end = notice.find('\n', start);
            if (end == std::string::npos) end = notice.size();
            CentredText(w, SDemoBox{box.x, y, box.width, 20}, notice.substr(start, end - start),
                        w->text);
            y += 20;
            start = end + 1;
        }
        CentredText(w, SDemoBox{box.x, box.y + box.height - 30, box.width, 20}, "(click to close)",
                    w->dim);
    }
    // Requests are buffered in the client, so without the flush the drawing could wait until a
    // later call on this connection.
    XFlush(w->display);
}

// The connection goes last, since freeing the font, the graphics context and the window needs it.
// It does not free the SWindow itself; Close does that.
void Destroy(CDemoEditor::SWindow* w)
{
    if (w->font) XFreeFont(w->display, w->font);
    if (w->gc) XFreeGC(w->display, w->gc);
    if (w->window) XDestroyWindow(w->display, w->window);
    XCloseDisplay(w->display);
}
} // namespace

CDemoEditor::CDemoEditor(CDemoCompanion& companion) : m_companion(companion) {}

CDemoEditor::~CDemoEditor()
{
    Close();
}

bool CDemoEditor::Open(void* parent)
{
    // An open editor refuses a second Open, which would otherwise replace the window already held.
    if (m_pWindow || !parent) return false;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    auto w = std::make_unique<SWindow>();
    w->display = display;
    const int screen = DefaultScreen(display);
    // The fallbacks keep text readable when colours cannot be had: black for the two fills, white
    // for everything drawn on them.
    w->background = Colour(display, "#23272e", BlackPixel(display, screen));
    w->panel = Colour(display, "#2f353f", BlackPixel(display, screen));
    w->accent = Colour(display, "#5fb3f0", WhitePixel(display, screen));
    w->text = Colour(display, "#e6e9ef", WhitePixel(display, screen));
    w->dim = Colour(display, "#8a93a3", WhitePixel(display, screen));
    w->warning = Colour(display, "#f0b35f", WhitePixel(display, screen));
    w->window =
        XCreateSimpleWindow(display, reinterpret_cast<Window>(parent), 0, 0, CDemoLayout::kWidth,
                            CDemoLayout::kHeight, 0, w->background, w->background);
    XStoreName(display, w->window, "NUV_VOZ2 demo editor");
    XSelectInput(display, w->window, ExposureMask | ButtonPressMask);
    w->gc = XCreateGC(display, w->window, 0, nullptr);
    w->font = XLoadQueryFont(display, "-misc-fixed-medium-r-normal--13-*-*-*-*-*-iso8859-1");
    // If this font is missing too, the pointer stays null and the text helpers use their fixed
    // measures.
    if (!w->font) w->font = XLoadQueryFont(display, "fixed");
    if (w->font) XSetFont(display, w->gc, w->font->fid);
    XMapWindow(display, w->window);
    XFlush(display);
    m_pWindow = std::move(w);
    return true;
}

void CDemoEditor::Close()
{
    if (!m_pWindow) return;
    if (m_pWindow->handling)
    {
        m_pWindow->closeAsked = true; // the click being handled still uses the window
        return;
    }
    Destroy(m_pWindow.get());
    m_pWindow.reset();
}

void CDemoEditor::Idle()
{
    if (!m_pWindow) return;
    SWindow* w = m_pWindow.get();
    // XNextEvent blocks on an empty queue, so it is called only when something is pending;
    // otherwise the host's idle call would hang.
    while (XPending(w->display) > 0)
    {
        XEvent event;
        XNextEvent(w->display, &event);
        // The count says how many Expose events are still to follow. Only the last one of a group
        // asks for a redraw, done once after the loop.
        if (event.type == Expose && event.xexpose.count == 0) w->drawnRevision = ~0u;
        if (event.type != ButtonPress || event.xbutton.button != Button1) continue;
        // The state is read afresh for each click, so a click queued behind the one that answered
        // the prompt is judged without the prompt.
        const SDemoHit hit =
            CDemoLayout::HitTest(event.xbutton.x, event.xbutton.y, m_companion.Settings().Count(),
                                 m_companion.PromptShown(), !m_companion.Notice().empty());
        // The host may close the editor, or end, inside the companion's handling.
        w->handling = true;
        switch (hit.target)
        {
        case EDemoTarget::kSetting:
            m_companion.ChangeSetting(hit.setting);
            break;
        case EDemoTarget::kPromptSave:
            m_companion.AnswerPrompt(EPromptAnswer::kSave);
            break;
        case EDemoTarget::kPromptDiscard:
            m_companion.AnswerPrompt(EPromptAnswer::kDiscard);
            break;
        case EDemoTarget::kPromptCancel:
            m_companion.AnswerPrompt(EPromptAnswer::kCancel);
            break;
        case EDemoTarget::kNotice:
            m_companion.DismissNotice();
            break;
        case EDemoTarget::kNothing:
            break;
        }
        w->handling = false;
        // The handling flag is already down, so this Close really destroys the window. It leaves w
        // dangling, hence the return before the redraw below.
        if (w->closeAsked)
        {
            Close();
            return;
        }
    }
    // However many events were handled, the window is drawn at most once in each call.
    if (w->drawnRevision != m_companion.Revision())
    {
        w->drawnRevision = m_companion.Revision();
        Draw(w, m_companion);
    }
}
