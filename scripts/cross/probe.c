/* Small Win32 probes for the checks under wine (scripts/windows.sh), each a
 * few calls the finder makes, without Qt in between, so that what wine does
 * with them shows on its own:
 *   probe shortcut FILE.lnk          the shortcut's target and working folder
 *   probe hotkey SECONDS             Ctrl+Alt+F taken as the finder takes it
 *                                    (RegisterHotKey, MOD_NOREPEAT, no window)
 *   probe target X Y W H SECONDS     a plain window that takes the focus and
 *                                    reports every left click on it
 *   probe overlay X Y W H SECONDS    a red frame 10 pixels wide, in a window
 *                                    made as the finder's rings are: layered,
 *                                    transparent for input, topmost, never
 *                                    activated, shaped by a window region
 *   probe pixels X,Y...              the colour on the screen at each point
 * Each prints one line per event to standard output, unbuffered, and ends
 * after SECONDS. Coordinates are device pixels at any DPI. */
#define COBJMACROS
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static int usage(void)
{
    fputs("usage: probe shortcut FILE.lnk | hotkey SECONDS | target X Y W H SECONDS"
          " | overlay X Y W H SECONDS | pixels X,Y...\n",
          stderr);
    return 2;
}

static int shortcut(const wchar_t *file)
{
    IShellLinkW *link = NULL;
    IPersistFile *persist = NULL;
    wchar_t target[MAX_PATH] = L"", folder[MAX_PATH] = L"";
    CoInitialize(NULL);
    if (FAILED(CoCreateInstance(&CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, &IID_IShellLinkW,
                                (void **)&link))
        || FAILED(IShellLinkW_QueryInterface(link, &IID_IPersistFile, (void **)&persist))
        || FAILED(IPersistFile_Load(persist, file, STGM_READ))
        || FAILED(IShellLinkW_GetPath(link, target, MAX_PATH, NULL, 0))
        || FAILED(IShellLinkW_GetWorkingDirectory(link, folder, MAX_PATH))) {
        fprintf(stderr, "probe: cannot read the shortcut %ls\n", file);
        return 1;
    }
    printf("target %ls\nfolder %ls\n", target, folder);
    return 0;
}

static int pixels(int count, wchar_t **points)
{
    HDC screen = GetDC(NULL);
    for (int i = 0; i < count; ++i) {
        int x = 0, y = 0;
        if (swscanf(points[i], L"%d,%d", &x, &y) != 2)
            return usage();
        const COLORREF colour = GetPixel(screen, x, y);
        printf("%d %d %02x%02x%02x\n", x, y, GetRValue(colour), GetGValue(colour),
               GetBValue(colour));
    }
    ReleaseDC(NULL, screen);
    return 0;
}

static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM w, LPARAM l)
{
    switch (message) {
    case WM_LBUTTONDOWN: {
        POINT at = {(short)LOWORD(l), (short)HIWORD(l)};
        ClientToScreen(window, &at);
        printf("click %ld %ld\n", at.x, at.y);
        return 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        HBRUSH brush = CreateSolidBrush(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_LAYERED
                                            ? RGB(255, 0, 0)
                                            : RGB(40, 40, 160));
        FillRect(dc, &paint.rcPaint, brush);
        DeleteObject(brush);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

static HWND makeWindow(DWORD extended, int x, int y, int w, int h)
{
    WNDCLASSW type = {0};
    type.lpfnWndProc = windowProcedure;
    type.hInstance = GetModuleHandleW(NULL);
    type.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
    type.lpszClassName = L"OstrelProbe";
    RegisterClassW(&type);
    return CreateWindowExW(extended, type.lpszClassName,
                           extended ? L"probe overlay" : L"probe target", WS_POPUP, x, y, w, h,
                           NULL, NULL, type.hInstance, NULL);
}

static int run(int seconds)
{
    MSG message;
    SetTimer(NULL, 0, (UINT)seconds * 1000u, NULL);
    while (GetMessageW(&message, NULL, 0, 0) > 0) {
        if (message.message == WM_TIMER && !message.hwnd)
            break;
        if (message.message == WM_HOTKEY) {
            printf("hotkey\n");
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

int wmain(int argc, wchar_t **argv)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    SetProcessDPIAware();
    if (argc >= 3 && !wcscmp(argv[1], L"pixels"))
        return pixels(argc - 2, argv + 2);
    if (argc == 3 && !wcscmp(argv[1], L"shortcut"))
        return shortcut(argv[2]);
    if (argc == 3 && !wcscmp(argv[1], L"hotkey")) {
        if (!RegisterHotKey(NULL, 1, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT, 'F')) {
            printf("not registered: error %lu\n", GetLastError());
            return 1;
        }
        printf("registered\n");
        return run(_wtoi(argv[2]));
    }
    if (argc == 7 && (!wcscmp(argv[1], L"target") || !wcscmp(argv[1], L"overlay"))) {
        const int x = _wtoi(argv[2]), y = _wtoi(argv[3]), w = _wtoi(argv[4]), h = _wtoi(argv[5]);
        if (!wcscmp(argv[1], L"target")) {
            HWND window = makeWindow(0, x, y, w, h);
            ShowWindow(window, SW_SHOW);
            SetForegroundWindow(window);
        } else {
            HWND window = makeWindow(WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOPMOST
                                         | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW,
                                     x, y, w, h);
            HRGN frame = CreateRectRgn(0, 0, w, h);
            HRGN inside = CreateRectRgn(10, 10, w - 10, h - 10);
            CombineRgn(frame, frame, inside, RGN_DIFF);
            DeleteObject(inside);
            SetLayeredWindowAttributes(window, 0, 255, LWA_ALPHA);
            SetWindowRgn(window, frame, TRUE);
            ShowWindow(window, SW_SHOWNOACTIVATE);
        }
        printf("shown\n");
        return run(_wtoi(argv[6]));
    }
    return usage();
}
