// Windows takes names as UTF-16 and the tools work in UTF-8: the two
// conversions, for the Windows side of the system layer and the
// Windows tests.
#pragma once

#include <string>

#include <windows.h>

namespace utf16 {

inline std::wstring wide(const std::string& text)
{
    if (text.empty())
        return std::wstring();
    int count = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(size_t(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &out[0], count);
    return out;
}

inline std::string narrow(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    int count = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                    nullptr, nullptr);
    std::string out(size_t(count), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &out[0], count, nullptr,
                        nullptr);
    return out;
}

} // namespace utf16
