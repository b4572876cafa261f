// A small X client for the smoke test under Xvfb: waits for a top-level
// window by title, types text into it through the XTEST extension, and
// saves a PNG of the whole screen.
//   ktxdriver wait <title> <seconds>     exit 0 once a mapped window has the title
//   ktxdriver type <title> <text>        focus that window, type text (letters,
//                                        digits, tabs, / . - _ and blanks) and Return
//   ktxdriver keys <title> <text>        the same without Return
//   ktxdriver ctrl <title> <letter>      focus that window, press Ctrl+letter
//   ktxdriver click <title> <x> <y>      left click at x, y of that window
//   ktxdriver key <title> <key> [alt]    focus that window, press one key by its X
//                                        name (Return, Escape, Delete, n), with Alt
//   ktxdriver gone <title> <seconds>     exit 0 once no mapped window has the title
//   ktxdriver settle [<seconds>]         exit 0 once the screen stays unchanged
//                                        for 200 ms (default limit 5 s)
//   ktxdriver shot <file.png> [<before.png>]
//                                        settle, then the root window as a PNG;
//                                        with <before.png>, first wait (10 s at
//                                        most) until the screen differs from it
// Every wait ends on its condition or at its limit; none is a fixed pause.
#include <QImage>
#include <QString>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

// libXtst ships without headers here; the calls we need.
extern "C" {
int XTestFakeKeyEvent(Display*, unsigned int, Bool, unsigned long);
int XTestFakeMotionEvent(Display*, int, int, int, unsigned long);
int XTestFakeButtonEvent(Display*, unsigned int, Bool, unsigned long);
}

