// The OS/2 control-program and session-manager calls that the server is
// written against, declared for this platform layer. Types keep their
// original widths: every ULONG, APIRET and handle is exactly 32 bits.
#pragma once

#include <cstdint>

#include "error_codes.h"

typedef std::uint32_t ULONG;
typedef std::int32_t LONG;
typedef std::uint16_t USHORT;
typedef unsigned char UCHAR;
typedef unsigned char BYTE;
typedef ULONG APIRET;
typedef ULONG HFILE;
typedef ULONG HPIPE;
typedef ULONG PID;
typedef char* PSZ;
typedef const char* PCSZ;
typedef void* PVOID;
typedef BYTE* PBYTE;
typedef ULONG* PULONG;
typedef HFILE* PHFILE;
typedef HPIPE* PHPIPE;
typedef PID* PPID;

// The layer's one numbering (error_codes.h), under the calls' own names.
inline constexpr APIRET NO_ERROR = platform::kNoError;
inline constexpr APIRET ERROR_FILE_NOT_FOUND = platform::kFileNotFound;
inline constexpr APIRET ERROR_PATH_NOT_FOUND = platform::kPathNotFound;
inline constexpr APIRET ERROR_ACCESS_DENIED = platform::kAccessDenied;
inline constexpr APIRET ERROR_INVALID_HANDLE = platform::kInvalidHandle;
inline constexpr APIRET ERROR_INVALID_PARAMETER = platform::kInvalidParameter;
inline constexpr APIRET ERROR_BROKEN_PIPE = platform::kBrokenPipe;
inline constexpr APIRET ERROR_OPEN_FAILED = platform::kOpenFailed;
inline constexpr APIRET ERROR_FILE_TOO_LARGE = platform::kFileTooLarge;
inline constexpr APIRET ERROR_PIPE_BUSY = platform::kPipeBusy;
inline constexpr APIRET ERROR_PIPE_NOT_CONNECTED = platform::kPipeNotConnected;

// DosCreateNPipe open and pipe modes.
inline constexpr ULONG NP_ACCESS_DUPLEX = 0x0002;
inline constexpr ULONG NP_WAIT = 0x0000;
inline constexpr ULONG NP_TYPE_BYTE = 0x0000;
inline constexpr ULONG NP_READMODE_BYTE = 0x0000;
inline constexpr ULONG NP_UNLIMITED_INSTANCES = 0x00FF;

// DosOpen open flags and open modes.
inline constexpr ULONG OPEN_ACTION_FAIL_IF_NEW = 0x0000;
inline constexpr ULONG OPEN_ACTION_OPEN_IF_EXISTS = 0x0001;
inline constexpr ULONG OPEN_ACTION_REPLACE_IF_EXISTS = 0x0002;
inline constexpr ULONG OPEN_ACTION_CREATE_IF_NEW = 0x0010;
inline constexpr ULONG OPEN_ACCESS_READONLY = 0x0000;
inline constexpr ULONG OPEN_ACCESS_WRITEONLY = 0x0001;
inline constexpr ULONG OPEN_ACCESS_READWRITE = 0x0002;
inline constexpr ULONG OPEN_SHARE_DENYNONE = 0x0040;
inline constexpr ULONG FILE_EXISTED = 1;
inline constexpr ULONG FILE_CREATED = 2;
inline constexpr ULONG FILE_TRUNCATED = 3;

// DosSetFilePtr methods.
inline constexpr ULONG FILE_BEGIN = 0;
inline constexpr ULONG FILE_CURRENT = 1;
inline constexpr ULONG FILE_END = 2;

// STARTDATA values.
inline constexpr USHORT SSF_RELATED_INDEPENDENT = 0;
inline constexpr USHORT SSF_FGBG_FORE = 0;
inline constexpr USHORT SSF_TRACEOPT_NONE = 0;
inline constexpr USHORT SSF_INHERTOPT_SHELL = 0;
inline constexpr USHORT SSF_TYPE_FULLSCREEN = 1;
inline constexpr USHORT SSF_TYPE_WINDOWABLEVIO = 2;
inline constexpr USHORT SSF_TYPE_PM = 3;
inline constexpr USHORT SSF_TYPE_VDM = 4;  // full-screen DOS session
inline constexpr USHORT SSF_CONTROL_MAXIMIZE = 0x0002;

// A full STARTDATA record's length with 32-bit addresses, as the session
// manager counts it, whatever this host's pointer width.
inline constexpr USHORT STARTDATA_FULL_LENGTH = 60;

// A session to start, in the session manager's field order.
struct STARTDATA {
    USHORT Length;
    USHORT Related;
    USHORT FgBg;
    USHORT TraceOpt;
    PSZ PgmTitle;
    PSZ PgmName;
    PBYTE PgmInputs;
    PBYTE TermQ;
    PBYTE Environment;
    USHORT InheritOpt;
    USHORT SessionType;
    PSZ IconFile;
    ULONG PgmHandle;
    USHORT PgmControl;
    USHORT InitXPos;
    USHORT InitYPos;
    USHORT InitXSize;
    USHORT InitYSize;
    USHORT Reserved;
    PSZ ObjectBuffer;
    ULONG ObjectBuffLen;
};
typedef STARTDATA* PSTARTDATA;

APIRET DosCreateNPipe(PCSZ pszName, PHPIPE pHpipe, ULONG openmode, ULONG pipemode, ULONG cbOutbuf,
                      ULONG cbInbuf, ULONG msec);
APIRET DosConnectNPipe(HPIPE hpipe);

APIRET DosOpen(PCSZ pszFileName, PHFILE pHf, PULONG pulAction, ULONG cbFile, ULONG ulAttribute,
               ULONG fsOpenFlags, ULONG fsOpenMode, PVOID peaop2);
APIRET DosSetFilePtr(HFILE hFile, LONG ib, ULONG method, PULONG ibActual);
APIRET DosRead(HFILE hFile, PVOID pBuffer, ULONG cbRead, PULONG pcbActual);
APIRET DosWrite(HFILE hFile, const void* pBuffer, ULONG cbWrite, PULONG pcbActual);

APIRET DosStartSession(PSTARTDATA psd, PULONG pidSession, PPID ppid);
