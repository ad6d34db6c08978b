// A scripted stand-in for DOSCALLS and SESMGR, linked with the same server
// source, so the server's handling of every return code can be driven from a
// test. Each call is logged to standard error as one line,
//   DosCreateNPipe(\PIPE\X,2,0xff,32768,2048,0)=0
// and its result comes from the script in OS2_FAKE_SCRIPT, entries split by ';':
//   Call=RC       every call of that name returns RC and does nothing
//   Call#N=RC     only the Nth call of that name (counted from 1)
//   Call#N=short  the Nth call returns 0 but moves only half its count
//   size=BYTES    the size of the file to send (default 0)
// Calls not scripted succeed: the pipe reads a readiness message, the file
// reads a pattern, writes take everything.
#include "os2.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

// DosRead tells the pipe from the file by this value alone; a read on a different handle gets the
// file's pattern.
constexpr HPIPE kPipeHandle = 100;
constexpr HFILE kFileHandle = 200;

// What the script decides for one call. A short count leaves rc at NO_ERROR, so the caller can
// notice it only by the count.
struct Outcome {
    bool scripted = false;
    bool short_count = false;
    APIRET rc = NO_ERROR;
};

// The parsed script together with the state the calls share: how often each was made, and one file
// position for every handle.
struct Script {
    std::map<std::string, int> calls;
    std::map<std::string, std::string> entries;
    ULONG file_size = 0;
    ULONG file_position = 0;

    Script()
    {
        const char* text = std::getenv("OS2_FAKE_SCRIPT");
        std::string all = text != nullptr ? text : "";
        std::size_t start = 0;
        while (start < all.size()) {
            std::size_t end = all.find(';', start);
            if (end == std::string::npos) end = all.size();
            std::string entry = all.substr(start, end - start);
            std::size_t eq = entry.find('=');
            // Split at the first '='. A piece without one is ignored, and a later entry with the
            // same key replaces the earlier.
            if (eq != std::string::npos) entries[entry.substr(0, eq)] = entry.substr(eq + 1);
            start = end + 1;
        }
        // Base 0 lets the script write sizes and return codes in hexadecimal with 0x.
        if (entries.count("size") != 0) file_size = static_cast<ULONG>(std::strtoul(entries["size"].c_str(), nullptr, 0));
    }

    Outcome next(const char* call)
    {
        // Counted whether or not the call is scripted, so N in Call#N is the call's true ordinal.
        int n = ++calls[call];
        Outcome outcome;
        // The numbered key is tried first and the loop stops at a match: with
        // DosRead=5;DosRead#2=short, the first read fails with 5 and the second succeeds at half
        // its count.
        for (const std::string& key : {std::string(call) + "#" + std::to_string(n), std::string(call)}) {
            auto found = entries.find(key);
            if (found == entries.end()) continue;
            outcome.scripted = true;
            if (found->second == "short") {
                outcome.short_count = true;
            } else {
                outcome.rc = static_cast<APIRET>(std::strtoul(found->second.c_str(), nullptr, 0));
            }
            break;
        }
        return outcome;
    }
};

// Built on the first call, so the environment variable has to be set before then; later changes to
// it have no effect.
Script& script()
{
    static Script instance;
    return instance;
}

APIRET logged(APIRET rc, const char* format, ...) __attribute__((format(printf, 2, 3)));

APIRET logged(APIRET rc, const char* format, ...)
{
    // A longer line is cut to 511 characters, but the result is printed separately and still
    // appears.
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    std::fprintf(stderr, "%s=%u\n", line, rc);
    return rc;
}

}  // namespace

APIRET DosCreateNPipe(PCSZ pszName, PHPIPE pHpipe, ULONG openmode, ULONG pipemode, ULONG cbOutbuf,
                      ULONG cbInbuf, ULONG msec)
{
    Outcome o = script().next("DosCreateNPipe");
    // On a scripted failure the caller's handle is left as it was.
    if (o.rc == NO_ERROR) *pHpipe = kPipeHandle;
    return logged(o.rc, "DosCreateNPipe(%s,%u,0x%x,%u,%u,%u)", pszName, openmode, pipemode, cbOutbuf, cbInbuf, msec);
}

APIRET DosConnectNPipe(HPIPE hpipe)
{
    return logged(script().next("DosConnectNPipe").rc, "DosConnectNPipe(%u)", hpipe);
}

