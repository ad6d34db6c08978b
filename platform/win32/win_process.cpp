// Starting processes, and the steady clock, for both surfaces.
#include "win_host.h"

#include "error_codes.h"
#include "win_errors.h"

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace win32 {
namespace {

// The session gets these handles and no others.
class SessionHandles {
public:
    SessionHandles()
    {
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        input_ = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                             nullptr);
        output_ = GetStdHandle(STD_OUTPUT_HANDLE);
        error_ = GetStdHandle(STD_ERROR_HANDLE);
        for (HANDLE h : {input_, output_, error_}) add(h);
    }
    ~SessionHandles()
    {
        if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
        if (input_ != INVALID_HANDLE_VALUE) CloseHandle(input_);
    }

    // False when the host cannot restrict inheritance.
    bool restrict(STARTUPINFOEXW* info)
    {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_ = std::make_unique<unsigned char[]>(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return false;
        list_ = list;
        if (!inherited_.empty() && !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                              inherited_.data(), inherited_.size() * sizeof(HANDLE),
                                                              nullptr, nullptr))
            return false;
        info->lpAttributeList = list;
        info->StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
        // A handle that could not be made inheritable would be a stray number in the session.
        info->StartupInfo.hStdInput = listed(input_);
        info->StartupInfo.hStdOutput = listed(output_);
        info->StartupInfo.hStdError = listed(error_);
        return true;
    }

    // An empty list means no inheritance at all. The host would read a list
    // never set as "every inheritable handle".
    bool inherits() const { return !inherited_.empty(); }

private:
    HANDLE listed(HANDLE h) const
    {
        for (HANDLE known : inherited_)
            if (known == h) return h;
        return INVALID_HANDLE_VALUE;
    }

    void add(HANDLE h)
    {
        if (h == nullptr || h == INVALID_HANDLE_VALUE || listed(h) == h) return;
        if (SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) inherited_.push_back(h);
    }

    HANDLE input_ = INVALID_HANDLE_VALUE;
    HANDLE output_ = nullptr;
    HANDLE error_ = nullptr;
    std::vector<HANDLE> inherited_;
    std::unique_ptr<unsigned char[]> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// The host compares names without case.
bool has_batch_extension(std::wstring_view name)
{
    for (std::wstring_view extension : {L".bat", L".cmd"}) {
        if (name.size() < extension.size()) continue;
        std::wstring_view end = name.substr(name.size() - extension.size());
        if (CompareStringOrdinal(end.data(), static_cast<int>(end.size()), extension.data(),
                                 static_cast<int>(extension.size()), TRUE) == CSTR_EQUAL)
            return true;
    }
    return false;
}

// The host hands a batch file to its command interpreter, which reads the
// command line as commands. Every spelling counts: the name as given, as
// resolved, and its long form. A short name counts by its own extension:
// the host runs "run.cmdx" as a batch file by its short name "RUN~1.CMD".
bool named_as_batch_file(const std::wstring& program)
{
    if (has_batch_extension(program)) return true;
    wchar_t full[MAX_PATH];
    DWORD length = GetFullPathNameW(program.c_str(), MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH) return false;
    if (has_batch_extension(std::wstring_view(full, length))) return true;
    wchar_t long_form[MAX_PATH];
    length = GetLongPathNameW(full, long_form, MAX_PATH);
    return length > 0 && length < MAX_PATH && has_batch_extension(std::wstring_view(long_form, length));
}

// A file's volume and index. False when the host cannot say.
bool file_identity(const wchar_t* path, BY_HANDLE_FILE_INFORMATION* info)
{
    HANDLE h = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool known = GetFileInformationByHandle(h, info);
    CloseHandle(h);
    return known;
}

// The host may put its command interpreter in place of what it takes for a
// batch file. This checks the suspended process runs the program's own file.
bool runs_the_program(HANDLE process, const std::wstring& program)
{
    std::wstring image(32768, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    if (!QueryFullProcessImageNameW(process, 0, image.data(), &size)) return false;
    image.resize(size);
    BY_HANDLE_FILE_INFORMATION ran{}, named{};
    return file_identity(image.c_str(), &ran) && file_identity(program.c_str(), &named) &&
           ran.dwVolumeSerialNumber == named.dwVolumeSerialNumber && ran.nFileIndexHigh == named.nFileIndexHigh &&
           ran.nFileIndexLow == named.nFileIndexLow;
}

}  // namespace

std::uint32_t start_process(const char* program, std::string command_line, std::uint32_t* process_id)
{
    // Linux's codes here. The host's own are 3 and 6.
    if (*program == '\0') return platform::kFileNotFound;
    std::wstring name, line;
    if (!wide_from_utf8(program, &name) || !wide_from_utf8(command_line, &line)) return platform::kInvalidName;
    DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return platform::kAccessDenied;
    if (named_as_batch_file(name)) return platform::kBadExeFormat;

    SessionHandles handles;
    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof(info);
    if (!handles.restrict(&info)) return code_from_win32(GetLastError(), platform::kInvalidParameter);
    PROCESS_INFORMATION process{};
    // Suspended until it is known to run the program itself. A batch file
    // that the name hid would start the interpreter, which must not read a
    // character of the command line.
    if (!CreateProcessW(name.c_str(), line.data(), nullptr, nullptr, handles.inherits() ? TRUE : FALSE,
                        CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &info.StartupInfo, &process))
        return code_from_win32(GetLastError(), platform::kGeneralFailure);
    std::uint32_t code = platform::kNoError;
    if (!runs_the_program(process.hProcess, name))
        code = platform::kBadExeFormat;
    else if (ResumeThread(process.hThread) == static_cast<DWORD>(-1))
        code = code_from_win32(GetLastError(), platform::kGeneralFailure);
    if (code != platform::kNoError) TerminateProcess(process.hProcess, static_cast<UINT>(-1));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (code != platform::kNoError) return code;
    *process_id = process.dwProcessId;
    return platform::kNoError;
}

std::uint64_t monotonic_ms()
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    auto ticks = static_cast<std::uint64_t>(now.QuadPart);
    auto per_second = static_cast<std::uint64_t>(frequency.QuadPart);
    return ticks / per_second * 1000 + ticks % per_second * 1000 / per_second;
}

}  // namespace win32