namespace {

std::string WindowTitle(Display* ADisplay, Window AWindow) {
    Atom netName = XInternAtom(ADisplay, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(ADisplay, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(ADisplay, AWindow, netName, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return title;
}

// A viewable window whose title contains ATitle, searched from the root.
Window FindWindow(Display* ADisplay, Window AParent, const std::string& ATitle) {
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(ADisplay, AParent, &root, &parent, &children, &n))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < n && !found; ++i) {
        XWindowAttributes attrs;
        if (XGetWindowAttributes(ADisplay, children[i], &attrs) && attrs.map_state == IsViewable &&
            WindowTitle(ADisplay, children[i]).find(ATitle) != std::string::npos)
            found = children[i];
        else
            found = FindWindow(ADisplay, children[i], ATitle);
    }
    if (children)
        XFree(children);
    return found;
}

Window WaitWindow(Display* ADisplay, const std::string& ATitle, int ASeconds) {
    for (int i = 0; i < ASeconds * 10; ++i) {
        if (Window w = FindWindow(ADisplay, DefaultRootWindow(ADisplay), ATitle))
            return w;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

// True once no viewable window has the title (within ASeconds).
bool WaitGone(Display* ADisplay, const std::string& ATitle, int ASeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(ASeconds);
    for (;;) {
        if (!FindWindow(ADisplay, DefaultRootWindow(ADisplay), ATitle))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The root window's pixels.
QImage Capture(Display* ADisplay) {
    const Window root = DefaultRootWindow(ADisplay);
    XWindowAttributes attrs;
    XGetWindowAttributes(ADisplay, root, &attrs);
    XImage* img =
        XGetImage(ADisplay, root, 0, 0, unsigned(attrs.width), unsigned(attrs.height), AllPlanes, ZPixmap);
    if (!img)
        return QImage();
    QImage out(attrs.width, attrs.height, QImage::Format_RGB32);
    for (int y = 0; y < attrs.height; ++y)
        for (int x = 0; x < attrs.width; ++x) {
            const unsigned long p = XGetPixel(img, x, y);
            out.setPixel(x, y,
                         qRgb(int((p & img->red_mask) >> 16), int((p & img->green_mask) >> 8),
                              int(p & img->blue_mask)));
        }
    XDestroyImage(img);
    return out;
}

// Waits until two captures 200 ms apart are equal: the program has painted
// what the last input asked for. Returns the still screen; after
// AMilliseconds the last capture (a blinking caret never settles).
QImage Settle(Display* ADisplay, int AMilliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMilliseconds);
    XSync(ADisplay, False);
    QImage last = Capture(ADisplay);
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        QImage now = Capture(ADisplay);
        if (now == last)
            return now;
        last = std::move(now);
    }
    return last;
}

void Key(Display* ADisplay, KeySym ASym, bool AShift) {
    const KeyCode shift = XKeysymToKeycode(ADisplay, XK_Shift_L);
    const KeyCode code = XKeysymToKeycode(ADisplay, ASym);
    if (AShift)
        XTestFakeKeyEvent(ADisplay, shift, True, 0);
    XTestFakeKeyEvent(ADisplay, code, True, 0);
    XTestFakeKeyEvent(ADisplay, code, False, 0);
    if (AShift)
        XTestFakeKeyEvent(ADisplay, shift, False, 0);
    XSync(ADisplay, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The key (and whether Shift is held) for the few characters of paths.
bool PunctuationKey(char AChar, KeySym& ASym, bool& AShift) {
    AShift = false;
    switch (AChar) {
    case '/':
        ASym = XK_slash;
        return true;
    case '.':
        ASym = XK_period;
        return true;
    case '-':
        ASym = XK_minus;
        return true;
    case '_':
        ASym = XK_minus;
        AShift = true;
        return true;
    case ' ':
        ASym = XK_space;
        return true;
    default:
        return false;
    }
}

int TypeInto(Display* ADisplay, const std::string& ATitle, const std::string& AText, bool AReturn = true) {
    Window w = WaitWindow(ADisplay, ATitle, 10);
    if (!w)
        return 1;
    XWindowAttributes attrs;
    XGetWindowAttributes(ADisplay, w, &attrs);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(ADisplay, w, DefaultRootWindow(ADisplay), attrs.width / 2, attrs.height / 2, &x, &y,
                          &child);
    XTestFakeMotionEvent(ADisplay, -1, x, y, 0);
    XSetInputFocus(ADisplay, w, RevertToPointerRoot, CurrentTime);
    XSync(ADisplay, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (char c : AText) {
        if (c == '\t') { // moves to the next field
            Key(ADisplay, XK_Tab, false);
            continue;
        }
        KeySym sym;
        bool shift;
        if (PunctuationKey(c, sym, shift)) {
            Key(ADisplay, sym, shift);
            continue;
        }
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            std::fprintf(stderr,
                         "ktxdriver: only letters, digits, tabs and / . - _ and blanks can be typed\n");
            return 2;
        }
        const char name[2] = {char(std::tolower(static_cast<unsigned char>(c))), 0};
        Key(ADisplay, XStringToKeysym(name), std::isupper(static_cast<unsigned char>(c)) != 0);
    }
    if (AReturn)
        Key(ADisplay, XK_Return, false);
    return 0;
}

// Focuses the window and presses Ctrl with one letter (a shortcut).
int CtrlKey(Display* ADisplay, const std::string& ATitle, char ALetter) {
    Window w = WaitWindow(ADisplay, ATitle, 10);
    if (!w || !std::isalpha(static_cast<unsigned char>(ALetter)))
        return 1;
    XSetInputFocus(ADisplay, w, RevertToPointerRoot, CurrentTime);
    XSync(ADisplay, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const KeyCode ctrl = XKeysymToKeycode(ADisplay, XK_Control_L);
    const char name[2] = {char(std::tolower(static_cast<unsigned char>(ALetter))), 0};
    XTestFakeKeyEvent(ADisplay, ctrl, True, 0);
    Key(ADisplay, XStringToKeysym(name), false);
    XTestFakeKeyEvent(ADisplay, ctrl, False, 0);
    XSync(ADisplay, False);
    return 0;
}

// Focuses the window and presses one key, Alt held when asked.
int PressKey(Display* ADisplay, const std::string& ATitle, const char* AKeyName, bool AAlt) {
    Window w = WaitWindow(ADisplay, ATitle, 10);
    const KeySym sym = XStringToKeysym(AKeyName);
    if (!w || sym == NoSymbol)
        return 1;
    XSetInputFocus(ADisplay, w, RevertToPointerRoot, CurrentTime);
    XSync(ADisplay, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const KeyCode alt = XKeysymToKeycode(ADisplay, XK_Alt_L);
    if (AAlt)
        XTestFakeKeyEvent(ADisplay, alt, True, 0);
    Key(ADisplay, sym, false);
    if (AAlt)
        XTestFakeKeyEvent(ADisplay, alt, False, 0);
    XSync(ADisplay, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return 0;
}

// A left click at AX, AY of the window's area.
int ClickAt(Display* ADisplay, const std::string& ATitle, int AX, int AY) {
    Window w = WaitWindow(ADisplay, ATitle, 10);
    if (!w)
        return 1;
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(ADisplay, w, DefaultRootWindow(ADisplay), AX, AY, &x, &y, &child);
    XTestFakeMotionEvent(ADisplay, -1, x, y, 0);
    XTestFakeButtonEvent(ADisplay, 1, True, 0);
    XTestFakeButtonEvent(ADisplay, 1, False, 0);
    XSync(ADisplay, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return 0;
}

int Shot(Display* ADisplay, const char* AFile, const char* ABefore) {
    if (ABefore) {
        const QImage before = QImage(QString::fromLocal8Bit(ABefore)).convertToFormat(QImage::Format_RGB32);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Capture(ADisplay) == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const QImage screen = Settle(ADisplay, 5000);
    if (screen.isNull())
        return 1;
    return screen.save(QString::fromLocal8Bit(AFile), "PNG") ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "ktxdriver: no X display\n");
        return 2;
    }
    int rc = 2;
    const std::string cmd = argv[1];
    if (cmd == "wait" && argc >= 4)
        rc = WaitWindow(display, argv[2], std::atoi(argv[3])) ? 0 : 1;
    else if (cmd == "type" && argc >= 4)
        rc = TypeInto(display, argv[2], argv[3]);
    else if (cmd == "keys" && argc >= 4)
        rc = TypeInto(display, argv[2], argv[3], false);
    else if (cmd == "ctrl" && argc >= 4)
        rc = CtrlKey(display, argv[2], argv[3][0]);
    else if (cmd == "click" && argc >= 5)
        rc = ClickAt(display, argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    else if (cmd == "key" && argc >= 4)
        rc = PressKey(display, argv[2], argv[3], argc >= 5 && std::string(argv[4]) == "alt");
    else if (cmd == "gone" && argc >= 4)
        rc = WaitGone(display, argv[2], std::atoi(argv[3])) ? 0 : 1;
    else if (cmd == "settle")
        rc = Settle(display, argc >= 3 ? std::atoi(argv[2]) * 1000 : 5000).isNull() ? 1 : 0;
    else if (cmd == "shot" && argc >= 3)
        rc = Shot(display, argv[2], argc >= 4 ? argv[3] : nullptr);
    XCloseDisplay(display);
    return rc;
}
