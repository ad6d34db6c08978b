// Starting processes, and the steady clock, for both surfaces.
#include "win_host.h"

#include "error_codes.h"
#include "win_errors.h"

#include <windows.h>

#include <memory>
#include <vector>

namespace win32 {
namespace {

// The standard handles the session gets, and only these: its input from the
// null device, this process's output and error.
class SessionHandles {
public:
    SessionHandles()
    {
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        input_ = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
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

    // Restricts inheritance to the standard three. False when the host cannot.
    bool restrict(STARTUPINFOEXA* info)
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

    // With no handle on the list, none is inherited at all: the host reads
    // a list that was never set as "every inheritable handle".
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

}  // namespace

std::uint32_t start_process(const char* program, std::string command_line, std::uint32_t* process_id)
{
    SessionHandles handles;
    STARTUPINFOEXA info{};
    info.StartupInfo.cb = sizeof(info);
    if (!handles.restrict(&info)) return code_from_win32(GetLastError(), platform::kInvalidParameter);
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(program, command_line.data(), nullptr, nullptr, handles.inherits() ? TRUE : FALSE,
                        CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &info.StartupInfo,
                        &process))
        return code_from_win32(GetLastError(), platform::kGeneralFailure);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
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
