// The one place where a name crosses between UTF-8 and the host's UTF-16.
// It crosses exactly or not at all.
#include "win_host.h"

#include <windows.h>

namespace win32 {
namespace {

// Wine turns a byte the Unix locale cannot decode into this character.
// Taking it would make many names one.
constexpr wchar_t kReplacementCharacter = 0xFFFD;

}  // namespace

bool wide_from_utf8(std::string_view text, std::wstring* wide)
{
    wide->clear();
    if (text.empty()) return true;
    if (text.size() > 0x7FFFFFFF) return false;
    const int length = static_cast<int>(text.size());
    // Without MB_ERR_INVALID_CHARS a malformed byte would become U+FFFD.
    int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (count <= 0) return false;
    wide->resize(static_cast<std::size_t>(count));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide->data(), count) == count;
}

bool utf8_from_wide(std::wstring_view wide, std::string* text)
{
    text->clear();
    if (wide.empty()) return true;
    if (wide.size() > 0x7FFFFFFF || wide.find(kReplacementCharacter) != std::wstring_view::npos) return false;
    const int length = static_cast<int>(wide.size());
    // Without WC_ERR_INVALID_CHARS an unpaired surrogate would become U+FFFD.
    int count = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (count <= 0) return false;
    text->resize(static_cast<std::size_t>(count));
    return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length, text->data(), count, nullptr,
                               nullptr) == count;
}

bool take_command_line(std::string* line)
{
    const wchar_t* raw = GetCommandLineW();
    if (utf8_from_wide(raw != nullptr ? raw : L"", line)) return true;
    static constexpr char kRefusal[] =
        "ERROR: The command line holds a character that cannot reach the host as typed (U+FFFD, which stands for "
        "a byte that could not be read, or half of a surrogate pair); nothing was done.\r\n";
    std::size_t put = 0;
    if (Handle output = standard_handle(1); is_valid(output)) write_full(output, kRefusal, sizeof(kRefusal) - 1, &put);
    return false;
}

}  // namespace win32
