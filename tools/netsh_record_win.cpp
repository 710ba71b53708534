// Stands in for Windows' netsh.exe in the installer test under wine, which has no firewall:
// appends the command line it was given, as UTF-8, to the file that NETSH_RECORD names, and
// succeeds.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain()
{
    const wchar_t* line = GetCommandLineW();
    const int size = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
    std::string text(size > 0 ? size_t(size) : 0, '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, line, -1, &text[0], size, nullptr, nullptr);
    wchar_t path[1024];
    if (!GetEnvironmentVariableW(L"NETSH_RECORD", path, 1024))
        return 1;
    FILE* f = _wfopen(path, L"ab");
    if (!f)
        return 1;
    std::fprintf(f, "%s\n", text.c_str());
    std::fclose(f);
    return 0;
}