APIRET DosOpen(PCSZ pszFileName, PHFILE pHf, PULONG pulAction, ULONG cbFile, ULONG ulAttribute,
               ULONG fsOpenFlags, ULONG fsOpenMode, PVOID peaop2)
{
    Outcome o = script().next("DosOpen");
    if (o.rc == NO_ERROR) {
        *pHf = kFileHandle;
        *pulAction = FILE_EXISTED;
    }
    return logged(o.rc, "DosOpen(%s,%u,%u,%u,0x%x,%s)", pszFileName, cbFile, ulAttribute, fsOpenFlags,
                  fsOpenMode, peaop2 == nullptr ? "null" : "eas");
}

APIRET DosSetFilePtr(HFILE hFile, LONG ib, ULONG method, PULONG ibActual)
{
    Outcome o = script().next("DosSetFilePtr");
    if (o.rc == NO_ERROR) {
        Script& s = script();
        // Methods other than FILE_END and FILE_BEGIN count from the current position.
        s.file_position = method == FILE_END ? s.file_size : method == FILE_BEGIN ? 0 : s.file_position;
        // A negative distance works through unsigned wraparound: size 1000 with FILE_END and -100
        // gives 900.
        s.file_position += static_cast<ULONG>(ib);
        *ibActual = s.file_position;
    }
    return logged(o.rc, "DosSetFilePtr(%u,%d,%u)", hFile, ib, method);
}

// The file's size and position play no part here, so reads do not run into an end of file.
APIRET DosRead(HFILE hFile, PVOID pBuffer, ULONG cbRead, PULONG pcbActual)
{
    Outcome o = script().next("DosRead");
    ULONG count = 0;
    if (o.rc == NO_ERROR) {
        count = o.short_count ? cbRead / 2 : cbRead;
        if (hFile == kPipeHandle) {
            // Six bytes are the word and its terminating zero. A smaller count gets only the
            // start: a short read of 6 moves 3, "REA".
            std::memcpy(pBuffer, "READY", count < 6 ? count : 6);
        } else {
            std::memset(pBuffer, 'x', count);
        }
    }
    *pcbActual = count;
    return logged(o.rc, "DosRead(%u,%u)->%u", hFile, cbRead, count);
}

APIRET DosWrite(HFILE hFile, const void* pBuffer, ULONG cbWrite, PULONG pcbActual)
{
    (void)pBuffer;
    Outcome o = script().next("DosWrite");
    // A failure reports nothing moved; a short write of 32768 reports 16384.
    ULONG count = o.rc != NO_ERROR ? 0 : o.short_count ? cbWrite / 2 : cbWrite;
    *pcbActual = count;
    return logged(o.rc, "DosWrite(%u,%u)->%u", hFile, cbWrite, count);
}

// Starts nothing. The record is logged even when the call is scripted to fail, so psd must point
// to a valid one either way.
APIRET DosStartSession(PSTARTDATA psd, PULONG pidSession, PPID ppid)
{
    Outcome o = script().next("DosStartSession");
    if (o.rc == NO_ERROR) {
        *pidSession = 1;
        *ppid = 1;
    }
    const STARTDATA& sd = *psd;
    // Null strings are replaced by a word because %s must not be given a null pointer. PgmInputs
    // is shown only up to its first zero byte, and TermQ, Environment and ObjectBuffer only as set
    // or null.
    return logged(o.rc,
                  "DosStartSession(Length=%u,Related=%u,FgBg=%u,TraceOpt=%u,PgmTitle=%s,PgmName=%s,PgmInputs=%s,"
                  "TermQ=%s,Environment=%s,InheritOpt=%u,SessionType=%u,IconFile=%s,PgmHandle=%u,PgmControl=%u,"
                  "InitXPos=%u,InitYPos=%u,InitXSize=%u,InitYSize=%u,Reserved=%u,ObjectBuffer=%s,ObjectBuffLen=%u)",
                  sd.Length, sd.Related, sd.FgBg, sd.TraceOpt, sd.PgmTitle ? sd.PgmTitle : "null",
                  sd.PgmName ? sd.PgmName : "null", sd.PgmInputs ? reinterpret_cast<char*>(sd.PgmInputs) : "null",
                  sd.TermQ ? "set" : "null", sd.Environment ? "set" : "null", sd.InheritOpt, sd.SessionType,
                  sd.IconFile ? sd.IconFile : "null", sd.PgmHandle, sd.PgmControl, sd.InitXPos, sd.InitYPos,
                  sd.InitXSize, sd.InitYSize, sd.Reserved, sd.ObjectBuffer ? "set" : "null", sd.ObjectBuffLen);
}
